// Kvo_main.ini shared by separate processes: a reader while another process rewrites the file,
// and two writers at once. The other side is ini_writer, started as a process of its own.
#include "ini_file.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace kvo;

namespace {

pid_t spawnWriter(std::vector<std::string> args) {
    args.insert(args.begin(), INI_WRITER);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, INI_WRITER, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return exitStatus(status);
}

const char *const kMainIni = "[MAIN]\r\nActive=DIAL\r\n\r\n"
                             "[Terminal]\r\nfilter=Panasonic_KXTD.ini\r\ncombo1=2\r\n\r\n"
                             "[Tarifikator]\r\nDelayYes=1\r\nMkod=8\r\n";

} // namespace

// The capture library reads the file for every line; a file caught half-written sent lines to
// the journal.
TEST(IniFileProcesses, ReaderNeverSeesAPartOfTheFileDuringThousandWrites) {
    TempDir dir;
    const std::string path = (dir / "Kvo_main.ini").string();
    std::ofstream(path, std::ios::binary) << kMainIni;

    const pid_t writer = spawnWriter({"same", path, "MAIN", "Active", "DIAL", "1000"});
    ASSERT_GT(writer, 0);
    long reads = 0, misses = 0;
    std::string firstMiss;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        const IniContents ini = IniFile(path).load();
        ++reads;
        const std::string seen = std::string(ini.found() ? "found" : "missing") +
                                 " Active=" + ini.readString("Main", "Active", "?") +
                                 " filter=" + ini.readString("Terminal", "filter", "?") +
                                 " Mkod=" + ini.readString("Tarifikator", "Mkod", "?");
        if (seen != "found Active=DIAL filter=Panasonic_KXTD.ini Mkod=8") {
            if (misses++ == 0)
                firstMiss = seen;
        }
    }
    EXPECT_EQ(exitStatus(status), 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(misses, 0) << "of " << reads << " reads; first: " << firstMiss;

    std::ifstream in(path, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, kMainIni);
}

// The terminal saving its port settings while the administrator program makes a table active:
// each rewrite starts from the other's completed one.
TEST(IniFileProcesses, TwoWritersKeepEveryKeyOfEachOther) {
    TempDir dir;
    const std::string path = (dir / "Kvo_main.ini").string();
    std::ofstream(path, std::ios::binary) << kMainIni;

    // Both in one section: the harder case, every write touches the lines of the other.
    const pid_t a = spawnWriter({"distinct", path, "Terminal", "a", "200"});
    const pid_t b = spawnWriter({"distinct", path, "Terminal", "b", "200"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);

    const IniContents ini = IniFile(path).load();
    std::vector<std::string> lost;
    for (const char *prefix : {"a", "b"})
        for (int i = 0; i < 200; ++i) {
            const std::string key = prefix + std::to_string(i);
            if (ini.readInteger("Terminal", key, -1) != i)
                lost.push_back(key);
        }
    EXPECT_TRUE(lost.empty()) << lost.size() << " keys lost, first " << lost.front();
    EXPECT_EQ(ini.readSectionKeys("Terminal").size(), 402u);
    EXPECT_EQ(ini.readString("MAIN", "Active", ""), "DIAL");
    EXPECT_EQ(ini.readString("Tarifikator", "Mkod", ""), "8");
}
