// kvo-alerts --check and kvo-report DIR alerts as processes on an installed program directory.
#include "database.h"
#include "rules.h"
#include "temp_dir.h"
#include "watcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

using namespace kvo::alerts;

namespace {

// Holds a command's exit status and its combined output. The status stays -1 when the command did
// not exit normally.
struct Outcome {
    int status = -1;
    std::string out;
};

// Folds standard error into the output, so refusal messages can be searched in out. The wait
// status from pclose is decoded with WIFEXITED and WEXITSTATUS.
Outcome run(const std::string &command) {
    Outcome r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class AlertsTools : public ::testing::Test {
protected:
    // Runs before each test on a fresh directory. The seven calls get AVT 1 to 7 in insertion
    // order, which is what the last field of the expected lines refers to.
    void SetUp() override {
        dir = (tmp / "prog").string() + "/";
        ASSERT_EQ(std::system((std::string(KVO_INSTALL) + " '" + dir + "' > /dev/null").c_str()),
                  0);
        kvo::Database db(dir + "Base/");
        // Sunday night: two international calls, one long local call, four calls in a burst.
        const char *calls[] = {
            "'2026-12-13', '23:10:00', 101, '01', '81049301234', '00:02:00'",
            "'2026-12-14', '12:00:00', 101, '01', '81049301234', '00:02:00'",
            "'2026-12-14', '12:01:00', 102, '02', '5551234', '01:30:00'",
            "'2026-12-14', '12:02:00', 103, '02', '5551235', '00:00:10'",
            "'2026-12-14', '12:03:00', 103, '02', '5551236', '00:00:10'",
            "'2026-12-14', '12:04:00', 103, '02', '5551237', '00:00:10'",
            "'2026-12-14', '12:05:00', 103, '02', '5551238', '00:00:10'",
        };
        // Stores CD empty, which is why the cd column of every output below is empty.
        for (const char *c : calls)
            db.exec(std::string("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, "
                                "CD) VALUES (") +
                    c + ", '')");
    }
    void rules(const std::string &text) { std::ofstream(dir + "Filters/Alerts.ini") << text; }
    TempDir tmp;
    std::string dir;
};

// Judging by the expected output, night international raises only for call 1, the Sunday 23:10
// call outside both its hours and its days, and not for the Monday noon call. Long call raises
// only for call 3, which lasts 01:30:00. Burst raises once, on call 7, the fourth of ext 103's
// calls a minute apart.
const char *const kRules = "[night international]\nprefix=810\nhours=08:00-20:00\ndays=1-5\n"
                           "level=alarm\n"
                           "[long call]\nlonger=01:00:00\n"
                           "[burst]\ncalls=3\nwithin=10\n";

} // namespace

// A rule without a level prints as notice. The cost field before the call number is empty, each
// rule's count follows the alert lines, and the ALERTS table stays empty.
TEST_F(AlertsTools, CheckPrintsWhatEachRuleWouldRaiseAndWritesNothing) {
    rules(kRules);
    Outcome r = run(std::string(KVO_ALERTS) + " " + dir + " --check");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "night international|alarm|2026-12-13|23:10:00|101|01|81049301234|00:02:00||1\n"
              "long call|notice|2026-12-14|12:01:00|102|02|5551234|01:30:00||3\n"
              "burst|notice|2026-12-14|12:05:00|103|02|5551238|00:00:10||7\n"
              "night international: 1\nlong call: 1\nburst: 1\n");
    kvo::Database db(dir + "Base/");
    EXPECT_EQ(db.queryValue("SELECT COUNT(AVT) FROM ALERTS"), "0");

    // --to takes dd.mm.yyyy and here keeps only the Sunday call. CSV adds a header, uses CRLF line
    // ends, gives the duration in seconds (00:02:00 becomes 120) and drops the count lines.
    r = run(std::string(KVO_ALERTS) + " " + dir + " --check --to 13.12.2026 --format csv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "rule,level,date,time,extension,line,number,duration,cost,call\r\n"
                     "night international,alarm,2026-12-13,23:10:00,101,01,81049301234,120,,1\r\n");
    // --from accepts the ISO form. --rule keeps a single rule, whose name is quoted here because
    // of its space.
    r = run(std::string(KVO_ALERTS) + " " + dir + " --check --rule 'long call' --from 2026-12-14");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "long call|notice|2026-12-14|12:01:00|102|02|5551234|01:30:00||3\n"
                     "long call: 1\n");
}

TEST_F(AlertsTools, CheckNamesARefusedRuleAndFails) {
    // longer=90 is not hh:mm:ss, so the check fails with status 1, and the message names the rule.
    rules(std::string(kRules) + "[typo]\nlonger=90\n");
    Outcome r = run(std::string(KVO_ALERTS) + " " + dir + " --check --format csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("kvo-alerts: rule refused: typo: longer must be hh:mm:ss"),
              std::string::npos)
        << r.out;
    // No stored call lasts over five hours, so nothing is raised, and the status is 4.
    rules("[quiet]\nlonger=05:00:00\n");
    EXPECT_EQ(run(std::string(KVO_ALERTS) + " " + dir + " --check").status, 4);
}

TEST_F(AlertsTools, ReportListsTheAlertsNewestFirstWithItsFilters) {
    std::vector<std::string> log;
    // The callback collects one text per alert. The Watcher writes into ALERTS, which the report
    // then reads.
    Watcher w(dir, parseRules(kRules),
              [&](LogLevel, const std::string &text) { log.push_back(text); });
    // As kvo-import --alerts does after its run.
    EXPECT_EQ(w.evaluateAfter("DIAL", 0).size(), 3u);
    EXPECT_EQ(log.size(), 3u); // one line per alert, no failure
    Outcome r = run(std::string(KVO_REPORT) + " " + dir + " alerts --format csv");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto header = std::string("id,date,time,rule,level,table,call,call_date,call_time,"
                                    "extension,line,number,duration,cd,cost,seen\r\n");
    // rfind from position 0 can only match at the start, so this checks that the output begins
    // with the header.
    ASSERT_EQ(r.out.rfind(header, 0), 0u) << r.out;
    // Call 7's row gives the duration in seconds, empty cd and cost fields, and seen 0.
    EXPECT_NE(r.out.find(",burst,notice,DIAL,7,2026-12-14,12:05:00,103,02,5551238,10,,,0\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.out.find(",burst,"), r.out.find(",night international,"));
    // The plain format uses | and dd.mm.yyyy dates and has no header, so a single newline means
    // only the alarm alert is left.
    r = run(std::string(KVO_REPORT) + " " + dir + " alerts --level alarm");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("|night international|alarm|DIAL|1|13.12.2026|23:10:00|101|01|"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    // An unknown rule gives status 4, while an unknown level gives 2.
    EXPECT_EQ(run(std::string(KVO_REPORT) + " " + dir + " alerts --rule nosuch").status, 4);
    EXPECT_EQ(run(std::string(KVO_REPORT) + " " + dir + " alerts --level loud").status, 2);
}

TEST_F(AlertsTools, ImportWithAlertsEvaluatesTheCallsOfTheRunOnce) {
    // Every printout line lasts 83 s, over long's one minute, and one of them is ext 102, so five
    // alerts are raised in all.
    rules("[long]\nlonger=00:01:00\nlevel=alarm\n[ext 102]\next=102\n");
    std::ofstream file(tmp / "printout.txt", std::ios::binary);
    for (int n = 0; n < 4; ++n) {
        char line[128];
        // Writes fixed-width columns of 9, 10, 4, 3, 31 and 8 characters ending in CRLF, for
        // extensions 100 to 103. The number needs long long because it exceeds 32 bits.
        std::snprintf(line, sizeof line, "%-9s%-10s%-4d%-3s%-31s%-8s\r\n", "03/15/24", "10:15AM",
                      100 + n, "01", std::to_string(89'000'000'000LL + n).c_str(), "00:01'23");
        file << line;
    }
    file.close();
    const std::string import =
        std::string(KVO_IMPORT) + " --alerts " + dir + " " + (tmp / "printout.txt").string();
    Outcome r = run(import);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("alerts raised: 5\n"), std::string::npos) << r.out;
    kvo::Database db(dir + "Base/");
    // The printout date 03/15/24 is stored as 2024-03-15.
    EXPECT_EQ(db.queryValue("SELECT COUNT(AVT) FROM ALERTS WHERE DAT_RING = '2024-03-15'"), "5");
    // The seven calls stored before the run were not this run's.
    EXPECT_EQ(db.queryValue("SELECT MIN(CALLN) FROM ALERTS"), "8");
    // Importing the same file again raises nothing, and ALERTS still holds five rows.
    r = run(import);
    EXPECT_NE(r.out.find("alerts raised: 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(db.queryValue("SELECT COUNT(AVT) FROM ALERTS"), "5");
    // Without the flag the import raises nothing.
    EXPECT_EQ(
        run(std::string(KVO_IMPORT) + " --store-all " + dir + " " + (tmp / "printout.txt").string())
            .out.find("alerts raised"),
        std::string::npos);
}
