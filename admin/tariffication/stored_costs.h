#pragma once
// Costs kept in the call table's own rows (columns COST and ZONE, NULL until a call is priced
// and stored), so that reports of money need no pricing and an invoice can be checked later;
// and re-rating: the calls of a period priced again, compared with what is stored, per
// subscriber, before anything is written.
//
// Contract:
// - A stored cost is the call's cost to ten-thousandths (kvo::Money, halves to even), exactly
//   the cost the bill shows before its two-decimal display; a call that cannot be priced (no
//   line code) stores NULL in both columns.
// - Writes go in transactions of kBatch rows, one statement each; a failing batch is rolled back
// and ends the write
//   (DbError thrown), the batches before it stay.
// - Re-rating prices as kvo-bill does (same look-ups, rating book and settings) but reads no
//   directory text. A subscriber with a call on a line missing from the external lines
//   directory is not priced at all and keeps what is stored.
// - Errors: statements throw kvo::DbError; pricing look-ups report through their runner and end
//   the re-rating with Status::Failed; kvo::MoneyOverflow is thrown when a total leaves the
//   money range.
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// Core (no Qt)
#include "money.h"

#include "pricing.h"

namespace kvo {
class Database;
}

namespace kvo::admin {

// What one call's row is given.
struct StoredCost {
    QString avt;
    std::optional<Money> cost; // nullopt: NULL (not priced)
    QString zone;              // "" with a NULL cost
};

namespace stored_costs {

inline constexpr int kBatch = 500;

// The row's cost as the bill priced it: NULL for a call that is not priceable or not priced.
StoredCost of(const QString &avt, const CallRow &row);

// One statement for costs[first, end): "UPDATE table SET COST=CASE AVT WHEN … THEN … ELSE COST
// END," / "ZONE=CASE AVT … ELSE ZONE END" / "WHERE AVT IN (…)". table is a checked call table
// name.
QString statement(const QString &table, const std::vector<StoredCost> &costs, std::size_t first,
                  std::size_t end);

// Writes the costs into their rows, one statement and transaction per kBatch rows. Returns the
// rows written. Throws kvo::DbError (the failing batch rolled back); *failedStatement then holds
// its statement.
int store(kvo::Database &db, const QString &table, const std::vector<StoredCost> &costs,
          QString *failedStatement = nullptr);

// The calls of a period with their stored costs, grouped by subscriber, newest first within
// each: "SELECT AVT, EXT, CO, DAT_RING, TIM_RING, DIAL, DURATION, COST, ZONE FROM " table ...
// Each bound ("dd.mm.yyyy") applies when set.
QString rerateListStatement(const QString &table, const QString &from, const QString &to);

} // namespace stored_costs

// One subscriber's part of a re-rating. Totals are sums of the calls' costs to
// ten-thousandths; a NULL stored cost counts as 0.
struct RerateSubscriber {
    QString ext;
    int calls = 0;
    int changed = 0;   // calls whose cost or zone differs from the stored one (NULL included)
    int notPriced = 0; // calls without a line code: never priced, NULL stored
    Money oldTotal, newTotal;
    QString missingLine; // not empty: a line of its calls is missing; nothing priced
    Money difference() const { return newTotal - oldTotal; }
};

struct Rerating {
    enum class Status { Done, Failed };
    Status status = Status::Done;
    std::vector<RerateSubscriber> subscribers; // by EXT as the table orders them
    std::vector<StoredCost> changes;           // only the calls that change
    int calls = 0;
    int changedCalls() const { return static_cast<int>(changes.size()); }
};

// Prices the calls of the period again. Nothing is written: store(changes) does that.
// book: the rating rules read once by the caller (nullptr: the per-second pricing).
Rerating rerate(kvo::Database &db, LookupRunner &lookups, const QString &table, const QString &from,
                const QString &to, const TarifSettings &settings, const RatingBook *book,
                rating::Options options = {});

} // namespace kvo::admin
