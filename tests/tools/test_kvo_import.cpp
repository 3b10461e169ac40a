// kvo-import as a process on a program directory made by the installer: the real Kvo_dll.so
// stores the lines, and the counts it prints are what the library reports for each line.
#include "child_process.h"
#include "codec.h"
#include "database.h"
#include "ini_file.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A KX-TD line of the shipped default layout.
std::string kxtd(const std::string &ext, const std::string &dial = "89161234567") {
    std::string line(80, ' ');
    auto put = [&](int col, const std::string &s) { line.replace(col - 1, s.size(), s); };
    put(1, "01/15/24");
    put(10, "10:15AM");
    put(20, ext);
    put(24, "01");
    put(27, dial);
    put(58, "00:01'23");
    line.resize(65);
    return line;
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KvoImport : public ::testing::Test {
protected:
    TempDir dir;
    std::string prog;
    std::string out, err;

    void SetUp() override {
        prog = dir.str() + "prog/";
        ASSERT_EQ(run(KVO_INSTALL, {prog}), 0) << err;
    }

    int run(const std::string &exe, const std::vector<std::string> &args) {
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        const fs::path o = dir / "out", e = dir / "err";
        const pid_t pid = kvo::test::startProcess(all, "KVO_", o, e);
        if (pid < 0)
            return -1;
        const int status = kvo::test::waitProcess(pid);
        out = readFile(o);
        err = readFile(e);
        return status;
    }

    int import(const std::vector<std::string> &args) { return run(KVO_IMPORT, args); }

    fs::path file(const std::string &name, const std::string &bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    std::vector<std::string> rows(const std::string &sql) {
        kvo::Database db(prog + "Base/");
        std::vector<std::string> result;
        for (const auto &r : db.queryAll(sql)) {
            std::string line;
            for (const auto &f : r)
                line += (line.empty() ? "" : "|") + f;
            result.push_back(line);
        }
        return result;
    }
    std::vector<std::string> calls() {
        return rows(
            "SELECT DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM DIAL ORDER BY AVT");
    }
    std::vector<std::string> journal() { return rows("SELECT SREAD FROM BUFFER ORDER BY AVT"); }
};

} // namespace

// A serial line carries XON/XOFF in band; a saved printout keeps them. They must not shift a
// column: the line is stored as the same line without them.
TEST_F(KvoImport, FlowControlBytesDoNotMoveTheColumns) {
    const std::string line = kxtd("101");
    const fs::path plain = file("plain.txt", line + "\r\n");
    const fs::path noisy = file("noisy.txt", "\x11\x13" + line.substr(0, 30) + "\x13\x11" +
                                                 line.substr(30) + "\x11\r\n\x1A");
    ASSERT_EQ(import({prog, plain.string(), noisy.string()}), 0) << err;
    const auto stored = calls();
    ASSERT_EQ(stored.size(), 2u) << out;
    EXPECT_EQ(stored[0], stored[1]);
    EXPECT_EQ(stored[0], "15.01.2024|10:15:00|101|01|89161234567|00:01:23|");
    EXPECT_TRUE(journal().empty());
}

TEST_F(KvoImport, CountsEveryOutcomeAndEveryKindOfLineEnd) {
    const std::string bad = "Date     Time    Ext CO Dial Number";
    // CR LF lines, a blank line, a short one, a header, and a last line without its CR.
    const fs::path crlf = file("crlf.txt", kxtd("101") + "\r\n\r\n   \r\nabc\r\n" + bad + "\r\n" +
                                               kxtd("102", "<I>0123"));
    // Saved on this side: line feeds alone end the lines.
    const fs::path lf = file("lf.txt", kxtd("103") + "\n" + kxtd("104") + "\n");
    ASSERT_EQ(import({prog, crlf.string(), lf.string(), (dir / "missing.txt").string()}), 1);
    EXPECT_NE(err.find("missing.txt"), std::string::npos) << err;
    EXPECT_NE(out.find("crlf.txt: 4 lines\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lf.txt: 2 lines\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lines read: 6\ncalls stored: 4\nto the journal: 1\n"
                       "to Temp/Lost.log: 0\nblank or shorter than 5 characters: 1\n"),
              std::string::npos)
        << out;
    std::vector<std::string> ext;
    for (const auto &r : rows("SELECT EXT, DIAL FROM DIAL ORDER BY AVT"))
        ext.push_back(r);
    EXPECT_EQ(ext, (std::vector<std::string>{"101|89161234567", "102|In0123", "103|89161234567",
                                             "104|89161234567"}));
    EXPECT_EQ(journal(), std::vector<std::string>{bad});
}

// --layout reads with another layout for this run only; the terminal's setting stays.
TEST_F(KvoImport, LayoutOptionChoosesAnotherLayoutForOneRun) {
    const std::string mainBefore = readFile(prog + "Kvo_main.ini");
    std::string samsung(64, ' ');
    auto put = [&](int col, const std::string &s) { samsung.replace(col - 1, s.size(), s); };
    put(3, "1");
    put(5, "3951");
    put(15, " 725");
    put(20, "03/21");
    put(26, "13:51:43");
    put(35, "00:00:40");
    put(44, "I");
    put(47, "13055557890");
    const fs::path f = file("samsung.txt", samsung + "\r\n");
    ASSERT_EQ(import({"--layout", "samsung_officeserv.ini", prog, f.string()}), 0) << err;
    EXPECT_NE(out.find("layout samsung_officeserv.ini, table DIAL"), std::string::npos) << out;
    ASSERT_EQ(rows("SELECT EXT, CO, DIAL, CD FROM DIAL").size(), 1u);
    EXPECT_EQ(rows("SELECT EXT, CO, DIAL, CD FROM DIAL")[0], "3951|725|In13055557890|I");
    EXPECT_EQ(readFile(prog + "Kvo_main.ini"), mainBefore);

    // The same line with the layout in force does not fit it: the journal.
    ASSERT_EQ(import({prog, f.string()}), 0) << err;
    EXPECT_EQ(journal().size(), 1u);

    EXPECT_EQ(import({"--layout", "Nope.ini", prog, f.string()}), 1);
    EXPECT_NE(err.find("no layout Nope.ini"), std::string::npos) << err;
    EXPECT_EQ(import({"--layout"}), 2);
    EXPECT_EQ(import({prog}), 2); // no file
}

TEST_F(KvoImport, LinesTheDatabaseRefusesAreKeptInLostLogAndFailTheRun) {
    fs::remove_all(prog + "Base");
    const fs::path f = file("p.txt", kxtd("101") + "\r\nbroken line\r\n");
    EXPECT_EQ(import({prog, f.string()}), 1);
    EXPECT_NE(out.find("calls stored: 0\nto the journal: 0\nto Temp/Lost.log: 2\n"),
              std::string::npos)
        << out;
    const std::string log = readFile(prog + "Temp/Lost.log");
    EXPECT_NE(log.find("broken line\r\n"), std::string::npos);
    EXPECT_NE(log.find(kxtd("101") + "\r\n"), std::string::npos);
}
