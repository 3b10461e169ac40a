// PostgreSQL beside SQLite, on a throw-away cluster of its own (tests/pg_cluster.sh):
//  - the capture cycle (dlopen Kvo_dll.so, AddToDBI, dlclose per line) over the Unix socket and
//    over TCP on 127.0.0.1, in lines per second (target 250, as on SQLite);
//  - on CALLS calls (1,000,000; 10,000,000 with KVO_BENCH_BIG=1) on both engines: a few search
//    and chart statements; every chart as the statistics window builds it from the call
//    summaries (whole table or a year: target 300 ms; a month: 50 ms); a number part over the
//    whole table, first rows and count, as the search window asks (target 100 ms); the peak
//    memory of this program and of the server process; PostgreSQL's time as a ratio of SQLite's;
//  - every call read through one cursor on both engines, with the growth of the peak resident
//    memory while it is read (rows stream on both: the growth stays far below the result's size).
// The calls are those of fillCalls (bench/call_table_fill.h) on both: on SQLite as it fills them,
// on PostgreSQL by one INSERT ... SELECT over generate_series with the table's indexes dropped
// and its summary trigger off; the first attach builds the indexes, the number index and the
// summaries again (timed). The server runs with its default settings (shared_buffers 128 MB).
//   bench_postgresql [LINES [CALLS]]   (KVO_BENCH_KEEP=1: the cluster is left running)
#include "call_table_fill.h"
#include "process_memory.h"
#include "search_statement.h"
#include "stat_statement.h"
#include "statement_runner.h"

#include "database.h"
#include "number_index.h"
#include "russian_text.h"
#include "schema.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string dirFor(const std::string &name) {
    std::string d = fs::temp_directory_path().string() + "/kvo-bench-pg-" + name + "-" +
                    std::to_string(::getpid()) + "/";
    fs::remove_all(d);
    for (const char *sub : {"Base", "Filters", "Temp"})
        fs::create_directories(d + sub);
    return d;
}

void writeIni(const std::string &dir, const std::string &connection) {
    std::ofstream(dir + "Filters/Test.ini", std::ios::binary)
        << "[Main]\r\ntitle=Test\r\n[Filter]\r\ndate_f=mm/dd/yy\r\n";
    std::ofstream ini(dir + "Kvo_main.ini", std::ios::binary);
    ini << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n";
    if (!connection.empty())
        ini << "[Database]\r\nengine=postgresql\r\nconnection=" << connection << "\r\n";
}

void captureRound(const char *what, const std::string &connection, int lines) {
    const std::string dir = dirFor("capture");
    writeIni(dir, connection);
    {
        kvo::Database db(dir + "Base/");
        kvo::createInstallationTables(db);
    }
    setenv("KVO_PROGRAM_DIR", dir.c_str(), 1);
    const std::string line = "03/15/24 10:15AM  101 01 321                            00:01'23";
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) {
        void *lib = dlopen(KVO_DLL, RTLD_NOW | RTLD_LOCAL);
        auto add = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "AddToDBI"));
        add(line.c_str());
        dlclose(lib);
    }
    const double s = seconds(start);
    kvo::Database db(dir + "Base/");
    std::printf("capture %-22s %6d lines  %8.1f lines/s  (%s rows stored)\n", what, lines,
                lines / s, db.queryValue("SELECT COUNT(*) FROM DIAL").c_str());
    fs::remove_all(dir);
}

// Subscribers, carriers and lines as bench_statistics has them, so the charts have their bars.
void fillDirectories(kvo::Database &db) {
    for (int e = 100; e < 300; ++e)
        db.exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(e) + ", 'Отдел " +
                std::to_string(e) + "')");
    for (int k = 1; k <= 4; ++k)
        db.exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (" + std::to_string(k) + ", 'Оператор " +
                std::to_string(k) + "')");
    for (int c = 0; c < 16; ++c) {
        char co[8];
        std::snprintf(co, sizeof co, "%02d", c);
        db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('" + std::string(co) + "', '555" +
                std::to_string(1000 + c) + "', " + std::to_string(1 + c % 4) + ")");
    }
}

// The calls of fillCalls (bench/call_table_fill.h), row for row, in one INSERT ... SELECT over
// generate_series, with the table's indexes dropped and its summary trigger off while it runs
// (kept up row by row they would take most of an hour at ten million calls). The trigger is
// turned on again; the summaries, now short of every call, and the missing indexes are made
// again by the engine when a fresh connection first attaches the table.
bool fillCallsPostgres(const std::string &psql, long calls) {
    const std::string perDay = std::to_string(std::max(1L, calls / 366));
    const std::string file = fs::temp_directory_path().string() + "/kvo-bench-pg-fill-" +
                             std::to_string(::getpid()) + ".sql";
    std::ofstream(file)
        << "SET client_min_messages = warning;\n"
           "ALTER TABLE dial DISABLE TRIGGER USER;\n"
           "DO $$DECLARE r record; BEGIN FOR r IN SELECT x.indexrelid::regclass AS name FROM "
           "pg_index x WHERE x.indrelid = 'dial'::regclass AND NOT EXISTS (SELECT 1 FROM "
           "pg_constraint c WHERE c.conindid = x.indexrelid) LOOP EXECUTE 'DROP INDEX ' || "
           "r.name; END LOOP; END$$;\n"
           "INSERT INTO dial (dat_ring, tim_ring, ext, co, dial, duration, cd)\n"
           "SELECT to_char(date '2024-01-01' + (i / "
        << perDay << ")::int, 'YYYY-MM-DD'), ((i % " << perDay << ") * 86399 / " << perDay
        << " * interval '1 second')::time::text, 100 + (i * 7919) % 200, lpad((i % 16)::text, "
           "2, '0'), substr((10000000000 + (i * 2654435761 + 7) % 90000000000)::text, 1, "
           "(7 + (i * 13) % 5)::int), ((i * 37) % 3600 * interval '1 second')::time::text, "
           "CASE WHEN i % 3 = 0 THEN 'NA' ELSE 'A' END\nFROM generate_series(0::bigint, "
        << calls - 1
        << ") AS i;\n"
           "ALTER TABLE dial ENABLE TRIGGER USER;\n";
    const bool ok = std::system((psql + " -v ON_ERROR_STOP=1 -f " + file).c_str()) == 0;
    fs::remove(file);
    return ok;
}

// A server process's memory: "VmHWM:" its peak since the last reset, "VmRSS:" now; -1 when
// unreadable (another user's process without the rights).
long processKb(long pid, const char *key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void resetPeak(long pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double timed(kvo::Database &db, const std::string &sql, long *rows) {
    const auto start = Clock::now();
    auto c = db.query(sql);
    long n = 0;
    while (c->next()) {
        for (int i = 0; i < c->columnCount(); ++i)
            (void)c->text(i);
        ++n;
    }
    *rows = n;
    return seconds(start);
}

// Time and peak resident growth (KB) of reading a whole result; the peak is reset first.
double readAll(kvo::Database &db, const std::string &sql, long *rows, long *peakKb) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = statusKb("VmRSS:");
    const double s = timed(db, sql, rows);
    *peakKb = statusKb("VmHWM:") - base;
    return s;
}

const char *name(kvo::Database &db) {
    return db.engine() == kvo::Engine::Sqlite ? "SQLite" : "PostgreSQL";
}

constexpr double kMonthTargetMs = 50;
constexpr double kWholeTargetMs = 300;
constexpr double kNumberPartTargetMs = 100;

// Best of three runs of what, in ms (the first run warms the caches).
template <class F> double bestOfThree(F what) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        what();
        best = std::min(best, seconds(start) * 1000);
    }
    return best;
}

// The twenty charts as the statistics window builds them, from the summaries, on both engines:
// every chart over the whole table (a year for those with a period) and the period charts over
// a month too. The bars must be the same on both.
void charts(kvo::Database &a, kvo::Database &b, bool &met) {
    using namespace kvo::admin;
    DatabaseRunner ra(a), rb(b);
    {
        // The first reader fills SQLite's summaries; PostgreSQL's were built on attach.
        stat::ChartRequest r{"DIAL", "8", "01.01.2024", "31.12.2024", true};
        const auto start = Clock::now();
        stat::build(stat::chartItems().front(), r, ra);
        std::printf("first chart on SQLite (fills the summaries) %.1f s\n", seconds(start));
    }
    struct Span {
        const char *name;
        QString begin, end;
        double target;
    };
    const Span month{"month", "01.03.2024", "31.03.2024", kMonthTargetMs};
    const Span year{"year", "01.01.2024", "31.12.2024", kWholeTargetMs};
    std::printf("%-4s %-40s %-5s %5s %10s %10s %7s\n", "tag", "chart", "span", "bars", "SQLite ms",
                "PgSQL ms", "ratio");
    for (const stat::ChartItem &item : stat::chartItems()) {
        std::vector<Span> spans{year};
        if (item.needsPeriod)
            spans.insert(spans.begin(), month);
        for (const Span &span : spans) {
            const stat::ChartRequest r{"DIAL", "8", span.begin, span.end, true};
            stat::ChartOutcome oa, ob;
            const double ta = bestOfThree([&] { oa = stat::build(item, r, ra); });
            const double tb = bestOfThree([&] { ob = stat::build(item, r, rb); });
            const bool same = !oa.failed && !ob.failed && oa.bars == ob.bars;
            const bool ok = same && ta <= span.target && tb <= span.target;
            met = met && ok;
            const QString caption = stat::captionBefore(item).isEmpty()
                                        ? stat::caption(item, QString(), QString())
                                        : stat::captionBefore(item);
            std::printf("%-4d %s %-5s %5d %10.1f %10.1f %7.2f  (target %3.0f ms: %s)%s\n", item.tag,
                        qPrintable(caption.left(40).leftJustified(40)),
                        item.needsPeriod ? span.name : "whole", static_cast<int>(oa.bars.size()),
                        ta, tb, tb / ta, span.target, ok ? "met" : "MISSED",
                        same ? "" : "  BARS DIFFER");
            if (ob.failed)
                std::printf("     PostgreSQL: %s\n", qPrintable(ob.failure.error));
        }
    }
}

// A number part over the whole table as the search window asks for it: the first rows in the
// opening order (newest first) and the count, on both engines; a part of three digits (one call
// in about 150) and one of four (one in about 1,700).
void numberParts(kvo::Database &a, kvo::Database &b, bool &met) {
    using namespace kvo::admin;
    std::printf("%-42s %10s %10s %7s %8s\n", "number part, whole table", "SQLite ms", "PgSQL ms",
                "ratio", "rows");
    for (const char *part : {"123", "1234"}) {
        CallCriteria c;
        c.dial = QString::fromLatin1(part);
        std::vector<std::string> first[2];
        std::string count[2];
        double firstMs[2], countMs[2];
        int i = 0;
        for (kvo::Database *db : {&a, &b}) {
            // As the window: what the engine offers is asked for each search.
            firstMs[i] = bestOfThree([&] {
                const auto access = search::accessFor(*db, "DIAL", c);
                const auto cursor =
                    db->query(search::statement("DIAL", c, search::kDefaultOrder, access)
                                  .join('\n')
                                  .toStdString());
                first[i].clear();
                while (first[i].size() < 256 && cursor->next()) // the window's first batch
                    first[i].push_back(cursor->text(0));
            });
            countMs[i] = bestOfThree([&] {
                const auto access = search::accessFor(*db, "DIAL", c);
                count[i] = db->queryValue(
                    search::countStatement("DIAL", c, access).join('\n').toStdString());
            });
            ++i;
        }
        const bool sameRows = first[0] == first[1], sameCount = count[0] == count[1];
        for (int k = 0; k < 2; ++k) {
            const double ta = k ? countMs[0] : firstMs[0], tb = k ? countMs[1] : firstMs[1];
            const bool ok = (k ? sameCount : sameRows) && ta <= kNumberPartTargetMs &&
                            tb <= kNumberPartTargetMs;
            met = met && ok;
            std::printf("'%%%s%%' %-34s %10.1f %10.1f %7.2f %8s  (target %3.0f ms: %s)%s\n", part,
                        k ? "count" : "first rows", ta, tb, tb / ta,
                        k ? count[0].c_str() : std::to_string(first[0].size()).c_str(),
                        kNumberPartTargetMs, ok ? "met" : "MISSED",
                        (k ? sameCount : sameRows) ? "" : "  ROWS DIFFER");
        }
    }
}

// Every table of the server's default schema, with what the engine keeps beside them.
void dropTables(const std::string &psql) {
    std::system((psql + " -c \"SET client_min_messages = warning; DO \\$\\$DECLARE r record; "
                        "BEGIN FOR r IN SELECT tablename FROM pg_tables WHERE schemaname = "
                        "'public' LOOP EXECUTE 'DROP TABLE IF EXISTS ' || quote_ident(r.tablename) "
                        "|| ' CASCADE'; END LOOP; END\\$\\$\" >/dev/null")
                    .c_str());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000;
    long calls = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    if (argc <= 2 && std::getenv("KVO_BENCH_BIG"))
        calls = 10'000'000;
    const std::string cluster = "/tmp/kvo-bench-pg-" + std::to_string(::getpid());
    setenv("KVO_PG_LISTEN", "127.0.0.1", 1);
    setenv("KVO_PG_PORT", "54329", 1);
    if (std::system((std::string(PG_CLUSTER_SH) + " start " + cluster).c_str()) != 0 ||
        !fs::exists(cluster + "/connection")) {
        std::printf("no PostgreSQL server: nothing measured\n");
        return 0;
    }
    const std::string socket = "host=" + cluster + " port=54329 dbname=postgres user=postgres";
    const std::string tcp = "host=127.0.0.1 port=54329 dbname=postgres user=postgres";
    // KVO_BENCH_KEEP=1: the server is left running with its slow statements logged, for EXPLAIN.
    const bool keep = std::getenv("KVO_BENCH_KEEP") != nullptr;
    const std::string psql = "psql -X -q -h " + cluster + " -p 54329 -U postgres -d postgres";
    int status = 0;
    try {
        captureRound("SQLite", "", lines);
        captureRound("PostgreSQL Unix socket", socket, lines);
        dropTables(psql);
        captureRound("PostgreSQL TCP 127.0.0.1", tcp, lines);
        dropTables(psql);

        if (keep)
            std::system((psql + " -c 'ALTER SYSTEM SET log_min_duration_statement = 40' -c "
                                "'SELECT pg_reload_conf()' >/dev/null")
                            .c_str());
        const std::string lite = dirFor("lite"), pg = dirFor("pg"), pgMake = dirFor("pgmake");
        writeIni(lite, "");
        writeIni(pg, socket);
        writeIni(pgMake, tcp);
        {
            kvo::Database a(lite + "Base/");
            kvo::createInstallationTables(a);
            fillDirectories(a);
            const auto start = Clock::now();
            if (!fillCalls(lite + "Base/DIAL.DAT", calls))
                throw std::runtime_error("SQLite fill failed");
            std::printf("filled %ld calls on SQLite in %.1f s\n", calls, seconds(start));
        }
        {
            // Made over TCP: the socket's connection, opened below, is a fresh one, which looks
            // at the table's indexes and summaries when it first meets it.
            kvo::Database m(pgMake + "Base/");
            kvo::createInstallationTables(m);
            fillDirectories(m);
            const auto start = Clock::now();
            if (!fillCallsPostgres(psql, calls))
                throw std::runtime_error("PostgreSQL fill failed");
            std::printf("filled %ld calls on PostgreSQL in %.1f s\n", calls, seconds(start));
        }
        kvo::Database a(lite + "Base/"), b(pg + "Base/");
        for (kvo::Database *db : {&a, &b}) {
            kvo::installRussianTextRules(*db);
            const auto start = Clock::now();
            db->queryValue("SELECT AVT FROM DIAL WHERE AVT IS NULL");
            const double attach = seconds(start);
            kvo::number_index::formFor(*db, "DIAL");
            std::printf("first attach after the fill on %-10s %7.1f s, number index brought up to "
                        "date %7.1f s; table with summaries and indexes %lld MB\n",
                        name(*db), attach, seconds(start) - attach,
                        db->tableFileInfo("DIAL").bytes / (1024 * 1024));
        }
        b.exec("ANALYZE");
        const char *statements[][2] = {
            {"search, one subscriber, a month",
             "SELECT D.AVT, D.DAT_RING, D.TIM_RING, D.EXT, E.NAME, D.CO, D.DIAL, D.DURATION, D.CD "
             "FROM DIAL D LEFT JOIN EXT E ON D.EXT=E.EXT WHERE D.EXT=150 AND "
             "D.DAT_RING>='2024-03-01'"
             " AND D.DAT_RING<='2024-03-31' ORDER BY D.DAT_RING DESCENDING, D.TIM_RING DESCENDING"},
            {"search count, number contains",
             "SELECT COUNT(*) FROM DIAL D WHERE D.DIAL LIKE '%12345%'"},
            {"search, a day, by name",
             "SELECT D.AVT, D.DAT_RING, D.TIM_RING, D.EXT, E.NAME, D.CO, D.DIAL, D.DURATION, D.CD "
             "FROM DIAL D LEFT JOIN EXT E ON D.EXT=E.EXT WHERE D.DAT_RING='2024-05-05' ORDER BY "
             "E.NAME"},
            {"chart: minutes by subscriber, a quarter",
             "SELECT E.EXT, E.NAME, SUM(D.DURATION) RES FROM EXT E, DIAL D WHERE E.EXT=D.EXT AND "
             "D.DAT_RING BETWEEN '2024-01-01' AND '2024-03-31' GROUP BY E.EXT, E.NAME ORDER BY "
             "E.EXT"},
            {"chart: calls by line",
             "SELECT D.CO, COUNT(D.AVT) RES FROM DIAL D GROUP BY D.CO ORDER BY D.CO"},
            {"chart: one day's minutes",
             "SELECT SUM(DURATION) RES FROM DIAL WHERE DAT_RING='2024-07-07'"},
        };
        std::printf("%-40s %10s %10s %8s %8s\n", "statement", "SQLite s", "PgSQL s", "ratio",
                    "rows");
        for (const auto &s : statements) {
            long ra = 0, rb = 0;
            timed(a, s[1], &ra); // warm both caches once
            timed(b, s[1], &rb);
            const double ta = timed(a, s[1], &ra), tb = timed(b, s[1], &rb);
            std::printf("%-40s %10.3f %10.3f %8.2f %8ld%s\n", s[0], ta, tb, tb / ta, ra,
                        ra == rb ? "" : "  ROWS DIFFER");
        }

        // The server process of b: its peak memory over the charts and the number parts.
        const long backend = std::atol(b.queryValue("SELECT pg_backend_pid()").c_str());
        resetPeak(backend);
        const long backendBase = processKb(backend, "VmRSS:");
        bool met = true;
        charts(a, b, met);
        numberParts(a, b, met);
        std::printf("PostgreSQL server process over the charts and number parts: peak resident "
                    "%ld KB (%ld KB before); now %ld KB of its own, %ld KB of shared buffers\n",
                    processKb(backend, "VmHWM:"), backendBase, processKb(backend, "RssAnon:"),
                    processKb(backend, "RssShmem:"));
        std::printf("all charts and number parts within their targets on both engines: %s\n",
                    met ? "yes" : "NO");
        std::printf("this program's peak resident memory so far %ld KB\n", statusKb("VmHWM:"));
        const std::string every = "SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD "
                                  "FROM DIAL ORDER BY AVT";
        for (kvo::Database *db : {&a, &b}) {
            long rows = 0, peakKb = 0;
            const double s = readAll(*db, every, &rows, &peakKb);
            std::printf("read every call on %-10s %8ld rows %8.3f s  peak resident +%ld KB\n",
                        db->engine() == kvo::Engine::Sqlite ? "SQLite" : "PostgreSQL", rows, s,
                        peakKb);
        }
        fs::remove_all(lite);
        fs::remove_all(pg);
        fs::remove_all(pgMake);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_postgresql: %s\n", e.what());
        status = 1;
    }
    if (keep)
        std::printf("cluster kept for a look: %s (statements of 40 ms or more in its "
                    "server.log); stop it with %s stop %s\n",
                    cluster.c_str(), PG_CLUSTER_SH, cluster.c_str());
    else
        std::system((std::string(PG_CLUSTER_SH) + " stop " + cluster).c_str());
    return status;
}
