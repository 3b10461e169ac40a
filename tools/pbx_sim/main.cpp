// pbx-sim: plays an office exchange printing one call record per line (the 80-column layout of
// Filters/Panasonic_KXTD.ini, CR LF ended) on a pseudo-terminal, a given device, or a TCP
// connection (as the server a recorder connects to, or as a client of a listening recorder).
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Set by onSignal on SIGINT or SIGTERM and read by the loops that may wait: writes, accepts,
// connects, pauses and the final hold.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

// Printed on stdout for --help and on stderr after a wrong argument.
void usage(FILE *out) {
    std::fputs(
        "usage: pbx-sim [options]\n"
        "  --device PATH    write to PATH instead of a new pseudo-terminal\n"
        "  --tcp-server [ADDR:]PORT\n"
        "                   serve the lines to one recorder at a time that connects to PORT\n"
        "                   (any address unless ADDR; port 0 picks a free one)\n"
        "  --tcp-client HOST:PORT\n"
        "                   connect to a recorder listening on HOST:PORT and send the lines;\n"
        "                   tries again every second while it cannot connect\n"
        "  --drop-after N   close a TCP connection after every N lines sent on it; the server\n"
        "                   then waits for the next recorder, the client connects again\n"
        "  --link PATH      make PATH a symbolic link to the pseudo-terminal; removed again\n"
        "                   at the end. Only a symbolic link to a pseudo-terminal\n"
        "                   (/dev/pts/N, as a previous pbx-sim leaves it) is ever replaced;\n"
        "                   anything else at PATH is kept and pbx-sim ends with status 1\n"
        "  --interval MS    pause between calls (default 2000)\n"
        "  --burst N        first send N calls without any pause\n"
        "  --count N        stop sending after N calls in all (default: never); the\n"
        "                   pseudo-terminal stays open until pbx-sim is stopped\n"
        "  --malformed N    every Nth line is malformed (default 10, 0 = never)\n"
        "  --seed N         random seed (default: from the clock)\n"
        "  --quiet          do not echo the lines sent\n"
        "  -h, --help       this text\n"
        "The first line printed is the path of the pseudo-terminal's slave side (or the device),\n"
        "or for TCP the address ADDR:PORT served or connected to. After --count calls a TCP\n"
        "connection stays open, as the pseudo-terminal does.\n"
        "SIGTERM or SIGINT stops it, also while nobody reads the line.\n",
        out);
}

// Places text at a 1-based column of an 80-column line.
void put(std::string &line, int column, const std::string &text) {
    // Pads with spaces up to the column and overwrites whatever is there; the line ends after its
    // last field, not at column 80. Example: after an 8-character date, put(line, 10, "09:05AM")
    // grows the line to 16, a space in column 9 and the clock in 10 to 16.
    if (line.size() < static_cast<std::size_t>(column - 1) + text.size())
        line.resize(column - 1 + text.size(), ' ');
    line.replace(column - 1, text.size(), text);
}

std::string digits(std::mt19937 &rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('0' + rng() % 10);
    return s;
}

// Builds one record from the local time and rng; sequence only chooses which kind of malformed
// line comes out.
std::string callLine(std::mt19937 &rng, long sequence, bool malformed) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[16], clock[16];
    // Month/day/two-digit year, 8 characters, e.g. "02/01/24".
    std::strftime(date, sizeof date, "%m/%d/%y", &tm);
    // 12-hour clock: hour 0 shows as 12AM, 12 as 12PM, 13 as 01PM.
    int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    std::snprintf(clock, sizeof clock, "%02d:%02d%s", hour12, tm.tm_min,
                  tm.tm_hour < 12 ? "AM" : "PM");

    // Extensions 101 to 130; the CO line below is 01 to 08, always two digits.
    std::string ext = std::to_string(101 + rng() % 30);
    char co[8];
    std::snprintf(co, sizeof co, "%02u", 1 + static_cast<unsigned>(rng() % 8));
    int seconds;
    std::string dial;
    // Four kinds with the same odds; each sets the dialled field and its own range of seconds.
    switch (rng() % 4) {
    case 0: // local
        dial = digits(rng, 7);
        seconds = 20 + static_cast<int>(rng() % 600);
        break;
    case 1: // long distance through the access code
        dial = "8" + digits(rng, 10);
        seconds = 30 + static_cast<int>(rng() % 1800);
        break;
    case 2: // incoming
        // Two incoming calls in three carry a seven-digit caller number after "<I>"; the rest show
        // "<I>" alone.
        dial = "<I>" + (rng() % 3 ? digits(rng, 7) : std::string());
        seconds = 10 + static_cast<int>(rng() % 900);
        break;
    default: // short call
        dial = digits(rng, 7);
        seconds = 1 + static_cast<int>(rng() % 9);
        break;
    }
    char duration[16];
    // hh:mm'ss, e.g. 754 seconds gives "00:12'34"; the longest call is 1829 seconds, so hours stay
    // 00.
    std::snprintf(duration, sizeof duration, "%02d:%02d'%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);

    if (malformed) {
        // The three kinds take turns by sequence: with --malformed 10, sent 9 (9 % 3 = 0) gets a
        // bad extension, sent 19 a bad date, sent 29 a line without fields.
        switch (sequence % 3) {
        case 0:
            ext = "1O1"; // letter O where a digit belongs
            break;
        case 1:
            std::snprintf(date, sizeof date, "13/45/%02d", tm.tm_year % 100);
            break;
        default:
            // Returned at once, with no columns and no NA mark.
            return "*** SMDR: printer buffer overflow, call's records lost ***";
        }
    }
    // Columns of the layout: date 1, time 10, extension 20, CO 24, dialled number 27, duration 58.
    std::string line;
    put(line, 1, date);
    put(line, 10, clock);
    put(line, 20, ext);
    put(line, 24, co);
    put(line, 27, dial);
    put(line, 58, duration);
    // One call in five is marked NA at column 78.
    if (rng() % 5 == 0)
        put(line, 78, "NA");
    return line;
}

// Stopped: the stop flag was seen before everything was written; Failed: write reported an error
// other than EAGAIN or EINTR, with errno left as write set it.
enum class Sent { All, Stopped, Failed };

// The descriptor is non-blocking: while nobody reads the line the wait is a poll that a stop
// signal interrupts (no SA_RESTART), and its timeout catches a signal that came just before it.
Sent writeAll(int fd, const std::string &data) {
    // done counts the bytes written so far, so a short write resumes where it stopped.
    std::size_t done = 0;
    while (done < data.size()) {
        if (stopRequested)
            return Sent::Stopped;
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            // The result of poll does not matter: write is tried again either way, and at most 200
            // ms pass before the stop flag is read again.
            poll(&p, 1, 200);
        } else if (errno != EINTR) {
            return Sent::Failed;
        }
    }
    return Sent::All;
}

// Accepts only "/dev/pts/" followed by one or more digits: "/dev/pts/" alone or "/dev/pts/ptmx"
// are refused.
bool isPseudoTerminalPath(const std::string &target) {
    const std::string prefix = "/dev/pts/";
    if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < target.size(); ++i)
        if (target[i] < '0' || target[i] > '9')
            return false;
    return true;
}

// Target of the symbolic link at path, or false when path is not one.
bool linkTarget(const std::string &path, std::string &target) {
    char buf[4096];
    // readlink adds no terminating NUL, so n gives the length; it fails for a path that is missing
    // or not a symbolic link.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0)
        return false;
    target.assign(buf, static_cast<std::size_t>(n));
    return true;
}

// Points link at the pseudo-terminal. Only a free name or a symbolic link to some /dev/pts/N
// (left by an earlier run) is taken; the old link is swapped by rename, so the name is never
// missing. Returns why the link could not be made, or "".
std::string makeLink(const std::string &link, const std::string &pts) {
    struct stat st {};
    // lstat looks at the name itself, so a link is judged by where it points and not followed.
    if (lstat(link.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::strerror(errno);
        // A free name is linked directly.
        return symlink(pts.c_str(), link.c_str()) == 0 ? "" : std::strerror(errno);
    }
    std::string old;
    // A regular file, a directory or a link to anything but /dev/pts/N stays, and the caller ends
    // with status 1.
    if (!S_ISLNK(st.st_mode) || !linkTarget(link, old) || !isPseudoTerminalPath(old))
        return "it exists and is not a link to a pseudo-terminal; it is left as it is";
    // The process id keeps two runs from sharing a temporary name.
    const std::string temp = link + ".pbx-sim." + std::to_string(getpid());
    if (symlink(pts.c_str(), temp.c_str()) != 0)
        return std::strerror(errno);
    // rename replaces the old link in one step; on failure the temporary link is removed so
    // nothing is left beside the name.
    if (rename(temp.c_str(), link.c_str()) != 0) {
        std::string why = std::strerror(errno);
        unlink(temp.c_str());
        return why;
    }
    return "";
}

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked call returns EINTR and the loop sees the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, a write to a recorder that hung up returns EPIPE instead of ending the
    // process; writeAll reports it as Failed and the main loop reconnects.
    signal(SIGPIPE, SIG_IGN);
}

// Raw mode turns off output processing, so each line's CR LF reaches the reader as written; a
// descriptor that is not a terminal is left alone.
void makeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

bool readNumber(const char *text, long &out) {
    char *end = nullptr;
    // errno is cleared so that only this strtol's ERANGE counts: "12x", "", "-1" and a number
    // beyond long all fail.
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

// Sleeps in small steps so that a stop request is noticed at once.
void pause(long ms) {
    // The last step is the remainder: 120 ms sleeps 50, 50 and 20.
    for (long left = ms; left > 0 && !stopRequested; left -= 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 50 ? left : 50));
}

// "HOST:PORT", "[V6]:PORT" or (hostOptional) "PORT".
bool splitEndpoint(const std::string &text, bool hostOptional, std::string &host,
                   std::string &port) {
    // The last colon splits, so "[::1]:5000" gives host "::1" and port "5000"; without a colon the
    // text is the port and the host is empty.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (!hostOptional)
            return false;
        host.clear();
        port = text;
    } else {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    long n = 0;
    // Port 0 to 65535; a client needs a port above 0 and a host, so "5000" alone is refused there
    // while --tcp-server 0 picks a free port.
    return readNumber(port.c_str(), n) && n <= 65535 && (hostOptional || (n > 0 && !host.empty()));
}

// getsockname gives the local end, getpeername the remote one; "?" when the call fails. IPv6
// addresses are bracketed to keep the port apart.
std::string socketName(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if ((peer ? getpeername : getsockname)(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return "?";
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (ss.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

int openListener(const std::string &host, const std::string &port) {
    addrinfo hints{}, *list = nullptr;
    // Without a host, AI_PASSIVE and a null node give the IPv4 wildcard address; with one, the
    // family follows the address given. Only the first result is used.
    hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        std::fprintf(stderr, "pbx-sim: %s: %s\n", host.c_str(), gai_strerror(rc));
        return -1;
    }
    int fd = socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets a new run bind the port while connections of an earlier one are still in
    // TIME_WAIT.
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Up to 4 connections may wait; one recorder is served at a time.
    if (fd < 0 || bind(fd, list->ai_addr, list->ai_addrlen) != 0 || listen(fd, 4) != 0) {
        std::fprintf(stderr, "pbx-sim: cannot listen on port %s: %s\n", port.c_str(),
                     std::strerror(errno));
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    return fd;
}

// The next recorder's connection; -1 once a stop is requested.
int acceptRecorder(int listener) {
    while (!stopRequested) {
        pollfd p{listener, POLLIN, 0};
        // 200 ms timeouts keep the stop flag checked; a failed accept just waits again.
        if (poll(&p, 1, 200) <= 0)
            continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::fprintf(stderr, "pbx-sim: recorder connected from %s\n",
                         socketName(fd, true).c_str());
            return fd;
        }
    }
    return -1;
}

// A connection to the recorder, tried every second; -1 once a stop is requested.
int connectRecorder(const std::string &host, const std::string &port) {
    // told limits the failure message to once per call, not once a second.
    bool told = false;
    while (!stopRequested) {
        addrinfo hints{}, *list = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0) {
            // Every address the name resolves to is tried in order; the first that connects is
            // kept.
            for (addrinfo *a = list; a; a = a->ai_next) {
                int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                    freeaddrinfo(list);
                    std::fprintf(stderr, "pbx-sim: connected to %s\n",
                                 socketName(fd, true).c_str());
                    return fd;
                }
                if (fd >= 0)
                    close(fd);
            }
            freeaddrinfo(list);
        }
        if (!told)
            std::fprintf(stderr, "pbx-sim: cannot connect to %s:%s, trying every second\n",
                         host.c_str(), port.c_str());
        told = true;
        pause(1000);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    std::string device, link, tcpServer, tcpClient;
    // count -1 sends forever, dropAfter 0 never drops, and malformedEvery 0 makes no bad lines.
    long interval = 2000, burst = 0, count = -1, malformedEvery = 10, dropAfter = 0;
    long seed = static_cast<long>(std::time(nullptr));
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's number, or ends with status 2 when it is missing
        // or not a whole number.
        auto number = [&](long &out) {
            if (i + 1 >= argc || !readNumber(argv[++i], out)) {
                std::fprintf(stderr, "pbx-sim: %s needs a whole number\n", a.c_str());
                std::exit(2);
            }
        };
        // An option that needs a value but stands last falls through to the unknown-option branch.
        if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (a == "--tcp-server" && i + 1 < argc)
            tcpServer = argv[++i];
        else if (a == "--tcp-client" && i + 1 < argc)
            tcpClient = argv[++i];
        else if (a == "--drop-after")
            number(dropAfter);
        else if (a == "--interval")
            number(interval);
        else if (a == "--burst")
            number(burst);
        else if (a == "--count")
            number(count);
        else if (a == "--malformed")
            number(malformedEvery);
        else if (a == "--seed")
            number(seed);
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "pbx-sim: unknown option or missing value: %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    const bool tcp = !tcpServer.empty() || !tcpClient.empty();
    std::string host, port;
    // Each non-empty choice counts 1, so two outputs at once are refused; splitEndpoint fills host
    // and port for the one TCP form given.
    if ((!tcpServer.empty() + !tcpClient.empty() + !device.empty()) > 1 ||
        (!tcpServer.empty() && !splitEndpoint(tcpServer, true, host, port)) ||
        (!tcpClient.empty() && !splitEndpoint(tcpClient, false, host, port))) {
        std::fprintf(stderr, "pbx-sim: one of --device, --tcp-server [ADDR:]PORT, "
                             "--tcp-client HOST:PORT\n");
        return 2;
    }

    installStopHandlers();

    int out = -1, slave = -1, listener = -1;
    std::string path;
    if (tcp) {
        if (!tcpServer.empty()) {
            listener = openListener(host, port);
            if (listener < 0)
                return 1;
            // The bound address, so --tcp-server 0 shows the port the system picked.
            path = socketName(listener, false);
        } else {
            // An IPv6 literal is bracketed again so that host and port can be told apart.
            path = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
        }
        if (!link.empty())
            std::fprintf(stderr, "pbx-sim: --link is ignored with TCP\n");
    } else if (!device.empty()) {
        // O_NOCTTY keeps the device from becoming this process's controlling terminal.
        out = open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            std::fprintf(stderr, "pbx-sim: cannot open %s: %s\n", device.c_str(),
                         std::strerror(errno));
            return 1;
        }
        if (isatty(out))
            makeRaw(out);
        path = device;
        if (!link.empty())
            std::fprintf(stderr, "pbx-sim: --link is ignored with --device\n");
    } else {
        out = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must succeed before the slave side can be opened; ptsname gives its
        // path.
        if (out < 0 || grantpt(out) != 0 || unlockpt(out) != 0 || !ptsname(out)) {
            std::fprintf(stderr, "pbx-sim: cannot create a pseudo-terminal: %s\n",
                         std::strerror(errno));
            return 1;
        }
        path = ptsname(out);
        // Holding the slave side open keeps the line alive while the terminal closes and
        // reopens its port; raw mode from the start so that nothing sent early is translated.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0)
            makeRaw(slave);
        // The link is made only for a pseudo-terminal; a refusal ends with status 1 before
        // anything is sent.
        if (!link.empty()) {
            std::string why = makeLink(link, path);
            if (!why.empty()) {
                std::fprintf(stderr, "pbx-sim: cannot make the link %s: %s\n", link.c_str(),
                             why.c_str());
                return 1;
            }
        }
    }
    // Non-blocking for the poll-based waits in writeAll; a TCP descriptor gets the same once
    // connected.
    if (out >= 0)
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    // Flushed because stdout into a pipe is block-buffered and a reader waits for this first line.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    int status = 0;
    long onConnection = 0; // lines sent on the current TCP connection
    // sent counts the lines written; the stop flag and --count both end the loop.
    for (long sent = 0; !stopRequested && (count < 0 || sent < count); ++sent) {
        if (sent >= burst && sent > 0)
            pause(interval);
        if (stopRequested)
            break;
        // Every Nth line: with 10, sent 9, 19 and 29.
        bool malformed = malformedEvery > 0 && (sent + 1) % malformedEvery == 0;
        std::string line = callLine(rng, sent, malformed);
        // A TCP connection is made only when a line is ready, after the pause; -1 from the waits
        // means a stop.
        if (tcp && out < 0) {
            out = listener >= 0 ? acceptRecorder(listener) : connectRecorder(host, port);
            if (out < 0)
                break;
            fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
            onConnection = 0;
        }
        Sent result = writeAll(out, line + "\r\n");
        if (result == Sent::Stopped)
            break;
        // Decrementing offsets the loop's increment, so a line that did not go through does not
        // count toward --count.
        if (result == Sent::Failed && tcp) {
            // The recorder went away: the line goes again on the next connection.
            std::fprintf(stderr, "pbx-sim: connection lost: %s\n", std::strerror(errno));
            close(out);
            out = -1;
            --sent;
            continue;
        }
        // For a device or pseudo-terminal a failed write ends the run with status 1, and the hold
        // loop below is then skipped.
        if (result == Sent::Failed) {
            std::fprintf(stderr, "pbx-sim: write failed: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        if (!quiet) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        // onConnection was reset when the connection was made, so each connection carries
        // --drop-after lines.
        if (tcp && dropAfter > 0 && ++onConnection >= dropAfter) {
            std::fprintf(stderr, "pbx-sim: dropping the connection after %ld lines\n",
                         onConnection);
            close(out);
            out = -1;
            if (listener < 0)
                pause(200); // a client comes back a moment later
        }
    }
    // A pseudo-terminal's unread lines vanish with it: keep it until told to stop.
    while (!stopRequested && device.empty() && status == 0)
        pause(200);
    // Reached after a stop, after --count with a device, or after a failed write.
    if (listener >= 0)
        close(listener);
    // TCP has no link to remove and no terminal to flush.
    if (tcp) {
        if (out >= 0)
            close(out);
        return status;
    }
    // Only our own link goes: another run may have taken the name over meanwhile.
    std::string target;
    // target == path: the link still points at this run's pseudo-terminal.
    if (!link.empty() && device.empty() && linkTarget(link, target) && target == path)
        unlink(link.c_str());
    // Lines nobody took would hold up the close of a serial port.
    if (stopRequested && isatty(out))
        tcflush(out, TCOFLUSH);
    // The slave side held open since the start is closed before the master or device.
    if (slave >= 0)
        close(slave);
    close(out);
    return status;
}
