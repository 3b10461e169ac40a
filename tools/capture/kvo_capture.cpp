// kvo-capture DIR: what "Kvo_term auto" does, without a window. Reads the source the terminal's
// settings select (a serial device or a network source), stores every line through the
// program directory's Kvo_dll.so with the terminal's per-line cycle, and keeps reading through
// drops: a connection is made again, a serial device that vanished is reopened when it is back.
// Every change of state is one line on stderr, so journald keeps the history.
#include "capture_link.h"   // terminal
#include "capture_source.h" //
#include "source_address.h" //
#include "source_lock.h"    //
#include "table_keeper.h"   //
#include "usage.h"          // tools/cli

#include "ini_file.h" // common
#include "paths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kUsage =
    "usage: kvo-capture DIR\n"
    "       kvo-capture --help\n"
    "Captures the exchange's call records into the program directory DIR without a window, as\n"
    "\"Kvo_term auto\" does: the source is the device key of [Terminal] that combo5 selects\n"
    "(device1 ... device4 of DIR/Kvo_main.ini), a serial device with the line settings of\n"
    "combo1 ... combo4, or a network source:\n"
    "  tcp://HOST:PORT      connect to the exchange\n"
    "  listen://ADDR:PORT   wait for the exchange to connect (ADDR * for any address)\n"
    "Every line goes through AddToDBI of DIR/Kvo_dll.so. A dropped connection is made again\n"
    "after 1 s, doubling to 30 s; a serial device that fails or vanishes is reopened the same\n"
    "way. Each change of state is logged as one line on stderr.\n"
    "Refuses to start while a terminal or another kvo-capture reads the same source.\n"
    "SIGTERM or SIGINT ends it after the line being stored; an unfinished line is stored as it\n"
    "is (the error journal keeps it).\n"
    "Exit status: 0 stopped by a signal, 1 no capture library, no valid source or the source\n"
    "is taken, 2 wrong arguments.\n";

void log(const std::string &text) {
    std::fprintf(stderr, "kvo-capture: %s\n", text.c_str());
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
    const bool found = dlsym(handle, "AddToDBI") != nullptr;
    dlclose(handle);
    if (!found)
        *why = path + ": no AddToDBI";
    return found;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args;
    if (auto status = kvo::cli::positionalArguments(argc, argv, kUsage, &args))
        return *status;
    if (args.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string dir = withSlash(args[0]);
    if (!fs::is_directory(dir)) {
        log(dir + ": not a directory");
        return 1;
    }
    // The capture library finds its settings and tables through the same variable.
    setenv("KVO_PROGRAM_DIR", dir.c_str(), 1);
    std::string why;
    if (!libraryUsable(&why)) {
        log(why);
        return 1;
    }

    using namespace kvo::term;
    kvo::IniFile ini(kvo::mainIniPath());
    auto setting = [&](const char *key) { return ini.readInteger("Terminal", key, 0); };
    const int port = setting("combo5");
    const std::string text = deviceForPort(port);
    const SourceAddress source = parseSource(text);
    if (source.kind == SourceAddress::Kind::Invalid) {
        log(text.empty() ? "combo5 = " + std::to_string(port) + " selects no port"
                         : "device" + std::to_string(port + 1) + ": " + source.error);
        return 1;
    }
    SourceLock lock;
    if (!lock.acquire(source)) {
        log(source.text() + " is read by a terminal or another kvo-capture; not starting");
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    long long stored = 0;
    std::string lastLogged;
    TableKeeper keeper;
    keeper.hold(dir);
    CaptureSource capture(
        [&](std::string line) {
            callAddToDBI(line);
            keeper.follow(dir);
            ++stored;
        },
        [&](const SourceEvent &e) {
            // A source that keeps failing the same way is one state, not one line per attempt.
            std::string text = describe(e);
            std::string state = std::to_string(static_cast<int>(e.kind)) + e.detail;
            if (state == lastLogged)
                return;
            lastLogged = state;
            log(text);
        });
    LineSettings serial{setting("combo1"), setting("combo2"), setting("combo3"), setting("combo4")};
    log("capturing from " + source.text() + " into " + dir);
    capture.start(source, serial, true);

    int signal = 0;
    while (signal == 0) {
        std::vector<pollfd> set = capture.waitSet();
        set.push_back({signals, POLLIN, 0});
        int rc = poll(set.data(), set.size(), capture.timeoutMs());
        if (rc < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (set.back().revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == sizeof info)
                signal = static_cast<int>(info.ssi_signo);
            break;
        }
        capture.service();
    }
    capture.stop(true);
    log("stopped" + std::string(signal ? std::string(" by ") + strsignal(signal) : "") + "; " +
        std::to_string(stored) + " lines stored");
    return 0;
}
