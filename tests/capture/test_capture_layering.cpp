// Kvo_dll.so is loaded into every host around every line, so it must not bring the GUI toolkit:
// the layout editor is Kvo_edit.so, which SetRecords loads only when it is called. These tests
// run a plain C host as a separate process, with the environment each case needs.
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct HostRun {
    int status = -1;
    std::string out, err;
};

// Runs the C host with the environment changed as given (nullopt: removed).
HostRun runHost(const TempDir &scratch, const std::vector<std::string> &args,
                const std::map<std::string, std::optional<std::string>> &changes) {
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('='))))
            envText.push_back(entry);
    }
    for (const auto &[name, value] : changes)
        if (value)
            envText.push_back(name + "=" + *value);
    std::vector<char *> env;
    for (auto &e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    std::string exe = KVO_SET_RECORDS;
    std::vector<std::string> argText{exe};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const fs::path out = scratch / "host.out", err = scratch / "host.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    HostRun run;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// ldd's view: every library the file brings into a process, directly or not.
std::string libraryClosure(const std::string &library) {
    std::string text;
    if (FILE *p = popen(("ldd '" + library + "' 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            text += buf;
        if (pclose(p) != 0)
            text += "ldd failed\n";
    }
    return text;
}

const std::map<std::string, std::optional<std::string>> kHeadless = {
    {"DISPLAY", std::nullopt},
    {"WAYLAND_DISPLAY", std::nullopt},
    {"QT_QPA_PLATFORM", std::nullopt}};

} // namespace

TEST(CaptureLayering, CaptureLibraryBringsNoToolkitNorIcu) {
    const std::string closure = libraryClosure(KVO_DLL);
    ASSERT_NE(closure.find("libsqlite3"), std::string::npos) << closure;
    ASSERT_EQ(closure.find("ldd failed"), std::string::npos) << closure;
    EXPECT_EQ(closure.find("libQt6"), std::string::npos) << closure;
    EXPECT_EQ(closure.find("libicu"), std::string::npos) << closure;
    // The check can see Qt where it is: the editor library carries it.
    EXPECT_NE(libraryClosure(KVO_EDIT).find("libQt6Widgets"), std::string::npos);
}

// A host without a display must get a message and its call back, never an abort; the editor
// library stays loaded (Qt cannot be unloaded cleanly) while Kvo_dll.so goes.
TEST(CaptureLayering, SetRecordsWithoutWindowsReportsAndReturns) {
    struct Case {
        const char *name;
        std::map<std::string, std::optional<std::string>> env;
        const char *reason;
    };
    auto withPlatform = [](std::map<std::string, std::optional<std::string>> env) {
        env.insert(kHeadless.begin(), kHeadless.end());
        return env;
    };
    const Case cases[] = {
        {"no display variables at all", kHeadless, "no display"},
        {"an X display nobody serves",
         withPlatform({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":187"}}), "\"xcb\""},
        {"a display nobody serves, platform left to Qt", withPlatform({{"DISPLAY", ":187"}}),
         "\":187\""},
        {"a platform plugin that does not exist", withPlatform({{"QT_QPA_PLATFORM", "nosuch"}}),
         "\"nosuch\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        auto env = c.env;
        env["KVO_PROGRAM_DIR"] = scratch.str();
        const HostRun run = runHost(scratch, {"-k", KVO_EDIT}, env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "SetRecords returned\n");
        EXPECT_NE(run.err.find("the record layout editor cannot be shown"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

// Kvo_edit.so beside Kvo_dll.so wins; the program directory is the second place; without either
// the call says so and returns.
TEST(CaptureLayering, EditorIsFoundBesideTheLibraryThenInTheProgramDirectory) {
    TempDir scratch;
    const fs::path lib = scratch / "lib", prog = scratch / "prog";
    fs::create_directories(lib);
    fs::create_directories(prog);
    fs::copy_file(KVO_DLL, lib / "Kvo_dll.so");
    auto env = kHeadless;
    env["KVO_PROGRAM_DIR"] = prog.string() + "/";
    const std::vector<std::string> args{"-l", (lib / "Kvo_dll.so").string()};
    auto broken = [](const fs::path &p) { std::ofstream(p) << "not a library"; };

    HostRun run = runHost(scratch, args, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Kvo_edit.so is not available (looked in " + lib.string() + "/, " +
                           prog.string() + "/)"),
              std::string::npos)
        << run.err;

    broken(prog / "Kvo_edit.so");
    run = runHost(scratch, args, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find((prog / "Kvo_edit.so").string() + " cannot be loaded"),
              std::string::npos)
        << run.err;

    broken(lib / "Kvo_edit.so");
    run = runHost(scratch, args, env);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto libFirst = run.err.find((lib / "Kvo_edit.so").string() + " cannot be loaded");
    const auto progNext = run.err.find((prog / "Kvo_edit.so").string() + " cannot be loaded");
    ASSERT_NE(libFirst, std::string::npos) << run.err;
    ASSERT_NE(progNext, std::string::npos) << run.err;
    EXPECT_LT(libFirst, progNext);

    // The real editor beside the library: the broken one of the program directory is not tried.
    fs::copy_file(KVO_EDIT, lib / "Kvo_edit.so", fs::copy_options::overwrite_existing);
    run = runHost(scratch,
                  {"-l", (lib / "Kvo_dll.so").string(), "-k", (lib / "Kvo_edit.so").string()}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("cannot be loaded"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
}

// The installer puts the editor into the program directory beside Kvo_dll.so, and the installed
// library finds it there.
TEST(CaptureLayering, InstalledProgramDirectoryCarriesTheEditor) {
    TempDir scratch;
    const fs::path prog = scratch / "prog";
    ASSERT_EQ(std::system(("'" KVO_INSTALL "' '" + prog.string() + "' >/dev/null").c_str()), 0);
    ASSERT_TRUE(fs::exists(prog / "Kvo_edit.so"));
    auto env = kHeadless;
    env["KVO_PROGRAM_DIR"] = prog.string() + "/";
    const HostRun run =
        runHost(scratch,
                {"-l", (prog / "Kvo_dll.so").string(), "-k", (prog / "Kvo_edit.so").string()}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
}
