/*
 * Tests Money, a signed 64-bit count of ten-thousandths, through text parsing, plain-text
 * formatting, checked arithmetic, per-second call pricing and storage checks. Most tests are
 * tables of rows traced with SCOPED_TRACE, so a failure names the row. Rounding is checked in
 * HalfEven, HalfAwayFromZero and Exact modes, and every result outside the int64 range must throw
 * MoneyOverflow instead of wrapping. Pricing rows show that a cost is rounded once from the exact
 * product, and that a running total rounds the sum rather than each added cost.
 */
#include "money.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace kvo;

namespace {

// The int64 limits; raw values at these bounds are the largest and smallest amounts, whose
// neighbours must overflow.
constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;

// What a row expects: a value (ten-thousandths) or a reason for refusal.
struct Expect {
    // Set means the row expects this raw value; empty means refusal, and only then is error
    // compared.
    std::optional<std::int64_t> raw;
    MoneyParseError error = MoneyParseError::Syntax;
};
Expect is(std::int64_t raw) {
    return {raw};
}
Expect refused(MoneyParseError e) {
    return {std::nullopt, e};
}

// Turns the reason into text so a failure message is readable.
const char *name(MoneyParseError e) {
    switch (e) {
    case MoneyParseError::Syntax:
        return "Syntax";
    case MoneyParseError::Overflow:
        return "Overflow";
    case MoneyParseError::Inexact:
        return "Inexact";
    }
    // Reached only for a value outside the three named reasons.
    return "?";
}

} // namespace

// With four decimals, the fifth and later digits decide the rounding, applied once to the exact
// value of the text. For 0.12345 the rest is exactly half a ten-thousandth: HalfEven keeps 1234
// since 4 is even, HalfAwayFromZero gives 1235, Exact refuses. 2.5e-04 is 2.5 ten-thousandths, so
// HalfEven gives 2. Tiny exponents such as 1e-400 become 0 and huge ones overflow; empty or blank
// text is zero, while commas, grouping blanks, hex, inf, nan and trailing symbols are Syntax.
TEST(MoneyParse, EngineTextIsReadExactlyAndRoundedOnce) {
    using enum MoneyParseError;
    const Rounding even = Rounding::HalfEven, away = Rounding::HalfAwayFromZero,
                   exact = Rounding::Exact;
    struct Row {
        const char *text;
        Rounding mode;
        Expect expect;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"2",                       even,  is(20000)},
        {"1.35",                    even,  is(13500)},
        {"-0.5",                    even,  is(-5000)},
        {"+0.5",                    even,  is(5000)},
        {" 1.35 ",                  even,  is(13500)},
        {".5",                      even,  is(5000)},
        {"5.",                      even,  is(50000)},
        {"0000000000000000000000001.5", even, is(15000)},  // leading zeros are not magnitude
        {"0.12345",                 even,  is(1234)},      // half to the even 4
        {"0.12355",                 even,  is(1236)},      // half to the even 6
        {"0.12345",                 away,  is(1235)},
        {"-0.12345",                away,  is(-1235)},
        {"-0.12345",                even,  is(-1234)},
        {"0.123450000001",          even,  is(1235)},      // above the half, however little
        {"0.12344999999",           even,  is(1234)},
        {"0.12345",                 exact, refused(Inexact)},
        {"0.123400000",             exact, is(1234)},      // trailing zeros are not decimals
        {"5.0e-05",                 even,  is(0)},
        {"1.5e-04",                 even,  is(2)},
        {"2.5e-04",                 even,  is(2)},
        {"-2.5e-04",                away,  is(-3)},
        {"-0.00005",                even,  is(0)},
        {"0.00005000001",           even,  is(1)},
        {"1E3",                     even,  is(10000000)},
        {"1e+3",                    even,  is(10000000)},
        {"12.5e-1",                 even,  is(12500)},
        {"1e-400",                  even,  is(0)},
        {"0e99999999999999999999",  even,  is(0)},
        {"",                        even,  is(0)},         // NULL column
        {"   ",                     even,  is(0)},
        {"922337203685477.5807",    even,  is(kMax)},
        {"-922337203685477.5808",   even,  is(kMin)},
        {"9.223372036854775807e14", even,  is(kMax)},
        {"922337203685477.5808",    even,  refused(Overflow)},
        {"922337203685477.58075",   even,  refused(Overflow)},  // rounds up past the limit
        {"-922337203685477.58085",  away,  refused(Overflow)},
        {"1e15",                    even,  refused(Overflow)},
        {"1e400",                   even,  refused(Overflow)},
        {"99999999999999999999999", even,  refused(Overflow)},
        {"abc",                     even,  refused(Syntax)},
        {"1,35",                    even,  refused(Syntax)},   // regional text is the Qt layer's
        {"1 000",                   even,  refused(Syntax)},
        {"1.2.3",                   even,  refused(Syntax)},
        {"-",                       even,  refused(Syntax)},
        {"+",                       even,  refused(Syntax)},
        {".",                       even,  refused(Syntax)},
        {"--1",                     even,  refused(Syntax)},
        {"e5",                      even,  refused(Syntax)},
        {"1e",                      even,  refused(Syntax)},
        {"1e+",                     even,  refused(Syntax)},
        {"inf",                     even,  refused(Syntax)},
        {"nan",                     even,  refused(Syntax)},
        {"0x10",                    even,  refused(Syntax)},
        {"1.35 \xE2\x82\xBD",       even,  refused(Syntax)},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\"");
        // Compared only for refused rows, where tryParse must report the reason through this
        // pointer.
        MoneyParseError why = MoneyParseError::Syntax;
        auto got = Money::tryParse(std::string_view(row.text), row.mode, &why);
        if (row.expect.raw) {
            // On an unexpected refusal the message shows the reason given.
            ASSERT_TRUE(got.has_value()) << name(why);
            EXPECT_EQ(got->raw(), *row.expect.raw);
        } else {
            EXPECT_FALSE(got.has_value()) << got->raw();
            EXPECT_STREQ(name(why), name(row.expect.error));
        }
    }
}

TEST(MoneyParse, NullCStringIsZeroAndThrowingFormNamesTheFault) {
    // A null C string parses as zero, like empty text; 3.015 needs no rounding and gives 30150.
    EXPECT_EQ(Money::tryParse(static_cast<const char *>(nullptr)), Money());
    EXPECT_EQ(Money::tryParse("3.015")->raw(), 30150);
    // Each refusal reason has its own exception: the comma is Syntax, 1e20 Overflow, and 0.00001
    // under Exact is Inexact, being a tenth of a ten-thousandth.
    EXPECT_THROW(Money::parse("12,5"), MoneySyntaxError);
    EXPECT_THROW(Money::parse("1e20"), MoneyOverflow);
    EXPECT_THROW(Money::parse("0.00001", Rounding::Exact), MoneyInexact);
    try {
        Money::parse("x1");
        FAIL();
    } catch (const MoneySyntaxError &e) {
        // The message quotes the refused text.
        EXPECT_NE(std::string(e.what()).find("\"x1\""), std::string::npos) << e.what();
    }
}

// toPlainString rounds the raw value to the requested decimals. 20250 is 2.025; at two decimals
// the dropped 5 is exactly half, so HalfEven gives 2.02 and away 2.03. A negative value rounding
// to zero prints without a minus, while -150 (-0.015) goes to even -0.02. At zero decimals kMax
// rounds up to 922337203685478, which no longer fits as ten-thousandths yet is still printed.
TEST(MoneyFormat, PlainTextRoundsForDisplayWithoutNegativeZero) {
    struct Row {
        std::int64_t raw;
        int decimals;
        Rounding mode;
        const char *text;
    };
    const Rounding even = Rounding::HalfEven, away = Rounding::HalfAwayFromZero;
    // clang-format off
    const std::vector<Row> rows = {
        {13500,  4, even, "1.3500"},
        {13500,  2, even, "1.35"},
        {20250,  2, even, "2.02"},
        {30150,  2, even, "3.02"},
        {20250,  2, away, "2.03"},
        {-20250, 2, even, "-2.02"},
        {-20250, 2, away, "-2.03"},
        {-4,     2, even, "0.00"},     // rounds to zero: no sign
        {-50,    2, even, "0.00"},
        {-150,   2, even, "-0.02"},
        {5,      4, even, "0.0005"},
        {0,      0, even, "0"},
        {5000,   0, even, "0"},
        {15000,  0, even, "2"},
        {kMax,   4, even, "922337203685477.5807"},
        {kMax,   2, even, "922337203685477.58"},
        {kMax,   0, even, "922337203685478"},   // past the int64 range, still printable
        {kMin,   4, even, "-922337203685477.5808"},
        {kMin,   1, even, "-922337203685477.6"},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE("raw " + std::to_string(row.raw) + " decimals " +
                     std::to_string(row.decimals));
        EXPECT_EQ(Money::fromRaw(row.raw).toPlainString(row.decimals, row.mode), row.text);
    }
    // Only 0 to 4 decimals are accepted; 5 and -1 throw invalid_argument.
    EXPECT_THROW(Money().toPlainString(5), std::invalid_argument);
    EXPECT_THROW(Money().toPlainString(-1), std::invalid_argument);
    // Exact refuses to drop a nonzero digit: 0.0005 cannot be shown with two decimals.
    EXPECT_THROW(Money::fromRaw(5).toPlainString(2, Rounding::Exact), MoneyInexact);
}

TEST(MoneyFormat, PlainTextReadsBackToTheSameValue) {
    // The default form writes all four decimals, so reading it back under Exact returns the same
    // value, even at both limits.
    for (std::int64_t raw : {kMin, kMin + 1, std::int64_t(-13500), std::int64_t(-1),
                             std::int64_t(0), std::int64_t(1), std::int64_t(10000), kMax}) {
        Money m = Money::fromRaw(raw);
        EXPECT_EQ(Money::parse(m.toPlainString(), Rounding::Exact), m) << raw;
    }
}

// mulDiv computes raw times numerator over denominator and rounds the quotient once. 5 * 1 / 2 is
// 2.5: HalfEven gives 2, away 3, Exact throws; 20 / 3 is 6.67 and gives 7. kMax * kMax exceeds
// int64, yet dividing by kMax returns kMax, so the product is kept in 128 bits.
TEST(MoneyArithmetic, EachRoundingModeOnQuotients) {
    const Rounding even = Rounding::HalfEven, away = Rounding::HalfAwayFromZero,
                   exact = Rounding::Exact;
    struct Row {
        std::int64_t raw, numerator, denominator;
        Rounding mode;
        std::optional<std::int64_t> expect; // nullopt: MoneyInexact
    };
    // clang-format off
    const std::vector<Row> rows = {
        {5,   1, 2,  even,  2},    // 2.5 -> 2
        {7,   1, 2,  even,  4},    // 3.5 -> 4
        {-5,  1, 2,  even,  -2},
        {-7,  1, 2,  even,  -4},
        {5,   1, -2, even,  -2},   // sign from the divisor
        {5,   1, 2,  away,  3},
        {-5,  1, 2,  away,  -3},
        {10,  1, 3,  even,  3},    // below half
        {20,  1, 3,  even,  7},    // above half
        {20,  1, 3,  away,  7},
        {6,   1, 2,  exact, 3},
        {5,   1, 2,  exact, std::nullopt},
        {kMax, kMax, kMax, exact, kMax},   // product held in 128 bits
        {kMin, 3, 3, exact, kMin},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.raw) + " * " + std::to_string(row.numerator) + " / " +
                     std::to_string(row.denominator));
        Money m = Money::fromRaw(row.raw);
        if (row.expect)
            EXPECT_EQ(m.mulDiv(row.numerator, row.denominator, row.mode).raw(), *row.expect);
        else
            EXPECT_THROW(m.mulDiv(row.numerator, row.denominator, row.mode), MoneyInexact);
    }
    // Division by zero throws invalid_argument, not MoneyOverflow.
    EXPECT_THROW(Money::fromRaw(1).dividedBy(0, even), std::invalid_argument);
    // rounded drops decimals but keeps the ten-thousandth scale: 20250 at two decimals is 20200
    // under HalfEven, -20250 away gives -20300, and four decimals under Exact changes nothing.
    EXPECT_EQ(Money::fromRaw(20250).rounded(2, even).raw(), 20200);
    EXPECT_EQ(Money::fromRaw(-20250).rounded(2, away).raw(), -20300);
    EXPECT_EQ(Money::fromRaw(20250).rounded(4, exact).raw(), 20250);
}

TEST(MoneyArithmetic, LimitsOfInt64AreReportedNotWrapped) {
    // Each operation must throw MoneyOverflow. Negating, multiplying or dividing min by -1 fails
    // because the range has one more negative value; max rounded to units carries .5807 up past
    // the limit; 61 seconds at the max per-minute rate exceeds max, unlike 60.
    const Money max = Money::max(), min = Money::min(), one = Money::fromRaw(1);
    const std::vector<std::pair<const char *, std::function<Money()>>> overflows = {
        {"max + 1", [&] { return max + one; }},
        {"min - 1", [&] { return min - one; }},
        {"-min", [&] { return -min; }},
        {"max * 2", [&] { return max * 2; }},
        {"min * -1", [&] { return min * -1; }},
        {"min / -1", [&] { return min.dividedBy(-1, Rounding::Exact); }},
        {"fromUnits past the limit", [] { return Money::fromUnits(kMax / 10000 + 1); }},
        {"max rounded to units", [&] { return max.rounded(0, Rounding::HalfEven); }},
        {"cost of 61 s at max", [&] { return costOfSeconds(max, 61); }},
        {"total past max", [&] { return addCostOfSeconds(max, Money::fromRaw(60), 1); }},
    };
    for (const auto &[what, op] : overflows)
        EXPECT_THROW(op(), MoneyOverflow) << what;

    // Results inside the range are exact: max + min is -1, and -max equals min + 1.
    EXPECT_EQ(max + min, Money::fromRaw(-1));
    EXPECT_EQ(-max, min + one);
    EXPECT_EQ(costOfSeconds(max, 60), max);
    EXPECT_EQ(costOfSeconds(min, 60), min);
    // fromUnits scales whole units by 10000.
    EXPECT_EQ(Money::fromUnits(-3).raw(), -30000);
    EXPECT_LT(Money::fromRaw(-1), Money());
    EXPECT_GT(max, Money::fromRaw(kMax - 1));
}

// costOfSeconds is the per-minute rate times seconds over 60, rounded once, half to even as the
// rows show. 1.35 for 90 s is exactly 2.025 (20250), shown as 2.02; 2.00 for 145 s is 4.8333 and
// gives 48333; 0.0003 for 30 s is 0.00015 and gives 2.
TEST(MoneyPricing, CallCostIsPerSecondAtAPerMinuteRate) {
    struct Row {
        const char *perMinute;
        std::int64_t seconds;
        std::int64_t costRaw;
        const char *shown; // two decimals, half to even
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"1.35",   90,    20250,    "2.02"},     // exactly 2.025
        {"2.01",   90,    30150,    "3.02"},     // exactly 3.015
        {"0.57",   3600,  342000,   "34.20"},
        {"3.00",   86399, 43199500, "4319.95"},
        {"2.00",   145,   48333,    "4.83"},     // 4.83333...
        {"0.50",   60,    5000,     "0.50"},
        {"0",      595,   0,        "0.00"},
        {"0.0001", 30,    0,        "0.00"},     // 0.00005 -> even 0
        {"0.0003", 30,    2,        "0.00"},     // 0.00015 -> even 2
        {"0.0001", 90,    2,        "0.00"},     // 0.00015
        {"-1.35",  90,    -20250,   "-2.02"},
        {"1.35",   0,     0,        "0.00"},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.perMinute) + " per minute, " + std::to_string(row.seconds) +
                     " s");
        Money cost = costOfSeconds(Money::parse(row.perMinute), row.seconds);
        EXPECT_EQ(cost.raw(), row.costRaw);
        // Two decimals with the default mode, half to even as 2.025 to 2.02 shows.
        EXPECT_EQ(cost.toPlainString(2), row.shown);
    }
}

TEST(MoneyPricing, RunningTotalRoundsTheSumNotEachCost) {
    const Money rate = Money::parse("0.0001"); // 30 s cost exactly half a ten-thousandth
    Money total = addCostOfSeconds(Money(), rate, 30);
    EXPECT_EQ(total.raw(), 0); // 0.00005 -> 0
    // The exact cost is added before rounding: 0.0001 + 0.00005 is 0.00015, which goes to even
    // 0.0002, whereas adding the already rounded cost 0 keeps 0.0001.
    total = addCostOfSeconds(Money::fromRaw(1), rate, 30);
    EXPECT_EQ(total.raw(), 2); // 0.00015 -> 0.0002, while 0.0001 + rounded cost 0 is 0.0001
    EXPECT_EQ((Money::fromRaw(1) + costOfSeconds(rate, 30)).raw(), 1);

    // Each call adds exactly 2.025, so four calls total 8.1 with no drift.
    Money running;
    for (int call = 0; call < 4; ++call)
        running = addCostOfSeconds(running, Money::parse("1.35"), 90);
    EXPECT_EQ(running.toPlainString(), "8.1000");
}

// SQLite keeps a price with a fraction as a double and gives back 15 significant digits:
// 99999999999999.9999 came back as 100000000000000.
TEST(MoneyStorage, OnlyAmountsOfFifteenSignificantDigitsComeBackExactly) {
    // An amount stores exactly only with at most 15 significant digits; trailing zeros of a whole
    // number do not count, so 100000000000000 qualifies.
    struct Row {
        const char *text;
        bool exact;
    };
    // clang-format off
    const Row rows[] = {
        {"0",                     true},
        {"0.0001",                true},
        {"99999999999.9999",      true},  // 15 digits
        {"922337203685477",       true},  // 15 digits, a whole number
        {"100000000000000",       true},  // trailing zeros are not significant
        {"-12345678901.2345",     true},
        {"999999999999.9999",     false}, // 16
        {"99999999999999.9999",   false}, // 18
        {"922337203685477.5807",  false}, // the type's largest
        {"-922337203685477.5808", false}, // and smallest
    };
    // clang-format on
    for (const Row &r : rows)
        EXPECT_EQ(Money::parse(r.text).storesExactly(), r.exact) << r.text;
}

// plainDecimal rewrites engine text as a decimal without exponent, leading zeros, trailing
// fractional zeros, surrounding blanks or a sign on zero. It keeps every digit, such as the fifth
// decimal of 0.12345, and values beyond the Money range such as 1E20. Empty text, a comma, an
// incomplete exponent, letters and 1e999 give nullopt.
TEST(MoneyStorage, PlainDecimalWritesWhatWasStoredWhole) {
    struct Row {
        const char *engine;
        std::optional<std::string> plain;
    };
    // clang-format off
    const Row rows[] = {
        {"2.3500",              "2.35"},
        {"922337203685478.0",   "922337203685478"},
        {"1.0e+15",             "1000000000000000"},
        {"1E20",                "100000000000000000000"},
        {"5.0e-05",             "0.00005"},
        {"0.12345",             "0.12345"},
        {"-.5",                 "-0.5"},
        {"-0.000",              "0"},
        {"007",                 "7"},
        {" 12 ",                "12"},
        {"",                    std::nullopt},
        {"1,5",                 std::nullopt},
        {"1e",                  std::nullopt},
        {"1e999",               std::nullopt},
        {"abc",                 std::nullopt},
    };
    // clang-format on
    for (const Row &r : rows)
        EXPECT_EQ(plainDecimal(r.engine), r.plain) << '"' << r.engine << '"';
}
