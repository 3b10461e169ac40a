#pragma once
// Rating rules beyond a price per minute: billing blocks, a connection fee and a minimum charge,
// prices by time of day and weekday (holidays count as Sundays), and prices that hold from a
// date. Plain logic over Qt Core's QDate; every amount is kvo::Money, never a double.
//
// Contract:
// - A price with no rule set (blocks 1/1, no fee, no minimum, no periods) rates exactly as the
//   per-second pricing does: the billable seconds at the price per minute, the call's cost
//   rounded once to ten-thousandths halves to even, the running total given the unrounded cost
//   (costOfSeconds / addCostOfSeconds).
// - The billable seconds are those left after the free seconds; blocks apply to them. A call
//   with no billable seconds costs nothing: no block, no fee, no minimum.
// - A call is priced at the period in force at its start, unless Options::splitAtBoundaries:
//   then each part of the call is priced at the period it falls in (the free seconds come
//   first), and the parts' unrounded costs are added before the one rounding.
// - The minimum charge applies to the time cost plus the fee.
// - Errors: MoneyOverflow when a cost or the total leaves the money range; the total is then
//   unchanged. The caller reports it.
#include <QDate>

#include <cstdint>
#include <optional>
#include <vector>

// Core (no Qt)
#include "money.h"

namespace kvo::admin::rating {

inline constexpr int kSecondsPerDay = 86400;

// Billing blocks in seconds: the first block, then following blocks. 1/1 is per second,
// 60/60 per started minute, 30/6 a half-minute then six-second steps.
struct Blocks {
    int first = 1;
    int next = 1;
    friend bool operator==(const Blocks &, const Blocks &) = default;
};

// The seconds charged for billable seconds: 0 stays 0, anything up to the first block is the
// first block, the rest goes up to whole following blocks. Blocks below 1 count as 1.
std::int64_t chargedSeconds(std::int64_t billable, Blocks blocks);

// Days of the week as a bit set, bit (d - 1) for QDate::dayOfWeek() d (1 Monday .. 7 Sunday).
using Weekdays = std::uint8_t;
inline constexpr Weekdays kWorkingDays = 0x1F;
inline constexpr Weekdays kWeekend = 0x60;
inline constexpr Weekdays kEveryDay = 0x7F;
constexpr Weekdays weekday(int dayOfWeek) {
    return static_cast<Weekdays>(1u << (dayOfWeek - 1));
}

// A price for some days and a time range [from, to) in seconds of the day. from > to runs
// past midnight (20:00-08:00); from == to is the whole day.
struct Period {
    Weekdays days = kEveryDay;
    int from = 0;
    int to = 0;
    Money perMinute;
    bool covers(int dayOfWeek, int second) const;
    friend bool operator==(const Period &, const Period &) = default;
};

// One price of a zone and the date from which it holds.
struct Price {
    std::optional<QDate> from;   // none: holds from the beginning
    Money perMinute;             // outside every period
    std::vector<Period> periods; // the first that covers the moment wins
    Blocks blocks;
    Money connectionFee;
    Money minimumCharge;
    bool plain() const; // no rule set: rates as the per-second pricing
};

// The price in force on a date: the dated price with the latest date not after it; an undated
// price when no dated one has begun. nullptr when none holds (an empty list, or only prices
// that begin later).
const Price *priceOn(const std::vector<Price> &prices, QDate date);

// Holidays are priced as Sundays.
class Calendar {
public:
    Calendar() = default;
    explicit Calendar(std::vector<QDate> holidays);
    bool isHoliday(QDate date) const;
    int dayType(QDate date) const; // QDate::dayOfWeek(), 7 on a holiday

private:
    std::vector<QDate> holidays_; // sorted
};

struct Options {
    bool splitAtBoundaries = false;
};

// The moment a call began.
struct Moment {
    QDate date;
    int second = 0; // of the day
};

// How a call was rated, for the detail dialog.
struct Rating {
    Money cost;               // to ten-thousandths, halves to even
    std::int64_t charged = 0; // seconds after the blocks
    Money perMinute;          // at the start of the billable seconds
    int period = -1;          // index into Price::periods at that moment; -1: the base price
    Period periodRule;        // that period, when there is one
    std::optional<QDate> priceFrom;
    Blocks blocks;
    Money fee;     // when added
    Money minimum; // when applied
    bool feeAdded = false;
    bool minimumApplied = false;
    bool split = false; // parts of the call fell into different prices
};

// Rates a call of `billable` seconds that began at `start`; the billable seconds begin
// `freeSeconds` later. Adds the cost to total. Throws MoneyOverflow (total unchanged).
Rating rateCall(const Price &price, const Calendar &calendar, Moment start, int freeSeconds,
                std::int64_t billable, Options options, Money &total);

} // namespace kvo::admin::rating
