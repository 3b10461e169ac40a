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
#include "tariff_rules.h"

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

// Removes every price of the zone with its periods (a zone added anew starts without the rules
// of a zone of that signature deleted before). Nothing when the rating tables do not exist.
void forgetPrices(kvo::Database &db, const QString &sign, const QString &cntr);
// The same for every zone of a carrier (a new carrier may take the number of one deleted).
void forgetCarrier(kvo::Database &db, const QString &cntr);

// The rules the tariff edit window sets for a zone's price.
struct Rules {
    rating::Blocks blocks;
    Money fee, minimum;
    std::vector<rating::Period> periods;
    friend bool operator==(const Rules &, const Rules &) = default;
};
Rules rulesOf(const rating::Price &price);
// The zone's price in force on a day, as the edit window shows it; none when the zone has no
// price of its own then. Throws as storedPrices.
std::optional<rating::Price> priceInForce(kvo::Database &db, const QString &sign,
                                          const QString &cntr, QDate day);

// The edit window's save of a zone's rating rules, z.ts being its new price and rules those of
// its group (none: the group unchecked). With `from`, the new price holds from that day
// (tariffs::priceFrom) and has these rules; without, the price in force today takes the new
// price and the rules (an undated price is made when the zone has none in force and rules are
// set). A zone without prices of its own and without rules is left to TARIF alone: nothing is
// written here. Run inside a transaction; the rating tables must exist when needed(...) is true.
bool needed(kvo::Database &db, const TariffZone &z, const std::optional<QDate> &from,
            const std::optional<Rules> &rules);
void applyEdit(kvo::Database &db, const TariffZone &z, const std::optional<QDate> &from,
               QDate today, const std::optional<Rules> &rules);

// The holidays, in date order.
std::vector<QDate> holidays(kvo::Database &db);
void addHoliday(kvo::Database &db, QDate day); // a day listed already stays once
void removeHoliday(kvo::Database &db, QDate day);

} // namespace kvo::admin::zone_rules
