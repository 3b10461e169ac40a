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

struct Run {
    int status = -1;
    std::string out;
};

Run run(const std::string &command) {
    Run r;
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
        for (const char *c : calls)
            db.exec(std::string("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, "
                                "CD) VALUES (") +
                    c + ", '')");
    }
    void rules(const std::string &text) { std::ofstream(dir + "Filters/Alerts.ini") << text; }
    TempDir tmp;
    std::string dir;
};

const char *const kRules = "[night international]\nprefix=810\nhours=08:00-20:00\ndays=1-5\n"
                           "level=alarm\n"
                           "[long call]\nlonger=01:00:00\n"
                           "[burst]\ncalls=3\nwithin=10\n";

} // namespace

TEST_F(AlertsTools, CheckPrintsWhatEachRuleWouldRaiseAndWritesNothing) {
    rules(kRules);
    Run r = run(std::string(KVO_ALERTS) + " " + dir + " --check");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "night international|alarm|2026-12-13|23:10:00|101|01|81049301234|00:02:00||1\n"
              "long call|notice|2026-12-14|12:01:00|102|02|5551234|01:30:00||3\n"
              "burst|notice|2026-12-14|12:05:00|103|02|5551238|00:00:10||7\n"
              "night international: 1\nlong call: 1\nburst: 1\n");
    kvo::Database db(dir + "Base/");
    EXPECT_EQ(db.queryValue("SELECT COUNT(AVT) FROM ALERTS"), "0");

    r = run(std::string(KVO_ALERTS) + " " + dir + " --check --to 13.12.2026 --format csv");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "rule,level,date,time,extension,line,number,duration,cost,call\r\n"
                     "night international,alarm,2026-12-13,23:10:00,101,01,81049301234,120,,1\r\n");
    r = run(std::string(KVO_ALERTS) + " " + dir + " --check --rule 'long call' --from 2026-12-14");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "long call|notice|2026-12-14|12:01:00|102|02|5551234|01:30:00||3\n"
                     "long call: 1\n");
}

TEST_F(AlertsTools, CheckNamesARefusedRuleAndFails) {
    rules(std::string(kRules) + "[typo]\nlonger=90\n");
    Run r = run(std::string(KVO_ALERTS) + " " + dir + " --check --format csv");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("kvo-alerts: rule refused: typo: longer must be hh:mm:ss"),
              std::string::npos)
        << r.out;
    rules("[quiet]\nlonger=05:00:00\n");
    EXPECT_EQ(run(std::string(KVO_ALERTS) + " " + dir + " --check").status, 4);
}

TEST_F(AlertsTools, ReportListsTheAlertsNewestFirstWithItsFilters) {
    Watcher w(dir, parseRules(kRules), [](LogLevel, const std::string &) {});
    kvo::Database &db = w.database();
    for (const auto &row :
         db.queryAll("SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION FROM DIAL")) {
        Call c{"DIAL",
               std::stoll(row[0]),
               row[1],
               row[2],
               std::stoi(row[3]),
               row[4],
               row[5],
               parseClock(row[6]).value_or(0),
               ""};
        w.evaluate(c);
    }
    Run r = run(std::string(KVO_REPORT) + " " + dir + " alerts --format csv");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto header = std::string("id,date,time,rule,level,table,call,call_date,call_time,"
                                    "extension,line,number,duration,cd,cost,seen\r\n");
    ASSERT_EQ(r.out.rfind(header, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(",burst,notice,DIAL,7,2026-12-14,12:05:00,103,02,5551238,10,,,0\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_LT(r.out.find(",burst,"), r.out.find(",night international,"));
    r = run(std::string(KVO_REPORT) + " " + dir + " alerts --level alarm");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("|night international|alarm|DIAL|1|13.12.2026|23:10:00|101|01|"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(run(std::string(KVO_REPORT) + " " + dir + " alerts --rule nosuch").status, 4);
    EXPECT_EQ(run(std::string(KVO_REPORT) + " " + dir + " alerts --level loud").status, 2);
}
