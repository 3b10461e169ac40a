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

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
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

namespace {

// A cluster of the test's own, stopped however the test ends.
class OwnCluster {
public:
    explicit OwnCluster(fs::path scratch)
        : dir_("/tmp/kvo-pg-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)),
          scratch_(std::move(scratch)) {}
    ~OwnCluster() { command("stop"); }
    int command(const char *action) {
        return waitFor(spawn({PG_CLUSTER_SH, action, dir_}, scratch_ / "cluster.out"));
    }
    std::string log() const { return readFile(scratch_ / "cluster.out"); }
    std::string connection() const {
        return "host=" + dir_ + " port=5432 dbname=postgres user=postgres";
    }

private:
    static inline int count_ = 0;
    std::string dir_;
    fs::path scratch_;
};

// Waits for a child at most the deadline; a child still running then is killed (-1).
int waitAtMost(pid_t pid, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0)
            return -2; // not our child (any more): never signal a pid that may be reused
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Whether a child still runs, leaving it to be waited for.
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits until the call table holds at least n rows (a server that is down counts as none yet).
void waitForRows(const std::function<long(void)> &count, long n, pid_t feeder) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && running(feeder)) {
        try {
            if (count() >= n)
                return;
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A TCP front of a server's Unix socket that can go silent: once silenced it forwards nothing
// more in either direction, on the connections it has and on new ones it accepts, as a hung
// server or a network that drops everything does.
class SilenceableProxy {
public:
    explicit SilenceableProxy(std::string unixSocket) : target_(std::move(unixSocket)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SilenceableProxy() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    void silence() { silent_ = true; }

private:
    void run() {
        std::vector<std::pair<int, int>> pairs; // client, server
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            if (!silent_)
                for (auto [c, s] : pairs) {
                    fds.push_back({c, POLLIN, 0});
                    fds.push_back({s, POLLIN, 0});
                }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                fds_.push_back(c);
                if (!silent_) {
                    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un u{};
                    u.sun_family = AF_UNIX;
                    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", target_.c_str());
                    ::connect(s, reinterpret_cast<sockaddr *>(&u), sizeof u);
                    fds_.push_back(s);
                    pairs.push_back({c, s});
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const auto &pair = pairs[(i - 1) / 2];
                const int from = fds[i].fd, to = from == pair.first ? pair.second : pair.first;
                char buf[65536];
                const ssize_t n = ::read(from, buf, sizeof buf);
                if (n <= 0) {
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(to, buf + done, n - done);
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        }
    }

    std::string target_;
    int listener_ = -1, port_ = 0;
    std::vector<int> fds_;
    std::atomic<bool> silent_{false}, stop_{false};
    std::thread thread_;
};

std::string keyOf(const std::string &connection, const std::string &key) {
    std::istringstream in(connection);
    for (std::string word; in >> word;)
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    return {};
}

} // namespace

// A server that crashes (pg_ctl stop -m immediate) while a burst is stored, several times: the
// line whose insert was under way may be stored although its answer never came. It is kept in
// Lost.log as outcome unknown, and the replay stores it only where the table lacks it.
TEST_F(CapturePostgres, ServerCrashesDuringABurstDoubleNoCallAfterReplay) {
    OwnCluster cluster(dir / "");
    ASSERT_EQ(cluster.command("start"), 0) << cluster.log();
    useConnection(cluster.connection());

    constexpr int kLines = 1500, kCrashes = 4;
    std::vector<std::string> args{(dir / "kvo_feed").string(), "-p", "1", "add"};
    for (int i = 0; i < kLines; ++i)
        args.push_back(callLine(101, std::to_string(100000 + i)));
    const pid_t feeder = spawn(args, dir / "feed.out");
    ASSERT_GT(feeder, 0);
    auto stored = [&] { return std::stol(rows("SELECT COUNT(*) FROM DIAL")[0][0]); };
    for (int crash = 1; crash <= kCrashes; ++crash) {
        waitForRows(stored, crash * kLines / (kCrashes + 2), feeder);
        ASSERT_EQ(cluster.command("crash"), 0) << cluster.log();
        ASSERT_EQ(cluster.command("resume"), 0) << cluster.log();
    }
    EXPECT_EQ(waitAtMost(feeder, std::chrono::seconds(120)), 0);

    const auto kept = kvo::capture::parseLostLog(readFile(dir / "Temp" / "Lost.log"));
    EXPECT_GT(kept.entries.size(), 0u) << "no crash hit the burst";
    std::string out;
    EXPECT_EQ(replayLost(&out), 0) << out;
    std::map<std::string, int> times;
    for (const auto &r : rows("SELECT DIAL FROM DIAL"))
        ++times[r[0]];
    EXPECT_EQ(times.size(), std::size_t(kLines)) << out;
    for (const auto &[number, n] : times)
        EXPECT_EQ(n, 1) << number << " stored " << n << " times";
}

// A server that stops answering while connected (a hang, a network that drops everything):
// the line under way waits one time-out and is kept as outcome unknown, the lines after it go
// straight to Lost.log while the server is known to be silent, Error.log says so, and the
// capture process ends its burst instead of hanging.
TEST_F(CapturePostgres, HungServerKeepsEveryLineAndStopsNoCapture) {
    const std::string server = kvo_test::pgServer();
    SilenceableProxy proxy(keyOf(server, "host") + "/.s.PGSQL." + keyOf(server, "port"));
    const std::string direct = connection;
    useConnection(direct + " host=127.0.0.1 port=" + std::to_string(proxy.port()));

    constexpr int kLines = 300;
    std::vector<std::string> args{(dir / "kvo_feed").string(), "-p", "1", "add"};
    for (int i = 0; i < kLines; ++i)
        args.push_back(callLine(101, std::to_string(100000 + i)));
    const pid_t feeder = spawn(args, dir / "feed.out");
    ASSERT_GT(feeder, 0);
    auto stored = [&] {
        kvo::Database db(base(), {kvo::Engine::Postgresql, direct});
        return std::stol(db.queryValue("SELECT COUNT(*) FROM DIAL", "0"));
    };
    waitForRows(stored, 50, feeder);
    proxy.silence();
    ASSERT_EQ(waitAtMost(feeder, std::chrono::seconds(60)), 0) << "capture hung with the server";
    // The server answers again (here: straight, without the silent front).
    useConnection(direct);

    const auto kept = kvo::capture::parseLostLog(readFile(dir / "Temp" / "Lost.log"));
    std::set<std::string> seen;
    for (const auto &r : rows("SELECT DIAL FROM DIAL"))
        seen.insert(r[0]);
    std::size_t unknown = 0;
    for (const auto &e : kept.entries) {
        unknown += e.kind == kvo::capture::LostKind::OutcomeUnknown;
        seen.insert(e.line.substr(26, 6));
    }
    EXPECT_EQ(seen.size(), std::size_t(kLines)) << "lines kept nowhere";
    EXPECT_LE(unknown, 1u);
    EXPECT_NE(readFile(dir / "Temp" / "Error.log").find("did not answer"), std::string::npos);

    std::string out;
    EXPECT_EQ(replayLost(&out), 0) << out;
    std::map<std::string, int> times;
    for (const auto &r : rows("SELECT DIAL FROM DIAL"))
        ++times[r[0]];
    EXPECT_EQ(times.size(), std::size_t(kLines)) << out;
    for (const auto &[number, n] : times)
        EXPECT_EQ(n, 1) << number;
}

// kvo-import counts what the library reports for each line: a role that may insert but not
// read the tables stores the lines and is told so (counting by the table's growth said 0 and
// failed the run, and a --lost run would have kept the file for a second replay).
TEST_F(CapturePostgres, KvoImportCountsTheLinesOfARoleThatMayOnlyInsert) {
    const std::string schema = keyOf(connection, "options").substr(std::strlen("-csearch_path="));
    const std::string role = "kvo_ins_" + schema;
    {
        PGconn *c = PQconnectdb(kvo_test::pgServer().c_str());
        for (const std::string &sql :
             {"CREATE ROLE " + role + " LOGIN", "GRANT USAGE ON SCHEMA " + schema + " TO " + role,
              "GRANT INSERT ON " + schema + ".dial, " + schema + ".buffer TO " + role,
              "GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + schema + " TO " + role}) {
            PGresult *r = PQexec(c, sql.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(c);
            PQclear(r);
        }
        PQfinish(c);
    }
    const std::string owner = connection;
    std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
        << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n[Database]\r\n"
           "engine=postgresql\r\nconnection="
        << owner << " user=" << role << "\r\n";
    std::string lines;
    for (int i = 0; i < 5; ++i)
        lines += callLine(101, std::to_string(100 + i)) + "\r\n";
    lines += "not a call at all\r\n";
    std::ofstream(dir / "calls.txt", std::ios::binary) << lines;

    const int rc =
        waitFor(spawn({KVO_IMPORT, dir.str(), (dir / "calls.txt").string()}, dir / "import.out"));
    const std::string out = readFile(dir / "import.out") + readFile(dir / "import.out.err");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("calls stored: 5\nto the journal: 1\nto Temp/Lost.log: 0\n"),
              std::string::npos)
        << out;
    kvo::Database db(base(), {kvo::Engine::Postgresql, owner});
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM DIAL"), "5");
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM BUFFER"), "1");
}
