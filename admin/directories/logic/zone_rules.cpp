/*
 * Converts a tariff zone's rating rules between the text the windows show and the stored values,
 * and writes them to TARIFP, TARIFT and HOLIDAY. Each read function returns nothing on any
 * malformed piece. readPeriods rests on readPeriod, which rests on readDays, readTime and
 * readAmount, and readAmount rests on tariffs::readPrice. storedPrices loads the whole rating book
 * and sorts one zone's prices, and priceInForce picks from them. applyEdit joins
 * tariffs::priceFrom with writePrice, which replaces one zone's price of one date, with its
 * periods, by deleting and then inserting.
 */
#include "zone_rules.h"

#include "rating_book.h"
#include "tariff_rules.h"

#include "routines.h" // admin/common

#include "database.h" // common

#include <QRegularExpression>

#include <algorithm>

namespace kvo::admin::zone_rules {

using rating::Period;
using rating::Price;
using rating::Weekdays;

// Folds consecutive days into runs, and writes a run of two as two numbers rather than a range.
// For days 1,2,3,5,6: 1 to 3 gives "1-3", 4 is skipped, and 5 to 6 gives "5" and "6", so the
// result is "1-3,5,6".
QString daysText(Weekdays days) {
    QStringList parts;
    for (int d = 1; d <= 7;) {
        if (!(days & rating::weekday(d))) {
            ++d;
            continue;
        }
        int last = d;
        while (last < 7 && (days & rating::weekday(last + 1)))
            ++last;
        if (last == d)
            parts << QString::number(d);
        else if (last == d + 1)
            parts << QString::number(d) << QString::number(last);
        else
            parts << QString::number(d) + QLatin1Char('-') + QString::number(last);
        d = last + 1;
    }
    return parts.join(QLatin1Char(','));
}

// The text is split on commas and blanks, and each item is a day 1..7 or a rising range. A falling
// range such as "7-1", or any other item, fails the whole text. A repeated day adds nothing, and
// text with no items gives nothing.
std::optional<Weekdays> readDays(const QString &text) {
    static const QRegularExpression item(QStringLiteral("^([1-7])(?:-([1-7]))?$"));
    Weekdays days = 0;
    const QStringList parts =
        text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        const auto m = item.match(p);
        if (!m.hasMatch())
            return std::nullopt;
        const int a = m.captured(1).toInt();
        const int b = m.captured(2).isEmpty() ? a : m.captured(2).toInt();
        if (b < a)
            return std::nullopt;
        for (int d = a; d <= b; ++d)
            days |= rating::weekday(d);
    }
    if (days == 0)
        return std::nullopt;
    return days;
}

// Seconds are shown only when not zero: 72030 gives "20:00" plus ":30". A whole day gives "24:00",
// since the hours are not wrapped.
QString timeText(int second) {
    const QString hm = QString::asprintf("%02d:%02d", second / 3600, second / 60 % 60);
    return second % 60 ? hm + QString::asprintf(":%02d", second % 60) : hm;
}

// Minutes and seconds must be 0..59 and the total at most a day's seconds. So "24:00" passes as
// the end of the day, while "24:00:01" and "25:00" do not.
std::optional<int> readTime(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt(), min = m.captured(2).toInt(),
              s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (min > 59 || s > 59)
        return std::nullopt;
    const int total = h * 3600 + min * 60 + s;
    if (total > rating::kSecondsPerDay)
        return std::nullopt;
    return total;
}

QString blocksText(rating::Blocks blocks) {
    return QString::number(blocks.first) + QLatin1Char('/') + QString::number(blocks.next);
}

// Each side holds up to five digits and must lie between 1 and a day's seconds, so "0/60" fails.
std::optional<rating::Blocks> readBlocks(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,5})\\s*/\\s*(\\d{1,5})\\s*$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const rating::Blocks b{m.captured(1).toInt(), m.captured(2).toInt()};
    if (b.first < 1 || b.next < 1 || b.first > rating::kSecondsPerDay ||
        b.next > rating::kSecondsPerDay)
        return std::nullopt;
    return b;
}

QString periodText(const Period &p, const QLocale &locale) {
    return daysText(p.days) + QLatin1Char(' ') + timeText(p.from) + QLatin1Char('-') +
           timeText(p.to) + QLatin1Char(' ') + tariffs::priceText(p.perMinute, locale);
}

std::optional<Period> readPeriod(const QString &text) {
    // The days may hold blanks ("1, 2"): the time range and the price are the last two words.
    QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.size() < 3)
        return std::nullopt;
    // The words are taken from the end. In "1, 2 08:00-24:00 1,5" the price is "1,5", the range is
    // "08:00-24:00", and "1, 2" is left for readDays.
    const QString price = words.takeLast();
    const QStringList range = words.takeLast().split(QLatin1Char('-'));
    const auto days = readDays(words.join(QLatin1Char(' ')));
    const auto amount = readAmount(price);
    if (range.size() != 2 || !days || !amount || price.isEmpty())
        return std::nullopt;
    const auto from = readTime(range[0]), to = readTime(range[1]);
    // A period must start before the end of the day, but it may end at "24:00", which the modulo
    // below stores as 0.
    if (!from || !to || *from >= rating::kSecondsPerDay)
        return std::nullopt;
    Period p;
    p.days = *days;
    p.from = *from;
    p.to = *to % rating::kSecondsPerDay;
    p.perMinute = *amount;
    return p;
}

QString periodsText(const std::vector<Period> &periods, const QLocale &locale) {
    QStringList parts;
    for (const Period &p : periods)
        parts << periodText(p, locale);
    return parts.join(QStringLiteral("; "));
}

// Blank parts between semicolons are skipped, so "" gives an empty list rather than nothing. One
// bad part fails the whole text.
std::optional<std::vector<Period>> readPeriods(const QString &text) {
    std::vector<Period> periods;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        const auto p = readPeriod(part);
        if (!p)
            return std::nullopt;
        periods.push_back(*p);
    }
    return periods;
}

// Plain spaces are removed first, so a typed "12 345,6" reads as 12345,6. Only empty text becomes
// zero here; everything else goes to tariffs::readPrice.
std::optional<Money> readAmount(const QString &text) {
    QString t = text.trimmed();
    t.remove(QLatin1Char(' '));
    if (t.isEmpty())
        return Money();
    return tariffs::readPrice(t);
}

// The book holds every zone, so a zone with no prices of its own gives an empty list. The order
// puts undated prices first, then dated ones by date; stable_sort keeps the book's order among
// equals.
std::vector<Price> storedPrices(kvo::Database &db, const QString &sign, const QString &cntr) {
    const RatingBook book = loadRatingBook(db);
    const std::vector<Price> *prices = book.pricesOf(cntr, sign);
    if (!prices)
        return {};
    std::vector<Price> sorted = *prices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Price &a, const Price &b) {
        return !a.from ? b.from.has_value() : (b.from && *a.from < *b.from);
    });
    return sorted;
}

namespace {
QString dateLiteral(const std::optional<QDate> &d) {
    return d ? QLatin1Char('\'') + d->toString(Qt::ISODate) + QLatin1Char('\'')
             : QStringLiteral("NULL");
}
// An undated price is matched with IS NULL, since DFROM=NULL would match no row.
QString dateCondition(const std::optional<QDate> &d) {
    return d ? QStringLiteral("DFROM=") + dateLiteral(d) : QStringLiteral("DFROM IS NULL");
}
// A one-second block is written as NULL, the "not set" value, and a zero fee or minimum likewise.
// The per-minute price is always written as a number.
QString blockLiteral(int seconds) {
    return seconds == 1 ? QStringLiteral("NULL") : QString::number(seconds);
}
QString amountOrNull(Money m) {
    return m == Money() ? QStringLiteral("NULL") : tariffs::amountLiteral(m);
}
} // namespace

// The zone's rows of this date are deleted first, periods before the price. So writing the same
// date twice leaves one price row and none of the old periods. The prefix zone is shared by the
// price row and every period row.
void writePrice(kvo::Database &db, const QString &sign, const QString &cntr, const Price &price) {
    const QString where = QStringLiteral("\nWHERE SIGN=") + sqlText(sign) +
                          QStringLiteral(" AND CNTR=") + sqlRaw(cntr) + QStringLiteral(" AND ") +
                          dateCondition(price.from);
    auto run = [&db](const QString &sql) { db.exec(sql.toStdString()); };
    run(QStringLiteral("DELETE FROM TARIFT") + where);
    run(QStringLiteral("DELETE FROM TARIFP") + where);
    const QString zone = sqlText(sign) + QStringLiteral(", ") + sqlRaw(cntr) +
                         QStringLiteral(", ") + dateLiteral(price.from) + QStringLiteral(", ");
    run(QStringLiteral("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC)\n"
                       "VALUES (") +
        zone + tariffs::amountLiteral(price.perMinute) + QStringLiteral(", ") +
        blockLiteral(price.blocks.first) + QStringLiteral(", ") + blockLiteral(price.blocks.next) +
        QStringLiteral(", ") + amountOrNull(price.connectionFee) + QStringLiteral(", ") +
        amountOrNull(price.minimumCharge) + QLatin1Char(')'));
    // Each period stores its days as the number of the weekday bit set, and its times as seconds
    // of the day.
    for (const Period &p : price.periods)
        run(QStringLiteral("INSERT INTO TARIFT (SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS)\n"
                           "VALUES (") +
            zone + QString::number(p.days) + QStringLiteral(", ") + QString::number(p.from) +
            QStringLiteral(", ") + QString::number(p.to) + QStringLiteral(", ") +
            tariffs::amountLiteral(p.perMinute) + QLatin1Char(')'));
}

// Each table is checked first, so the call does nothing where the rating tables were never
// created.
void forgetPrices(kvo::Database &db, const QString &sign, const QString &cntr) {
    const QString where = QStringLiteral("\nWHERE SIGN=") + sqlText(sign) +
                          QStringLiteral(" AND CNTR=") + sqlRaw(cntr);
    for (const char *table : {"TARIFT", "TARIFP"})
        if (db.tableExists(table))
            db.exec((QStringLiteral("DELETE FROM ") + QLatin1String(table) + where).toStdString());
}

// Covers every signature of the carrier in one statement per table.
void forgetCarrier(kvo::Database &db, const QString &cntr) {
    for (const char *table : {"TARIFT", "TARIFP"})
        if (db.tableExists(table))
            db.exec((QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                     QStringLiteral("\nWHERE CNTR=") + sqlRaw(cntr))
                        .toStdString());
}

Rules rulesOf(const Price &price) {
    return {price.blocks, price.connectionFee, price.minimumCharge, price.periods};
}

std::optional<Price> priceInForce(kvo::Database &db, const QString &sign, const QString &cntr,
                                  QDate day) {
    const std::vector<Price> prices = storedPrices(db, sign, cntr);
    const Price *p = rating::priceOn(prices, day);
    return p ? std::optional<Price>(*p) : std::nullopt;
}

namespace {
// tableExists comes first, so the book is not loaded when TARIFP is missing.
bool hasPrices(kvo::Database &db, const TariffZone &z) {
    return db.tableExists("TARIFP") && !storedPrices(db, z.sign, z.cntr).empty();
}
// Keeps p's date. Without rules (the group unchecked), the blocks, fee, minimum and periods are
// reset to those of a default-built Rules.
Price priceWith(Price p, Money perMinute, const std::optional<Rules> &rules) {
    const Rules r = rules.value_or(Rules{});
    p.perMinute = perMinute;
    p.blocks = r.blocks;
    p.connectionFee = r.fee;
    p.minimumCharge = r.minimum;
    p.periods = r.periods;
    return p;
}
} // namespace

// True when a date is given, rules are set, or the zone already has prices. In every other case
// applyEdit writes nothing.
bool needed(kvo::Database &db, const TariffZone &z, const std::optional<QDate> &from,
            const std::optional<Rules> &rules) {
    return from || rules || hasPrices(db, z);
}

void applyEdit(kvo::Database &db, const TariffZone &z, const std::optional<QDate> &from,
               QDate today, const std::optional<Rules> &rules) {
    Q_ASSERT(z.ts);
    // This is read before priceFrom, which makes prices of its own: the first dated price also
    // keeps the present one. Asking afterwards would always find some.
    const bool had = hasPrices(db, z);
    if (from) {
        tariffs::priceFrom(db, z, *from, today);
        // The dated row priceFrom made carries the earlier price's rules. Those rules are replaced
        // by the given ones, or reset when none are given, only if rules are set or the zone had
        // prices before.
        if (rules || had) {
            Price p;
            p.from = *from;
            writePrice(db, z.sign, z.cntr, priceWith(p, *z.ts, rules));
        }
        return;
    }
    if (!rules && !had)
        return;
    // With no date, the price in force today takes the new price and rules. When no price is in
    // force, a default Price without a date is written, which becomes the undated row.
    const std::optional<Price> current = priceInForce(db, z.sign, z.cntr, today);
    writePrice(db, z.sign, z.cntr, priceWith(current.value_or(Price{}), *z.ts, rules));
}

// Dates are read as dd.MM.yyyy or ISO, and an unreadable row is skipped. The result is sorted with
// duplicates removed; without the table it is empty.
std::vector<QDate> holidays(kvo::Database &db) {
    std::vector<QDate> days;
    if (!db.tableExists("HOLIDAY"))
        return days;
    for (const auto &r : db.queryAll("SELECT DAT FROM HOLIDAY")) {
        const QString t = QString::fromStdString(r.at(0)).trimmed();
        QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
        if (!d.isValid())
            d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid())
            days.push_back(d);
    }
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

// Deleting the day first keeps a day that is already listed to one row.
void addHoliday(kvo::Database &db, QDate day) {
    const std::string date = "'" + day.toString(Qt::ISODate).toStdString() + "'";
    db.exec("DELETE FROM HOLIDAY\nWHERE DAT=" + date);
    db.exec("INSERT INTO HOLIDAY (DAT)\nVALUES (" + date + ")");
}

void removeHoliday(kvo::Database &db, QDate day) {
    db.exec("DELETE FROM HOLIDAY\nWHERE DAT='" + day.toString(Qt::ISODate).toStdString() + "'");
}

} // namespace kvo::admin::zone_rules
