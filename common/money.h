#pragma once
// Money: an amount held as a signed 64-bit count of ten-thousandths of the currency unit.
//
// Contract:
// - Amounts never pass through floating point: text is read digit by digit, products and
//   quotients go through a 128-bit intermediate and are rounded once, by a mode the caller
//   names at the call site.
// - Errors. Arithmetic throws; reading text reports through a return value:
//     MoneyOverflow (std::overflow_error)  a result outside the int64 range of ten-thousandths;
//     MoneyInexact (std::domain_error)      Rounding::Exact met a non-zero remainder;
//     MoneySyntaxError (std::invalid_argument) only from parse(): the text is not a number;
//     std::invalid_argument                 a zero divisor, or decimals outside 0..4.
//   tryParse() gives std::nullopt and, when asked, the reason (MoneyParseError).
// - No Qt here: the regional formatting lives in the administrator's money_format.h.
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvo {

class MoneyOverflow : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};
class MoneyInexact : public std::domain_error {
public:
    using std::domain_error::domain_error;
};
class MoneySyntaxError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// How a result that falls between two ten-thousandths (or between two shown digits) is brought
// to one of them.
enum class Rounding {
    HalfEven,         // banker's: 2.025 -> 2.02, 3.015 -> 3.02; the system's default
    HalfAwayFromZero, // commercial: 2.025 -> 2.03, -2.025 -> -2.03
    Exact,            // no rounding: a remainder throws MoneyInexact (tryParse: Inexact)
};

enum class MoneyParseError {
    Syntax,   // not a decimal number
    Overflow, // outside the int64 range of ten-thousandths
    Inexact,  // more than four decimals under Rounding::Exact
};

class Money {
public:
    static constexpr std::int64_t kScale = 10000; // ten-thousandths per unit
    static constexpr int kDecimals = 4;

    constexpr Money() noexcept = default;
    static constexpr Money fromRaw(std::int64_t tenThousandths) noexcept {
        return Money(tenThousandths);
    }
    // Whole currency units. Throws MoneyOverflow.
    static Money fromUnits(std::int64_t units);
    static constexpr Money max() noexcept { return Money(INT64_MAX); }
    static constexpr Money min() noexcept { return Money(INT64_MIN); }

    // Significant digits an amount column keeps on every engine: SQLite holds an amount with a
    // fraction as a double and gives it back with 15 significant digits.
    static constexpr int kStoredDigits = 15;

    constexpr std::int64_t raw() const noexcept { return v_; }
    // Whether the amount, written into an amount column, comes back exactly: at most
    // kStoredDigits significant digits (trailing zeros do not count: 100000000000000 is one
    // digit and kept as a whole number). 99999999999999.9999 has 18 and comes back as 1E14.
    bool storesExactly() const noexcept;
    constexpr bool isZero() const noexcept { return v_ == 0; }
    constexpr bool isNegative() const noexcept { return v_ < 0; }

    // Reads the engine's number text: [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks],
    // as "2", "1.35", "-0.5", "5.0e-05", "1E3"; ".5" and "5." too. An empty or blank text is 0
    // (a NULL column). Digits beyond the fourth decimal are rounded by `mode` ("0.12345" ->
    // 0.1234 half to even). Never throws.
    static std::optional<Money> tryParse(std::string_view text, Rounding mode = Rounding::HalfEven,
                                         MoneyParseError *why = nullptr) noexcept;
    // The same, for a C string from the engine: nullptr is 0.
    static std::optional<Money> tryParse(const char *text, Rounding mode = Rounding::HalfEven,
                                         MoneyParseError *why = nullptr) noexcept;
    // As tryParse; throws MoneySyntaxError, MoneyOverflow or MoneyInexact.
    static Money parse(std::string_view text, Rounding mode = Rounding::HalfEven);

    // "." as the decimal point, "-" for negatives, no grouping: "1.3500", "-0.50", "12".
    // Rounds to `decimals` (0..4) by `mode` first; a value that rounds to zero has no sign.
    // Throws std::invalid_argument for decimals outside 0..4, MoneyInexact under Exact.
    std::string toPlainString(int decimals = kDecimals, Rounding mode = Rounding::HalfEven) const;

    // The nearest multiple of 10^-decimals (decimals 0..4). Throws std::invalid_argument,
    // MoneyOverflow (at the edges of the range), MoneyInexact under Exact.
    Money rounded(int decimals, Rounding mode) const;

    // this × numerator ÷ denominator, rounded once by `mode`. Throws std::invalid_argument for
    // a zero denominator, MoneyOverflow, MoneyInexact.
    Money mulDiv(std::int64_t numerator, std::int64_t denominator, Rounding mode) const;
    // this ÷ divisor. Throws like mulDiv.
    Money dividedBy(std::int64_t divisor, Rounding mode) const { return mulDiv(1, divisor, mode); }

    // All throw MoneyOverflow.
    Money operator-() const;
    Money &operator+=(Money other);
    Money &operator-=(Money other);
    Money &operator*=(std::int64_t count);
    friend Money operator+(Money a, Money b) { return a += b; }
    friend Money operator-(Money a, Money b) { return a -= b; }
    friend Money operator*(Money a, std::int64_t count) { return a *= count; }
    friend Money operator*(std::int64_t count, Money a) { return a *= count; }

    friend constexpr bool operator==(Money, Money) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(Money, Money) noexcept = default;

private:
    constexpr explicit Money(std::int64_t v) noexcept : v_(v) {}
    std::int64_t v_ = 0;
};

// The engine's number text ("2.3500", "1.0e+15", "-.5") written out in positional form
// without exponent, leading zeros or trailing decimal zeros ("2.35", "1000000000000000",
// "-0.5"), whatever its size or number of decimals: what was stored, for a place that must show
// it whole. std::nullopt when the text is not a number (or its exponent is past 400).
std::optional<std::string> plainDecimal(std::string_view text);

// Cost of a call: perMinute × seconds ÷ 60, to whole ten-thousandths, halves to even.
// Throws MoneyOverflow.
Money costOfSeconds(Money perMinute, std::int64_t seconds);

// A running total increased by a call's cost, with the unrounded cost added and only the sum
// rounded (halves to even): the total may differ by one ten-thousandth from the sum of the
// rounded costs. Throws MoneyOverflow.
Money addCostOfSeconds(Money total, Money perMinute, std::int64_t seconds);

} // namespace kvo
