// Every command-line tool built beside this test (kvo-*, pbx-*): --help and -h print the usage on
// stdout with status 0, an unknown option prints it on stderr with status 2, and none of them
// takes an option for a path (kvo-install --help once made a folder named "--help"). Each runs
// in an empty folder, which must stay empty.
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1; // exit status; -1 when it had to be killed
    std::string out, err;
};

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Spawns exe with one argument in cwd. stdin is /dev/null, and stdout and stderr go to files under
// logs, truncated on every call. KVO_PROGRAM_DIR is left out of the child's environment, so no
// tool gets a program directory from the caller.
Outcome run(const std::string &exe, const std::string &arg, const fs::path &cwd,
            const fs::path &logs) {
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KVO_PROGRAM_DIR=", 0) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    const fs::path out = logs / "out", err = logs / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // posix_spawn_file_actions_addchdir_np is a glibc extension; the directory change happens in
    // the child only.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string a0 = exe, a1 = arg;
    char *argv[] = {a0.data(), a1.data(), nullptr};
    pid_t pid = 0;
    Outcome r;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure returns status -1 with both texts empty.
    if (rc != 0)
        return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms instead of blocking in waitpid, so a tool that never ends is killed after
    // 20 s rather than hanging the test.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.err = "(killed: still running after 20 s)";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A death by signal is also reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

bool mentionsUsage(const std::string &text) {
    return text.find("usage:") != std::string::npos;
}

// Lists the executables beside the test binary (found through /proc/self/exe) whose names start
// with kvo- or pbx-. They are sorted so the results come in a stable order.
std::vector<std::string> tools() {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(bin)) {
        const std::string name = e.path().filename().string();
        if ((name.rfind("kvo-", 0) == 0 || name.rfind("pbx-", 0) == 0) && e.is_regular_file() &&
            access(e.path().c_str(), X_OK) == 0)
            found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(CommandLineTools, HelpAndUnknownOptionsAnswerWithTheUsage) {
    const std::vector<std::string> all = tools();
    ASSERT_FALSE(all.empty());
    TempDir dir;
    const fs::path cwd = dir / "cwd", logs = dir / "logs";
    fs::create_directories(cwd);
    fs::create_directories(logs);
    for (const std::string &exe : all) {
        const std::string name = fs::path(exe).filename().string();
        for (const char *help : {"--help", "-h"}) {
            const Outcome r = run(exe, help, cwd, logs);
            EXPECT_EQ(r.status, 0) << name << " " << help << "\n" << r.err;
            EXPECT_TRUE(mentionsUsage(r.out)) << name << " " << help << ": usage not on stdout";
        }
        const Outcome r = run(exe, "--bogus", cwd, logs);
        EXPECT_EQ(r.status, 2) << name << " --bogus\n" << r.err;
        EXPECT_TRUE(mentionsUsage(r.err)) << name << " --bogus: usage not on stderr";
        // cwd must still be empty after each tool's three runs. It is recreated afterwards, so a
        // stray file is blamed only on the tool that made it.
        EXPECT_TRUE(fs::is_empty(cwd)) << name << " made " << fs::directory_iterator(cwd)->path();
        fs::remove_all(cwd);
        fs::create_directories(cwd);
    }
}
