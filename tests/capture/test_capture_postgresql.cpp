// Kvo_dll.so storing on PostgreSQL: the same per-line cycle and fallback as on SQLite (call
// table, journal, Temp/Lost.log), several capture processes at once, a server that goes away in
// the middle of a burst, and kvo-import --lost putting the kept lines in afterwards.
#include "child_process.h"
#include "database.h"
#include "lost_log.h"
#include "pg_test.h"
#include "placed_line.h"
#include "schema.h"
#include "temp_dir.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A line of the test layout: a fixed day, the extension, the dialled number.
std::string callLine(int ext, const std::string &number) {
    return placed({{1, "03/15/24"},
                   {10, "10:15AM"},
                   {20, std::to_string(ext)},
                   {24, "01"},
                   {27, number},
                   {58, "00:01'23"}});
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines a Lost.log keeps.
std::vector<std::string> lostLines(const fs::path &p) {
    std::vector<std::string> lines;
    for (auto &e : kvo::capture::parseLostLog(readFile(p)).entries)
        lines.push_back(std::move(e.line));
    return lines;
}

pid_t spawn(const std::vector<std::string> &args, const fs::path &out) {
    return kvo::test::startProcess(args, "KVO_PROGRAM_DIR=", out, out.string() + ".err");
}

int waitFor(pid_t pid) {
    return kvo::test::waitProcess(pid);
}

class CapturePostgres : public ::testing::Test {
protected:
    TempDir dir;
    std::string connection;

    void SetUp() override {
        for (const char *sub : {"Filters", "Temp"})
            fs::create_directories(dir / sub);
        std::ofstream(dir / "Filters" / "Test.ini", std::ios::binary)
            << "[Main]\r\ntitle=Test\r\n[Filter]\r\ndate_f=mm/dd/yy\r\n";
        std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
            << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n";
        std::string reason;
        connection = kvo_test::freshPgSchema(reason);
        if (connection.empty())
            GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
        useConnection(connection);
        fs::copy_file(KVO_FEED, dir / "kvo_feed");
        fs::copy_file(KVO_DLL, dir / "Kvo_dll.so");
    }

    // Points the installation at a server and makes its tables there.
    void useConnection(const std::string &conn) {
        std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
            << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n[Database]\r\n"
               "engine=postgresql\r\nconnection="
            << conn << "\r\n";
        kvo::Database db(base());
        kvo::createInstallationTables(db);
    }

    std::string base() const { return dir.str() + "Base/"; }

    int add(const std::vector<std::string> &lines) {
        std::vector<std::string> args{(dir / "kvo_feed").string(), "-p", "1", "add"};
        args.insert(args.end(), lines.begin(), lines.end());
        return waitFor(spawn(args, dir / "feed.out"));
    }

    int replayLost(std::string *out = nullptr) {
        const int rc = waitFor(spawn({KVO_IMPORT, "--lost", dir.str()}, dir / "import.out"));
        if (out)
            *out = readFile(dir / "import.out") + readFile(dir / "import.out.err");
        return rc;
    }

    std::vector<std::vector<std::string>> rows(const std::string &sql) {
        kvo::Database db(base());
        return db.queryAll(sql);
    }
};

} // namespace

TEST_F(CapturePostgres, LinesLandInTheCallTableOrTheJournal) {
    ASSERT_EQ(add({callLine(101, "321"), "it's a broken line'; DROP TABLE DIAL; --",
                   callLine(102, "32'1"), callLine(103, "<I>012")}),
              0);
    EXPECT_EQ(rows("SELECT DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM DIAL ORDER BY AVT"),
              (std::vector<std::vector<std::string>>{
                  {"15.03.2024", "10:15:00", "101", "01", "321", "00:01:23", ""},
                  {"15.03.2024", "10:15:00", "102", "01", "321", "00:01:23", ""},
                  {"15.03.2024", "10:15:00", "103", "01", "In012", "00:01:23", ""}}));
    EXPECT_EQ(rows("SELECT SREAD FROM BUFFER"), (std::vector<std::vector<std::string>>{
                                                    {"it.s a broken line.; DROP TABLE DIAL; --"}}));
    EXPECT_FALSE(fs::exists(dir / "Temp" / "Lost.log"));
}

TEST_F(CapturePostgres, ServerOutOfReachCostsNoLineAndKvoImportReplaysThem) {
    // Nothing listens there: every line waits in Lost.log with its stamp.
    std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
        << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n[Database]\r\n"
           "engine=postgresql\r\nconnection=host="
        << dir.str() << " port=1 dbname=postgres\r\n";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(add({callLine(101, "1"), "broken but kept", callLine(102, "2")}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(
        lostLines(dir / "Temp" / "Lost.log"),
        (std::vector<std::string>{callLine(101, "1"), "broken but kept", callLine(102, "2")}));

    useConnection(connection);
    std::string out;
    EXPECT_EQ(replayLost(&out), 0) << out;
    EXPECT_NE(out.find("calls stored: 2\nto the journal: 1\nto Temp/Lost.log: 0\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(rows("SELECT EXT, DIAL FROM DIAL ORDER BY AVT"),
              (std::vector<std::vector<std::string>>{{"101", "1"}, {"102", "2"}}));
    EXPECT_EQ(rows("SELECT SREAD FROM BUFFER"),
              (std::vector<std::vector<std::string>>{{"broken but kept"}}));
    // The replayed file is gone: a second replay finds nothing and stores nothing twice.
    EXPECT_FALSE(fs::exists(dir / "Temp" / "Lost.log"));
    for (const auto &e : fs::directory_iterator(dir / "Temp"))
        ADD_FAILURE() << "left behind: " << e.path();
    EXPECT_EQ(replayLost(&out), 0) << out;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM DIAL")[0][0], "2");
}

TEST_F(CapturePostgres, FourProcessesOnOneTableLoseNothingAndKeepTheirOrder) {
    constexpr int kProcesses = 4, kLines = 1000;
    std::vector<pid_t> feeders;
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> args{(dir / "kvo_feed").string(), "-p", "1", "add"};
        for (int i = 0; i < kLines; ++i)
            args.push_back(callLine(101 + p, std::to_string(100000 + i)));
        feeders.push_back(spawn(args, dir / ("feed" + std::to_string(p) + ".out")));
        ASSERT_GT(feeders.back(), 0);
    }
    for (pid_t pid : feeders)
        EXPECT_EQ(waitFor(pid), 0);
    auto all = rows("SELECT EXT, DIAL FROM DIAL ORDER BY AVT");
    EXPECT_EQ(all.size(), std::size_t(kProcesses * kLines));
    std::map<std::string, int> last;
    std::map<std::string, int> count;
    bool interleaved = false;
    std::string previous;
    for (const auto &r : all) {
        const int n = std::stoi(r[1]);
        auto it = last.find(r[0]);
        if (it != last.end()) {
            EXPECT_GT(n, it->second) << "extension " << r[0] << " out of order";
        }
        last[r[0]] = n;
        ++count[r[0]];
        interleaved = interleaved || (!previous.empty() && previous != r[0] && count[r[0]] > 1);
        previous = r[0];
    }
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(count[std::to_string(101 + p)], kLines);
    EXPECT_TRUE(interleaved) << "the processes ran one after another";
    EXPECT_TRUE(rows("SELECT SREAD FROM BUFFER").empty());
    EXPECT_FALSE(fs::exists(dir / "Temp" / "Lost.log"));
}

// A server of its own, stopped while a capture process stores a burst and started again.
TEST_F(CapturePostgres, ServerStoppedInTheMiddleOfABurstLosesNoLine) {
    const std::string cluster = "/tmp/kvo-pg-stop-" + std::to_string(::getpid());
    auto clusterCmd = [&](const char *action) {
        return waitFor(spawn({PG_CLUSTER_SH, action, cluster}, dir / "cluster.out"));
    };
    // Stopped however the test ends: a failed assertion must not leave a server running.
    struct StopAtEnd {
        std::function<int(const char *)> cmd;
        ~StopAtEnd() { cmd("stop"); }
    } stopAtEnd{clusterCmd};
    ASSERT_EQ(clusterCmd("start"), 0) << readFile(dir / "cluster.out");
    const std::string conn = "host=" + cluster + " port=5432 dbname=postgres user=postgres";
    useConnection(conn);

    constexpr int kLines = 600;
    std::vector<std::string> args{(dir / "kvo_feed").string(), "-p", "1", "add"};
    std::set<std::string> sent;
    for (int i = 0; i < kLines; ++i) {
        args.push_back(callLine(101, std::to_string(100000 + i)));
        sent.insert(std::to_string(100000 + i));
    }
    const pid_t feeder = spawn(args, dir / "feed.out");
    ASSERT_GT(feeder, 0);
    // Stop the server once part of the burst is in.
    for (int wait = 0; wait < 300; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        try {
            if (std::stoi(rows("SELECT COUNT(*) FROM DIAL")[0][0]) >= 100)
                break;
        } catch (...) {
        }
    }
    ASSERT_EQ(clusterCmd("pause"), 0) << readFile(dir / "cluster.out");
    EXPECT_EQ(waitFor(feeder), 0);
    ASSERT_EQ(clusterCmd("resume"), 0) << readFile(dir / "cluster.out");

    const auto stored = rows("SELECT DIAL FROM DIAL");
    const auto kept = lostLines(dir / "Temp" / "Lost.log");
    EXPECT_GT(kept.size(), 0u) << "the server was stopped after the burst";
    EXPECT_EQ(stored.size() + kept.size(), std::size_t(kLines));
    std::string out;
    EXPECT_EQ(replayLost(&out), 0) << out;
    std::set<std::string> got;
    const auto after = rows("SELECT DIAL FROM DIAL");
    for (const auto &r : after)
        got.insert(r[0]);
    EXPECT_EQ(after.size(), std::size_t(kLines));
    EXPECT_EQ(got, sent);
}
