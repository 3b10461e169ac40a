/*
 * Reads capture lines from a single source: a serial device, an outgoing TCP connection, or a
 * listening socket that accepts several exchange connections at once. Each stream's bytes pass
 * through their own LineAssembler, finished lines go to onLine_, and state changes go to onEvent_
 * as SourceEvents. A phase_ state machine drives everything: the owner polls the descriptors of
 * waitSet for at most timeoutMs, then calls service, which takes one non-blocking step. Every
 * failure passes through waitThenRetry into Waiting, with a delay that doubles up to kLastRetryMs,
 * and host names are resolved on a detached thread whose result service picks up.
 */
#include "capture_source.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kvo::term {

// A name lookup runs on a thread of its own, so that "Стоп" never waits for a slow resolver;
// the thread keeps the job alive until it ends, whoever still looks at it.
struct CaptureSource::Resolve {
    // Guards the three fields below, which the resolver thread writes once and service reads.
    std::mutex mutex;
    // Set last, under the lock: error and addresses mean nothing until it is true.
    bool done = false;
    int error = 0;
    // Each entry is one sockaddr as raw bytes, at its own length.
    std::vector<std::vector<unsigned char>> addresses;
};

namespace {

// One read takes at most this much; a service call reads at most kMaxPerService, so that a
// burst leaves the owner's loop time for other work.
constexpr std::size_t kChunk = 4096;
// 65536 bytes: sixteen full reads per stream in each service call.
constexpr std::size_t kMaxPerService = 16 * kChunk;

// Copies the sockaddrs so the list stays usable after freeaddrinfo.
std::vector<std::vector<unsigned char>> addressList(const addrinfo *list) {
    std::vector<std::vector<unsigned char>> out;
    for (const addrinfo *a = list; a; a = a->ai_next) {
        auto bytes = reinterpret_cast<const unsigned char *>(a->ai_addr);
        out.emplace_back(bytes, bytes + a->ai_addrlen);
    }
    return out;
}

// Returns getaddrinfo's code and fills out only on success. An empty host asks for IPv4 with no
// node name, which gives the wildcard address when passive and the loopback address otherwise.
// numericOnly accepts only a literal address, so no resolver is consulted.
int lookup(const std::string &host, int port, bool numericOnly, bool passive,
           std::vector<std::vector<unsigned char>> &out) {
    addrinfo hints{};
    hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0) |
                     (passive ? AI_PASSIVE : AI_ADDRCONFIG);
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc == 0) {
        out = addressList(list);
        freeaddrinfo(list);
    }
    return rc;
}

// The address alone, in the form normalPeerAddress gives.
std::string peerAddress(const sockaddr_storage &ss) {
    // Stays empty for any other family, so such a peer yields normalPeerAddress of empty text.
    char host[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr, host,
                  sizeof host);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_addr, host,
                  sizeof host);
    return normalPeerAddress(host);
}

// IPv4 gives "a.b.c.d:port" and IPv6 a bracketed "[addr]:port"; any other family falls through to
// "[?]:0".
std::string peerText(const sockaddr_storage &ss) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (ss.ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (ss.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

void keepAlive(int fd) {
    // An exchange that vanishes without closing (power cut, cable) is noticed within about
    // ninety seconds instead of never.
    int on = 1, idle = 60, interval = 10, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A deadline already passed gives 0, so poll returns at once; with 250.4 ms left the count
// truncates to 250 and 251 is returned.
int msUntil(std::chrono::steady_clock::time_point t) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now())
            .count();
    // Rounded up, so that a wake-up never comes just before the deadline and spins.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

} // namespace

std::string describe(const SourceEvent &e) {
    using K = SourceEvent::Kind;
    // The suffix appears only for a positive retrySeconds; a Dropped event without one says
    // instead that the next connection is awaited.
    const std::string retry =
        e.retrySeconds > 0 ? "; next attempt in " + std::to_string(e.retrySeconds) + " s" : "";
    switch (e.kind) {
    case K::Opened:
        return "device " + e.detail + " open";
    case K::OpenFailed:
        return "cannot open the device " + e.detail + retry;
    case K::DeviceLost:
        return "device lost: " + e.detail + retry;
    case K::Connecting:
        return "connecting to " + e.detail;
    case K::Connected:
        return "connected to " + e.detail;
    case K::UnknownHost:
        return "unknown host " + e.detail + retry;
    case K::Refused:
        return "connection refused by " + e.detail + retry;
    case K::Unreachable:
        return "host unreachable: " + e.detail + retry;
    case K::TimedOut:
        return "no answer from " + e.detail + retry;
    case K::ConnectFailed:
        return "cannot connect to " + e.detail + retry;
    case K::Listening:
        return "listening on " + e.detail;
    case K::AddressInUse:
        return "address in use by another program: " + e.detail + retry;
    case K::ListenFailed:
        return "cannot listen on " + e.detail + retry;
    case K::Accepted:
        return "exchange connected from " + e.detail;
    case K::Rejected:
        return "connection refused to " + e.detail;
    case K::Dropped:
        return "connection dropped (" + e.detail + ")" +
               (e.retrySeconds > 0 ? retry : "; waiting for the next connection");
    }
    // Reached only for a kind outside the cases above.
    return e.detail;
}

CaptureSource::CaptureSource(LineFn onLine, EventFn onEvent)
    : onLine_(std::move(onLine)), onEvent_(std::move(onEvent)) {}

// The callbacks are cleared before stop, so closing peers reports nothing and their partial lines
// are dropped.
CaptureSource::~CaptureSource() {
    // Nothing goes out from a destructor: the owner may be half gone.
    onLine_ = nullptr;
    onEvent_ = nullptr;
    stop(false);
}

void CaptureSource::report(SourceEvent::Kind kind, const std::string &detail, int retryMs) {
    // Milliseconds round up to whole seconds: 1500 gives 2, 1 gives 1, 0 gives 0.
    if (onEvent_)
        onEvent_(SourceEvent{kind, detail, (retryMs + 999) / 1000});
}

// True while some stream can deliver bytes: the open serial port or connection, or a listener with
// at least one peer.
bool CaptureSource::reading() const {
    return (phase_ == Phase::Open) || (phase_ == Phase::Listening && !peers_.empty());
}

int CaptureSource::dataFd() const {
    // The serial port's descriptor only while it is open; otherwise the outgoing connection, which
    // is -1 when there is none.
    if (phase_ == Phase::Open && source_.kind == SourceAddress::Kind::Serial)
        return port_.fd();
    return conn_;
}

bool CaptureSource::start(const SourceAddress &source, const LineSettings &serial,
                          bool retrySerial) {
    // Stopping without handing on leaves the old partial line in assembler_ until the test below
    // decides its fate.
    stop(false);
    if (source.kind == SourceAddress::Kind::Invalid)
        return false;
    // Bytes of another source must not finish a line begun on this one's predecessor.
    if (!(source_.kind == SourceAddress::Kind::Serial && source.kind == source_.kind &&
          source.device == source_.device))
        handOnPartial();
    source_ = source;
    serial_ = serial;
    retrySerial_ = retrySerial;
    retryMs_ = kFirstRetryMs;
    // So that the first connect attempt after this start reports Connecting.
    announceConnect_ = true;
    // Without retry, a serial device is opened once here and failure returns false; every other
    // valid source starts an attempt and returns true even when that attempt has already fallen
    // into Waiting.
    if (source.kind == SourceAddress::Kind::Serial && !retrySerial) {
        if (!port_.open(source.device, serial))
            return false; // openError() tells why
        phase_ = Phase::Open;
        report(SourceEvent::Kind::Opened, source.device);
        return true;
    }
    beginAttempt();
    return true;
}

void CaptureSource::stop(bool handOn) {
    // Ends every stream and returns to Idle. Dropping resolve_ lets go only of this side's
    // reference to a running lookup. Without handOn, the main stream's unfinished line stays in
    // assembler_ for a following start.
    closeConnection();
    closeListener();
    // A connection's unfinished line ends with it, whatever becomes of the main buffer.
    while (!peers_.empty())
        closePeer(peers_.size() - 1, -1);
    port_.close();
    resolve_.reset();
    addresses_.clear();
    phase_ = Phase::Idle;
    if (handOn)
        handOnPartial();
}

void CaptureSource::handOnPartial() {
    handOnLine(assembler_.finish());
}

void CaptureSource::handOnLine(std::optional<Line> line) {
    // Lines are dropped while no callback is set, as once destruction has begun.
    if (line && onLine_)
        onLine_(std::move(*line));
}

void CaptureSource::closeConnection() {
    if (conn_ >= 0)
        ::close(conn_);
    conn_ = -1;
}

void CaptureSource::closeListener() {
    if (listen_ >= 0)
        ::close(listen_);
    listen_ = -1;
}

// error -1: closed by this side (no event).
void CaptureSource::closePeer(std::size_t index, int error) {
    // The record is moved out first, so its descriptor, name and assembler outlive the erase. An
    // error of 0 means the exchange closed in order; a positive one is an errno value.
    Peer peer = std::move(peers_[index]);
    peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
    ::close(peer.fd);
    handOnLine(peer.assembler.finish());
    if (error >= 0)
        report(SourceEvent::Kind::Dropped,
               peer.name + ": " + (error ? std::strerror(error) : "closed by the exchange"));
}

void CaptureSource::beginAttempt() {
    switch (source_.kind) {
    case SourceAddress::Kind::Serial:
        openSerial();
        break;
    case SourceAddress::Kind::Connect:
        beginConnect();
        break;
    case SourceAddress::Kind::Listen:
        beginListen();
        break;
    case SourceAddress::Kind::Invalid:
        phase_ = Phase::Idle;
        break;
    }
}

void CaptureSource::waitThenRetry(SourceEvent::Kind kind, const std::string &detail) {
    // The wait uses the current delay, which then doubles for the next failure up to kLastRetryMs:
    // with a first delay d, successive failures wait d, 2d, 4d and so on. The event carries the
    // delay being waited now.
    phase_ = Phase::Waiting;
    deadline_ = Clock::now() + std::chrono::milliseconds(retryMs_);
    report(kind, detail, retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

void CaptureSource::openSerial() {
    if (port_.open(source_.device, serial_)) {
        phase_ = Phase::Open;
        // Success resets the delay, so a later loss starts again from the shortest wait.
        retryMs_ = kFirstRetryMs;
        report(SourceEvent::Kind::Opened, source_.device);
        return;
    }
    waitThenRetry(SourceEvent::Kind::OpenFailed,
                  source_.device + ": " + std::strerror(port_.openError()));
}

void CaptureSource::beginConnect() {
    // Connecting is announced once per start or per successful connection, not for every retry.
    if (announceConnect_)
        report(SourceEvent::Kind::Connecting, source_.endpoint());
    announceConnect_ = false;
    addresses_.clear();
    nextAddress_ = 0;
    lastConnectError_ = 0;
    // A literal address is parsed here at once, with no resolver; only a name goes to the thread
    // below.
    int rc = lookup(source_.host, source_.port, true, false, addresses_);
    if (rc == 0) {
        connectNext();
        return;
    }
    auto job = std::make_shared<Resolve>();
    resolve_ = job;
    phase_ = Phase::Resolving;
    // The thread captures the job and copies of host and port, not this, so it can keep running
    // after stop or destruction; service looks at its result only while resolve_ still holds that
    // job.
    std::thread([job, host = source_.host, port = source_.port] {
        std::vector<std::vector<unsigned char>> found;
        int error = lookup(host, port, false, false, found);
        std::lock_guard lock(job->mutex);
        job->error = error;
        job->addresses = std::move(found);
        job->done = true;
    }).detach();
}

void CaptureSource::connectNext() {
    // Addresses are tried in order, each once per lookup; a socket that cannot be made, or a
    // connect that fails at once, moves on and remembers errno.
    while (nextAddress_ < addresses_.size()) {
        const auto &addr = addresses_[nextAddress_++];
        auto *sa = reinterpret_cast<const sockaddr *>(addr.data());
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastConnectError_ = errno;
            continue;
        }
        // The socket is non-blocking, so EINPROGRESS is the usual answer; the outcome is read once
        // the socket turns writable or the deadline passes.
        if (::connect(fd, sa, static_cast<socklen_t>(addr.size())) == 0 || errno == EINPROGRESS) {
            conn_ = fd;
            phase_ = Phase::Connecting;
            deadline_ = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
            return;
        }
        lastConnectError_ = errno;
        ::close(fd);
    }
    // No address is left: lastConnectError_ holds the last one's failure, or 0 when none could be
    // tried.
    connectFailed(lastConnectError_);
}

void CaptureSource::finishConnect() {
    int error = 0;
    socklen_t len = sizeof error;
    // SO_ERROR holds the result of the non-blocking connect; if even that query fails, its errno
    // is used.
    if (getsockopt(conn_, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    if (error != 0) {
        lastConnectError_ = error;
        closeConnection();
        // A failed address moves straight on to the next one, with no retry wait in between.
        connectNext();
        return;
    }
    keepAlive(conn_);
    phase_ = Phase::Open;
    retryMs_ = kFirstRetryMs;
    announceConnect_ = true;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    // The peer is read back for the event text, since any of the looked-up addresses may be the
    // one connected.
    getpeername(conn_, reinterpret_cast<sockaddr *>(&peer), &plen);
    report(SourceEvent::Kind::Connected, peerText(peer));
}

void CaptureSource::connectFailed(int error) {
    closeConnection();
    using K = SourceEvent::Kind;
    // The errno chooses the event; 0, when no address could be tried, is reported with EIO's text.
    switch (error) {
    case ECONNREFUSED:
        waitThenRetry(K::Refused, source_.endpoint());
        break;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
        waitThenRetry(K::Unreachable, source_.endpoint());
        break;
    case ETIMEDOUT:
        waitThenRetry(K::TimedOut, source_.endpoint());
        break;
    default:
        waitThenRetry(K::ConnectFailed,
                      source_.endpoint() + ": " + std::strerror(error ? error : EIO));
        break;
    }
}

void CaptureSource::beginListen() {
    std::vector<std::vector<unsigned char>> addrs;
    // Passive and numeric only: an empty host binds the IPv4 wildcard, and a name in place of an
    // address fails here. Only the first address is bound.
    int rc = lookup(source_.host, source_.port, true, true, addrs);
    if (rc != 0 || addrs.empty()) {
        waitThenRetry(SourceEvent::Kind::ListenFailed,
                      source_.endpoint() + ": " + gai_strerror(rc));
        return;
    }
    auto *sa = reinterpret_cast<const sockaddr *>(addrs.front().data());
    int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets the port be bound again while connections of an earlier listener are still
    // in TIME_WAIT.
    int on = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, sa, static_cast<socklen_t>(addrs.front().size())) != 0 ||
        ::listen(fd, 4) != 0) {
        // errno is read before close, which could change it.
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (error == EADDRINUSE)
            waitThenRetry(SourceEvent::Kind::AddressInUse, source_.endpoint());
        else
            waitThenRetry(SourceEvent::Kind::ListenFailed,
                          source_.endpoint() + ": " + std::strerror(error));
        return;
    }
    listen_ = fd;
    phase_ = Phase::Listening;
    retryMs_ = kFirstRetryMs;
    report(SourceEvent::Kind::Listening, source_.endpoint());
}

bool CaptureSource::acceptOne() {
    // Returns false only when accept gave no descriptor; a rejected caller still counts as
    // handled, so drainQueued keeps accepting.
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd =
        accept4(listen_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false; // the caller went away again, or the queue was empty: nothing changes
    const std::string name = peerText(peer);
    const std::string address = peerAddress(peer);
    // An empty allow list admits every caller; otherwise the peer's address alone, without its
    // port, must be in the list.
    const bool allowed =
        allowed_.empty() || std::find(allowed_.begin(), allowed_.end(), address) != allowed_.end();
    if (!allowed || peers_.size() >= kMaxPeers) {
        ::close(fd);
        report(SourceEvent::Kind::Rejected,
               name + (allowed ? ": too many connections at once" : ": not in the allow list"));
        return true;
    }
    keepAlive(fd);
    // Each peer has its own assembler, so bytes from two exchanges never mix within one line.
    peers_.push_back(Peer{fd, name, LineAssembler()});
    report(SourceEvent::Kind::Accepted,
           peers_.size() == 1 ? name
                              : name + " (" + std::to_string(peers_.size()) + " connections open)");
    return true;
}

void CaptureSource::lose(int error) {
    // The main stream's partial line ends with it. A lost serial device keeps its grown delay and
    // retries by reopening; a dropped connection resets the delay, so the first reconnect comes
    // after the shortest wait.
    handOnPartial();
    if (source_.kind == SourceAddress::Kind::Serial) {
        port_.close();
        waitThenRetry(SourceEvent::Kind::DeviceLost,
                      source_.device + (error ? std::string(": ") + std::strerror(error) : ""));
        return;
    }
    closeConnection();
    const std::string why = error ? std::strerror(error) : "closed by the exchange";
    retryMs_ = kFirstRetryMs;
    waitThenRetry(SourceEvent::Kind::Dropped, why);
}

// A serial descriptor blocks (VTIME), so each further read is asked for only after poll says
// bytes are there.
long CaptureSource::readStream(int fd, LineAssembler &assembler, std::size_t maxBytes, int *error) {
    // Returns the bytes read, 0 when nothing was ready, or -1 with *error set, where 0 means an
    // orderly end of stream. Each byte goes to the assembler, and any line it completes goes
    // straight to onLine_.
    char buf[kChunk];
    std::size_t total = 0;
    while (total < maxBytes) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - total));
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            for (ssize_t i = 0; i < n; ++i)
                handOnLine(assembler.feed(static_cast<unsigned char>(buf[i])));
            continue;
        }
        // Nothing more is ready, or the read was interrupted: this is not a failure.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // A serial read of 0 bytes is a time-out, unless the device hung up.
        if (n == 0 && source_.kind == SourceAddress::Kind::Serial &&
            !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            break;
        *error = n < 0 ? errno : 0;
        return -1;
    }
    return static_cast<long>(total);
}

std::size_t CaptureSource::readMain(std::size_t maxBytes) {
    int error = 0;
    // A failure loses the main stream and counts as nothing read.
    const long n = readStream(dataFd(), assembler_, maxBytes, &error);
    if (n >= 0)
        return static_cast<std::size_t>(n);
    lose(error);
    return 0;
}

std::size_t CaptureSource::readPeers(std::size_t maxBytesEach) {
    std::size_t total = 0;
    // After closePeer the next peer has moved into slot i, so i advances only past a peer that
    // stays.
    for (std::size_t i = 0; i < peers_.size();) {
        int error = 0;
        long n = readStream(peers_[i].fd, peers_[i].assembler, maxBytesEach, &error);
        if (n < 0) {
            closePeer(i, error);
            continue;
        }
        total += static_cast<std::size_t>(n);
        ++i;
    }
    return total;
}

void CaptureSource::drainQueued(int maxMs) {
    // All reading stops at end, maxMs from now, whatever is still queued.
    const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
    // Connections the kernel has accepted already carry acknowledged bytes too.
    if (phase_ == Phase::Listening) {
        while (Clock::now() < end && acceptOne()) {
        }
        // Closed so that no further callers come in; phase_ stays Listening, and waitSet then
        // leaves the listener out.
        closeListener();
    }
    // What is queued now, and no more: on a fast link the sender would refill the queue as
    // fast as it is read, and the end would never come.
    auto queued = [](int fd) {
        int n = 0;
        return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    };
    // The counts are taken once here; a descriptor with nothing queued gets 0 and is skipped.
    std::vector<std::pair<int, std::size_t>> left; // descriptor, bytes still to read
    for (const Peer &p : peers_)
        left.emplace_back(p.fd, queued(p.fd));
    const int mainFd = phase_ == Phase::Open ? dataFd() : -1;
    if (mainFd >= 0)
        left.emplace_back(mainFd, queued(mainFd));
    for (auto &[fd, bytes] : left) {
        while (bytes > 0 && Clock::now() < end) {
            int error = 0;
            long n = -1;
            // phase_ is checked again because lose, inside an earlier read, changes it and closes
            // the descriptor.
            if (fd == mainFd && phase_ == Phase::Open) {
                n = readStream(fd, assembler_, bytes, &error);
                if (n < 0)
                    lose(error);
            } else {
                // The peer is looked up again by descriptor each time, since closing another peer
                // shifts the vector.
                auto peer = std::find_if(peers_.begin(), peers_.end(),
                                         [&, fd = fd](const Peer &p) { return p.fd == fd; });
                if (peer == peers_.end())
                    break;
                n = readStream(fd, peer->assembler, bytes, &error);
                if (n < 0)
                    closePeer(static_cast<std::size_t>(peer - peers_.begin()), error);
            }
            // An error, or nothing ready, ends the reads of this descriptor.
            if (n <= 0)
                break;
            bytes -= std::min(bytes, static_cast<std::size_t>(n));
        }
    }
}

std::vector<pollfd> CaptureSource::waitSet() const {
    // These are the descriptors the owner should poll. Connecting waits for writability, which
    // marks the end of a non-blocking connect. Pausing leaves the streams out but keeps the
    // listener, so callers are still accepted. Idle, Resolving and Waiting give an empty set, and
    // the owner relies on timeoutMs alone.
    std::vector<pollfd> set;
    switch (phase_) {
    case Phase::Connecting:
        set.push_back({conn_, POLLOUT, 0});
        break;
    case Phase::Open:
        if (!paused_)
            set.push_back({dataFd(), POLLIN, 0});
        break;
    case Phase::Listening:
        if (listen_ >= 0)
            set.push_back({listen_, POLLIN, 0});
        for (const Peer &p : peers_)
            if (!paused_)
                set.push_back({p.fd, POLLIN, 0});
        break;
    case Phase::Idle:
    case Phase::Resolving:
    case Phase::Waiting:
        break;
    }
    return set;
}

int CaptureSource::timeoutMs() const {
    switch (phase_) {
    case Phase::Resolving:
        // The resolver thread offers no descriptor, so its result is checked every 20 ms.
        return 20;
    case Phase::Connecting:
    case Phase::Waiting:
        return msUntil(deadline_);
    default:
        // -1 lets poll wait for a descriptor with no time limit.
        return -1;
    }
}

void CaptureSource::service() {
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::Resolving: {
        // The local copy keeps the job, and so its mutex, alive after resolve_ is reset below; the
        // lock is released before the copy goes.
        std::shared_ptr<Resolve> job = resolve_;
        std::lock_guard lock(job->mutex);
        if (!job->done)
            return;
        resolve_.reset();
        // A failed lookup, or one with no addresses, waits and then resolves again from the start.
        if (job->error != 0 || job->addresses.empty()) {
            phase_ = Phase::Idle;
            waitThenRetry(SourceEvent::Kind::UnknownHost, source_.host);
            return;
        }
        addresses_ = std::move(job->addresses);
        nextAddress_ = 0;
        connectNext();
        return;
    }
    case Phase::Connecting: {
        pollfd p{conn_, POLLOUT, 0};
        // Writable means the connect has finished, one way or the other; finishConnect reads
        // which.
        if (poll(&p, 1, 0) > 0) {
            finishConnect();
            return;
        }
        if (Clock::now() >= deadline_) {
            // A connect past its deadline counts as timed out, and the next address is tried.
            lastConnectError_ = ETIMEDOUT;
            closeConnection();
            connectNext();
        }
        return;
    }
    case Phase::Open:
        if (!paused_)
            readMain(kMaxPerService);
        return;
    case Phase::Listening: {
        // Peers are read before new connections are accepted.
        if (!paused_)
            readPeers(kMaxPerService);
        pollfd p{listen_, POLLIN, 0};
        if (listen_ >= 0 && poll(&p, 1, 0) > 0)
            acceptOne();
        return;
    }
    case Phase::Waiting:
        // The retry starts only once the wait is over; beginAttempt chooses the step for the
        // source's kind.
        if (Clock::now() >= deadline_)
            beginAttempt();
        return;
    }
}

void CaptureSource::drainWaiting(int quietMs) {
    // Keeps servicing while something turns ready within quietMs, and returns after one quiet
    // period or when there is nothing to poll. Each ready round runs a single service step, which
    // reads at most kMaxPerService per stream.
    for (;;) {
        auto set = waitSet();
        if (set.empty() || poll(set.data(), set.size(), quietMs) <= 0)
            return;
        service();
    }
}

} // namespace kvo::term
