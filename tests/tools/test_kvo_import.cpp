// kvo-import as a process on a program directory made by the installer: the real Kvo_dll.so
// stores the lines, and the counts it prints are what the library reports for each line.
#include "child_process.h"
#include "codec.h"
#include "database.h"
#include "ini_file.h"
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// The line as the journal keeps it: apostrophes become ".".
std::string journalForm(std::string line) {
    std::replace(line.begin(), line.end(), '\'', '.');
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
                       "to Temp/Lost.log: 0\nalready stored: 0\n"
                       "blank or shorter than 5 characters: 1\n"),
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

// A call is the same call by all seven values: the files of a run holding it k times beside a
// table holding it m times store k - m more. Two identical calls in one minute are real.
TEST_F(KvoImport, AReimportStoresOnlyWhatTheTableLacks) {
    const std::string a = kxtd("101"), b = kxtd("102"), bad = "not a call at all";
    const fs::path first = file("first.txt", a + "\r\n" + a + "\r\n" + b + "\r\n" + bad + "\r\n");
    ASSERT_EQ(import({prog, first.string()}), 0) << err;
    EXPECT_NE(out.find("calls stored: 3\nto the journal: 1\nto Temp/Lost.log: 0\n"
                       "already stored: 0\n"),
              std::string::npos)
        << out;

    ASSERT_EQ(import({prog, first.string()}), 0) << err;
    EXPECT_NE(out.find("calls stored: 0\nto the journal: 0\nto Temp/Lost.log: 0\n"
                       "already stored: 4\n"),
              std::string::npos)
        << out;

    // Three times a now, once a call that differs only in its CD: one a and the other are new.
    std::string cd = a;
    cd.resize(77, ' ');
    cd += "1";
    const fs::path more = file("more.txt", a + "\r\n" + a + "\r\n" + cd + "\r\n" + a + "\r\n");
    ASSERT_EQ(import({prog, more.string()}), 0) << err;
    EXPECT_NE(out.find("calls stored: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("already stored: 2\n"), std::string::npos) << out;
    EXPECT_EQ(calls().size(), 5u);
    EXPECT_EQ(journal().size(), 1u);

    // The check turned off: everything again.
    ASSERT_EQ(import({"--store-all", prog, first.string()}), 0) << err;
    EXPECT_NE(out.find("calls stored: 3\nto the journal: 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("already stored"), std::string::npos) << out;
    EXPECT_EQ(calls().size(), 8u);
}

// An import stopped by SIGINT or killed outright: the same command again stores every line of
// the files exactly once, whatever the first run had committed.
TEST_F(KvoImport, ARerunAfterAnInterruptionStoresEveryLineOnce) {
    constexpr int kLines = 100000, kEveryBad = 1000;
    std::string bytes;
    bytes.reserve(kLines * 70);
    for (int i = 0; i < kLines; ++i)
        bytes += (i % kEveryBad == 0
                      ? "bad line " + std::to_string(i)
                      : kxtd(std::to_string(100 + i % 400), std::to_string(89'000'000'000LL + i))) +
                 "\r\n";
    const fs::path f = file("archive.txt", bytes);
    const long long bad = kLines / kEveryBad;

    for (const int sig : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGKILL");
        {
            kvo::Database db(prog + "Base/");
            db.exec("DELETE FROM DIAL");
            db.exec("DELETE FROM BUFFER");
        }
        const pid_t pid = kvo::test::startProcess({KVO_IMPORT, prog, f.string()}, "KVO_",
                                                  dir / "out", dir / "err");
        ASSERT_GT(pid, 0);
        // Stopped once its first transactions are in.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        long long stored = 0;
        while (stored == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stored = std::stoll(
                kvo::Database(prog + "Base/").queryValue("SELECT COUNT(*) FROM DIAL", "0"));
        }
        ::kill(pid, sig);
        const int status = kvo::test::waitProcess(pid);
        if (sig == SIGINT)
            EXPECT_TRUE(status == 130 || status == 0) << status;
        else
            EXPECT_EQ(status, 128 + SIGKILL);
        const long long before =
            std::stoll(kvo::Database(prog + "Base/").queryValue("SELECT COUNT(*) FROM DIAL", "0"));
        EXPECT_GT(before, 0);

        ASSERT_EQ(import({prog, f.string()}), 0) << err;
        kvo::Database db(prog + "Base/");
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM DIAL"), std::to_string(kLines - bad));
        EXPECT_EQ(db.queryValue("SELECT COUNT(DISTINCT DIAL) FROM DIAL"),
                  std::to_string(kLines - bad));
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM BUFFER"), std::to_string(bad));
        EXPECT_EQ(db.queryValue("SELECT COUNT(DISTINCT SREAD) FROM BUFFER"), std::to_string(bad));
        EXPECT_NE(out.find("calls stored: " + std::to_string(kLines - bad - before) + "\n"),
                  std::string::npos)
            << out << " before: " << before;
    }
}

// A file read with the wrong layout fills the journal: said at the end, and still status 0.
TEST_F(KvoImport, AFileMostlyForTheJournalIsNamedWithAHintOfTheLayout) {
    const fs::path wrong =
        file("wrong.txt", "one line of text\r\n" + kxtd("101") + "\r\nanother line of text\r\n");
    const fs::path right =
        file("right.txt", kxtd("102") + "\r\n" + kxtd("103") + "\r\nanother line of text\r\n");
    ASSERT_EQ(import({prog, wrong.string(), right.string()}), 0) << err;
    EXPECT_NE(err.find("wrong.txt: 2 of 3 lines went to the journal: check the layout "
                       "(--layout NAME)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("right.txt"), std::string::npos) << err;
}

// Layouts whose dates carry no year take the current year, or the one --year names.
TEST_F(KvoImport, YearOptionDatesLinesThatCarryNoYear) {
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
    ASSERT_EQ(import({"--layout", "samsung_officeserv.ini", "--year=2019", prog, f.string()}), 0)
        << err;
    EXPECT_EQ(rows("SELECT DAT_RING FROM DIAL"), std::vector<std::string>{"21.03.2019"});
    for (const char *y : {"19", "20x9", "0000", ""}) {
        EXPECT_EQ(import({"--year", y, prog, f.string()}), 2) << y;
        EXPECT_NE(err.find("kvo-import: "), std::string::npos) << err;
    }
    EXPECT_EQ(import({"--lost", "--year", "2019", prog}), 2);
}

// Without a terminal (cron, a service's log) a whole progress line comes every 10 seconds.
TEST_F(KvoImport, ProgressLinesWithoutATerminal) {
    const fs::path fifo = dir / "feed";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = kvo::test::startProcess({KVO_IMPORT, prog, fifo.string()}, "KVO_",
                                              dir / "out", dir / "err");
    ASSERT_GT(pid, 0);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A line every half second, as an exchange's printout comes through a pipe.
    const std::string line = kxtd("101") + "\r\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string progress;
    while (progress.find("lines\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        progress = readFile(dir / "err");
    }
    ::close(fd);
    EXPECT_EQ(kvo::test::waitProcess(pid), 0);
    EXPECT_NE(progress.find(fifo.string() + ": "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" lines\n"), std::string::npos) << progress;
    EXPECT_EQ(progress.find('\r'), std::string::npos) << progress;
}

// An active table that does not exist refuses every call of a batch: each line then goes its
// own way as the capture's would, to the journal.
TEST_F(KvoImport, ABatchTheTableRefusesGoesLineByLineToTheJournal) {
    kvo::IniFile(prog + "Kvo_main.ini").writeString("MAIN", "Active", "NOSUCH");
    const fs::path f = file("p.txt", kxtd("101") + "\r\n" + kxtd("102") + "\r\n");
    ASSERT_EQ(import({prog, f.string()}), 0) << err;
    EXPECT_NE(out.find("calls stored: 0\nto the journal: 2\nto Temp/Lost.log: 0\n"),
              std::string::npos)
        << out;
    // The journal's apostrophe rule holds on this path too.
    EXPECT_EQ(journal(),
              (std::vector<std::string>{journalForm(kxtd("101")), journalForm(kxtd("102"))}));
}
