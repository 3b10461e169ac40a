#include "database_lookups.h"

#include <cstdio>

// Core (no Qt)
#include "database.h"

namespace kvo::admin {

DatabaseLookups::DatabaseLookups(kvo::Database &db, FailureHandler onFailure)
    : db_(db), onFailure_(std::move(onFailure)) {}

const QStringList &DatabaseLookups::namesOf(std::string_view sql, kvo::Cursor &cursor) {
    const int n = cursor.columnCount();
    auto it = names_.find(sql);
    if (it == names_.end())
        it = names_.emplace(std::string(sql), Names{}).first;
    Names &known = it->second;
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
    if (!sql.empty()) {
        row.names = namesOf(sql, cursor);
    } else {
        row.names.reserve(n);
        for (int i = 0; i < n; ++i)
            row.names << QString::fromStdString(cursor.columnName(i));
    }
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

std::optional<LookupRow> DatabaseLookups::lookUp(LookupUse use, const Lookup &lookup) {
    if (keepRunAnswers_ && lookup.perLine) {
        std::string key(lookup.sql);
        for (const kvo::SqlValue &v : lookup.values)
            key += '\0' + v.literal();
        if (const auto it = runAnswers_.find(key); it != runAnswers_.end())
            return it->second;
        Lookup once = lookup;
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
