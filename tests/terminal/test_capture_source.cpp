// Sources of exchange lines over real loopback sockets: address texts, connect and listen,
// drops, back-off, and the lock that keeps two readers off one source.
#include "capture_source.h"
#include "loopback.h"
#include "source_address.h"
#include "source_lock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kvo::term;
using namespace kvo::termtest;
using Kind = SourceEvent::Kind;
using Clock = std::chrono::steady_clock;

namespace {

// clang-format off
struct AddressCase { const char *text; SourceAddress::Kind kind; const char *host; int port; const char *shown; };
const AddressCase kAddresses[] = {
    {"/dev/ttyUSB0",              SourceAddress::Kind::Serial,  "",          0,    "/dev/ttyUSB0"},
    {" tcp://pbx.office:2300 ",   SourceAddress::Kind::Connect, "pbx.office", 2300, "tcp://pbx.office:2300"},
    {"TCP://10.0.0.5:1",          SourceAddress::Kind::Connect, "10.0.0.5",  1,    "tcp://10.0.0.5:1"},
    {"tcp://[::1]:65535",         SourceAddress::Kind::Connect, "::1",       65535, "tcp://[::1]:65535"},
    {"listen://*:2300",           SourceAddress::Kind::Listen,  "",          2300, "listen://*:2300"},
    {"listen://:2300",            SourceAddress::Kind::Listen,  "",          2300, "listen://*:2300"},
    {"listen://127.0.0.1:9",      SourceAddress::Kind::Listen,  "127.0.0.1", 9,    "listen://127.0.0.1:9"},
    {"",                          SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://:2300",               SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://pbx",                 SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://pbx:0",               SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://pbx:65536",           SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://pbx:23x",             SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://::1:2300",            SourceAddress::Kind::Invalid, "",          0,    ""},
    {"tcp://a b:2300",            SourceAddress::Kind::Invalid, "",          0,    ""},
    {"udp://pbx:2300",            SourceAddress::Kind::Invalid, "",          0,    ""},
};
// clang-format on

TEST(SourceAddress, Texts) {
    for (const AddressCase &c : kAddresses) {
        SCOPED_TRACE(c.text);
        SourceAddress a = parseSource(c.text);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == SourceAddress::Kind::Invalid) {
            EXPECT_FALSE(a.error.empty());
            continue;
        }
        EXPECT_EQ(a.text(), c.shown);
        if (a.isNetwork()) {
            EXPECT_EQ(a.host, c.host);
            EXPECT_EQ(a.port, c.port);
        }
    }
}

TEST(SourceLock, OneReaderPerSource) {
    SourceLock first, second, other;
    ASSERT_TRUE(first.acquire(parseSource("tcp://127.0.0.1:2300")));
    EXPECT_FALSE(second.acquire(parseSource("TCP://127.0.0.1:2300")));
    EXPECT_TRUE(other.acquire(parseSource("tcp://127.0.0.1:2301")));
    // Two listeners on one port collide whatever address each names.
    ASSERT_TRUE(first.acquire(parseSource("listen://*:2302")));
    EXPECT_FALSE(second.acquire(parseSource("listen://127.0.0.1:2302")));
    first.release();
    EXPECT_TRUE(second.acquire(parseSource("tcp://127.0.0.1:2300")));
}

// A service with a private /tmp (its own TMPDIR) still meets a desktop terminal's lock.
TEST(SourceLock, SeenWhateverTheTemporaryFolder) {
    char a[] = "/tmp/kvo-lock-a.XXXXXX", b[] = "/tmp/kvo-lock-b.XXXXXX";
    ASSERT_TRUE(mkdtemp(a) && mkdtemp(b));
    const char *old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    SourceLock desktop, service;
    setenv("TMPDIR", a, 1);
    ASSERT_TRUE(desktop.acquire(parseSource("tcp://127.0.0.1:2310")));
    setenv("TMPDIR", b, 1);
    EXPECT_FALSE(service.acquire(parseSource("tcp://127.0.0.1:2310")));
    old ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    desktop.release();
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

void send(int fd, const std::string &bytes) {
    ASSERT_TRUE(sendAll(fd, bytes));
}

// A source with its lines and events recorded, driven the way an owner drives it.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<SourceEvent> events;
    CaptureSource source{[this](Line l) { lines.push_back(std::move(l.text)); },
                         [this](const SourceEvent &e) { events.push_back(e); }};

    // Runs the source until done() holds or the time is up; false on time-out.
    template <class Done> bool runUntil(Done done, int ms = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            auto set = source.waitSet();
            int timeout = source.timeoutMs();
            if (timeout < 0 || timeout > 50)
                timeout = 50;
            poll(set.data(), set.size(), timeout);
            source.service();
        }
        return true;
    }
    bool sawEvent(Kind kind) const {
        for (const auto &e : events)
            if (e.kind == kind)
                return true;
        return false;
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> k;
        for (const auto &e : events)
            k.push_back(e.kind);
        return k;
    }
};

SourceAddress local(const char *scheme, int port) {
    return parseSource(std::string(scheme) + "127.0.0.1:" + std::to_string(port));
}

// The fault this guards: the bytes before a drop continued by the first line of the next
// connection, one glued record in the table.
TEST(CaptureSource, ConnectReadsAndADropNeverGluesLines) {
    Listener exchange;
    Recorder r;
    ASSERT_TRUE(r.source.start(local("tcp://", exchange.port), {}, false));
    int conn = -1;
    ASSERT_TRUE(
        r.runUntil([&] { return r.sawEvent(Kind::Connected) && (conn = exchange.accept()) >= 0; }));
    send(conn, "first\r\nsecond\r\n\x11 \r\npart");
    ASSERT_TRUE(r.runUntil([&] { return r.lines.size() == 2; }));
    ::close(conn);
    ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Dropped); }));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "second", "part"}));
    EXPECT_EQ(r.events.back().retrySeconds, 1);

    auto dropped = Clock::now();
    ASSERT_TRUE(r.runUntil([&] { return (conn = exchange.accept()) >= 0; }, 5000));
    EXPECT_GE(Clock::now() - dropped, std::chrono::milliseconds(900));
    send(conn, "ial\r\nthird\r\n");
    ASSERT_TRUE(r.runUntil([&] { return r.lines.size() == 5; }));
    EXPECT_EQ(r.lines, (std::vector<std::string>{"first", "second", "part", "ial", "third"}));
    EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::Connecting, Kind::Connected, Kind::Dropped,
                                            Kind::Connecting, Kind::Connected}));
    ::close(conn);
}

TEST(CaptureSource, RefusedConnectsBackOff) {
    const int port = unusedPort();
    Recorder r;
    ASSERT_TRUE(r.source.start(local("tcp://", port), {}, false));
    ASSERT_TRUE(r.runUntil([&] { return r.events.size() >= 3; }, 6000));
    EXPECT_EQ(r.kinds(), (std::vector<Kind>{Kind::Connecting, Kind::Refused, Kind::Refused}));
    EXPECT_EQ(r.events[1].retrySeconds, 1);
    EXPECT_EQ(r.events[2].retrySeconds, 2);
    r.source.stop(true);
    EXPECT_FALSE(r.source.started());
    EXPECT_TRUE(r.source.waitSet().empty());
}

// A connect the exchange never answers (its queue is full) ends at once on stop.
TEST(CaptureSource, StopEndsAPendingConnect) {
    Listener busy(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(busy.port));
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(fd);
    }
    Recorder r;
    ASSERT_TRUE(r.source.start(local("tcp://", busy.port), {}, false));
    r.runUntil([] { return false; }, 300);
    auto set = r.source.waitSet();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].events, POLLOUT); // still connecting
    r.source.stop(true);
    EXPECT_FALSE(r.source.started());
    for (int fd : fillers)
        ::close(fd);
}

// Lines "<tag>-<n>" for n in [from, to), CR LF ended.
std::string numbered(const std::string &tag, int from, int to) {
    std::string out;
    for (int n = from; n < to; ++n)
        out += tag + "-" + std::to_string(n) + "\r\n";
    return out;
}

// Bytes a socket has sent that the other side has not acknowledged yet.
int unacknowledged(int fd) {
    int n = 0;
    ioctl(fd, SIOCOUTQ, &n);
    return n;
}

// The fault this guards: a second connection replaced the first after one 64 KB slice of it,
// and everything else the first exchange had sent was lost. Each connection is now read to its
// end with a line buffer of its own.
TEST(CaptureSource, ListenerReadsEveryConnectionToItsEnd) {
    const int port = unusedPort();
    Recorder r;
    ASSERT_TRUE(r.source.start(local("listen://", port), {}, false));
    ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Listening); }));

    // A second program on the same port is told so and retried.
    Recorder other;
    ASSERT_TRUE(other.source.start(local("listen://", port), {}, false));
    ASSERT_TRUE(other.runUntil([&] { return !other.events.empty(); }));
    EXPECT_EQ(other.events[0].kind, Kind::AddressInUse);
    other.source.stop(false);

    int a = connectTo(port);
    ASSERT_GE(a, 0);
    send(a, "one\r\nhal");
    ASSERT_TRUE(r.runUntil([&] { return r.lines.size() == 1 && r.source.reading(); }));
    // Far more than one read of the first connection waits in the kernel when the second comes.
    const std::string burst = numbered("a", 0, 20000);
    int b = connectTo(port);
    ASSERT_GE(b, 0);
    std::thread writer([&] { send(a, "f\r\n" + burst); });
    send(b, "two\r\nb-hal");
    ASSERT_TRUE(r.runUntil([&] { return r.source.peerCount() == 2; }));
    send(b, "f\r\n");
    writer.join();
    ::close(a);
    ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Dropped); }, 30000));
    EXPECT_EQ(r.events.back().retrySeconds, 0);
    // After the first has gone, a third comes while the second still sends.
    int c = connectTo(port);
    send(c, "three\r\n");
    send(b, "b-last\r\n");
    ::close(b);
    ::close(c);
    const std::size_t total = 2 + 20000 + 3 + 1;
    ASSERT_TRUE(
        r.runUntil([&] { return r.lines.size() >= total && r.source.peerCount() == 0; }, 30000));

    std::vector<std::string> inOrderA;
    for (int n = 0; n < 20000; ++n)
        inOrderA.push_back("a-" + std::to_string(n));
    std::vector<std::string> expected{"one", "half", "two", "b-half", "three", "b-last"};
    expected.insert(expected.end(), inOrderA.begin(), inOrderA.end());
    std::vector<std::string> got = r.lines;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Each connection's own lines keep their order.
    std::vector<std::string> fromA;
    for (const std::string &l : r.lines)
        if (l.rfind("a-", 0) == 0)
            fromA.push_back(l);
    EXPECT_EQ(fromA, inOrderA);
}

TEST(CaptureSource, ListenerTakesOnlyTheAllowedPeers) {
    const int port = unusedPort();
    std::vector<std::string> allowed;
    std::string error;
    ASSERT_TRUE(parseAllowedPeers(" 10.1.2.3, [::ffff:10.1.2.4] ::1", &allowed, &error));
    EXPECT_EQ(allowed, (std::vector<std::string>{"10.1.2.3", "10.1.2.4", "::1"}));
    EXPECT_FALSE(parseAllowedPeers("10.1.2.3,pbx.office", &allowed, &error));
    EXPECT_NE(error.find("pbx.office"), std::string::npos);

    Recorder r;
    r.source.setAllowedPeers({"10.1.2.3"});
    ASSERT_TRUE(r.source.start(local("listen://", port), {}, false));
    ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Listening); }));
    int a = connectTo(port);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Rejected); }));
    EXPECT_EQ(r.source.peerCount(), 0u);
    char byte;
    EXPECT_EQ(::read(a, &byte, 1), 0); // closed at once
    ::close(a);

    r.source.setAllowedPeers({"127.0.0.1"});
    int b = connectTo(port);
    send(b, "welcome\r\n");
    ASSERT_TRUE(r.runUntil([&] { return r.lines.size() == 1; }));
    ::close(b);
}

// What the kernel has acknowledged to the exchange is read before the end, however much it is
// and even while reading is paused (SIGTERM used to drop it).
TEST(CaptureSource, DrainTakesInEverythingQueued) {
    for (const char *scheme : {"tcp://", "listen://"}) {
        SCOPED_TRACE(scheme);
        Listener exchange;
        const int port = std::string(scheme) == "tcp://" ? exchange.port : unusedPort();
        Recorder r;
        ASSERT_TRUE(r.source.start(local(scheme, port), {}, false));
        int conn = -1;
        if (std::string(scheme) == "tcp://") {
            ASSERT_TRUE(r.runUntil([&] { return (conn = exchange.accept()) >= 0; }));
            ASSERT_TRUE(r.runUntil([&] { return r.source.reading(); }));
        } else {
            ASSERT_TRUE(r.runUntil([&] { return r.sawEvent(Kind::Listening); }));
            conn = connectTo(port); // not accepted yet: it waits in the listener's queue
        }
        r.source.setPaused(true);
        const std::string bytes = numbered("q", 0, 3000) + "tail";
        send(conn, bytes);
        auto end = Clock::now() + std::chrono::seconds(10);
        while (unacknowledged(conn) > 0 && Clock::now() < end)
            usleep(1000);
        ASSERT_EQ(unacknowledged(conn), 0);
        r.source.drainQueued(3000);
        r.source.stop(true);
        ASSERT_EQ(r.lines.size(), 3001u);
        EXPECT_EQ(r.lines.front(), "q-0");
        EXPECT_EQ(r.lines[2999], "q-2999");
        EXPECT_EQ(r.lines.back(), "tail");
        ::close(conn);
    }
}

} // namespace
