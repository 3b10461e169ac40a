#pragma once
// One source of exchange lines, read without blocking: a serial device, a connection to the
// exchange (tcp://), or a port the exchange connects to (listen://). Bytes become lines through
// the LineAssembler exactly as from a serial port.
//
// The owner waits in its own loop (a Qt event loop, or poll) on waitSet() for at most
// timeoutMs(), then calls service(), which does whatever is due: finishes a connect, accepts a
// connection, reads what has arrived, retries after a back-off. Lines and state changes come
// out through the two callbacks, on the owner's thread, in the order they happened.
//
// Failures never end the reading: a refused, unreachable or dropped connection is retried with
// a back-off from 1 s doubling to 30 s (a listener just waits for the next connection); a serial
// device that fails (an adapter unplugged) is reopened the same way when asked for. A listener
// reads every connection it accepted until that one ends, each with a line buffer of its own:
// a second exchange (or the same one reconnecting) never cuts off what the first has sent. A
// partial line is never continued by the bytes of another connection: at a drop it is handed on
// as a line of its own, so the library's journal keeps it.
#include "line_assembler.h"
#include "serial_port.h"
#include "source_address.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace kvo::term {

struct SourceEvent {
    enum class Kind {
        Opened,        // serial device open (again)
        OpenFailed,    // serial device could not be opened; retried
        DeviceLost,    // serial device failed while open; reopened after the back-off
        Connecting,    // first attempt to reach the exchange (again after a drop)
        Connected,     // detail: the exchange's address
        UnknownHost,   // the name does not resolve; retried
        Refused,       // nobody listens there; retried
        Unreachable,   // no route to the host; retried
        TimedOut,      // no answer within the connect time-out; retried
        ConnectFailed, // any other failure to connect (detail: the system's text); retried
        Listening,     // waiting for the exchange on the port
        AddressInUse,  // the port is taken by another program; retried
        ListenFailed,  // any other failure to listen (detail: the system's text); retried
        Accepted,      // detail: the exchange's address
        Rejected,      // a listener closed a connection at once (detail: address and why)
        Dropped,       // the connection ended; retrySeconds 0 for a listener, which waits
    };
    Kind kind;
    std::string detail;
    int retrySeconds = 0; // the next attempt comes after this many seconds (0: none planned)
};

// The event as one English sentence, for logs.
std::string describe(const SourceEvent &event);

class CaptureSource {
public:
    using LineFn = std::function<void(Line)>;
    using EventFn = std::function<void(const SourceEvent &)>;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 30000;
    static constexpr int kConnectTimeoutMs = 10000;
    // Connections a listener reads at once; one more is closed as soon as it comes.
    static constexpr std::size_t kMaxPeers = 8;

    CaptureSource(LineFn onLine, EventFn onEvent);
    ~CaptureSource();
    CaptureSource(const CaptureSource &) = delete;
    CaptureSource &operator=(const CaptureSource &) = delete;

    // Begins reading. A serial device is opened at once: false when it cannot be, unless
    // retrySerial, which retries it as after a loss. A network source is begun (connect or
    // listen) and always counts as started; its progress comes as events. An invalid address
    // gives false.
    bool start(const SourceAddress &source, const LineSettings &serial, bool retrySerial);
    // Ends everything at once, a pending connect included. With handOnPartial an unfinished
    // line goes out as a line of its own; without, it stays and the next start continues it.
    void stop(bool handOnPartial);
    // Hands an unfinished line on as a line of its own now.
    void handOnPartial();
    // For a listener: the peer addresses it takes connections from (normalPeerAddress forms;
    // empty: every address). Others are closed at once with a Rejected event.
    void setAllowedPeers(std::vector<std::string> addresses) { allowed_ = std::move(addresses); }
    // Before an end: takes in what has already arrived (connections waiting to be accepted
    // included) and nothing that comes after, for at most maxMs, paused or not; then stops
    // listening. The owner stores the lines and calls stop(true).
    void drainQueued(int maxMs);
    // Why the last serial open failed (an errno value; 0 after a success).
    int openError() const { return port_.openError(); }

    bool started() const { return phase_ != Phase::Idle; }
    // A device or a connection is open and read.
    bool reading() const;
    // Connections a listener is reading now.
    std::size_t peerCount() const { return peers_.size(); }
    const SourceAddress &source() const { return source_; }
    const LineAssembler &assembler() const { return assembler_; }

    // While paused nothing is read (the sender is held up by the kernel's buffers).
    void setPaused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

    // Descriptors to wait on (POLLIN or POLLOUT) and the longest wait in ms (-1: no limit).
    std::vector<pollfd> waitSet() const;
    int timeoutMs() const;
    // Does what is due now; never blocks.
    void service();
    // Reads as long as bytes keep coming with gaps below quietMs (the serial terminal's tick).
    void drainWaiting(int quietMs);

private:
    enum class Phase { Idle, Resolving, Connecting, Open, Listening, Waiting };
    struct Resolve;
    // One connection a listener reads, with its own line buffer.
    struct Peer {
        int fd = -1;
        std::string name;
        LineAssembler assembler;
    };
    using Clock = std::chrono::steady_clock;

    void report(SourceEvent::Kind kind, const std::string &detail, int retryMs = 0);
    void beginAttempt();
    void openSerial();
    void beginConnect();
    void connectNext();
    void finishConnect();
    void connectFailed(int error);
    void beginListen();
    // Takes one waiting connection (or closes it when it is not wanted); false when none
    // was waiting.
    bool acceptOne();
    // Reads what fd has now, at most maxBytes, into assembler; the bytes read, or -1 when the
    // stream ended (*error: the errno, 0 for an orderly close).
    long readStream(int fd, LineAssembler &assembler, std::size_t maxBytes, int *error);
    // Reads the device or connection; the bytes read (0 also when it was lost).
    std::size_t readMain(std::size_t maxBytes);
    // Reads every peer; returns the bytes read.
    std::size_t readPeers(std::size_t maxBytesEach);
    void closePeer(std::size_t index, int error);
    void handOnLine(std::optional<Line> line);
    void lose(int error);
    void waitThenRetry(SourceEvent::Kind kind, const std::string &detail);
    void closeConnection();
    void closeListener();
    int dataFd() const;

    LineFn onLine_;
    EventFn onEvent_;
    SourceAddress source_;
    LineSettings serial_;
    bool retrySerial_ = false;
    LineAssembler assembler_;

    Phase phase_ = Phase::Idle;
    SerialPort port_;
    int conn_ = -1;
    int listen_ = -1;
    std::vector<Peer> peers_;
    std::vector<std::string> allowed_;
    bool paused_ = false;
    bool announceConnect_ = true;
    int retryMs_ = kFirstRetryMs;
    Clock::time_point deadline_{};
    std::shared_ptr<Resolve> resolve_;
    std::vector<std::vector<unsigned char>> addresses_; // sockaddr bytes to try in turn
    std::size_t nextAddress_ = 0;
    int lastConnectError_ = 0;
};

} // namespace kvo::term
