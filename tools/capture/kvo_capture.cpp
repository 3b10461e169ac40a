// kvo-capture DIR: what "Kvo_term auto" does, without a window. Reads the source the terminal's
// settings select (a serial device or a network source), stores every line through the
// program directory's Kvo_dll.so with the terminal's per-line cycle, and keeps reading through
// drops: a connection is made again, a serial device that vanished is reopened when it is back.
// Every change of state is one line on stderr, so journald keeps the history.
//
// No line is dropped here: a line the library could keep nowhere (not even in Temp/Lost.log) is
// held, reading pauses (the exchange keeps the lines meanwhile) and the line is tried again with
// a back-off; the counts it prints are where each line was kept.
#include "arguments.h"      // tools/cli
#include "capture_link.h"   // terminal
#include "capture_source.h" //
#include "source_address.h" //
#include "source_lock.h"    //
#include "table_keeper.h"   //

#include "alert_pricing.h" // alerts
#include "watcher.h"

#include "codec.h" // common
#include "database.h"
#include "ini_file.h"
#include "paths.h"
#include "text_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kUsage =
    "usage: kvo-capture DIR\n"
    "       kvo-capture --help | --version\n"
    "Captures the exchange's call records into the program directory DIR without a window, as\n"
    "\"Kvo_term auto\" does: the source is the device key of [Terminal] that combo5 selects\n"
    "(device1 ... device4 of DIR/Kvo_main.ini), a serial device with the line settings of\n"
    "combo1 ... combo4, or a network source:\n"
    "  tcp://HOST:PORT      connect to the exchange\n"
    "  listen://ADDR:PORT   wait for the exchange to connect (ADDR * for any address)\n"
    "Every line goes through DIR/Kvo_dll.so into the active call table, the error journal or\n"
    "Temp/Lost.log. A line that cannot be kept anywhere is held: reading pauses and the line is\n"
    "tried again after 0.5 s, doubling to 8 s, with one error line in the log. A dropped\n"
    "connection is made again after 1 s, doubling to 30 s; a serial device that fails or\n"
    "vanishes is reopened the same way. Each change of state is logged as one line on stderr.\n"
    "Refuses to start while a terminal or another kvo-capture reads the same source, or when\n"
    "the call table, the journal or Temp/ cannot be written.\n"
    "SIGTERM or SIGINT stops reading, stores what has already arrived (read for at most 3 s)\n"
    "and prints where the lines went; an unfinished line is stored as it is (the error journal\n"
    "keeps it).\n"
    "Exit status: 0 stopped by a signal, 1 no capture library, no valid source, the source is\n"
    "taken, a file cannot be written, or lines were left unkept at the end, 2 wrong arguments.\n";

enum class Priority { Error, Warning, Info };

// journald reads a "<N>" prefix on a unit's stderr as the line's priority (sd-daemon levels);
// elsewhere the prefix would only be noise.
bool stderrIsJournal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void log(Priority priority, const std::string &text) {
    static const bool journal = stderrIsJournal();
    const char *prefix = "";
    if (journal && priority == Priority::Error)
        prefix = "<3>";
    else if (journal && priority == Priority::Warning)
        prefix = "<4>";
    std::fprintf(stderr, "%skvo-capture: %s\n", prefix, text.c_str());
    std::fflush(stderr);
}

std::string withSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// A capture library that cannot store would make the service store nothing, silently.
bool libraryUsable(std::string *why) {
    const std::string path = kvo::term::captureLibraryPath();
    if (!fs::exists(path)) {
        *why = path + ": no capture library";
        return false;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = dlerror();
        return false;
    }
    // Without the exports that tell where a line went, nothing could be counted or held.
    std::string missing;
    for (const char *name : {"AddToDBIOutcome", "AddToJournal"})
        if (!dlsym(handle, name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    dlclose(handle);
    if (!missing.empty())
        *why = path + ": no " + missing + " (a capture library older than this kvo-capture)";
    return missing.empty();
}

std::string userName() {
    const uid_t uid = geteuid();
    if (const passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return "uid " + std::to_string(uid);
}

// The files a line is kept in must be writable by this user, or every line would end nowhere;
// "" when they are, otherwise what cannot be written.
std::string unwritablePath(const std::string &dir) {
    std::vector<std::string> paths;
    kvo::IniFile ini(kvo::mainIniPath());
    const bool sqlite = kvo::databaseSettingsFor(dir + "Base/").engine == kvo::Engine::Sqlite;
    if (sqlite) {
        // SQLite makes its -wal and -shm files beside the table.
        paths.push_back(dir + "Base/");
        kvo::Database db(dir + "Base/");
        for (const std::string &table :
             {ini.readString("MAIN", "Active", "DIAL"), std::string("BUFFER")})
            if (std::string file = db.tableFile(kvo::trimControls(table));
                !file.empty() && fs::exists(file))
                paths.push_back(file);
    }
    paths.push_back(dir + "Temp/");
    if (fs::exists(dir + "Temp/Lost.log"))
        paths.push_back(dir + "Temp/Lost.log");
    for (const std::string &path : paths) {
        const bool folder = path.back() == '/';
        if (access(path.c_str(), folder ? (W_OK | X_OK) : W_OK) != 0)
            return path + ": " + std::strerror(errno);
    }
    return {};
}

// Where the lines went; the summary at the end says it.
struct Counts {
    long long calls = 0, journal = 0, lostLog = 0, ignored = 0, notKept = 0;
    long long lines() const { return calls + journal + lostLog + ignored + notKept; }
    std::string text() const {
        std::string t = std::to_string(lines()) + " lines: " + std::to_string(calls) + " calls, " +
                        std::to_string(journal) + " in the error journal, " +
                        std::to_string(lostLog) + " in Temp/Lost.log, " + std::to_string(ignored) +
                        " too short to store";
        if (notKept > 0)
            t += ", " + std::to_string(notKept) + " NOT KEPT";
        return t;
    }
};

using Clock = std::chrono::steady_clock;

// Hands the lines read to the library in order. A line kept nowhere stays first in the queue
// and reading pauses until it is kept.
class Store {
public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLastRetryMs = 8000;

    Store(std::string dir, kvo::term::CaptureSource &source, kvo::alerts::Watcher &watcher)
        : dir_(std::move(dir)), source_(source), watcher_(watcher) {
        keeper_.hold(dir_);
    }

    void add(kvo::term::Line line) { queue_.push_back(std::move(line)); }
    const Counts &counts() const { return counts_; }

    // Stores what is queued; stops at a line kept nowhere until its next try is due.
    void storeQueued() {
        while (!queue_.empty()) {
            if (holding_ && Clock::now() < retryAt_)
                return;
            const kvo::term::Line &line = queue_.front();
            using kvo::term::Kept;
            // A piece of an overlong line is no call: cut at the bound, it would be stored short.
            const Kept kept = line.piece ? kvo::term::callAddToJournal(line.text)
                                         : kvo::term::callAddToDBIOutcome(line.text);
            keeper_.follow(dir_);
            if (kept == Kept::Nowhere || kept == Kept::NoLibrary) {
                hold(line, kept);
                return;
            }
            if (holding_) {
                log(Priority::Info, "the held line is kept after " + std::to_string(tries_) +
                                        " failed tries; reading resumes");
                holding_ = false;
                source_.setPaused(false);
            }
            count(kept);
            // The call is committed: the rules look at it now, and nothing they do reaches it.
            if (kept == Kept::CallTable && !watcher_.empty())
                watcher_.lineStored(line.text);
            queue_.pop_front();
        }
    }

    // Before the end: every queued line, each held one tried until the deadline; what is still
    // not kept then is logged line by line (the log is its last trace).
    void storeAllUntil(Clock::time_point deadline) {
        for (;;) {
            storeQueued();
            if (queue_.empty() || Clock::now() >= deadline)
                break;
            auto wait = std::min(retryAt_, deadline) - Clock::now();
            if (wait > Clock::duration::zero())
                poll(nullptr, 0,
                     static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                         1);
        }
        for (const kvo::term::Line &line : queue_) {
            ++counts_.notKept;
            log(Priority::Error,
                "line not kept anywhere at the end: " + kvo::cp1251ToUtf8(line.text));
        }
        queue_.clear();
        endLostBurst();
    }

    // The longest wait before something is due here (-1: nothing).
    int timeoutMs() const {
        if (holding_) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - Clock::now())
                    .count();
            return left <= 0 ? 0 : static_cast<int>(left) + 1;
        }
        return lostBurst_ > 0 ? kBurstQuietMs : -1;
    }
    // A quiet spell ends a burst of lines that went to Lost.log.
    void idle() {
        if (Clock::now() - lastLine_ >= std::chrono::milliseconds(kBurstQuietMs))
            endLostBurst();
    }

private:
    static constexpr int kBurstQuietMs = 1000;

    void hold(const kvo::term::Line &line, kvo::term::Kept kept) {
        if (!holding_) {
            holding_ = true;
            tries_ = 0;
            retryMs_ = kFirstRetryMs;
            // One error line for every line that could not be kept.
            log(Priority::Error,
                std::string(kept == kvo::term::Kept::NoLibrary
                                ? "the capture library cannot be loaded"
                                : "the call table, the journal and Temp/Lost.log all refused a "
                                  "line") +
                    "; reading paused, trying again: " + kvo::cp1251ToUtf8(line.text));
        } else {
            retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
        }
        ++tries_;
        retryAt_ = Clock::now() + std::chrono::milliseconds(retryMs_);
        source_.setPaused(true);
    }

    void count(kvo::term::Kept kept) {
        using kvo::term::Kept;
        lastLine_ = Clock::now();
        switch (kept) {
        case Kept::CallTable:
            ++counts_.calls;
            break;
        case Kept::Journal:
            ++counts_.journal;
            break;
        case Kept::LostLog:
            ++counts_.lostLog;
            ++lostBurst_;
            return;
        case Kept::Ignored:
            ++counts_.ignored;
            return;
        default:
            break;
        }
        endLostBurst();
    }

    void endLostBurst() {
        if (lostBurst_ == 0)
            return;
        log(Priority::Warning, std::to_string(lostBurst_) +
                                   " lines kept in Temp/Lost.log: the database refused them "
                                   "(kvo-import --lost stores them once it is back)");
        lostBurst_ = 0;
    }

    std::string dir_;
    kvo::term::CaptureSource &source_;
    kvo::alerts::Watcher &watcher_;
    kvo::term::TableKeeper keeper_;
    std::deque<kvo::term::Line> queue_;
    Counts counts_;
    bool holding_ = false;
    int tries_ = 0;
    int retryMs_ = kFirstRetryMs;
    Clock::time_point retryAt_{};
    long long lostBurst_ = 0;
    Clock::time_point lastLine_{};
};

} // namespace

int main(int argc, char **argv) {
    std::optional<kvo::cli::Arguments> arguments;
    if (auto status = kvo::cli::readArguments({"kvo-capture", kUsage}, argc, argv, {}, &arguments))
        return *status;
    const std::vector<std::string> &args = arguments->positional();
    if (args.size() != 1) {
        std::fprintf(stderr, "kvo-capture: expected one program directory DIR (usage: kvo-capture "
                             "--help)\n");
        return kvo::cli::WrongArguments;
    }
    const std::string dir = withSlash(args[0]);
    if (!fs::is_directory(dir)) {
        log(Priority::Error, dir + ": not a directory");
        return 1;
    }
    // The capture library finds its settings and tables through the same variable.
    setenv("KVO_PROGRAM_DIR", dir.c_str(), 1);
    std::string why;
    if (!libraryUsable(&why)) {
        log(Priority::Error, why);
        return 1;
    }
    try {
        if (std::string bad = unwritablePath(dir); !bad.empty()) {
            log(Priority::Error,
                "cannot write " + bad + " (running as user " + userName() + "); not starting");
            return 1;
        }
    } catch (const std::exception &e) {
        log(Priority::Error, std::string("the database cannot be opened: ") + e.what());
        return 1;
    }

    using namespace kvo::term;
    kvo::IniFile ini(kvo::mainIniPath());
    auto setting = [&](const char *key) { return ini.readInteger("Terminal", key, 0); };
    const int port = setting("combo5");
    const std::string text = deviceForPort(port);
    const SourceAddress source = parseSource(text);
    if (source.kind == SourceAddress::Kind::Invalid) {
        log(Priority::Error, text.empty()
                                 ? "combo5 = " + std::to_string(port) + " selects no port"
                                 : "device" + std::to_string(port + 1) + ": " + source.error);
        return 1;
    }
    std::vector<std::string> allowed;
    if (source.kind == SourceAddress::Kind::Listen &&
        !parseAllowedPeers(allowedPeersSetting(), &allowed, &why)) {
        log(Priority::Error, "allow of [Terminal]: " + why);
        return 1;
    }
    SourceLock lock;
    if (!lock.acquire(source)) {
        log(Priority::Error,
            source.text() + " is read by a terminal or another kvo-capture; not starting");
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    std::string lastLogged;
    std::unique_ptr<Store> store;
    CaptureSource capture([&](Line line) { store->add(std::move(line)); },
                          [&](const SourceEvent &e) {
                              // A source that keeps failing the same way is one state, not one
                              // line per attempt.
                              std::string state =
                                  std::to_string(static_cast<int>(e.kind)) + e.detail;
                              if (state == lastLogged)
                                  return;
                              lastLogged = state;
                              const bool bad = e.kind == SourceEvent::Kind::OpenFailed ||
                                               e.kind == SourceEvent::Kind::DeviceLost ||
                                               e.kind == SourceEvent::Kind::Rejected;
                              log(bad ? Priority::Warning : Priority::Info, describe(e));
                          });
    kvo::alerts::Watcher watcher(dir, [](kvo::alerts::LogLevel level, const std::string &text) {
        log(level == kvo::alerts::LogLevel::Error     ? Priority::Error
            : level == kvo::alerts::LogLevel::Warning ? Priority::Warning
                                                      : Priority::Info,
            text);
    });
    kvo::alerts::priceWhenNeeded(
        watcher, dir, [](auto, const std::string &text) { log(Priority::Warning, text); });
    if (!watcher.empty())
        log(Priority::Info, std::to_string(watcher.rules().size()) + " alert rules of " +
                                kvo::alerts::rulesPath(dir));
    store = std::make_unique<Store>(dir, capture, watcher);
    capture.setAllowedPeers(allowed);
    LineSettings serial{setting("combo1"), setting("combo2"), setting("combo3"), setting("combo4")};
    log(Priority::Info, "capturing from " + source.text() + " into " + dir);
    capture.start(source, serial, true);

    int signal = 0;
    while (signal == 0) {
        std::vector<pollfd> set = capture.waitSet();
        set.push_back({signals, POLLIN, 0});
        int timeout = capture.timeoutMs();
        if (int own = store->timeoutMs(); own >= 0 && (timeout < 0 || own < timeout))
            timeout = own;
        int rc = poll(set.data(), set.size(), timeout);
        if (rc < 0 && errno != EINTR) {
            log(Priority::Error, std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (set.back().revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == sizeof info)
                signal = static_cast<int>(info.ssi_signo);
            break;
        }
        capture.service();
        store->storeQueued();
        if (rc == 0)
            store->idle();
    }
    // What the exchange has already handed over (the kernel acknowledged it) is read and stored
    // before the connection closes; nothing new is accepted.
    capture.drainQueued(3000);
    capture.stop(true);
    store->storeAllUntil(Clock::now() + std::chrono::seconds(10));
    const Counts counts = store->counts();
    log(counts.notKept > 0 ? Priority::Error : Priority::Info,
        "stopped" + std::string(signal ? std::string(" by ") + strsignal(signal) : "") + "; " +
            counts.text());
    return counts.notKept > 0 ? 1 : 0;
}
