/*
 * Turns priced call rows into COST and ZONE values, writes them back into the call table in
 * batched CASE updates, and prices a period's stored calls again to compare them with what is
 * stored. `of` maps one priced row to a StoredCost, `statement` builds one UPDATE for a slice of
 * costs, and `store` sorts the costs by record number and runs one transaction per kBatch slice.
 * `rerate` reads the whole period list first, walks it in runs of equal EXT, checks each
 * subscriber's lines, prices the calls through a look-up cache, and collects only the rows whose
 * cost or zone differs. Nothing is written by `rerate`; its `changes` are what `store` takes.
 */
#include "stored_costs.h"

#include <QHash>

#include <algorithm>

// Core (no Qt)
#include "database.h"
#include "pricing.h"

#include "routines.h"

namespace kvo::admin {

namespace stored_costs {

// Only a row that was both priced and priceable gets a cost and zone. Any other row keeps a
// nullopt cost and empty zone, which `statement` writes as NULL for the cost.
StoredCost of(const QString &avt, const CallRow &row) {
    StoredCost c{avt, std::nullopt, QString()};
    if (row.priced && !row.notPriceable) {
        c.cost = row.costValue;
        c.zone = row.zone;
    }
    return c;
}

// Both CASE expressions are built in the same loop over the same keys, so every AVT in the IN list
// gets its COST and ZONE set together. Rows outside the IN list are untouched, and the ELSE
// branches only keep a column as it is. `store` only calls this with first < end, so the key list
// is never empty.
QString statement(const QString &table, const std::vector<StoredCost> &costs, std::size_t first,
                  std::size_t end) {
    QString cost = QStringLiteral("COST=CASE AVT"), zone = QStringLiteral("ZONE=CASE AVT"), keys;
    for (std::size_t i = first; i < end; ++i) {
        const StoredCost &c = costs[i];
        const QString avt = sqlRaw(c.avt);
        // A present cost goes in through Money's plain-string form, and a nullopt cost as the
        // literal NULL.
        cost += QStringLiteral(" WHEN ") + avt + QStringLiteral(" THEN ") +
                (c.cost ? QString::fromStdString(c.cost->toPlainString()) : QStringLiteral("NULL"));
        // The zone is only taken from a priced cost; an unpriced one passes empty text to sqlText.
        zone += QStringLiteral(" WHEN ") + avt + QStringLiteral(" THEN ") +
                sqlText(c.cost ? c.zone : QString());
        // Keys are comma-joined with no leading comma: record numbers 5, 7 and 9 give "5,7,9".
        keys += (i == first ? QString() : QStringLiteral(",")) + avt;
    }
    // The ELSE names the column, so a batch of NULLs alone still has its type on PostgreSQL.
    return QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + cost +
           QStringLiteral(" ELSE COST END,\n") + zone +
           QStringLiteral(" ELSE ZONE END\nWHERE AVT IN (") + keys + QLatin1Char(')');
}

// Works on a copy so the caller's vector keeps its order. The stable sort compares record numbers
// as integers; toLongLong yields 0 for text that is not a number, so such rows sort first and keep
// their given order among themselves.
int store(kvo::Database &db, const QString &table, const std::vector<StoredCost> &given,
          QString *failedStatement) {
    // In the order of the rows: a batch then changes neighbouring pages, not one page a call.
    std::vector<StoredCost> costs = given;
    std::stable_sort(costs.begin(), costs.end(), [](const StoredCost &a, const StoredCost &b) {
        return a.avt.toLongLong() < b.avt.toLongLong();
    });
    int written = 0;
    // Slices of kBatch costs: 1203 costs give [0,500), [500,1000) and [1000,1203), three
    // statements and three transactions.
    for (std::size_t i = 0; i < costs.size(); i += kBatch) {
        const std::size_t end = std::min(costs.size(), i + kBatch);
        const QString batch = statement(table, costs, i, end);
        try {
            // Each batch commits on its own, so when a later batch throws, the batches already
            // committed remain written.
            kvo::Transaction tx(db);
            // The return value adds up what exec reports for each batch.
            written += db.exec(batch.toStdString());
            tx.commit();
        } catch (const kvo::DbError &) {
            // failedStatement is only written on failure; the rethrow means no later batch runs.
            if (failedStatement)
                *failedStatement = batch;
            throw;
        }
    }
    return written;
}

// Each bound is optional: with both empty there is no WHERE and the whole table is listed. The
// ORDER BY puts each EXT's calls next to each other, which `rerate` depends on when it groups
// them.
QString rerateListStatement(const QString &table, const QString &from, const QString &to) {
    QStringList where;
    if (!from.isEmpty())
        where << QStringLiteral("DAT_RING>=") + pricing::periodDateLiteral(from);
    if (!to.isEmpty())
        where << QStringLiteral("DAT_RING<=") + pricing::periodDateLiteral(to);
    QString s = QStringLiteral("SELECT AVT, EXT, CO, DAT_RING, TIM_RING, DIAL, DURATION, COST, "
                               "ZONE FROM ") +
                table;
    if (!where.isEmpty())
        s += QStringLiteral("\nWHERE ") + where.join(QStringLiteral(" AND "));
    return s + QStringLiteral("\nORDER BY EXT, AVT DESCENDING");
}

} // namespace stored_costs

namespace {

// The tariffs do not change during a re-rating: each distinct look-up runs once.
class RunLookups : public LookupRunner {
public:
    // Caches the first row of each look-up for the life of one re-rating. The key is the
    // statement's lines joined by newlines; `use` is not part of the key.
    explicit RunLookups(LookupRunner &inner) : inner_(inner) {}
    std::optional<LookupRow> firstRow(LookupUse use, const QStringList &statement) override {
        const QString key = statement.join(QLatin1Char('\n'));
        if (const auto it = cache_.constFind(key); it != cache_.constEnd())
            return *it;
        // Only a found row is cached, so a look-up that finds nothing runs again every time it is
        // asked.
        auto row = inner_.firstRow(use, statement);
        if (row)
            cache_.insert(key, *row);
        return row;
    }
    // Failure reports pass straight through and are never cached.
    void report(const QString &message, const QString &statement) override {
        inner_.report(message, statement);
    }

private:
    LookupRunner &inner_;
    QHash<QString, LookupRow> cache_;
};

// One listed call: its record number, the row to price, and the cost and zone stored in it when it
// was read.
struct Listed {
    QString avt;
    CallRow row;
    std::optional<Money> oldCost;
    QString oldZone;
};

// One subscriber's calls priced as the bill prices them, without the directory texts. False
// when a look-up failed (reported).
bool priceCalls(LookupRunner &lookups, std::vector<Listed> &calls, const TarifSettings &settings,
                const RatingBook *book, rating::Options options) {
    // One running total for this subscriber's calls, handed to each PriceCall in list order.
    Money total;
    for (Listed &l : calls) {
        CallRow &row = l.row;
        // A call without a line code counts as priced but not priceable, so `of` gives it a NULL
        // cost and it is never looked up.
        if (row.co.isEmpty()) {
            row.notPriceable = true;
            row.priced = true;
            continue;
        }
        const auto carrier = CarrierOfLine(lookups, row.co);
        // A failed carrier look-up ends the whole subscriber, and with it the re-rating.
        if (!carrier)
            return false;
        RatingContext context;
        // The rating book is only used when given and not empty; otherwise the context stays
        // default-constructed.
        if (book && !book->empty()) {
            context.book = book;
            context.start = callStart(row.date, row.time);
            context.options = options;
        }
        const PricedCall p = PriceCall(lookups, CleanNumber(row.dial), row.duration, *carrier,
                                       total, settings, context);
        if (!p.ok)
            return false;
        row.costValue = p.cost;
        row.zone = p.zone;
        row.priced = true;
    }
    return true;
}

} // namespace

Rerating rerate(kvo::Database &db, LookupRunner &lookups, const QString &table, const QString &from,
                const QString &to, const TarifSettings &settings, const RatingBook *book,
                rating::Options options) {
    Rerating result;
    // Both the line check and the pricing go through the cache, so repeated carrier and tariff
    // look-ups across subscribers run once.
    RunLookups cached(lookups);
    Tariffication lines(cached);

    // Returns false only when the line check or pricing failed; a missing line is not a failure.
    auto finishSubscriber = [&](const QString &ext, std::vector<Listed> &calls) -> bool {
        RerateSubscriber s;
        s.ext = ext;
        s.calls = static_cast<int>(calls.size());
        std::vector<CallRow> rows;
        rows.reserve(calls.size());
        for (const Listed &l : calls)
            rows.push_back(l.row);
        switch (lines.checkLines(rows)) {
        case Tariffication::LinesCheck::Failed:
            return false;
        // The subscriber keeps what is stored: newTotal equals oldTotal, so the difference is zero
        // and no change is recorded for its calls.
        case Tariffication::LinesCheck::Missing:
            s.missingLine = lines.lastMissingLine();
            for (const Listed &l : calls)
                if (l.oldCost)
                    s.oldTotal += *l.oldCost;
            s.newTotal = s.oldTotal;
            result.subscribers.push_back(s);
            return true;
        case Tariffication::LinesCheck::AllPresent:
            break;
        }
        if (!priceCalls(cached, calls, settings, book, options))
            return false;
        for (const Listed &l : calls) {
            s.notPriced += l.row.notPriceable ? 1 : 0;
            const StoredCost now = stored_costs::of(l.avt, l.row);
            if (l.oldCost)
                s.oldTotal += *l.oldCost;
            if (now.cost)
                s.newTotal += *now.cost;
            // A call changes when its cost differs (NULL against a value included), or when both
            // are priced and the zone differs. For example, stored 1.5000 in zone "A" re-priced to
            // 1.5000 in zone "B" counts as changed, while NULL against NULL never does.
            if (now.cost != l.oldCost || (now.cost && now.zone != l.oldZone)) {
                ++s.changed;
                result.changes.push_back(now);
            }
        }
        result.subscribers.push_back(s);
        return true;
    };

    // Read whole before pricing: the look-ups run on the same connection.
    const QString statement = stored_costs::rerateListStatement(table, from, to);
    // Each call paired with its EXT, in the order the list statement returns them.
    std::vector<std::pair<QString, Listed>> listed;
    try {
        auto c = db.query(statement.toStdString());
        while (c->next()) {
            // Column indices follow the SELECT: 0 AVT, 1 EXT, 2 CO, 3 DAT_RING, 4 TIM_RING, 5
            // DIAL, 6 DURATION, 7 COST, 8 ZONE.
            auto f = [&c](int i) { return QString::fromStdString(c->text(i)); };
            Listed l{f(0), listedCall(f(2), f(3), f(4), f(5), f(6)), std::nullopt, QString()};
            // The zone is read only with a stored cost, so a NULL cost pairs with an empty zone,
            // just as `of` builds it.
            if (!c->isNull(7)) {
                const std::string cost = c->text(7);
                l.oldCost = Money::tryParse(cost);
                // An unparsable stored cost ends the run before any subscriber is priced, so the
                // result carries no subscribers and no changes.
                if (!l.oldCost) {
                    lookups.report(QStringLiteral("Сохранённая стоимость не является суммой: ") +
                                       QString::fromStdString(cost),
                                   statement);
                    result.status = Rerating::Status::Failed;
                    return result;
                }
                l.oldZone = f(8);
            }
            listed.emplace_back(f(1), std::move(l));
        }
    } catch (const kvo::DbError &e) {
        lookups.report(QString::fromStdString(e.what()), statement);
        result.status = Rerating::Status::Failed;
        return result;
    }
    result.calls = static_cast<int>(listed.size());

    std::vector<Listed> calls;
    // A subscriber ends where the next EXT differs or the list ends: EXTs 101, 101, 102 finish 101
    // at i=1 and 102 at i=2.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        calls.push_back(std::move(listed[i].second));
        if (i + 1 < listed.size() && listed[i + 1].first == listed[i].first)
            continue;
        if (!finishSubscriber(listed[i].first, calls)) {
            result.status = Rerating::Status::Failed;
            return result;
        }
        calls.clear();
    }
    return result;
}

} // namespace kvo::admin
