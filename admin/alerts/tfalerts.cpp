/*
 * Builds the alerts window: a title strip, a row of filters, a read-only table of alerts, a detail
 * label and a button strip, then fills the table with refresh. refresh turns the filter controls
 * into an alerts::ListFilter, reloads the rule names into Crule and the matching rows into rows_,
 * and redraws Grid1 from rows_. showDetail and markSeen index rows_ by Grid1's current row, so the
 * table's rows and rows_ must stay in the same order. Marking runs one statement through run and,
 * when it succeeds, calls refresh again, which also asks the main window to recount its alarms.
 */
#include "tfalerts.h"

#include "alert_list.h" // alerts

#include "child_window.h" // admin
#include "data_module.h"
#include "routines.h"
#include "tfinfo.h"
#include "tfmain.h"

#include "database.h" // common

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kvo::admin {

namespace {

// The columns of alerts::listStatement.
enum Col {
    // Positions of the cells in each row of rows_; the order must match the columns the list
    // statement returns, since refresh, showDetail and markSeen read cells only by these
    // positions. Nine of the sixteen are shown in Grid1; Id, Tabl, CallN, DatRing, TimRing, Cd and
    // Cost are read only by markSeen and showDetail.
    Id,
    Dat,
    Tim,
    Rule,
    Lvl,
    Tabl,
    CallN,
    DatRing,
    TimRing,
    Ext,
    Co,
    Dial,
    Duration,
    Cd,
    Cost,
    Seen
};

// Any level other than "alarm", including an empty one, is shown as a notice.
QString levelText(const std::string &level) {
    return level == "alarm" ? QStringLiteral("тревога") : QStringLiteral("уведомление");
}

QString qs(const std::string &s) {
    return QString::fromStdString(s);
}

} // namespace

TFalerts::TFalerts(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFalerts"));
    setFont(uiFont());
    setMinimumSize(640, 300);

    const TitleStrip strip =
        makeTitleStrip(this, QStringLiteral("Ptitle"), QStringLiteral("Оповещения"));
    Ptitle = strip.strip;
    Bmax = strip.Bmax;

    auto *filters = new QWidget(this);
    auto *fl = new QHBoxLayout(filters);
    fl->setContentsMargins(8, 6, 8, 6);
    Crule = new QComboBox(filters);
    Crule->setObjectName(QStringLiteral("Crule"));
    Crule->setMinimumWidth(180);
    Clevel = new QComboBox(filters);
    Clevel->setObjectName(QStringLiteral("Clevel"));
    Clevel->addItems(
        {QStringLiteral("все"), QStringLiteral("уведомление"), QStringLiteral("тревога")});
    Cperiod = new QCheckBox(QStringLiteral("за период"), filters);
    Cperiod->setObjectName(QStringLiteral("Cperiod"));
    // The period defaults to the last seven days up to today, and both date edits stay disabled
    // until Cperiod is checked.
    Dfrom = new QDateEdit(QDate::currentDate().addDays(-7), filters);
    Dfrom->setObjectName(QStringLiteral("Dfrom"));
    Dto = new QDateEdit(QDate::currentDate(), filters);
    Dto->setObjectName(QStringLiteral("Dto"));
    for (QDateEdit *d : {Dfrom, Dto}) {
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        d->setEnabled(false);
    }
    fl->addWidget(new QLabel(QStringLiteral("Правило:"), filters));
    fl->addWidget(Crule);
    fl->addSpacing(10);
    fl->addWidget(new QLabel(QStringLiteral("Уровень:"), filters));
    fl->addWidget(Clevel);
    fl->addSpacing(10);
    fl->addWidget(Cperiod);
    fl->addWidget(Dfrom);
    fl->addWidget(new QLabel(QStringLiteral("—"), filters));
    fl->addWidget(Dto);
    fl->addStretch();

    Grid1 = new QTableWidget(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    // Nine display columns; refresh fills exactly these nine from its cells array, so the header
    // list, this count and that array must change together.
    Grid1->setColumnCount(9);
    Grid1->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Время"),
                                      QStringLiteral("Правило"), QStringLiteral("Уровень"),
                                      QStringLiteral("Внутр. номер"), QStringLiteral("CO"),
                                      QStringLiteral("Внешний номер"), QStringLiteral("Продолжит."),
                                      QStringLiteral("Просмотрено")});
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, so showDetail and markSeen act on Grid1's current row alone.
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->verticalHeader()->hide();
    Grid1->horizontalHeader()->setStretchLastSection(true);

    Ldetail = new QLabel(this);
    Ldetail->setObjectName(QStringLiteral("Ldetail"));
    Ldetail->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Ldetail->setMinimumHeight(44);
    Ldetail->setMargin(4);
    Ldetail->setTextInteractionFlags(Qt::TextSelectableByMouse);

    P1 = makeButtonStrip(this, QStringLiteral("P1"));
    auto *bl = new QHBoxLayout(P1);
    bl->setContentsMargins(8, 7, 10, 7);
    auto button = [this](const char *text, const char *name) {
        return makeStripButton(P1, QString::fromUtf8(text), QString::fromLatin1(name));
    };
    Brefresh = button("Обновить", "Brefresh");
    Bseen = button("Просмотрено", "Bseen");
    BseenAll = button("Все просмотрены", "BseenAll");
    BseenAll->setFixedWidth(120);
    Bclose = button("Закрыть", "Bclose");
    bl->addWidget(Brefresh);
    bl->addWidget(Bseen);
    bl->addWidget(BseenAll);
    bl->addStretch();
    bl->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Ptitle);
    v->addWidget(filters);
    v->addWidget(Grid1, 1);
    v->addWidget(Ldetail);
    v->addWidget(P1);

    connect(Brefresh, &QPushButton::clicked, this, &TFalerts::refresh);
    connect(Bseen, &QPushButton::clicked, this, &TFalerts::markSeen);
    connect(BseenAll, &QPushButton::clicked, this, &TFalerts::markAllSeen);
    connect(Bclose, &QPushButton::clicked, this, [this] { TFmain::closeChildWindow(this); });
    // activated is emitted only on the user's choice, not on the clear and re-fill of Crule inside
    // refresh, so refresh cannot set itself off through this connection.
    connect(Crule, &QComboBox::activated, this, &TFalerts::refresh);
    connect(Clevel, &QComboBox::activated, this, &TFalerts::refresh);
    // Toggling the period both enables the date edits and re-reads, because the filter gains or
    // loses its dates.
    connect(Cperiod, &QCheckBox::toggled, this, [this](bool on) {
        Dfrom->setEnabled(on);
        Dto->setEnabled(on);
        refresh();
    });
    // Date changes re-read only while the period is in use; otherwise the dates are not part of
    // the filter.
    connect(Dfrom, &QDateEdit::dateChanged, this, [this] {
        if (Cperiod->isChecked())
            refresh();
    });
    connect(Dto, &QDateEdit::dateChanged, this, [this] {
        if (Cperiod->isChecked())
            refresh();
    });
    connect(Grid1, &QTableWidget::itemSelectionChanged, this, &TFalerts::showDetail);
    // Fills the window once, after every connection above exists.
    refresh();
}

// Maps Clevel's index to the stored level text: 1 gives "notice", 2 gives "alarm", and 0 ("все")
// or any other index an empty string.
std::string TFalerts::filterLevel() const {
    switch (Clevel->currentIndex()) {
    case 1:
        return "notice";
    case 2:
        return "alarm";
    default:
        return {};
    }
}

// Errors are caught as std::exception, so the caller only sees false; the failing statement's text
// goes to the report with the message.
bool TFalerts::run(const std::string &sql) {
    try {
        dm().Base1.database().exec(sql);
        return true;
    } catch (const std::exception &e) {
        DataModule::reportFailure(qs(e.what()), qs(sql));
        return false;
    }
}

void TFalerts::refresh() {
    // Cleared first, so a failed query leaves an empty table rather than the previous rows.
    rows_.clear();
    alerts::ListFilter filter;
    // Index 0 of Crule is the "все правила" entry, so it gives an empty rule.
    filter.rule = Crule->currentIndex() > 0 ? Crule->currentText().toStdString() : std::string();
    filter.level = filterLevel();
    if (Cperiod->isChecked()) {
        // Dates go to the filter as zero-padded year-month-day text.
        filter.from = Dfrom->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        filter.to = Dto->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    }
    // sql holds the rule-name statement and is replaced by the list statement before that one
    // runs, so the catch reports the statement last assigned when the error came.
    std::string sql = alerts::ruleNamesStatement();
    try {
        kvo::Database &db = dm().Base1.database();
        // Without an ALERTS table nothing is queried and the list stays empty; Crule gets its "все
        // правила" entry only if it has none yet.
        if (db.tableExists("ALERTS")) {
            const QString current = Crule->currentText();
            Crule->clear();
            Crule->addItem(QStringLiteral("все правила"));
            for (const auto &r : db.queryAll(sql))
                Crule->addItem(qs(r.at(0)));
            // The rule chosen before the re-fill is picked again by its text; if it is gone,
            // findText gives -1 and max turns that into 0, the "все правила" entry.
            Crule->setCurrentIndex(std::max(0, Crule->findText(current)));
            sql = alerts::listStatement(filter);
            rows_ = db.queryAll(sql);
        } else if (Crule->count() == 0) {
            Crule->addItem(QStringLiteral("все правила"));
        }
    } catch (const std::exception &e) {
        DataModule::reportFailure(qs(e.what()), qs(sql));
    }
    // Grid1 is rebuilt from rows_ on every call: setRowCount drops surplus rows and the loop
    // replaces every item of the rest.
    Grid1->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const auto &row = rows_[r];
        // A row counts as seen only when its Seen cell is exactly "1"; unseen rows are drawn bold,
        // and alarm rows are dark red whether seen or not.
        const bool seen = row[Seen] == "1";
        const QString cells[] = {
            qs(row[Dat]),        qs(row[Tim]),      qs(row[Rule]),
            levelText(row[Lvl]), qs(row[Ext]),      qs(row[Co]),
            qs(row[Dial]),       qs(row[Duration]), seen ? QStringLiteral("да") : QString()};
        for (int c = 0; c < 9; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            if (!seen) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            if (row[Lvl] == "alarm")
                item->setForeground(QColor(170, 0, 0));
            Grid1->setItem(r, c, item);
        }
    }
    Grid1->resizeColumnsToContents();
    // Selecting the first row gives the detail label something to show; with no rows showDetail
    // writes the empty-list text.
    if (!rows_.empty())
        Grid1->selectRow(0);
    showDetail();
    // The main window's alarm count is refreshed after each re-read, including those that follow
    // marking.
    if (TFmain *m = TFmain::instance())
        m->refreshAlarmCount();
}

void TFalerts::showDetail() {
    const int r = Grid1->currentRow();
    // With no valid current row or no selection, the label says "Оповещений нет" when rows_ is
    // empty and is cleared otherwise.
    if (r < 0 || r >= static_cast<int>(rows_.size()) || Grid1->selectedItems().isEmpty()) {
        Ldetail->setText(rows_.empty() ? QStringLiteral("Оповещений нет") : QString());
        return;
    }
    const auto &row = rows_[r];
    // Empty Dial and Cd cells are shown as "-"; the cost is appended only when its cell is not
    // empty, and the second line names the source table and record number of the call.
    QString text = QStringLiteral("Звонок %1 %2: внутр. номер %3, CO %4, номер %5, "
                                  "продолжительность %6, тип %7")
                       .arg(qs(row[DatRing]), qs(row[TimRing]), qs(row[Ext]), qs(row[Co]),
                            row[Dial].empty() ? QStringLiteral("-") : qs(row[Dial]),
                            qs(row[Duration]), row[Cd].empty() ? QStringLiteral("-") : qs(row[Cd]));
    if (!row[Cost].empty())
        text += QStringLiteral(", стоимость %1").arg(qs(row[Cost]));
    text += QStringLiteral("\nТаблица %1, запись %2; правило «%3», %4")
                .arg(qs(row[Tabl]), qs(row[CallN]), qs(row[Rule]), levelText(row[Lvl]));
    Ldetail->setText(text);
}

void TFalerts::markSeen() {
    const int r = Grid1->currentRow();
    if (r < 0 || r >= static_cast<int>(rows_.size()))
        return;
    // The Id cell is converted with std::stoll, which throws std::invalid_argument for text that
    // is not a number.
    if (run(alerts::markSeenStatement(std::stoll(rows_[r][Id]))))
        refresh();
    // The same row index is selected again after the re-read, clamped to the last row: if the
    // re-read returns 3 rows after row 5 was marked, row 2 is selected.
    Grid1->selectRow(std::min(r, Grid1->rowCount() - 1));
}

// Builds the same filter refresh builds, from the controls as they are now, and passes it to the
// mark-all statement; nothing runs when the list is empty.
void TFalerts::markAllSeen() {
    alerts::ListFilter filter;
    filter.rule = Crule->currentIndex() > 0 ? Crule->currentText().toStdString() : std::string();
    filter.level = filterLevel();
    if (Cperiod->isChecked()) {
        filter.from = Dfrom->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        filter.to = Dto->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    }
    if (!rows_.empty() && run(alerts::markAllSeenStatement(filter)))
        refresh();
}

} // namespace kvo::admin
