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
// a back-off from 1 s doubling to 30 s (a listener just waits for the next connection, and a
// new connection replaces the current one); a serial device that fails (an adapter unplugged)
// is reopened the same way when asked for. A partial line is never continued by the bytes of
// another connection: at a drop it is handed on as a line of its own, so the library's journal
// keeps it.
#include "line_assembler.h"
#include "serial_port.h"
#include "source_address.h"

#include <chrono>
#include <functional>
#include <memory>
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
        Replaced,      // a new connection replaced the current one (detail: its address)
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
    using LineFn = std::function<void(std::string)>;
    using EventFn = std::function<void(const SourceEvent &)>;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 30000;
    static constexpr int kConnectTimeoutMs = 10000;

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

    bool started() const { return phase_ != Phase::Idle; }
    // A device or a connection is open and read.
    bool reading() const;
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
    using Clock = std::chrono::steady_clock;

    void report(SourceEvent::Kind kind, const std::string &detail, int retryMs = 0);
    void beginAttempt();
    void openSerial();
    void beginConnect();
    void connectNext();
    void finishConnect();
    void connectFailed(int error);
    void beginListen();
    void acceptOne();
    void readAvailable(int fd);
    void lose(int error);
    void waitThenRetry(SourceEvent::Kind kind, const std::string &detail);
    void closeConnection();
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
