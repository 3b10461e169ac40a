#include "tariffs.h"

#include "data_module.h"
#include "directory_store.h"
#include "money_format.h"
#include "program_state.h"
#include "routines.h"
#include "tariff_find.h"
#include "tfinfo.h"
#include "tfmain.h"
#include "twcombo.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QValidator>

namespace kvo::admin {

namespace tariffs {

QString sortOrder(int column) {
    switch (column) {
    case 0:
        return QStringLiteral("T.CNTR, T.SIGN"); // by number: carriers in the order they came
    case 1:
        return QStringLiteral("T.SIGN");
    case 3:
        return QStringLiteral("T.TS");
    default:
        return initialOrder();
    }
}

QString initialOrder() {
    return QStringLiteral("T.SYS DESCENDING, T.ZONE ASCENDING");
}

QStringList listStatement(const QString &order) {
    return {QStringLiteral("SELECT T.SIGN, T.CNTR, T.ZONE, T.TS, T.SYS, C.NAME CNAME FROM TARIF "
                           "T, CONTRA C"),
            QStringLiteral("WHERE T.CNTR=C.CNTR"), QStringLiteral("ORDER BY ") + order};
}

QStringList carrierChoiceStatement() {
    return {QStringLiteral("SELECT CNTR, NAME FROM CONTRA"), QStringLiteral("ORDER BY CNTR")};
}

QString uniqueStatement(const QString &sign, const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM TARIF WHERE SIGN=") + sqlText(sign) +
           QStringLiteral(" AND CNTR=") + sqlRaw(cntr);
}

namespace {
QString amountOf(const TariffZone &z) {
    Q_ASSERT(z.ts);
    return z.ts ? amountLiteral(*z.ts) : QStringLiteral("NULL");
}
} // namespace

QStringList insertStatement(const TariffZone &z) {
    return {QStringLiteral("INSERT INTO TARIF"), QStringLiteral("(SIGN, CNTR, ZONE, TS, SYS)"),
            QStringLiteral("VALUES (") + sqlText(z.sign) + QStringLiteral(", ") + sqlRaw(z.cntr) +
                QStringLiteral(", ") + sqlText(z.zone) + QStringLiteral(", ") + amountOf(z) +
                QStringLiteral(", 0)")};
}

QStringList updateStatement(const TariffZone &z) {
    return {QStringLiteral("UPDATE TARIF"),
            QStringLiteral("SET ZONE=") + sqlText(z.zone) + QStringLiteral(", TS=") + amountOf(z),
            QStringLiteral("WHERE SIGN=") + sqlText(z.sign) + QStringLiteral(" AND CNTR=") +
                sqlRaw(z.cntr) + QStringLiteral(" AND SYS=") + sqlRaw(z.sys)};
}

QStringList deleteStatement(const TariffZone &z) {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE SIGN=") + sqlText(z.sign) +
                                                     QStringLiteral(" AND CNTR=") + sqlRaw(z.cntr) +
                                                     QStringLiteral(" AND SYS=0")};
}

QStringList deleteAllStatement() {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE SYS=0")};
}

namespace {
// Drops the zeros a four-decimal text ends with, and the separator when nothing is left after
// it.
QString withoutTrailingZeros(QString s, const QString &separator, QChar zero) {
    if (!s.contains(separator))
        return s;
    while (s.endsWith(zero))
        s.chop(1);
    if (s.endsWith(separator))
        s.chop(separator.size());
    return s;
}
} // namespace

QString amountLiteral(Money m) {
    return withoutTrailingZeros(QString::fromStdString(m.toPlainString(Money::kDecimals)),
                                QStringLiteral("."), QLatin1Char('0'));
}

QString priceText(Money m, const QLocale &locale) {
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const QString zero = plain.zeroDigit();
    return withoutTrailingZeros(formatAmount(m, Money::kDecimals, plain), plain.decimalPoint(),
                                zero.size() == 1 ? zero.front() : QLatin1Char('0'));
}

QString priceText(Money m) {
    return priceText(m, QLocale());
}

QString shownValue(const QString &field, const QString &engineText) {
    if (field.compare(QLatin1String("TS"), Qt::CaseInsensitive) != 0 || engineText.isEmpty())
        return engineText;
    const std::optional<Money> m = Money::tryParse(engineText.toStdString());
    return m ? priceText(*m) : engineText;
}

std::optional<Money> readPrice(const QString &text) {
    const std::optional<Money> m = parseAmount(regionalDecimal(text), QLocale(), Rounding::Exact);
    // A price the column would give back changed is refused, never rounded.
    if (!m || m->isNegative() || !m->storesExactly())
        return std::nullopt;
    return m;
}

std::optional<QString> priceKeys(const QString &text) {
    QString r = text;
    for (QChar &c : r) {
        if (c == u'Б' || c == u'б' || c == u'Ю' || c == u'ю')
            c = QLatin1Char(',');
        else if (!c.isDigit() && c != u',' && c != u'.')
            return std::nullopt;
    }
    return r;
}

bool matches(const QString &shown, const QString &value, bool full) {
    return full ? shown.compare(value, Qt::CaseInsensitive) == 0
                : shown.startsWith(value, Qt::CaseInsensitive);
}

} // namespace tariffs

namespace {

const QString kAttention = QStringLiteral("Внимание");
const QColor kGreen(0, 128, 0);

DirectoryConfig tariffConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsTarif");
    s.title = QStringLiteral("Зоны тарификации");
    s.titleStripName = QStringLiteral("P2");
    s.query = &dm().QuS;
    s.keyField = QStringLiteral("SIGN");
    GridColumn price{QStringLiteral("TS"), QStringLiteral("Стоимость"), 100,
                     Qt::AlignRight | Qt::AlignVCenter};
    price.display = [](const QString &v) { return tariffs::shownValue(QStringLiteral("TS"), v); };
    s.columns = {{QStringLiteral("CNAME"), QStringLiteral("Оператор связи"), 140},
                 {QStringLiteral("SIGN"), QStringLiteral("Сигнатура"), 120, Qt::AlignCenter},
                 {QStringLiteral("ZONE"), QStringLiteral("Зона тарификации"), 390},
                 price};
    return s;
}

// Digits and separators only; the keys of "," on a Russian keyboard give ",". A validator, so
// that pasted text obeys too.
class PriceValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override {
        const std::optional<QString> keys = tariffs::priceKeys(input);
        if (!keys)
            return Invalid;
        input = *keys;
        return Acceptable;
    }
};

} // namespace

std::function<void(QWidget *)> TFsTarif::importHandler;
std::function<void(QWidget *, const QString &)> TFsTarif::exportHandler;
std::function<QString(QFileDialog &)> TFsTarif::saveDialogHook;

TFsTarif::TFsTarif(QWidget *parent)
    : DirectoryList(tariffConfig(), parent), order_(tariffs::initialOrder()) {
    Bmenu = new QToolButton(this);
    Bmenu->setObjectName(QStringLiteral("Bmenu"));
    Bmenu->setText(QStringLiteral("..."));
    Bmenu->setFixedSize(27, 27);
    Bmenu->setFocusPolicy(Qt::NoFocus);
    Bmenu->setMenu(popup());
    Bmenu->setPopupMode(QToolButton::InstantPopup);
    Bmenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    buttonRow()->insertWidget(3, Bmenu);

    PdelAll = addMenuItem(QStringLiteral("Удалить ВСЕ"));
    addMenuSeparator();
    Pfind = addMenuItem(QStringLiteral("Поиск"));
    Pfind->setShortcut(Qt::Key_F3);
    // The shortcut acts while the grid has the focus, read-only mode included.
    Pfind->setShortcutContext(Qt::WidgetShortcut);
    grid()->addAction(Pfind);
    addMenuSeparator();
    Pexcel = addMenuItem(QStringLiteral("Отправить в Excel"));
    addMenuSeparator();
    Pimport = addMenuItem(QStringLiteral("Импорт данных"));
    Pexport = addMenuItem(QStringLiteral("Экспорт данных"));

    Dialog1 = new QFileDialog(this, QStringLiteral("Сохранить в файл"));
    Dialog1->setObjectName(QStringLiteral("Dialog1"));
    Dialog1->setAcceptMode(QFileDialog::AcceptSave);
    Dialog1->setFileMode(QFileDialog::AnyFile);
    Dialog1->setOption(QFileDialog::DontUseNativeDialog);

    connect(PdelAll, &QAction::triggered, this, &TFsTarif::deleteAll);
    connect(Pfind, &QAction::triggered, this, &TFsTarif::find);
    connect(Pexcel, &QAction::triggered, this, [] {
        if (TFmain *m = TFmain::instance())
            m->ExcelClick();
    });
    connect(Pimport, &QAction::triggered, this, &TFsTarif::importData);
    connect(Pexport, &QAction::triggered, this, &TFsTarif::exportData);
    connect(grid()->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFsTarif::sortBy);
}

QStringList TFsTarif::listStatement() const {
    return tariffs::listStatement(order_);
}

void TFsTarif::sortBy(int column) {
    if (column < 0 || column > 3)
        return;
    QueryModel *m = grid()->queryModel();
    for (int i = 0; i < m->columnCount(); ++i)
        m->setTitleColor(i, i == column ? kGreen : QColor());
    order_ = tariffs::sortOrder(column);
    openList(); // the cursor stands on the first row
}

void TFsTarif::popupCheck() {
    const bool rw = !program().readOnly;
    for (QAction *a : {PdelAll, Pimport, Pexport})
        a->setEnabled(rw);
}

bool TFsTarif::extraKey(int key) {
    if (key != Qt::Key_F3)
        return false;
    find();
    return true;
}

void TFsTarif::find() {
    (new TFsTarFind(this))->exec();
}

bool TFsTarif::findRow(const QString &field, const QString &value, bool full) {
    Query &q = query();
    const int col = q.fieldIndex(field);
    if (col < 0)
        return false;
    // Typed as the grid shows a price: "1.5" finds "1,5".
    const QString wanted = field == QLatin1String("TS") ? regionalDecimal(value) : value.trimmed();
    const int rows = q.recordCount();
    for (int row = 0; row < rows; ++row) {
        if (tariffs::matches(tariffs::shownValue(field, q.value(row, col)), wanted, full)) {
            q.setCurrentRow(row);
            return true;
        }
    }
    return false;
}

void TFsTarif::addRecord() {
    auto *e = new TFesTarif(DirectoryEdit::New, this);
    e->fill({}); // no carrier chosen for the user
    e->exec();
}

void TFsTarif::editRecord() {
    const Query &q = query();
    TariffZone z;
    z.sign = q.FieldStr(QStringLiteral("SIGN"));
    z.cntr = q.FieldStr(QStringLiteral("CNTR"));
    z.zone = q.FieldStr(QStringLiteral("ZONE"));
    const QString ts = q.FieldStr(QStringLiteral("TS"));
    if (!ts.isEmpty())
        z.ts = Money::tryParse(ts.toStdString());
    z.sys = q.FieldStr(QStringLiteral("SYS"));
    auto *e = new TFesTarif(DirectoryEdit::Change, this);
    e->fill(z);
    e->exec();
}

void TFsTarif::deleteRecord() {
    const Query &q = query();
    if (q.FieldStr(QStringLiteral("SYS")) == QLatin1String("1")) {
        showInfo(kAttention,
                 QStringLiteral("Системная запись удаляется только при удалении оператора связи!"),
                 InfoModalNotice);
        return;
    }
    TariffZone z;
    z.sign = q.FieldStr(QStringLiteral("SIGN"));
    z.cntr = q.FieldStr(QStringLiteral("CNTR"));
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    if (execCounted(tariffs::deleteStatement(z)) >= 0)
        dm().QueryReopen(query());
}

void TFsTarif::deleteAll() {
    if (program().readOnly)
        return;
    if (!showInfo(kAttention, QStringLiteral("Удалить ВСЕ записи из таблицы?"), InfoQuestion))
        return;
    if (execCounted(tariffs::deleteAllStatement()) >= 0)
        dm().QueryReopen(query());
}

void TFsTarif::importData() {
    if (!program().readOnly && importHandler)
        importHandler(this);
}

void TFsTarif::exportData() {
    if (program().readOnly)
        return;
    if (Dialog1->property("kvoFolderSet").isNull()) {
        Dialog1->setDirectory(program().programDir + QStringLiteral("Temp"));
        Dialog1->setProperty("kvoFolderSet", true);
    }
    QString file;
    if (saveDialogHook)
        file = saveDialogHook(*Dialog1);
    else if (Dialog1->exec() == QDialog::Accepted && !Dialog1->selectedFiles().isEmpty())
        file = Dialog1->selectedFiles().constFirst();
    if (!file.isEmpty() && exportHandler)
        exportHandler(this, file);
}

TFesTarif::TFesTarif(Mode mode, TFsTarif *list) : DirectoryEdit(mode, list), list_(list) {
    setObjectName(QStringLiteral("TFesTarif"));
    Ccntr = addChoice("Ccntr", QStringLiteral("Оператор связи"), Need::Required);
    Esign = addText("Esign", QStringLiteral("Сигнатура"), 20, Input::NoApostrophe, Need::Required);
    Ezone = addText("Ezone", QStringLiteral("Зона тарификации"), 40, Input::NoApostrophe,
                    Need::Required);
    Ets =
        addText("Ets", QStringLiteral("Стоимость за минуту"), 0, Input::Any, Need::Required, false);
    Ets->setValidator(new PriceValidator(Ets));
    Ets->setAlignment(Qt::AlignRight);
    Ets->setFixedWidth(120);
    Esign->setFixedWidth(160);
    countChanges(Ccntr);
    for (QLineEdit *e : {Esign, Ezone, Ets})
        countChanges(e);
    setTabOrder(Ccntr, Esign);
    setTabOrder(Esign, Ezone);
    setTabOrder(Ezone, Ets);
    setTabOrder(Ets, saveButton());
    setTabOrder(saveButton(), cancelButton());
}

void TFesTarif::fillCarriers(const QString &preselect) {
    Ccntr->clearBoth();
    int selected = -1;
    Query &q = dm().Qu;
    q.close();
    q.setSql(tariffs::carrierChoiceStatement());
    if (dm().QueryOpen(q)) {
        const int rows = q.recordCount();
        const int cntr = q.fieldIndex(QStringLiteral("CNTR"));
        const int name = q.fieldIndex(QStringLiteral("NAME"));
        for (int row = 0; row < rows; ++row) {
            if (!preselect.isEmpty() && q.value(row, cntr) == preselect)
                selected = row;
            Ccntr->addBoth(q.value(row, name), q.value(row, cntr));
        }
        q.close();
    }
    Ccntr->setCurrentIndex(selected);
}

void TFesTarif::fill(const TariffZone &z) {
    sys_ = z.sys;
    Esign->setText(z.sign);
    Ezone->setText(z.zone);
    Ets->setText(z.ts ? tariffs::priceText(*z.ts) : QString());
    fillCarriers(mode() == Change ? z.cntr : QString());
    if (mode() == Change) {
        Ccntr->setEnabled(false);
        Esign->setEnabled(false);
        // The system row keeps its zone name; only its price is the user's.
        Ezone->setEnabled(z.sys == QLatin1String("0"));
        (Ezone->isEnabled() ? Ezone : Ets)->setFocus();
    } else {
        Ccntr->setFocus();
    }
}

TariffZone TFesTarif::zone() const {
    TariffZone z;
    z.cntr = Ccntr->selectedHidden();
    z.sign = Esign->text().trimmed();
    z.zone = Ezone->text().trimmed();
    z.ts = tariffs::readPrice(Ets->text());
    z.sys = sys_;
    return z;
}

bool TFesTarif::save() {
    Ets->setText(regionalDecimal(Ets->text()));
    const TariffZone z = zone();
    if (mode() == New) {
        if (z.cntr.isEmpty()) {
            Ccntr->setFocus();
            return false;
        }
        if (dm().CheckUnique(tariffs::uniqueStatement(z.sign, z.cntr))) {
            dm().Qu.close();
            Esign->setFocus();
            return false;
        }
        dm().Qu.close();
    }
    if (isEmptyText(z.sign)) {
        Esign->setFocus();
        return false;
    }
    if (isEmptyText(z.zone)) {
        Ezone->setFocus();
        return false;
    }
    if (!z.ts) {
        Ets->setFocus();
        return false;
    }
    if (mode() == Change) {
        const int changed = execCounted(tariffs::updateStatement(z));
        if (changed < 0)
            return false;
        list_->reopenAt(QStringLiteral("SIGN"), z.sign);
        if (changed == 0) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (execCounted(tariffs::insertStatement(z)) < 0)
        return false;
    // The first row of that signature, whichever carrier it belongs to.
    list_->reopenAt(QStringLiteral("SIGN"), z.sign);
    return true;
}

bool TFesTarif::eventFilter(QObject *o, QEvent *e) {
    if (o == Ets && e->type() == QEvent::FocusOut) {
        const QString regional = regionalDecimal(Ets->text());
        if (regional != Ets->text())
            Ets->setText(regional);
    }
    return DirectoryEdit::eventFilter(o, e);
}

} // namespace kvo::admin
