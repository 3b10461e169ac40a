// pbx-sim as a process of its own: what --link may replace, and stopping it while nobody reads
// the pseudo-terminal.
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared so that posix_spawn can hand the test's own environment to pbx-sim.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Reads in binary mode so the bytes compare exactly as written, and returns everything in one
// string.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One pbx-sim run: stdout through a pipe (its first line is the line's path), stderr to a file.
class Sim {
public:
    // PBX_SIM goes first as argv[0]. argv points into the strings of the by-value args, which
    // outlive posix_spawn. If pipe fails, the constructor returns with pid_ still -1, so started()
    // is false.
    Sim(const TempDir &dir, std::vector<std::string> args) : errFile_(dir / "sim.err") {
        args.insert(args.begin(), PBX_SIM);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the child drops its copy of the
        // read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The child opens stderr with O_TRUNC, so errors() shows only this run's output.
        posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the spawn fails, pid_ is reset to -1, so started() reports false and the destructor
        // kills nothing.
        if (posix_spawn(&pid_, PBX_SIM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end. Once pbx-sim exits, read() then returns 0 and firstLine
        // stops instead of waiting out its deadline.
        close(out[1]);
        out_ = out[0];
    }
    // Kills only a child whose exit waitExit never collected. The blocking waitpid after SIGKILL
    // reaps it, so no zombie remains.
    ~Sim() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // First line of stdout, or "" when none comes within the deadline.
    std::string firstLine() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(out_, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    // Exit status once it has ended, -1 when it is still running after a generous wait (the
    // deadline only guards the test run, it measures nothing).
    int waitExit(int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    std::string errors() const { return readFile(errFile_); }

private:
    fs::path errFile_;
    pid_t pid_ = -1;
    int out_ = -1;
    // Stays -1 until waitExit has reaped the child; the destructor reads it to decide whether to
    // kill.
    int status_ = -1;
};

} // namespace

// --link once removed whatever was at the path before making its link.
TEST(PbxSim, LinkNeverReplacesAnythingButALinkToAPseudoTerminal) {
    // make builds what stands at the path before the run, and check confirms afterwards that it is
    // unchanged.
    struct Case {
        const char *what;
        void (*make)(const fs::path &at, const TempDir &dir);
        void (*check)(const fs::path &at, const TempDir &dir);
    } refused[] = {
        {"regular file", [](const fs::path &at, const TempDir &) { std::ofstream(at) << "keep"; },
         [](const fs::path &at, const TempDir &) { EXPECT_EQ(readFile(at), "keep"); }},
        {"folder",
         [](const fs::path &at, const TempDir &) {
             fs::create_directory(at);
             std::ofstream(at / "inside") << "keep";
         },
         [](const fs::path &at, const TempDir &) { EXPECT_EQ(readFile(at / "inside"), "keep"); }},
        {"link to a file",
         [](const fs::path &at, const TempDir &dir) {
             std::ofstream(dir / "target") << "keep";
             fs::create_symlink(dir / "target", at);
         },
         [](const fs::path &at, const TempDir &dir) {
             EXPECT_EQ(fs::read_symlink(at), dir / "target");
             EXPECT_EQ(readFile(dir / "target"), "keep");
         }},
        {"link to another device",
         [](const fs::path &at, const TempDir &) { fs::create_symlink("/dev/null", at); },
         [](const fs::path &at, const TempDir &) { EXPECT_EQ(fs::read_symlink(at), "/dev/null"); }},
        {"link to a look-alike",
         [](const fs::path &at, const TempDir &) { fs::create_symlink("/dev/pts/../sda", at); },
         [](const fs::path &at, const TempDir &) {
             EXPECT_EQ(fs::read_symlink(at), "/dev/pts/../sda");
         }},
    };
    // Each case gets a fresh TempDir, so no case sees another's leftovers.
    for (const auto &c : refused) {
        TempDir dir;
        const fs::path at = dir / "ttyPBX";
        c.make(at, dir);
        Sim sim(dir, {"--link", at.string(), "--count", "0", "--quiet"});
        ASSERT_TRUE(sim.started());
        const int status = sim.waitExit();
        EXPECT_NE(status, 0) << c.what;
        EXPECT_NE(status, -1) << c.what << ": still running";
        // The error text must name the refused path.
        EXPECT_NE(sim.errors().find(at.string()), std::string::npos) << c.what << sim.errors();
        c.check(at, dir);
    }
}

TEST(PbxSim, LinkOfAnEarlierRunIsTakenOverAndRemovedAtTheEnd) {
    TempDir dir;
    const fs::path at = dir / "ttyPBX";
    // The first pass finds the name free; the second finds a link into /dev/pts standing there, as
    // an earlier run would leave it.
    for (bool stale : {false, true}) {
        if (stale)
            fs::create_symlink("/dev/pts/999999", at);
        Sim sim(dir, {"--link", at.string(), "--count", "0", "--quiet"});
        ASSERT_TRUE(sim.started());
        const std::string pts = sim.firstLine();
        // rfind with position 0 is a prefix test: the first line must start with /dev/pts/.
        ASSERT_EQ(pts.rfind("/dev/pts/", 0), 0u) << pts << sim.errors();
        EXPECT_EQ(fs::read_symlink(at), pts);
        kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.waitExit(), 0) << sim.errors();
        // symlink_status does not follow the link, so a dangling link still counts as existing,
        // where exists(at) alone would miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << (stale ? "stale link" : "free name");
    }
}

// A pseudo-terminal nobody reads fills up and the write waits; a stop signal must still end it.
TEST(PbxSim, StopSignalEndsItWhileNobodyReadsTheLine) {
    // Each signal must give exit status 0 and remove the link.
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        const fs::path at = dir / "ttyPBX";
        Sim sim(dir, {"--link", at.string(), "--interval", "0", "--quiet"});
        ASSERT_TRUE(sim.started());
        // Waiting for the first line makes sure the program is running and has made its link
        // before the pause starts.
        ASSERT_EQ(sim.firstLine().rfind("/dev/pts/", 0), 0u) << sim.errors();
        // Time to fill the line's buffer; calls are sent without any pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(sim.waitExit(0), -1) << "ended by itself: " << sim.errors();
        kill(sim.pid(), sig);
        EXPECT_EQ(sim.waitExit(), 0) << strsignal(sig) << ": " << sim.errors();
        // Again symlink_status, so a link left pointing at a closed pseudo-terminal is still
        // caught.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << strsignal(sig);
    }
}
