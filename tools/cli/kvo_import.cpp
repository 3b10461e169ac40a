// kvo-import DIR FILE...: stores saved printouts of the exchange as if they came down the serial
// line now. The bytes go through the terminal's own line assembly (flow control, CR/LF, blank
// lines behave as on the port) and every line through the capture library's own parser and
// fallbacks (kvo::capture::ArchiveStore, linked from the code Kvo_dll.so is built of), many
// lines to a short transaction: a year of printouts takes seconds, not an hour.
// --lost replays Temp/Lost.log through the real Kvo_dll.so (dlopen), one entry at a time.
// The counts are what the store reports for each line, never what the tables gained: another
// writer on the same table must not change them.
#include "arguments.h" // cli

#include "line_assembler.h" // terminal
#include "table_keeper.h"

#include "watcher.h" // alerts

#include "line_store.h" // capture
#include "lost_log.h"

#include "file_names.h" // common
#include "ini_file.h"
#include "schema.h"
#include "text_util.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum Exit { Done = 0, Failed = 1, Usage = 2, Interrupted = 130 };

// Without a terminal (a cron job, a log file) the progress is a whole line this often.
constexpr auto kProgressLineEvery = std::chrono::seconds(10);

const char *const kHelp =
    "usage: kvo-import [--layout NAME] [--year YYYY] [--store-all] [--alerts] DIR FILE...\n"
    "       kvo-import [--layout NAME] --lost DIR [FILE...]\n"
    "       kvo-import --help | --version\n"
    "Stores every line of saved exchange printouts in the program directory DIR with the\n"
    "capture library's parser and rules, as the terminal stores a line it receives: the active\n"
    "call table and layout of DIR/Kvo_main.ini, the error journal for a line that cannot be\n"
    "stored, Temp/Lost.log when the database refuses even that. Lines are stored in short\n"
    "transactions of many lines (at most 2000 lines or 100 ms each, so a capture writing the same\n"
    "table meanwhile waits no longer than that). Lines are assembled as on the serial line: CR,\n"
    "LF and CR LF each end a line, XON/XOFF and control bytes in front of the text are dropped,\n"
    "blank lines are skipped. FILE \"-\" is the standard input.\n"
    "A call (date, time, extension, line, number, duration, CD) that the files hold k times and\n"
    "the call table held m times before the run is stored k - m times (a journal line alike),\n"
    "so importing a file again, or rerunning an interrupted import, stores nothing twice.\n"
    "\n"
    "  --layout NAME   use the layout Filters/NAME for this run instead of the active one\n"
    "                  (Kvo_main.ini is not changed)\n"
    "  --year YYYY     the year of dates printed without one (default: the current year)\n"
    "  --store-all     store every line, even a call the table holds already\n"
    "  --alerts        once the lines are stored, evaluate the alert rules of\n"
    "                  Filters/Alerts.ini on every call this run added to the table (record\n"
    "                  numbers after the table's last one before the run), as the capture does\n"
    "  --lost          replay lines the library could not store (a database server that was\n"
    "                  out of reach): FILE is in the form of Temp/Lost.log, each entry is\n"
    "                  stored byte for byte, one marked outcome unknown only if the table does\n"
    "                  not hold that call already; without FILE, DIR/Temp/Lost.log itself,\n"
    "                  which is first renamed to a new Temp/Lost.<time>.log (never over another\n"
    "                  file) and removed once every entry is kept again (a line that fails again\n"
    "                  lands in a new Temp/Lost.log; entries not replayed are kept in a new\n"
    "                  Temp/Lost.<time>.log of their own)\n"
    "  -h, --help      this text; --version the version\n"
    "Options may be written --layout=NAME too; \"--\" ends them (a FILE may then start with -).\n"
    "\n"
    "Prints how many lines became calls, went to the journal or to Temp/Lost.log, were stored\n"
    "already, and how many were blank or too short to store. A file of which more than half\n"
    "the lines went to the journal is named at the end (check the layout, --layout). Progress:\n"
    "a line kept up to date on a terminal, otherwise one line every 10 seconds.\n"
    "Exit status: 0 done, 1 a file or the library could not be read or a line was not kept in\n"
    "the database, 2 wrong arguments, 130 interrupted (the lines counted are stored; the same\n"
    "command again stores the rest).\n";

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) {
    interrupted = 1;
}

struct Options {
    bool lost = false;
    bool storeAll = false;
    int year = 0;
    std::string layout;
    std::string dir;
    std::vector<std::string> files;
};

const kvo::cli::Tool kTool{"kvo-import", kHelp};

// Throws kvo::cli::ArgumentError.
Options parse(const kvo::cli::Arguments &a) {
    using kvo::cli::ArgumentError;
    Options o;
    o.lost = a.has("--lost");
    o.storeAll = a.has("--store-all");
    o.layout = a.value("--layout");
    if (a.has("--layout") && o.layout.empty())
        throw ArgumentError("--layout needs a value");
    if (a.has("--year")) {
        const std::string y = a.value("--year");
        if (y.size() != 4 || y.find_first_not_of("0123456789") != std::string::npos || y == "0000")
            throw ArgumentError("--year: not a year (YYYY): " + y);
        o.year = std::stoi(y);
    }
    if (o.lost && (o.storeAll || o.year))
        throw ArgumentError("--lost replays entries as they are: no --year or --store-all");
    const auto &rest = a.positional();
    if (rest.empty())
        throw ArgumentError("no program directory");
    if (!o.lost && rest.size() < 2)
        throw ArgumentError("no file to import");
    o.dir = rest.front();
    if (o.dir.empty())
        throw ArgumentError("an empty program directory");
    if (o.dir.back() != '/')
        o.dir += '/';
    o.files.assign(rest.begin() + 1, rest.end());
    return o;
}

std::string exeDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("./") : exe.parent_path().string() + "/";
}

long long fileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

using AddToDBIFn = void (*)(const char *);
using OutcomeFn = int (*)(const char *);
using Outcome = kvo::capture::StoreOutcome;

struct Counts {
    long long lines = 0;   // handed to the library
    long long ignored = 0; // shorter than 5 characters once trimmed: the library skips them
    long long calls = 0;
    long long journal = 0;
    long long lostLog = 0;
    long long already = 0; // outcome-unknown entries the table held already
    long long nowhere = 0; // kept nowhere, even after the retries
};

// The library's exports a replay uses (a library without the outcomes is refused).
struct Library {
    AddToDBIFn add = nullptr;
    OutcomeFn outcome = nullptr;
    OutcomeFn unlessStored = nullptr;
    OutcomeFn journal = nullptr; // AddToJournal
};

class Importer {
public:
    // store: the archive path; without it (--lost) every line goes through the library.
    Importer(const Library &lib, kvo::capture::ArchiveStore *store) : lib_(lib), store_(store) {}

    // Returns false when the file cannot be read.
    bool importFile(const std::string &path) {
        const bool stdinFile = path == "-";
        FILE *in = stdinFile ? stdin : std::fopen(path.c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "kvo-import: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        const long long total = stdinFile ? 0 : fileSize(path);
        long long done = 0, fileLines = 0;
        const long long journalBefore = store_ ? store_->counts().journal : 0;
        kvo::term::LineAssembler assembler;
        std::vector<char> buf(1 << 16);
        Progress progress(path);
        std::size_t n = 0;
        // read(), not fread(): a pipe's lines are stored (and counted) as they come.
        ssize_t got = 0;
        while (!interrupted && ((got = ::read(fileno(in), buf.data(), buf.size())) > 0 ||
                                (got < 0 && errno == EINTR && !interrupted))) {
            if (got < 0)
                continue;
            n = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i < n && !interrupted; ++i) {
                take(assembler.feed(static_cast<unsigned char>(buf[i])), fileLines);
            }
            done += static_cast<long long>(n);
            progress.show(fileLines, total > 0 ? done * 100 / total : -1);
        }
        const bool readError = got < 0 && !interrupted;
        if (!interrupted)
            take(assembler.finish(), fileLines); // a last line without its carriage return
        if (!stdinFile)
            std::fclose(in);
        if (store_) {
            store_->flush();
            const long long toJournal = store_->counts().journal - journalBefore;
            if (toJournal * 2 > fileLines)
                notices_.push_back(path + ": " + std::to_string(toJournal) + " of " +
                                   std::to_string(fileLines) +
                                   " lines went to the journal: check the layout (--layout NAME)");
        }
        progress.clear();
        std::printf("%s: %lld lines\n", path.c_str(), fileLines);
        if (readError) {
            std::fprintf(stderr, "kvo-import: %s: read error\n", path.c_str());
            return false;
        }
        return true;
    }

    // Replays the entries of a file in the form of Temp/Lost.log. Entries not kept (kept
    // nowhere, or not reached before an interruption) and lines that are no entry are added to
    // notReplayed. Returns false when the file cannot be read.
    bool replayFile(const std::string &path, kvo::capture::LostLogContents &notReplayed) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        if (!(in && bytes << in.rdbuf()) && fileSize(path) > 0) {
            std::fprintf(stderr, "kvo-import: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        const kvo::capture::LostLogContents file = kvo::capture::parseLostLog(bytes.str());
        Progress progress(path);
        long long done = 0;
        for (const auto &entry : file.entries) {
            if (interrupted || !store(entry.line, entry.kind))
                notReplayed.entries.push_back(entry);
            ++done;
            progress.show(done, done * 100 / static_cast<long long>(file.entries.size()));
        }
        progress.clear();
        for (const auto &line : file.unreadable) {
            std::fprintf(stderr, "kvo-import: %s: not an entry, kept: %s\n", path.c_str(),
                         line.c_str());
            notReplayed.unreadable.push_back(line);
        }
        std::printf("%s: %zu lines\n", path.c_str(), file.entries.size());
        return true;
    }

    Counts counts() const {
        if (!store_)
            return counts_;
        const kvo::capture::StoreCounts &s = store_->counts();
        Counts c;
        c.lines = counts_.lines;
        c.ignored = s.ignored;
        c.calls = s.calls;
        c.journal = s.journal;
        c.lostLog = s.lostLog;
        c.already = s.already;
        c.nowhere = s.nowhere;
        return c;
    }
    // Said at the end: files that look read with the wrong layout.
    const std::vector<std::string> &notices() const { return notices_; }

private:
    // "FILE: N lines, P%": on a terminal one line kept up to date at most five times a second;
    // otherwise a whole line every kProgressLineEvery, so a log shows that the run goes on.
    class Progress {
    public:
        explicit Progress(std::string path) : path_(std::move(path)) {}
        void show(long long lines, long long percent) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_ < (tty_ ? std::chrono::milliseconds(200) : kProgressLineEvery))
                return;
            last_ = now;
            std::fputs(tty_ ? "\r" : "", stderr);
            if (percent >= 0)
                std::fprintf(stderr, "%s: %lld lines, %lld%%", path_.c_str(), lines, percent);
            else
                std::fprintf(stderr, "%s: %lld lines", path_.c_str(), lines);
            std::fputs(tty_ ? "" : "\n", stderr);
            std::fflush(stderr);
        }
        void clear() {
            if (tty_)
                std::fprintf(stderr, "\r\033[K");
        }

    private:
        std::string path_;
        bool tty_ = isatty(STDERR_FILENO);
        std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    };

    void take(const std::optional<kvo::term::Line> &line, long long &fileLines) {
        if (!line)
            return;
        ++fileLines;
        if (store_) {
            ++counts_.lines;
            store_->add(line->text, line->piece);
            return;
        }
        store(line->text, kvo::capture::LostKind::NotStored, line->piece);
    }

    // Stores one line and counts where it went; false when it was kept nowhere. A line kept
    // nowhere (tables locked past the library's patience, Temp/Lost.log not writable) is held
    // and tried again a few times before it is given up.
    // A piece of an overlong line goes to the journal as it is.
    bool store(const std::string &line, kvo::capture::LostKind kind, bool piece = false) {
        ++counts_.lines;
        OutcomeFn fn = kind == kvo::capture::LostKind::OutcomeUnknown ? lib_.unlessStored
                       : piece && lib_.journal                        ? lib_.journal
                                                                      : lib_.outcome;
        auto outcome = static_cast<Outcome>(fn(line.c_str()));
        for (int pauseMs = 500; outcome == Outcome::Lost && pauseMs <= 2000 && !interrupted;
             pauseMs *= 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            outcome = static_cast<Outcome>(fn(line.c_str()));
        }
        switch (outcome) {
        case Outcome::Ignored:
            ++counts_.ignored;
            break;
        case Outcome::CallTable:
            ++counts_.calls;
            break;
        case Outcome::Journal:
            ++counts_.journal;
            break;
        case Outcome::LostLog:
            ++counts_.lostLog;
            break;
        case Outcome::AlreadyStored:
            ++counts_.already;
            break;
        default:
            ++counts_.nowhere;
            return false;
        }
        return true;
    }

    Library lib_;
    kvo::capture::ArchiveStore *store_;
    Counts counts_;
    std::vector<std::string> notices_;
};

// Moves from to a new file of the same folder named prefix + stamp + ".log" (then "-2", "-3",
// ... on), never over an existing file: two replays at once each get a file of their own, and
// a Lost.log made meanwhile stays. Returns the new path, or "" with errno set.
std::string moveToNewName(const std::string &from, const std::string &prefix) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 1; n < 10000; ++n) {
        const std::string to =
            prefix + stamp + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".log";
        if (from.empty()) {
            const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                return to;
            }
        } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
                   0) {
            return to;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// Writes what a replay did not keep into a new file of the Lost.log form; "" when it fails.
std::string keepNotReplayed(const std::string &dir,
                            const kvo::capture::LostLogContents &notReplayed) {
    const std::string path = moveToNewName("", dir + "Temp/Lost.");
    if (path.empty())
        return {};
    try {
        kvo::capture::writeLostLog(path, notReplayed);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-import: %s\n", e.what());
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

} // namespace

int main(int argc, char **argv) {
    std::optional<kvo::cli::Arguments> arguments;
    if (const auto status = kvo::cli::readArguments(
            kTool, argc, argv, {{"--layout", "--year"}, {"--lost", "--store-all", "--alerts"}},
            &arguments))
        return *status;
    Options o;
    try {
        o = parse(*arguments);
    } catch (const kvo::cli::ArgumentError &e) {
        std::fprintf(stderr, "kvo-import: %s (usage: kvo-import --help)\n", e.what());
        return Usage;
    }
    if (!fs::is_directory(o.dir)) {
        std::fprintf(stderr, "kvo-import: %s is not a program directory\n", o.dir.c_str());
        return Failed;
    }
    // The settings as the store will read them, for the report.
    const kvo::IniContents mainIni = kvo::IniFile(o.dir + "Kvo_main.ini").load();
    const std::string active = mainIni.readString("MAIN", "Active", "DIAL");
    std::string layout = o.layout.empty() ? mainIni.readString("Terminal", "filter", "") : o.layout;
    if (!o.layout.empty()) {
        if (!fs::is_regular_file(kvo::findFileNoCase(o.dir + "Filters/", o.layout))) {
            std::fprintf(stderr, "kvo-import: no layout %s in %sFilters\n", o.layout.c_str(),
                         o.dir.c_str());
            return Failed;
        }
        setenv("KVO_LAYOUT", o.layout.c_str(), 1);
    }
    if (!mainIni.found())
        std::fprintf(stderr,
                     "kvo-import: %sKvo_main.ini is missing: every line goes to the "
                     "journal\n",
                     o.dir.c_str());
    else if (layout.empty())
        std::fprintf(stderr, "kvo-import: no layout is active: every line goes to the journal\n");

    void *lib = nullptr;
    Library exports;
    if (o.lost) {
        // The installation's own library first, as the terminal of DIR would load it.
        std::string library = o.dir + "Kvo_dll.so";
        if (!fs::exists(library))
            library = exeDir() + "Kvo_dll.so";
        lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            exports.add = reinterpret_cast<AddToDBIFn>(dlsym(lib, "AddToDBI"));
            exports.outcome = reinterpret_cast<OutcomeFn>(dlsym(lib, "AddToDBIOutcome"));
            exports.unlessStored = reinterpret_cast<OutcomeFn>(dlsym(lib, "AddToDBIUnlessStored"));
            exports.journal = reinterpret_cast<OutcomeFn>(dlsym(lib, "AddToJournal"));
        }
        if (!exports.add) {
            std::fprintf(stderr, "kvo-import: cannot use %s: %s\n", library.c_str(),
                         lib ? "no AddToDBI" : dlerror());
            return Failed;
        }
        if (!exports.outcome || !exports.unlessStored) {
            // Without the outcomes a replay could neither skip a stored call nor know what to
            // keep.
            std::fprintf(stderr, "kvo-import: %s is too old to replay Temp/Lost.log (no %s)\n",
                         library.c_str(),
                         exports.outcome ? "AddToDBIUnlessStored" : "AddToDBIOutcome");
            return Failed;
        }
    }
    // The library takes the program directory from the process; this run's is DIR.
    setenv("KVO_PROGRAM_DIR", o.dir.c_str(), 1);
    // Someone runs this because the server is back: a mark of a server that did not answer
    // must not send the lines straight to Lost.log again (a server still silent is marked anew
    // by the first line).
    ::unlink(kvo::capture::silentServerMarkPath(o.dir).c_str());

    // Replaying the directory's own Lost.log: lines that fail again must start a new one.
    std::string replayed;
    if (o.lost && o.files.empty()) {
        const std::string lostLog = o.dir + "Temp/Lost.log";
        if (!fs::exists(lostLog)) {
            std::printf("%s: nothing to replay\n", lostLog.c_str());
            return Done;
        }
        replayed = moveToNewName(lostLog, o.dir + "Temp/Lost.");
        if (replayed.empty()) {
            if (errno == ENOENT) { // another replay took it a moment ago
                std::printf("%s: nothing to replay\n", lostLog.c_str());
                return Done;
            }
            std::fprintf(stderr, "kvo-import: cannot rename %s: %s\n", lostLog.c_str(),
                         std::strerror(errno));
            return Failed;
        }
        o.files = {replayed};
    }

    // Without SA_RESTART: a read waiting on a pipe returns, and the run ends with what it has.
    struct sigaction stop {};
    stop.sa_handler = onInterrupt;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::printf("layout %s, table %s\n", layout.empty() ? "(none)" : layout.c_str(),
                active.c_str());
    std::optional<kvo::capture::ArchiveStore> store;
    if (!o.lost) {
        kvo::capture::ArchiveOptions archive;
        archive.yearlessYear = o.year;
        archive.skipStored = !o.storeAll;
        store.emplace(o.dir, archive);
    }
    // The rules look at the calls once they are committed, never while the lines are stored.
    std::optional<kvo::alerts::Watcher> watcher;
    long long lastBefore = 0;
    const std::string table = kvo::upperAscii(kvo::trimControls(active));
    if (arguments->has("--alerts")) {
        watcher.emplace(o.dir, [](kvo::alerts::LogLevel, const std::string &text) {
            std::fprintf(stderr, "kvo-import: %s\n", text.c_str());
        });
        lastBefore = watcher->lastRecord(table);
    }
    Importer importer(exports, store ? &*store : nullptr);
    kvo::term::TableKeeper keeper; // the table's log stays between lines
    keeper.hold(o.dir);
    bool filesRead = true;
    kvo::capture::LostLogContents notReplayed;
    for (const std::string &file : o.files) {
        if (interrupted)
            break;
        filesRead = (o.lost ? importer.replayFile(file, notReplayed) : importer.importFile(file)) &&
                    filesRead;
    }
    if (store)
        store->flush();
    keeper.release();
    if (lib)
        dlclose(lib);

    const Counts c = importer.counts();
    std::printf("lines read: %lld\n", c.lines);
    std::printf("calls stored: %lld\n", c.calls);
    std::printf("to the journal: %lld\n", c.journal);
    std::printf("to Temp/Lost.log: %lld\n", c.lostLog);
    if (o.lost)
        std::printf("stored already: %lld\n", c.already);
    else if (!o.storeAll)
        std::printf("already stored: %lld\n", c.already);
    std::printf("blank or shorter than 5 characters: %lld\n", c.ignored);
    if (c.nowhere > 0)
        std::printf("not kept anywhere: %lld\n", c.nowhere);
    if (watcher)
        std::printf("alerts raised: %zu\n", watcher->evaluateAfter(table, lastBefore).size());
    for (const std::string &notice : importer.notices())
        std::fprintf(stderr, "kvo-import: %s\n", notice.c_str());
    bool keptAside = true;
    if (!replayed.empty()) {
        // Every entry is in the tables, the journal or the new Lost.log: the old file has done
        // its work. What is left goes to a file of its own, so no entry is ever replayed twice.
        std::string rest;
        if (!notReplayed.entries.empty() || !notReplayed.unreadable.empty() || !filesRead) {
            rest = filesRead ? keepNotReplayed(o.dir, notReplayed) : std::string();
            keptAside = !rest.empty();
        }
        if (keptAside) {
            fs::remove(replayed);
            if (!rest.empty())
                std::fprintf(stderr, "kvo-import: %zu entries not replayed are kept in %s\n",
                             notReplayed.entries.size() + notReplayed.unreadable.size(),
                             rest.c_str());
        } else {
            std::fprintf(stderr, "kvo-import: %s kept as it is: it holds entries not replayed\n",
                         replayed.c_str());
        }
    }
    if (interrupted) {
        std::fprintf(stderr, "kvo-import: interrupted; the lines counted above are stored\n");
        return Interrupted;
    }
    if (c.lostLog > 0 || c.nowhere > 0 || !notReplayed.unreadable.empty()) {
        std::fprintf(stderr, "kvo-import: %lld lines were not kept in the database\n",
                     c.lostLog + c.nowhere + static_cast<long long>(notReplayed.unreadable.size()));
        return Failed;
    }
    return filesRead && keptAside ? Done : Failed;
}
