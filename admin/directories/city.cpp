/*
 * Implements the city directory search window. The constructor builds a title strip, a grid bound
 * to dm().QuS with seven columns, a panel of criteria and a strip of three buttons. The first show
 * closes QuS, fills the drop-down lists from presets kept per data module, clears the criteria and
 * resets the sort direction. A search turns criteria() and the shared sort state into one
 * statement on QuS and opens it under a progress notice. Clicking a column title changes the sort
 * and searches again. F2, F3, Esc and Enter reach handleKey through the event filter, whichever
 * control has the focus.
 */
#include "city.h"

#include "child_window.h"
#include "data_module.h"
#include "query_model.h"
#include "query_runner.h"
#include "tfinfo.h"
#include "tfmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace kvo::admin {

namespace {

// Every letter upper case, typed or pasted alike.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The text is replaced in place and always accepted, so nothing is refused, only upper-cased:
    // "иванов" becomes "ИВАНОВ".
    State validate(QString &input, int &) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// What lives as long as the program's data module: the sort state and the preset items,
// read once. A new module (a new program run, or a new main window in tests) starts afresh.
struct CitySession {
    CitySort sort;
    bool presetsRead = false;
    QStringList offices, places, streets;
};

// owner is a QPointer, so it turns null once the old module is destroyed. A new module then never
// equals it, even at the same address, and the state is reset to defaults.
CitySession &session() {
    static QPointer<DataModule> owner;
    static CitySession s;
    DataModule *now = &dm();
    if (owner != now) {
        owner = now;
        s = {};
    }
    return s;
}

// The distinct values of a field; false when the statement failed (already reported).
bool readPreset(const QString &field, QStringList &items) {
    // Appends to items without clearing them first; fillPresets clears before reading.
    QueryRunner db = scratchRunner();
    const Read<QStringList> values = city::presets(db, field);
    if (reportedFailure(values))
        return false;
    items << *values.value;
    return true;
}

} // namespace

CitySort &TFgorod::sortState() {
    return session().sort;
}

// Deleted when closed, so every opening builds a new window while the presets and sort state stay
// in session().
TFgorod::TFgorod(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFgorod"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());
    setMinimumSize(640, 360);

    const TitleStrip strip =
        makeTitleStrip(this, QStringLiteral("Panel1"), QStringLiteral("Городской справочник"));
    Panel1 = strip.strip;
    Bmax = strip.Bmax;

    Grid1 = new QueryGrid(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->horizontalHeader()->setSectionsClickable(true);
    // The current row stays marked while the criteria have the focus.
    QPalette gp = Grid1->palette();
    // The inactive highlight copies the active colours, which keeps the current row visible when
    // the focus is in the panel.
    gp.setColor(QPalette::Inactive, QPalette::Highlight,
                gp.color(QPalette::Active, QPalette::Highlight));
    gp.setColor(QPalette::Inactive, QPalette::HighlightedText,
                gp.color(QPalette::Active, QPalette::HighlightedText));
    Grid1->setPalette(gp);
    // Field names are Latin-1, titles UTF-8 because they are Cyrillic; the default alignment is
    // left and vertically centred.
    auto column = [](const char *field, const char *title, int width,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        GridColumn c;
        c.field = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.width = width;
        c.alignment = align;
        return c;
    };
    QueryModel *model = Grid1->bind(
        &dm().QuS,
        {column("PHONE", "Телефон", 107, Qt::AlignCenter), column("OFFICE", "Предприятие", 205),
         column("FIO", "Фамилия И.О.", 195), column("NP", "Нас. пункт", 164),
         column("UL", "Улица", 154), column("DOM", "Дом", 86, Qt::AlignCenter),
         column("KV", "Кв.", 67, Qt::AlignCenter)});
    model->setTitlesCentred(true);
    Grid1->showRowIndicator();
    // The section index passed here is what titleClick maps to a field.
    connect(Grid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFgorod::titleClick);

    Pfind = new QWidget(this);
    Pfind->setObjectName(QStringLiteral("Pfind"));
    Pfind->setAutoFillBackground(true);
    QPalette fp = Pfind->palette();
    fp.setColor(QPalette::Window, QColor(211, 207, 199));
    Pfind->setPalette(fp);
    auto lineEdit = [this](const char *name, int maxLength) {
        auto *e = new QLineEdit(Pfind);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        return e;
    };
    // Editable so a part of a value can be typed. NoInsert keeps typed text from being added as a
    // new item, which would change the preset list.
    auto combo = [this](const char *name, int maxLength) {
        auto *c = new QComboBox(Pfind);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->lineEdit()->setMaxLength(maxLength);
        return c;
    };
    auto whole = [this](const char *name) {
        auto *b = new QCheckBox(QStringLiteral("Полностью"), Pfind);
        b->setObjectName(QString::fromLatin1(name));
        b->setChecked(true);
        return b;
    };
    Ephone = lineEdit("Ephone", 20);
    // Each "Полностью" box starts checked and is checked again by BclearClick.
    CHphone = whole("CHphone");
    CBoffice = combo("CBoffice", 100);
    // A part of a name is sought here: completing it to a whole item would change the search.
    CBoffice->setCompleter(nullptr);
    CHoffice = whole("CHoffice");
    Efio = lineEdit("Efio", 60);
    Efio->setValidator(new UpperCaseValidator(Efio));
    CHfio = whole("CHfio");
    CBnp = combo("CBnp", 40);
    // Up to 24 rows of place and street names show when the list opens.
    CBnp->setMaxVisibleItems(24);
    CBul = combo("CBul", 40);
    CBul->setMaxVisibleItems(24);
    Edom = lineEdit("Edom", 10);
    Ekv = lineEdit("Ekv", 10);

    auto *left = new QGridLayout;
    left->setHorizontalSpacing(8);
    left->setColumnStretch(1, 1);
    left->addWidget(new QLabel(QStringLiteral("Телефон"), Pfind), 0, 0);
    left->addWidget(Ephone, 0, 1);
    left->addWidget(CHphone, 0, 2);
    left->addWidget(new QLabel(QStringLiteral("Предприятие"), Pfind), 1, 0);
    left->addWidget(CBoffice, 1, 1);
    left->addWidget(CHoffice, 1, 2);
    left->addWidget(new QLabel(QStringLiteral("Фамилия И.О."), Pfind), 2, 0);
    left->addWidget(Efio, 2, 1);
    left->addWidget(CHfio, 2, 2);

    auto *divider = new QFrame(Pfind);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *right = new QGridLayout;
    right->setHorizontalSpacing(8);
    right->setColumnStretch(1, 1);
    right->setColumnStretch(3, 1);
    right->addWidget(new QLabel(QStringLiteral("Населенный пункт"), Pfind), 0, 0);
    right->addWidget(CBnp, 0, 1, 1, 3);
    right->addWidget(new QLabel(QStringLiteral("Улица"), Pfind), 1, 0);
    right->addWidget(CBul, 1, 1, 1, 3);
    right->addWidget(new QLabel(QStringLiteral("Дом"), Pfind), 2, 0);
    right->addWidget(Edom, 2, 1);
    right->addWidget(new QLabel(QStringLiteral("Кв."), Pfind), 2, 2);
    right->addWidget(Ekv, 2, 3);

    auto *fl = new QHBoxLayout(Pfind);
    fl->setContentsMargins(10, 8, 10, 8);
    fl->setSpacing(12);
    fl->addLayout(left, 1);
    fl->addWidget(divider);
    fl->addLayout(right, 1);

    Pbuttons = makeButtonStrip(this, QStringLiteral("Pbuttons"));
    auto button = [this](const char *text, const char *name) {
        QPushButton *b =
            makeStripButton(Pbuttons, QString::fromUtf8(text), QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus); // Enter steps through the criteria, never presses
        return b;
    };
    Bclear = button("Очистить", "Bclear");
    Bsearch = button("Поиск", "Bsearch");
    Bclose = button("Закрыть", "Bclose");
    Lclear = boldLabel(QStringLiteral("F2"), Pbuttons);
    Lsearch = boldLabel(QStringLiteral("F3"), Pbuttons);
    Lclose = boldLabel(QStringLiteral("Esc"), Pbuttons);
    for (QLabel *l : {Lclear, Lsearch, Lclose})
        l->adjustSize();
    // Also passes the strip's key presses to eventFilter.
    Pbuttons->installEventFilter(this); // places the buttons on every resize

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Panel1);
    v->addWidget(Grid1, 1);
    v->addWidget(Pfind);
    v->addWidget(Pbuttons);

    // The same order is used for Tab and for Enter, ending at the grid.
    enterChain_ = {Ephone, CHphone, CBoffice, CHoffice, Efio, CHfio, CBnp, CBul, Edom, Ekv, Grid1};
    for (int i = 0; i + 1 < enterChain_.size(); ++i)
        setTabOrder(enterChain_.at(i), enterChain_.at(i + 1));

    connect(Bclear, &QPushButton::clicked, this, &TFgorod::BclearClick);
    connect(Bsearch, &QPushButton::clicked, this, &TFgorod::BsearchClick);
    connect(Bclose, &QPushButton::clicked, this, &TFgorod::closeWindow);
}

// The combos give currentText, which is whatever was typed even when it matches no item. Empty
// fields are passed as empty strings.
CityCriteria TFgorod::criteria() const {
    CityCriteria c;
    c.phone = Ephone->text();
    c.phoneWhole = CHphone->isChecked();
    c.office = CBoffice->currentText();
    c.officeWhole = CHoffice->isChecked();
    c.fio = Efio->text();
    c.fioWhole = CHfio->isChecked();
    c.dom = Edom->text();
    c.kv = Ekv->text();
    c.np = CBnp->currentText();
    c.ul = CBul->currentText();
    return c;
}

// Guarded by shown_ so that showing the window again after hiding or restoring it keeps the user's
// criteria and results.
void TFgorod::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    if (shown_)
        return;
    shown_ = true;
    // The window sees keys before its controls, whichever of them has the focus.
    previewKeys(this);
    dm().QuS.close(); // the list starts empty: no search runs until asked for
    fillPresets();
    BclearClick();
    // Only the direction is reset on each new window; the rest of sortState, such as the chosen
    // column, carries over from earlier windows.
    sortState().direction = city::kAscending;
    placeButtons();
    Ephone->setFocus();
}

// QuS is shared with other windows, so the results are closed along with this one.
void TFgorod::closeEvent(QCloseEvent *e) {
    dm().QuS.close();
    QWidget::closeEvent(e);
}

// The && chain stops at the first failed read, leaving presetsRead false. The lists are cleared
// first so that a retry does not add every value twice. Without a connection the combos get
// whatever the session already holds, possibly nothing.
void TFgorod::fillPresets() {
    CitySession &s = session();
    // One failure is reported once; the next opening tries again.
    if (!s.presetsRead && dm().connected()) {
        s.offices.clear();
        s.places.clear();
        s.streets.clear();
        s.presetsRead = readPreset(QStringLiteral("OFFICE"), s.offices) &&
                        readPreset(QStringLiteral("NP"), s.places) &&
                        readPreset(QStringLiteral("UL"), s.streets);
    }
    CBoffice->clear();
    CBoffice->addItems(s.offices);
    CBnp->clear();
    CBnp->addItems(s.places);
    CBul->clear();
    CBul->addItems(s.streets);
}

void TFgorod::BclearClick() {
    for (QLineEdit *e : {Ephone, Efio, Edom, Ekv})
        e->clear();
    for (QComboBox *c : {CBoffice, CBnp, CBul}) {
        // Index -1 alone can leave typed text in an editable combo, so the edit text is cleared as
        // well.
        c->setCurrentIndex(-1);
        c->clearEditText();
    }
    for (QCheckBox *b : {CHphone, CHoffice, CHfio})
        b->setChecked(true);
}

// QuS is closed before its statement is replaced, so the grid never shows rows from the old
// statement under the new one.
void TFgorod::BsearchClick() {
    DataModule &d = dm();
    d.QuS.close();
    d.QuS.setSql(city::searchStatement(criteria(), sortState()));
    // The notice goes once the statement is done, whether it worked or was reported.
    QPointer<TFinfo> notice =
        new TFinfo(QStringLiteral("Внимание"), QStringLiteral("Выполняется запрос в базу данных.."),
                   InfoProgress);
    notice->show();
    if (TFinfo::testHook)
        TFinfo::testHook(*notice);
    // Lets the notice paint before QueryOpen blocks the event loop.
    QCoreApplication::processEvents();
    d.QueryOpen(d.QuS);
    if (notice)
        notice->close();
}

// The clicked section is mapped to its field through the model's columns; for example section 4 is
// "UL" (Улица). clickColumn updates the sort, and a new search applies it at once.
void TFgorod::titleClick(int column) {
    const QList<GridColumn> &cols = Grid1->queryModel()->columns();
    Q_ASSERT(column >= 0 && column < cols.size());
    sortState().clickColumn(cols.at(column).field);
    BsearchClick();
}

void TFgorod::closeWindow() {
    closeChildWindow(this);
}

// y centres the buttons vertically in the strip. Clear sits 8 pixels from the left, Search in the
// middle and Close 10 pixels from the right. The F2 and F3 hints sit 7 pixels right of their
// buttons, the Esc hint 6 pixels left of Close so it stays inside the strip.
void TFgorod::placeButtons() {
    const int w = Pbuttons->width();
    const int y = (kButtonStripHeight - kStripButtonHeight) / 2;
    auto hintBeside = [y](QLabel *l, int x) {
        l->move(x, y + (kStripButtonHeight - l->height()) / 2);
    };
    Bclear->move(8, y);
    hintBeside(Lclear, Bclear->geometry().right() + 7);
    Bsearch->move((w - kStripButtonWidth) / 2, y);
    hintBeside(Lsearch, Bsearch->geometry().right() + 7);
    Bclose->move(w - kStripButtonWidth - 10, y);
    hintBeside(Lclose, Bclose->x() - 6 - Lclose->width());
}

// Returning true consumes the key. Enter moves the focus along enterChain_ instead of reaching a
// button or the grid.
bool TFgorod::handleKey(int key) {
    switch (key) {
    case Qt::Key_F2:
        BclearClick();
        return true;
    case Qt::Key_F3:
        BsearchClick();
        return true;
    case Qt::Key_Escape:
        closeWindow();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextInChain(enterChain_);
        return true;
    default:
        return false;
    }
}

// The resize is not consumed, so the strip still lays itself out. ownKeyPress gives a nonzero key
// only for key presses this window should see, and only keys handleKey accepts are eaten.
bool TFgorod::eventFilter(QObject *o, QEvent *e) {
    if (o == Pbuttons && e->type() == QEvent::Resize)
        placeButtons();
    if (const int key = ownKeyPress(this, o, e); key && handleKey(key))
        return true;
    return QWidget::eventFilter(o, e);
}

} // namespace kvo::admin
