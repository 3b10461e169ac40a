// "Оповещения" (Сервис menu): the alerts newest first, the filters by rule, level and period,
// the call's detail, "просмотрено" marking, and the main window's count of unseen alarms.
#include "window_fixture.h"

#include "tfalerts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableWidget>
#include <QtTest>

using namespace kvo;
using namespace kvo::admintest;
using namespace kvo::admintest::windows;

// Every test starts from a fresh ProgramDir holding the four rows written in init() and a main
// window started after them. cleanup passes both to endCase.
class TstAlerts : public QObject {
    Q_OBJECT
    std::unique_ptr<ProgramDir> dir;
    std::unique_ptr<admin::TFmain> main;

    // Writes one ALERTS row for a DIAL call. The date fills both DAT and DAT_RING, and the other
    // fields are fixed. The first arg() fills %1 to %3 at once, and each later arg() takes the
    // lowest placeholder left, so call, dial and seen land in %4, %5 and %6.
    void insert(const char *dat, const char *rule, const char *level, int call, const char *dial,
                int seen) {
        dir->exec(QStringLiteral("INSERT INTO ALERTS (DAT, TIM, RULE, LVL, TABL, CALLN, DAT_RING, "
                                 "TIM_RING, EXT, CO, DIAL, DURATION, CD, COST, SEEN) VALUES ('%1', "
                                 "'23:10:05', '%2', '%3', 'DIAL', %4, '%1', '23:10:00', 101, '01', "
                                 "'%5', '00:02:00', 'NA', NULL, %6)")
                      .arg(dat, QString::fromUtf8(rule), level)
                      .arg(call)
                      .arg(dial)
                      .arg(seen));
    }
    // The main window's label for unseen alarms, found by object name. The tests dereference it
    // directly, so it must exist.
    QLabel *alarms() const { return main->findChild<QLabel *>("Status1_alarms"); }

private slots:
    void initTestCase() { startTestProgram(); }

    void init() {
        dir = std::make_unique<ProgramDir>();
        QVERIFY(dir->ok());
        // Two rows are unseen alarms (calls 13 and 14), one is an unseen notice (12) and one is a
        // seen alarm (11). The count and row order checked below follow from these dates and
        // flags.
        insert("2026-12-10", "ночные международные", "alarm", 11, "81049301234", 1);
        insert("2026-12-12", "длинный звонок", "notice", 12, "5551234", 0);
        insert("2026-12-13", "ночные международные", "alarm", 13, "81033123456", 0);
        insert("2026-12-13", "серия", "alarm", 14, "5559999", 0);
        main = startMain();
        QVERIFY(connectedShown(*main));
    }
    void cleanup() { endCase(dir, main); }

    void listsNewestFirstWithFiltersAndDetail() {
        // The label may appear late, so the test waits up to five seconds. Its count of 2 takes
        // only calls 13 and 14; the unseen notice and the seen alarm are left out.
        QVERIFY(QTest::qWaitFor([&] { return alarms()->isVisible(); }, 5000));
        QCOMPARE(alarms()->text(), QStringLiteral("Тревог: 2"));
        QAction *item = main->action("_Alerts");
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("оповещения"));
        QVERIFY(main->menu(QStringLiteral("Сервис"))->actions().contains(item));
        item->trigger();
        auto *w = main->findChild<admin::TFalerts *>("TFalerts");
        QVERIFY(w);
        auto *grid = child<QTableWidget>(w, "Grid1");
        QCOMPARE(grid->rowCount(), 4);
        // Newest first puts call 14 on row 0 and call 11, the oldest, on row 3. Column 6 holds the
        // dialled number, column 3 the level and column 8 the seen mark.
        QCOMPARE(grid->item(0, 6)->text(), QStringLiteral("5559999"));
        QCOMPARE(grid->item(3, 6)->text(), QStringLiteral("81049301234"));
        QCOMPARE(grid->item(0, 3)->text(), QStringLiteral("тревога"));
        QCOMPARE(grid->item(3, 8)->text(), QStringLiteral("да"));
        // Bold marks an unseen row: call 14 has SEEN 0, and call 11 has SEEN 1.
        QVERIFY(grid->item(0, 0)->font().bold());
        QVERIFY(!grid->item(3, 0)->font().bold());
        // The detail label describes the current row, row 0, which is call 14 in table DIAL.
        QVERIFY(child<QLabel>(w, "Ldetail")->text().contains("номер 5559999"));
        QVERIFY(child<QLabel>(w, "Ldetail")->text().contains("Таблица DIAL, запись 14"));
        QVERIFY(shoot(w, "alerts"));
        w->grab().save("/tmp/kvo-alerts.png");

        auto *rule = child<QComboBox>(w, "Crule");
        QCOMPARE(rule->count(), 4); // "все правила" and the three rules
        rule->setCurrentIndex(rule->findText(QStringLiteral("ночные международные")));
        // Changing the combo does not refresh the grid, hence the explicit refresh. The rule keeps
        // calls 11 and 13.
        w->refresh();
        QCOMPARE(grid->rowCount(), 2);
        rule->setCurrentIndex(0);
        child<QComboBox>(w, "Clevel")->setCurrentIndex(1); // уведомление
        w->refresh();
        // Only call 12 is a notice.
        QCOMPARE(grid->rowCount(), 1);
        QCOMPARE(grid->item(0, 2)->text(), QStringLiteral("длинный звонок"));
        child<QComboBox>(w, "Clevel")->setCurrentIndex(0);
        child<QDateEdit>(w, "Dfrom")->setDate(QDate(2026, 12, 11));
        child<QDateEdit>(w, "Dto")->setDate(QDate(2026, 12, 12));
        // Ticking the box refreshes the grid by itself, since no refresh() comes before the count.
        // Of the four dates, only 12 December lies within 11–12 December.
        child<QCheckBox>(w, "Cperiod")->setChecked(true);
        QCOMPARE(grid->rowCount(), 1);
        // Rule and level are back at index 0, so dropping the period shows all four rows.
        child<QCheckBox>(w, "Cperiod")->setChecked(false);
        QCOMPARE(grid->rowCount(), 4);
    }

    void markingSeenLowersTheCount() {
        main->action("_Alerts")->trigger();
        auto *w = main->findChild<admin::TFalerts *>("TFalerts");
        QVERIFY(w);
        auto *grid = child<QTableWidget>(w, "Grid1");
        // Row 0 is call 14. Marking it leaves call 13 as the only unseen alarm, so the label reads
        // 1.
        grid->selectRow(0);
        button(w, "Bseen")->click();
        QCOMPARE(dir->value("SELECT SEEN FROM ALERTS WHERE CALLN = 14"), QStringLiteral("1"));
        QCOMPARE(alarms()->text(), QStringLiteral("Тревог: 1"));
        QVERIFY(!grid->item(0, 0)->font().bold());
        button(w, "BseenAll")->click();
        QCOMPARE(dir->value("SELECT COUNT(AVT) FROM ALERTS WHERE SEEN = 0"), QStringLiteral("0"));
        // The label hides once no unseen alarm is left.
        QVERIFY(!alarms()->isVisible());
    }
};

QTEST_MAIN(TstAlerts)
#include "tst_alerts.moc"
