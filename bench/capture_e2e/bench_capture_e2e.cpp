// A burst of call lines, end to end into the database: through kvo-capture over TCP (the
// benchmark plays the exchange as a server on 127.0.0.1) and through Kvo_term over a
// pseudo-terminal, each beside the capture library's own cycle in the same run (dlopen
// Kvo_dll.so, dlsym AddToDBI, call, dlclose, line by line). An exchange that was offline dumps
// its whole buffer like this when it comes back.
// Program directories are made by kvo-install on the disk (synchronous=FULL), so every stored
// call costs what it costs on an office machine.
//
//   bench_capture_e2e [LINES [FOLDER]]   (defaults 10000 and /var/tmp)
// Reports seconds, lines per second and the ratio to the library's cycle; checks that every
// line was stored. Target: 500 lines a second end to end.
#include "database.h"
#include "ini_file.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// A line of the shipped default layout (80 columns, KX-TD).
std::string callLine(long i) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-9s%-10s%-4ld%-3s%-31s%-8s", "03/15/24", "10:15AM",
                  100 + i % 400, "01", std::to_string(89'001'000'000LL + i).c_str(), "00:01'23");
    return buf;
}

std::string burst(long lines) {
    std::string bytes;
    for (long i = 0; i < lines; ++i)
        bytes += callLine(i) + "\r\n";
    return bytes;
}

std::string install(const fs::path &dir) {
    const std::string cmd = "'" + exeDir() + "kvo-install' '" + dir.string() + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_capture_e2e: kvo-install %s failed\n", dir.c_str());
        std::exit(1);
    }
    return dir.string() + "/";
}

long stored(kvo::Database &db, const char *table) {
    try {
        return std::stol(db.queryValue(std::string("SELECT COUNT(AVT) FROM ") + table, "0"));
    } catch (...) {
        return 0;
    }
}

// Waits until the call table holds the lines; the time of the last row seen counts.
double waitStored(const std::string &prog, long lines, Clock::time_point start, pid_t child) {
    kvo::Database db(prog + "Base/");
    Clock::time_point last = Clock::now();
    long seen = 0;
    while (seen < lines) {
        usleep(20000);
        long now = stored(db, "DIAL") + stored(db, "BUFFER");
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
        if (Clock::now() - last > std::chrono::seconds(60)) {
            std::fprintf(stderr, "bench_capture_e2e: stuck at %ld of %ld lines\n", seen, lines);
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "bench_capture_e2e: the program ended at %ld lines\n", seen);
            break;
        }
    }
    return std::chrono::duration<double>(last - start).count();
}

pid_t spawn(const std::string &exe, const std::vector<std::string> &args, int errFd = -1) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (errFd >= 0)
            dup2(errFd, 2);
        else if (!freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool writeAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void report(const char *name, long lines, double seconds, double cycleRate,
            const std::string &prog) {
    kvo::Database db(prog + "Base/");
    const double rate = lines / seconds;
    std::printf("%-36s %8.1f s %7.0f lines/s", name, seconds, rate);
    if (cycleRate > 0)
        std::printf("  %4.2f x the cycle", rate / cycleRate);
    std::printf("   calls %ld, journal %ld%s\n", stored(db, "DIAL"), stored(db, "BUFFER"),
                rate >= 500 || cycleRate <= 0 ? "" : "  (below 500 lines/s)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const long lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 10000;
    const fs::path parent = argc > 2 ? argv[2] : "/var/tmp";
    const fs::path root = parent / ("kvo-bench-capture-e2e-" + std::to_string(getpid()));
    fs::create_directories(root);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string bytes = burst(lines);
    std::printf("%ld lines (%zu bytes) in %s\n", lines, bytes.size(), root.c_str());

    // The library's own cycle, as the terminal makes it for every line.
    const std::string cycleDir = install(root / "cycle");
    setenv("KVO_PROGRAM_DIR", cycleDir.c_str(), 1);
    const std::string library = cycleDir + "Kvo_dll.so";
    auto start = Clock::now();
    for (long i = 0; i < lines; ++i) {
        std::string line = callLine(i);
        void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto add =
            handle ? reinterpret_cast<void (*)(const char *)>(dlsym(handle, "AddToDBI")) : nullptr;
        if (!add) {
            std::fprintf(stderr, "bench_capture_e2e: %s\n", handle ? "no AddToDBI" : dlerror());
            return 1;
        }
        add(line.c_str());
        dlclose(handle);
    }
    const double cycleSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    unsetenv("KVO_PROGRAM_DIR");
    report("library cycle (dlopen per line)", lines, cycleSeconds, 0, cycleDir);
    const double cycleRate = lines / cycleSeconds;

    // kvo-capture connecting to the exchange on 127.0.0.1.
    {
        const std::string dir = install(root / "capture");
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            std::perror("bench_capture_e2e: listen");
            return 1;
        }
        kvo::IniFile(dir + "Kvo_main.ini")
            .writeString("Terminal", "device1",
                         "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
        kvo::IniFile(dir + "Kvo_main.ini").writeInteger("Terminal", "combo5", 0);
        pid_t pid = spawn(dir + "kvo-capture", {dir});
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        start = Clock::now();
        if (conn < 0 || !writeAll(conn, bytes)) {
            std::perror("bench_capture_e2e: send");
            stop(pid);
            return 1;
        }
        const double seconds = waitStored(dir, lines, start, pid);
        stop(pid);
        close(conn);
        close(listener);
        report("kvo-capture over TCP", lines, seconds, cycleRate, dir);
    }

    // Kvo_term reading a pseudo-terminal, its window off screen.
    {
        const std::string dir = install(root / "term");
        int master = -1, slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("bench_capture_e2e: openpty");
            return 1;
        }
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        kvo::IniFile(dir + "Kvo_main.ini").writeString("Terminal", "device1", name);
        kvo::IniFile(dir + "Kvo_main.ini").writeInteger("Terminal", "combo5", 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KVO_TERM_TRACE", "1", 1);
        int trace[2];
        if (pipe(trace) != 0)
            return 1;
        pid_t pid = spawn(dir + "Kvo_term", {"auto"}, trace[1]);
        close(trace[1]);
        // Sent only once the port is open: the terminal's first status says so.
        std::string seen;
        char buf[256];
        while (seen.find("Порт открыт") == std::string::npos &&
               seen.find("Ошибка") == std::string::npos) {
            ssize_t n = read(trace[0], buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        if (seen.find("Порт открыт") == std::string::npos) {
            std::fprintf(stderr, "bench_capture_e2e: Kvo_term did not open %s: %s\n", name,
                         seen.c_str());
            stop(pid);
            return 1;
        }
        // The trace keeps coming; nobody must hold the terminal up on a full pipe.
        pid_t drain = fork();
        if (drain == 0) {
            while (read(trace[0], buf, sizeof buf) > 0) {
            }
            _exit(0);
        }
        close(trace[0]);
        start = Clock::now();
        if (!writeAll(master, bytes)) {
            std::perror("bench_capture_e2e: write");
            stop(pid);
            return 1;
        }
        const double seconds = waitStored(dir, lines, start, pid);
        stop(pid);
        waitpid(drain, nullptr, 0);
        close(master);
        close(slave);
        report("Kvo_term over a pseudo-terminal", lines, seconds, cycleRate, dir);
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
