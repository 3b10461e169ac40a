#include "database_lookups.h"

#include <cstdio>

// Core (no Qt)
#include "database.h"

namespace kvo::admin {

DatabaseLookups::DatabaseLookups(kvo::Database &db, FailureHandler onFailure)
    : db_(db), onFailure_(std::move(onFailure)) {}

std::optional<LookupRow> DatabaseLookups::read(kvo::Cursor &cursor) {
    LookupRow row;
    const int n = cursor.columnCount();
    row.names.reserve(n);
    for (int i = 0; i < n; ++i)
        row.names << QString::fromStdString(cursor.columnName(i));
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
        return read(*db_.query(text.toStdString()));
    } catch (const kvo::DbError &e) {
        report(QString::fromStdString(e.what()), text);
        return std::nullopt;
    }
}

std::optional<LookupRow> DatabaseLookups::lookUp(LookupUse, const Lookup &lookup) {
    try {
        return read(*db_.query(lookup.lines.join(QLatin1Char('\n')).toStdString(), lookup.values));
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
