// The tariffication window's "Сохранить стоимость": after a finished run it writes each listed
// call's cost and zone into its row, and nothing for calls it did not price or did not list;
// the statistics window's menus "Стоимость" and "По отделам" chart what was stored.
#include "admin_fixture.h"
#include "chart_widget.h"
#include "program_state.h"
#include "routines.h"
#include "stat_statement.h"
#include "tfanaliz.h"
#include "tfstat.h"
#include "twcombo.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

// Each case gets a fresh program directory and main window from init, and cleanup tears both down.
// program() keeps its settings from one case to the next, so any case that changes a setting has
// it reset in cleanup.
class StoredCostsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    void init();
    void cleanup() {
        // readOnlyModeStoresNothing sets readOnly. Clearing it here lets the later cases store
        // again.
        program().readOnly = false;
        endCase(dir_, main_);
    }

    void storesTheListedCallsAfterTheRun();
    void readOnlyModeStoresNothing();
    void aLongListIsStoredUnderTheWaitNotice();
    void moneyChartOfDepartmentsShowsTheStoredCosts();

private:
    TFanaliz *openAndRun(const QString &ext);
    QStringList stored();

    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

void StoredCostsWindowTest::init() {
    dir_ = std::make_unique<ProgramDir>();
    QVERIFY(dir_->ok());
    {
        kvo::Database db(dir_->base().toStdString());
        // The four calls take AVT 1 to 4 in this order. stored() reads them back by these numbers.
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Городской оператор')",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Линия 1', 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные "
                 "соединения', 0.50, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Zone A', 2, 0)",
                 "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
                 "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')",
                 // 145 billable seconds at 2.00; a local minute; no line code; another's call.
                 "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                 "('2024-05-10', '10:00:00', 101, '01', '84957654321', '00:02:30')",
                 "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                 "('2024-05-10', '11:00:00', 101, '01', '1234567', '00:01:05')",
                 "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                 "('2024-05-10', '12:00:00', 101, NULL, '1234567', '00:01:05')",
                 "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                 "('2024-05-10', '13:00:00', 102, '01', '1234567', '00:01:05')",
             })
            db.exec(sql);
    }
    main_ = startMain();
    QVERIFY(connectedShown(*main_));
    // With the 5-second delay on, each call loses 5 s before pricing. The 150 s call becomes 145
    // s, and 145/60 × 2.00 = 4.8333 for Zone A. The 65 s local call becomes 60 s, one minute at
    // 0.50.
    program().delayYes = true;
    program().delaySec = 5;
    program().mkod = QStringLiteral("8");
}

// Opens the tariffication window, selects the subscriber by number and runs pricing to its end.
// Any failed step returns nullptr, including a store button that is already on, so callers only
// QVERIFY the result.
TFanaliz *StoredCostsWindowTest::openAndRun(const QString &ext) {
    main_->openItem(QStringLiteral("_Analiz"));
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    auto *w = sub ? qobject_cast<TFanaliz *>(sub->widget()) : nullptr;
    if (!w)
        return nullptr;
    QApplication::processEvents();
    auto *c = child<TWCombo>(w, "Cext");
    // HideItems holds the subscriber numbers in item order. An unknown number gives -1, which
    // leaves no subscriber selected.
    c->setCurrentIndex(static_cast<int>(c->HideItems().indexOf(ext)));
    if (child<QPushButton>(w, "Bstore")->isEnabled())
        return nullptr; // nothing to store before a run
    button(w, "Banaliz")->click();
    // pricing() stays true while slices remain, and the wait is bounded at 30 s.
    return QTest::qWaitFor([w] { return !w->pricing(); }, 30000) ? w : nullptr;
}

// Reads COST and ZONE of each seeded call in AVT order. Concatenation with a NULL yields NULL, so
// an unstored row comes back as the text NULL.
QStringList StoredCostsWindowTest::stored() {
    QStringList r;
    for (int avt = 1; avt <= 4; ++avt)
        r << dir_->value(QStringLiteral("SELECT COALESCE(CAST(COST AS TEXT) || ' ' || ZONE, "
                                        "'NULL') FROM DIAL WHERE AVT=%1")
                             .arg(avt));
    return r;
}

void StoredCostsWindowTest::storesTheListedCallsAfterTheRun() {
    InfoAnswerer info;
    TFanaliz *w = openAndRun(QStringLiteral("101"));
    QVERIFY(w);
    QCOMPARE(stored(), QStringList(4, QStringLiteral("NULL"))); // a run only reads
    QPushButton *store = child<QPushButton>(w, "Bstore");
    QCOMPARE(store->text(), QString("Сохранить стоимость"));
    QVERIFY(store->isEnabled());
    QVERIFY(shoot(main_.get(), "tariffication_store_button"));
    // Keeps only the notice from the store itself for the comparison below.
    info.shown.clear();
    store->click();
    // Two of 101's three calls are stored. The call without a line code was not priced, and 102's
    // call was not in the list.
    QCOMPARE(info.texts(), QStringList{"Стоимость сохранена для записей: 2"});
    QCOMPARE(stored(), QStringList({"4.8333 Zone A", "0.5 Местные", "NULL", "NULL"}));
    // The button turns off once the list is stored, so a second click cannot write again.
    QVERIFY(!store->isEnabled());
    // A later run of another subscriber stores only its own calls.
    button(w, "Banaliz")->click();
    QVERIFY(QTest::qWaitFor([w] { return !w->pricing(); }, 30000));
    child<TWCombo>(w, "Cext")->setCurrentIndex(
        static_cast<int>(child<TWCombo>(w, "Cext")->HideItems().indexOf("102")));
    button(w, "Banaliz")->click();
    // The store button comes back only after a finished run. Waiting on it as well keeps the click
    // below on 102's list.
    QVERIFY(QTest::qWaitFor([w, store] { return !w->pricing() && store->isEnabled(); }, 30000));
    store->click();
    // Only AVT 4 changes. Storing 102's list leaves 101's stored rows as they were, and the
    // unpriced call stays NULL.
    QCOMPARE(stored(), QStringList({"4.8333 Zone A", "0.5 Местные", "NULL", "0.5 Местные"}));
}

void StoredCostsWindowTest::readOnlyModeStoresNothing() {
    // Set before the window opens; cleanup clears it.
    program().readOnly = true;
    InfoAnswerer info;
    TFanaliz *w = openAndRun(QStringLiteral("101"));
    QVERIFY(w);
    // Even after a finished run, the button stays off in read-only mode.
    QVERIFY(!child<QPushButton>(w, "Bstore")->isEnabled());
}

void StoredCostsWindowTest::aLongListIsStoredUnderTheWaitNotice() {
    {
        kvo::Database db(dir_->base().toStdString());
        // All 60 rows are committed together in one transaction.
        kvo::Transaction tx(db);
        for (int i = 0; i < 60; ++i)
            db.exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                    "('2024-05-11', '10:00:00', 102, '01', '1234567', '00:01:05')");
        tx.commit();
    }
    InfoAnswerer info;
    // With the seeded call, 102 now has 61 calls to store, enough for the store to show the
    // progress notice first.
    TFanaliz *w = openAndRun(QStringLiteral("102"));
    QVERIFY(w);
    info.shown.clear();
    child<QPushButton>(w, "Bstore")->click();
    QCOMPARE(info.texts(), QStringList({"Выполняется запрос в базу данных..",
                                        "Стоимость сохранена для записей: 61"}));
    QCOMPARE(info.shown.first().mode, int(kvo::admin::InfoProgress));
    // COUNT(COST) skips NULLs, so 61 means every one of 102's calls got a cost.
    QCOMPARE(dir_->value("SELECT COUNT(COST) FROM DIAL WHERE EXT=102"), QString("61"));
}

void StoredCostsWindowTest::moneyChartOfDepartmentsShowsTheStoredCosts() {
    InfoAnswerer info;
    TFanaliz *w = openAndRun(QStringLiteral("101"));
    QVERIFY(w);
    // Stores only 101's two priced calls. 102's call stays unstored for the chart below.
    child<QPushButton>(w, "Bstore")->click();

    main_->action(QStringLiteral("_stat"))->trigger();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    auto *stats = sub ? qobject_cast<TFstat *>(sub->widget()) : nullptr;
    QVERIFY(stats);
    // Renders a menu as its entries' data values, with - for separators, so one comparison checks
    // both order and grouping.
    auto entries = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isSeparator() ? QString("-") : a->data().toString());
        return out.join(' ');
    };
    QCOMPARE(entries(child<QMenu>(stats, "Popup4")), QString("24 25 - 26 27"));
    QCOMPARE(entries(child<QMenu>(stats, "Popup5")), QString("28 29 - 30 31 - 32 33"));
    stats->findChild<QAction *>(QStringLiteral("chart32"))->trigger();
    auto *chart = child<BarChart>(stats, "Chart1");
    // chart32 is a money chart: roubles in the title and two decimals, against none for the count
    // chart28 further down.
    QCOMPARE(chart->title(), QString("(руб.)"));
    QCOMPARE(chart->valueDecimals(), 2);
    QCOMPARE(chart->bars().size(), 2);
    QCOMPARE(chart->bars().at(0).label, QString("Бухгалтерия"));
    QCOMPARE(chart->bars().at(0).value, 533); // 4.8333 + 0.5000, in kopecks
    QCOMPARE(chart->bars().at(1).label, QString("Склад"));
    QCOMPARE(chart->bars().at(1).value, 0); // its call was never stored
    QCOMPARE(child<QLabel>(stats, "Lcaption")->text(),
             QString("Стоимость всех звонков по отделам"));
    QVERIFY(shoot(main_.get(), "statistics_money_by_department"));
    // Back to a count: whole numbers again.
    stats->findChild<QAction *>(QStringLiteral("chart28"))->trigger();
    QCOMPARE(chart->valueDecimals(), 0);
    QCOMPARE(chart->bars().size(), 2);
}

QTEST_MAIN(StoredCostsWindowTest)
#include "tst_stored_costs.moc"
