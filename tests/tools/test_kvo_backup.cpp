// kvo-backup as a process: a copy taken while kvo-import writes holds every call committed
// before it, including those still in the write-ahead log, and comes back whole elsewhere.
#include "child_process.h"
#include "database.h"
#include "pg_test.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// A KX-TD line of the shipped default layout, a different number for each n.
std::string kxtd(int n) {
    // put takes a one-based column, hence the col - 1. Any field not placed stays blank.
    std::string line(65, ' ');
    auto put = [&](int col, const std::string &s) { line.replace(col - 1, s.size(), s); };
    put(1, "01/15/24");
    put(10, "10:15AM");
    put(20, "101");
    put(24, "01");
    // The number is "8916" followed by 1000000 + n, 11 digits in all. For n = 5 that is
    // 89161000005, unique for each test line.
    put(27, "8916" + std::to_string(1000000 + n));
    put(58, "00:01'23");
    return line;
}

Rows calls(const std::string &prog) {
    kvo::Database db(prog + "/Base");
    Rows rows = db.queryAll("SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION FROM DIAL");
    // Sorted rows can be compared directly and passed to std::includes.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::size_t callCount(const std::string &prog) {
    kvo::Database db(prog + "/Base");
    // An empty result counts as "0", so stoul never sees an empty string.
    return std::stoul(db.queryValue("SELECT COUNT(*) FROM DIAL", "0"));
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KvoBackup : public ::testing::Test {
protected:
    TempDir dir;
    std::string prog, err;

    void SetUp() override {
        prog = dir.str() + "prog";
        // Every test starts from a freshly installed program directory.
        ASSERT_EQ(run(KVO_INSTALL, {prog}), 0) << err;
    }

    int run(const std::string &exe, const std::vector<std::string> &args) {
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = kvo::test::startProcess(all, "KVO_", dir / "out", dir / "err");
        const int status = pid < 0 ? -1 : kvo::test::waitProcess(pid);
        // err always holds the stderr of the most recent run, which later messages print.
        err = readFile(dir / "err");
        return status;
    }
};

TEST_F(KvoBackup, CopyWhileImportWritesHoldsEveryCommittedCallAndRestoresElsewhere) {
    // The printout comes through a pipe, a line every millisecond, as from an exchange.
    constexpr int kLines = 3000;
    const fs::path fifo = dir / "printout";
    // A FIFO makes kvo-import read a stream that arrives slowly, as it would from an exchange.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t importer =
        kvo::test::startProcess({KVO_IMPORT, prog, fifo.string()}, "KVO_", dir / "import.out");
    ASSERT_GT(importer, 0);
    std::thread exchange([&] {
        std::ofstream f(fifo, std::ios::binary);
        for (int n = 0; n < kLines; ++n) {
            f << kxtd(n) << "\r\n" << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for at least 300 stored calls, for up to 60 seconds, so the copy starts while the
    // import is still writing.
    while (callCount(prog) < 300 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Every call counted here was committed before the backup started, so the copy must hold at
    // least this many.
    const std::size_t before = callCount(prog);
    const std::string copy = dir.str() + "copy";
    const int backup = run(KVO_BACKUP, {prog, copy});
    exchange.join();
    ASSERT_EQ(kvo::test::waitProcess(importer), 0) << readFile(dir / "import.out");
    ASSERT_GE(before, 300u) << "kvo-import stored too little";
    ASSERT_EQ(backup, 0) << err;

    const Rows copied = calls(copy), live = calls(prog);
    EXPECT_GE(copied.size(), before);
    // A copy holding all 3000 calls would mean the import ended first, so nothing was copied
    // during writes.
    EXPECT_LT(copied.size(), std::size_t(kLines)) << "the import ended before the copy: no test";
    EXPECT_EQ(live.size(), std::size_t(kLines));
    // Both sides are sorted, so includes proves that each copied row also exists in the live
    // table.
    EXPECT_TRUE(std::includes(live.begin(), live.end(), copied.begin(), copied.end()));
    EXPECT_TRUE(fs::exists(copy + "/Kvo_main.ini"));
    EXPECT_TRUE(fs::exists(copy + "/Filters/Panasonic_KXTD.ini"));
    // No .part folder may be left beside a finished copy.
    EXPECT_FALSE(fs::exists(copy + ".part"));

    const std::string second = dir.str() + "second";
    ASSERT_EQ(run(KVO_INSTALL, {second}), 0) << err;
    // The restore goes into a second, separate installation.
    ASSERT_EQ(run(KVO_BACKUP, {"--restore", copy, second}), 0) << err;
    EXPECT_EQ(calls(second), copied);
}

// A plain copy of Base/*.DAT misses what a writer that stays open has not checkpointed.
TEST_F(KvoBackup, CopyHoldsCallsStillInTheWriteAheadLog) {
    // The writer stays open for the whole test, so its inserts stay in the write-ahead log and are
    // not checkpointed into DIAL.DAT.
    kvo::Database writer(prog + "/Base");
    for (int n = 0; n < 20; ++n)
        writer.exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                    "('2024-01-15', '10:15:00', 101, '01', '89161" +
                    std::to_string(n) + "', '00:01:23')");
    // A precondition: without the log file the test would prove nothing.
    ASSERT_TRUE(fs::exists(prog + "/Base/DIAL.DAT-wal"));
    ASSERT_EQ(run(KVO_BACKUP, {prog, dir.str() + "copy"}), 0) << err;
    EXPECT_EQ(calls(dir.str() + "copy").size(), 20u);
    EXPECT_EQ(calls(dir.str() + "copy"), calls(prog));
}

TEST_F(KvoBackup, WrongFoldersFailWithoutTouchingAnything) {
    fs::create_directories(dir / "taken");
    std::ofstream(dir / "taken" / "keep.txt") << "mine";
    // A target that already exists is refused with exit 1, and its contents stay as they were.
    EXPECT_EQ(run(KVO_BACKUP, {prog, (dir / "taken").string()}), 1);
    EXPECT_NE(err.find("exists already"), std::string::npos) << err;
    EXPECT_EQ(readFile(dir / "taken" / "keep.txt"), "mine");
    EXPECT_EQ(run(KVO_BACKUP, {"--restore", (dir / "taken").string(), prog}), 1);
    EXPECT_NE(err.find("no Base/"), std::string::npos) << err;
    // The source is not an installation, so the message points to kvo-install.
    EXPECT_EQ(run(KVO_BACKUP, {(dir / "taken").string(), dir.str() + "copy"}), 1);
    EXPECT_NE(err.find("kvo-install"), std::string::npos) << err;
    // A missing target argument gives exit 2, unlike the failures above, which give 1.
    EXPECT_EQ(run(KVO_BACKUP, {prog}), 2);
}

// The tables are on the server: the copy is pg_dump's of the installation's own schema.
TEST_F(KvoBackup, PostgresqlCopyIsADumpOfTheInstallationSchema) {
    std::string reason;
    const std::string connection = kvo_test::freshPgSchema(reason);
    if (connection.empty())
        GTEST_SKIP() << reason;
    const std::string office = dir.str() + "office";
    ASSERT_EQ(run(KVO_INSTALL, {"--postgresql", connection, office}), 0) << err;
    // The schema name is taken from the value after the last '=' in the connection string.
    const std::string schema = connection.substr(connection.rfind('=') + 1);
    const std::string copy = dir.str() + "copy";
    ASSERT_EQ(run(KVO_BACKUP, {office, copy}), 0) << err;
    ASSERT_TRUE(fs::exists(copy + "/kvo.pgdump"));
    EXPECT_TRUE(fs::exists(copy + "/Kvo_main.ini"));
    // run sends pg_restore's listing to dir/out, which is read next.
    ASSERT_EQ(run("/usr/bin/pg_restore", {"--list", copy + "/kvo.pgdump"}), 0) << err;
    const std::string list = readFile(dir / "out");
    EXPECT_NE(list.find("TABLE DATA " + schema + " dial"), std::string::npos) << list;
    // Restoring a PostgreSQL copy fails with exit 1, and the message names pg_restore.
    EXPECT_EQ(run(KVO_BACKUP, {"--restore", copy, office}), 1);
    EXPECT_NE(err.find("pg_restore"), std::string::npos) << err;
}

} // namespace
