#include "tariffs.h"

#include "data_module.h"
#include "money_format.h"
#include "program_state.h"
#include "query_runner.h"
#include "routines.h"
#include "tariff_find.h"
#include "tfinfo.h"
#include "tfmain.h"
#include "twcombo.h"

// Core (no Qt)
#include "database.h"
#include "schema.h"

#include <QAction>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace kvo::admin {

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
    const bool price = field == QLatin1String("TS");
    // Typed as the grid shows a price: "1.5" finds "1,50".
    const QString wanted = price ? regionalDecimal(value) : value.trimmed();
    // The grid rounds a price to two decimals; typed whole, the stored price is what counts.
    const std::optional<Money> amount = price && full ? tariffs::readPrice(value) : std::nullopt;
    const int rows = q.recordCount();
    for (int row = 0; row < rows; ++row) {
        const QString stored = q.value(row, col);
        const bool hit = amount
                             ? Money::tryParse(stored.toStdString()) == amount
                             : tariffs::matches(tariffs::shownValue(field, stored), wanted, full);
        if (hit) {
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
    TariffZone z;
    z.sign = q.FieldStr(QStringLiteral("SIGN"));
    z.cntr = q.FieldStr(QStringLiteral("CNTR"));
    z.sys = q.FieldStr(QStringLiteral("SYS"));
    if (tariffs::isSystemRow(z)) {
        showInfo(kAttention,
                 QStringLiteral("Системная запись удаляется только при удалении оператора связи!"),
                 InfoModalNotice);
        return;
    }
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    if (!reportedFailure(tariffs::remove(db, z)))
        dm().QueryReopen(query());
}

void TFsTarif::deleteAll() {
    if (program().readOnly)
        return;
    if (!showInfo(kAttention, QStringLiteral("Удалить ВСЕ записи из таблицы?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    if (!reportedFailure(tariffs::removeAll(db)))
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

    if (mode == Change) {
        // Outside the Enter and Tab round of the fields: it is asked for, never passed through.
        Ghistory = new QGroupBox(QStringLiteral("Новая цена действует с"), this);
        Ghistory->setObjectName(QStringLiteral("Ghistory"));
        Ghistory->setCheckable(true);
        Ghistory->setChecked(false);
        Ghistory->setFocusPolicy(Qt::ClickFocus);
        Ghistory->setToolTip(QStringLiteral("Прежняя цена остается для звонков до этого дня"));
        Edfrom = new QDateEdit(QDate::currentDate(), Ghistory);
        Edfrom->setObjectName(QStringLiteral("Edfrom"));
        Edfrom->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        Edfrom->setCalendarPopup(true);
        Edfrom->setFocusPolicy(Qt::ClickFocus);
        auto *g = new QHBoxLayout(Ghistory);
        g->addWidget(Edfrom);
        g->addStretch();
        if (auto *v = qobject_cast<QVBoxLayout *>(layout()))
            v->insertWidget(1, Ghistory);
    }
}

void TFesTarif::fillCarriers(const QString &preselect) {
    Ccntr->clearBoth();
    int selected = -1;
    QueryRunner db = scratchRunner();
    const Read<QList<Choice>> carriers = tariffs::carrierChoices(db);
    if (!reportedFailure(carriers)) {
        for (const Choice &c : *carriers.value) {
            if (!preselect.isEmpty() && c.key == preselect)
                selected = Ccntr->count();
            Ccntr->addBoth(c.text, c.key);
        }
    }
    Ccntr->setCurrentIndex(selected);
}

void TFesTarif::fill(const TariffZone &z) {
    sys_ = z.sys;
    Esign->setText(z.sign);
    Ezone->setText(z.zone);
    Ets->setText(z.ts ? tariffs::priceText(*z.ts) : QString());
    storedTs_ = z.ts;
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
    QueryRunner db = scratchRunner();
    if (mode() == New) {
        if (z.cntr.isEmpty()) {
            Ccntr->setFocus();
            return false;
        }
        if (listedOrFailed(tariffs::listed(db, z.sign, z.cntr))) {
            Esign->setFocus();
            return false;
        }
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
        TariffZone named = z;
        if (Ghistory && Ghistory->isChecked()) {
            if (!savePriceFrom(z))
                return false;
            // The list shows the price in force today: a later day leaves it as it was.
            if (Edfrom->date() > QDate::currentDate())
                named.ts = storedTs_ ? storedTs_ : z.ts;
        }
        const Result r = tariffs::change(db, named);
        if (reportedFailure(r))
            return false;
        list_->reopenAt(QStringLiteral("SIGN"), z.sign);
        if (r.outcome == Outcome::Gone) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (reportedFailure(tariffs::add(db, z)))
        return false;
    // The first row of that signature, whichever carrier it belongs to.
    list_->reopenAt(QStringLiteral("SIGN"), z.sign);
    return true;
}

bool TFesTarif::savePriceFrom(const TariffZone &z) {
    kvo::Database &db = dm().Base1.database();
    try {
        kvo::createRatingTables(db);
        kvo::Transaction tx(db);
        tariffs::priceFrom(db, z, Edfrom->date(), QDate::currentDate());
        tx.commit();
        return true;
    } catch (const kvo::DbError &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), QStringLiteral("TARIFP: ") + z.sign +
                                                                   QStringLiteral(", ") + z.cntr);
        return false;
    }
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
