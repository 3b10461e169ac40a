/*
 * Loads the rating rules from TARIFP, TARIFT and HOLIDAY into a RatingBook keyed by carrier and
 * signature. Each TARIFP row becomes a Price; each TARIFT row is attached as a Period to the
 * TARIFP price with the same carrier, signature and date, so prices are read before periods and
 * moved into the book only after every period is attached. Stored values are checked column by
 * column and a bad one throws RatingBookError naming the table, the column and the text. Any of
 * the three tables may be absent; its part of the book then stays empty.
 */
#include "rating_book.h"

#include <QDate>

// Core (no Qt)
#include "database.h"
#include "ini_file.h"

namespace kvo::admin {

using rating::Period;
using rating::Price;

QString RatingBook::zoneKey(const QString &carrier, const QString &sign) {
    // Carrier numbers come as "1" from CO and as "1" or "1.0" from other engines' texts.
    return QString::number(carrier.trimmed().toDouble(), 'f', 0) + QLatin1Char('|') + sign;
}

const std::vector<Price> *RatingBook::pricesOf(const QString &carrier, const QString &sign) const {
    // An empty book answers nullptr without building a key.
    if (zones_.isEmpty())
        return nullptr;
    const auto it = zones_.constFind(zoneKey(carrier, sign));
    return it == zones_.constEnd() ? nullptr : &*it;
}

void RatingBook::addPrice(const QString &carrier, const QString &sign, Price price) {
    // Prices of a zone keep the order in which they were added; priceOn picks among them by date.
    zones_[zoneKey(carrier, sign)].push_back(std::move(price));
}

namespace rating_statements {
QString prices() {
    return QStringLiteral("SELECT SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC FROM TARIFP");
}
QString periods() {
    return QStringLiteral(
        "SELECT SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS FROM TARIFT\nORDER BY DAYS, TFROM");
}
QString holidays() {
    return QStringLiteral("SELECT DAT FROM HOLIDAY");
}
} // namespace rating_statements

namespace {

[[noreturn]] void bad(const char *table, const char *column, const std::string &value) {
    throw RatingBookError(std::string("Неверное значение в ") + table + "." + column + ": \"" +
                          value + "\"");
}

std::optional<QDate> dateOf(const char *table, const char *column, const std::string &text) {
    if (text.empty())
        return std::nullopt;
    // The engine gives dates in the regional form or as stored.
    const QString t = QString::fromStdString(text).trimmed();
    // The regional form is tried before ISO; an empty text means an undated price.
    QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid())
        bad(table, column, text);
    return d;
}

Money moneyOf(const char *table, const char *column, const std::string &text) {
    const auto m = Money::tryParse(text);
    // Text that is not money, or a negative amount, is rejected.
    if (!m || *m < Money())
        bad(table, column, text);
    return *m;
}

int intOf(const char *table, const char *column, const std::string &text, int low, int high,
          int unset) {
    // An empty column takes the given default; any other text must be a whole number within [low,
    // high].
    if (text.empty())
        return unset;
    bool ok = false;
    const int v = QString::fromStdString(text).toInt(&ok);
    if (!ok || v < low || v > high)
        bad(table, column, text);
    return v;
}

} // namespace

RatingBook loadRatingBook(kvo::Database &db) {
    RatingBook book;
    if (db.tableExists("TARIFP")) {
        struct Row {
            QString carrier, sign;
            Price price;
        };
        std::vector<Row> rows;
        for (const auto &r : db.queryAll(rating_statements::prices().toStdString())) {
            Price p;
            p.from = dateOf("TARIFP", "DFROM", r.at(2));
            p.perMinute = moneyOf("TARIFP", "TS", r.at(3));
            p.blocks.first = intOf("TARIFP", "BLK1", r.at(4), 1, 86400, 1);
            p.blocks.next = intOf("TARIFP", "BLKN", r.at(5), 1, 86400, 1);
            if (!r.at(6).empty())
                p.connectionFee = moneyOf("TARIFP", "FEE", r.at(6));
            if (!r.at(7).empty())
                p.minimumCharge = moneyOf("TARIFP", "MINC", r.at(7));
            rows.push_back({QString::fromStdString(r.at(1)), QString::fromStdString(r.at(0)), p});
        }
        // The date is part of the key, written as ISO, so each dated price of a zone gets its own
        // periods; an undated price has an empty date part.
        auto ownerKey = [](const QString &carrier, const QString &sign,
                           const std::optional<QDate> &from) {
            return RatingBook::zoneKey(carrier, sign) + QLatin1Char('|') +
                   (from ? from->toString(Qt::ISODate) : QString());
        };
        QHash<QString, std::size_t> owners;
        for (std::size_t i = 0; i < rows.size(); ++i)
            owners.insert(ownerKey(rows[i].carrier, rows[i].sign, rows[i].price.from), i);
        if (db.tableExists("TARIFT")) {
            for (const auto &r : db.queryAll(rating_statements::periods().toStdString())) {
                const QString sign = QString::fromStdString(r.at(0));
                const QString carrier = QString::fromStdString(r.at(1));
                const auto from = dateOf("TARIFT", "DFROM", r.at(2));
                Period period;
                // DAYS is the weekday bit set, 1 to 127; empty means every day.
                period.days = static_cast<rating::Weekdays>(
                    intOf("TARIFT", "DAYS", r.at(3), 1, rating::kEveryDay, rating::kEveryDay));
                period.from = intOf("TARIFT", "TFROM", r.at(4), 0, 86399, 0);
                // TTO 86400 wraps to 0, so 72000-86400 becomes from 72000 to 0, a range past
                // midnight that covers 20:00-24:00.
                period.to = intOf("TARIFT", "TTO", r.at(5), 0, 86400, 0) % rating::kSecondsPerDay;
                period.perMinute = moneyOf("TARIFT", "TS", r.at(6));
                const auto owner = owners.constFind(ownerKey(carrier, sign, from));
                // A period whose carrier, signature and date match no TARIFP price stops the load.
                if (owner == owners.constEnd())
                    throw RatingBookError("Период TARIFT без цены в TARIFP: " + sign.toStdString() +
                                          ", " + carrier.toStdString() + ", " + r.at(2));
                // Periods arrive ordered by DAYS and TFROM, and since the first covering period
                // wins, that order decides overlaps.
                rows[*owner].price.periods.push_back(period);
            }
        }
        for (auto &row : rows)
            book.addPrice(row.carrier, row.sign, std::move(row.price));
    }
    if (db.tableExists("HOLIDAY")) {
        std::vector<QDate> days;
        for (const auto &r : db.queryAll(rating_statements::holidays().toStdString()))
            if (const auto d = dateOf("HOLIDAY", "DAT", r.at(0)))
                days.push_back(*d);
        book.setCalendar(rating::Calendar(std::move(days)));
    }
    return book;
}

rating::Options readRatingOptions(const kvo::IniContents &ini) {
    rating::Options o;
    // The Split key of section Tarifikator is false when missing.
    o.splitAtBoundaries = ini.readBool("Tarifikator", "Split", false);
    return o;
}

} // namespace kvo::admin
