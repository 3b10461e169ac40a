// Capture speed with the alert rules: a burst of call lines through kvo-capture over TCP into a
// program directory without rules and into one with ten rules (every kind of condition, two of
// them bursts that read the call table for each call), alternately, several rounds each.
//
//   bench_alerts [LINES [ROUNDS [FOLDER]]]   (defaults 3000, 3 and /var/tmp)
// Reports lines per second of each run and the ratio of the medians. Target: the rules cost
// at most 10 %.
#include "alert_pricing.h"
#include "database.h"
#include "ini_file.h"
#include "watcher.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ten rules as an office might keep them; on these lines only the line burst fires, now and
// then (a call every minute fills 60 minutes of the line in about 45).
const char *const kRules = "[night international]\nprefix=810\nhours=08:00-20:00\ndays=1-5\n"
                           "level=alarm\n"
                           "[long call]\nlonger=00:05:00\n"
                           "[very long call]\nlonger=02:00:00\nlevel=alarm\n"
                           "[mobile abroad]\nprefix=8107,8108\n"
                           "[premium]\nprefix=8809\nlevel=alarm\n"
                           "[reception]\next=999\nhours=09:00-18:00\n"
                           "[fax line]\nline=07\n"
                           "[extension burst]\ncalls=50\nwithin=5\n"
                           "[line burst]\nminutes=60\nwithin=60\n"
                           "[expensive]\ncost=500\n";

std::string exeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// A call a minute, a minute and 23 seconds long, from 400 extensions on one line.
std::string callLine(long i) {
    char date[16], time[16], buf[128];
    std::snprintf(date, sizeof date, "03/%02ld/24", 1 + i / 1440 % 28);
    std::snprintf(time, sizeof time, "%02ld:%02ld", i / 60 % 24, i % 60);
    std::snprintf(buf, sizeof buf, "%-9s%-10s%-4ld%-3s%-31s%-8s", date, time, 100 + i % 400, "01",
                  std::to_string(89'001'000'000LL + i).c_str(), "00:01'23");
    return buf;
}

long stored(kvo::Database &db, const char *table) {
    try {
        return std::stol(db.queryValue(std::string("SELECT COUNT(AVT) FROM ") + table, "0"));
    } catch (...) {
        return 0;
    }
}

// One run: a fresh program directory, kvo-capture connecting to us, every line stored.
double run(const fs::path &dir, const std::string &bytes, long lines, bool rules) {
    const std::string cmd = "'" + exeDir() + "kvo-install' '" + dir.string() + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0)
        std::exit(1);
    const std::string prog = dir.string() + "/";
    if (rules) {
        // BENCH_ALERTS_RULES names another rule file, to see what one kind of rule costs.
        const char *other = std::getenv("BENCH_ALERTS_RULES");
        if (other)
            fs::copy_file(other, prog + "Filters/Alerts.ini", fs::copy_options::overwrite_existing);
        else
            std::ofstream(prog + "Filters/Alerts.ini") << kRules;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        std::exit(1);
    kvo::IniFile ini(prog + "Kvo_main.ini");
    ini.writeString("Terminal", "device1", "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ini.writeInteger("Terminal", "combo5", 0);
    const std::string exe = prog + "kvo-capture";
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stderr))
            _exit(127);
        execl(exe.c_str(), exe.c_str(), prog.c_str(), nullptr);
        _exit(127);
    }
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const auto start = Clock::now();
    for (std::size_t done = 0; conn >= 0 && done < bytes.size();) {
        ssize_t n =
            write(conn, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    kvo::Database db(prog + "Base/");
    auto last = Clock::now();
    for (long seen = 0; seen < lines;) {
        usleep(20000);
        const long now = stored(db, "DIAL") + stored(db, "BUFFER");
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
        if (Clock::now() - last > std::chrono::seconds(60)) {
            std::fprintf(stderr, "bench_alerts: stuck at %ld of %ld lines\n", seen, lines);
            break;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(conn);
    close(listener);
    const double seconds = std::chrono::duration<double>(last - start).count();
    std::printf("%-10s %6.2f s %7.0f lines/s   alerts %s\n", rules ? "ten rules" : "no rules",
                seconds, lines / seconds,
                db.tableExists("ALERTS") ? db.queryValue("SELECT COUNT(AVT) FROM ALERTS").c_str()
                                         : "-");
    std::fflush(stdout);
    return lines / seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const long lines = argc > 1 ? std::max(1L, std::atol(argv[1])) : 3000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path parent = argc > 3 ? argv[3] : "/var/tmp";
    const fs::path root = parent / ("kvo-bench-alerts-" + std::to_string(getpid()));
    fs::create_directories(root);
    std::signal(SIGPIPE, SIG_IGN);
    std::string bytes;
    for (long i = 0; i < lines; ++i)
        bytes += callLine(i) + "\r\n";
    std::printf("%ld lines, %d rounds, in %s\n", lines, rounds, root.c_str());
    std::vector<double> without, with;
    for (int r = 0; r < rounds; ++r) {
        without.push_back(run(root / ("none" + std::to_string(r)), bytes, lines, false));
        with.push_back(run(root / ("ten" + std::to_string(r)), bytes, lines, true));
    }
    // The rules' own cost per call, apart from the machine's noise: the same evaluation the
    // capture makes after each store, on a directory that holds the calls already.
    {
        const fs::path dir = root / "inprocess";
        run(dir, bytes, lines, true);
        const std::string prog = dir.string() + "/";
        setenv("KVO_PROGRAM_DIR", prog.c_str(), 1);
        kvo::alerts::Watcher watcher(prog, [](kvo::alerts::LogLevel, const std::string &) {});
        kvo::alerts::priceWhenNeeded(watcher, prog,
                                     [](kvo::alerts::LogLevel, const std::string &) {});
        const auto start = Clock::now();
        for (long i = 0; i < lines; ++i)
            watcher.lineStored(callLine(i));
        const double perCall =
            std::chrono::duration<double>(Clock::now() - start).count() / lines * 1e6;
        std::printf("the rules' evaluation alone: %.0f us a call (%.1f %% of a call stored at the "
                    "no-rules median)\n",
                    perCall, perCall / (1e6 / median(without)) * 100);
    }
    const double ratio = median(with) / median(without);
    std::printf("median: no rules %.0f lines/s, ten rules %.0f lines/s: %.1f %% %s\n",
                median(without), median(with), (1 - ratio) * 100,
                ratio >= 0.9 ? "slower (within 10 %)" : "slower (OVER 10 %)");
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
