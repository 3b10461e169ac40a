/*
 * Implements the tariff zones list TFsTarif and its edit window TFesTarif. The list is a
 * DirectoryList over the data module's QuS, keyed by SIGN. Its sort order, order_, is changed by
 * header clicks and read by listStatement on each open. A "..." menu offers delete all, search,
 * Excel, import, export and holidays; import and export go through static handlers installed from
 * outside. The edit window collects carrier, signature, zone and price, plus an optional rules
 * group: blocks, fee, minimum and a table of periods. In Change mode it also collects a "new price
 * from" date. fill prepares the window before exec. save validates through zone() and readRules,
 * then writes the rules and price history with saveRules (TARIFP) and the zone row with
 * tariffs::change or tariffs::add, in an order that depends on the mode.
 */
#include "tariffs.h"

#include "data_module.h"
#include "holidays.h"
#include "money_format.h"
#include "program_state.h"
#include "query_runner.h"
#include "rating_book.h"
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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace kvo::admin {

namespace {

const QString kAttention = QStringLiteral("Внимание");
// Colour of the sorted column's title; sortBy resets the other titles.
const QColor kGreen(0, 128, 0);

DirectoryConfig tariffConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsTarif");
    s.title = QStringLiteral("Зоны тарификации");
    s.titleStripName = QStringLiteral("P2");
    // The list runs on the data module's shared QuS, the query the import window reopens after an
    // import.
    s.query = &dm().QuS;
    s.keyField = QStringLiteral("SIGN");
    GridColumn price{QStringLiteral("TS"), QStringLiteral("Стоимость"), 100,
                     Qt::AlignRight | Qt::AlignVCenter};
    // Prices are shown through tariffs::shownValue, the same form findRow compares typed text
    // against.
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
        // priceKeys either rejects the whole edit, or returns a rewritten text that replaces the
        // input at once, so a mapped key shows as the separator immediately.
        const std::optional<QString> keys = tariffs::priceKeys(input);
        if (!keys)
            return Invalid;
        input = *keys;
        return Acceptable;
    }
};

} // namespace

// The handlers are empty until something sets them; importData and exportData then do nothing.
std::function<void(QWidget *)> TFsTarif::importHandler;
std::function<void(QWidget *, const QString &)> TFsTarif::exportHandler;
std::function<QString(QFileDialog &)> TFsTarif::saveDialogHook;

TFsTarif::TFsTarif(QWidget *parent)
    : DirectoryList(tariffConfig(), parent), order_(tariffs::initialOrder()) {
    Bmenu = new QToolButton(this);
    Bmenu->setObjectName(QStringLiteral("Bmenu"));
    Bmenu->setText(QStringLiteral("..."));
    Bmenu->setFixedSize(27, 27);
    // NoFocus and an instant popup: one click opens the menu and the focus stays where it was.
    Bmenu->setFocusPolicy(Qt::NoFocus);
    Bmenu->setMenu(popup());
    Bmenu->setPopupMode(QToolButton::InstantPopup);
    Bmenu->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // The menu button goes at position 3 of the inherited button row.
    buttonRow()->insertWidget(3, Bmenu);

    PdelAll = addMenuItem(QStringLiteral("Удалить ВСЕ"));
    addMenuSeparator();
    Pfind = addMenuItem(QStringLiteral("Поиск"));
    Pfind->setShortcut(Qt::Key_F3);
    // The shortcut acts while the grid has the focus, read-only mode included.
    Pfind->setShortcutContext(Qt::WidgetShortcut);
    // Adding the action to the grid is what lets the WidgetShortcut context fire there.
    grid()->addAction(Pfind);
    addMenuSeparator();
    Pexcel = addMenuItem(QStringLiteral("Отправить в Excel"));
    addMenuSeparator();
    Pimport = addMenuItem(QStringLiteral("Импорт данных"));
    Pexport = addMenuItem(QStringLiteral("Экспорт данных"));
    addMenuSeparator();
    Pholiday = addMenuItem(QStringLiteral("Праздничные дни"));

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
    connect(Pholiday, &QAction::triggered, this, &TFsTarif::holidays);
    connect(grid()->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFsTarif::sortBy);
}

QStringList TFsTarif::listStatement() const {
    return tariffs::listStatement(order_);
}

void TFsTarif::sortBy(int column) {
    // Only the four shown columns, 0 to 3, can sort; any other index is ignored.
    if (column < 0 || column > 3)
        return;
    QueryModel *m = grid()->queryModel();
    for (int i = 0; i < m->columnCount(); ++i)
        m->setTitleColor(i, i == column ? kGreen : QColor());
    order_ = tariffs::sortOrder(column);
    openList(); // the cursor stands on the first row
}

void TFsTarif::popupCheck() {
    // In read-only mode the writing items are disabled; search and Excel stay available.
    const bool rw = !program().readOnly;
    for (QAction *a : {PdelAll, Pimport, Pexport, Pholiday})
        a->setEnabled(rw);
}

bool TFsTarif::extraKey(int key) {
    // Keys the list does not handle itself come here; returning true marks F3 as used.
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
    // A field that is not a column of the query finds nothing.
    if (col < 0)
        return false;
    const bool price = field == QLatin1String("TS");
    // Typed as the grid shows a price: "1.5" finds "1,50".
    const QString wanted = price ? regionalDecimal(value) : value.trimmed();
    // The grid rounds a price to two decimals; typed whole, the stored price is what counts.
    const std::optional<Money> amount = price && full ? tariffs::readPrice(value) : std::nullopt;
    const int rows = q.recordCount();
    // Rows are scanned in the query's current order, so the first hit under the active sort wins.
    // With full set, a typed 1.5 matches a stored amount equal to 1.50, not a stored 1.499 that
    // the grid also shows as 1,50.
    for (int row = 0; row < rows; ++row) {
        const QString stored = q.value(row, col);
        const bool hit = amount
                             ? Money::tryParse(stored.toStdString()) == amount
                             : tariffs::matches(tariffs::shownValue(field, stored), wanted, full);
        if (hit) {
            // Moves the list's cursor to the hit; the search dialog then closes.
            q.setCurrentRow(row);
            return true;
        }
    }
    return false;
}

void TFsTarif::addRecord() {
    auto *e = new TFesTarif(DirectoryEdit::New, this);
    // An empty zone has no price and no SYS, and in New mode fill preselects no carrier.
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
    // An empty TS leaves ts unset, and so does a text Money::tryParse cannot read; fill then shows
    // an empty price.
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
    // System rows are refused before any question is asked.
    if (tariffs::isSystemRow(z)) {
        showInfo(kAttention,
                 QStringLiteral("Системная запись удаляется только при удалении оператора связи!"),
                 InfoModalNotice);
        return;
    }
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    // The list is reopened only when the delete succeeded; a failure has already been reported.
    if (!reportedFailure(tariffs::remove(db, z)))
        dm().QueryReopen(query());
}

void TFsTarif::deleteAll() {
    // Read-only mode is checked again here, not only by popupCheck disabling the menu item.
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

void TFsTarif::holidays() {
    if (!program().readOnly)
        (new TFsHoliday(this))->exec();
}

void TFsTarif::exportData() {
    if (program().readOnly)
        return;
    // The start folder is set only once, as in the import window's open dialog.
    if (Dialog1->property("kvoFolderSet").isNull()) {
        Dialog1->setDirectory(program().programDir + QStringLiteral("Temp"));
        Dialog1->setProperty("kvoFolderSet", true);
    }
    QString file;
    if (saveDialogHook)
        file = saveDialogHook(*Dialog1);
    else if (Dialog1->exec() == QDialog::Accepted && !Dialog1->selectedFiles().isEmpty())
        file = Dialog1->selectedFiles().constFirst();
    // A cancel ("") or a missing handler ends here with nothing exported.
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

    // Ghistory and Edfrom exist only in Change mode; buildRules, save and saveRules test Ghistory
    // before use.
    if (mode == Change) {
        // Outside the Enter and Tab round of the fields: it is asked for, never passed through.
        Ghistory = new QGroupBox(QStringLiteral("Новая цена действует с"), this);
        Ghistory->setObjectName(QStringLiteral("Ghistory"));
        Ghistory->setCheckable(true);
        Ghistory->setChecked(false);
        Ghistory->setFocusPolicy(Qt::ClickFocus);
        Ghistory->setToolTip(QStringLiteral("Прежняя цена остается для звонков до этого дня"));
        // The date defaults to today.
        Edfrom = new QDateEdit(QDate::currentDate(), Ghistory);
        Edfrom->setObjectName(QStringLiteral("Edfrom"));
        Edfrom->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        Edfrom->setCalendarPopup(true);
        Edfrom->setFocusPolicy(Qt::ClickFocus);
        auto *g = new QHBoxLayout(Ghistory);
        g->addWidget(Edfrom);
        g->addStretch();
        // Placed at position 1 of the dialog's vertical layout, only when the layout is a
        // QVBoxLayout.
        if (auto *v = qobject_cast<QVBoxLayout *>(layout()))
            v->insertWidget(1, Ghistory);
    }
    // buildRules runs after Ghistory exists, because it places its box after Ghistory when there
    // is one.
    buildRules();
}

void TFesTarif::buildRules() {
    // Outside the Enter and Tab round as Ghistory: most zones never have rules.
    auto *box = new QWidget(this);
    auto *outer = new QVBoxLayout(box);
    outer->setContentsMargins(14, 4, 14, 6);
    Grules = new QGroupBox(QStringLiteral("Правила тарификации"), box);
    Grules->setObjectName(QStringLiteral("Grules"));
    Grules->setCheckable(true);
    Grules->setChecked(false);
    Grules->setFocusPolicy(Qt::ClickFocus);
    outer->addWidget(Grules);
    auto *g = new QGridLayout(Grules);
    auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, Grules);
        l->setBuddy(buddy);
        return l;
    };
    auto spin = [this](const char *name) {
        auto *e = new QSpinBox(Grules);
        e->setObjectName(QString::fromLatin1(name));
        // Blocks run from 1 second to a full day, so a block length is never 0.
        e->setRange(1, rating::kSecondsPerDay);
        e->setFixedWidth(90);
        // These fields are not passed to countChanges, so each one enables the save button itself.
        connect(e, &QSpinBox::valueChanged, saveButton(),
                [this] { saveButton()->setEnabled(true); });
        return e;
    };
    auto amount = [this](const char *name) {
        auto *e = new QLineEdit(Grules);
        e->setObjectName(QString::fromLatin1(name));
        e->setValidator(new PriceValidator(e));
        e->setAlignment(Qt::AlignRight);
        e->setFixedWidth(90);
        // textEdited fires only on user edits, so showRules' setText leaves the save button as it
        // was.
        connect(e, &QLineEdit::textEdited, saveButton(),
                [this] { saveButton()->setEnabled(true); });
        return e;
    };
    Eblk1 = spin("Eblk1");
    Eblkn = spin("Eblkn");
    Eblk1->setToolTip(QStringLiteral("Первый блок после бесплатных секунд"));
    Eblkn->setToolTip(QStringLiteral("Каждый следующий блок"));
    Efee = amount("Efee");
    Eminc = amount("Eminc");
    auto *blocks = new QHBoxLayout;
    blocks->addWidget(Eblk1);
    blocks->addWidget(new QLabel(QStringLiteral("/"), Grules));
    blocks->addWidget(Eblkn);
    blocks->addStretch();
    g->addWidget(label(QStringLiteral("Блоки, сек"), Eblk1), 0, 0, Qt::AlignRight);
    g->addLayout(blocks, 0, 1);
    g->addWidget(label(QStringLiteral("Плата за соединение"), Efee), 1, 0, Qt::AlignRight);
    g->addWidget(Efee, 1, 1);
    g->addWidget(label(QStringLiteral("Минимальная стоимость"), Eminc), 2, 0, Qt::AlignRight);
    g->addWidget(Eminc, 2, 1);

    Tperiods = new QTableWidget(0, 4, Grules);
    Tperiods->setObjectName(QStringLiteral("Tperiods"));
    Tperiods->setHorizontalHeaderLabels(
        {QStringLiteral("Дни"), QStringLiteral("С"), QStringLiteral("До"), QStringLiteral("Цена")});
    Tperiods->horizontalHeaderItem(0)->setToolTip(
        QStringLiteral("1 - понедельник ... 7 - воскресенье, например 1-5 или 6,7"));
    Tperiods->horizontalHeaderItem(3)->setToolTip(QStringLiteral("Стоимость за минуту"));
    Tperiods->verticalHeader()->hide();
    Tperiods->verticalHeader()->setDefaultSectionSize(24);
    Tperiods->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Tperiods->setMinimumWidth(290);
    Tperiods->horizontalHeader()->setStretchLastSection(true);
    Tperiods->setColumnWidth(0, 64);
    Tperiods->setColumnWidth(1, 64);
    Tperiods->setColumnWidth(2, 64);
    Tperiods->setFixedHeight(110);
    Tperiods->setToolTip(QStringLiteral("Цена по дням недели и времени суток; праздники - как "
                                        "воскресенье"));
    // Any cell edit enables saving; addPeriodRow blocks these signals, so rows it adds do not.
    connect(Tperiods, &QTableWidget::itemChanged, saveButton(),
            [this] { saveButton()->setEnabled(true); });
    g->addWidget(label(QStringLiteral("Цены по времени"), Tperiods), 3, 0,
                 Qt::AlignRight | Qt::AlignTop);
    g->addWidget(Tperiods, 3, 1);
    auto *add = new QPushButton(QStringLiteral("Добавить"), Grules);
    add->setObjectName(QStringLiteral("Bperadd"));
    auto *del = new QPushButton(QStringLiteral("Удалить"), Grules);
    del->setObjectName(QStringLiteral("Bperdel"));
    for (QPushButton *b : {add, del}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::ClickFocus);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    g->addLayout(buttons, 4, 1);
    connect(add, &QPushButton::clicked, this, [this] {
        // A new row defaults to weekdays 08:00-20:00 at the price now typed in Ets; the cursor
        // goes to its price cell.
        addPeriodRow(QStringLiteral("1-5"), QStringLiteral("08:00"), QStringLiteral("20:00"),
                     Ets->text());
        Tperiods->setCurrentCell(Tperiods->rowCount() - 1, 3);
        saveButton()->setEnabled(true);
    });
    connect(del, &QPushButton::clicked, this, [this] {
        const int row = Tperiods->currentRow();
        // With no current row, nothing is removed.
        if (row < 0)
            return;
        Tperiods->removeRow(row);
        saveButton()->setEnabled(true);
    });
    connect(Grules, &QGroupBox::toggled, saveButton(), [this] { saveButton()->setEnabled(true); });
    // Enter moves on here too and never saves.
    for (QWidget *w : std::initializer_list<QWidget *>{Eblk1, Eblkn, Efee, Eminc, Tperiods})
        w->installEventFilter(this);
    if (auto *v = qobject_cast<QVBoxLayout *>(layout()))
        v->insertWidget(Ghistory ? 2 : 1, box);
}

void TFesTarif::addPeriodRow(const QString &days, const QString &from, const QString &to,
                             const QString &price) {
    const QSignalBlocker quiet(Tperiods);
    const int row = Tperiods->rowCount();
    Tperiods->insertRow(row);
    const QString texts[] = {days, from, to, price};
    for (int c = 0; c < 4; ++c) {
        auto *item = new QTableWidgetItem(texts[c]);
        item->setTextAlignment(c == 3 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
        Tperiods->setItem(row, c, item);
    }
}

void TFesTarif::showRules(const std::optional<zone_rules::Rules> &rules) {
    // With no rules, the fields show the defaults of Rules{} and the group stays unchecked.
    const zone_rules::Rules r = rules.value_or(zone_rules::Rules{});
    // Blocked so that filling does not enable the save button through toggled or valueChanged.
    const QSignalBlocker a(Grules), b(Eblk1), c(Eblkn);
    Grules->setChecked(rules.has_value());
    Eblk1->setValue(r.blocks.first);
    Eblkn->setValue(r.blocks.next);
    // A zero fee or minimum is shown as an empty field.
    Efee->setText(r.fee == Money() ? QString() : tariffs::priceText(r.fee));
    Eminc->setText(r.minimum == Money() ? QString() : tariffs::priceText(r.minimum));
    Tperiods->setRowCount(0);
    for (const rating::Period &p : r.periods)
        addPeriodRow(zone_rules::daysText(p.days), zone_rules::timeText(p.from),
                     zone_rules::timeText(p.to), tariffs::priceText(p.perMinute));
}

bool TFesTarif::readRules(std::optional<zone_rules::Rules> &rules) {
    // Reset first: an unchecked group gives no rules and a true result.
    rules.reset();
    if (!Grules->isChecked())
        return true;
    zone_rules::Rules r;
    r.blocks = {Eblk1->value(), Eblkn->value()};
    // A rejected amount puts the focus on its field and returns false, with no message.
    const auto fee = zone_rules::readAmount(regionalDecimal(Efee->text()));
    if (!fee) {
        Efee->setFocus();
        return false;
    }
    const auto minimum = zone_rules::readAmount(regionalDecimal(Eminc->text()));
    if (!minimum) {
        Eminc->setFocus();
        return false;
    }
    r.fee = *fee;
    r.minimum = *minimum;
    for (int row = 0; row < Tperiods->rowCount(); ++row) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << (Tperiods->item(row, c) ? Tperiods->item(row, c)->text().trimmed()
                                             : QString());
        // Each row is joined into one text, "days from-to price": days 1-5, 08:00 and 20:00 give
        // "1-5 08:00-20:00 " followed by the price, after regionalDecimal and with spaces removed.
        const auto period = zone_rules::readPeriod(
            cells[0] + QLatin1Char(' ') + cells[1] + QLatin1Char('-') + cells[2] +
            QLatin1Char(' ') + regionalDecimal(cells[3]).remove(QLatin1Char(' ')));
        if (!period) {
            // The bad row is selected and named 1-based in the notice, so row 0 is reported as row
            // 1.
            Tperiods->setCurrentCell(row, 0);
            showInfo(kAttention, QStringLiteral("Неверный период в строке %1").arg(row + 1),
                     InfoModalNotice);
            Tperiods->setFocus();
            return false;
        }
        r.periods.push_back(*period);
    }
    // rules is set only when every field and row has been read.
    rules = std::move(r);
    return true;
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
    // sys_ is kept so that zone(), and so every save, carries the row's SYS unchanged.
    sys_ = z.sys;
    Esign->setText(z.sign);
    Ezone->setText(z.zone);
    Ets->setText(z.ts ? tariffs::priceText(*z.ts) : QString());
    // The stored price is kept for a save whose new price starts later than today.
    storedTs_ = z.ts;
    fillCarriers(mode() == Change ? z.cntr : QString());
    std::optional<zone_rules::Rules> rules;
    if (mode() == Change) {
        try {
            kvo::Database &db = dm().Base1.database();
            // Without a TARIFP table there are no rules to show; saveRules creates the table when
            // it has something to write.
            if (db.tableExists("TARIFP"))
                if (const auto p =
                        zone_rules::priceInForce(db, z.sign, z.cntr, QDate::currentDate()))
                    rules = zone_rules::rulesOf(*p);
        } catch (const std::exception &e) {
            // After the report, the window still opens, with the rules group unchecked.
            DataModule::reportFailure(QString::fromUtf8(e.what()), rating_statements::prices());
        }
    }
    // A price in force without rules opens the group unchecked, its fields at their defaults.
    showRules(rules && *rules != zone_rules::Rules{} ? rules : std::nullopt);
    if (mode() == Change) {
        // Carrier and signature identify the row, so they are locked when changing it.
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
    // A price readPrice cannot read gives no ts, and save then refuses.
    z.ts = tariffs::readPrice(Ets->text());
    z.sys = sys_;
    return z;
}

bool TFesTarif::save() {
    // The price field is rewritten in regional form before it is read.
    Ets->setText(regionalDecimal(Ets->text()));
    const TariffZone z = zone();
    QueryRunner db = scratchRunner();
    if (mode() == New) {
        // New only: a carrier must be picked, and listedOrFailed must be false, so save stops on a
        // signature already listed for that carrier or a failed lookup.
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
    std::optional<zone_rules::Rules> rules;
    // Rules are read only after the field checks; a bad rule stops the save with nothing written.
    if (!readRules(rules))
        return false;
    if (mode() == Change) {
        TariffZone named = z;
        // In Change mode the rules and price history are written first; if that fails, the zone
        // row is not changed.
        if (!saveRules(z, rules))
            return false;
        // The list shows the price in force today: a later day leaves it as it was.
        if (Ghistory && Ghistory->isChecked() && Edfrom->date() > QDate::currentDate())
            named.ts = storedTs_ ? storedTs_ : z.ts;
        const Result r = tariffs::change(db, named);
        if (reportedFailure(r))
            return false;
        // The list is reopened before Gone is checked, so it is refreshed in both cases.
        list_->reopenAt(QStringLiteral("SIGN"), z.sign);
        if (r.outcome == Outcome::Gone) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (reportedFailure(tariffs::add(db, z)))
        return false;
    try {
        // After the zone row is added, forgetPrices runs on TARIFP for the same signature and
        // carrier. A failure there or in saveRules returns false with the zone row already added.
        zone_rules::forgetPrices(dm().Base1.database(), z.sign, z.cntr);
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), QStringLiteral("TARIFP: ") + z.sign +
                                                                   QStringLiteral(", ") + z.cntr);
        return false;
    }
    if (!saveRules(z, rules))
        return false;
    // The first row of that signature, whichever carrier it belongs to.
    list_->reopenAt(QStringLiteral("SIGN"), z.sign);
    return true;
}

bool TFesTarif::saveRules(const TariffZone &z, const std::optional<zone_rules::Rules> &rules) {
    const std::optional<QDate> from =
        Ghistory && Ghistory->isChecked() ? std::optional<QDate>(Edfrom->date()) : std::nullopt;
    try {
        kvo::Database &db = dm().Base1.database();
        // When needed finds nothing to write, no rating tables are created.
        if (!zone_rules::needed(db, z, from, rules))
            return true;
        // The tables are created before the transaction; applyEdit runs inside it and is committed
        // only if nothing throws.
        kvo::createRatingTables(db);
        kvo::Transaction tx(db);
        zone_rules::applyEdit(db, z, from, QDate::currentDate(), rules);
        tx.commit();
        return true;
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), QStringLiteral("TARIFP: ") + z.sign +
                                                                   QStringLiteral(", ") + z.cntr);
        return false;
    }
}

bool TFesTarif::eventFilter(QObject *o, QEvent *e) {
    if (o == Ets && e->type() == QEvent::FocusOut) {
        // On leaving the price field, its text is set to the regional form only when that differs,
        // then the event goes on to DirectoryEdit's filter.
        const QString regional = regionalDecimal(Ets->text());
        if (regional != Ets->text())
            Ets->setText(regional);
    }
    return DirectoryEdit::eventFilter(o, e);
}

} // namespace kvo::admin
