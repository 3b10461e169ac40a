// PostgreSQL beside SQLite, on a throw-away cluster of its own (tests/pg_cluster.sh):
//  - the capture cycle (dlopen Kvo_dll.so, AddToDBI, dlclose per line) over the Unix socket and
//    over TCP on 127.0.0.1, in lines per second (target 250, as on SQLite);
//  - the search and chart statements on CALLS calls (1,000,000; 10,000,000 with KVO_BENCH_BIG=1)
//    on both engines, with PostgreSQL's time as a ratio of SQLite's;
//  - every call read through one cursor on both engines, with the growth of the peak resident
//    memory while it is read (rows stream on both: the growth stays far below the result's size).
//   bench_postgresql [LINES [CALLS]]
#include "database.h"
#include "process_memory.h"
#include "schema.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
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

void fill(kvo::Database &db, long calls) {
    for (int e = 100; e < 300; ++e)
        db.exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(e) + ", 'Абонент " +
                std::to_string(e) + "')");
    unsigned long long x = 12345;
    auto next = [&x] { return (x = x * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
    const long batch = 1000;
    for (long done = 0; done < calls;) {
        kvo::Transaction tx(db);
        for (int b = 0; b < 20 && done < calls; ++b) {
            std::string sql = "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                              "VALUES ";
            for (long i = 0; i < batch && done < calls; ++i, ++done) {
                char row[160];
                std::snprintf(row, sizeof row,
                              "%s('2024-%02d-%02d', '%02d:%02d:%02d', %d, '0%d', '8495%07d', "
                              "'00:%02d:%02d', NULL)",
                              i ? ", " : "", int(1 + next() % 12), int(1 + next() % 28),
                              int(next() % 24), int(next() % 60), int(next() % 60),
                              int(100 + next() % 220), int(1 + next() % 8), int(next() % 10000000),
                              int(next() % 60), int(next() % 60));
                sql += row;
            }
            db.exec(sql);
        }
        tx.commit();
    }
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

} // namespace

int main(int argc, char **argv) {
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
    int status = 0;
    try {
        captureRound("SQLite", "", lines);
        captureRound("PostgreSQL Unix socket", socket, lines);
        std::system(("psql -X -q -h " + cluster +
                     " -p 54329 -U postgres -d postgres -c 'DROP TABLE dial, buffer, ext, co, "
                     "contra, tarif, book, phone' >/dev/null 2>&1")
                        .c_str());
        captureRound("PostgreSQL TCP 127.0.0.1", tcp, lines);
        std::system(("psql -X -q -h " + cluster +
                     " -p 54329 -U postgres -d postgres -c 'DROP TABLE dial, buffer, ext, co, "
                     "contra, tarif, book, phone' >/dev/null 2>&1")
                        .c_str());

        const std::string lite = dirFor("lite"), pg = dirFor("pg");
        writeIni(lite, "");
        writeIni(pg, socket);
        kvo::Database a(lite + "Base/"), b(pg + "Base/");
        for (kvo::Database *db : {&a, &b}) {
            kvo::createInstallationTables(*db);
            const auto start = Clock::now();
            fill(*db, calls);
            std::printf("filled %ld calls on %s in %.1f s\n", calls,
                        db->engine() == kvo::Engine::Sqlite ? "SQLite" : "PostgreSQL",
                        seconds(start));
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
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_postgresql: %s\n", e.what());
        status = 1;
    }
    std::system((std::string(PG_CLUSTER_SH) + " stop " + cluster).c_str());
    return status;
}
