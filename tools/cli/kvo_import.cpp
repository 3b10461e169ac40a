// kvo-import DIR FILE...: stores saved printouts of the exchange as if they came down the serial
// line now. The bytes go through the terminal's own line assembly (flow control, CR/LF, blank
// lines behave as on the port) and every line through AddToDBI of the real Kvo_dll.so, loaded
// with dlopen as the terminal loads it, so the layout, table and journal rules are the library's.
// The library stays loaded for the run: an archive is loaded at the library's own speed.
#include "line_assembler.h" // terminal
#include "table_keeper.h"

#include "database.h" // common
#include "file_names.h"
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
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum Exit { Done = 0, Failed = 1, Usage = 2, Interrupted = 130 };

const char *const kHelp =
    "usage: kvo-import [--layout NAME] DIR FILE...\n"
    "       kvo-import [--layout NAME] --lost DIR [FILE...]\n"
    "       kvo-import --help\n"
    "Stores every line of saved exchange printouts in the program directory DIR through its\n"
    "capture library (DIR/Kvo_dll.so, else the one beside kvo-import), exactly as the terminal\n"
    "stores a line it receives: the active call table and layout of DIR/Kvo_main.ini, the\n"
    "error journal for a line that cannot be stored, Temp/Lost.log when the database refuses\n"
    "even that. Lines are assembled as on the serial line: a carriage return ends a line,\n"
    "XON/XOFF and control bytes in front of the text are dropped, blank lines are skipped; a\n"
    "file without any carriage return is read with its line feeds as line ends. FILE \"-\" is\n"
    "the standard input.\n"
    "\n"
    "  --layout NAME   use the layout Filters/NAME for this run instead of the active one\n"
    "                  (Kvo_main.ini is not changed)\n"
    "  --lost          replay lines the library could not store (a database server that was\n"
    "                  out of reach): FILE is in the form of Temp/Lost.log, its stamp lines\n"
    "                  are skipped; without FILE, DIR/Temp/Lost.log itself, which is first\n"
    "                  renamed Temp/Lost.<time>.log and removed once every line is kept again\n"
    "                  (a line that fails again lands in a new Temp/Lost.log)\n"
    "  -h, --help      this text\n"
    "\n"
    "Prints how many lines became calls, went to the journal or to Temp/Lost.log, and how many\n"
    "were blank or too short to store. The counts are what the tables gained during the run: a\n"
    "terminal storing on the same directory meanwhile is counted too. A progress line is shown\n"
    "on a terminal.\n"
    "Exit status: 0 done, 1 a file or the library could not be read or a line was not kept in\n"
    "the database, 2 wrong arguments, 130 interrupted (the lines so far are stored).\n";

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) {
    interrupted = 1;
}

struct Options {
    bool lost = false;
    std::string layout;
    std::string dir;
    std::vector<std::string> files;
};

std::optional<Options> parse(int argc, char **argv) {
    Options o;
    bool options = true;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--lost") {
            o.lost = true;
        } else if (options && a == "--layout") {
            if (i + 1 >= argc || !*argv[i + 1])
                return std::nullopt;
            o.layout = argv[++i];
        } else if (options && a.size() > 1 && a[0] == '-') {
            return std::nullopt; // never a path
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < (o.lost ? 1u : 2u))
        return std::nullopt;
    o.dir = rest.front();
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

// The newest AVT of a table, 0 when it has none or cannot be read.
long long lastKey(kvo::Database &db, const std::string &table) {
    try {
        if (!db.tableExists(table))
            return 0;
        return std::stoll(db.queryValue("SELECT MAX(AVT) FROM " + table, "0"));
    } catch (...) {
        return 0;
    }
}

long long rowsAfter(kvo::Database &db, const std::string &table, long long key) {
    try {
        if (!db.tableExists(table))
            return 0;
        return std::stoll(db.queryValue(
            "SELECT COUNT(AVT) FROM " + table + " WHERE AVT > " + std::to_string(key), "0"));
    } catch (...) {
        return 0;
    }
}

using AddToDBIFn = void (*)(const char *);

struct Counts {
    long long lines = 0;   // handed to the library
    long long ignored = 0; // shorter than 5 characters once trimmed: the library skips them
    long long lostLog = 0; // Temp/Lost.log grew
};

// "-- dd.mm.yy hh:nn --": the stamp the library writes before each line it keeps in Lost.log.
bool isStampLine(const std::string &line) {
    const std::string t = kvo::trimControls(line);
    return t.size() == 20 && t.compare(0, 3, "-- ") == 0 && t.compare(17, 3, " --") == 0 &&
           t[5] == '.' && t[8] == '.' && t[14] == ':';
}

class Importer {
public:
    Importer(AddToDBIFn add, std::string lostLog, bool skipStamps)
        : add_(add), lostLog_(std::move(lostLog)), skipStamps_(skipStamps) {}

    // Returns false when the file cannot be read.
    bool importFile(const std::string &path) {
        const bool stdinFile = path == "-";
        FILE *in = stdinFile ? stdin : std::fopen(path.c_str(), "rb");
        if (!in) {
            std::fprintf(stderr, "kvo-import: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        // A printout saved on this side of the world may end its lines with LF alone.
        const bool lfEnds = !stdinFile && !containsCarriageReturn(in);
        const long long total = stdinFile ? 0 : fileSize(path);
        long long done = 0, fileLines = 0;
        kvo::term::LineAssembler assembler;
        std::vector<char> buf(1 << 16);
        const bool progress = isatty(STDERR_FILENO);
        auto lastShown = std::chrono::steady_clock::now();
        std::size_t n = 0;
        while (!interrupted && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
            for (std::size_t i = 0; i < n && !interrupted; ++i) {
                const auto byte = static_cast<unsigned char>(buf[i]);
                if (lfEnds && byte == '\n')
                    take(assembler.push('\r'), fileLines);
                take(assembler.push(byte), fileLines);
            }
            done += static_cast<long long>(n);
            if (progress &&
                std::chrono::steady_clock::now() - lastShown > std::chrono::milliseconds(200)) {
                lastShown = std::chrono::steady_clock::now();
                if (total > 0)
                    std::fprintf(stderr, "\r%s: %lld lines, %lld%%", path.c_str(), fileLines,
                                 done * 100 / total);
                else
                    std::fprintf(stderr, "\r%s: %lld lines", path.c_str(), fileLines);
            }
        }
        const bool readError = std::ferror(in);
        if (!interrupted)
            take(assembler.flush(), fileLines); // a last line without its carriage return
        if (!stdinFile)
            std::fclose(in);
        if (progress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s: %lld lines%s\n", path.c_str(), fileLines,
                    lfEnds && fileLines > 0 ? " (line feeds as line ends)" : "");
        if (readError) {
            std::fprintf(stderr, "kvo-import: %s: read error\n", path.c_str());
            return false;
        }
        return true;
    }

    const Counts &counts() const { return counts_; }

private:
    static bool containsCarriageReturn(FILE *in) {
        std::vector<char> buf(1 << 16);
        bool found = false;
        std::size_t n = 0;
        while (!found && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            found = std::memchr(buf.data(), '\r', n) != nullptr;
        std::rewind(in);
        return found;
    }

    void take(const std::optional<std::string> &line, long long &fileLines) {
        if (!line || (skipStamps_ && isStampLine(*line)))
            return;
        ++fileLines;
        ++counts_.lines;
        if (kvo::trimControls(*line).size() < 5)
            ++counts_.ignored;
        const long long before = fileSize(lostLog_);
        add_(line->c_str());
        if (fileSize(lostLog_) > before)
            ++counts_.lostLog;
    }

    AddToDBIFn add_;
    std::string lostLog_;
    bool skipStamps_;
    Counts counts_;
};

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return Done;
        }
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kHelp, stderr);
        return Usage;
    }
    Options o = *options;
    if (!fs::is_directory(o.dir)) {
        std::fprintf(stderr, "kvo-import: %s is not a program directory\n", o.dir.c_str());
        return Failed;
    }
    // Replaying the directory's own Lost.log: lines that fail again must start a new one.
    std::string replayed;
    if (o.lost && o.files.empty()) {
        const std::string lostLog = o.dir + "Temp/Lost.log";
        if (!fs::exists(lostLog)) {
            std::printf("%s: nothing to replay\n", lostLog.c_str());
            return Done;
        }
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
        replayed = o.dir + "Temp/Lost." + stamp + ".log";
        std::error_code ec;
        fs::rename(lostLog, replayed, ec);
        if (ec) {
            std::fprintf(stderr, "kvo-import: cannot rename %s: %s\n", lostLog.c_str(),
                         ec.message().c_str());
            return Failed;
        }
        o.files = {replayed};
    }

    // The settings as the library will read them, for the report.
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

    // The installation's own library first, as the terminal of DIR would load it.
    std::string library = o.dir + "Kvo_dll.so";
    if (!fs::exists(library))
        library = exeDir() + "Kvo_dll.so";
    void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto add = lib ? reinterpret_cast<AddToDBIFn>(dlsym(lib, "AddToDBI")) : nullptr;
    if (!add) {
        std::fprintf(stderr, "kvo-import: cannot use %s: %s\n", library.c_str(),
                     lib ? "no AddToDBI" : dlerror());
        return Failed;
    }
    // The library takes the program directory from the process; this run's is DIR.
    setenv("KVO_PROGRAM_DIR", o.dir.c_str(), 1);

    const bool plainActive = kvo::isPlainTableName(active);
    long long callsBefore = 0, journalBefore = 0;
    try {
        kvo::Database db(o.dir + "Base/");
        callsBefore = plainActive ? lastKey(db, active) : 0;
        journalBefore = lastKey(db, "BUFFER");
    } catch (...) {
        // no database: every line will go to Lost.log, which the counts show
    }

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::printf("layout %s, table %s\n", layout.empty() ? "(none)" : layout.c_str(),
                active.c_str());
    Importer importer(add, o.dir + "Temp/Lost.log", o.lost);
    kvo::term::TableKeeper keeper; // the table's log stays between lines
    keeper.hold(o.dir);
    bool filesRead = true;
    for (const std::string &file : o.files) {
        if (interrupted)
            break;
        filesRead = importer.importFile(file) && filesRead;
    }
    keeper.release();
    dlclose(lib);

    long long calls = 0, journal = 0;
    try {
        kvo::Database db(o.dir + "Base/");
        calls = plainActive ? rowsAfter(db, active, callsBefore) : 0;
        journal = rowsAfter(db, "BUFFER", journalBefore);
    } catch (...) {
    }
    const Counts &c = importer.counts();
    const long long lost = std::max(0LL, c.lines - c.ignored - calls - journal - c.lostLog);
    std::printf("lines read: %lld\n", c.lines);
    std::printf("calls stored: %lld\n", calls);
    std::printf("to the journal: %lld\n", journal);
    std::printf("to Temp/Lost.log: %lld\n", c.lostLog);
    std::printf("blank or shorter than 5 characters: %lld\n", c.ignored);
    if (lost > 0)
        std::printf("not kept anywhere: %lld\n", lost);
    if (!replayed.empty()) {
        // Every line is in the tables or the new Lost.log: the old file has done its work.
        if (!interrupted && filesRead && lost == 0)
            fs::remove(replayed);
        else
            std::fprintf(stderr, "kvo-import: %s kept: it holds lines not replayed\n",
                         replayed.c_str());
    }
    if (interrupted) {
        std::fprintf(stderr, "kvo-import: interrupted; the lines counted above are stored\n");
        return Interrupted;
    }
    if (c.lostLog > 0 || lost > 0) {
        std::fprintf(stderr, "kvo-import: %lld lines were not kept in the database\n",
                     c.lostLog + lost);
        return Failed;
    }
    return filesRead ? Done : Failed;
}
