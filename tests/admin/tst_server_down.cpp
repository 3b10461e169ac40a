// The administrator program on a PostgreSQL server that stops under it: every window's action
// that reaches the database reports the failure as a failed statement (an Error.log entry and
// the notice), the program goes on, and once the server is back the same action works. The
// server is a throw-away cluster of this test's own (tests/pg_cluster.sh), stopped and started
// again while the main window stays connected.
#include "admin_fixture.h"
#include "call_list_model.h"
#include "chart_widget.h"
#include "routines.h"
#include "tfanaliz.h"
#include "tfexcel.h"
#include "tffind.h"
#include "tfselecttable.h"
#include "tfstat.h"
#include "twcombo.h"
#include "window_fixture.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTreeWidget>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;

namespace {

// The exact notice text for a failed statement. reportedWhileDown and the checks after recovery
// compare whole notice texts against it, so it must match the program's wording letter for letter.
const QString kError = "Ошибка выполнения запроса! Отправьте Error.log разработчику.";
// Trusted by the cluster, so never checked; it must still never be shown or logged.
const QString kPassword = "ViewS3cret";
// The number of DIAL rows seeded in initTestCase. Search, tariffication, statistics and the
// call-tables dialog all expect this count back; for example, statistics must draw one bar of
// value 300.
constexpr int kCalls = 300;

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test slot. Every slot
// therefore starts with a fresh main window connected to the same cluster and seeded data.
class ServerDownTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void searchReportsAndSearchesAgainOnceTheServerIsBack();
    void tarifficationReportsAndPricesOnceTheServerIsBack();
    void statisticsReportsAndDrawsOnceTheServerIsBack();
    void callTablesDialogReportsAndListsTheServersTables();
    void directoryAndJournalWindowsReportWhenOpened();
    void exportReportsAndWritesOnceTheServerIsBack();
    void startedWithTheServerDownConnectsOnceItIsBack();

private:
    bool cluster(const char *action);
    // Runs act with the server stopped and starts it again; the failure must have been reported
    // as a failed statement, once or more, with an Error.log entry and no password anywhere.
    void reportedWhileDown(const QString &what, const std::function<void()> &act);
    // Returns the whole Error.log, or an empty array when the file can't be opened. Callers detect
    // a new entry by growth in size, not by content.
    QByteArray errorLog() const;
    // Opens a main-window item by its name, lets events run, then returns the active MDI
    // subwindow's widget, or null when no subwindow is active.
    QWidget *openChild(const char *item);

    // The installer writes the program here; QTemporaryDir removes it when the test object goes.
    QTemporaryDir programDir_;
    // Under /tmp and keyed by process id, so parallel runs get separate clusters. It is also given
    // as host=, which libpq reads as a socket directory because it starts with a slash.
    QString clusterDir_;
    // Set only once the cluster has started and written its connection file; otherwise init skips
    // every test.
    bool clusterUp_ = false;
    // True between a pause and its resume. A failed QVERIFY returns early and leaves it set, so
    // the next init resumes the server.
    bool paused_ = false;
    std::unique_ptr<TFmain> main_;
};

// Returns true only if tests/pg_cluster.sh exits normally with code 0 within 90 seconds. Otherwise
// the merged stdout and stderr go to the warning log.
bool ServerDownTest::cluster(const char *action) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PG_CLUSTER_SH), {QString::fromLatin1(action), clusterDir_});
    const bool ok =
        p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("pg_cluster.sh %s: %s", action, p.readAll().constData());
    return ok;
}

void ServerDownTest::initTestCase() {
    startTestProgram();
    // The seeded calls are dated 2024-05-10, so a fixed today in May puts them in the search
    // window's opening month.
    setTodayForTests(QDate(2024, 5, 20)); // the search window opens on this month's calls
    // Stubs that report success, so export and link opening never start outside programs.
    TFexcel::launcher = [](const QString &, const QStringList &) { return true; };
    TFmain::urlOpener = [](const QUrl &) { return true; };

    clusterDir_ = QStringLiteral("/tmp/kvo-pg-view-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(cluster("start"));
    // The script can exit with 0 yet start no server. The connection file is the sign of a real
    // start; without it the whole case is skipped, not failed.
    if (!QFile::exists(clusterDir_ + QStringLiteral("/connection")))
        QSKIP("PostgreSQL server not installed: tests/pg_cluster.sh could not start one");
    clusterUp_ = true;
    // The password is sent even though the cluster ignores it, so each check can prove it never
    // leaks into notices or Error.log.
    const QString connection = QStringLiteral("host=%1 port=5432 dbname=postgres user=postgres "
                                              "password=%2")
                                   .arg(clusterDir_, kPassword);
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(KVO_INSTALL),
                  {QStringLiteral("--postgresql"), connection, programDir_.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    // Ends with a slash because program paths are built by plain appending, as with programDir +
    // "Temp" in the export test.
    qputenv("KVO_PROGRAM_DIR", (programDir_.path() + QLatin1Char('/')).toLocal8Bit());
    initProgramState();

    // One row per directory, enough for each directory window to show data. The BUFFER row gives
    // the journal something to list.
    kvo::Database db(program().baseDir.toStdString());
    for (const char *sql : {
             "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Городской оператор')",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'Линия 2', 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', 0.50, "
             "1)",
             "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
             "INSERT INTO BUFFER (SREAD) VALUES ('not a call')",
         })
        db.exec(QString::fromUtf8(sql).toStdString());
    // The 300 inserts commit together in one transaction rather than one by one.
    kvo::Transaction tx(db);
    for (int i = 0; i < kCalls; ++i)
        db.exec(QStringLiteral("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) "
                               "VALUES ('2024-05-10', '10:00:00', 101, '02', '5551%1', "
                               "'00:01:00')")
                    .arg(i, 3, 10, QLatin1Char('0'))
                    .toStdString());
    tx.commit();
}

void ServerDownTest::cleanupTestCase() {
    // The window goes before the server is stopped, so it is not left connected to a dead cluster.
    main_.reset();
    setTodayForTests(QDate());
    TFexcel::launcher = nullptr;
    TFmain::urlOpener = nullptr;
    // clusterDir_ is set before the start attempt, so stop also runs after a failed start or a
    // skip.
    if (!clusterDir_.isEmpty())
        cluster("stop"); // the server goes however the tests ended
}

void ServerDownTest::init() {
    if (!clusterUp_)
        QSKIP("no PostgreSQL server");
    // paused_ still set means the previous test returned on a failed check between pause and
    // resume.
    if (paused_) { // a test that failed while the server was stopped
        QVERIFY(cluster("resume"));
        paused_ = false;
    }
    // A period covering all of May 2024, so the seeded calls fall inside it.
    program().periodBegin = QStringLiteral("01.05.2024");
    program().periodEnd = QStringLiteral("31.05.2024");
    main_ = startMain();
    QVERIFY(connectedShown(*main_));
}

void ServerDownTest::cleanup() {
    // Cleared here too, because a failing test can return inside exportShown before it resets the
    // hook.
    TFexcel::testHook = nullptr;
    main_.reset();
    // Any notice shown while no InfoAnswerer was active fails the test afterwards.
    const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
}

QByteArray ServerDownTest::errorLog() const {
    QFile f(errorLogFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QWidget *ServerDownTest::openChild(const char *item) {
    main_->openItem(QString::fromLatin1(item));
    QApplication::processEvents();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
}

void ServerDownTest::reportedWhileDown(const QString &what, const std::function<void()> &act) {
    // Size is taken before the action, so older entries from earlier tests don't count.
    const qsizetype logBefore = errorLog().size();
    InfoAnswerer info;
    QVERIFY(cluster("pause"));
    paused_ = true;
    act();
    // The server is resumed before any check, so a failing check below leaves it running for the
    // next test.
    QVERIFY(cluster("resume"));
    paused_ = false;
    // Passes if at least one notice is exactly kError; other notices may appear as well.
    QVERIFY2(info.texts().contains(kError), qPrintable(what + ": " + info.texts().join("; ")));
    const QByteArray log = errorLog();
    QVERIFY2(log.size() > logBefore, qPrintable(what + ": nothing in Error.log"));
    QVERIFY2(!log.contains(kPassword.toLatin1()), qPrintable(what + ": password in Error.log"));
    for (const QString &text : info.texts())
        QVERIFY2(!text.contains(kPassword), qPrintable(what));
}

void ServerDownTest::searchReportsAndSearchesAgainOnceTheServerIsBack() {
    // Created first so it answers the progress forms of both searches and can show that the second
    // one reported no error.
    InfoAnswerer progress; // the search shows a progress form each time
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QCOMPARE(w->calls().recordCount(), kCalls);
    reportedWhileDown("Поиск", [&] { button(w, "Bfind")->click(); });
    QVERIFY(main_->mdi()->subWindowList().size() == 1); // the window stays
    // A failed search leaves the call set closed instead of showing stale rows.
    QVERIFY(!w->calls().isOpen());
    button(w, "Bfind")->click();
    QCOMPARE(w->calls().recordCount(), kCalls);
    QVERIFY2(!progress.texts().contains(kError), qPrintable(progress.texts().join("; ")));
}

void ServerDownTest::tarifficationReportsAndPricesOnceTheServerIsBack() {
    auto *w = qobject_cast<TFanaliz *>(openChild("_Analiz"));
    QVERIFY(w);
    auto *ext = child<TWCombo>(w, "Cext");
    // If 101 is missing from the hidden items, indexOf gives -1 and the check below fails.
    ext->setCurrentIndex(static_cast<int>(ext->HideItems().indexOf(QStringLiteral("101"))));
    QVERIFY(ext->currentIndex() >= 0);
    reportedWhileDown("Выполнить", [&] { button(w, "Banaliz")->click(); });
    QCOMPARE(w->list().rowCount(), 0);
    QVERIFY(child<QLabel>(w, "Pitogo")->text().isEmpty());

    InfoAnswerer info; // the progress form of a long list
    button(w, "Banaliz")->click();
    // Pricing goes on after the click; the test waits up to 30 seconds for it to finish before
    // counting rows.
    QVERIFY(QTest::qWaitFor([w] { return !w->pricing(); }, 30000));
    QCOMPARE(w->list().rowCount(), kCalls);
    QVERIFY(!child<QLabel>(w, "Pitogo")->text().isEmpty());
    QVERIFY2(!info.texts().contains(kError), qPrintable(info.texts().join("; ")));
}

void ServerDownTest::statisticsReportsAndDrawsOnceTheServerIsBack() {
    auto *w = qobject_cast<TFstat *>(openChild("_stat"));
    QVERIFY(w);
    auto *chart = child<BarChart>(w, "Chart1");
    // The failed draw must leave the chart empty. The retry must give one bar holding all seeded
    // calls.
    reportedWhileDown("Статистика", [&] { w->N2Click(0); });
    QVERIFY(chart->bars().isEmpty());
    InfoAnswerer info; // the progress form
    w->N2Click(0);
    QCOMPARE(chart->bars().size(), 1);
    QCOMPARE(chart->bars().first().value, qint64(kCalls));
}

void ServerDownTest::callTablesDialogReportsAndListsTheServersTables() {
    // Parented to the main window; the QPointer shows whether the failed create destroyed the
    // dialog.
    auto *t = new TFSelectTable(main_.get());
    QPointer<TFSelectTable> guard(t);
    t->show();
    auto *list = child<QTreeWidget>(t, "LView1");
    QCOMPARE(list->topLevelItemCount(), 1); // DIAL, a table of the server
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("DIAL"));
    QCOMPARE(list->topLevelItem(0)->text(4), QString::number(kCalls));
    // Each action gets its own pause and resume, and so its own report and log entry.
    reportedWhileDown("Обновить", [&] { button(t, "Brefresh")->click(); });
    reportedWhileDown("Создать", [&] { button(t, "Bcreate")->click(); });
    QVERIFY(guard);
    {
        InfoAnswerer info;
        button(t, "Bcreate")->click();
        // A successful create shows no notice and adds DIAL1 as the second row.
        QVERIFY2(info.shown.isEmpty(), qPrintable(info.texts().join("; ")));
    }
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("DIAL1"));
    // Dropped so the cluster is left with DIAL as its only call table.
    kvo::Database(program().baseDir.toStdString()).exec("DROP TABLE DIAL1");
    t->close();
}

void ServerDownTest::directoryAndJournalWindowsReportWhenOpened() {
    // Each opened with the server stopped: a report, a window or none, and the program goes on.
    for (const char *item : {"_CNTR", "_CO", "_Tarif", "_Ext", "_Book", "_Buffer"}) {
        // Each item gets its own pause and resume; any window it opened stays open.
        reportedWhileDown(QString::fromLatin1(item), [&] { openChild(item); });
        // A failed check inside reportedWhileDown returns only from that helper, so the loop stops
        // here itself.
        if (QTest::currentTestFailed())
            return;
    }
    // The last one lists the journal again once the server is back.
    InfoAnswerer info;
    QWidget *journal = openChild("_Buffer");
    QVERIFY(journal);
    QVERIFY2(info.shown.isEmpty(), qPrintable(info.texts().join("; ")));
}

void ServerDownTest::exportReportsAndWritesOnceTheServerIsBack() {
    QVERIFY(openChild("_Ext"));
    // Clicks the dialog's explorer button and rejects the dialog if it is still open. The hook is
    // set only for this one ExcelClick.
    auto exportShown = [this] {
        TFexcel::testHook = [](TFexcel &d) {
            button(&d, "Bexplorer")->click();
            if (d.isVisible())
                d.reject();
        };
        main_->ExcelClick();
        TFexcel::testHook = nullptr;
    };
    const QDir temp(program().programDir + QStringLiteral("Temp"));
    const QStringList reports = {QStringLiteral("Book*.html")};
    // Counts the Book reports in Temp: a failed export must add none, and a working one exactly
    // one.
    const qsizetype before = temp.entryList(reports).size();
    reportedWhileDown("Экспорт", exportShown);
    QCOMPARE(temp.entryList(reports).size(), before);
    exportShown();
    QCOMPARE(temp.entryList(reports).size(), before + 1);
}

void ServerDownTest::startedWithTheServerDownConnectsOnceItIsBack() {
    // The connected window is dropped so the new one starts while the server is paused.
    main_.reset();
    InfoAnswerer info;
    QVERIFY(cluster("pause"));
    paused_ = true;
    main_ = startMain();
    // The first tick tries to connect: the engine's message, and the program stays disconnected.
    QVERIFY(QTest::qWaitFor([&] { return !info.shown.isEmpty(); }, 10000));
    QCOMPARE(info.shown.first().caption, QStringLiteral("Ошибка"));
    QVERIFY2(info.shown.first().text.contains("PostgreSQL"), qPrintable(info.texts().join("; ")));
    QVERIFY(!info.shown.first().text.contains(kPassword));
    // An empty first status panel and an enabled Connect action show the program stayed
    // disconnected and can retry.
    QVERIFY(main_->statusPanel(0)->text().isEmpty());
    QVERIFY(main_->action(QStringLiteral("_Connect"))->isEnabled());
    QVERIFY(cluster("resume"));
    paused_ = false;
    main_->action(QStringLiteral("_Connect"))->trigger();
    QVERIFY(connectedShown(*main_));
    // Across the whole test only the first connect failure was shown; reconnecting added no
    // notice.
    QCOMPARE(info.shown.size(), 1);
}

QTEST_MAIN(ServerDownTest)
#include "tst_server_down.moc"
