// The tariffication window against a real program directory: the list of a subscriber's calls,
// pricing in slices, notices, the detail dialogs, and that a run only reads.
#include "admin_fixture.h"
#include "call_list_model.h"
#include "ini_file.h"
#include "money_format.h"
#include "routines.h"
#include "schema.h"
#include "tfanaliz.h"
#include "tfedial.h"
#include "tfpodrob.h"
#include "twcombo.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QTableView>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// The tables rowCounts combines, to show that a run writes to none of them.
const char *const kTables[] = {"DIAL", "BUFFER", "EXT", "CO", "CONTRA", "TARIF", "BOOK", "PHONE"};

// Money as the list and labels print it: the amount, a no-break space and the ruble sign U+20BD.
QString rub(const char *amount) {
    return QString::fromUtf8(amount) + QChar(0x00A0) + QChar(0x20BD);
}

// One call for insertCalls. Every call gets the same date and time, so the calls differ in the
// list only by insertion order.
struct Call {
    int ext;
    const char *co; // nullptr: no line code
    const char *dial;
    const char *duration;
};

} // namespace

// Each case starts from init's seeded directory and a new main window. cleanup clears the detail
// hook and the period, which live outside the window and would otherwise carry over into the next
// case.
class TarifficationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    void init();
    void cleanup() {
        TFpodrob::testHook = nullptr;
        program().periodBegin.clear();
        program().periodEnd.clear();
        endCase(dir_, main_);
    }

    void workedExampleAndItsTotalWithoutWritingAnything();
    void totalIsTheRunningTotalNotTheSumOfShownRows();
    void noticesOfTheRun();
    void periodInForceIsShownAndFilters();
    void waitNoticeOnlyAfterMoreThanFiftyRows();
    void longRunStaysUsableAndF9RestartsWithoutDoubling();
    void detailDialogAfterPricing();
    void ratingRulesPriceTheListAndTheDetailNamesTheRule();
    void splitPricingIsASettingOffByDefault();
    void eachRuleAndTheirCombinationsInTheList();
    void phoneBookBeforeCityDirectory();
    void firstFailingLookupStopsTheRunWithOneReport();
    void callsWithoutLineCodeAreNotPriced();
    void callRecordDetailOfTheMainWindow();

private:
    void insertCalls(const QList<Call> &calls);
    TFanaliz *open();
    void choose(TFanaliz *w, const QString &ext);
    bool runAndWait(TFanaliz *w);
    QStringList column(TFanaliz *w, int col);
    qlonglong rowCounts();

    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// Seeds two operators with one line each, local zones at 0.50 and 0, three priced zones on
// operator 1, and five subscribers. Subscriber 105 never gets a call, which gives the "no records"
// notice.
void TarifficationTest::init() {
    dir_ = std::make_unique<ProgramDir>();
    QVERIFY(dir_->ok());
    kvo::Database db(dir_->base().toStdString());
    for (const char *sql : {
             "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Городской оператор')",
             "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Дальняя связь')",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Линия 1', 1)",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'Линия 2', 2)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные "
             "соединения', 0.50, 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 2, 'Местные "
             "соединения', 0, 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Zone A', 2.00, 0)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('12345', 1, 'R1', 1.2345, 0)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('15411', 1, 'R2', 1.5411, 0)",
             "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
             "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')",
             "INSERT INTO EXT (EXT, NAME) VALUES (103, 'Охрана')",
             "INSERT INTO EXT (EXT, NAME) VALUES (104, 'Отдел продаж')",
             "INSERT INTO EXT (EXT, NAME) VALUES (105, 'Секретарь')",
         })
        db.exec(sql);
    main_ = startMain();
    QVERIFY(connectedShown(*main_));
    // Each call loses 5 s before pricing. Several cases turn the delay off so that durations are
    // priced whole.
    program().delayYes = true;
    program().delaySec = 5;
    program().mkod = QStringLiteral("8");
}

// Inserts the calls in list order within one transaction. co and dial go through sqlText for
// quoting, while the duration is inserted as given.
void TarifficationTest::insertCalls(const QList<Call> &calls) {
    kvo::Database db(dir_->base().toStdString());
    kvo::Transaction tx(db);
    for (const Call &c : calls)
        db.exec(QStringLiteral("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) "
                               "VALUES ('2024-05-10', '10:00:00', %1, %2, %3, '%4')")
                    .arg(c.ext)
                    .arg(sqlText(QString::fromUtf8(c.co ? c.co : "")))
                    .arg(sqlText(QString::fromUtf8(c.dial)))
                    .arg(QString::fromLatin1(c.duration))
                    .toStdString());
    tx.commit();
}

// Returns nullptr unless the tariffication window became the active subwindow. processEvents lets
// the window finish filling its controls before the test reads them.
TFanaliz *TarifficationTest::open() {
    main_->openItem(QStringLiteral("_Analiz"));
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    if (!sub || sub->windowTitle() != QStringLiteral("тарификация"))
        return nullptr;
    QApplication::processEvents();
    return qobject_cast<TFanaliz *>(sub->widget());
}

void TarifficationTest::choose(TFanaliz *w, const QString &ext) {
    auto *c = child<TWCombo>(w, "Cext");
    // An unknown number gives index -1 and leaves no subscriber selected.
    c->setCurrentIndex(static_cast<int>(c->HideItems().indexOf(ext)));
}

// Returns false if pricing is still running after 30 s.
bool TarifficationTest::runAndWait(TFanaliz *w) {
    button(w, "Banaliz")->click();
    return QTest::qWaitFor([w] { return !w->pricing(); }, 30000);
}

// The display text of column col for every listed row, top to bottom.
QStringList TarifficationTest::column(TFanaliz *w, int col) {
    QStringList r;
    const QAbstractItemModel &m = w->list();
    for (int i = 0; i < m.rowCount(); ++i)
        r << m.index(i, col).data().toString();
    return r;
}

// Folds the row counts of kTables into one number, each scaled by its own power of 1000, so one
// comparison covers every table.
qlonglong TarifficationTest::rowCounts() {
    qlonglong sum = 0, factor = 1;
    for (const char *t : kTables) {
        sum += factor * dir_->value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t)).toLongLong();
        factor *= 1000;
    }
    return sum;
}

void TarifficationTest::workedExampleAndItsTotalWithoutWritingAnything() {
    // Inserted oldest first: the list shows them newest first.
    insertCalls({{101, "01", "8123", "00:01:05"},
                 {101, "01", "In1234567", "00:10:00"},
                 {101, "01", "1234567", "00:01:05"},
                 {101, "01", "84957654321", "00:02:30"}});
    const qlonglong before = rowCounts();
    TFanaliz *w = open();
    QVERIFY(w);
    // No subscriber is preselected, and items read "number - name".
    QCOMPARE(child<TWCombo>(w, "Cext")->currentIndex(), -1);
    QCOMPARE(child<TWCombo>(w, "Cext")->itemText(0), QString("101 - Бухгалтерия"));
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // Newest first: 145 s × 2.00 / 60 = 4.8333; then the local call's 60 s at 0.50; the incoming
    // call costs nothing; and 8123 is priced at the local rate.
    QCOMPARE(column(w, 5), QStringList({rub("4,83"), rub("0,50"), rub("0,00"), rub("0,50")}));
    QCOMPARE(column(w, 6), QStringList({"Zone A", "Местные", "Входящие", "Местные"}));
    QCOMPARE(column(w, 4), QStringList({"00:02:30", "00:01:05", "00:10:00", "00:01:05"}));
    // 4.8333 + 0.50 + 0 + 0.50 = 5.8333, shown as 5,83. The bar is back at 0 once the run ends.
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("5,83"));
    QCOMPARE(child<QLabel>(w, "Pkolvo")->text(), QString("4"));
    QCOMPARE(child<QProgressBar>(w, "Bar1")->value(), 0);
    QVERIFY(shoot(main_.get(), "tariffication_after"));
    // A second run prices from a zero total.
    QVERIFY(runAndWait(w));
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("5,83"));
    // Every table keeps its row count, so listing and pricing only read.
    QCOMPARE(rowCounts(), before);
}

void TarifficationTest::totalIsTheRunningTotalNotTheSumOfShownRows() {
    // With the delay off, each duration is priced whole.
    program().delayYes = false;
    insertCalls({{102, "01", "15411", "00:00:30"}, {102, "01", "12345", "00:01:00"}});
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "102");
    QVERIFY(runAndWait(w));
    // Newest first: 60 s at 1.2345 a minute, shown as 1,23. Then 30 s at 1.5411 = 0.77055, shown
    // as 0,77.
    QCOMPARE(column(w, 5), QStringList({rub("1,23"), rub("0,77")}));
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("2,00"));
}

void TarifficationTest::noticesOfTheRun() {
    insertCalls({{101, "01", "1234567", "00:01:00"},
                 {101, "07", "1234567", "00:01:00"},
                 {101, "02", "1234567", "00:01:00"},
                 {101, "09", "1234567", "00:01:00"},
                 {101, "01", "1234567", "00:01:00"}});
    TFanaliz *w = open();
    QVERIFY(w);
    InfoAnswerer info;
    button(w, "Banaliz")->click();
    // Running with no subscriber chosen stops at once with this warning.
    QCOMPARE(info.texts(), QStringList{"Необходимо выбрать абонента!"});
    QCOMPARE(info.shown.first().caption, QString("Внимание"));

    info.shown.clear();
    choose(w, "105");
    QVERIFY(runAndWait(w));
    // Subscriber 105 has no calls.
    QCOMPARE(info.texts(), QStringList{"Не найдено ни одной записи!"});

    // Lines 07 and 09 are missing: every call is listed, none priced, the last one named.
    info.shown.clear();
    choose(w, "101");
    QVERIFY(runAndWait(w));
    QCOMPARE(info.texts(), QStringList{"Добавьте в справочник \"Внешние линии\" запись для СО=07"});
    QCOMPARE(w->list().rowCount(), 5);
    QCOMPARE(column(w, 5), QStringList(5, QString()));
    QCOMPARE(column(w, 7), QStringList(5, QString()));
    QVERIFY(child<QLabel>(w, "Pitogo")->text().isEmpty());
    QVERIFY(child<QLabel>(w, "Pkolvo")->text().isEmpty());
}

void TarifficationTest::periodInForceIsShownAndFilters() {
    insertCalls({{101, "01", "1234567", "00:01:00"}});
    dir_->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
               "('2024-06-02', '09:00:00', 101, '01', '1234567', '00:02:00')");
    // The period is program state rather than window state; cleanup clears it.
    program().periodBegin = QStringLiteral("01.06.2024");
    program().periodEnd = QStringLiteral("30.06.2024");
    TFanaliz *w = open();
    QVERIFY(w);
    QCOMPARE(child<QLabel>(w, "Pperiod")->text(), QString("с 01.06.2024 по 30.06.2024"));
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // Only the June call falls inside the period; the May call is left out.
    QCOMPARE(column(w, 1), QStringList{"02.06.2024"});
    // Closing the window makes open() build a new one, which reads the changed period.
    main_->CloseChildren();

    program().periodEnd.clear();
    w = open();
    // With only a start date, no period is shown and nothing is filtered, so both calls are
    // listed.
    QCOMPARE(child<QLabel>(w, "Pperiod")->text(), QString("период не выбран"));
    choose(w, "101");
    QVERIFY(runAndWait(w));
    QCOMPARE(w->list().rowCount(), 2);
}

void TarifficationTest::waitNoticeOnlyAfterMoreThanFiftyRows() {
    QList<Call> calls;
    // 51 calls for 102 and 50 for 103: one just past the threshold and one exactly at it.
    for (int i = 0; i < 51; ++i)
        calls.append({102, "01", "1234567", "00:00:10"});
    for (int i = 0; i < 50; ++i)
        calls.append({103, "01", "1234567", "00:00:10"});
    insertCalls(calls);
    TFanaliz *w = open();
    QVERIFY(w);
    InfoAnswerer info;
    const QString wait = QStringLiteral("Выполняется запрос в базу данных..");
    choose(w, "103");
    QVERIFY(runAndWait(w));
    QVERIFY(runAndWait(w)); // after exactly 50 rows: still quiet
    choose(w, "102");
    // The first run of 102 follows 103's 50-row list and stays quiet. The notice depends on the
    // row count of the previous run.
    QVERIFY(runAndWait(w));
    QVERIFY(info.texts().isEmpty());
    QVERIFY(runAndWait(w));
    // The run after 102's 51 rows shows the wait notice in progress mode.
    QCOMPARE(info.texts(), QStringList{wait});
    QCOMPARE(info.shown.first().mode, int(InfoProgress));
}

void TarifficationTest::longRunStaysUsableAndF9RestartsWithoutDoubling() {
    program().delayYes = false;
    QList<Call> calls;
    // Even-numbered calls are local and odd ones go to Zone A, one minute each with the delay off.
    for (int i = 0; i < 3000; ++i)
        calls.append({104, "01", i % 2 ? "84957654321" : "1234567", "00:01:00"});
    insertCalls(calls);
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "104");
    auto *bar = child<QProgressBar>(w, "Bar1");
    button(w, "Banaliz")->click();
    // Right after the click, the list is full and the bar sized, while pricing continues in
    // slices.
    QCOMPARE(w->list().rowCount(), 3000);
    QCOMPARE(bar->maximum(), 3000);
    QVERIFY(w->pricing());

    // Before pricing reaches it, the last row shows what was listed and nothing else.
    auto *view = child<QTableView>(w, "LView1");
    QStringList before;
    // Captures the detail dialog's fields before pricing reaches that row.
    TFpodrob::testHook = [&](TFpodrob &d) {
        before << child<QLineEdit>(&d, "Edial")->text() << child<QLineEdit>(&d, "Esumma")->text()
               << child<QLineEdit>(&d, "Ezona")->text() << child<QLineEdit>(&d, "Einfo")->text()
               << child<QLineEdit>(&d, "Edelay")->text();
        shoot(&d, "tariffication_detail_before");
    };
    view->scrollToBottom();
    // Row 2999 is the oldest call, i = 0, to 1234567. Its cost, zone, info and delay fields are
    // still empty.
    view->selectRow(2999);
    emit view->doubleClicked(view->model()->index(2999, 0));
    QCOMPARE(before, QStringList({"1234567", "", "", "", ""}));

    // Pricing has begun once the bar moves.
    QVERIFY(QTest::qWaitFor([bar] { return bar->value() > 0; }, 5000));
    view->scrollToTop();
    QVERIFY(shoot(main_.get(), "tariffication_during"));
    // F9 during pricing abandons the run and starts anew: one list, one total.
    InfoAnswerer info;
    // Each F9 press restarts the run with its own wait notice, which gives two notices in all.
    QTest::keyClick(view, Qt::Key_F9);
    QTest::keyClick(view, Qt::Key_F9);
    QVERIFY(QTest::qWaitFor([w] { return !w->pricing(); }, 60000));
    // The restarts keep a single 3000-row list and price it from a zero total.
    QCOMPARE(w->list().rowCount(), 3000);
    // 1500 calls at 0.50 and 1500 at 2.00 a minute.
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("3 750,00").replace(' ', QChar(0x00A0)));
    QCOMPARE(child<QLabel>(w, "Pkolvo")->text(), QString("3000"));
    QCOMPARE(info.texts(), QStringList(2, "Выполняется запрос в базу данных.."));
}

void TarifficationTest::detailDialogAfterPricing() {
    insertCalls({{101, "01", "84957654321", "00:02:30"}});
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('84957654321', 'Смирнова "
               "А. В.', 'Москва', 'Тверская', '7', '12')");
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    QVERIFY(runAndWait(w));
    auto *view = child<QTableView>(w, "LView1");
    QMap<QString, QString> shown;
    TFpodrob::testHook = [&](TFpodrob &d) {
        for (const char *n : {"Eco", "Econtra", "Edata", "Etime", "Edial", "Edurat", "Edelay",
                              "Esumma", "Ezona", "Einfo"})
            shown[n] = child<QLineEdit>(&d, n)->text();
        QCOMPARE(d.windowTitle(), QString("Подробно"));
        if (!program().delayYes)
            return;
        shoot(&d, "tariffication_detail_after");
    };
    emit view->doubleClicked(view->model()->index(0, 0)); // no row selected: nothing
    QVERIFY(shown.isEmpty());
    doubleClickRow(view, 0);
    QCOMPARE(shown["Eco"], QString("01"));
    QCOMPARE(shown["Econtra"], QString("Городской оператор"));
    QCOMPARE(shown["Edata"], QString("10.05.2024"));
    QCOMPARE(shown["Edurat"], QString("00:02:30"));
    // With the delay on, the detail names the 5 seconds taken off.
    QCOMPARE(shown["Edelay"], QString("минус 5 сек."));
    QCOMPARE(shown["Esumma"], rub("4,83"));
    QCOMPARE(shown["Ezona"], QString("Zone A"));
    // The BOOK row's FIO, NP, UL, DOM and KV, lowercased. Commas separate all but the first two.
    QCOMPARE(shown["Einfo"], QString("смирнова а. в. москва, тверская, 7, 12"));

    program().delayYes = false;
    shown.clear();
    doubleClickRow(view, 0);
    // With the delay off, the delay field stays empty.
    QCOMPARE(shown["Edelay"], QString());
}

// Zone A billed per started minute with a fee, at 3.00 from 01.05.2024 (2.00 before); the
// local zone has no rules of its own and is priced as before.
void TarifficationTest::ratingRulesPriceTheListAndTheDetailNamesTheRule() {
    {
        kvo::Database db(dir_->base().toStdString());
        // Creates the rating tables that the inserts below fill.
        kvo::createRatingTables(db);
        // The undated row holds 2.00. The row dated 01.05.2024 applies from that day, so the call
        // on 10.05.2024 gets 3.00.
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1, BLKN, FEE) VALUES ('495', 1, 2.00, 60, "
                "60, 0.10)");
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE) VALUES ('495', 1, "
                "'2024-05-01', 3.00, 60, 60, 0.10)");
    }
    insertCalls({{101, "01", "1234567", "00:01:05"}, {101, "01", "84957654321", "00:02:30"}});
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // 145 billable seconds: three minutes at 3.00 and the fee.
    QCOMPARE(column(w, 5), QStringList({rub("9,10"), rub("0,50")}));
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("9,60"));

    QString rule;
    bool hidden = false;
    TFpodrob::testHook = [&](TFpodrob &d) {
        rule = child<QLineEdit>(&d, "Erule")->text();
        hidden = child<QLineEdit>(&d, "Erule")->isHidden();
    };
    auto *view = child<QTableView>(w, "LView1");
    // Row 0 is the Zone A call (newest first). The dialog spells out the rule that priced it.
    doubleClickRow(view, 0);
    QCOMPARE(rule,
             QString("блок 60/60; плата за соединение 0,10; цена с 01.05.2024; 3,00 за минуту"));
    QVERIFY(!hidden);
    // The local call has no rule, so the field is empty and hidden.
    doubleClickRow(view, 1);
    QCOMPARE(rule, QString());
    QVERIFY(hidden);
}

// Zone A costs 4.00 from 10:01 on working days: the call's billable seconds begin at 10:00:05
// and run 145 s. Whole at its start's price: 4,83; split at 10:01 ([Tarifikator] Split=1):
// 55 s at 2.00 and 90 s at 4.00.
void TarifficationTest::splitPricingIsASettingOffByDefault() {
    {
        kvo::Database db(dir_->base().toStdString());
        kvo::createRatingTables(db);
        // The undated TARIFP row gives 2.00, and the TARIFT row gives 4.00 only from 10:01.
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('495', 1, 2.00)");
        db.exec("INSERT INTO TARIFT (SIGN, CNTR, DAYS, TFROM, TTO, TS) VALUES ('495', 1, 31, "
                "36060, 72000, 4.00)");
    }
    insertCalls({{101, "01", "84957654321", "00:02:30"}});
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // Unsplit, the whole 145 s takes the price at its 10:00:05 start: 145/60 × 2.00 = 4.8333.
    QCOMPARE(column(w, 5), QStringList({rub("4,83")}));

    // The window picks up the setting at its next run, without reopening.
    kvo::IniFile(mainIniFile().toStdString()).writeString("Tarifikator", "Split", "1");
    QVERIFY(runAndWait(w));
    // 55/60 × 2.00 + 90/60 × 4.00 = 1.8333 + 6.00 = 7.8333.
    QCOMPARE(column(w, 5), QStringList({rub("7,83")}));
}

// The rules' table of cases as kvo-bill prices it, through the window (5 free seconds): local
// calls 1.00 by day on working days and 0.50 otherwise, 09.05 a holiday; Zone A 60/60; R1 30/6
// with a fee and a minimum; R2 2.01 until 3.00 from 10.05.2024.
void TarifficationTest::eachRuleAndTheirCombinationsInTheList() {
    {
        kvo::Database db(dir_->base().toStdString());
        kvo::createRatingTables(db);
        for (const char *sql : {
                 "INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('00000', 1, 0.50)",
                 "INSERT INTO TARIFT (SIGN, CNTR, DAYS, TFROM, TTO, TS) VALUES ('00000', 1, 31, "
                 "28800, 72000, 1.00)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1, BLKN) VALUES ('495', 1, 2.00, 60, 60)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1, BLKN, FEE, MINC) VALUES ('12345', 1, "
                 "1.20, 30, 6, 0.10, 0.50)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('15411', 1, 2.01)",
                 "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS) VALUES ('15411', 1, '2024-05-10', 3)",
                 "INSERT INTO HOLIDAY (DAT) VALUES ('2024-05-09')",
             })
            db.exec(sql);
    }
    // One call with its expected cost; the comment on each case gives its reason.
    struct Row {
        const char *date, *time, *dial, *duration, *cost;
    };
    // clang-format off
    const Row rows[] = {
        {"2024-05-10", "12:00:00", "84957654321", "00:01:05", "2,00"}, // 60 s: one minute
        {"2024-05-10", "12:00:01", "84957654321", "00:01:06", "4,00"}, // 61 s: two
        {"2024-05-10", "12:00:02", "84957654321", "00:00:05", "0,00"}, // all free: no block
        {"2024-05-10", "12:00:03", "12345",       "00:00:15", "0,70"}, // 30 s + fee
        {"2024-05-10", "12:00:04", "12345",       "00:00:40", "0,82"}, // 36 s + fee
        {"2024-05-10", "19:59:50", "1234567",     "00:01:05", "1,00"}, // by its start: day
        {"2024-05-10", "20:00:00", "1234567",     "00:01:05", "0,50"}, // evening
        {"2024-05-09", "12:00:00", "1234567",     "00:01:05", "0,50"}, // holiday
        {"2024-05-08", "12:00:06", "1234567",     "00:01:05", "1,00"}, // working day
        {"2024-05-09", "12:00:01", "15411",       "00:01:05", "2,01"}, // the day before
        {"2024-05-10", "12:00:05", "15411",       "00:01:05", "3,00"}, // the day of the change
    };
    // clang-format on
    {
        // Inserted here rather than through insertCalls because each call needs its own date and
        // time.
        kvo::Database db(dir_->base().toStdString());
        for (const Row &r : rows)
            db.exec(QStringLiteral("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) "
                                   "VALUES ('%1', '%2', 101, '01', '%3', '%4')")
                        .arg(r.date, r.time, r.dial, r.duration)
                        .toStdString());
    }
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // For R1 with the delay: 15 s leaves 10 s, which falls inside the first 30 s block, so 0.60 +
    // 0.10 = 0.70. 40 s leaves 35 s, billed as 30 + 6 s, so 0.72 + 0.10 = 0.82.
    QMap<QString, QString> priced, expected;
    const QStringList times = column(w, 2), dials = column(w, 3), costs = column(w, 5);
    // Keyed by time and dial, because a time repeats across dates: 12:00:00 appears on both the
    // 9th and the 10th.
    for (int i = 0; i < costs.size(); ++i)
        priced.insert(times[i] + ' ' + dials[i], costs[i]);
    for (const Row &r : rows)
        expected.insert(QString::fromLatin1(r.time) + ' ' + r.dial, rub(r.cost));
    QCOMPARE(priced, expected);
    // The eleven costs add up to 15.53.
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("15,53"));
}

void TarifficationTest::phoneBookBeforeCityDirectory() {
    insertCalls({{101, "01", "2223344", "00:00:30"},
                 {101, "01", "1112233", "00:00:30"},
                 {101, "01", "5556677", "00:00:30"}});
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('1112233', 'Книга', "
               "'Тула', 'Ленина', '1', '1')");
    dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('1112233', "
               "'Город', 'Иванов', 'Тула', 'Мира', '2', '3')");
    dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('2223344', "
               "'Аптека', 'Петров', 'Тула', 'Мира', '4', '5')");
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    QVERIFY(runAndWait(w));
    // Newest first: 5556677 is found nowhere. 1112233 is in both tables and takes the phone book's
    // entry. 2223344 is only in PHONE.
    QCOMPARE(column(w, 7),
             QStringList({"-", "книга тула, ленина, 1, 1", "аптека петров тула, мира, 4, 5"}));
    QList<int> icons;
    for (int i = 0; i < 3; ++i)
        icons << w->list().index(i, 7).data(CallListModel::kIconIndexRole).toInt();
    // The icon index shows the source of the text: 0 for none, 2 for BOOK, 1 for PHONE.
    QCOMPARE(icons, QList<int>({0, 2, 1}));
    QVERIFY(!w->list().index(1, 7).data(Qt::DecorationRole).isNull());
}

void TarifficationTest::firstFailingLookupStopsTheRunWithOneReport() {
    QList<Call> calls;
    for (int i = 0; i < 20; ++i)
        calls.append({101, "01", "1234567", "00:01:00"});
    insertCalls(calls);
    // Without TARIF, every price lookup fails.
    dir_->exec("DROP TABLE TARIF");
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    InfoAnswerer info;
    // The run's timer is off once runAndWait returns, so no later slice can add a report.
    QVERIFY(runAndWait(w));
    // Twenty calls fail, yet there is one report.
    QCOMPARE(info.texts(),
             QStringList{"Ошибка выполнения запроса! Отправьте Error.log разработчику."});
    // Error.log names the failing table.
    QVERIFY(dir_->errorLog().contains("TARIF"));
    QVERIFY(child<QLabel>(w, "Pitogo")->text().isEmpty());
    // No row has a cost.
    QVERIFY(column(w, 5).join("").isEmpty());
}

void TarifficationTest::callsWithoutLineCodeAreNotPriced() {
    program().delayYes = false;
    // nullptr passes an empty line code to sqlText.
    insertCalls({{101, "01", "1234567", "00:01:00"},
                 {101, nullptr, "1234567", "00:01:00"},
                 {101, nullptr, "", "00:01:00"}});
    TFanaliz *w = open();
    QVERIFY(w);
    choose(w, "101");
    InfoAnswerer info;
    QVERIFY(runAndWait(w));
    // Newest first: the call with neither line code nor number shows - in both columns. The call
    // with a number but no code keeps its number but is not priced.
    QCOMPARE(column(w, 3), QStringList({"-", "1234567", "1234567"}));
    QCOMPARE(column(w, 5), QStringList({"-", "-", rub("0,50")}));
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("0,50"));
    // The notice counts the two calls left unpriced.
    QCOMPARE(info.texts(), QStringList{notPricedNotice(2)});
}

void TarifficationTest::callRecordDetailOfTheMainWindow() {
    insertCalls({{101, "02", "1112233", "00:03:20"}});
    dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('1112233', "
               "'Город', 'Иванов', 'Тула', 'Мира', '2', '3')");
    // Opens QuD before dialClick; the call inserted above is its only row.
    Query &q = main_->data().QuD;
    QVERIFY(main_->data().QueryOpen(q));
    QStringList shown;
    // The dialog is modal, so a zero timer reads its fields from inside its event loop and then
    // closes it, which lets dialClick return.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<TFeDial *>(QApplication::activeModalWidget());
        QVERIFY(d);
        for (const char *n : {"Edat_ring", "Etim_ring", "Eext", "Ename", "Edial", "Eduration",
                              "Einfo", "Eco", "Ecd"})
            shown << child<QLineEdit>(d, n)->text();
        shoot(d, "call_record_detail");
        d->close();
    });
    main_->dialClick();
    // Einfo joins PHONE's OFFICE, FIO and NP with spaces, then UL, DOM and KV with commas. Ecd
    // stays empty.
    QCOMPARE(shown, QStringList({"10.05.2024", "10:00:00", "101", "Бухгалтерия", "1112233",
                                 "00:03:20", "Город Иванов Тула, Мира, 2, 3", "02", ""}));
}

QTEST_MAIN(TarifficationTest)
#include "tst_tariffication.moc"
