// The call search: statements built from criteria and sort orders (as text), and the search
// window against a real program directory: each criterion and their combination, re-sorting
// that returns to the remembered call, counting, the number box's filter, windows that keep
// their own results, failures, and the command line that shares the statement builder.
#include "admin_fixture.h"
#include "routines.h"
#include "search_statement.h"
#include "tffind.h"
#include "twcombo.h"
#include "window_fixture.h"

#include "tfedial.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QTableView>

#include <sqlite3.h>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// Expected statements are lists of lines; these constants are the lines that come before and after
// the WHERE line.
const QString kSelect = search::kSelectLine;
const QString kFrom = "FROM DIAL D LEFT JOIN EXT E";
const QString kOn = "ON D.EXT=E.EXT";
const QString kNewest = "ORDER BY D.AVT DESCENDING";
const QString kError = "Ошибка выполнения запроса! Отправьте Error.log разработчику.";

// recordCount reads the whole result before rows are taken by index, so the list holds the AVT of
// every row in the current order.
QStringList avts(Query &q) {
    QStringList out;
    const int n = q.recordCount();
    for (int row = 0; row < n; ++row)
        out << q.value(row, q.fieldIndex("AVT"));
    return out;
}

// True while any top-level TFinfo is on screen; used to check that the progress notice is gone
// once a statement has finished.
bool anyInfoVisible() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TFinfo *>(w) && w->isVisible())
            return true;
    return false;
}

// Selects by hidden value, not by shown text; a value that is not among HideItems gives index -1,
// and the check below fails.
void choose(TWCombo *c, const QString &hidden) {
    c->setCurrentIndex(static_cast<int>(c->HideItems().indexOf(hidden)));
    QVERIFY(c->currentIndex() >= 0);
}

// The fields of the detail window opened by the action, read from inside its modal loop.
QStringList detailFields(const std::function<void()> &open) {
    QStringList fields;
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *d = qobject_cast<TFeDial *>(modal)) {
            for (QLineEdit *e : {d->Edat_ring, d->Etim_ring, d->Eext, d->Ename, d->Edial,
                                 d->Eduration, d->Eco, d->Ecd})
                fields << e->text();
            d->reject();
        } else if (modal) {
            modal->close();
        }
    });
    open();
    return fields;
}

} // namespace

// The test date is fixed at 15.03.2024, so "this month" means March 2024 throughout, and it is
// cleared again after the last case.
class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        startTestProgram();
        setTodayForTests(QDate(2024, 3, 15));
    }
    void cleanupTestCase() { setTodayForTests(QDate()); }
    void init() {
        startCase(dir_, main_);
        // A fixed size, so grid columns and screenshots come out the same from run to run.
        main_->resize(1180, 760);
    }
    void cleanup() { endCase(dir_, main_); }

    void statementForEachCriterionAndTheirCombination();
    void sortOrderOfEachColumnAndTheCountOverTheSameConditions();
    void opensWithThisMonthsCallsNewestFirst();
    void eachCriterionFindsItsRows();
    void numberBoxTakesDigitsIAndnOnlyTypedOrPasted();
    void titleClickSortsKeepsTheCallAndMarksTheTitleGreen();
    void resortReturnsToTheCallOnlyWithinTheFirstHundredThousandRows();
    void countIsACountOverTheLastSearch();
    void keysClearSearchShowTheCallAndClose();
    void twoWindowsKeepTheirOwnResultsForDetailAndExport();
    void failedLookupAtOpeningStopsAndLeavesNothingToExport();
    void refusedSearchIsReportedAndKeepsTheLastGoodStatement();
    void disconnectEmptiesTheList();
    void commandLinePrintsTheSearchAndItsCount();
    void screenshotWithResults();

private:
    // Goes through the main window's menu action, the way a user opens the search; null if the new
    // active subwindow is not a search window.
    TFFind *open() {
        main_->action(QStringLiteral("_FindSystem"))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? qobject_cast<TFFind *>(sub->widget()) : nullptr;
    }
    // Subscribers 101 and 102 (199 is missing from the directory), lines 02 and 03, and six
    // calls; the first is of last month.
    void addSampleRows() {
        // In insert order the calls get AVT 1..6: 1 is 20.02 10:00, 2 is 01.03 08:30, 3 is 02.03
        // 12:30:00, 4 is 03.03 12:30:40, 5 is 04.03 18:00 from 199 and 6 is 05.03 09:00; the cases
        // below name calls by these numbers.
        dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
        dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')");
        dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', '5551234', 1)");
        dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('03', '5554321', 1)");
        const char *calls[] = {
            "'2024-02-20', '10:00:00', 101, '02', '1234567', '00:01:00', 'NA'",
            "'2024-03-01', '08:30:00', 101, '02', '1239999', '00:05:00', 'NA'",
            "'2024-03-02', '12:30:00', 102, '03', '5551200', '00:05:01', 'A'",
            "'2024-03-03', '12:30:40', 101, '03', '8123456', '00:00:30', 'B'",
            "'2024-03-04', '18:00:00', 199, '02', 'In123', '00:10:00', 'NA'",
            "'2024-03-05', '09:00:00', 102, '02', '123', '00:02:00', 'B'",
        };
        for (const char *values : calls)
            dir_->exec(QString("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, "
                               "CD) VALUES (%1)")
                           .arg(values));
    }
    // Clicks the middle of the section on the header's viewport, so the window's own title-click
    // handling runs, as it does for a mouse.
    void clickTitle(TFFind *w, int section) {
        QHeaderView *h = child<QTableView>(w, "Grid1")->horizontalHeader();
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2,
                        h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// Each case carries its name into the failure message together with the lines it produced. Dates
// dd.mm.yyyy become yyyy-mm-dd; hh:mm gets ":00"; blank or impossible dates and times are left
// out; a blank subscriber gives D.EXT=NULL.
void SearchTest::statementForEachCriterionAndTheirCombination() {
    const QStringList head = {kSelect, kFrom, kOn};
    auto where = [&](const QString &w) { return head + QStringList{"WHERE " + w, kNewest}; };
    // clang-format off
    const struct { const char *name; CallCriteria c; QStringList lines; } cases[] = {
        {"no criterion lists the whole table newest first", {}, head + QStringList{kNewest}},
        {"subscriber unquoted", {.ext = "101"}, where("D.EXT=101")},
        {"subscriber without a hidden value", {.ext = ""}, where("D.EXT=NULL")},
        {"line quoted", {.co = "02"}, where("D.CO='02'")},
        {"from date", {.dateFrom = "01.08.2009"}, where("D.DAT_RING>='2009-08-01'")},
        {"to date", {.dateTo = "31.08.2009"}, where("D.DAT_RING<='2009-08-31'")},
        {"empty date mask left out", {.dateFrom = "..", .dateTo = "  .  .    "}, head + QStringList{kNewest}},
        {"date that is no date left out", {.dateFrom = "31.02.2009"}, head + QStringList{kNewest}},
        {"from time gets seconds", {.timeFrom = "08:30"}, where("D.TIM_RING>='08:30:00'")},
        {"to time gets seconds", {.timeTo = "12:30"}, where("D.TIM_RING<='12:30:00'")},
        {"inner blanks of the mask go", {.timeFrom = "8 :30"}, where("D.TIM_RING>='08:30:00'")},
        {"empty time masks left out", {.timeFrom = "  :  ", .timeTo = ":", .longerThan = "  :  :  "},
         head + QStringList{kNewest}},
        {"time that is no time left out", {.timeTo = "25:61"}, head + QStringList{kNewest}},
        {"duration strictly longer", {.longerThan = "00:05:00"}, where("D.DURATION>'00:05:00'")},
        {"connection type quoted", {.cd = "NA"}, where("D.CD='NA'")},
        {"apostrophe in the type doubled", {.cd = "O'K"}, where("D.CD='O''K'")},
        {"number part anywhere", {.dial = "123"}, where("D.DIAL LIKE '%123%'")},
        {"number whole", {.dial = "123", .dialWhole = true}, where("D.DIAL='123'")},
        {"wildcards searched as themselves", {.dial = "1%2_3"},
         where("D.DIAL LIKE '%1\\%2\\_3%' ESCAPE '\\'")},
        {"the escape character itself", {.dial = "1\\2"}, where("D.DIAL LIKE '%1\\\\2%' ESCAPE '\\'")},
        {"whole number keeps wildcards literal", {.dial = "1%", .dialWhole = true}, where("D.DIAL='1%'")},
        {"subscriber and from date as the window opens", {.ext = "101", .dateFrom = "01.08.2009"},
         where("D.EXT=101 AND D.DAT_RING>='2009-08-01'")},
        {"every criterion in the fixed order",
         {.ext = "101", .co = "02", .dateFrom = "01.08.2009", .dateTo = "31.08.2009", .timeFrom = "08:00",
          .timeTo = "18:00", .longerThan = "00:01:00", .cd = "NA", .dial = "8495"},
         where("D.EXT=101 AND D.CO='02' AND D.DAT_RING>='2009-08-01' AND D.DAT_RING<='2009-08-31' "
               "AND D.TIM_RING>='08:00:00' AND D.TIM_RING<='18:00:00' AND D.DURATION>'00:01:00' "
               "AND D.CD='NA' AND D.DIAL LIKE '%8495%'")},
    };
    // clang-format on
    for (const auto &t : cases) {
        const QStringList got = search::statement("DIAL", t.c);
        QVERIFY2(got == t.lines, qPrintable(QString(t.name) + ": " + got.join(" | ")));
    }
    // The table name goes into FROM, and a third argument replaces the default newest-first order
    // line; mid(1) skips the SELECT line.
    QCOMPARE(search::statement("DIAL2024", {.ext = "101"}, "E.NAME").mid(1),
             (QStringList{"FROM DIAL2024 D LEFT JOIN EXT E", kOn, "WHERE D.EXT=101",
                          "ORDER BY E.NAME"}));
}

void SearchTest::sortOrderOfEachColumnAndTheCountOverTheSameConditions() {
    // Sorting by date or by time gives the same order: newest first on both, with AVT as the last
    // key.
    const QString dateTime = "D.DAT_RING DESCENDING, D.TIM_RING DESCENDING, D.AVT DESCENDING";
    // clang-format off
    const struct { const char *field; QString order; } orders[] = {
        {"DAT_RING", dateTime}, {"TIM_RING", dateTime}, {"EXT", "D.EXT, D.DAT_RING, D.AVT"},
        {"NAME", "E.NAME, D.EXT, D.DAT_RING, D.AVT"}, {"DIAL", "D.DIAL, D.AVT"},
        {"DURATION", "D.DURATION, D.AVT"}, {"CO", "D.CO, D.AVT"}, {"CD", "D.CD, D.AVT"},
    };
    // clang-format on
    for (const auto &o : orders)
        QVERIFY2(search::sortOrderFor(o.field) == o.order, o.field);

    // The count reads DIAL alone, without the join on EXT.
    QCOMPARE(search::countStatement("DIAL", {}), QStringList{"SELECT COUNT(*) FROM DIAL D"});
    const CallCriteria c{.ext = "101", .dateFrom = "01.03.2024", .dial = "12"};
    QCOMPARE(search::countStatement("DIAL", c),
             (QStringList{"SELECT COUNT(*) FROM DIAL D",
                          "WHERE D.EXT=101 AND D.DAT_RING>='2024-03-01' AND D.DIAL LIKE '%12%'"}));
    QCOMPARE(search::countStatement("DIAL", c).at(1), search::statement("DIAL", c).at(3));
}

// The window opens with the first day of the test month in Edatn, so calls 2..6 are listed newest
// first and call 1 from February is not.
void SearchTest::opensWithThisMonthsCallsNewestFirst() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("поисковая система"));
    QCOMPARE(child<QLineEdit>(w, "Edatn")->text(), QString("01.03.2024"));
    QCOMPARE(
        w->calls().text(),
        (QStringList{kSelect, kFrom, kOn, "WHERE D.DAT_RING>='2024-03-01'", kNewest}.join('\n')));
    QCOMPARE(avts(w->calls()), (QStringList{"6", "5", "4", "3", "2"}));
    QCOMPARE(w->lastGoodStatement(), w->calls().SQL);
    QVERIFY(!main_->data().QuD.isOpen()); // the shared call query is left alone

    auto *ext = child<TWCombo>(w, "Cext");
    QCOMPARE(ext->count(), 2);
    QCOMPARE(ext->itemText(0), QString("101 - Бухгалтерия"));
    QCOMPARE(ext->HideItems(), (QStringList{"101", "102"}));
    // The combos are filled from EXT and CO, with nothing selected, so the opening search has no
    // subscriber or line condition.
    QCOMPARE(ext->currentIndex(), -1);
    auto *co = child<TWCombo>(w, "Cco");
    QCOMPARE(co->itemText(1), QString("03:  5554321"));
    QCOMPARE(co->currentIndex(), -1);

    // The search notice was shown while the statement ran and is gone.
    QCOMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown.at(0).text, QString("Выполняется запрос в базу данных.."));
    QCOMPARE(info.shown.at(0).mode, int(InfoProgress));
    QVERIFY(!anyInfoVisible());

    // Grid: the columns in order, the subscriber missing from the directory with no name.
    auto *grid = child<QTableView>(w, "Grid1");
    QStringList titles;
    for (int i = 0; i < grid->model()->columnCount(); ++i)
        titles << grid->model()->headerData(i, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Дата", "Время", "Внутр. номер", "Внутренний абонент",
                                  "Внешний номер", "Продолжительность", "CO", "CD"}));
    // Row 1 is call 5 from subscriber 199, which is absent from EXT: the left join keeps the call
    // and leaves its name empty.
    QCOMPARE(grid->model()->index(1, 0).data().toString(), QString("04.03.2024"));
    QCOMPARE(grid->model()->index(1, 2).data().toString(), QString("199"));
    QCOMPARE(grid->model()->index(1, 3).data().toString(), QString());
    QCOMPARE(grid->model()->index(0, 3).data().toString(), QString("Склад"));
}

void SearchTest::eachCriterionFindsItsRows() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    using Set = std::function<void(TFFind *)>;
    auto text = [](const char *box, const QString &value) {
        // Builds a setter that types one value into the named box.
        return [=](TFFind *f) { child<QLineEdit>(f, box)->setText(value); };
    };
    // clang-format off
    const struct { const char *name; Set set; QStringList found; } cases[] = {
        {"nothing: every call", [](TFFind *) {}, {"6", "5", "4", "3", "2", "1"}},
        {"subscriber", [](TFFind *f) { choose(child<TWCombo>(f, "Cext"), "101"); }, {"4", "2", "1"}},
        {"line", [](TFFind *f) { choose(child<TWCombo>(f, "Cco"), "03"); }, {"4", "3"}},
        {"period, both ends inclusive", [&](TFFind *f) { text("Edatn", "02.03.2024")(f); text("Edatk", "04.03.2024")(f); },
         {"5", "4", "3"}},
        {"from time inclusive", text("Etimn", "12:30"), {"5", "4", "3"}},
        {"to time 12:30 leaves out 12:30:40", text("Etimk", "12:30"), {"6", "3", "2", "1"}},
        {"duration strictly longer than five minutes", text("Edurat", "00:05:00"), {"5", "3"}},
        {"connection type", text("Ecd", "NA"), {"5", "2", "1"}},
        {"apostrophe in the type finds nothing", text("Ecd", "'"), {}},
        {"number part at start, middle and end", text("Edial", "123"), {"6", "5", "4", "2", "1"}},
        {"number whole", [&](TFFind *f) { text("Edial", "123")(f); child<QCheckBox>(f, "Cdial")->setChecked(true); },
         {"6"}},
        {"incoming calls by In", text("Edial", "In"), {"5"}},
        {"combined", [&](TFFind *f) { choose(child<TWCombo>(f, "Cext"), "101"); text("Edial", "123")(f);
                                       // Subscriber 101, a number holding 123 and March: calls 4
                                       // and 2; call 1 matches too but is from February.
                                       text("Edatn", "01.03.2024")(f); }, {"4", "2"}},
    };
    // clang-format on
    for (const auto &t : cases) {
        // F2 clears every criterion, the opening date included, so each case starts from the whole
        // table.
        QTest::keyClick(w, Qt::Key_F2);
        t.set(w);
        // F3 pressed inside a criterion box starts the search.
        QTest::keyClick(child<QLineEdit>(w, "Ecd"), Qt::Key_F3);
        QVERIFY2(w->calls().isOpen(), t.name);
        QVERIFY2(avts(w->calls()) == t.found,
                 qPrintable(QString(t.name) + ": " + avts(w->calls()).join(",") + " from " +
                            w->calls().text()));
    }
    QVERIFY(dir_->errorLog().isEmpty()); // the apostrophe was a value, not a broken statement
    QCOMPARE(info.texts().count(kError), 0);
}

void SearchTest::numberBoxTakesDigitsIAndnOnlyTypedOrPasted() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    auto *dial = child<QLineEdit>(w, "Edial");
    // Only digits, "I" and "n" get through typing: "1a2I%n_ b3N-i" leaves "12In3".
    type(dial, "1a2I%n_ b3N-i");
    QCOMPARE(dial->text(), QString("12In3"));
    dial->clear();
    // A paste holding any refused character is refused whole, not filtered.
    dial->insert("12-34"); // what a paste does
    QCOMPARE(dial->text(), QString());
    dial->insert("In55");
    QCOMPARE(dial->text(), QString("In55"));
    dial->setText(QString(40, '7'));
    // Forty digits are cut to 28.
    QCOMPARE(dial->text().size(), 28);
}

void SearchTest::titleClickSortsKeepsTheCallAndMarksTheTitleGreen() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    Query &q = w->calls();
    // Rows run newest first (6, 5, 4, 3, 2), so row 2 is call 4.
    QVERIFY(q.setCurrentRow(2)); // call 4, number 8123456
    QCOMPARE(q.FieldStr("AVT"), QString("4"));

    clickTitle(w, 4); // "Внешний номер"
    QCOMPARE(w->sortOrder(), QString("D.DIAL, D.AVT"));
    QCOMPARE(q.SQL.last(), QString("ORDER BY D.DIAL, D.AVT"));
    // Numbers sort as text: 123, 1239999, 5551200, 8123456 and then In123, since digits come
    // before letters; call 4 now sits on row 3 and stays current.
    QCOMPARE(avts(q), (QStringList{"6", "2", "3", "4", "5"}));
    QCOMPARE(q.FieldStr("AVT"), QString("4"));
    auto *grid = child<QTableView>(w, "Grid1");
    QCOMPARE(grid->currentIndex().row(), 3);
    auto titleColour = [&](int section) {
        return grid->model()
            ->headerData(section, Qt::Horizontal, Qt::ForegroundRole)
            .value<QBrush>()
            .color();
    };
    // The title of the column sorted by is drawn green; the others have no foreground of their
    // own.
    QCOMPARE(titleColour(4), QColor(0, 128, 0));

    clickTitle(w, 1); // "Время": date and time together, newest first
    QCOMPARE(q.SQL.last(),
             QString("ORDER BY D.DAT_RING DESCENDING, D.TIM_RING DESCENDING, D.AVT DESCENDING"));
    QCOMPARE(avts(q), (QStringList{"6", "5", "4", "3", "2"}));
    QCOMPARE(q.FieldStr("AVT"), QString("4"));
    QCOMPARE(titleColour(1), QColor(0, 128, 0));
    QVERIFY(!grid->model()->headerData(4, Qt::Horizontal, Qt::ForegroundRole).isValid());

    clickTitle(w, 3); // the name: E.NAME, the missing subscriber's empty name first
    QCOMPARE(w->sortOrder(), search::kNameOrder);
    // The empty name of subscriber 199 sorts first, so call 5 leads.
    QCOMPARE(avts(q).first(), QString("5"));
    QCOMPARE(q.FieldStr("AVT"), QString("4"));

    // A call no longer in the result leaves the list on its first row.
    choose(child<TWCombo>(w, "Cext"), "102");
    // A title click searches again with the criteria as they stand, subscriber 102 now: calls 6 (2
    // minutes) and 3 (5:01) by duration; call 4 is gone, so row 0 becomes current.
    clickTitle(w, 5);
    QCOMPARE(avts(q), (QStringList{"6", "3"}));
    QCOMPARE(q.currentRow(), 0);
    // The sort order stays with the window: a new search keeps it.
    QTest::keyClick(w, Qt::Key_F3);
    QCOMPARE(q.SQL.last(), QString("ORDER BY D.DURATION, D.AVT"));
}

void SearchTest::resortReturnsToTheCallOnlyWithinTheFirstHundredThousandRows() {
    InfoAnswerer info;
    // 100,010 calls, AVT i at date and time in step with i, number i written with six digits.
    const int rows = TFFind::kReturnLimit + 10;
    sqlite3 *db = nullptr;
    // Rows are written with sqlite3 directly into the DIAL.DAT file of the base, which is faster
    // than one exec per row.
    QCOMPARE(sqlite3_open(qPrintable(dir_->base() + "DIAL.DAT"), &db), SQLITE_OK);
    // For row i, time is i % 86400 seconds and the date moves on one day every 86400 rows; the
    // number is i padded to six digits, so 100010 is '100010'.
    const QString fill =
        QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
                "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                "SELECT date('2024-03-01', '+' || (i / 86400) || ' days'), "
                "time(i % 86400, 'unixepoch'), 101, '02', printf('%06d', i), '00:01:00', 'NA' "
                "FROM n")
            .arg(rows);
    QCOMPARE(sqlite3_exec(db, qPrintable(fill), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    TFFind *w = open();
    QVERIFY(w);
    Query &q = w->calls();
    QCOMPARE(q.FieldStr("AVT"), QString::number(rows)); // newest first
    auto *grid = child<QTableView>(w, "Grid1");

    // As text, '100000'..'100010' sort after every number starting with 0, so call 100010 becomes
    // the last row, past the limit: the window does not look for it, stays on row 0 (call 1) and
    // reads no further than the limit plus one batch.
    clickTitle(w, 4); // by number: the newest call is now the last row, beyond the limit
    QCOMPARE(q.SQL.last(), QString("ORDER BY D.DIAL, D.AVT"));
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(q.FieldStr("AVT"), QString("1"));
    QVERIFY(q.fetchedRows() <= TFFind::kReturnLimit + Query::kFetchBatch);

    QVERIFY(q.setCurrentRow(49));
    QCOMPARE(q.FieldStr("AVT"), QString("50"));
    // Newest first, call k is on row rows - k, so call 50 is on row 99,960, below the limit: the
    // window reads down to it and makes it current.
    clickTitle(w, 0); // newest first: call 50 is row 99,960, within the limit
    QCOMPARE(q.currentRow(), rows - 50);
    QCOMPARE(q.FieldStr("AVT"), QString("50"));
    QCOMPARE(grid->currentIndex().row(), rows - 50);
}

// The count reruns the conditions of the last search, not the criteria now in the boxes:
// subscriber 101 in March gives calls 4 and 2.
void SearchTest::countIsACountOverTheLastSearch() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    choose(child<TWCombo>(w, "Cext"), "101");
    button(w, "Bfind")->click();
    // Criteria changed after the search do not change what is counted.
    choose(child<TWCombo>(w, "Cext"), "102");
    // The progress notice of the search is cleared, so only the count's notice is checked.
    info.shown.clear();
    auto *stat = child<QMenu>(w, "PopupMenu1")->findChild<QAction *>("_Stat");
    QVERIFY(stat);
    stat->trigger();
    QCOMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown.at(0).caption, QString("Внимание"));
    QCOMPARE(info.shown.at(0).text, QString("Выбрано: 2 записей.")); // 101 this month: 4 and 2
    QCOMPARE(info.shown.at(0).mode, int(InfoNotice));
    // Counting read no call rows into the window's result.
    QCOMPARE(main_->data().Qu.isOpen(), false);
}

void SearchTest::keysClearSearchShowTheCallAndClose() {
    InfoAnswerer info;
    addSampleRows();
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('123', 'Петров', 'Тверь', "
               "'Мира', '1', '2')");
    TFFind *w = open();
    QVERIFY(w);
    auto *cd = child<QLineEdit>(w, "Ecd");
    auto *dial = child<QLineEdit>(w, "Edial");
    type(cd, "NA");
    QTest::keyClick(cd, Qt::Key_F2);
    QCOMPARE(cd->text(), QString());
    // ".." is the date box showing its empty mask after F2.
    QCOMPARE(child<QLineEdit>(w, "Edatn")->text(), QString(".."));
    QVERIFY(w->calls().isOpen()); // clearing does not search

    // Enter moves through the criteria and never searches.
    const QString before = w->calls().text();
    main_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main_.get()));
    dial->setFocus();
    typeText(dial, "123");
    const char *chain[] = {"Edial", "Cdial",  "Cco", "Edatn", "Edatk", "Etimn",
                           "Etimk", "Edurat", "Ecd", "Grid1", "Cext",  "Edial"};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        QWidget *from = QApplication::focusWidget();
        QVERIFY(from);
        // Enter and Return alternate, so that both keys are checked to move focus.
        QTest::keyClick(from, i % 2 ? Qt::Key_Return : Qt::Key_Enter);
        QWidget *expected = child<QWidget>(w, chain[i + 1]);
        QWidget *now = QApplication::focusWidget();
        // Focus may land on an inner widget of the expected one, such as a combo's edit field, so
        // an ancestor counts as a match.
        QVERIFY2(now == expected || expected->isAncestorOf(now),
                 qPrintable(QString("Enter in %1 went to %2")
                                .arg(chain[i], now ? now->objectName() : "nothing")));
    }
    QCOMPARE(w->calls().text(), before);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    // With the dates cleared, "123" finds calls 6, 5, 4, 2 and 1 across both months.
    QCOMPARE(avts(w->calls()), (QStringList{"6", "5", "4", "2", "1"}));

    // F4 opens the detail of the current row, row 0, which is call 6.
    const QStringList f4 = detailFields([&] { QTest::keyClick(dial, Qt::Key_F4); });
    QCOMPARE(f4,
             (QStringList{"05.03.2024", "09:00:00", "102", "Склад", "123", "00:02:00", "02", "B"}));
    auto *grid = child<QTableView>(w, "Grid1");
    // Row 1 is call 5: subscriber 199 with no name in the directory.
    const QStringList dbl = detailFields([&] { doubleClickRow(grid, 1); });
    QCOMPARE(dbl.value(2), QString("199"));
    QCOMPARE(dbl.value(3), QString());

    QPointer<TFFind> alive = w;
    QTest::keyClick(dial, Qt::Key_Escape);
    // The window is deleted later, so the check waits for the QPointer to clear.
    QTRY_VERIFY(!alive);
    QVERIFY(main_->mdi()->subWindowList().isEmpty());
}

// Each search window has a query of its own: two windows with different subscribers keep separate
// rows and statements, and the main window's detail action reads whichever window is active.
void SearchTest::twoWindowsKeepTheirOwnResultsForDetailAndExport() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *a = open();
    QVERIFY(a);
    QMdiSubWindow *subA = main_->mdi()->activeSubWindow();
    choose(child<TWCombo>(a, "Cext"), "101");
    button(a, "Bfind")->click();
    TFFind *b = open();
    QVERIFY(b && b != a);
    QCOMPARE(main_->mdi()->subWindowList().size(), 2); // the search opens beside the other
    choose(child<TWCombo>(b, "Cext"), "102");
    button(b, "Bfind")->click();

    QCOMPARE(avts(a->calls()), (QStringList{"4", "2"}));
    QCOMPARE(avts(b->calls()), (QStringList{"6", "3"}));
    QVERIFY(a->lastGoodStatement().join('\n').contains("D.EXT=101"));
    QVERIFY(b->lastGoodStatement().join('\n').contains("D.EXT=102"));
    QVERIFY(!main_->data().QuD.isOpen());

    // The main window's "подробно" reads the active window's row.
    auto detailOfActive = [&] {
        return detailFields([&] { main_->action("_dial")->trigger(); }).value(2);
    };
    QCOMPARE(detailOfActive(), QString("102"));
    main_->mdi()->setActiveSubWindow(subA);
    // Emitting aboutToShow makes the menu update its actions for the window that is now active.
    emit main_->menu("Поиск")->aboutToShow();
    QVERIFY(main_->action("_dial")->isEnabled());
    QCOMPARE(detailOfActive(), QString("101"));

    // Closing one window leaves the other's list as it was.
    main_->mdi()->setActiveSubWindow(main_->mdi()->subWindowList().at(1));
    QPointer<TFFind> gone = b;
    button(b, "Bclose")->click();
    QTRY_VERIFY(!gone);
    QCOMPARE(avts(a->calls()), (QStringList{"4", "2"}));
}

// With CO.DAT removed the line look-up fails at opening: the error is shown once, the subscriber
// combo (filled first) keeps its items, and no search runs.
void SearchTest::failedLookupAtOpeningStopsAndLeavesNothingToExport() {
    InfoAnswerer info;
    addSampleRows();
    QVERIFY(QFile::remove(dir_->base() + "CO.DAT"));
    TFFind *w = open();
    QVERIFY(w);
    QCOMPARE(info.texts(), QStringList{kError});
    QVERIFY(dir_->errorLog().contains("SELECT CO, NAME FROM CO"));
    QCOMPARE(child<TWCombo>(w, "Cext")->count(), 2); // filled before the failing look-up
    QCOMPARE(child<TWCombo>(w, "Cco")->count(), 0);
    QVERIFY(!w->calls().isOpen()); // no search ran
    QVERIFY(w->lastGoodStatement().isEmpty());
    emit main_->menu("Поиск")->aboutToShow();
    QVERIFY(!main_->action("_dial")->isEnabled());
    // Count and sort do nothing on a list never opened.
    child<QMenu>(w, "PopupMenu1")->findChild<QAction *>("_Stat")->trigger();
    clickTitle(w, 4);
    QCOMPARE(info.shown.size(), 1);
    QVERIFY(!w->calls().isOpen());
}

void SearchTest::refusedSearchIsReportedAndKeepsTheLastGoodStatement() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    const QStringList good = w->lastGoodStatement();
    QVERIFY(!good.isEmpty());
    // program() outlives the case, so the table name is set back at the end.
    program().activeTable = "DIAL7"; // no such table
    button(w, "Bfind")->click();
    QVERIFY(info.texts().contains(kError));
    QVERIFY(!anyInfoVisible());
    QVERIFY(!w->calls().isOpen());
    // The failed statement does not replace the last statement that ran.
    QCOMPARE(w->lastGoodStatement(), good);
    QVERIFY(dir_->errorLog().contains("DIAL7"));
    program().activeTable = "DIAL";
}

void SearchTest::disconnectEmptiesTheList() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    QVERIFY(w->calls().isOpen());
    // Disconnecting closes the window's query and empties its grid; after reconnecting, a search
    // lists March again: calls 2..6.
    main_->action("_Disconnect")->trigger();
    QVERIFY(!w->calls().isOpen());
    QCOMPARE(child<QTableView>(w, "Grid1")->model()->rowCount(), 0);
    main_->action("_Connect")->trigger();
    button(w, "Bfind")->click();
    QCOMPARE(avts(w->calls()).size(), 5);
}

void SearchTest::commandLinePrintsTheSearchAndItsCount() {
    const QString exe = QCoreApplication::applicationDirPath() + "/kvo-report";
    if (!QFile::exists(exe))
        QSKIP("kvo-report is not built");
    addSampleRows();
    auto run = [&](const QStringList &args, int &status) {
        QProcess p;
        // The first argument is the program directory; output and error text are read together,
        // and the exit status goes back through status.
        p.start(exe, QStringList{dir_->path()} + args);
        p.waitForFinished(30000);
        status = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    int status = -1;
    // Output is one pipe-separated line per call, newest first, with the date as dd.mm.yyyy.
    QCOMPARE(run({"search", "--ext", "101", "--from", "01.03.2024"}, status),
             QString("03.03.2024|12:30:40|101|Бухгалтерия|8123456|00:00:30|03|B\n"
                     "01.03.2024|08:30:00|101|Бухгалтерия|1239999|00:05:00|02|NA\n"));
    QCOMPARE(status, 0);
    // --to also takes yyyy-mm-dd. With no --from, February is included, and sorting by number puts
    // call 1 (1234567) first.
    QCOMPARE(run({"search", "--dial", "123", "--sort", "DIAL", "--to", "2024-03-04"}, status)
                 .split('\n')
                 .first(),
             QString("20.02.2024|10:00:00|101|Бухгалтерия|1234567|00:01:00|02|NA"));
    QCOMPARE(run({"search", "--dial", "123", "--exact"}, status),
             QString("05.03.2024|09:00:00|102|Склад|123|00:02:00|02|B\n"));
    // With no date bound, calls 1, 2, 3 and 6 end by 12:30:00, giving 4.
    QCOMPARE(run({"search", "--tto", "12:30", "--count"}, status), QString("4\n"));
    QCOMPARE(run({"search", "--dial", "%"}, status),
             QString("kvo-report search: nothing found\n")); // no number holds a "%"
    // Status 4 when nothing is found, 2 for a bad date or unknown option, 0 for help, and 1 once
    // DIAL is gone.
    QCOMPARE(status, 4);
    QVERIFY(run({"search", "--from", "31.02.2024"}, status).contains("not a date"));
    QCOMPARE(status, 2);
    QVERIFY(run({"search", "--bogus"}, status).contains("unknown option: --bogus"));
    QCOMPARE(status, 2);
    QVERIFY(run({"search", "--help"}, status).contains("--exact"));
    QCOMPARE(status, 0);
    dir_->exec("DROP TABLE DIAL");
    QVERIFY(run({"search"}, status).contains("not a call table"));
    QCOMPARE(status, 1);
}

void SearchTest::screenshotWithResults() {
    InfoAnswerer info;
    addSampleRows();
    TFFind *w = open();
    QVERIFY(w);
    // Widens the period to February so that all six calls are in the picture, then sorts by number
    // and picks row 2 before the shot.
    child<QLineEdit>(w, "Edatn")->setText("01.02.2024");
    button(w, "Bfind")->click();
    clickTitle(w, 4);
    QVERIFY(w->calls().setCurrentRow(2));
    QVERIFY(shoot(main_.get(), "search_results"));
}

QTEST_MAIN(SearchTest)
#include "tst_search.moc"
