// LIKE with the Russian text rules against SQLite's own, on a call table of a million rows: a
// number search ('%123%') may cost at most twice as much.
#include "call_table_fill.h"
#include "database.h"
#include "russian_text.h"
#include "schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// The highest allowed ratio of the Russian rules' time to SQLite's own; it is checked only for the
// '%123%' search.
constexpr double kTargetRatio = 2.0;

double msSince(steady_clock::time_point t) {
    return duration<double, std::milli>(steady_clock::now() - t).count();
}

// Runs a statement that returns one value. A prepare error ends the program, and a statement that
// returns no row gives -1.
long long count(sqlite3 *db, const char *sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// Best of five after one warm-up run, so both sides read the file from the page cache.
double bestMs(sqlite3 *db, const char *sql, long long &found) {
    // The warm-up run is also the one whose row count is reported.
    found = count(db, sql);
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        auto t = steady_clock::now();
        count(db, sql);
        best = std::min(best, msSince(t));
    }
    return best;
}

// Numbers of 7 to 11 digits (city, long distance, mobile), spread by a multiplicative hash.
void fillCallTable(sqlite3 *db, long rows) {
    // Rows i = 1 to rows come from a recursive CTE. Each date is i % 366 days after 2024-01-01,
    // and each number is the first 7 + (i * 13) % 5 digits of an 11-digit value. For i = 1:
    // 10000000000 + 2654435768 = 12654435768, cut to 10 digits, gives '1265443576'. Any failure
    // ends the program.
    if (!insertWithoutIndexes(
            db, "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\n"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(rows) +
                    ")\n"
                    "SELECT date('2024-01-01', '+' || (i % 366) || ' days'), time(i % 86400, "
                    "'unixepoch'), 100 + i % 200, printf('%02d', i % 16), substr(CAST(10000000000 "
                    "+ (i * 2654435761 + 7) % 90000000000 AS TEXT), 1, 7 + (i * 13) % 5), NULL, "
                    "time(i % 3600, 'unixepoch') FROM n"))
        std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const fs::path dir = fs::temp_directory_path() / ("kvo-bench-like-" + std::to_string(getpid()));
    fs::create_directories(dir / "Base");
    const std::string base = (dir / "Base").string();

    auto t = steady_clock::now();
    {
        kvo::Database engine(base);
        engine.exec(kvo::callTableCreateStatement("DIAL"));
    }
    // The file is opened without SQLITE_OPEN_CREATE, so it must already exist from the block
    // above.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((base + "/DIAL.DAT").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "cannot open the call table: %s\n", sqlite3_errmsg(db));
        // The temporary directory is removed on this early exit too.
        fs::remove_all(dir);
        return 1;
    }
    fillCallTable(db, rows);
    std::printf("filled %ld calls in %.0f ms\n", rows, msSince(t));

    const char *numberSearch = "SELECT COUNT(*) FROM DIAL WHERE DIAL LIKE '%123%'";
    // "_" leaves the byte route: every character goes through the folding matcher.
    const char *wildcardSearch = "SELECT COUNT(*) FROM DIAL WHERE DIAL LIKE '%12_4%'";
    long long plainFound = 0, ruFound = 0, plainWild = 0, ruWild = 0;
    const double plain = bestMs(db, numberSearch, plainFound);
    const double plainW = bestMs(db, wildcardSearch, plainWild);
    // The plain runs come first; once the rules are installed on this connection, the same queries
    // go through them.
    kvo::installRussianTextRules(db);
    const double ru = bestMs(db, numberSearch, ruFound);
    const double ruW = bestMs(db, wildcardSearch, ruWild);
    // The connection is closed before its directory is removed.
    sqlite3_close(db);
    fs::remove_all(dir);

    std::printf("LIKE '%%123%%'  SQLite's own:  %lld rows in %.1f ms\n", plainFound, plain);
    // The target is met when the Russian-rules time is at most kTargetRatio times SQLite's own.
    std::printf("LIKE '%%123%%'  Russian rules: %lld rows in %.1f ms (x%.2f, target x%.1f: %s)\n",
                ruFound, ru, ru / plain, kTargetRatio,
                ru <= kTargetRatio * plain ? "met" : "MISSED");
    std::printf("LIKE '%%12_4%%' SQLite's own:  %lld rows in %.1f ms\n", plainWild, plainW);
    std::printf("LIKE '%%12_4%%' Russian rules: %lld rows in %.1f ms (x%.2f)\n", ruWild, ruW,
                ruW / plainW);
    // Differing counts fail the run even when the timing target is met.
    if (plainFound != ruFound || plainWild != ruWild) {
        std::fprintf(stderr, "the two LIKEs found different rows\n");
        return 1;
    }
    return 0;
}
