// End to end: pbx-sim serves calls over TCP, kvo-capture stores them with a rule set. Every
// call a rule matches gets its alert once, the command of a rule runs with the call's fields in
// its environment, a hanging command is stopped at its limit, and a failing one costs no line.
#include "child_process.h"
#include "database.h"
#include "ini_file.h"
#include "rules.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kvo::alerts;

namespace {

// Reads the whole file as bytes. A file that does not exist yet reads as an empty string, so the
// polls below can read the hook, pid and log files before anything has written them.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Calls done every 50 ms until it returns true or ms milliseconds have passed. After each sleep,
// done is tried again before the deadline is checked, so a condition met just in time still
// counts. With 30000, that is about 600 tries.
template <class Done> bool waitFor(Done done, int ms) {
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); !done();) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Drops blank lines, so a trailing newline or an empty echo adds no line to the counts.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

} // namespace

TEST(AlertsCapture, PbxSimOverTcpRaisesEachAlertOnceAndCommandsCostNoLine) {
    TempDir tmp;
    const std::string dir = (tmp / "prog").string() + "/";
    ASSERT_EQ(std::system((std::string(KVO_INSTALL) + " '" + dir + "' > /dev/null").c_str()), 0);
    const std::string hook = (tmp / "hook.txt").string();
    const std::string pids = (tmp / "pids.txt").string();
    // Windows-1251 like every settings file; these rules are ASCII.
    std::ofstream(dir + "Filters/Alerts.ini")
        << "[long call]\r\nlonger=00:15:00\r\nlevel=alarm\r\n"
        << "command=echo \"$KVO_RULE|$KVO_LEVEL|$KVO_TABLE|$KVO_AVT|$KVO_EXT|$KVO_LINE|"
           "$KVO_NUMBER|$KVO_DURATION\" >> '"
        << hook << "'\r\n"
        << "[trunk]\r\nprefix=8\r\nline=01,02,03,04\r\ncommand=echo $$ >> '" << pids
        << "'; exec sleep 60\r\ntimeout=1\r\n"
        << "[ext 105]\r\next=105\r\ncommand=exit 3\r\n"
        << "[broken]\r\nlonger=soon\r\n";
    // Passed as both --count and --burst to the simulator. It is also the total that kept() must
    // reach.
    const int calls = 60;

    // The exchange, as a TCP server on a free port.
    int out[2];
    // Carries the simulator's standard output back here, where its first line gives the address it
    // listens on.
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string count = std::to_string(calls);
    // Port 0 leaves the choice of a free port to the simulator, which is why the address has to be
    // read back.
    std::vector<std::string> args = {PBX_SIM, "--tcp-server", "127.0.0.1:0", "--count",
                                     count,   "--burst",      count,         "--seed",
                                     "27",    "--quiet"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t sim = -1;
    ASSERT_EQ(posix_spawn(&sim, PBX_SIM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closes the parent's write end, so the read below sees end of file if the simulator exits
    // without printing a line.
    close(out[1]);
    std::string address;
    // Reads only the first line, one byte at a time, so nothing past the newline is consumed.
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';)
        address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty());

    kvo::IniFile ini(dir + "Kvo_main.ini");
    ini.writeString("Terminal", "device1", "tcp://" + address);
    ini.writeInteger("Terminal", "combo5", 0);
    pid_t capture = kvo::test::startProcess({dir + "kvo-capture", dir}, "KVO_", tmp / "out.txt",
                                            tmp / "err.txt");
    ASSERT_GT(capture, 0);

    kvo::Database db(dir + "Base/");
    // A received line ends up either as a call in DIAL or as a journal entry in BUFFER, so the sum
    // counts every line once, whatever its fate.
    auto kept = [&] {
        return std::stol(db.queryValue("SELECT COUNT(AVT) FROM DIAL", "0")) +
               std::stol(db.queryValue("SELECT COUNT(AVT) FROM BUFFER", "0"));
    };
    // The capture's error log is printed on timeout, so a capture that never connected shows why.
    EXPECT_TRUE(waitFor([&] { return kept() >= calls; }, 30000)) << readFile(tmp / "err.txt");

    // What the rules should have raised, from the calls as stored.
    const RuleSet rules = loadRules(dir);
    // Four sections are written but only three count, because the broken one is refused, as the
    // log check below confirms.
    ASSERT_EQ(rules.rules.size(), 3u);
    std::multiset<std::string> expected;
    std::multiset<std::string> expectedHook;
    // Only stored calls are replayed through matchesPlain, because journal lines in BUFFER are
    // expected to raise nothing.
    for (const auto &row :
         db.queryAll("SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION FROM DIAL")) {
        Call c;
        c.table = "DIAL";
        c.avt = std::stoll(row[0]);
        c.date = row[1];
        c.time = row[2];
        c.ext = std::stoi(row[3]);
        c.line = row[4];
        c.number = row[5];
        c.durationSec = parseClock(row[6]).value_or(0);
        for (const Rule &r : rules.rules)
            if (matchesPlain(r, c)) {
                // The key rule#AVT has the same shape as RULE#CALLN built from ALERTS below. A
                // multiset keeps duplicates, so a doubled alert shows up as a difference.
                expected.insert(r.name + "#" + row[0]);
                // The hook line follows the field order of the echo in the long call rule's
                // command.
                if (r.name == "long call")
                    expectedHook.insert("long call|alarm|DIAL|" + row[0] + "|" + row[3] + "|" +
                                        row[4] + "|" + row[5] + "|" + row[6]);
            }
    }
    // The calls of seed 27 must include a long one and at least one alert of another rule;
    // otherwise the comparisons below would pass on nothing.
    ASSERT_FALSE(expectedHook.empty());
    ASSERT_GT(expected.size(), expectedHook.size());
    auto raised = [&] {
        std::multiset<std::string> got;
        for (const auto &row : db.queryAll("SELECT RULE, CALLN FROM ALERTS"))
            got.insert(row[0] + "#" + row[1]);
        return got;
    };
    // The wait ends on the count alone; the exact comparison after it then catches alerts that are
    // wrong or extra.
    EXPECT_TRUE(waitFor([&] { return raised().size() >= expected.size(); }, 10000));
    EXPECT_EQ(raised(), expected);
    EXPECT_TRUE(
        waitFor([&] { return linesOf(readFile(hook)).size() >= expectedHook.size(); }, 10000));
    const auto hookLines = linesOf(readFile(hook));
    EXPECT_EQ(std::multiset<std::string>(hookLines.begin(), hookLines.end()), expectedHook);

    // Each hanging command is stopped at its limit (plus the grace before KILL) and logged.
    const long trunk =
        static_cast<long>(std::count_if(expected.begin(), expected.end(), [](const std::string &e) {
            return e.starts_with("trunk#");
        }));
    // Each expected trunk alert must end in exactly one stopped command.
    ASSERT_GT(trunk, 0);
    auto countIn = [](const std::string &text, const std::string &what) {
        long n = 0;
        // Resumes the search one character after each hit, so overlapping occurrences are counted
        // too.
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // Compares with equality, so a command stopped twice, or never stopped, fails the wait.
    EXPECT_TRUE(waitFor(
        [&] {
            return countIn(readFile(tmp / "err.txt"),
                           "alert trunk: the command did not end within 1 s and was stopped") ==
                   trunk;
        },
        15000))
        << readFile(tmp / "err.txt");
    // The shell writes its own pid and then execs sleep in the same process, so a dead pid means
    // the sleep itself was stopped.
    for (const std::string &p : linesOf(readFile(pids)))
        EXPECT_NE(kill(std::stoi(p), 0), 0) << "the hanging command " << p << " still runs";
    const long ext105 =
        static_cast<long>(std::count_if(expected.begin(), expected.end(), [](const std::string &e) {
            return e.starts_with("ext 105#");
        }));
    EXPECT_TRUE(waitFor(
        [&] {
            return countIn(readFile(tmp / "err.txt"),
                           "alert ext 105: the command failed with exit status 3") == ext105;
        },
        5000));
    const std::string log = readFile(tmp / "err.txt");
    EXPECT_NE(log.find("rule refused: broken: longer must be hh:mm:ss"), std::string::npos) << log;
    EXPECT_NE(log.find("kvo-capture: alert long call (alarm): ext "), std::string::npos);

    kill(capture, SIGTERM);
    EXPECT_EQ(kvo::test::waitProcess(capture), 0);
    kill(sim, SIGTERM);
    kvo::test::waitProcess(sim);
    // Nothing lost, nothing doubled: every line is a call or a journal entry.
    EXPECT_EQ(kept(), calls);
    // The capture's summary line on standard error reports the same total of lines.
    EXPECT_NE(readFile(tmp / "err.txt").find(std::to_string(calls) + " lines:"), std::string::npos);
}
