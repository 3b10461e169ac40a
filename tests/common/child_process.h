#pragma once
// Starting the programs under test as real child processes, with outputs in files.
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kvo::test {

// Starts args[0] with args, in this environment less the variables whose names begin with
// dropPrefix; stdout into out, stderr into err (left as it is when err is empty). -1 when it
// cannot start.
inline pid_t startProcess(const std::vector<std::string> &args, std::string_view dropPrefix,
                          const std::filesystem::path &out, const std::filesystem::path &err = {}) {
    std::vector<std::string> copies(args);
    std::vector<char *> argv;
    for (auto &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).rfind(dropPrefix, 0) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or 128 + the signal that ended it.
inline int waitProcess(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace kvo::test
