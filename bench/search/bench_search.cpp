// The search window on a call table of 2,000,000 calls (a year, about 5,500 a day): time until
// the first rows are drawn for the opening month, one subscriber's month, a number part, a
// re-sort, and the count; each beside bare SQLite running the statement as it was before the
// number index and the walk by name (reading the rows the window reads first; SQLite's own LIKE
// and order, without the Russian text rules).
// The window's figure includes its progress notice and drawing the grid. Usage: bench_search [ROWS]
#include "call_table_fill.h"
#include "process_memory.h"
#include "search_statement.h"
#include "tffind.h"

#include "data_module.h"
#include "program_state.h"
#include "routines.h"
#include "tfinfo.h"
#include "twcombo.h"

#include "database.h"
#include "number_index.h"
#include "schema.h"
#include "sql_dialect.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace kvo::admin;

namespace {

// Bare SQLite on the same files: the statement translated from the dialect only.
class Bare {
public:
    explicit Bare(const std::string &base) {
        sqlite3_open(":memory:", &db_);
        sqliteExec(db_,
                   "ATTACH '" + base + "DIAL.DAT' AS DIAL; ATTACH '" + base + "EXT.DAT' AS EXT;");
    }
    ~Bare() { sqlite3_close(db_); }
    // Reads up to rows rows; the time in ms.
    double run(const QStringList &lines, int rows, long long &first) {
        const std::string sql =
            kvo::sql::translate(lines.join(QLatin1Char('\n')).toStdString(), [](std::string_view) {
                return false;
            }).sql;
        QElapsedTimer t;
        t.start();
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bare: %s\n", sqlite3_errmsg(db_));
            return -1;
        }
        first = -1;
        for (int i = 0; i < rows && sqlite3_step(st) == SQLITE_ROW; ++i)
            if (i == 0)
                first = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return t.nsecsElapsed() / 1e6;
    }

private:
    sqlite3 *db_ = nullptr;
};

// What the number index adds to storing a call: calls stored one statement each through the
// engine into a fresh call table (its calls past the index's mark, as the capture's are), with
// its triggers and with them dropped on the same connection; and the look at the index that
// every attach makes, which the capture pays once per line.
void measureStoreCost(const std::string &base) {
    kvo::Database db(base);
    db.exec(
        "CREATE TABLE DIALB (AVT AUTOINC, DAT_RING DATE, TIM_RING TIME, EXT SMALLINT, CO "
        "VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5), UNIQUE PRIMARY KEY (AVT))");
    // In one transaction a round: the disk's flush, the same with and without, stays out.
    auto store = [&db](int n) {
        QElapsedTimer t;
        t.start();
        kvo::Transaction tr(db);
        for (int i = 0; i < n; ++i)
            db.exec("INSERT INTO DIALB (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
                    "('2024-05-01', '10:00:00', 101, '01', '8" +
                    std::to_string(9000000000LL + i * 7919LL) + "', '00:01:00', 'A')");
        tr.commit();
        return t.nsecsElapsed() / 1e3 / n;
    };
    auto *handle = static_cast<sqlite3 *>(db.nativeHandle());
    // The file's insert trigger, whatever its name: the one that queues changes for the index.
    std::string name, number;
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(handle,
                           "SELECT name, sql FROM DIALB.sqlite_master WHERE type = 'trigger' AND "
                           "sql LIKE '%AFTER INSERT%'",
                           -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) {
            name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            number = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        }
        sqlite3_finalize(st);
    }
    if (number.find('"') == std::string::npos) {
        std::printf("store one call: no insert trigger in the call table's file\n");
        db.exec("DROP TABLE DIALB");
        return;
    }
    // Rounds taken in turn, the median of each kind: the machine's other work varies more than
    // this.
    std::vector<double> with, without;
    store(50); // warm
    for (int round = 0; round < 7; ++round) {
        with.push_back(store(400));
        sqliteExec(handle, "DROP TRIGGER IF EXISTS DIALB.\"" + name + "\"");
        without.push_back(store(400));
        sqliteExec(handle, "CREATE TRIGGER IF NOT EXISTS DIALB." + number.substr(number.find('"')));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 1000; ++i)
        kvo::number_index::readySqlite(handle, "DIALB");
    std::printf("store one call: %.1f us with the insert trigger, %.1f us without "
                "(%+.1f %%); the index's look at attach %.1f us\n",
                median(with), median(without),
                (median(with) - median(without)) * 100 / median(without),
                t.nsecsElapsed() / 1e3 / 1000);
    db.exec("DROP TABLE DIALB");
}

struct Figure {
    const char *name;
    double windowMs;
    double bareMs;
    double targetMs;
};

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const long rows = argc > 1 ? std::atol(argv[1]) : 2000000;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Base"));
    QDir(dir.path()).mkpath(QStringLiteral("Temp"));
    const std::string base = (dir.path() + QStringLiteral("/Base/")).toStdString();
    {
        kvo::Database db(base);
        kvo::createInstallationTables(db);
        for (int e = 100; e < 300; ++e)
            db.exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(e) + ", 'Отдел " +
                    std::to_string(e) + "')");
        for (int c = 0; c < 16; ++c)
            db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('" +
                    QString::asprintf("%02d", c).toStdString() + "', '555" +
                    std::to_string(1000 + c) + "', 1)");
    }
    QFile ini(dir.path() + QStringLiteral("/Kvo_main.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[MAIN]\r\nActive=DIAL\r\n") <= 0)
        return 1;
    ini.close();
    QElapsedTimer fill;
    fill.start();
    if (!fillCalls(base + "DIAL.DAT", rows))
        return 1;
    std::printf("filled %ld calls in %lld ms\n", rows, static_cast<long long>(fill.elapsed()));
    {
        // What the engine keeps beside the calls is made sure of when it first meets the table;
        // the calls a fill stored past the number index's mark are added by the first search.
        QElapsedTimer first;
        first.start();
        kvo::Database db(base);
        db.queryValue("SELECT AVT FROM DIAL WHERE AVT IS NULL");
        const qint64 attached = first.elapsed();
        kvo::number_index::formFor(db, "DIAL");
        std::printf("first attach after the fill: %lld ms; first number search adds the calls to "
                    "the number index: %lld ms; DIAL.DAT %lld MB\n",
                    static_cast<long long>(attached),
                    static_cast<long long>(first.elapsed() - attached),
                    db.tableFileInfo("DIAL").bytes / (1024 * 1024));
    }
    qputenv("KVO_PROGRAM_DIR", dir.path().toLocal8Bit());
    initProgramState();
    loadActiveTable();
    setTodayForTests(QDate(2024, 12, 20)); // the opening month: 1 to 20 December
    TFinfo::testHook = [](TFinfo &w) {
        if (w.mode() != InfoProgress)
            w.close();
    };
    DataModule data;
    data.connectBase();
    Bare bare(base);
    std::vector<Figure> figures;

    auto *w = new TFFind;
    w->resize(1200, 800);
    QElapsedTimer t;
    t.start();
    w->show();
    w->grab();
    figures.push_back(
        {"open: look-ups and this month, first rows drawn", t.nsecsElapsed() / 1e6, 0, 500});
    Query &q = w->calls();
    long long first = 0;
    figures.back().bareMs = bare.run(q.SQL, Query::kFetchBatch, first);

    auto box = [w](const char *name) { return w->findChild<QLineEdit *>(QLatin1String(name)); };
    auto *ext = w->findChild<TWCombo *>(QStringLiteral("Cext"));
    // Runs a search (or another action) and draws its first rows; best of three.
    auto measure = [&](const char *name, double target, const std::function<void()> &act,
                       bool countOnly = false) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            t.restart();
            act();
            w->grab();
            best = std::min(best, t.nsecsElapsed() / 1e6);
        }
        // Bare SQLite runs the statement as it was before the number index and the walk by name.
        const QStringList sql =
            countOnly ? search::countStatement(QStringLiteral("DIAL"), w->criteria())
                      : search::statement(QStringLiteral("DIAL"), w->criteria(), w->sortOrder());
        double bareBest = 1e300;
        for (int i = 0; i < 3; ++i)
            bareBest = std::min(bareBest, bare.run(sql, countOnly ? 1 : Query::kFetchBatch, first));
        figures.push_back({name, best, bareBest, target});
    };

    measure("this month again (F3)", 500, [&] { w->BfindClick(); });
    measure(
        "count of this month", 1000, [&] { w->StatClick(); }, true);
    // Number parts over the whole table in the opening order, newest first.
    box("Edatn")->clear();
    box("Edial")->setText(QStringLiteral("1234"));
    measure("number part '%1234%', whole table", 100, [&] { w->BfindClick(); });
    measure(
        "count of number part, whole table", 100, [&] { w->StatClick(); }, true);
    box("Edial")->setText(QStringLiteral("123"));
    measure("number part '%123%', whole table", 100, [&] { w->BfindClick(); });
    measure(
        "count of number part '%123%', whole table", 100, [&] { w->StatClick(); }, true);
    box("Edial")->setText(QStringLiteral("9876543"));
    measure("number part '%9876543%', whole table", 100, [&] { w->BfindClick(); });
    box("Edial")->clear();
    box("Edatn")->setText(QStringLiteral("01.12.2024"));
    w->BfindClick();
    measure("re-sort this month by number, back to the call", 1000, [&] { w->titleClick(4); });
    measure("re-sort this month by date and time", 500, [&] { w->titleClick(0); });
    ext->setCurrentIndex(50);
    box("Edatn")->setText(QStringLiteral("01.11.2024"));
    box("Edatk")->setText(QStringLiteral("30.11.2024"));
    measure("one subscriber's month", 100, [&] { w->BfindClick(); });
    ext->setCurrentIndex(-1);
    box("Edatk")->clear();
    box("Edatn")->clear();
    // Sorted by an order an index serves: a part of three digits (one call in about 150) walks
    // the index, a part of four (one in about 1,700) reads the calls that hold it. The order is
    // set on a search of a few calls, so the return to the current call stays out.
    auto numberParts = [&](const char *three, const char *four) {
        box("Edial")->setText(QStringLiteral("123"));
        measure(three, 100, [&] { w->BfindClick(); });
        box("Edial")->setText(QStringLiteral("1234"));
        measure(four, 100, [&] { w->BfindClick(); });
        box("Edial")->setText(QStringLiteral("9876543"));
    };
    numberParts("number part '%123%', whole table, by date and time",
                "number part '%1234%', whole table, by date and time");
    w->titleClick(2);
    numberParts("number part '%123%', whole table, by subscriber",
                "number part '%1234%', whole table, by subscriber");
    w->titleClick(6);
    numberParts("number part '%123%', whole table, by line",
                "number part '%1234%', whole table, by line");
    w->titleClick(3);
    numberParts("number part '%123%', whole table, by subscriber name",
                "number part '%1234%', whole table, by subscriber name");
    w->titleClick(0);
    box("Edial")->clear();
    measure("whole table, newest first", 500, [&] { w->BfindClick(); });
    measure(
        "count of the whole table", 1000, [&] { w->StatClick(); }, true);
    // The subscribers walked in name order; the click then reads up to 100,000 rows to find
    // the call that was current (bare: every row sorted by name, the first rows read).
    measure("re-sort whole table by subscriber name", 0, [&] { w->titleClick(3); });
    measure("whole table by subscriber name again (F3)", 1000, [&] { w->BfindClick(); });

    measureStoreCost(base);

    bool ok = true;
    for (const Figure &f : figures) {
        const bool met = f.targetMs <= 0 || f.windowMs <= f.targetMs;
        ok = ok && met;
        std::printf("%-58s %8.1f ms  bare %8.1f ms  x%6.2f", f.name, f.windowMs, f.bareMs,
                    f.bareMs > 0 ? f.windowMs / f.bareMs : 0.0);
        if (f.targetMs > 0)
            std::printf("  (target %4.0f ms: %s)", f.targetMs, met ? "met" : "MISSED");
        std::printf("\n");
    }
    std::printf("peak RSS %ld KB\n", statusKb("VmHWM:"));
    delete w;
    return ok ? 0 : 1;
}
