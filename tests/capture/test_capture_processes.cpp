// Capture processes side by side on one SQLite program directory: the terminal's per-line cycle
// (kvo_feed), kvo-import of saved printouts and kvo-import --lost replaying Temp/Lost.log. No
// line may be lost, doubled, sent to the journal by a lock of our own programs, or miscounted.
#include "child_process.h"
#include "codec.h"
#include "database.h"
#include "lost_log.h"
#include "placed_line.h"
#include "schema.h"
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A line of the test layout with a number of its own.
std::string callLine(int ext, long long number) {
    return placed({{1, "03/15/24"},
                   {10, "10:15AM"},
                   {20, std::to_string(ext)},
                   {24, "01"},
                   {27, std::to_string(number)},
                   {58, "00:01'23"}});
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CaptureProcesses : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        for (const char *sub : {"Base", "Filters", "Temp"})
            fs::create_directories(dir / sub);
        {
            kvo::Database db(base());
            kvo::createInstallationTables(db);
        }
        std::ofstream(dir / "Filters" / "Test.ini", std::ios::binary)
            << "[Main]\r\ntitle=Test\r\n[Filter]\r\ndate_f=mm/dd/yy\r\n";
        std::ofstream(dir / "Kvo_main.ini", std::ios::binary)
            << "[MAIN]\r\nActive=DIAL\r\n[Terminal]\r\nfilter=Test.ini\r\n";
        fs::copy_file(KVO_FEED, dir / "kvo_feed");
        fs::copy_file(KVO_DLL, dir / "Kvo_dll.so");
    }

    std::string base() const { return dir.str() + "Base/"; }

    // Starts the terminal's cycle for each line; the output goes to NAME.out.
    pid_t startFeed(const std::vector<std::string> &lines, const std::string &name) {
        std::vector<std::string> args{(dir / "kvo_feed").string(), "add"};
        args.insert(args.end(), lines.begin(), lines.end());
        return kvo::test::startProcess(args, "KVO_PROGRAM_DIR=", dir / (name + ".out"),
                                       dir / (name + ".err"));
    }
    pid_t startImport(const std::vector<std::string> &args, const std::string &name) {
        std::vector<std::string> all{KVO_IMPORT};
        all.insert(all.end(), args.begin(), args.end());
        return kvo::test::startProcess(all, "KVO_", dir / (name + ".out"), dir / (name + ".err"));
    }
    std::string output(const std::string &name) {
        return readFile(dir / (name + ".out")) + readFile(dir / (name + ".err"));
    }

    fs::path printout(const std::string &name, const std::vector<std::string> &lines) {
        std::string bytes;
        for (const auto &l : lines)
            bytes += l + "\r\n";
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    std::vector<std::string> column(const std::string &sql) {
        kvo::Database db(base());
        std::vector<std::string> values;
        for (auto &row : db.queryAll(sql))
            values.push_back(row.at(0));
        return values;
    }

    std::vector<std::string> tempFiles() {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir / "Temp"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// The older Lost.log lost a line that looked like its stamp, split a line at an inner line
// feed and turned 0x98 into "?". Stored directly and replayed from Lost.log, each line must
// give the same rows.
TEST_F(CaptureProcesses, TrickyLinesReplayFromLostLogExactlyAsStoredDirectly) {
    const std::vector<std::string> tricky = {
        callLine(101, 321),
        "-- 12.12.26 10:15 --",
        "first half\nsecond half",
        std::string("byte \x98 and back\\slash \\x41"),
        "   blanks at both ends   ",
        "L 13.12.2026 10:15:42 looks like an entry",
        "\xC0\xE1\xEE\xED\xE5\xED\xF2 \xB8",
    };
    ASSERT_EQ(kvo::test::waitProcess(startFeed(tricky, "direct")), 0) << output("direct");

    fs::rename(dir / "Base", dir / "Base.away");
    ASSERT_EQ(kvo::test::waitProcess(startFeed(tricky, "kept")), 0) << output("kept");
    EXPECT_EQ(kvo::capture::parseLostLog(readFile(dir / "Temp" / "Lost.log")).entries.size(),
              tricky.size());
    fs::rename(dir / "Base.away", dir / "Base");

    ASSERT_EQ(kvo::test::waitProcess(startImport({"--lost", dir.str()}, "replay")), 0)
        << output("replay");
    EXPECT_NE(output("replay").find("calls stored: 1\nto the journal: 6\n"), std::string::npos)
        << output("replay");
    EXPECT_EQ(column("SELECT DIAL FROM DIAL ORDER BY AVT"),
              (std::vector<std::string>{"321", "321"}));
    const auto journal = column("SELECT SREAD FROM BUFFER ORDER BY AVT");
    ASSERT_EQ(journal.size(), 12u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(journal[i + 6], journal[i]) << "line " << i + 1 << " of the journal";
    EXPECT_TRUE(tempFiles().empty());
}

// Two replays started together, beside files kept by earlier replays under names of the very
// seconds the replays run in: every line stored once, no other file touched.
TEST_F(CaptureProcesses, TwoReplaysAtOnceStoreEachLineOnceAndReplaceNoFile) {
    constexpr int kLines = 300;
    std::vector<std::string> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back(callLine(101, 5000 + i));
    fs::rename(dir / "Base", dir / "Base.away");
    ASSERT_EQ(kvo::test::waitProcess(startFeed(lines, "kept")), 0) << output("kept");
    fs::rename(dir / "Base.away", dir / "Base");

    std::map<std::string, std::string> earlier; // name -> contents
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 20; ++s) {
        const std::time_t t = now + s;
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[64];
        std::strftime(name, sizeof name, "Lost.%Y%m%d-%H%M%S.log", &tm);
        const std::string contents =
            std::string(kvo::capture::kLostLogFormLine) + "\r\n" +
            kvo::capture::lostEntryLine(callLine(102, s), kvo::capture::LostKind::NotStored,
                                        "13.12.2026 10:15:42") +
            "\r\n";
        std::ofstream(dir / "Temp" / name, std::ios::binary) << contents;
        earlier[name] = contents;
    }

    const pid_t a = startImport({"--lost", dir.str()}, "a");
    const pid_t b = startImport({"--lost", dir.str()}, "b");
    EXPECT_EQ(kvo::test::waitProcess(a), 0) << output("a");
    EXPECT_EQ(kvo::test::waitProcess(b), 0) << output("b");

    const auto stored = column("SELECT DIAL FROM DIAL");
    EXPECT_EQ(stored.size(), std::size_t(kLines));
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), std::size_t(kLines));
    for (const auto &[name, contents] : earlier)
        EXPECT_EQ(readFile(dir / "Temp" / name), contents) << name;
    EXPECT_EQ(tempFiles().size(), earlier.size());
}

// Counts are what the library reports for each line: another import on the same table at the
// same time changes none of them.
TEST_F(CaptureProcesses, ImportsBesideEachOtherCountOnlyTheirOwnLines) {
    constexpr int kLines = 300;
    std::vector<std::string> a, b;
    for (int i = 0; i < kLines; ++i) {
        a.push_back(callLine(101, 10000 + i));
        b.push_back(callLine(102, 20000 + i));
    }
    b.push_back("not a call at all");
    const pid_t pa = startImport({dir.str(), printout("a.txt", a).string()}, "a");
    const pid_t pb = startImport({dir.str(), printout("b.txt", b).string()}, "b");
    EXPECT_EQ(kvo::test::waitProcess(pa), 0) << output("a");
    EXPECT_EQ(kvo::test::waitProcess(pb), 0) << output("b");
    EXPECT_NE(output("a").find("calls stored: 300\nto the journal: 0\nto Temp/Lost.log: 0\n"),
              std::string::npos)
        << output("a");
    EXPECT_NE(output("b").find("calls stored: 300\nto the journal: 1\nto Temp/Lost.log: 0\n"),
              std::string::npos)
        << output("b");
    EXPECT_EQ(column("SELECT COUNT(*) FROM DIAL")[0], "600");
}

// A writer that keeps the call table locked past the engine's 15 retries: the line waits and is
// stored; the journal is for lines that do not fit, never for a lock.
TEST_F(CaptureProcesses, ALockHeldPastTheRetriesDoesNotSendAValidLineToTheJournal) {
    kvo::Database holder(base());
    pid_t feeder = -1;
    {
        kvo::Transaction lock(holder);
        holder.exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION) VALUES "
                    "('2024-03-15', '10:15:00', 100, '01', '1', '', '00:00:01')");
        feeder = startFeed({callLine(101, 321)}, "feed");
        ASSERT_GT(feeder, 0);
        // The fixture itself: the lock stays well past 1.5 s of retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    } // rolled back
    EXPECT_EQ(kvo::test::waitProcess(feeder), 0) << output("feed");
    EXPECT_EQ(column("SELECT DIAL FROM DIAL"), std::vector<std::string>{"321"});
    EXPECT_TRUE(column("SELECT SREAD FROM BUFFER").empty());
    EXPECT_FALSE(fs::exists(dir / "Temp" / "Lost.log"));
}

// The terminal's cycle beside a running import on one table: every valid line a call.
TEST_F(CaptureProcesses, CaptureBesideARunningImportPutsNoValidLineInTheJournal) {
    // Enough for many of the import's batch transactions while the feed runs.
    constexpr int kArchive = 40000;
    std::vector<std::string> archive, live;
    for (int i = 0; i < kArchive; ++i)
        archive.push_back(callLine(101, 100000 + i));
    for (int i = 0; i < 200; ++i)
        live.push_back(callLine(102, 200000 + i));
    const pid_t import = startImport({dir.str(), printout("archive.txt", archive).string()}, "i");
    const pid_t feed = startFeed(live, "feed");
    EXPECT_EQ(kvo::test::waitProcess(feed), 0) << output("feed");
    EXPECT_EQ(kvo::test::waitProcess(import), 0) << output("i");
    EXPECT_TRUE(column("SELECT SREAD FROM BUFFER").empty());
    EXPECT_EQ(column("SELECT COUNT(*) FROM DIAL")[0], std::to_string(kArchive + 200));
    EXPECT_FALSE(fs::exists(dir / "Temp" / "Lost.log"));
}

// An entry of outcome unknown is stored only where the table (or, for a line that is no call,
// the journal) lacks it; an entry of the other kind always.
TEST_F(CaptureProcesses, ReplayStoresAnEntryOfUnknownOutcomeOnlyWhereItIsMissing) {
    using kvo::capture::LostKind;
    ASSERT_EQ(kvo::test::waitProcess(startFeed({callLine(101, 1), "journal line"}, "feed")), 0);
    const auto lost = (dir / "Temp" / "Lost.log").string();
    kvo::capture::appendLostEntry(lost, callLine(101, 1), LostKind::OutcomeUnknown); // stored
    kvo::capture::appendLostEntry(lost, "journal line", LostKind::OutcomeUnknown);   // stored
    kvo::capture::appendLostEntry(lost, callLine(101, 2), LostKind::OutcomeUnknown); // missing
    kvo::capture::appendLostEntry(lost, callLine(101, 1), LostKind::NotStored); // a second call
    ASSERT_EQ(kvo::test::waitProcess(startImport({"--lost", dir.str()}, "replay")), 0)
        << output("replay");
    EXPECT_NE(output("replay").find("calls stored: 2\nto the journal: 0\nto Temp/Lost.log: 0\n"
                                    "stored already: 2\n"),
              std::string::npos)
        << output("replay");
    EXPECT_EQ(column("SELECT DIAL FROM DIAL ORDER BY AVT"),
              (std::vector<std::string>{"1", "2", "1"}));
    EXPECT_EQ(column("SELECT SREAD FROM BUFFER"), std::vector<std::string>{"journal line"});
}

// A replay stopped half way keeps exactly the entries it did not store, in a file of its own:
// replaying that file afterwards stores every line once.
TEST_F(CaptureProcesses, AnInterruptedReplayKeepsOnlyWhatItDidNotStore) {
    constexpr int kLines = 600;
    kvo::capture::LostLogContents lost;
    for (int i = 0; i < kLines; ++i)
        lost.entries.push_back({kvo::capture::LostKind::NotStored, callLine(101, 300000 + i)});
    kvo::capture::writeLostLog((dir / "Temp" / "Lost.log").string(), lost);

    const pid_t replay = startImport({"--lost", dir.str()}, "replay");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           std::stoi(column("SELECT COUNT(*) FROM DIAL")[0]) < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(replay, SIGINT);
    const int status = kvo::test::waitProcess(replay);
    const long stored = std::stol(column("SELECT COUNT(*) FROM DIAL")[0]);
    if (status == 0 || stored == kLines)
        GTEST_SKIP() << "the replay ended before it could be interrupted";
    EXPECT_EQ(status, 130) << output("replay");

    const auto left = tempFiles();
    ASSERT_EQ(left.size(), 1u);
    const auto rest = kvo::capture::parseLostLog(readFile(dir / "Temp" / left[0]));
    EXPECT_EQ(static_cast<long>(rest.entries.size()) + stored, kLines) << output("replay");
    ASSERT_EQ(kvo::test::waitProcess(
                  startImport({"--lost", dir.str(), (dir / "Temp" / left[0]).string()}, "rest")),
              0)
        << output("rest");
    const auto numbers = column("SELECT DIAL FROM DIAL");
    EXPECT_EQ(numbers.size(), std::size_t(kLines));
    EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), std::size_t(kLines));
}
