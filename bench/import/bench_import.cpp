// An archive of exchange printouts stored two ways: through kvo-import (one process, the
// terminal's line assembly, many lines to a transaction) and through the capture library's own
// cycle as the terminal makes it for every line (dlopen Kvo_dll.so, dlsym AddToDBI, call,
// dlclose), and with the library loaded once. A second kvo-import of the same file shows what
// checking for calls stored already costs (it stores nothing).
// Every program directory is on the disk with synchronous=FULL, so every stored call costs
// what it costs on an office machine.
//
//   bench_import [LINES [FOLDER [CYCLE_LINES]]]   (defaults 100000, /var/tmp, 2000)
// The per-line cycles cost milliseconds a line, so they run on the first CYCLE_LINES lines only.
// Reports seconds, lines per second and milliseconds per line for each, and the rows stored.
#include "database.h"
#include "schema.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// A KX-TD line; every tenth starts with XON/XOFF as a serial capture keeps them.
std::string callLine(long i) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%-9s%-10s%-4ld%-3s%-31s%-8s", i % 10 == 0 ? "\x11\x13" : "",
                  "03/15/24", "10:15AM", 100 + i % 400, "01",
                  std::to_string(89'001'000'000LL + i).c_str(), "00:01'23");
    return buf;
}

std::string makeProgramDir(const fs::path &dir) {
    fs::create_directories(dir / "Base");
    fs::create_directories(dir / "Filters");
    fs::create_directories(dir / "Temp");
    std::ofstream(dir / "Filters" / "Bench.ini", std::ios::binary)
        << "[Filter]\r\ndate_f=mm/dd/yy\r\n";
    std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
        << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Bench.ini\r\n";
    kvo::Database db(dir.string() + "/Base/");
    kvo::createInstallationTables(db);
    return dir.string() + "/";
}

long stored(const std::string &prog, const char *table) {
    kvo::Database db(prog + "Base/");
    return std::stol(db.queryValue(std::string("SELECT COUNT(AVT) FROM ") + table, "0"));
}

void report(const char *name, long lines, double seconds, const std::string &prog) {
    std::printf("%-34s %8.1f s %9.0f lines/s %7.3f ms/line   calls %ld, journal %ld\n", name,
                seconds, lines / seconds, seconds * 1000 / lines, stored(prog, "DIAL"),
                stored(prog, "BUFFER"));
}

} // namespace

int main(int argc, char **argv) {
    const long lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;
    const fs::path parent = argc > 2 ? argv[2] : "/var/tmp";
    const long cycleLines = std::min(lines, argc > 3 ? std::max(1L, std::atol(argv[3])) : 2000L);
    const fs::path root = parent / ("kvo-bench-import-" + std::to_string(getpid()));
    const std::string library = exeDir() + "Kvo_dll.so";

    const fs::path printout = root / "printout.txt";
    fs::create_directories(root);
    {
        std::ofstream out(printout, std::ios::binary);
        for (long i = 0; i < lines; ++i)
            out << callLine(i) << "\r\n";
    }
    std::printf("%ld lines (%ld bytes) in %s\n", lines, static_cast<long>(fs::file_size(printout)),
                root.c_str());

    // The terminal's cycle, line by line. The lines go in as the assembler hands them on.
    const std::string cycleDir = makeProgramDir(root / "cycle");
    setenv("KVO_PROGRAM_DIR", cycleDir.c_str(), 1);
    auto start = Clock::now();
    for (long i = 0; i < cycleLines; ++i) {
        std::string line = callLine(i);
        if (i % 10 == 0)
            line.erase(0, 2);
        void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto add =
            handle ? reinterpret_cast<void (*)(const char *)>(dlsym(handle, "AddToDBI")) : nullptr;
        if (!add) {
            std::fprintf(stderr, "bench_import: %s\n", handle ? "no AddToDBI" : dlerror());
            return 1;
        }
        add(line.c_str());
        dlclose(handle);
    }
    report("library cycle (dlopen per line)", cycleLines,
           std::chrono::duration<double>(Clock::now() - start).count(), cycleDir);

    // The library alone, loaded once: the floor for any importer.
    const std::string onceDir = makeProgramDir(root / "once");
    setenv("KVO_PROGRAM_DIR", onceDir.c_str(), 1);
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto add = reinterpret_cast<void (*)(const char *)>(dlsym(handle, "AddToDBI"));
    start = Clock::now();
    for (long i = 0; i < cycleLines; ++i) {
        std::string line = callLine(i);
        if (i % 10 == 0)
            line.erase(0, 2);
        add(line.c_str());
    }
    report("library loaded once", cycleLines,
           std::chrono::duration<double>(Clock::now() - start).count(), onceDir);
    dlclose(handle);
    unsetenv("KVO_PROGRAM_DIR");

    const std::string importDir = makeProgramDir(root / "import");
    for (const char *name : {"kvo-import (one process)", "kvo-import again (all stored)"}) {
        std::fflush(stdout);
        start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout))
                _exit(127);
            const std::string exe = exeDir() + "kvo-import";
            execl(exe.c_str(), exe.c_str(), importDir.c_str(), printout.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_import: kvo-import failed\n");
            return 1;
        }
        report(name, lines, seconds, importDir);
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
