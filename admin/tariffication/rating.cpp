/*
 * Rates one call under a zone's price: blocks turn billable seconds into charged seconds, the
 * period covering the start picks the rate, and fee and minimum adjust the cost. Calendar turns a
 * date into a day type, with holidays as 7, which Period::covers and the private period helpers
 * test against. priceOn chooses which of a zone's prices applies on the call's date before
 * rateCall is called. rateCall builds the new total in a local first and assigns it only at the
 * end, so a MoneyOverflow thrown on the way leaves the caller's total untouched.
 */
#include "rating.h"

#include <algorithm>

namespace kvo::admin::rating {

std::int64_t chargedSeconds(std::int64_t billable, Blocks blocks) {
    if (billable <= 0)
        return 0;
    const std::int64_t first = std::max(blocks.first, 1);
    const std::int64_t next = std::max(blocks.next, 1);
    if (billable <= first)
        return first;
    // Rounds the rest up to whole following blocks: with 30/6 and 40 billable seconds, 30 + (10 +
    // 5) / 6 * 6 = 42.
    return first + (billable - first + next - 1) / next * next;
}

bool Period::covers(int dayOfWeek, int second) const {
    // The day is the moment's own: the early hours of a night period belong to the next day.
    if (!(days & weekday(dayOfWeek)))
        return false;
    if (from == to)
        return true;
    if (from < to)
        return second >= from && second < to;
    // A range past midnight, such as 72000 to 28800 (20:00-08:00), covers 3600 because 3600 <
    // 28800.
    return second >= from || second < to;
}

bool Price::plain() const {
    return periods.empty() && blocks == Blocks{} && connectionFee == Money() &&
           minimumCharge == Money();
}

const Price *priceOn(const std::vector<Price> &prices, QDate date) {
    const Price *undated = nullptr;
    const Price *best = nullptr;
    for (const Price &p : prices) {
        if (!p.from) {
            undated = &p;
        } else if (*p.from <= date && (!best || *best->from < *p.from)) {
            best = &p;
        }
    }
    return best ? best : undated;
}

Calendar::Calendar(std::vector<QDate> holidays) : holidays_(std::move(holidays)) {
    // Sorted once here so isHoliday can use binary_search.
    std::sort(holidays_.begin(), holidays_.end());
}

bool Calendar::isHoliday(QDate date) const {
    return std::binary_search(holidays_.begin(), holidays_.end(), date);
}

int Calendar::dayType(QDate date) const {
    return isHoliday(date) ? 7 : date.dayOfWeek();
}

namespace {

int periodAt(const Price &price, int dayType, int second) {
    for (std::size_t i = 0; i < price.periods.size(); ++i)
        if (price.periods[i].covers(dayType, second))
            return static_cast<int>(i);
    return -1;
}

Money rateOf(const Price &price, int period) {
    return period < 0 ? price.perMinute : price.periods[static_cast<std::size_t>(period)].perMinute;
}

// The next second after `second` at which some period may begin or end; midnight at the latest.
int nextBoundary(const Price &price, int second) {
    int next = kSecondsPerDay;
    for (const Period &p : price.periods)
        for (int b : {p.from, p.to})
            if (b > second && b < next)
                next = b;
    return next;
}

} // namespace

Rating rateCall(const Price &price, const Calendar &calendar, Moment start, int freeSeconds,
                std::int64_t billable, Options options, Money &total) {
    Rating r;
    r.priceFrom = price.from;
    r.charged = chargedSeconds(billable, price.blocks);

    // Where the billable seconds begin.
    QDate day = start.date;
    // Free seconds can carry the start past midnight; the day moves forward and second is taken
    // modulo a day, so the period and day type are those of the first billable second.
    std::int64_t second = std::int64_t{start.second} + std::max(freeSeconds, 0);
    day = day.addDays(second / kSecondsPerDay);
    second %= kSecondsPerDay;

    r.period = price.periods.empty() ? -1 : periodAt(price, calendar.dayType(day), int(second));
    r.perMinute = rateOf(price, r.period);
    if (r.period >= 0)
        r.periodRule = price.periods[static_cast<std::size_t>(r.period)];
    r.blocks = price.blocks;

    // The time cost in sixtieths (price per minute × seconds), before its one rounding.
    std::optional<Money> sixtieths;
    // Each pass prices the seconds up to the next period boundary, or up to midnight, at the rate
    // in force there, moving to the next day when second reaches 86400. The parts are summed as
    // per-minute × seconds and rounded only once, through costOfSeconds with 1.
    if (options.splitAtBoundaries && !price.periods.empty() && r.charged > 0) {
        Money sum;
        std::int64_t left = r.charged;
        while (left > 0) {
            const int period = periodAt(price, calendar.dayType(day), int(second));
            const std::int64_t span =
                std::min<std::int64_t>(left, nextBoundary(price, int(second)) - second);
            const Money perMinute = rateOf(price, period);
            if (perMinute != r.perMinute)
                r.split = true;
            sum += perMinute * span;
            left -= span;
            second += span;
            if (second >= kSecondsPerDay) {
                second = 0;
                day = day.addDays(1);
            }
        }
        sixtieths = sum;
    }

    auto timeCost = [&] {
        return sixtieths ? costOfSeconds(*sixtieths, 1) : costOfSeconds(r.perMinute, r.charged);
    };
    auto totalWithTime = [&] {
        return sixtieths ? addCostOfSeconds(total, *sixtieths, 1)
                         : addCostOfSeconds(total, r.perMinute, r.charged);
    };

    // With no charged seconds, or with neither fee nor minimum, the cost is the time cost alone,
    // as in the per-second pricing.
    if (r.charged == 0 || (price.connectionFee == Money() && price.minimumCharge == Money())) {
        const Money newTotal = totalWithTime();
        r.cost = timeCost();
        total = newTotal;
        return r;
    }

    r.feeAdded = price.connectionFee != Money();
    if (r.feeAdded)
        r.fee = price.connectionFee;
    const Money charged = timeCost() + price.connectionFee;
    // The minimum is compared with the rounded time cost plus the fee: time 0,30 + fee 0,10 = 0,40
    // < minimum 0,50 gives a cost of 0,50, and 0,50 exactly is added to the total.
    if (charged < price.minimumCharge) {
        r.minimumApplied = true;
        r.minimum = price.minimumCharge;
        const Money newTotal = total + price.minimumCharge;
        r.cost = price.minimumCharge;
        total = newTotal;
        return r;
    }
    // Otherwise the total receives the unrounded time cost plus the fee, while r.cost holds the
    // rounded time cost plus the fee.
    const Money newTotal = totalWithTime() + price.connectionFee;
    r.cost = charged;
    total = newTotal;
    return r;
}

} // namespace kvo::admin::rating
