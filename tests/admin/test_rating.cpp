// Rating rules as plain tables: billing blocks after the free seconds, connection fee and
// minimum charge, prices by time of day with holidays as Sundays, splitting at a boundary,
// prices that hold from a date, and the running total.
#include <gtest/gtest.h>

#include "rating.h"

using kvo::Money;
using namespace kvo::admin::rating;

namespace {

// Lets the case tables give amounts as text, such as "1.1667", rather than building Money by hand.
Money m(const char *text) {
    return Money::parse(text);
}

// Seconds since midnight; for example hms(19, 59, 50) is 19*3600 + 59*60 + 50 = 71990.
constexpr int hms(int h, int mi, int s) {
    return h * 3600 + mi * 60 + s;
}

// Friday 13 March 2026; Saturday 14 March; Wednesday 7 January, a holiday.
const QDate kFriday(2026, 3, 13);
const QDate kSaturday(2026, 3, 14);
// A Wednesday, so pricing it like a Sunday only happens because the calls test gives this date to
// its Calendar as a holiday.
const QDate kHoliday(2026, 1, 7);

// One row: the block rule, the seconds left after the free ones, and the seconds that must be
// charged.
struct BlockCase {
    const char *name;
    Blocks blocks;
    std::int64_t billable;
    std::int64_t charged;
};

// A first block, then steps: with 30/6, 31 s is 30 + 6 = 36, while 42 s is exactly 30 + 2*6 and
// stays 42; blocks of 0 are read as 1 s.
TEST(RatingBlocks, ChargedSecondsGoUpToWholeBlocks) {
    // clang-format off
    const BlockCase cases[] = {
        {"per second",             {1, 1},   61,  61},
        {"nothing billable",       {60, 60}, 0,   0},
        {"60/60 one second",       {60, 60}, 1,   60},
        {"60/60 exactly a minute", {60, 60}, 60,  60},
        {"60/60 one over",         {60, 60}, 61,  120},
        {"30/6 inside first",      {30, 6},  10,  30},
        {"30/6 one over",          {30, 6},  31,  36},
        {"30/6 on a step",         {30, 6},  42,  42},
        {"blocks of 0 are 1",      {0, 0},   7,   7},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(chargedSeconds(c.billable, c.blocks), c.charged) << c.name;
}

// The expected cost, plus the fee, minimum and split flags that rateCall must report for the case.
struct CallCase {
    const char *name;
    Price price;
    Moment start;
    // Added to the start before the period is chosen: 19:59:50 plus 10 free seconds starts at
    // 20:00:00, at the night price.
    int freeSeconds;
    std::int64_t billable;
    // Passed to rateCall as its options; when false, the whole call takes the price of its start.
    bool split;
    const char *cost;
    bool fee, minimum, wasSplit;
};

// A price with no periods, so only blocks, fee and minimum shape the cost; fee and minimum default
// to zero.
Price withBlocks(Blocks b, const char *perMinute, const char *fee = "0", const char *min = "0") {
    Price p;
    p.perMinute = m(perMinute);
    p.blocks = b;
    p.connectionFee = m(fee);
    p.minimumCharge = m(min);
    return p;
}

// Working days 08:00-20:00 at 2.00; otherwise 1.00.
Price dayAndNight() {
    Price p;
    p.perMinute = m("1.00");
    // Outside the one period, perMinute applies: 19:59:50 split gives 10 s at 2.00 (0.3333) plus
    // 50 s at 1.00 (0.8333) = 1.1667.
    p.periods = {{kWorkingDays, hms(8, 0, 0), hms(20, 0, 0), m("2.00")}};
    return p;
}

// For 30/6 at 1.20, 10 s is charged as 30 s: 0.60 + 0.10 fee = 0.70. At 0.60 the same gives 0.40,
// below the 0.50 minimum, so the cost is 0.5. With no billable seconds, neither fee nor minimum is
// added.
TEST(RatingCalls, EachRuleAndTheirCombinations) {
    const Moment noon{kFriday, hms(12, 0, 0)};
    // clang-format off
    const CallCase cases[] = {
        // 60/60 after 5 free seconds: a call of 0:01:05 is one minute, 0:01:06 two.
        {"60/60, 65 s with 5 free",     withBlocks({60, 60}, "2.00"),              noon, 5, 60,  false, "2",      false, false, false},
        {"60/60, 66 s with 5 free",     withBlocks({60, 60}, "2.00"),              noon, 5, 61,  false, "4",      false, false, false},
        {"60/60, inside the free",      withBlocks({60, 60}, "2.00", "0.1", "1"),  noon, 5, 0,   false, "0",      false, false, false},
        // 30/6 at 1.20 with a fee of 0.10 and a minimum of 0.50.
        {"30/6 fee, first block",       withBlocks({30, 6}, "1.20", "0.10", "0.50"), noon, 0, 10, false, "0.7",    true,  false, false},
        {"30/6 fee, one step more",     withBlocks({30, 6}, "1.20", "0.10", "0.50"), noon, 0, 31, false, "0.82",   true,  false, false},
        {"30/6 minimum over time+fee",  withBlocks({30, 6}, "0.60", "0.10", "0.50"), noon, 0, 10, false, "0.5",    true,  true,  false},
        {"minimum without a fee",       withBlocks({1, 1}, "0.60", "0", "0.50"),     noon, 0, 10, false, "0.5",    false, true,  false},
        // Periods: priced by the start unless split.
        {"working day, day price",      dayAndNight(), noon,                                  0, 60, false, "2",      false, false, false},
        {"19:59:50 by its start",       dayAndNight(), {kFriday, hms(19, 59, 50)},            0, 60, false, "2",      false, false, false},
        {"19:59:50 split",              dayAndNight(), {kFriday, hms(19, 59, 50)},            0, 60, true,  "1.1667", false, false, true},
        {"free seconds move the start", dayAndNight(), {kFriday, hms(19, 59, 50)},            10, 60, true, "1",      false, false, false},
        {"split inside one period",     dayAndNight(), noon,                                  0, 60, true,  "2",      false, false, false},
        {"Saturday",                    dayAndNight(), {kSaturday, hms(12, 0, 0)},            0, 60, false, "1",      false, false, false},
        {"holiday as a Sunday",         dayAndNight(), {kHoliday, hms(12, 0, 0)},             0, 60, false, "1",      false, false, false},
        {"07:59:30 split into the day", dayAndNight(), {kFriday, hms(7, 59, 30)},             0, 60, true,  "1.5",    false, false, true},
    };
    // clang-format on
    const Calendar calendar({kHoliday});
    for (const auto &c : cases) {
        // A fresh zero total for each case, so after rateCall adds the cost the total must equal
        // it.
        Money total;
        const Rating r =
            rateCall(c.price, calendar, c.start, c.freeSeconds, c.billable, {c.split}, total);
        EXPECT_EQ(r.cost, m(c.cost)) << c.name << ": " << r.cost.toPlainString();
        EXPECT_EQ(total, r.cost) << c.name;
        EXPECT_EQ(r.feeAdded, c.fee) << c.name;
        EXPECT_EQ(r.minimumApplied, c.minimum) << c.name;
        EXPECT_EQ(r.split, c.wasSplit) << c.name;
    }
}

// The period ends earlier in the day than it starts, so it covers 20:00 to midnight and midnight
// to 08:00.
TEST(RatingCalls, NightPeriodRunsPastMidnightAndSplitCrossesTheDay) {
    Price p;
    p.perMinute = m("3.00");
    p.periods = {{kEveryDay, hms(20, 0, 0), hms(8, 0, 0), m("0.60")}};
    const Calendar calendar;
    Money total;
    const Moment lateFriday{kFriday, hms(23, 59, 30)};
    EXPECT_EQ(rateCall(p, calendar, lateFriday, 0, 60, {}, total).period, 0);
    EXPECT_EQ(rateCall(p, calendar, {kSaturday, hms(3, 0, 0)}, 0, 60, {}, total).period, 0);
    // At 08:00 no period matches (-1), so the period's end is not part of it.
    EXPECT_EQ(rateCall(p, calendar, {kSaturday, hms(8, 0, 0)}, 0, 60, {}, total).period, -1);
    // Over midnight at one price: nothing split; 07:59:00 + 120 s: one minute each.
    Money t;
    // Crossing midnight stays inside the one night period, so 60 s at 0.60 gives 0.6 and nothing
    // is split.
    EXPECT_EQ(rateCall(p, calendar, lateFriday, 0, 60, {true}, t).cost, m("0.6"));
    // From 07:59:00, 60 s at 0.60 plus 60 s at 3.00 gives 3.6.
    const Rating morning = rateCall(p, calendar, {kSaturday, hms(7, 59, 0)}, 0, 120, {true}, t);
    EXPECT_EQ(morning.cost, m("3.6"));
    EXPECT_TRUE(morning.split);
}

// priceOn picks the price with the latest start on or before the date; a price with no start holds
// from the beginning.
TEST(RatingHistory, ThePriceInForceOnTheCallsDate) {
    Price old, raised, later;
    old.perMinute = m("1.00");
    raised.from = QDate(2026, 3, 1);
    raised.perMinute = m("1.50");
    later.from = QDate(2026, 6, 1);
    later.perMinute = m("2.00");
    const std::vector<Price> prices{later, old, raised}; // any order
    EXPECT_EQ(priceOn(prices, QDate(2026, 2, 28))->perMinute, m("1.00"));
    EXPECT_EQ(priceOn(prices, QDate(2026, 3, 1))->perMinute, m("1.50"));
    EXPECT_EQ(priceOn(prices, QDate(2026, 5, 31))->perMinute, m("1.50"));
    EXPECT_EQ(priceOn(prices, QDate(2026, 6, 1))->perMinute, m("2.00"));
    // Only dated prices: nothing holds before the first.
    const std::vector<Price> dated{raised};
    // With no undated price, a date before every start finds nothing, and so does an empty list.
    EXPECT_EQ(priceOn(dated, QDate(2026, 2, 28)), nullptr);
    EXPECT_EQ(priceOn({}, QDate(2026, 2, 28)), nullptr);

    Money total;
    const Rating r =
        rateCall(*priceOn(prices, QDate(2026, 3, 1)), {}, {QDate(2026, 3, 1), 0}, 0, 60, {}, total);
    // The rating keeps the start date of the price it used.
    EXPECT_EQ(r.priceFrom, QDate(2026, 3, 1));
}

// With no rule set the rating is the per-second pricing, rounding of the total included.
TEST(RatingTotal, PlainPriceGivesThePerSecondArithmetic) {
    Price p;
    // A default Price must count as plain, so the costs below come from the per-second path alone.
    ASSERT_TRUE(p.plain());
    Money total, expected;
    for (const char *perMinute : {"1.35", "1.2345", "1.5411", "2.01", "0"}) {
        p.perMinute = m(perMinute);
        for (std::int64_t s : {0, 1, 7, 89, 90, 145, 86399}) {
            const Rating r = rateCall(p, {}, {kFriday, 0}, 0, s, {}, total);
            EXPECT_EQ(r.cost, kvo::costOfSeconds(p.perMinute, s)) << perMinute << " " << s;
            // The expected total is built with addCostOfSeconds, so rateCall must add to the total
            // exactly as that function does, rounding included.
            expected = kvo::addCostOfSeconds(expected, p.perMinute, s);
            EXPECT_EQ(total, expected) << perMinute << " " << s;
        }
    }
}

TEST(RatingTotal, OverflowLeavesTheTotalAlone) {
    Money total = Money::max();
    const Money before = total;
    // 60 s at 1 per minute plus a 0.1 fee cannot fit above Money::max, so rateCall throws and must
    // leave total unchanged.
    EXPECT_THROW(rateCall(withBlocks({1, 1}, "1", "0.1"), {}, {kFriday, 0}, 0, 60, {}, total),
                 kvo::MoneyOverflow);
    EXPECT_EQ(total, before);
}

} // namespace
