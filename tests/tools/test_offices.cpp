// Several offices on one PostgreSQL server: each office's call tables, journal and subscribers
// in its own schema, the tariffs once in a shared one, capture roles that may only insert, and
// company-wide runs of kvo-report and kvo-bill that label each row with its office.
#include "child_process.h"
#include "database.h"
#include "ini_file.h"
#include "offices.h"
#include "pg_test.h"
#include "schema.h"
#include "temp_dir.h"
#include "text_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Checks done() before each 20 ms sleep, so a condition already true returns at once without
// sleeping. Once the deadline has passed it returns false without checking done() again. A 10000
// ms limit allows about 500 polls.
template <class Done> bool waitFor(Done done, int ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); !done();) {
        if (Clock::now() > end)
            return false;
        usleep(20000);
    }
    return true;
}

// While the file does not exist yet, for example a capture's err.txt just after start, the stream
// fails and the result is an empty string rather than an exception, so pollers can keep calling
// it.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A call line of the shipped layout: subscriber 100 + n % 400 on line 01, number base + n.
std::string callLine(long long base, long n) {
    // The field widths 9, 10, 4, 3, 31 and 8 put date, time, subscriber, line, number and duration
    // at columns 1, 10, 20, 24, 27 and 58, giving 65 characters. For example, base 81000000000 and
    // n 401 give subscriber 101 and number 81000000401.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-9s%-10s%-4ld%-3s%-31s%-8s", "03/15/24", "10:15AM",
                  100 + n % 400, "01", std::to_string(base + n).c_str(), "00:01'23");
    return buf;
}

// A status of -1 means popen failed or the child did not exit normally, so a test comparing it
// with 0 fails either way.
struct Ran {
    int status = -1;
    std::string out;
};

// Runs a command line through the shell; its stdout and exit status.
Ran run(const std::string &command) {
    Ran r;
    // Stderr is sent to /dev/null, so only stdout reaches out. Tests print out on failure, and any
    // diagnostics the tools write to stderr are not captured.
    FILE *p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    // pclose gives a wait status, not an exit code, so it is decoded with WIFEXITED/WEXITSTATUS.
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep a directory or a connection string containing spaces as one shell word in the
// popen command.
std::string q(const std::string &s) {
    return "'" + s + "'";
}

// Counts '\n' only, so CRLF rows count once each: a CSV header plus 2000 rows gives 2001.
int lineCount(const std::string &text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// An error of the server for a statement run as a role of the test server, "" when it ran.
std::string errorAs(const std::string &connection, const std::string &sql) {
    // Returns the connection error if logging in fails, otherwise the statement's error. A
    // non-empty result therefore means the role was refused at either step, which is all the
    // permission checks test.
    PGconn *c = PQconnectdb(connection.c_str());
    std::string error = PQstatus(c) == CONNECTION_OK ? "" : PQerrorMessage(c);
    if (error.empty()) {
        PGresult *r = PQexec(c, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(c);
    return error;
}

// Two offices, A and B, installed as a new administrator would: roles made by kvo-install
// --create-roles, tariffs in a shared schema. Names are unique to the test: the cluster is
// shared with other tests.
class Offices : public testing::Test {
protected:
    TempDir tmp;
    // The office and shared schema names, and the two program directories made by kvo-install.
    std::string server, a, b, shared, dirA, dirB;

    void SetUp() override {
        server = kvo_test::pgServer();
        std::string reason;
        if (kvo_test::freshPgSchema(reason).empty())
            GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
        // The counter is static, so several tests in one process get different tags. The pid in
        // the tag separates concurrent test processes on the same cluster.
        static std::atomic<int> n{0};
        const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++n);
        a = "OA" + tag;
        b = "OB" + tag;
        shared = "OS" + tag;
        dirA = tmp.str() + "a/";
        dirB = tmp.str() + "b/";
        // Both offices are installed against the same shared schema name, so the second install
        // must accept the shared schema the first already made.
        for (const auto &[office, dir] : {std::pair{a, dirA}, std::pair{b, dirB}}) {
            const Ran r =
                run(std::string(KVO_INSTALL) + " --postgresql " + q(server) + " --office " +
                    office + " --shared " + shared + " --create-roles " + q(dir));
            ASSERT_EQ(r.status, 0) << r.out;
        }
    }

    // An empty connection means the test server's own connection string; passing one with a user=
    // part opens the office as that role instead.
    kvo::DatabaseSettings settingsOf(const std::string &office,
                                     const std::string &connection = {}) const {
        kvo::DatabaseSettings s;
        s.engine = kvo::Engine::Postgresql;
        s.connection = connection.empty() ? server : connection;
        s.office = office;
        s.shared = shared;
        return s;
    }
    // Each call opens a new connection. open(x)->exec(...) uses a temporary that is closed at the
    // end of the statement.
    std::unique_ptr<kvo::Database> open(const std::string &office,
                                        const std::string &connection = {}) const {
        return std::make_unique<kvo::Database>(tmp.str(), settingsOf(office, connection));
    }
    long count(const std::string &office, const std::string &table) const {
        // The "-1" default makes a missing result show up as an impossible count instead of
        // failing in stol.
        return std::stol(open(office)->queryValue("SELECT COUNT(*) FROM " + table, "-1"));
    }
    std::string role(const char *kind, const std::string &office) const {
        // The role name uses the lower-cased office, e.g. capture of office "OA42_1" gives
        // "kvo_capture_oa42_1", which must match the roles kvo-install --create-roles made.
        return "kvo_" + std::string(kind) + "_" + kvo::lowerAscii(office);
    }
};

TEST_F(Offices, TablesGoToTheirSchemasAndCompanyTablesAreKeptOnce) {
    // Unquoted identifiers fold to lower case in PostgreSQL, so pg_tables holds lower-case schema
    // and table names. The IN list limits the answer to this test's three schemas, because other
    // tests share the cluster.
    const auto schemasOf = [&](const char *table) {
        std::set<std::string> out;
        PGconn *c = PQconnectdb(server.c_str());
        PGresult *r =
            PQexec(c, (std::string("SELECT schemaname FROM pg_tables WHERE tablename = '") + table +
                       "' AND schemaname IN ('" + kvo::lowerAscii(a) + "', '" + kvo::lowerAscii(b) +
                       "', '" + kvo::lowerAscii(shared) + "')")
                          .c_str());
        for (int i = 0; i < PQntuples(r); ++i)
            out.insert(PQgetvalue(r, i, 0));
        PQclear(r);
        PQfinish(c);
        return out;
    };
    const std::set<std::string> both{kvo::lowerAscii(a), kvo::lowerAscii(b)},
        once{kvo::lowerAscii(shared)};
    for (const char *t : {"dial", "buffer", "ext", "alerts"})
        EXPECT_EQ(schemasOf(t), both) << t;
    for (const char *t : {"co", "contra", "tarif", "book", "phone"})
        EXPECT_EQ(schemasOf(t), once) << t;

    // A carrier made by one office prices the other's calls; subscribers stay apart.
    open(a)->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (7, 'Общий')");
    open(a)->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Склад')");
    // The carrier written through A's connection is read through B's, which shows that both
    // sessions resolve CONTRA to the one shared table.
    EXPECT_EQ(open(b)->queryValue("SELECT NAME FROM CONTRA WHERE CNTR = 7"), "Общий");
    EXPECT_EQ(count(b, "EXT"), 0);
    // B's table list, in upper case, must hold both its own tables and the shared ones.
    const auto names = open(b)->tableNames();
    for (const char *t : {"DIAL", "BUFFER", "EXT", "CO", "TARIF"})
        EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
}

// The active-table rule holds per office: one office never sees, chooses or drops another's
// call tables, and names its own new tables from its own.
TEST_F(Offices, AnOfficeCannotSeeOrDropAnotherOfficesCallTable) {
    const std::string create = kvo::callTableCreateStatement("DIAL1");
    open(b)->exec(create);
    // B's capture role, which may only insert, stores into B's new table as into DIAL.
    open(b, server + " user=" + role("capture", b))
        ->exec("INSERT INTO DIAL1 (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
               "('2024-03-15', '10:15:00', 101, '01', '123', '00:01:00', '')");
    // Counted through the server's own connection: the capture role that inserted cannot read.
    EXPECT_EQ(count(b, "DIAL1"), 1);
    // Making DIAL1 B's active table must not change what A sees or chooses next.
    kvo::IniFile(dirB + "Kvo_main.ini").writeString("MAIN", "Active", "DIAL1");
    auto dbA = open(a);
    EXPECT_FALSE(dbA->tableExists("DIAL1"));
    // A's list has no DIAL1, so A's next free call-table name is still DIAL1.
    EXPECT_EQ(kvo::nextCallTableName(dbA->tableNames()), "DIAL1");
    // The DROP from A's session must fail, and B's table must survive it.
    EXPECT_THROW(dbA->exec("DROP TABLE DIAL1"), kvo::DbError);
    EXPECT_TRUE(open(b)->tableExists("DIAL1"));
    // Its own DIAL1 is a table of its own.
    dbA->exec(create);
    dbA->exec("DROP TABLE DIAL1");
    EXPECT_TRUE(open(b)->tableExists("DIAL1"));
}

// Both offices capture 2,000 lines at once through capture roles that may only insert; each
// office's search, chart and bill show its own calls, the company-wide runs all of them with
// the right office.
TEST_F(Offices, TwoOfficesCaptureAtOnceAndReportApart) {
    // Reference data, kept once for both offices.
    auto dbA = open(a);
    dbA->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Город')");
    dbA->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '1000000', 1)");
    dbA->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', 0.5, "
              "1)");
    // Closes the connection before the captures start, so the reference data is committed.
    dbA.reset();

    // A pid of -1 marks a capture that is not running. stopAll relies on it to skip and to be
    // repeatable.
    struct Capture {
        std::string dir;
        long long base;
        int port = 0;
        pid_t pid = -1;
    };
    // The number bases differ in their leading digits 81 and 82, so the later searches for ",82"
    // or "|81" detect the other office's calls.
    std::vector<Capture> captures{{dirA, 81'000'000'000LL}, {dirB, 82'000'000'000LL}};
    const std::vector<std::string> offices{a, b};
    for (std::size_t i = 0; i < captures.size(); ++i) {
        Capture &c = captures[i];
        // A port of its own, found free a moment ago.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // sin_port is still 0 from the zero-initialisation, so bind lets the kernel pick a free
        // port. getsockname reads that port back, and the socket is closed so the capture can bind
        // it.
        bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        c.port = ntohs(addr.sin_port);
        close(fd);
        kvo::IniFile ini(c.dir + "Kvo_main.ini");
        ini.writeString("Terminal", "device1", "listen://127.0.0.1:" + std::to_string(c.port));
        ini.writeInteger("Terminal", "combo5", 0);
        // The capture logs in as its office's insert-only role, so every stored call also tests
        // that role's rights.
        ini.writeString("Database", "connection", server + " user=" + role("capture", offices[i]));
        c.pid = kvo::test::startProcess({c.dir + "kvo-capture", c.dir}, "KVO_",
                                        c.dir + "Temp/out.txt", c.dir + "Temp/err.txt");
        ASSERT_GT(c.pid, 0);
    }
    // Sets pid to -1 after waiting, so the explicit call and the guard's later call never signal
    // or wait twice.
    const auto stopAll = [&captures] {
        for (auto &c : captures)
            if (c.pid > 0) { // never kill(-1, ...)
                kill(c.pid, SIGTERM);
                kvo::test::waitProcess(c.pid);
                c.pid = -1;
            }
    };
    // Runs stopAll when the test leaves scope, including an early return from a failed ASSERT, so
    // no capture process outlives the test.
    struct Guard {
        std::function<void()> f;
        ~Guard() { f(); }
    } guard{stopAll};
    // Sending starts only after each capture has written "listening on" to its stderr; otherwise
    // connect could be refused.
    for (const auto &c : captures)
        ASSERT_TRUE(waitFor(
            [&] {
                return readFile(c.dir + "Temp/err.txt").find("listening on") != std::string::npos;
            },
            10000))
            << readFile(c.dir + "Temp/err.txt");

    constexpr int kLines = 2000;
    std::vector<std::thread> senders;
    for (const auto &c : captures)
        senders.emplace_back([&c] {
            // Each thread captures its Capture by reference; this holds because the vector is not
            // resized after the threads start.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(c.port));
            // If connect fails, nothing is sent, and the count wait below times out with the
            // capture's stderr in the message.
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                std::string bytes;
                for (long n = 0; n < kLines; ++n)
                    bytes += callLine(c.base, n) + "\r\n";
                // write may accept only part of the buffer on a socket, so the loop resumes from
                // done until all bytes are sent or an error ends it.
                for (std::size_t done = 0; done < bytes.size();) {
                    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
                    if (w <= 0)
                        break;
                    done += static_cast<std::size_t>(w);
                }
            }
            close(fd);
        });
    for (auto &t : senders)
        t.join();
    // Waits up to 60 s per office for at least 2000 rows, because the capture stores lines after
    // the sender has already closed.
    for (std::size_t i = 0; i < captures.size(); ++i)
        ASSERT_TRUE(waitFor([&] { return count(offices[i], "DIAL") >= kLines; }, 60000))
            << offices[i] << ": " << count(offices[i], "DIAL") << " calls\n"
            << readFile(captures[i].dir + "Temp/err.txt");
    // The captures are stopped before the exact checks, so nothing is still being inserted while
    // they run.
    stopAll();
    for (std::size_t i = 0; i < captures.size(); ++i) {
        EXPECT_EQ(count(offices[i], "DIAL"), kLines) << offices[i];
        // No row may go to the journal or to Lost.log: every line fits the layout and every insert
        // succeeded.
        EXPECT_EQ(count(offices[i], "BUFFER"), 0) << offices[i];
        EXPECT_FALSE(std::ifstream(captures[i].dir + "Temp/Lost.log").good()) << offices[i];
    }

    // The capture role inserts and nothing more: no reading, not even its own office's calls.
    const std::string captureA = server + " user=" + role("capture", a);
    EXPECT_NE(errorAs(captureA, "SELECT COUNT(*) FROM " + kvo::lowerAscii(b) + ".dial"), "");
    EXPECT_NE(errorAs(captureA, "SELECT COUNT(*) FROM " + kvo::lowerAscii(a) + ".dial"), "");
    EXPECT_NE(
        errorAs(captureA, "INSERT INTO " + kvo::lowerAscii(b) + ".buffer (sread) VALUES ('x')"),
        "");
    // Opening B's database as A's capture role must fail, since that role cannot read B's tables.
    EXPECT_THROW(open(b, captureA), kvo::DbError);
    // The administrator of A reads A's calls, not B's.
    const std::string adminA = server + " user=" + role("admin", a);
    EXPECT_EQ(errorAs(adminA, "SELECT COUNT(*) FROM " + kvo::lowerAscii(a) + ".dial"), "");
    EXPECT_NE(errorAs(adminA, "SELECT COUNT(*) FROM " + kvo::lowerAscii(b) + ".dial"), "");

    // The connection goes back to the server's own login, so the report tools below run with read
    // rights.
    for (const auto &dir : {dirA, dirB})
        kvo::IniFile(dir + "Kvo_main.ini").writeString("Database", "connection", server);
    const std::string report = std::string(KVO_REPORT) + " " + q(dirA) + " ";
    // Each office's own: every number found is one of its own.
    const Ran searchA = run(report + "search --format csv");
    // One CSV header plus one row per call of office A.
    EXPECT_EQ(lineCount(searchA.out), kLines + 1);
    EXPECT_EQ(searchA.out.find(",82"), std::string::npos);
    EXPECT_EQ(run(report + "stat --tag 20 --format csv").out, "label,value\r\n01,2000\r\n");
    // Subscriber 101: lines 1, 401, 801, 1201 and 1601 of each office.
    const Ran billB = run(std::string(KVO_BILL) + " " + q(dirB) + " --ext 101");
    EXPECT_EQ(billB.status, 0) << billB.out;
    // The bill must count five records, and no number of office A, which starts with 81, may
    // follow a column separator.
    EXPECT_NE(billB.out.find("Количество записей: 5\n"), std::string::npos) << billB.out;
    EXPECT_EQ(billB.out.find("|81"), std::string::npos) << billB.out;

    // Company-wide, from office A's directory naming both.
    kvo::IniFile(dirA + "Kvo_main.ini").writeString("Database", "offices", a + "," + b);
    // Rows come in the order of the offices list, one count per office.
    EXPECT_EQ(run(report + "--all-offices search --count --format csv").out,
              "office,count\r\n" + a + "," + std::to_string(kLines) + "\r\n" + b + "," +
                  std::to_string(kLines) + "\r\n");
    // One spreadsheet report of both offices' calls, each row ending in its office.
    const std::string html = dirA + "Temp/offices.html";
    // Stdout carries only the row total of both offices: 2 × 2000.
    EXPECT_EQ(run(report + "--all-offices search --html " + q(html)).out,
              std::to_string(2 * kLines) + " rows\n");
    const std::string sheet = readFile(html);
    // Each office's name must close exactly 2000 table rows of the HTML report.
    for (const std::string &office : {a, b}) {
        const std::string cell = "<td>" + office + "</td></tr>";
        std::size_t rows = 0;
        for (auto at = sheet.find(cell); at != std::string::npos; at = sheet.find(cell, at + 1))
            ++rows;
        EXPECT_EQ(rows, std::size_t(kLines)) << office;
    }
    // The merged run of the list B,A must equal the two single-office runs in the same order, each
    // under its own heading. The run without --office uses the directory's own office, A.
    EXPECT_EQ(run(report + "--office " + b + "," + a + " stat --tag 20").out,
              "== office " + b + " ==\n" + run(report + "--office " + b + " stat --tag 20").out +
                  "== office " + a + " ==\n" + run(report + "stat --tag 20").out);
    const Ran bills =
        run(std::string(KVO_BILL) + " " + q(dirA) + " --all-offices --ext 101 --format csv");
    EXPECT_EQ(bills.status, 0);
    // A row counts for an office only if it starts with that office and subscriber 101 and carries
    // one of that office's own numbers.
    int rowsA = 0, rowsB = 0;
    std::istringstream lines(bills.out);
    for (std::string line; std::getline(lines, line);) {
        rowsA += line.rfind(a + ",101,", 0) == 0 && line.find(",81") != std::string::npos;
        rowsB += line.rfind(b + ",101,", 0) == 0 && line.find(",82") != std::string::npos;
    }
    EXPECT_EQ(rowsA, 5) << bills.out;
    EXPECT_EQ(rowsB, 5) << bills.out;
    // Re-rated office by office: subscriber 101's five calls in each, none stored before.
    const std::string kvoRate = std::filesystem::path(KVO_BILL).parent_path() / "kvo-rate";
    // kvo-rate is found beside kvo-bill. The date range covers every call, and --dry-run stores
    // nothing.
    const Ran rates =
        run(kvoRate + " " + q(dirA) +
            " --all-offices --from 01.01.2000 --to 31.12.2099 --dry-run --format csv");
    EXPECT_EQ(rates.status, 0) << rates.out;
    // Each office must list subscriber 101 at the start of a CSV row.
    for (const std::string &office : {a, b})
        EXPECT_NE(rates.out.find("\n" + office + ",101,"), std::string::npos) << rates.out;
}

// The demo's reference data, written by statements both engines run, fills an office and the
// company's shared tables.
TEST_F(Offices, DemoDataFillsAnOffice) {
    // The script takes the binaries' directory and an office directory.
    const Ran r = run(std::string("bash ") + KVO_SOURCE_DIR + "/tools/demo_data.sh " +
                      q(KVO_BIN_DIR) + " " + q(dirA));
    ASSERT_EQ(r.status, 0) << r.out;
    // EXT is counted in A, while CO is read through B. CO is shared, so B sees the eight carriers
    // written through A's directory, with codes kept as zero-padded text up to "08".
    EXPECT_EQ(count(a, "EXT"), 30);
    EXPECT_EQ(count(b, "CO"), 8);
    EXPECT_EQ(open(b)->queryValue("SELECT MAX(CO) FROM CO"), "08");
}

TEST_F(Offices, ApplicationNameIsKeptOrNamesProgramAndOffice) {
    // With no application_name in the connection string, the name is the program followed by "/"
    // and the office. A name given in the connection string is kept unchanged.
    EXPECT_EQ(open(a)->queryValue("SELECT current_setting('application_name')"),
              "kvo-test_offices/" + a);
    EXPECT_EQ(open(a, server + " application_name=branch")
                  ->queryValue("SELECT current_setting('application_name')"),
              "branch");
}

TEST_F(Offices, AMissingOfficeSchemaIsAClearError) {
    // The pid makes the schema name one that does not exist. The error must quote the CREATE
    // SCHEMA statement for it.
    try {
        open("nosuch" + std::to_string(::getpid()));
        FAIL() << "opened an office without a schema";
    } catch (const kvo::DbError &e) {
        EXPECT_NE(std::string(e.what()).find("CREATE SCHEMA nosuch"), std::string::npos)
            << e.what();
    }
}

// --- without a server ----------------------------------------------------------------------

TEST(OfficeSettings, NamesAreCheckedWhereverTheyComeFrom) {
    // Each ini fragment is appended after fixed engine and connection lines. An empty error means
    // the settings must load; otherwise the thrown message must name that key.
    struct Case {
        const char *ini;
        const char *error; // "" : accepted
    } cases[] = {
        {"office=A\r\nshared=Company_1\r\n", ""},
        {"office=b;x\r\n", "[Database] office"},
        {"office=1a\r\n", "[Database] office"},
        {"shared=a b\r\n", "[Database] shared"},
        {"offices=A, B,C\r\n", ""},
        {"offices=A,,B\r\n", "[Database] offices"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // A fresh directory per case, so no ini file carries over from the previous case.
        std::ofstream(dir.str() + "Kvo_main.ini")
            << "[Database]\r\nengine=postgresql\r\nconnection=host=x\r\n"
            << c.ini;
        try {
            const kvo::DatabaseSettings s =
                kvo::databaseSettingsFrom(kvo::IniFile(dir.str() + "Kvo_main.ini").load());
            // Reached only when loading succeeded, which is right only for cases expecting no
            // error. The check at 785 covers the opposite.
            EXPECT_STREQ(c.error, "") << c.ini;
            if (std::string(c.ini).rfind("offices", 0) == 0) {
                // Spaces after commas are dropped: "A, B,C" gives A, B and C.
                EXPECT_EQ(s.offices, (std::vector<std::string>{"A", "B", "C"}));
            }
        } catch (const kvo::DbError &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.ini << ": " << e.what();
            EXPECT_NE(*c.error, '\0') << c.ini << ": " << e.what();
        }
    }
}

TEST(OfficeSettings, ACompanyWideRunHasTheSettingsOfEachOffice) {
    kvo::DatabaseSettings s;
    s.engine = kvo::Engine::Postgresql;
    s.shared = "company";
    s.offices = {"A", "B"};
    // One settings entry per listed office, each keeping the shared schema and with its own
    // offices list emptied.
    const auto each = kvo::officeSettings(s);
    ASSERT_EQ(each.size(), 2u);
    EXPECT_EQ(each[1].office, "B");
    EXPECT_EQ(each[1].shared, "company");
    EXPECT_TRUE(each[1].offices.empty());
    // An explicit list overrides the settings' own.
    EXPECT_EQ(kvo::officeSettings(s, {"C"}).at(0).office, "C");
    // No list: the directory's own database, as before.
    s.offices.clear();
    EXPECT_EQ(kvo::officeSettings(s).at(0).office, "");
    s.engine = kvo::Engine::Sqlite;
    // An office list with SQLite is refused with DbError.
    EXPECT_THROW(kvo::officeSettings(s, {"A"}), kvo::DbError);
}

TEST(OfficeOptions, TakenFromTheCommandLineBeforeTheToolReadsIt) {
    std::vector<std::string> args{"DIR", "search", "--office=A,B", "--ext",
                                  "101", "--",     "--office"};
    // The office options are removed from args and every other argument stays in place. Anything
    // after "--", even "--office", is left for the tool.
    const kvo::cli::OfficeOptions o = kvo::cli::takeOfficeOptions(args);
    EXPECT_EQ(o.offices, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(o.companyWide());
    EXPECT_EQ(args, (std::vector<std::string>{"DIR", "search", "--ext", "101", "--", "--office"}));

    // Refused: --office with no value, a name containing ';', --office together with
    // --all-offices, and --office given twice.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--office"},
                                         {"--office", "a;b"},
                                         {"--office", "A", "--all-offices"},
                                         {"--office", "A", "--office", "B"}})
        EXPECT_THROW(kvo::cli::takeOfficeOptions(bad), kvo::cli::ArgumentError) << bad[1];
}

TEST(OfficeOptions, EachRowOfAMergedOutputNamesItsOffice) {
    using kvo::cli::Format;
    using kvo::cli::mergedOutput;
    // A quoted field with a line break is one record.
    const std::string csv = "number,note\r\n1,\"two\r\nlines\"\r\n2,x\r\n";
    // With the header flag set, the CSV header gains an "office" column. Without it the header is
    // dropped, as in a second office's part. The quoted field holding CRLF stays one record,
    // prefixed once.
    EXPECT_EQ(mergedOutput(Format::Csv, "A", csv, true),
              "office,number,note\r\nA,1,\"two\r\nlines\"\r\nA,2,x\r\n");
    EXPECT_EQ(mergedOutput(Format::Csv, "B", csv, false), "B,1,\"two\r\nlines\"\r\nB,2,x\r\n");
    // The office key goes first in each JSON object, an empty object included. Text output gets a
    // heading, and a final newline is added after the body.
    EXPECT_EQ(mergedOutput(Format::Json, "A", "{\"n\":1}\n{}\n", true),
              "{\"office\":\"A\",\"n\":1}\n{\"office\":\"A\"}\n");
    EXPECT_EQ(mergedOutput(Format::Text, "A", "1|2", true), "== office A ==\n1|2\n");
}

} // namespace
