#pragma once
// The rating rules of an installation, read once per run: each zone's prices with their dates,
// blocks, fee, minimum and periods (TARIFP, TARIFT), and the holidays (HOLIDAY).
//
// Contract:
// - An installation without the rating tables, or with them empty, has an empty book; pricing
//   with an empty book is the per-second pricing exactly.
// - A zone is keyed by its carrier and signature; the local zone by the carrier's system
//   signature "00000".
// - Errors: loadRatingBook throws kvo::DbError for a failing statement and RatingBookError for
//   a stored value that is not what its column holds (named in the message).
#include <QHash>
#include <QString>

#include <stdexcept>
#include <vector>

#include "rating.h"

namespace kvo {
class Database;
class IniContents;
} // namespace kvo

namespace kvo::admin {

class RatingBookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const QString kSystemSignature = QStringLiteral("00000");

class RatingBook {
public:
    bool empty() const { return zones_.isEmpty(); }
    // The prices of a zone; nullptr when it has none (it is priced by TARIF as before).
    const std::vector<rating::Price> *pricesOf(const QString &carrier, const QString &sign) const;
    const rating::Calendar &calendar() const { return calendar_; }

    void addPrice(const QString &carrier, const QString &sign, rating::Price price);
    void setCalendar(rating::Calendar calendar) { calendar_ = std::move(calendar); }

    // The zone's key: the carrier as a number, then the signature.
    static QString zoneKey(const QString &carrier, const QString &sign);

private:
    QHash<QString, std::vector<rating::Price>> zones_;
    rating::Calendar calendar_;
};

namespace rating_statements {
QString prices();   // "SELECT SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC FROM TARIFP"
QString periods();  // "SELECT SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS FROM TARIFT" ...
QString holidays(); // "SELECT DAT FROM HOLIDAY"
} // namespace rating_statements

RatingBook loadRatingBook(kvo::Database &db);

// [Tarifikator] Split of Kvo_main.ini (off when missing): a call that crosses the start or end of
// a time-of-day price is priced in parts, as kvo-bill --split does.
rating::Options readRatingOptions(const kvo::IniContents &ini);

} // namespace kvo::admin
