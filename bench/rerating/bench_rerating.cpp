// Stored costs at scale: re-rating a month of 50,000 calls after a change of prices (the
// first rating, which stores every call, and a re-rating that changes most of them), and a
// running total over a million stored costs read back as money beside the exact sum written,
// and the money charts over them beside the count and minute charts.
#include <QLocale>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "database.h"
#include "database_lookups.h"
#include "installation.h"
#include "rating_book.h"
#include "schema.h"
#include "stat_statement.h"
#include "statement_runner.h"
#include "stored_costs.h"

using namespace std::chrono;
namespace fs = std::filesystem;
using namespace kvo::admin;

namespace {

double msSince(steady_clock::time_point t) {
    return duration<double, std::milli>(steady_clock::now() - t).count();
}

void exec(const std::string &file, const std::string &sql) {
    sqlite3 *db = nullptr;
    char *err = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, ("BEGIN IMMEDIATE;" + sql + ";COMMIT").c_str(), nullptr, nullptr, &err) !=
            SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), err ? err : sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
}

std::string upTo(long n) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n) + ")\n";
}

// A program directory with every table, the rating tables too.
std::string programDir(const fs::path &dir) {
    fs::create_directories(dir / "Base");
    fs::create_directories(dir / "Temp");
    std::ofstream(dir / "Kvo_main.ini")
        << "[MAIN]\r\nActive=DIAL\r\n[Tarifikator]\r\nMkod=8\r\nDelayYes=1\r\nDelaySec=5\r\n";
    const std::string base = (dir / "Base").string();
    kvo::Database db(base);
    kvo::createInstallationTables(db);
    kvo::createRatingTables(db);
    return base;
}

// 16 lines of 4 carriers, 10,000 zones, 500 subscribers; a dated price with blocks and a fee
// for every tenth zone and day and evening prices for local calls; a month of calls, a quarter
// each long distance (to every zone), local, incoming and other local numbers.
void fillMonth(const std::string &base, long calls) {
    exec(base + "/CONTRA.DAT",
         "INSERT INTO CONTRA (CNTR, NAME) " + upTo(4) + "SELECT i, 'Оператор ' || i FROM n");
    exec(base + "/CO.DAT", "INSERT INTO CO (CO, NAME, CNTR) " + upTo(16) +
                               "SELECT printf('%02d', i), 'Линия ' || i, 1 + i % 4 FROM n");
    exec(base + "/TARIF.DAT",
         "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) " + upTo(10000) +
             "SELECT CASE WHEN i <= 4 THEN '00000' ELSE CAST(300 + i AS TEXT) END, "
             "CASE WHEN i <= 4 THEN i ELSE 1 + i % 4 END, "
             "CASE WHEN i <= 4 THEN 'Местные соединения' ELSE 'Зона ' || i END, "
             "CASE WHEN i <= 4 THEN 0.5 ELSE 0.5 + (i % 700) / 100.0 END, "
             "CASE WHEN i <= 4 THEN 1 ELSE 0 END FROM n");
    exec(base + "/TARIFP.DAT",
         "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC) " + upTo(1000) +
             "SELECT CAST(300 + i * 10 AS TEXT), 1 + (i * 10) % 4, '2024-01-15', 1.25, 60, 60, "
             "0.1, NULL FROM n;"
             "INSERT INTO TARIFP (SIGN, CNTR, TS) " +
             upTo(4) + "SELECT '00000', i, 0.5 FROM n");
    exec(base + "/TARIFT.DAT", "INSERT INTO TARIFT (SIGN, CNTR, DAYS, TFROM, TTO, TS) " + upTo(4) +
                                   "SELECT '00000', i, 31, 28800, 72000, 0.8 FROM n");
    exec(base + "/EXT.DAT",
         "INSERT INTO EXT (EXT, NAME) " + upTo(500) + "SELECT 99 + i, 'Отдел ' || i FROM n");
    exec(base + "/DIAL.DAT",
         "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) " + upTo(calls) +
             "SELECT date('2024-01-01', '+' || (i * 31 / " + std::to_string(calls + 1) +
             ") || ' days'), time((i * 7919) % 86400, 'unixepoch'), 100 + i % 500, "
             "printf('%02d', 1 + i % 16), "
             "CASE i % 4 WHEN 0 THEN '8' || CAST(305 + i % 9996 AS TEXT) || "
             "substr(CAST(10000000 + i AS TEXT), 2, 7) "
             "WHEN 1 THEN CAST(2000000 + (i * 7) % 250000 AS TEXT) "
             "WHEN 2 THEN 'In' || CAST(3000000 + i % 999999 AS TEXT) "
             "ELSE CAST(5000000 + i % 999999 AS TEXT) END, "
             "time(1 + i % 1800, 'unixepoch'), 'A' FROM n");
}

struct Timed {
    double rateMs = 0, storeMs = 0;
    int calls = 0, changed = 0;
};

Timed rerateAndStore(const fs::path &dir) {
    Installation in(QString::fromStdString(dir.string()));
    kvo::Database &db = in.database();
    const QString table = in.activeTable();
    DatabaseLookups lookups(db);
    Timed t;
    const auto start = steady_clock::now();
    const RatingBook book = loadRatingBook(db);
    const Rerating r = rerate(db, lookups, table, QStringLiteral("01.01.2024"),
                              QStringLiteral("31.01.2024"), in.tarif(), &book);
    if (r.status != Rerating::Status::Done) {
        std::fprintf(stderr, "the re-rating failed\n");
        std::exit(1);
    }
    t.rateMs = msSince(start);
    const auto write = steady_clock::now();
    stored_costs::store(db, table, r.changes);
    t.storeMs = msSince(write);
    t.calls = r.calls;
    t.changed = r.changedCalls();
    return t;
}

void report(const char *what, const Timed &t) {
    std::printf("%-44s %6d calls, %6d changed: priced %7.0f ms (%5.1f us a call), written "
                "%6.0f ms; %5.2f s in all\n",
                what, t.calls, t.changed, t.rateMs, t.rateMs * 1000 / std::max(1, t.calls),
                t.storeMs, (t.rateMs + t.storeMs) / 1000);
}

// A million stored costs read back as money: the running total beside the exact sum of the
// ten-thousandths written, and beside the engine's own SUM.
void millionCosts(const fs::path &dir, long rows) {
    const std::string base = programDir(dir);
    exec(base + "/CONTRA.DAT",
         "INSERT INTO CONTRA (CNTR, NAME) " + upTo(4) + "SELECT i, 'Оператор ' || i FROM n");
    exec(base + "/CO.DAT", "INSERT INTO CO (CO, NAME, CNTR) " + upTo(16) +
                               "SELECT printf('%02d', i), 'Линия ' || i, 1 + i % 4 FROM n");
    // 500 subscribers in 20 departments.
    exec(base + "/EXT.DAT",
         "INSERT INTO EXT (EXT, NAME) " + upTo(500) + "SELECT 99 + i, 'Отдел ' || (i % 20) FROM n");
    // A year of calls; costs of 0.0000 to 10.0002 and every 97th call a large one: none a
    // binary fraction holds.
    exec(base + "/DIAL.DAT",
         "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD, COST, ZONE) " +
             upTo(rows) + "SELECT date('2024-01-01', '+' || (i * 366 / " +
             std::to_string(rows + 1) +
             ") || ' days'), '10:00:00', 100 + i % 500, printf('%02d', 1 + i % 16), "
             "CAST(1000000 + i % 8999999 AS TEXT), time(i % 1800, 'unixepoch'), 'A', "
             "((CASE WHEN i % 97 = 0 THEN 999999999999 ELSE 0 END) + (i * 7919) % 100003) / "
             "10000.0, 'Зона' FROM n");
    kvo::Money written;
    for (long i = 1; i <= rows; ++i)
        written += kvo::Money::fromRaw((i % 97 == 0 ? 999999999999LL : 0) + i * 7919LL % 100003);
    kvo::Database db(base);
    const auto start = steady_clock::now();
    kvo::Money total;
    long n = 0;
    auto c = db.query("SELECT COST FROM DIAL");
    while (c->next()) {
        total += kvo::Money::parse(c->text(0), kvo::Rounding::Exact);
        ++n;
    }
    const double ms = msSince(start);
    const std::string engineSum = db.queryValue("SELECT SUM(COST) FROM DIAL");
    std::printf("running total of %ld stored costs: %s (%s the sum written, %s), read in %.0f "
                "ms; the engine's SUM(COST): %s\n",
                n, total.toPlainString().c_str(), total == written ? "equal to" : "NOT EQUAL TO",
                written.toPlainString().c_str(), ms, engineSum.c_str());
    if (total != written)
        std::exit(1);

    // The money charts beside the count and minute charts of the same grouping, from the
    // summaries as the window and kvo-report draw them: the best of three runs each.
    using namespace kvo::admin;
    DatabaseRunner runner(db);
    for (int tag : {0, 1, 24, 15, 27, 5, 26, 28, 30, 32}) {
        const stat::ChartItem *item = stat::chartItem(tag);
        stat::ChartRequest r{QStringLiteral("DIAL"), QStringLiteral("8"),
                             QStringLiteral("01.03.2024"), QStringLiteral("31.03.2024"), true};
        double best = 1e18;
        qsizetype bars = 0;
        for (int round = 0; round < 3; ++round) {
            const auto t = steady_clock::now();
            const stat::ChartOutcome out = stat::build(*item, r, runner);
            best = std::min(best, msSince(t));
            bars = out.bars.size();
            if (out.failed) {
                std::fprintf(stderr, "chart %d failed\n", tag);
                std::exit(1);
            }
        }
        std::printf("chart %2d: %4lld bars in %7.1f ms  %s\n", tag, static_cast<long long>(bars),
                    best, stat::captionBefore(*item).toStdString().c_str());
    }
}

} // namespace

int main(int argc, char **argv) {
    // Dates in the Russian form, as the programs read them.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const long calls = argc > 1 ? std::atol(argv[1]) : 50000;
    const long costs = argc > 2 ? std::atol(argv[2]) : 1000000;
    const fs::path root =
        fs::temp_directory_path() / ("kvo-bench-rerating-" + std::to_string(getpid()));
    fs::remove_all(root);
    fillMonth(programDir(root / "month"), calls);
    report("first rating (every call stored)", rerateAndStore(root / "month"));
    exec((root / "month" / "Base" / "TARIF.DAT").string(),
         "UPDATE TARIF SET TS = TS + 0.0123 WHERE SYS = 0");
    report("re-rating after a change of 9,996 prices", rerateAndStore(root / "month"));
    report("re-rating with nothing to change", rerateAndStore(root / "month"));
    millionCosts(root / "million", costs);
    fs::remove_all(root);
    return 0;
}
