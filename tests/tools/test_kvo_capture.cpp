// kvo-capture as a process on an installed program directory, against the faults that lost
// acknowledged lines: a second exchange on a listen:// port, SIGTERM with bytes still queued, a
// disk that fills during a burst, a user who cannot write the directory, lines ended by LF
// alone, and a serial device it may not open.
#include "child_process.h"
#include "database.h"
#include "ini_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/sockios.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A call line of the shipped layout whose number (DIAL) is unique to n.
std::string callLine(long n) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-9s%-10s%-4ld%-3s%-31s%-8s", "03/15/24", "10:15AM",
                  100 + n % 400, "01", std::to_string(89'000'000'000LL + n).c_str(), "00:01'23");
    return buf;
}

std::string numberOf(long n) {
    return std::to_string(89'000'000'000LL + n);
}

std::string lines(long from, long to, const char *end = "\r\n") {
    std::string out;
    for (long n = from; n < to; ++n)
        out += callLine(n) + end;
    return out;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string &bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The exchange as a TCP server that kvo-capture (tcp://) connects to.
struct Exchange {
    int listener = -1;
    int port = 0;
    Exchange() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Exchange() { close(listener); }
    // The recorder's connection, or -1 when none comes in time.
    int accept(int ms = 20000) const {
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, ms) > 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

template <class Done> bool waitFor(Done done, int ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); !done();) {
        if (Clock::now() > end)
            return false;
        usleep(20000);
    }
    return true;
}

class KvoCapture : public testing::Test {
protected:
    TempDir tmp;
    std::string dir; // the program directory, with "/"
    pid_t pid = -1;

    void SetUp() override {
        dir = (tmp / "prog").string() + "/";
        const std::string cmd = std::string(KVO_INSTALL) + " '" + dir + "' > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            kvo::test::waitProcess(pid);
        }
    }

    void setSource(const std::string &device) {
        kvo::IniFile ini(dir + "Kvo_main.ini");
        ini.writeString("Terminal", "device1", device);
        ini.writeInteger("Terminal", "combo5", 0);
    }
    // Starts the program directory's own kvo-capture, under the user of prefix (setpriv ...).
    void start(std::vector<std::string> prefix = {}) {
        prefix.push_back(dir + "kvo-capture");
        prefix.push_back(dir);
        pid = kvo::test::startProcess(prefix, "KVO_", tmp / "out.txt", tmp / "err.txt");
        ASSERT_GT(pid, 0) << prefix.front();
    }
    // Ends it with SIGTERM; its exit status (-1 when none runs).
    int stop() {
        if (pid <= 0)
            return -1; // never kill(-1, ...): that would signal every process
        kill(pid, SIGTERM);
        int status = kvo::test::waitProcess(pid);
        pid = -1;
        return status;
    }
    std::string log() const { return readFile(tmp / "err.txt"); }
    bool logHas(const std::string &text) const { return log().find(text) != std::string::npos; }

    long count(const char *table) const {
        kvo::Database db(dir + "Base/");
        return std::stol(db.queryValue(std::string("SELECT COUNT(*) FROM ") + table, "0"));
    }
    std::vector<std::string> column(const std::string &sql) const {
        kvo::Database db(dir + "Base/");
        std::vector<std::string> out;
        for (const auto &row : db.queryAll(sql))
            out.push_back(row.at(0));
        return out;
    }
    // How often each of the numbers [0, n) is kept: as a call, in the journal, in Lost.log.
    std::map<long, int> keptTimes(long n) const {
        std::map<long, int> times;
        for (long i = 0; i < n; ++i)
            times[i] = 0;
        for (const std::string &dial : column("SELECT DIAL FROM DIAL"))
            if (dial.size() == 11)
                ++times[std::stol(dial) - 89'000'000'000LL];
        std::string elsewhere = readFile(dir + "Temp/Lost.log");
        for (const std::string &s : column("SELECT SREAD FROM BUFFER"))
            elsewhere += "\n" + s;
        for (long i = 0; i < n; ++i)
            for (auto at = elsewhere.find(numberOf(i)); at != std::string::npos;
                 at = elsewhere.find(numberOf(i), at + 1))
                ++times[i];
        return times;
    }
    void expectEachKeptOnce(long n) const {
        long wrong = 0;
        for (const auto &[i, times] : keptTimes(n))
            if (times != 1 && wrong++ < 5)
                ADD_FAILURE() << "line " << i << " kept " << times << " times";
        EXPECT_EQ(wrong, 0) << log();
    }
};

// A second exchange connecting to a listen:// port while the first still sends, and the first
// reconnecting after each drop, used to throw away all but one read of the old connection.
TEST_F(KvoCapture, ListenPortKeepsEveryConnectionsLines) {
    const int port = unusedPort();
    setSource("listen://127.0.0.1:" + std::to_string(port));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitFor([&] { return logHas("listening on"); }, 10000)) << log();

    // The simulator sends 8,000 lines, dropping and reconnecting after every 4,000: far more
    // than one read of a connection waits when the next one comes.
    const pid_t sim = kvo::test::startProcess(
        {PBX_SIM, "--tcp-client", "127.0.0.1:" + std::to_string(port), "--burst", "8000", "--count",
         "8000", "--drop-after", "4000", "--malformed", "0", "--seed", "7"},
        "KVO_", tmp / "sim.txt", tmp / "sim-err.txt");
    ASSERT_GT(sim, 0);
    struct StopSim {
        pid_t pid;
        ~StopSim() {
            kill(pid, SIGTERM);
            kvo::test::waitProcess(pid);
        }
    } stopSim{sim};
    ASSERT_TRUE(waitFor([&] { return count("DIAL") > 300; }, 30000)) << log();
    // Another peer, mid-burst, that stays connected.
    const int other = connectTo(port);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(sendAll(other, lines(0, 200)));
    const bool all = waitFor([&] { return count("DIAL") >= 8200; }, 60000);
    close(other);
    ASSERT_TRUE(all) << count("DIAL") << " calls\n" << log();
    EXPECT_EQ(stop(), 0);

    // Exactly the lines sent: the simulator's (first output line is its address) and ours.
    std::istringstream sent(readFile(tmp / "sim.txt"));
    std::string line;
    std::getline(sent, line);
    std::vector<std::string> expected;
    while (std::getline(sent, line)) {
        std::string dial = line.substr(26, 25);
        dial.erase(dial.find_last_not_of(' ') + 1);
        if (dial.rfind("<I>", 0) == 0)
            dial = "In" + dial.substr(3);
        expected.push_back(line.substr(19, 3) + "|" + dial);
    }
    ASSERT_EQ(expected.size(), 8000u);
    for (long n = 0; n < 200; ++n)
        expected.push_back(std::to_string(100 + n % 400) + "|" + numberOf(n));
    std::vector<std::string> stored = column("SELECT EXT || '|' || DIAL FROM DIAL");
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(count("BUFFER"), 0);
}

// SIGTERM used to end the loop with the socket's receive queue unread: lines the exchange had
// been told were delivered were lost.
TEST_F(KvoCapture, SigtermStoresWhatHasArrived) {
    Exchange exchange;
    setSource("tcp://127.0.0.1:" + std::to_string(exchange.port));
    ASSERT_NO_FATAL_FAILURE(start());
    const int conn = exchange.accept();
    ASSERT_GE(conn, 0) << log();
    const long n = 3000;
    ASSERT_TRUE(sendAll(conn, lines(0, n)));
    // Every byte acknowledged by the recorder's kernel: it has them, most still unread.
    ASSERT_TRUE(waitFor(
        [&] {
            int queued = 0;
            ioctl(conn, SIOCOUTQ, &queued);
            return queued == 0;
        },
        20000));
    const long before = count("DIAL");
    EXPECT_EQ(stop(), 0);
    close(conn);
    EXPECT_LT(before, n); // the signal came with lines still to store
    EXPECT_EQ(count("DIAL"), n) << log();
    expectEachKeptOnce(n);
    EXPECT_TRUE(logHas("; 3000 lines: 3000 calls, 0 in the error journal, 0 in Temp/Lost.log"))
        << log();
}

// LF alone ends a line as CR and CR LF do (61 of 200 lines were lost over TCP); a valid record
// with 5,000 bytes more before its line end is no call: all of it goes to the journal.
TEST_F(KvoCapture, LineEndsAndOverlongLines) {
    Exchange exchange;
    setSource("tcp://127.0.0.1:" + std::to_string(exchange.port));
    ASSERT_NO_FATAL_FAILURE(start());
    const int conn = exchange.accept();
    ASSERT_GE(conn, 0) << log();
    const std::string tail(5000, 'x');
    ASSERT_TRUE(sendAll(conn, lines(0, 100, "\n") + lines(100, 150, "\r") +
                                  lines(150, 200, "\r\n") + callLine(200) + tail + "\r\n"));
    ASSERT_TRUE(waitFor([&] { return count("DIAL") + count("BUFFER") >= 202; }, 30000)) << log();
    EXPECT_EQ(stop(), 0);
    close(conn);
    EXPECT_EQ(count("DIAL"), 200);
    const auto journal = column("SELECT SREAD FROM BUFFER ORDER BY AVT");
    ASSERT_EQ(journal.size(), 2u);
    std::string whole = callLine(200) + tail;
    std::replace(whole.begin(), whole.end(), '\'', '.'); // as the journal keeps an apostrophe
    EXPECT_EQ(journal[0] + journal[1], whole);
    expectEachKeptOnce(201);
}

// A database server out of reach sends every line to Temp/Lost.log: that used to be counted as
// "20 lines stored" without a word; now the burst is logged once with its count.
TEST_F(KvoCapture, FallBackToLostLogIsReportedOncePerBurst) {
    kvo::IniFile ini(dir + "Kvo_main.ini");
    ini.writeString("Database", "engine", "postgresql");
    ini.writeString("Database", "connection",
                    "host=127.0.0.1 port=" + std::to_string(unusedPort()) +
                        " dbname=kvo connect_timeout=1");
    Exchange exchange;
    setSource("tcp://127.0.0.1:" + std::to_string(exchange.port));
    ASSERT_NO_FATAL_FAILURE(start());
    const int conn = exchange.accept();
    ASSERT_GE(conn, 0) << log();
    ASSERT_TRUE(sendAll(conn, lines(0, 20)));
    ASSERT_TRUE(waitFor([&] { return logHas("lines kept in Temp/Lost.log"); }, 30000)) << log();
    EXPECT_EQ(stop(), 0);
    close(conn);
    EXPECT_TRUE(logHas("20 lines kept in Temp/Lost.log")) << log();
    EXPECT_TRUE(logHas("; 20 lines: 0 calls, 0 in the error journal, 20 in Temp/Lost.log"))
        << log();
    const std::string lost = readFile(dir + "Temp/Lost.log");
    for (long n = 0; n < 20; ++n)
        EXPECT_NE(lost.find(numberOf(n)), std::string::npos) << n;
}

// A user who cannot write the program directory used to be told "34 lines stored" with
// nothing kept anywhere. Under systemd the refusal carries the journal's error priority.
TEST_F(KvoCapture, RefusesToStartWhereItCannotWrite) {
    Exchange exchange;
    setSource("tcp://127.0.0.1:" + std::to_string(exchange.port));
    // stderr as journald hands it to a unit: JOURNAL_STREAM names its device and inode.
    { std::ofstream(tmp / "err.txt"); }
    struct stat st {};
    ASSERT_EQ(stat((tmp / "err.txt").c_str(), &st), 0);
    setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(),
           1);
    struct Unset {
        ~Unset() { unsetenv("JOURNAL_STREAM"); }
    } unset;
    ASSERT_NO_FATAL_FAILURE(
        start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}));
    int status = -1;
    ASSERT_TRUE(waitFor(
        [&] {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) != pid)
                return false;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid = -1;
            return true;
        },
        10000))
        << "still running as a user who cannot write " << dir << "\n"
        << log();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logHas("<3>kvo-capture: cannot write " + dir + "Base/")) << log();
    EXPECT_TRUE(logHas("user nobody")) << log();
}

// "cannot open the device" said nothing of why; a permission problem was retried forever
// without a word.
TEST_F(KvoCapture, SerialFailureSaysWhy) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(chmod(name, 0600), 0); // root's
    setSource(name);
    ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + dir + "'").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(
        start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}));
    EXPECT_TRUE(waitFor([&] { return logHas("cannot open the device"); }, 10000)) << log();
    stop();
    EXPECT_TRUE(logHas(std::string("cannot open the device ") + name + ": Permission denied"))
        << log();
    close(slave);
    close(master);
}

// Base/ and Temp/ on a small tmpfs that fills during a burst: a line the table, the journal and
// Lost.log all refuse is held (reading pauses, one error line each), and once space is freed
// every line is kept exactly once, as the summary says. It used to count 20,000 lines stored
// with 19,906 of them nowhere.
TEST_F(KvoCapture, FullDiskHoldsLinesUntilThereIsSpace) {
    const fs::path data = tmp / "data";
    fs::create_directories(data);
    if (mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "): the full-disk case needs one";
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};
    for (const char *sub : {"Base", "Temp"}) {
        fs::copy(dir + sub, data / sub, fs::copy_options::recursive);
        fs::remove_all(dir + sub);
        fs::create_directory_symlink(data / sub, dir + sub);
    }
    // All but a little of the space taken.
    const fs::path filler = data / "filler";
    {
        std::ofstream f(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (f.write(block.data(), block.size()) && fs::space(data).available > 96 * 1024)
            f.flush();
    }

    Exchange exchange;
    setSource("tcp://127.0.0.1:" + std::to_string(exchange.port));
    ASSERT_NO_FATAL_FAILURE(start());
    const int conn = exchange.accept();
    ASSERT_GE(conn, 0) << log();
    const long n = 3000;
    std::thread writer([&] { sendAll(conn, lines(0, n)); });
    const bool held = waitFor([&] { return logHas("refused a line"); }, 30000);
    if (held)
        usleep(1500 * 1000); // a retry or two while it stays full
    fs::remove(filler);
    writer.join();
    EXPECT_TRUE(held) << log();
    ASSERT_TRUE(waitFor(
        [&] {
            long kept = 0;
            try {
                for (const auto &[i, times] : keptTimes(n))
                    kept += times > 0;
            } catch (const std::exception &) {
                return false; // this reader too may meet the full disk
            }
            return kept == n;
        },
        60000))
        << log();
    EXPECT_EQ(stop(), 0);
    close(conn);
    expectEachKeptOnce(n);

    // The summary is what the tables and Lost.log hold.
    const long calls = count("DIAL"), journal = count("BUFFER");
    const std::string summary = "; " + std::to_string(n) + " lines: " + std::to_string(calls) +
                                " calls, " + std::to_string(journal) + " in the error journal, " +
                                std::to_string(n - calls - journal) + " in Temp/Lost.log";
    EXPECT_TRUE(logHas(summary)) << summary << "\n" << log();
}

} // namespace
