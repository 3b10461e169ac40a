#pragma once
// A tariff zone's rating rules as the windows and the tariff files show and read them, and as
// they are stored (TARIFP, TARIFT, HOLIDAY; see common/schema.h).
//
// Text forms (amounts in the regional form without grouping, as tariffs::priceText):
// - weekdays "1-5", "6,7", "1-3,5" (1 Monday .. 7 Sunday); typed with "-", "," or blanks;
// - times "08:00", "20:00:30"; "24:00" is the end of the day (stored as 0);
// - blocks "60/60" (first/following seconds, 1..86400);
// - a period "1-5 08:00-20:00 1,5"; several joined by "; ".
//
// Stored: blocks 1 and amounts 0 are written as NULL (not set); a price replaces the row of the
// same zone and date (undated: the undated one) together with its periods. Statements throw
// kvo::DbError; the rating tables must exist (createRatingTables, outside a transaction).
#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

#include "rating.h"

namespace kvo {
class Database;
}

namespace kvo::admin::zone_rules {

QString daysText(rating::Weekdays days);
std::optional<rating::Weekdays> readDays(const QString &text); // none when empty or not days
QString timeText(int second);
std::optional<int> readTime(const QString &text); // seconds of the day, 86400 for "24:00"
QString blocksText(rating::Blocks blocks);
std::optional<rating::Blocks> readBlocks(const QString &text);
QString periodText(const rating::Period &p, const QLocale &locale = QLocale());
std::optional<rating::Period> readPeriod(const QString &text);
QString periodsText(const std::vector<rating::Period> &periods, const QLocale &locale = QLocale());
// "" is no period; none when any part is not one.
std::optional<std::vector<rating::Period>> readPeriods(const QString &text);
// An amount of zero or more as the tariff window takes a price; "" is zero.
std::optional<Money> readAmount(const QString &text);

// The zone's prices, undated first, then by date. Throws kvo::DbError, RatingBookError.
std::vector<rating::Price> storedPrices(kvo::Database &db, const QString &sign,
                                        const QString &cntr);
// Writes one price of the zone with its periods, replacing the one of the same date.
void writePrice(kvo::Database &db, const QString &sign, const QString &cntr,
                const rating::Price &price);

// The holidays, in date order.
std::vector<QDate> holidays(kvo::Database &db);
void addHoliday(kvo::Database &db, QDate day); // a day listed already stays once
void removeHoliday(kvo::Database &db, QDate day);

} // namespace kvo::admin::zone_rules
