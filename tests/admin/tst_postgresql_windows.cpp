// The administrator's windows on a PostgreSQL server, as an office installed with
// kvo-install --postgresql uses them: the call-table dialog lists, creates, chooses and deletes
// the tables of its own schema only; the status bar names the server and schema; search,
// tariffication and the carriers directory show and change rows. The server is a throw-away
// cluster of this test's own (tests/pg_cluster.sh); the schema of a second office beside it must
// stay out of every list.
#include "admin_fixture.h"
#include "call_list_model.h"
#include "call_tables.h"
#include "codec.h"
#include "database_place.h"
#include "directory_edit.h"
#include "ini_file.h"
#include "routines.h"
#include "schema.h"
#include "tfanaliz.h"
#include "tfedial.h"
#include "tfexcel.h"
#include "tffind.h"
#include "tfselecttable.h"
#include "twcombo.h"
#include "window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <tuple>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;

namespace {

const char *const kOffice = "office_a";

QStringList column(QTreeWidget *list, int col) {
    QStringList r;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        r << list->topLevelItem(i)->text(col);
    return r;
}

QString rub(const char *amount) {
    return QString::fromUtf8(amount) + QChar(0x00A0) + QChar(0x20BD);
}

void choose(TWCombo *c, const QString &hidden) {
    c->setCurrentIndex(static_cast<int>(c->HideItems().indexOf(hidden)));
    QVERIFY(c->currentIndex() >= 0);
}

// A time zone west of Greenwich, where midnight UTC is still the day before.
struct WestOfGreenwich {
    QByteArray before = qgetenv("TZ");
    bool had = qEnvironmentVariableIsSet("TZ");
    WestOfGreenwich() { set("XST8"); }
    ~WestOfGreenwich() {
        if (had)
            set(before);
        else {
            qunsetenv("TZ");
            tzset();
        }
    }
    static void set(const QByteArray &tz) {
        qputenv("TZ", tz);
        tzset();
    }
};

} // namespace

class PostgresqlWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void serverPlaceNamesHostPortDatabaseAndSchemaOnly();
    void serverDayOfTheNewestCallIsThatDayEverywhere();
    void statusBarNamesTheServerAndSchema();
    void callTableDialogListsCreatesSwitchesAndDeletes();
    void searchShowsAndFindsTheOfficesCalls();
    void tarifficationPricesTheOfficesCalls();
    void carrierEditedInItsWindowIsSavedOnTheServer();
    void searchAcrossOfficesNamesEachCallsOffice();
    void searchAcrossOfficesReportsAnOfficeWithoutSchema();
    void searchAcrossOfficesExportsEveryOfficesCalls();
    void searchAcrossOfficesDetailReadsTheRowsOffice();

private:
    bool cluster(const char *action);
    // kvo-install of an office's program directory, its tariffs in the shared schema company.
    // Without shared, the office keeps the company tables in its own schema.
    bool install(const QString &dir, const QString &office,
                 const QString &shared = QStringLiteral("company"));
    QWidget *openChild(const char *item);
    void startManager(const QTemporaryDir &dir, const char *offices, const char *own = "office_a",
                      const char *shared = "company");
    QString value(const QString &statement) {
        return QString::fromStdString(
            kvo::Database(program().baseDir.toStdString()).queryValue(statement.toStdString()));
    }
    // The plain tables run without a server.
    static bool needsServer() {
        const QByteArray f = QTest::currentTestFunction();
        return f != "serverPlaceNamesHostPortDatabaseAndSchemaOnly" &&
               f != "serverDayOfTheNewestCallIsThatDayEverywhere";
    }

    QTemporaryDir programDir_; // office A's
    QTemporaryDir officeB_;
    QString clusterDir_;
    bool clusterUp_ = false;
    std::unique_ptr<TFmain> main_;
};

bool PostgresqlWindowsTest::cluster(const char *action) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PG_CLUSTER_SH), {QString::fromLatin1(action), clusterDir_});
    const bool ok =
        p.waitForFinished(90000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("pg_cluster.sh %s: %s", action, p.readAll().constData());
    return ok;
}

bool PostgresqlWindowsTest::install(const QString &dir, const QString &office,
                                    const QString &shared) {
    const QString connection =
        QStringLiteral("host=%1 port=5432 dbname=postgres user=postgres").arg(clusterDir_);
    QStringList args{QStringLiteral("--postgresql"), connection, QStringLiteral("--office"),
                     office};
    if (!shared.isEmpty())
        args << QStringLiteral("--shared") << shared;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KVO_INSTALL), args << dir);
    const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
    if (!ok)
        qWarning("kvo-install: %s", p.readAll().constData());
    return ok;
}

void PostgresqlWindowsTest::initTestCase() {
    startTestProgram();
    setTodayForTests(QDate(2024, 5, 20)); // the search window opens on this month's calls
    clusterDir_ = QStringLiteral("/tmp/kvo-pg-win-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(cluster("start"));
    if (!QFile::exists(clusterDir_ + QStringLiteral("/connection")))
        return; // the tests that need a server skip and say why
    clusterUp_ = true;
    // A second office beside ours, with call tables and subscribers of its own.
    QVERIFY(install(officeB_.path(), QStringLiteral("office_b")));
    {
        kvo::Database b((officeB_.path() + QStringLiteral("/Base")).toStdString());
        for (const char *table : {"DIAL1", "DIAL5"})
            b.exec(kvo::callTableCreateStatement(table));
        for (const char *s : {
                 "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Приёмная')",
                 "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                 "('2024-05-15', '12:00:00', 101, '01', '7777777', '00:00:30')",
             })
            b.exec(QString::fromUtf8(s).toStdString());
    }
    QVERIFY(install(programDir_.path(), QString::fromLatin1(kOffice)));
    qputenv("KVO_PROGRAM_DIR", (programDir_.path() + QLatin1Char('/')).toLocal8Bit());
    initProgramState();

    kvo::Database db(program().baseDir.toStdString());
    for (const char *s : {
             "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Городской оператор')",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Линия 1', 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', 0.50, "
             "1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Москва', 2.00, 0)",
             "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
             "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2024-05-10', '10:00:00', 101, '01', '84951234567', '00:02:30')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2024-05-11', '11:00:00', 101, '01', '1234567', '00:01:00')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2024-05-19', '09:00:00', 102, '01', '2345678', '00:00:40')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
             "('2024-05-20', '23:30:00', 102, '01', '3456789', '00:03:00')",
         })
        db.exec(QString::fromUtf8(s).toStdString());
}

void PostgresqlWindowsTest::cleanupTestCase() {
    main_.reset();
    setTodayForTests(QDate());
    if (!clusterDir_.isEmpty())
        cluster("stop"); // the server goes however the tests ended
}

void PostgresqlWindowsTest::init() {
    if (!needsServer())
        return;
    if (!clusterUp_)
        QSKIP("PostgreSQL server not installed: tests/pg_cluster.sh could not start one");
    program().periodBegin = QStringLiteral("01.05.2024");
    program().periodEnd = QStringLiteral("31.05.2024");
    program().delayYes = false;
    saveActiveTable(QStringLiteral("DIAL")); // whatever a failed test left chosen
    main_ = startMain();
    QVERIFY(connectedShown(*main_));
}

void PostgresqlWindowsTest::cleanup() {
    main_.reset();
    // Back to office A's directory, whichever a test chose.
    qputenv("KVO_PROGRAM_DIR", (programDir_.path() + QLatin1Char('/')).toLocal8Bit());
    initProgramState();
    const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
}

QWidget *PostgresqlWindowsTest::openChild(const char *item) {
    main_->openItem(QString::fromLatin1(item));
    QApplication::processEvents();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
}

void PostgresqlWindowsTest::serverPlaceNamesHostPortDatabaseAndSchemaOnly() {
    for (const char *v : {"PGHOST", "PGPORT", "PGDATABASE", "PGHOSTADDR"})
        qunsetenv(v);
    // clang-format off
    const struct { const char *connection, *dbname, *schema, *place; } cases[] = {
        {"host=db.office port=5433 dbname=kvo user=kvo password=Secr3t", "",     "",         "db.office:5433/kvo"},
        {"host=db.office dbname=kvo",                                    "kvo2", "office_a", "db.office:5432/kvo2, office_a"},
        {"postgresql://kvo:Secr3t@db.office:5434/kvo?sslmode=require",  "",     "",         "db.office:5434/kvo"},
        {"hostaddr=10.0.0.5 dbname=kvo",                                 "",     "",         "10.0.0.5:5432/kvo"},
        {"host=/run/postgresql",                                         "",     "public",   "/run/postgresql:5432, public"},
        {"",                                                             "",     "",         "localhost:5432"},
        {"host='db.office",                                              "",     "",         ""},
    };
    // clang-format on
    for (const auto &c : cases)
        QVERIFY2(serverPlace(c.connection, QString::fromLatin1(c.dbname),
                             QString::fromLatin1(c.schema)) == QLatin1String(c.place),
                 c.connection);
    qputenv("PGHOST", "db.env");
    qputenv("PGPORT", "6000");
    QCOMPARE(serverPlace("dbname=kvo"), QStringLiteral("db.env:6000/kvo"));
    qunsetenv("PGHOST");
    qunsetenv("PGPORT");
}

void PostgresqlWindowsTest::serverDayOfTheNewestCallIsThatDayEverywhere() {
    WestOfGreenwich west;
    const std::int64_t may20 =
        QDateTime(QDate(2024, 5, 20), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    QCOMPARE(callTableDateText(may20, true), QStringLiteral("20.05.24"));
    QCOMPARE(callTableDateText(0, true), QString()); // no call yet
    // A file's time is a moment, shown where the program runs.
    QCOMPARE(callTableDateText(may20, false), QStringLiteral("19.05.24"));
}

void PostgresqlWindowsTest::statusBarNamesTheServerAndSchema() {
    QCOMPARE(main_->statusPanel(4)->text(),
             clusterDir_ + QStringLiteral(":5432/postgres, ") + QString::fromLatin1(kOffice));
    main_->action(QStringLiteral("_Disconnect"))->trigger();
    main_->action(QStringLiteral("_Connect"))->trigger();
    QVERIFY(connectedShown(*main_));
    QVERIFY(main_->statusPanel(4)->text().endsWith(QStringLiteral(", office_a")));
    QVERIFY(shoot(main_->statusBar(), QStringLiteral("postgresql_status_bar")));
}

void PostgresqlWindowsTest::callTableDialogListsCreatesSwitchesAndDeletes() {
    WestOfGreenwich west; // the newest call's day is not the day before here
    InfoAnswerer info;
    auto *t = new TFSelectTable(main_.get());
    QPointer<TFSelectTable> guard(t);
    t->show();
    auto *list = child<QTreeWidget>(t, "LView1");
    // Office B's DIAL1 and DIAL5 are not ours.
    QCOMPARE(column(list, 0), QStringList{"DIAL"});
    QCOMPARE(column(list, 1), QStringList{"A"});
    QCOMPARE(column(list, 2), QStringList{"20.05.24"});
    QCOMPARE(column(list, 4), QStringList{"4"});
    const QString size = column(list, 3)[0];
    QVERIFY2(size.endsWith(" Kb") && size.chopped(3).toLongLong() > 0, qPrintable(size));

    // A second "Создать" makes the next table, as the first did; office B's DIAL1 takes no
    // number of ours.
    button(t, "Bcreate")->click();
    button(t, "Bcreate")->click();
    QCOMPARE(column(list, 0), (QStringList{"DIAL", "DIAL1", "DIAL2"}));
    QCOMPARE(column(list, 2), (QStringList{"20.05.24", "", ""}));
    QCOMPARE(column(list, 4), (QStringList{"4", "0", "0"}));
    QVERIFY(shoot(t, QStringLiteral("postgresql_call_tables")));

    list->setCurrentItem(list->topLevelItem(1));
    button(t, "Bselect")->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(QString::fromStdString(
                 kvo::IniFile(mainIniFile().toStdString()).readString("MAIN", "Active", "")),
             QStringLiteral("DIAL1"));
    QCOMPARE(main_->statusPanel(3)->text(), QStringLiteral("DIAL1"));
#ifdef KVO_DLL
    // The capture stores the next call into the table chosen.
    void *lib = dlopen(KVO_DLL, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lib, dlerror());
    auto add = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "AddToDBI"));
    QVERIFY(add);
    add("12/11/26 10:15AM   101 01 89161234567                    00:01'23            NA");
    dlclose(lib);
    QCOMPARE(value("SELECT COUNT(*) FROM DIAL1"), QStringLiteral("1"));
    QCOMPARE(value("SELECT COUNT(*) FROM DIAL"), QStringLiteral("4"));
#endif

    t = new TFSelectTable(main_.get());
    guard = t;
    t->show();
    list = child<QTreeWidget>(t, "LView1");
    QCOMPARE(column(list, 1), (QStringList{"", "A", ""}));
    list->setCurrentItem(list->topLevelItem(1));
    button(t, "Bdelete")->click();
    QCOMPARE(info.texts(), QStringList{"Нельзя удалить активную таблицу!"});
    list->setCurrentItem(list->topLevelItem(2));
    button(t, "Bdelete")->click();
    QCOMPARE(info.shown.last().text, QStringLiteral("Удалить таблицу: DIAL2"));
    QCOMPARE(column(list, 0), (QStringList{"DIAL", "DIAL1"}));
    QCOMPARE(value("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'office_a' AND tablename "
                   "IN ('dial', 'dial1', 'dial2')"),
             QStringLiteral("2"));
    // Office B's tables (DIAL5 its active one) are beyond office A's reach, by name too.
    bool dropped = true;
    try {
        kvo::Database(program().baseDir.toStdString()).exec("DROP TABLE DIAL5");
    } catch (const kvo::DbError &) {
        dropped = false;
    }
    QVERIFY(!dropped);
    QCOMPARE(value("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'office_b' AND tablename "
                   "IN ('dial', 'dial1', 'dial5')"),
             QStringLiteral("3"));

    // Back to DIAL; DIAL1 goes too.
    list->setCurrentItem(list->topLevelItem(0));
    button(t, "Bselect")->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(program().activeTable, QStringLiteral("DIAL"));
    t = new TFSelectTable(main_.get());
    guard = t;
    t->show();
    list = child<QTreeWidget>(t, "LView1");
    list->setCurrentItem(list->topLevelItem(1));
    button(t, "Bdelete")->click();
    QCOMPARE(column(list, 0), QStringList{"DIAL"});
    QCOMPARE(info.shown.size(), 3);
    t->close();
}

void PostgresqlWindowsTest::searchShowsAndFindsTheOfficesCalls() {
    InfoAnswerer progress; // the search shows a progress form each time
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QCOMPARE(w->calls().recordCount(), 4);
    choose(child<TWCombo>(w, "Cext"), QStringLiteral("102"));
    button(w, "Bfind")->click();
    QCOMPARE(w->calls().recordCount(), 2);
    auto *grid = child<QTableView>(w, "Grid1");
    QStringList names;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            names << grid->model()->index(r, c).data().toString();
    QCOMPARE(names.count(QStringLiteral("Склад")), 2); // the subscriber's name from EXT
    QVERIFY(shoot(main_.get(), QStringLiteral("postgresql_search")));
    QVERIFY2(!progress.texts().contains("Ошибка выполнения запроса! Отправьте Error.log "
                                        "разработчику."),
             qPrintable(progress.texts().join("; ")));
}

void PostgresqlWindowsTest::tarifficationPricesTheOfficesCalls() {
    auto *w = qobject_cast<TFanaliz *>(openChild("_Analiz"));
    QVERIFY(w);
    choose(child<TWCombo>(w, "Cext"), QStringLiteral("101"));
    InfoAnswerer info;
    button(w, "Banaliz")->click();
    QVERIFY(QTest::qWaitFor([w] { return !w->pricing(); }, 30000));
    QCOMPARE(w->list().rowCount(), 2);
    // 2:30 to Moscow at 2.00 a minute and a local minute at 0.50.
    QCOMPARE(child<QLabel>(w, "Pitogo")->text(), rub("5,50"));
    QVERIFY2(info.shown.isEmpty(), qPrintable(info.texts().join("; ")));
    QVERIFY(shoot(main_.get(), QStringLiteral("postgresql_tariffication")));
}

void PostgresqlWindowsTest::carrierEditedInItsWindowIsSavedOnTheServer() {
    InfoAnswerer info;
    QWidget *list = openChild("_CNTR");
    QVERIFY(list);
    auto *grid = child<QTableView>(list, "Grid1");
    QCOMPARE(grid->model()->rowCount(), 1);
    EditAnswerer ans([&](DirectoryEdit &d) {
        QCOMPARE(child<QLineEdit>(&d, "Ename")->text(), QStringLiteral("Городской оператор"));
        type(child<QLineEdit>(&d, "Ename"), QStringLiteral("Городская связь"));
        button(&d, "Bsave")->click();
    });
    doubleClickRow(grid, 0);
    QCOMPARE(ans.opened, 1);
    QCOMPARE(value("SELECT NAME FROM CONTRA WHERE CNTR=1"), QStringLiteral("Городская связь"));
    bool shown = false;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        shown = shown || grid->model()->index(0, c).data().toString() == "Городская связь";
    QVERIFY(shown);
    QVERIFY(shoot(main_.get(), QStringLiteral("postgresql_carriers")));
}

// A manager's program directory (installed with office A) that names the offices, its main
// window started.
void PostgresqlWindowsTest::startManager(const QTemporaryDir &dir, const char *offices,
                                         const char *own, const char *shared) {
    for (const char *sub : {"Base", "Temp"})
        QVERIFY(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
    QFile ini(dir.path() + QStringLiteral("/Kvo_main.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[MAIN]\r\nActive=DIAL\r\n[Database]\r\nengine=postgresql\r\n"
                             "connection=host=%1 port=5432 dbname=postgres user=postgres\r\n"
                             "office=%3\r\noffices=%2\r\n%4")
                  .arg(clusterDir_, QString::fromLatin1(offices), QString::fromLatin1(own),
                       *shared ? QStringLiteral("shared=%1\r\n").arg(QString::fromLatin1(shared))
                               : QString())
                  .toUtf8());
    ini.close();
    main_.reset();
    qputenv("KVO_PROGRAM_DIR", (dir.path() + QLatin1Char('/')).toLocal8Bit());
    initProgramState();
    program().periodBegin = QStringLiteral("01.05.2024");
    program().periodEnd = QStringLiteral("31.05.2024");
    main_ = startMain();
}

void PostgresqlWindowsTest::searchAcrossOfficesNamesEachCallsOffice() {
    QTemporaryDir manager;
    startManager(manager, "office_a,office_b");
    QVERIFY(connectedShown(*main_));

    QVERIFY(main_->statusPanel(4)->text().endsWith(QStringLiteral(":5432/postgres, office_a, "
                                                                  "office_b")));
    InfoAnswerer info; // the progress form of each search, and the count
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QCOMPARE(w->calls().recordCount(), 5);
    const QAbstractItemModel *m = child<QTableView>(w, "Grid1")->model();
    const int office = 0;
    QCOMPARE(m->headerData(office, Qt::Horizontal).toString(), QStringLiteral("Офис"));
    QStringList offices;
    for (int r = 0; r < m->rowCount(); ++r)
        offices << m->index(r, office).data().toString();
    QCOMPARE(offices.count("office_a"), 4);
    QCOMPARE(offices.count("office_b"), 1);
    // Each office's subscribers, the same line once.
    auto *ext = child<TWCombo>(w, "Cext");
    QStringList subscribers;
    for (int i = 0; i < ext->count(); ++i)
        subscribers << ext->itemText(i);
    QCOMPARE(subscribers.size(), 3);
    QVERIFY2(subscribers.contains("101 - Приёмная") && subscribers.contains("101 - Бухгалтерия"),
             qPrintable(subscribers.join("; ")));
    QCOMPARE(child<TWCombo>(w, "Cco")->count(), 1);

    choose(ext, QStringLiteral("101"));
    button(w, "Bfind")->click();
    QCOMPARE(w->calls().recordCount(), 3);
    QVERIFY(shoot(main_.get(), QStringLiteral("postgresql_search_offices")));
    // Record numbers repeat across offices: a re-sort returns to the call of the same office.
    auto *grid = child<QTableView>(w, "Grid1");
    QCOMPARE(m->index(2, 0).data().toString(), QStringLiteral("office_b"));
    grid->setCurrentIndex(m->index(2, 1));
    QCOMPARE(w->calls().FieldStr("AVT"), QStringLiteral("1"));
    w->titleClick(5); // the number, ascending in each office
    QCOMPARE(w->calls().FieldStr("DIAL"), QStringLiteral("7777777"));
    QCOMPARE(w->calls().FieldStr("OFFICE"), QStringLiteral("office_b"));
    w->StatClick();
    QVERIFY2(info.texts().contains("Выбрано: 3 записей."), qPrintable(info.texts().join("; ")));
    QVERIFY2(!info.texts().contains("Ошибка выполнения запроса! Отправьте Error.log "
                                    "разработчику."),
             qPrintable(info.texts().join("; ")));
}

void PostgresqlWindowsTest::searchAcrossOfficesReportsAnOfficeWithoutSchema() {
    QTemporaryDir manager;
    startManager(manager, "office_a,office_c");
    QVERIFY(connectedShown(*main_));
    InfoAnswerer info;
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QVERIFY2(info.texts().contains("Ошибка выполнения запроса! Отправьте Error.log разработчику."),
             qPrintable(info.texts().join("; ")));
    QFile log(errorLogFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(log.readAll().contains("office_c"), "Error.log names the office");
    // The window stays and the program goes on.
    QVERIFY(main_->mdi()->activeSubWindow());
    QCOMPARE(main_->statusPanel(0)->text(), QStringLiteral("соединение"));
}

// The exported list of a company-wide search holds every row the window shows, each with its
// office after the fixed columns; the head stays the one report head.
void PostgresqlWindowsTest::searchAcrossOfficesExportsEveryOfficesCalls() {
    QTemporaryDir manager;
    QVERIFY(QFile::copy(programDir_.filePath(QStringLiteral("Kvo_xls.so")),
                        manager.filePath(QStringLiteral("Kvo_xls.so"))));
    startManager(manager, "office_a,office_b");
    QVERIFY(connectedShown(*main_));
    InfoAnswerer info;
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QCOMPARE(w->calls().recordCount(), 5);

    QStringList launched;
    TFexcel::launcher = [&](const QString &, const QStringList &args) {
        launched << args.last();
        return true;
    };
    TFexcel::testHook = [](TFexcel &d) { button(&d, "Bexcel")->click(); };
    main_->ExcelClick();
    TFexcel::testHook = nullptr;
    TFexcel::launcher = nullptr;
    QCOMPARE(launched.size(), 1);
    QFile f(launched.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromStdString(kvo::cp1251ToUtf8(f.readAll().toStdString()));
    const QStringList rows = text.split(QStringLiteral("<tr height=17 style='height:12.75pt'>"));
    // The head's title row, then one row per call.
    QCOMPARE(rows.size(), 1 + 1 + 5);
    QCOMPARE(text.count(QStringLiteral("<td>office_a</td></tr>")), 4);
    QCOMPARE(text.count(QStringLiteral("<td>office_b</td></tr>")), 1);
    QVERIFY(text.contains(QStringLiteral("<td>Приёмная</td>\r\n<td>7777777</td>")));
    QVERIFY(
        rows.at(1).contains(QStringLiteral("Продолжит.</td>\r\n<td class=xl27 width=51 "
                                           "style='border-left:none;width:38pt'>СD</td></tr>")));
}

// "Подробно" on a row of a company-wide list reads that row's office: without a shared schema
// each office has a phone book of its own.
void PostgresqlWindowsTest::searchAcrossOfficesDetailReadsTheRowsOffice() {
    QTemporaryDir c, d;
    for (const auto &[dir, office, who] :
         {std::tuple{&c, "office_c", "Иванов"}, std::tuple{&d, "office_d", "Петров"}}) {
        QVERIFY(install(dir->path(), QString::fromLatin1(office), QString()));
        kvo::Database db((dir->path() + QStringLiteral("/Base")).toStdString());
        for (const QString &s : {
                 QStringLiteral("INSERT INTO BOOK (DIAL, FIO) VALUES ('7777777', '%1')")
                     .arg(QString::fromUtf8(who)),
                 QStringLiteral("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) "
                                "VALUES ('2024-05-15', '12:00:00', 101, '01', '7777777', "
                                "'00:00:30')"),
             })
            db.exec(s.toStdString());
    }
    QTemporaryDir manager;
    startManager(manager, "office_c,office_d", "office_c", "");
    QVERIFY(connectedShown(*main_));
    InfoAnswerer info;
    auto *w = qobject_cast<TFFind *>(openChild("_FindSystem"));
    QVERIFY(w);
    QCOMPARE(w->calls().recordCount(), 2);
    for (int row : {0, 1}) {
        QVERIFY(w->calls().setCurrentRow(row));
        const QString office = w->calls().FieldStr(QStringLiteral("OFFICE"));
        // Shared: a detail that never opens leaves the timer to a later loop.
        auto shown = std::make_shared<QString>();
        QTimer::singleShot(0, [shown] {
            if (auto *dlg = qobject_cast<TFeDial *>(QApplication::activeModalWidget())) {
                *shown = dlg->Einfo->text();
                dlg->reject();
            }
        });
        w->BdialClick();
        QCOMPARE(shown->section(QLatin1Char(' '), 0, 0), office == QLatin1String("office_c")
                                                             ? QStringLiteral("Иванов")
                                                             : QStringLiteral("Петров"));
    }
}

QTEST_MAIN(PostgresqlWindowsTest)
#include "tst_postgresql_windows.moc"
