/*
 * Implements Money's arithmetic, its reading of number text and its writing of it, all on a signed
 * 64-bit count of ten-thousandths. Each sum, product and quotient is formed in 128 bits and passed
 * through checked(), which throws MoneyOverflow when the result leaves int64. Every division goes
 * through divRound: it truncates toward zero, then roundsAway decides whether to step one further.
 * tryParse reads text digit by digit against a power-of-ten scale and reuses roundsAway for the
 * dropped digits; parse turns its failure reason into an exception. plainDecimal reads the same
 * syntax but only moves the decimal point, with no range limit.
 */
#include "money.h"

#include <algorithm>
#include <cstring>

namespace kvo {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Widened to 128 bits so they compare directly with the wide intermediates below.
constexpr i128 kInt64Max = INT64_MAX;
constexpr i128 kInt64Min = INT64_MIN;

// Indexed by kDecimals - decimals; checkDecimals keeps decimals within 0..4 before any lookup.
constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10000};

std::int64_t checked(i128 v, const char *what) {
    if (v > kInt64Max || v < kInt64Min)
        throw MoneyOverflow(std::string("money overflow in ") + what);
    return static_cast<std::int64_t>(v);
}

u128 magnitude(i128 v) {
    // Negating as unsigned keeps the most negative value's magnitude instead of overflowing.
    return v < 0 ? -static_cast<u128>(v) : static_cast<u128>(v);
}

// Whether a quotient truncated toward zero moves one step away from zero, given how the
// discarded part compares with one half (-1 below, 0 exactly, 1 above).
bool roundsAway(int vsHalf, bool quotientOdd, Rounding mode) {
    if (vsHalf > 0)
        return true;
    if (vsHalf < 0)
        return false;
    // At an exact half, HalfEven steps only from an odd quotient: 2.5 truncates to 2 and stays,
    // 3.5 truncates to 3 and becomes 4.
    return mode == Rounding::HalfAwayFromZero || quotientOdd;
}

// n ÷ d rounded by mode; d != 0. Callers keep |n| below 2^127 and |d| within int64, so twice
// the remainder cannot overflow.
i128 divRound(i128 n, i128 d, Rounding mode) {
    i128 q = n / d;
    i128 r = n % d;
    if (r == 0)
        return q;
    if (mode == Rounding::Exact)
        throw MoneyInexact("money amount needs rounding");
    // Comparing twice the remainder with the divisor finds the half without dividing, so an odd
    // divisor's half is not lost.
    u128 twice = magnitude(r) * 2;
    u128 ad = magnitude(d);
    int vsHalf = twice < ad ? -1 : (twice > ad ? 1 : 0);
    if (roundsAway(vsHalf, q % 2 != 0, mode))
        q += ((n < 0) != (d < 0)) ? -1 : 1;
    return q;
}

void checkDecimals(int decimals) {
    if (decimals < 0 || decimals > Money::kDecimals)
        throw std::invalid_argument("money decimals must be 0..4");
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<Money> fail(MoneyParseError *why, MoneyParseError e) {
    if (why)
        *why = e;
    return std::nullopt;
}

} // namespace

Money Money::fromUnits(std::int64_t units) {
    return Money(checked(static_cast<i128>(units) * kScale, "fromUnits"));
}

std::optional<Money> Money::tryParse(const char *text, Rounding mode,
                                     MoneyParseError *why) noexcept {
    if (!text)
        return Money();
    return tryParse(std::string_view(text, std::strlen(text)), mode, why);
}

std::optional<Money> Money::tryParse(std::string_view text, Rounding mode,
                                     MoneyParseError *why) noexcept {
    std::size_t i = 0, end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    if (i == end)
        return Money();

    bool negative = false;
    // A second sign, as in "+-5", leaves no digit for the loop, so anyDigit stays false and the
    // text fails as Syntax.
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';

    // Significant digits of the mantissa (leading zeros dropped) and the power of ten that
    // scales them to ten-thousandths.
    std::string digits;
    // Each digit after the point lowers scale by one: "1.35" gives digits "135" and scale 2, so
    // keep is 5 and the count is 13500.
    long long scale = kDecimals;
    bool anyDigit = false, seenPoint = false;
    for (; i < end; ++i) {
        char c = text[i];
        if (isDigit(c)) {
            anyDigit = true;
            // A dropped leading zero still lowers scale after the point: "0.05" keeps only "5"
            // with scale 2, giving 500.
            if (!(digits.empty() && c == '0'))
                digits += c;
            if (seenPoint)
                --scale;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return fail(why, MoneyParseError::Syntax);
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            expNegative = text[i++] == '-';
        // An exponent marker must be followed by at least one digit.
        if (i == end || !isDigit(text[i]))
            return fail(why, MoneyParseError::Syntax);
        long long exp = 0;
        for (; i < end && isDigit(text[i]); ++i)
            if (exp < 100000) // far beyond any int64 amount; saturate instead of wrapping
                exp = exp * 10 + (text[i] - '0');
        scale += expNegative ? -exp : exp;
    }
    if (i != end)
        return fail(why, MoneyParseError::Syntax);
    // Only zeros were read ("0.000e9"), so the result is 0 whatever the exponent or sign.
    if (digits.empty())
        return Money();

    // Split the digits at the ten-thousandths: what is kept becomes the count, what is
    // dropped decides the rounding. Positions before the first digit are zeros.
    long long keep = static_cast<long long>(digits.size()) + scale;
    u128 count = 0;
    const u128 limit = static_cast<u128>(INT64_MAX) + 1; // |INT64_MIN|
    // Without leading zeros, more than 20 kept digits is at least 10^20, far past 2^63; this also
    // stops a huge exponent from driving the loop.
    if (keep > 20)
        return fail(why, MoneyParseError::Overflow);
    for (long long k = 0; k < keep; ++k) {
        // Positions past the mantissa count as zeros: "1E3" has digits "1" and scale 7, so keep is
        // 8 and the count is 10000000.
        count = count * 10 + (k < static_cast<long long>(digits.size()) ? digits[k] - '0' : 0);
        // Checking inside the loop keeps count below 10 × 2^63, well within 128 bits.
        if (count > limit)
            return fail(why, MoneyParseError::Overflow);
    }
    // A negative keep drops every digit, and the implied zeros before them put the dropped part
    // below one half.
    std::size_t dropFrom = keep < 0 ? 0 : static_cast<std::size_t>(keep);
    if (digits.find_first_not_of('0', dropFrom) != std::string::npos) {
        if (mode == Rounding::Exact)
            return fail(why, MoneyParseError::Inexact);
        // Compare the dropped digits with one half: below when they start after a zero.
        int vsHalf = -1;
        if (keep >= 0) {
            char first = digits[dropFrom];
            bool restNonZero = digits.find_first_not_of('0', dropFrom + 1) != std::string::npos;
            vsHalf = first > '5' ? 1 : (first < '5' ? -1 : (restNonZero ? 1 : 0));
        }
        // "0.00005" keeps 0 digits and drops "5", a tie: HalfEven leaves 0, HalfAwayFromZero gives
        // 1.
        if (roundsAway(vsHalf, count % 2 != 0, mode))
            ++count;
    }
    // limit is the magnitude of INT64_MIN, so only a negative amount may reach it; rounding up can
    // also push count past it.
    if (count > limit || (!negative && count == limit))
        return fail(why, MoneyParseError::Overflow);
    i128 value = negative ? -static_cast<i128>(count) : static_cast<i128>(count);
    return Money(static_cast<std::int64_t>(value));
}

bool Money::storesExactly() const noexcept {
    u128 m = magnitude(v_);
    // Trailing zeros are stripped before counting: 1.35 is raw 13500, which leaves 135, three
    // digits.
    while (m != 0 && m % 10 == 0)
        m /= 10;
    int digits = 0;
    for (; m != 0; m /= 10)
        ++digits;
    return digits <= kStoredDigits;
}

std::optional<std::string> plainDecimal(std::string_view text) {
    std::size_t i = 0, end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::string digits;
    // The exponent only shifts point; the digits themselves never change.
    long long point = -1; // digits before the decimal point
    for (; i < end; ++i) {
        if (isDigit(text[i]))
            digits += text[i];
        else if (text[i] == '.' && point < 0)
            point = static_cast<long long>(digits.size());
        else
            break;
    }
    if (digits.empty())
        return std::nullopt;
    if (point < 0)
        point = static_cast<long long>(digits.size());
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            expNegative = text[i++] == '-';
        if (i == end || !isDigit(text[i]))
            return std::nullopt;
        long long exp = 0;
        for (; i < end && isDigit(text[i]); ++i) {
            exp = exp * 10 + (text[i] - '0');
            // A cap of 400 bounds the zeros that padding below can add.
            if (exp > 400)
                return std::nullopt;
        }
        point += expNegative ? -exp : exp;
    }
    if (i != end)
        return std::nullopt;
    if (point < 0) {
        // A point left of the first digit pads with zeros: "5e-3" has point -2 and becomes "005",
        // then "0.005".
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<long long>(digits.size()))
        digits.append(static_cast<std::size_t>(point) - digits.size(), '0');
    std::string whole = digits.substr(0, static_cast<std::size_t>(point));
    std::string fraction = digits.substr(static_cast<std::size_t>(point));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty())
        whole = "0";
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    std::string out = whole;
    if (!fraction.empty())
        out += "." + fraction;
    // A zero such as "-0.000" is written without a sign.
    if (negative && out != "0")
        out.insert(0, "-");
    return out;
}

Money Money::parse(std::string_view text, Rounding mode) {
    MoneyParseError why{};
    if (auto m = tryParse(text, mode, &why))
        return *m;
    std::string quoted = "\"" + std::string(text) + "\"";
    switch (why) {
    case MoneyParseError::Overflow:
        throw MoneyOverflow("money amount out of range: " + quoted);
    case MoneyParseError::Inexact:
        throw MoneyInexact("money amount has more than four decimals: " + quoted);
    case MoneyParseError::Syntax:
        // Breaking here sends Syntax to the throw after the switch.
        break;
    }
    throw MoneySyntaxError("not a money amount: " + quoted);
}

std::string Money::toPlainString(int decimals, Rounding mode) const {
    checkDecimals(decimals);
    // Brings the count to the shown digits: raw 13500 with 2 decimals divides by 100 to give 135,
    // written as "1.35".
    i128 q = divRound(v_, kPow10[kDecimals - decimals], mode);
    u128 m = magnitude(q);
    std::string fraction;
    for (int k = 0; k < decimals; ++k) {
        fraction.insert(fraction.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    std::string whole;
    // The do-while writes at least one whole digit, "0" for amounts below one unit.
    do {
        whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    // The sign is taken from the rounded quotient, so an amount that rounds to zero shows none.
    std::string out = q < 0 ? "-" + whole : whole;
    if (decimals > 0)
        out += "." + fraction;
    return out;
}

Money Money::rounded(int decimals, Rounding mode) const {
    checkDecimals(decimals);
    std::int64_t step = kPow10[kDecimals - decimals];
    // Multiplying back by step can leave int64 when rounding near the ends of the range moves away
    // from zero.
    return Money(checked(divRound(v_, step, mode) * step, "rounded"));
}

Money Money::mulDiv(std::int64_t numerator, std::int64_t denominator, Rounding mode) const {
    if (denominator == 0)
        throw std::invalid_argument("money divided by zero");
    // Both factors are within int64, so the product stays below 2^126, inside divRound's bound.
    return Money(checked(divRound(static_cast<i128>(v_) * numerator, denominator, mode), "mulDiv"));
}

Money Money::operator-() const {
    // Negating INT64_MIN has no int64 result and throws.
    return Money(checked(-static_cast<i128>(v_), "negation"));
}

Money &Money::operator+=(Money other) {
    v_ = checked(static_cast<i128>(v_) + other.v_, "addition");
    return *this;
}

Money &Money::operator-=(Money other) {
    v_ = checked(static_cast<i128>(v_) - other.v_, "subtraction");
    return *this;
}

Money &Money::operator*=(std::int64_t count) {
    v_ = checked(static_cast<i128>(v_) * count, "multiplication");
    return *this;
}

Money costOfSeconds(Money perMinute, std::int64_t seconds) {
    // A rate of 1.0000 per minute for 30 seconds is raw 10000 × 30 ÷ 60 = 5000, which is 0.5.
    return perMinute.mulDiv(seconds, 60, Rounding::HalfEven);
}

Money addCostOfSeconds(Money total, Money perMinute, std::int64_t seconds) {
    // (total × 60 + perMinute × seconds) ÷ 60: at most 2^69 + 2^126, inside 128 bits.
    i128 sixtieths =
        static_cast<i128>(total.raw()) * 60 + static_cast<i128>(perMinute.raw()) * seconds;
    // With total 0 and a rate of raw 1 for 30 seconds, the sum is 30 sixtieths, a tie that rounds
    // to the even 0.
    return Money::fromRaw(checked(divRound(sixtieths, 60, Rounding::HalfEven), "running total"));
}

} // namespace kvo
