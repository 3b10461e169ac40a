// The rules' file form and each condition on stored calls, boundaries included; the burst
// rules over stamped calls in a real call table.
#include "alert_pricing.h"
#include "database.h"
#include "rules.h"
#include "schema.h"
#include "temp_dir.h"
#include "watcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kvo::alerts;

namespace {

Call call(const std::string &date, const std::string &time, int ext, const std::string &line,
          const std::string &number, int durationSec) {
    Call c;
    c.table = "DIAL";
    c.date = date;
    c.time = time;
    c.ext = ext;
    c.line = line;
    c.number = number;
    c.durationSec = durationSec;
    return c;
}

// Wraps the text under a section named r, so each case gives only a rule body; it expects no parse
// errors and exactly one rule, and returns a default Rule when none was parsed so the test records
// the failure and keeps running.
Rule onlyRule(const std::string &text) {
    RuleSet set = parseRules("[r]\n" + text);
    EXPECT_TRUE(set.errors.empty()) << (set.errors.empty() ? "" : set.errors[0]);
    EXPECT_EQ(set.rules.size(), 1u);
    return set.rules.empty() ? Rule{} : set.rules[0];
}

// One table row: the rule body, the call it is checked against, and whether the rule should fire
// on it.
struct Case {
    const char *rule;
    Call call;
    bool fires;
};

} // namespace

// Boundaries traced: longer=00:10:00 is 600 s, so 600 stays quiet and 601 fires; hours=08:00-19:00
// fires outside that span, with 08:00:00 inside and 19:00:00 outside; days=1-5 fires on Sunday;
// line compares text, so 5 is not 05; a prefix matches only at the start of the number; hours with
// days fires at Sunday noon although noon is within the hours.
TEST(AlertRules, EachPlainConditionWithItsBoundaries) {
    // 2026-12-14 is a Monday, 2026-12-13 a Sunday.
    const Case cases[] = {
        {"longer=00:10:00", call("2026-12-14", "12:00:00", 101, "01", "123", 600), false},
        {"longer=00:10:00", call("2026-12-14", "12:00:00", 101, "01", "123", 601), true},
        {"prefix=810, 8107", call("2026-12-14", "12:00:00", 101, "01", "81049", 5), true},
        {"prefix=810, 8107", call("2026-12-14", "12:00:00", 101, "01", "8107", 5), true},
        {"prefix=810, 8107", call("2026-12-14", "12:00:00", 101, "01", "8495", 5), false},
        {"prefix=810, 8107", call("2026-12-14", "12:00:00", 101, "01", "In810", 5), false},
        {"hours=08:00-19:00", call("2026-12-14", "07:59:59", 101, "01", "1", 5), true},
        {"hours=08:00-19:00", call("2026-12-14", "08:00:00", 101, "01", "1", 5), false},
        {"hours=08:00-19:00", call("2026-12-14", "18:59:59", 101, "01", "1", 5), false},
        {"hours=08:00-19:00", call("2026-12-14", "19:00:00", 101, "01", "1", 5), true},
        {"hours=22:00-06:00", call("2026-12-14", "23:00:00", 101, "01", "1", 5), false},
        {"hours=22:00-06:00", call("2026-12-14", "12:00:00", 101, "01", "1", 5), true},
        {"days=1-5", call("2026-12-14", "12:00:00", 101, "01", "1", 5), false},
        {"days=1-5", call("2026-12-13", "12:00:00", 101, "01", "1", 5), true},
        {"hours=08:00-19:00\ndays=1-5", call("2026-12-13", "12:00:00", 101, "01", "1", 5), true},
        {"hours=08:00-19:00\ndays=1-5", call("2026-12-14", "12:00:00", 101, "01", "1", 5), false},
        {"ext=101,103", call("2026-12-14", "12:00:00", 103, "01", "1", 5), true},
        {"ext=101,103", call("2026-12-14", "12:00:00", 102, "01", "1", 5), false},
        {"line=05", call("2026-12-14", "12:00:00", 101, "05", "1", 5), true},
        {"line=05", call("2026-12-14", "12:00:00", 101, "5", "1", 5), false},
        // Conditions of one rule all have to hold.
        {"prefix=810\nlonger=00:01:00", call("2026-12-14", "12:00:00", 1, "01", "8101", 60), false},
        {"prefix=810\nlonger=00:01:00", call("2026-12-14", "12:00:00", 1, "01", "8101", 61), true},
    };
    // The streamed text names the failing case, because every case runs through the same
    // expectation.
    for (const Case &c : cases)
        EXPECT_EQ(matchesPlain(onlyRule(c.rule), c.call), c.fires)
            << c.rule << " | " << c.call.date << " " << c.call.time << " ext " << c.call.ext
            << " line " << c.call.line << " " << c.call.number << " " << c.call.durationSec;
}

// Cost fires only strictly over the amount: 100.50 is not over 100.50, while 100.5001 is; a call
// with no price never fires.
TEST(AlertRules, CostIsOverTheAmountAndAnUnpricedCallNeverFires) {
    const Rule r = onlyRule("cost=100.50");
    EXPECT_FALSE(matchesCost(r, kvo::Money::parse("100.50")));
    EXPECT_TRUE(matchesCost(r, kvo::Money::parse("100.5001")));
    EXPECT_FALSE(matchesCost(r, std::nullopt));
}

// The pair is a call count and seconds: calls=3 fires at 4 and not at 3, and minutes=60 is 3600 s,
// so 3600 stays quiet and 3601 fires.
TEST(AlertRules, BurstCountsAreStrictlyOver) {
    const Rule calls = onlyRule("calls=3\nwithin=10");
    EXPECT_FALSE(matchesBurst(calls, {3, 0}));
    EXPECT_TRUE(matchesBurst(calls, {4, 0}));
    const Rule minutes = onlyRule("minutes=60\nwithin=30");
    EXPECT_FALSE(matchesBurst(minutes, {0, 3600}));
    EXPECT_TRUE(matchesBurst(minutes, {0, 3601}));
}

// Each faulty section is refused whole, with an error headed by its section name; enabled=0 drops
// a rule with no error, and a repeated name refuses the later section and keeps the first.
TEST(AlertRules, AWrongRuleIsRefusedWholeAndNamed) {
    const RuleSet set = parseRules("[ok]\nlonger=01:00:00\nlevel=alarm\ncommand=echo hi\n"
                                   "[bad level]\nlonger=01:00:00\nlevel=loud\n"
                                   "[no condition]\nlevel=alarm\n"
                                   "[burst without window]\ncalls=5\n"
                                   "[unknown]\nlonger=01:00:00\ncolour=red\n"
                                   "[bad time]\nlonger=1:00\n"
                                   "[off]\nlonger=01:00:00\nenabled=0\n"
                                   "[ok]\nlonger=02:00:00\n");
    // Only the first ok section survives, with its level and command.
    ASSERT_EQ(set.rules.size(), 1u);
    EXPECT_EQ(set.rules[0].name, "ok");
    EXPECT_EQ(set.rules[0].level, Level::Alarm);
    EXPECT_EQ(set.rules[0].command, "echo hi");
    // Errors come in section order, and the disabled rule adds none.
    const std::vector<std::string> errors = {
        "bad level: level must be notice or alarm",
        "no condition: no condition",
        "burst without window: calls and minutes need within",
        "unknown: unknown key colour",
        "bad time: longer must be hh:mm:ss",
        "ok: a second rule of the same name",
    };
    EXPECT_EQ(set.errors, errors);
}

// Ten minutes before 2026-03-01 00:05:00 crosses both midnight and the month into February 28,
// since 2026 is not a leap year; zero minutes leaves the stamp as it is.
TEST(AlertRules, StampBeforeCrossesMidnightAndMonths) {
    EXPECT_EQ(stampBefore("2026-03-01", "00:05:00", 10),
              std::make_pair(std::string("2026-02-28"), std::string("23:55:00")));
    EXPECT_EQ(stampBefore("2026-12-14", "12:00:00", 0),
              std::make_pair(std::string("2026-12-14"), std::string("12:00:00")));
}

// Burst rules count what the call table holds in the window ending at the call.
class AlertBurst : public ::testing::Test {
protected:
    // Builds the installation the Watcher reads: Base and Filters folders, a main ini naming DIAL
    // as the active call table, and the installation tables.
    void SetUp() override {
        std::filesystem::create_directories(dir / "Base");
        std::filesystem::create_directories(dir / "Filters");
        std::ofstream(dir / "Kvo_main.ini") << "[MAIN]\r\nActive=DIAL\r\n";
        kvo::Database db(dir.str() + "Base/");
        kvo::createInstallationTables(db);
    }
    // Stores the call and evaluates it as the storing process would.
    std::vector<Alert> store(Watcher &w, Call c) {
        // Inserts through the watcher's own database so that evaluate sees the new row.
        kvo::Database &db = w.database();
        // The duration is stored as hh:mm:ss, for example 1200 s becomes 00:20:00.
        char d[16];
        std::snprintf(d, sizeof d, "%02d:%02d:%02d", c.durationSec / 3600, c.durationSec / 60 % 60,
                      c.durationSec % 60);
        db.exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES ('" +
                c.date + "', '" + c.time + "', " + std::to_string(c.ext) + ", '" + c.line + "', '" +
                c.number + "', '" + d + "', '')");
        // The call takes the largest AVT in DIAL as its number before it is evaluated.
        c.avt = std::stoll(db.queryValue("SELECT MAX(AVT) FROM DIAL"));
        return w.evaluate(c);
    }
    // Collects every logged text at any level; the tests read it to check what was logged.
    std::vector<std::string> noLog;
    LogSink sink() {
        return [this](LogLevel, const std::string &t) { noLog.push_back(t); };
    }
    TempDir dir;
};

TEST_F(AlertBurst, MoreThanNCallsWithinTMinutesFiresOncePerWindow) {
    // The window is counted per extension: ext 101 calls at 23:55, 23:59 and 00:01, while the
    // 23:58 call is ext 102's.
    Watcher w(dir.str(), parseRules("[burst]\ncalls=3\nwithin=10\nlevel=alarm\n"), sink());
    // Three calls in ten minutes are allowed; the one exactly ten minutes after the first is
    // still within them.
    EXPECT_TRUE(store(w, call("2026-12-14", "23:55:00", 101, "01", "1", 10)).empty());
    EXPECT_TRUE(store(w, call("2026-12-14", "23:58:00", 102, "01", "2", 10)).empty());
    EXPECT_TRUE(store(w, call("2026-12-14", "23:59:00", 101, "01", "3", 10)).empty());
    // The third call of ext 101 within ten minutes: three is not over three.
    EXPECT_TRUE(store(w, call("2026-12-15", "00:01:00", 101, "01", "4", 10)).empty());
    // The fourth ext 101 call, in the span 23:55 to 00:05 that includes both ends, makes four and
    // fires.
    auto fired = store(w, call("2026-12-15", "00:05:00", 101, "01", "5", 10));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].call.number, "5");
    // The same burst goes on: no second alert within the window.
    EXPECT_TRUE(store(w, call("2026-12-15", "00:06:00", 101, "01", "6", 10)).empty());
    // Another extension's burst is its own.
    for (const char *t : {"00:07:00", "00:07:10", "00:07:20"})
        EXPECT_TRUE(store(w, call("2026-12-15", t, 103, "01", "7", 10)).empty());
    // The fourth ext 103 call within ten seconds of spacing fires on its own, apart from ext 101's
    // alert.
    EXPECT_EQ(store(w, call("2026-12-15", "00:07:30", 103, "01", "8", 10)).size(), 1u);
    // Calls spread wider than the window: an hour later one call alone fires nothing.
    EXPECT_TRUE(store(w, call("2026-12-15", "01:30:00", 101, "01", "9", 10)).empty());
    kvo::Database &db = w.database();
    // Each alert is stored with its rule, level and number, and SEEN starts at 0.
    EXPECT_EQ(db.queryAll("SELECT RULE, LVL, DIAL, SEEN FROM ALERTS ORDER BY AVT"),
              (std::vector<std::vector<std::string>>{{"burst", "alarm", "5", "0"},
                                                     {"burst", "alarm", "8", "0"}}));
}

TEST_F(AlertBurst, MoreThanMMinutesOnALineWithinT) {
    Watcher w(dir.str(), parseRules("[line]\nminutes=30\nwithin=60\n"), sink());
    EXPECT_TRUE(store(w, call("2026-12-14", "10:00:00", 101, "02", "1", 20 * 60)).empty());
    EXPECT_TRUE(store(w, call("2026-12-14", "10:30:00", 102, "03", "2", 20 * 60)).empty());
    EXPECT_TRUE(store(w, call("2026-12-14", "10:40:00", 103, "02", "3", 10 * 60)).empty());
    // One more second makes 1801 s and fires.
    EXPECT_EQ(store(w, call("2026-12-14", "10:50:00", 104, "02", "4", 1)).size(), 1u);
}

TEST_F(AlertBurst, AFailingLookUpSkipsTheRuleAndKeepsTheOthers) {
    // calls=0 would fire on any call, so a quiet burst rule shows that the look-up failed.
    Watcher w(dir.str(), parseRules("[burst]\ncalls=0\nwithin=5\n[long]\nlonger=00:00:01\n"),
              sink());
    Call c = call("2026-12-14", "10:00:00", 101, "01", "1", 5);
    // A table that does not exist makes the burst count fail.
    c.table = "DIAL_MISSING";
    // Evaluates without storing, since the table named on the call does not exist.
    auto fired = w.evaluate(c);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].rule, "long");
    ASSERT_FALSE(noLog.empty());
    EXPECT_NE(noLog.front().find("alert burst skipped"), std::string::npos) << noLog.front();
}

// The cost rule prices the call as the tariffication window does: the line's carrier, its local
// rate per minute.
TEST_F(AlertBurst, CostRulePricesTheCallByTheLinesCarrier) {
    kvo::Database db(dir.str() + "Base/");
    db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'city', 1)");
    db.exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('', 1, 'local', 10, 1)");
    Watcher w(dir.str(), parseRules("[dear]\ncost=15\n"), sink());
    w.setCostFunction(tariffCost(dir.str(), sink()));
    // 120 s at 10 per minute is 20, over 15.
    auto fired = store(w, call("2026-12-14", "10:00:00", 101, "01", "5551234", 120));
    ASSERT_EQ(fired.size(), 1u);
    ASSERT_TRUE(fired[0].cost);
    EXPECT_EQ(fired[0].cost->toPlainString(2), "20.00");
    // 90 s is 15 when priced by the second, not over 15.
    EXPECT_TRUE(store(w, call("2026-12-14", "10:05:00", 101, "01", "5551234", 90)).empty());
    // A line no carrier serves is not priced: the rule stays quiet.
    EXPECT_TRUE(store(w, call("2026-12-14", "10:10:00", 101, "09", "5551234", 600)).empty());
    // Only the first call's alert is stored, with its cost written as 20.
    EXPECT_EQ(w.database().queryValue("SELECT COST FROM ALERTS"), "20");
}

// The cost rule prices with the rating rules: blocks and fee, and the price in force on the
// call's date.
TEST_F(AlertBurst, CostRulePricesWithTheRatingRules) {
    kvo::Database db(dir.str() + "Base/");
    kvo::createRatingTables(db);
    db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'city', 1)");
    db.exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'local', 10, 1)");
    // A TARIFP row with no DFROM is the price in force before any dated row: 10 per started 60 s
    // block plus a fee of 1.
    db.exec("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE) VALUES "
            "('00000', 1, NULL, 10, 60, 60, 1)");
    // From 2026-12-15 the price per block is 20.
    db.exec("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE) VALUES "
            "('00000', 1, '2026-12-15', 20, 60, 60, 1)");
    Watcher w(dir.str(), parseRules("[dear]\ncost=15\n"), sink());
    w.setCostFunction(tariffCost(dir.str(), sink()));
    // 61 s per second would be 10.17: two started minutes and the fee are 21.
    auto fired = store(w, call("2026-12-14", "10:00:00", 101, "01", "5551234", 61));
    ASSERT_EQ(fired.size(), 1u);
    ASSERT_TRUE(fired[0].cost);
    EXPECT_EQ(fired[0].cost->toPlainString(2), "21.00");
    // One started minute: 11 the day before the price change, 21 on its day.
    EXPECT_TRUE(store(w, call("2026-12-14", "23:59:00", 101, "01", "5551234", 30)).empty());
    // One started block at 20 plus the fee is 21, over 15, because the dated price is in force on
    // that day.
    fired = store(w, call("2026-12-15", "00:01:00", 101, "01", "5551234", 30));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].cost->toPlainString(2), "21.00");
}

TEST_F(AlertBurst, RatingRulesThatCannotBeReadLeaveTheCallUnpricedAndLogged) {
    kvo::Database db(dir.str() + "Base/");
    kvo::createRatingTables(db);
    db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'city', 1)");
    db.exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'local', 10, 1)");
    // A negative first block cannot be read as a rating rule.
    db.exec("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1) VALUES ('00000', 1, NULL, 10, -5)");
    Watcher w(dir.str(), parseRules("[dear]\ncost=15\n"), sink());
    w.setCostFunction(tariffCost(dir.str(), sink()));
    // 600 s would be priced well over 15 at either rate, so the empty result shows the call was
    // left unpriced.
    EXPECT_TRUE(store(w, call("2026-12-14", "10:00:00", 101, "01", "5551234", 600)).empty());
    ASSERT_FALSE(noLog.empty());
    // The last logged text names the column that could not be read.
    EXPECT_NE(noLog.back().find("TARIFP.BLK1"), std::string::npos) << noLog.back();
}
