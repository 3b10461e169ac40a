/*
 * Answers pricing look-ups by running statements on one kvo::Database and turning the cursor's
 * first row into a LookupRow of column names and texts. lookUp binds the look-up's values, while
 * firstRow runs statement text as given. Every DbError is caught and passed to report, which
 * counts it and hands it to the failure handler or stderr, so callers see only nullopt. With
 * keepRunAnswers on, per-line answers are kept by statement and values. Zone look-ups are then
 * served from one read of all TARIF zone rows.
 */
#include "database_lookups.h"

#include <cstdio>

// Core (no Qt)
#include "database.h"

namespace kvo::admin {

DatabaseLookups::DatabaseLookups(kvo::Database &db, FailureHandler onFailure)
    : db_(db), onFailure_(std::move(onFailure)) {}

const QStringList &DatabaseLookups::namesOf(std::string_view sql, kvo::Cursor &cursor) {
    const int n = cursor.columnCount();
    // names_ is keyed by statement text but searched with a string_view through the transparent
    // hash, so a string is built only for a new statement.
    auto it = names_.find(sql);
    if (it == names_.end())
        it = names_.emplace(std::string(sql), Names{}).first;
    Names &known = it->second;
    // The cached QStrings are reused only while the cursor reports the same count and the same
    // name at every position; any difference rebuilds the list from scratch.
    bool same = static_cast<int>(known.raw.size()) == n;
    for (int i = 0; same && i < n; ++i)
        same = cursor.columnName(i) == known.raw[static_cast<std::size_t>(i)];
    if (!same) {
        known = {};
        for (int i = 0; i < n; ++i) {
            known.raw.push_back(cursor.columnName(i));
            known.names << QString::fromStdString(known.raw.back());
        }
    }
    return known.names;
}

std::optional<LookupRow> DatabaseLookups::read(kvo::Cursor &cursor, std::string_view sql) {
    LookupRow row;
    const int n = cursor.columnCount();
    // firstRow passes an empty sql, so its statements convert their names on every call and never
    // fill the cache.
    if (!sql.empty()) {
        row.names = namesOf(sql, cursor);
    } else {
        row.names.reserve(n);
        for (int i = 0; i < n; ++i)
            row.names << QString::fromStdString(cursor.columnName(i));
    }
    // Only the first row is read. With no row, found stays false and values stay empty, while
    // names are still filled.
    if (cursor.next()) {
        row.found = true;
        row.values.reserve(n);
        for (int i = 0; i < n; ++i)
            row.values << QString::fromStdString(cursor.text(i));
    }
    return row;
}

std::optional<LookupRow> DatabaseLookups::firstRow(LookupUse, const QStringList &statement) {
    const QString text = statement.join(QLatin1Char('\n'));
    try {
        return read(*db_.query(text.toStdString()), {});
    } catch (const kvo::DbError &e) {
        report(QString::fromStdString(e.what()), text);
        return std::nullopt;
    }
}

namespace {

// A number as an INTEGER column gives it back as text.
bool plainInteger(const std::string &n) {
    // Accepts an optional minus followed by digits with no leading zero. "-12" and "0" pass;
    // "012", "+5", "-" and "" fail. So the key built from a value has the same form as the text an
    // INTEGER column gives back.
    std::size_t i = !n.empty() && n[0] == '-' ? 1 : 0;
    if (i == n.size() || (n[i] == '0' && n.size() > i + 1))
        return false;
    for (; i < n.size(); ++i)
        if (n[i] < '0' || n[i] > '9')
            return false;
    return true;
}

} // namespace

std::optional<LookupRow> DatabaseLookups::zoneAnswer(const Lookup &lookup) {
    if (zones_ == Zones::Unread) {
        zones_ = Zones::Failed; // the look-ups then meet the failure themselves
        // A failure of this read is not reported; it only leaves zones_ at Failed, so it is never
        // retried.
        try {
            auto c = db_.query(pricing::allZonesStatement());
            QStringList names;
            // Column 0 (CNTR) goes only into the key. Names and values start at column 1 (SIGN,
            // TS, ZONE), the same columns signatureLookup selects.
            for (int i = 1; i < c->columnCount(); ++i)
                names << QString::fromStdString(c->columnName(i));
            while (c->next()) {
                if (c->isNull(0) || c->isNull(1))
                    continue; // never equal to a value
                // The NUL separator keeps carrier and signature apart: "1" with "23" and "12" with
                // "3" give different keys.
                std::string key = c->text(0) + '\0' + c->text(1);
                QStringList row;
                for (int i = 1; i < c->columnCount(); ++i)
                    row << QString::fromStdString(c->text(i));
                auto [it, added] = zoneRows_.emplace(std::move(key), row);
                if (!added)
                    it->second.clear(); // which row the engine gives first is its business
            }
            zoneNames_ = names;
            zones_ = Zones::Read;
        } catch (const kvo::DbError &) {
            zoneRows_.clear();
        }
    }
    // Only the two-value carrier-and-signature shape is served from the zones; anything else goes
    // to the engine.
    if (zones_ != Zones::Read || lookup.values.size() != 2)
        return std::nullopt;
    const kvo::SqlValue &carrier = lookup.values[0], &sign = lookup.values[1];
    if (carrier.kind != kvo::SqlValue::Kind::Number || !plainInteger(carrier.value) ||
        sign.kind != kvo::SqlValue::Kind::Text)
        return std::nullopt;
    LookupRow row;
    row.names = zoneNames_;
    const auto it = zoneRows_.find(carrier.value + '\0' + sign.value);
    // Not among the zones: names with found false, the same answer an empty result from the engine
    // would give.
    if (it == zoneRows_.end())
        return row;
    // A signature held by two rows of the carrier is left for the engine to answer.
    if (it->second.isEmpty())
        return std::nullopt;
    row.found = true;
    row.values = it->second;
    return row;
}

std::optional<LookupRow> DatabaseLookups::lookUp(LookupUse use, const Lookup &lookup) {
    // A zone look-up that zoneAnswer declines falls through to the per-line cache or the engine.
    if (keepRunAnswers_ && lookup.zone)
        if (auto row = zoneAnswer(lookup))
            return row;
    if (keepRunAnswers_ && lookup.perLine) {
        std::string key(lookup.sql);
        // Statement text and each value's literal, joined by NUL, so the same statement with
        // different values gets its own entry.
        for (const kvo::SqlValue &v : lookup.values)
            key += '\0' + v.literal();
        if (const auto it = runAnswers_.find(key); it != runAnswers_.end())
            return it->second;
        Lookup once = lookup;
        // With perLine cleared, the inner call goes straight to the engine instead of recursing
        // again. A failed answer is not stored, so the next call tries again.
        once.perLine = false;
        auto row = lookUp(use, once);
        if (row)
            runAnswers_.emplace(std::move(key), *row);
        return row;
    }
    try {
        return read(*db_.query(lookup.sql, lookup.values), lookup.sql);
    } catch (const kvo::DbError &e) {
        report(QString::fromStdString(e.what()), lookup.statement().join(QLatin1Char('\n')));
        return std::nullopt;
    }
}

void DatabaseLookups::report(const QString &message, const QString &statement) {
    ++failures_;
    if (onFailure_) {
        onFailure_(message, statement);
        return;
    }
    std::fprintf(stderr, "%s\n%s\n", message.toUtf8().constData(), statement.toUtf8().constData());
}

} // namespace kvo::admin
