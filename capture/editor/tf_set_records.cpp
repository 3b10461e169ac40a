/*
 * Runs the record layout editor as a fixed-size dialog with absolute widget geometry. The sample
 * line sits under two rulers that show its columns. Eight rows, in kFieldDefs order, each hold a
 * mark button, start and length boxes, and a result panel. Any change to the sample, a row's
 * numbers, the date format or the direction codes re-runs refreshField, which shows the
 * fieldPreview text. The layout is read from the Filters folder under the name in the filter
 * combo, with the first name taken from Kvo_main.ini. save writes the layout first and then
 * records its name in Kvo_main.ini.
 */
#include "tf_set_records.h"

#include "codec.h"
#include "file_names.h"
#include "ini_file.h"
#include "record_parser.h"
#include "tf_select.h"

#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>
#include <QUrl>
#include <algorithm>

namespace kvo::editor {
namespace {

// One row's fixed description. key is the row's key in the [Filter] section of a layout file. name
// builds the object names. maxLength is the top of the length box's range. defaultPosition is the
// "start,length" used when the key is absent.
struct FieldDef {
    Field field;
    const char *key;
    const char *name; // control names: B + name, S + name + 1/2, P + name
    const char *buttonText;
    int maxLength;
    const char *resultHint;
    const char *defaultPosition;
};

// The index of an entry is its row number. kDirectionRow and kPhoneOutRow below index into this
// table, so a reordering must move them too.
const FieldDef kFieldDefs[TFSetRecords::kFields] = {
    {Field::Date, "date", "date", "дата", 500, "Результат фильтра даты", "1,1"},
    {Field::Time, "time", "time", "время", 500, "Результат фильтра времени", "1,1"},
    {Field::PhoneIn, "phone_in", "phone_in", "внутренний номер", 500,
     "Результат фильтра внутреннего номера", "1,1"},
    {Field::PhoneOut, "phone_out", "phone_out", "внешний номер", kCallNumberWidth,
     "Результат фильтра внешнего номера", "1,1"},
    {Field::Duration, "duration", "duration", "продолжительность", 500,
     "Результат фильтра продолжительности", "1,1"},
    {Field::Line, "line", "line", "линия", kCallLineWidth, "Результат фильтра линии", "1,1"},
    {Field::Cd, "cd", "cd", "тип соединения", kCallCdWidth, "Результат фильтра \"Тип соединения\"",
     "78,2"},
    // Not stored in a column of its own: its codes make the external number incoming.
    {Field::Direction, "direction", "direction", "направление", 500,
     "Результат фильтра направления вызова", "1,1"},
};
constexpr int kDirectionRow = 7;
constexpr int kPhoneOutRow = 3;

// clearForm resets the format box to the first entry. A layout without date_f loads "mm/dd/yy",
// which is that same entry.
const char *const kDateFormats[] = {"mm/dd/yy", "mm/dd/yyyy", "dd/mm/yy", "dd/mm/yyyy",
                                    "yy/mm/dd", "yyyy/mm/dd", "mm.dd.yy", "mm.dd.yyyy",
                                    "dd.mm.yy", "dd.mm.yyyy", "yy.mm.dd", "yyyy.mm.dd"};

QString u(const char *utf8) {
    return QString::fromUtf8(utf8);
}

QFont courier(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Each number follows nine spaces, so the digit k for k up to 9 lands at column 10k; "10" takes
// columns 100 and 101.
QString tensRuler() {
    QString s;
    for (int k = 1; k <= 10; ++k)
        s += QString(9, QLatin1Char(' ')) + QString::number(k);
    return s;
}

// 107 characters, where column c shows the last digit of c.
QString unitsRuler() {
    QString s;
    while (s.size() < 107)
        s += QStringLiteral("1234567890");
    return s.left(107);
}

// The picture beside the field buttons.
QPixmap sidePicture() {
    // The size matches the Image1 label's geometry below. The painter is translated and rotated so
    // the text runs upward from near the bottom edge.
    QPixmap pm(37, 219);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 37, 0);
    g.setColorAt(0, QColor(20, 45, 130));
    g.setColorAt(1, QColor(70, 110, 200));
    p.fillRect(pm.rect(), g);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(16);
    f.setBold(true);
    p.setFont(f);
    p.translate(24, 200);
    p.rotate(-90);
    p.drawText(0, 0, QStringLiteral("KVO  фильтр"));
    return pm;
}

// The gradient band along the dialog's bottom that holds the action buttons; its top edge gets a
// grey line.
class BottomStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(235, 238, 245));
        g.setColorAt(1, QColor(200, 208, 225));
        p.fillRect(rect(), g);
        p.setPen(QColor(160, 160, 160));
        p.drawLine(0, 0, width(), 0);
    }
};

} // namespace

// Empty text is Intermediate so the box can be cleared and retyped. Text that is not a number is
// Invalid, so the keystroke is refused. A number outside the range, such as 600 in a 1..500 box,
// is Intermediate and is brought into range by fixup.
QValidator::State NumberBox::validate(QString &text, int &) const {
    if (text.isEmpty())
        return QValidator::Intermediate;
    bool ok = false;
    int v = text.toInt(&ok);
    if (!ok)
        return QValidator::Invalid;
    return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

// toLongLong followed by a clamp: "600" in a 1..500 box becomes "500", and unparsable text becomes
// the minimum.
void NumberBox::fixup(QString &text) const {
    bool ok = false;
    long long v = text.toLongLong(&ok);
    if (!ok)
        v = minimum();
    text = QString::number(std::clamp<long long>(v, minimum(), maximum()));
}

// The label's own handling runs first, then clicked, which the dialog wires to showField.
void ResultPanel::mousePressEvent(QMouseEvent *event) {
    QLabel::mousePressEvent(event);
    emit clicked();
}

TFSetRecords::TFSetRecords(const QString &programDir, QWidget *parent)
    : QDialog(parent), programDir_(programDir) {
    setObjectName(QStringLiteral("TFSetRecords"));
    setWindowTitle(u("Настройка фильтра"));
    setFixedSize(792, 502);
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    setFont(font);
    QFont small = font;
    small.setPixelSize(11);
    const QColor lightGrey(230, 230, 230);

    auto *l1 = new QLabel(u("Фильтр"), this);
    l1->setObjectName(QStringLiteral("L1"));
    l1->setGeometry(8, 10, 50, 21);

    filter_ = new QComboBox(this);
    filter_->setObjectName(QStringLiteral("CFilter"));
    filter_->setEditable(true);
    filter_->setMaxVisibleItems(20);
    filter_->setInsertPolicy(QComboBox::NoInsert);
    filter_->setGeometry(60, 10, 220, 22);

    title_ = new QLineEdit(this);
    title_->setObjectName(QStringLiteral("EKvo"));
    title_->setGeometry(288, 10, 496, 22);

    auto greyBox = [&](const char *name, const char *hint, int y) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setToolTip(u(hint));
        e->setFont(small);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, lightGrey);
        e->setPalette(pal);
        e->setGeometry(8, y, 776, 20);
        return e;
    };
    info_ = greyBox("Einfo", "Подробная информация", 38);
    info1_ = greyBox("Einfo1", "Рекомендуемые настройки диагностики станции", 62);

    auto *l2 = new QLabel(u("Строка полученная из АТС"), this);
    l2->setObjectName(QStringLiteral("L2"));
    l2->setFont(courier(12));
    l2->setGeometry(8, 90, 300, 16);

    sample_ = new QLineEdit(this);
    sample_->setObjectName(QStringLiteral("ES1"));
    sample_->setFont(courier(12));
    sample_->setToolTip(u("Строка полученная из АТС"));
    sample_->setGeometry(8, 142, 732, 22);
    // The event filter keeps the position indicator, and after a double click or focus gain the
    // previews, in step with the selection.
    sample_->installEventFilter(this);

    // The rulers start where the sample's text starts, so the digits above a character give
    // its column.
    QStyleOptionFrame frame;
    frame.initFrom(sample_);
    frame.rect = sample_->rect();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, sample_);
    frame.state |= QStyle::State_Sunken;
    // textLeft is the x of the sample's text inside its frame. The rulers start at the same x 8 as
    // the sample, so using it as their indent puts each ruler digit over its column.
    const int textLeft =
        style()->subElementRect(QStyle::SE_LineEditContents, &frame, sample_).left() + 2;
    auto ruler = [&](const char *name, const QString &text, const QColor &ink, int y) {
        auto *r = new QLabel(text, this);
        r->setObjectName(QString::fromLatin1(name));
        r->setFont(courier(12));
        r->setAutoFillBackground(true);
        QPalette pal = r->palette();
        pal.setColor(QPalette::Window, lightGrey);
        pal.setColor(QPalette::WindowText, ink);
        r->setPalette(pal);
        r->setContentsMargins(0, 0, 0, 0);
        r->setMargin(0);
        r->setIndent(textLeft);
        r->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        r->setGeometry(8, y, 732, 15);
        return r;
    };
    ruler("Panel1", tensRuler(), QColor(0, 0, 128), 110);
    ruler("Pvisual", unitsRuler(), QColor(128, 128, 128), 126);

    auto *select = new QPushButton(QStringLiteral("..."), this);
    select->setObjectName(QStringLiteral("Bselect"));
    select->setToolTip(u("Получить из журнала ошибок"));
    select->setGeometry(742, 142, 24, 22);
    select->setAutoDefault(false);
    connect(select, &QPushButton::clicked, this, &TFSetRecords::fetchSample);

    pos_ = new QLineEdit(QStringLiteral("0"), this);
    pos_->setObjectName(QStringLiteral("Epos"));
    pos_->setToolTip(u("Порядковый номер символа (длина выделения)"));
    // Tab skips the indicator, and its base colour is the window colour so it reads as plain text.
    pos_->setFocusPolicy(Qt::ClickFocus);
    pos_->setFrame(false);
    pos_->setGeometry(8, 168, 90, 18);
    QPalette posPal = pos_->palette();
    posPal.setColor(QPalette::Base, posPal.color(QPalette::Window));
    pos_->setPalette(posPal);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(sidePicture());
    picture->setGeometry(8, 192, 37, 219);

    for (int i = 0; i < kFields; ++i) {
        const FieldDef &desc = kFieldDefs[i];
        const QString name = QString::fromLatin1(desc.name);
        // Rows are 31 px apart from y 194. directionIn_ uses the same formula to sit on the
        // direction row.
        const int y = 194 + i * 31;
        Row &row = rows_[i];
        row.field = desc.field;

        row.button = new QPushButton(u(desc.buttonText), this);
        row.button->setObjectName(QStringLiteral("B") + name);
        row.button->setToolTip(u("Выделите часть строки и нажмите здесь"));
        // The button must not take the focus: the sample would lose its selection.
        row.button->setFocusPolicy(Qt::NoFocus);
        row.button->setAutoDefault(false);
        row.button->setGeometry(52, y, 150, 26);

        row.start = new NumberBox(this);
        row.start->setObjectName(QStringLiteral("S") + name + QStringLiteral("1"));
        row.start->setToolTip(u("Номер первого символа"));
        row.start->setRange(1, 500);
        row.start->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        row.start->setGeometry(208, y + 2, 62, 22);

        row.length = new NumberBox(this);
        row.length->setObjectName(QStringLiteral("S") + name + QStringLiteral("2"));
        row.length->setToolTip(u("Количество символов"));
        row.length->setRange(1, desc.maxLength);
        row.length->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
        row.length->setGeometry(274, y + 2, 62, 22);

        row.result = new ResultPanel(this);
        row.result->setObjectName(QStringLiteral("P") + name);
        row.result->setToolTip(u(desc.resultHint));
        row.result->setFont(courier(13, true));
        row.result->setAutoFillBackground(true);
        QPalette pal = row.result->palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        pal.setColor(QPalette::WindowText, Qt::white);
        row.result->setPalette(pal);
        row.result->setIndent(6);
        // The date row ends at x 632, leaving room for the format box at 638. The direction row
        // ends at 542, before the codes box at 548. Other rows run to the right edge.
        row.result->setGeometry(342, y, i == 0 ? 290 : i == kDirectionRow ? 200 : 442, 26);

        // i is captured by value, so each row's lambdas act on that row only.
        connect(row.button, &QPushButton::clicked, this, [this, i] { markField(i); });
        // valueChanged fires for setValue calls from loadLayout, clearForm and markField as well
        // as for typing, so each of these refreshes the preview.
        connect(row.start, &QSpinBox::valueChanged, this, [this, i] { refreshField(i); });
        connect(row.length, &QSpinBox::valueChanged, this, [this, i] { refreshField(i); });
        connect(row.result, &ResultPanel::clicked, this, [this, i] { showField(i); });
    }

    directionIn_ = new QLineEdit(this);
    directionIn_->setObjectName(QStringLiteral("Edirection_in"));
    directionIn_->setToolTip(
        u("Коды входящих вызовов в столбце направления, через запятую (I,IT)"));
    directionIn_->setGeometry(548, 194 + kDirectionRow * 31 + 2, 236, 22);
    // Refreshing the direction row also refreshes the external number, whose shown form depends on
    // the codes.
    connect(directionIn_, &QLineEdit::textChanged, this, [this] { refreshField(kDirectionRow); });

    dateFormat_ = new QComboBox(this);
    dateFormat_->setObjectName(QStringLiteral("Cdate_f"));
    dateFormat_->setEditable(true);
    dateFormat_->setInsertPolicy(QComboBox::NoInsert);
    dateFormat_->setMaxVisibleItems(16);
    dateFormat_->setToolTip(u("Формат даты (dd - день / mm - месяц / yy - год)"));
    for (const char *f : kDateFormats)
        dateFormat_->addItem(QString::fromLatin1(f));
    dateFormat_->setGeometry(638, 196, 146, 22);
    // Tab reaches the format box within the date row, where it stands.
    QWidget::setTabOrder(rows_[0].length, dateFormat_);
    // editTextChanged covers both picking a listed format and typing one.
    connect(dateFormat_, &QComboBox::editTextChanged, this, [this] { refreshField(0); });

    auto *strip = new BottomStrip(this);
    strip->setGeometry(0, 452, 792, 50);
    auto button = [&](const char *name, const char *text, int x, int w) {
        auto *b = new QPushButton(u(text), strip);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 11, w, 28);
        b->setAutoDefault(false);
        return b;
    };
    auto *help = button("Bhelp", "Помощь", 8, 100);
    auto *fresh = button("Bnew", "Новый фильтр", 116, 130);
    fresh->setToolTip(u("Создать новый фильтр"));
    auto *saveButton = button("Bsave", "Сохранить", 576, 100);
    auto *cancel = button("Bcancel", "Отмена", 684, 100);
    connect(help, &QPushButton::clicked, this, &TFSetRecords::openHelp);
    connect(fresh, &QPushButton::clicked, this, &TFSetRecords::newLayout);
    connect(saveButton, &QPushButton::clicked, this, &TFSetRecords::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Only widgets that already exist get the ten-second tooltip duration, which is every widget
    // made above.
    for (QWidget *w : findChildren<QWidget *>())
        w->setToolTipDuration(10000);

    // A new sample moves the indicator and re-reads every field; setSample relies on this to fill
    // the previews.
    connect(sample_, &QLineEdit::textChanged, this, [this] {
        updatePosition();
        refreshAll();
    });

    QDir filters(programDir_ + QStringLiteral("Filters"));
    // Only files matching *.ini are listed, sorted by name.
    filter_->addItems(filters.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name));
    // The signal is connected before setEditText, so the saved name loads. The direct loadLayout
    // call may make it load twice, which does no harm because loadLayout starts by clearing the
    // form.
    connect(filter_, &QComboBox::editTextChanged, this, &TFSetRecords::loadLayout);
    const std::string mainIni = (programDir_ + QStringLiteral("Kvo_main.ini")).toStdString();
    filter_->setEditText(QString::fromStdString(
        IniFile(mainIni).readString("Terminal", "filter", "Panasonic_KXTD.ini")));
    loadLayout();
}

// Resolves the combo's text inside Filters/ through findFileNoCase.
QString TFSetRecords::layoutPath() const {
    return QString::fromStdString(
        findFileNoCase((programDir_ + QStringLiteral("Filters/")).toStdString(),
                       filter_->currentText().toStdString()));
}

// The setValue calls refresh the results through valueChanged, so the panels are cleared last.
void TFSetRecords::clearForm() {
    for (QLineEdit *e : {title_, pos_, info_, info1_, sample_, directionIn_})
        e->clear();
    for (Row &row : rows_) {
        row.start->setValue(1);
        row.length->setValue(1);
    }
    dateFormat_->setCurrentIndex(0);
    dateFormat_->setEditText(dateFormat_->itemText(0));
    for (Row &row : rows_)
        row.result->clear();
}

void TFSetRecords::loadLayout() {
    clearForm();
    const QString path = layoutPath();
    const QString name = filter_->currentText();
    // An empty name, a name with '/', or a path that is not a file leaves the form cleared.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFileInfo(path).isFile())
        return;
    const kvo::IniContents file = IniFile(path.toStdString()).load();
    auto read = [&](const char *section, const char *key, const char *def) {
        return QString::fromStdString(file.readString(section, key, def));
    };
    title_->setText(read("Main", "title", ""));
    info_->setText(read("Main", "info", ""));
    info1_->setText(read("Main", "info1", ""));
    QString s1 = read("Strings", "S1", "");
    // A hand-edited value may carry a second pair of quotes; a lone leading quote is kept
    // rather than cutting the line's last character.
    if (s1.size() >= 2 && s1.startsWith(QLatin1Char('"')) && s1.endsWith(QLatin1Char('"')))
        s1 = s1.mid(1, s1.size() - 2);
    // setSample fills the previews through textChanged only when S1 is non-empty; the refreshAll
    // at the end covers the rest.
    setSample(s1);
    dateFormat_->setEditText(read("Filter", "date_f", "mm/dd/yy"));
    directionIn_->setText(read("Filter", "direction_in", ""));
    for (int i = 0; i < kFields; ++i) {
        const FieldDef &desc = kFieldDefs[i];
        auto pos =
            capture::parseFieldPosition(file.readString("Filter", desc.key, desc.defaultPosition));
        // A position that is not two integers shows as start 1, length 1.
        long long start = pos ? pos->start : 1, length = pos ? pos->length : 1;
        // Clamping in long long before the cast keeps a huge stored number from wrapping. The
        // length is bounded by the row's own maximum, so "78,2" stays 78,2 while a length above
        // kCallLineWidth on the line row is cut to it.
        rows_[i].start->setValue(static_cast<int>(std::clamp<long long>(start, 1, 500)));
        rows_[i].length->setValue(
            static_cast<int>(std::clamp<long long>(length, 1, rows_[i].length->maximum())));
    }
    // setValue emits nothing when the value is unchanged. A row stored as 1,1 would otherwise keep
    // the empty panel clearForm left.
    refreshAll();
}

void TFSetRecords::refreshField(int i) {
    const Row &row = rows_[i];
    const Row &direction = rows_[kDirectionRow];
    const auto incoming = [&] {
        return directionIsIncoming(sample_->text(), direction.start->value(),
                                   direction.length->value(), directionIn_->text());
    };
    // The direction row shows its code with the incoming or outgoing word, then re-reads the
    // external number.
    if (i == kDirectionRow) {
        row.result->setText(directionPreview(sample_->text(), row.start->value(),
                                             row.length->value(), directionIn_->text()));
        refreshField(kPhoneOutRow); // the number shows as it would be stored
        return;
    }
    QString text = fieldPreview(row.field, sample_->text(), row.start->value(), row.length->value(),
                                dateFormat_->currentText(), QDate::currentDate().year());
    // When the direction piece is an incoming code, the external number is passed through
    // asIncoming. It goes via Windows-1251 and back, because the library works on those bytes.
    if (i == kPhoneOutRow && incoming())
        text = QString::fromStdString(
            cp1251ToUtf8(capture::asIncoming(utf8ToCp1251(text.toStdString()))));
    row.result->setText(text);
}

void TFSetRecords::refreshAll() {
    for (int i = 0; i < kFields; ++i)
        refreshField(i);
}

// With columns 5 to 7 selected the text is "5(3)"; with no selection and the caret at the start it
// is "1(0)".
QString TFSetRecords::positionText() const {
    const int first =
        sample_->hasSelectedText() ? sample_->selectionStart() : sample_->cursorPosition();
    return QStringLiteral("%1(%2)").arg(first + 1).arg(sample_->selectedText().size());
}

void TFSetRecords::updatePosition() {
    pos_->setText(positionText());
}

void TFSetRecords::markField(int i) {
    const bool selected = sample_->hasSelectedText();
    rows_[i].start->setValue(selected ? sample_->selectionStart() + 1
                                      : sample_->cursorPosition() + 1);
    // With nothing selected the length is 0, which QSpinBox::setValue raises to the box's minimum
    // 1.
    rows_[i].length->setValue(static_cast<int>(sample_->selectedText().size()));
}

void TFSetRecords::showField(int i) {
    // Focus comes first, so the queued FocusIn work in eventFilter sees the new selection.
    // setSelection takes the 0-based start.
    sample_->setFocus();
    sample_->setSelection(rows_[i].start->value() - 1, rows_[i].length->value());
    updatePosition();
}

void TFSetRecords::newLayout() {
    // Setting the name triggers loadLayout for it. clearForm follows, so even an existing
    // New_filter.ini shows as an empty form.
    filter_->setEditText(QStringLiteral("New_filter.ini"));
    clearForm();
    filter_->setFocus();
}

void TFSetRecords::fetchSample() {
    // A set pickFromJournal answers instead of the journal picker on the Base folder. An empty
    // answer leaves the sample as it was.
    const QString picked = pickFromJournal
                               ? pickFromJournal(this)
                               : TFSelect::pickLine(programDir_ + QStringLiteral("Base"), this);
    if (!picked.isEmpty())
        setSample(picked);
}

void TFSetRecords::setSample(const QString &text) {
    sample_->setText(text);
    // The caret goes to column 1 as in a freshly filled edit box: a line wider than the box
    // then shows from its start, under the rulers.
    sample_->setCursorPosition(0);
    updatePosition();
}

void TFSetRecords::save() {
    const QString name = filter_->currentText();
    const std::string path = layoutPath().toStdString();
    try {
        // A name that leaves the layout folder (or names the folder itself) cannot be a layout.
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            throw IniWriteError(path);
        std::vector<IniAssignment> values = {
            {"Main", "title", title_->text().toStdString()},
            {"Main", "info", info_->text().toStdString()},
            {"Main", "info1", info1_->text().toStdString()},
            {"Strings", "S1", "\"" + sample_->text().toStdString() + "\""},
            {"Filter", "date_f", dateFormat_->currentText().toStdString()},
        };
        for (int i = 0; i < kFields; ++i)
            values.push_back({"Filter", kFieldDefs[i].key,
                              std::to_string(rows_[i].start->value()) + "," +
                                  std::to_string(rows_[i].length->value())});
        values.push_back({"Filter", "direction_in", directionIn_->text().toStdString()});
        // The layout is written before Kvo_main.ini. A failed layout write leaves the chosen
        // filter name unchanged.
        IniFile(path).writeStrings(values);
        IniFile((programDir_ + QStringLiteral("Kvo_main.ini")).toStdString())
            .writeString("Terminal", "filter", name.toStdString());
    } catch (const IniWriteError &e) {
        QMessageBox::critical(this, u("Ошибка"),
                              u("Не удалось записать файл ") + QString::fromStdString(e.file()));
        return;
    }
    accept();
}

void TFSetRecords::openHelp() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(programDir_ + QStringLiteral("Kvo_help.html")));
}

bool TFSetRecords::eventFilter(QObject *watched, QEvent *event) {
    if (watched == sample_) {
        switch (event->type()) {
        // By the release events the line edit has already moved its selection, so the indicator
        // can be updated at once.
        case QEvent::KeyRelease:
        case QEvent::MouseButtonRelease:
            updatePosition();
            break;
        case QEvent::MouseButtonDblClick:
        case QEvent::FocusIn:
            // After the line edit has handled the event, so the selection is current.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    updatePosition();
                    refreshAll();
                },
                Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // Events are always passed on, never consumed, so the line edit handles every one of them.
    return QDialog::eventFilter(watched, event);
}

void runSetRecords(const QString &programDir) {
    // The tooltip colour is the editor's own; the host shares the application object, so its
    // tooltips get their colours back when the editor closes.
    const QPalette hostTips = QToolTip::palette();
    QPalette tips = hostTips;
    tips.setColor(QPalette::ToolTipBase, QColor(181, 239, 255));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);
    {
        // The block destroys the dialog before the host's tooltip palette is restored.
        TFSetRecords dialog(programDir);
        dialog.exec();
    }
    QToolTip::setPalette(hostTips);
}

} // namespace kvo::editor
