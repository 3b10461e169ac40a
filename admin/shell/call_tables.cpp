/*
 * Helpers for the call-table list: names come from the database filtered by isCallTableName, and
 * listCallTables turns each into a row with its active flag, date, size and record count. Database
 * errors are gathered in the result's failures instead of escaping, so a caller shows what it got.
 */
#include "call_tables.h"

#include "database.h"
#include "schema.h"
#include "text_util.h"

#include <QDateTime>
#include <QTimeZone>

namespace kvo::admin {

namespace {

// A DbError from tableNames passes to the caller.
std::vector<std::string> callTableNames(kvo::Database &db) {
    std::vector<std::string> names;
    for (std::string &name : db.tableNames())
        if (kvo::isCallTableName(name))
            names.push_back(std::move(name));
    return names;
}

} // namespace

QString callTableSizeText(long long bytes) {
    // Integer division rounds down: 1536 bytes show as "1 Kb", anything below 1024 as "0 Kb".
    return QString::number(bytes / 1024) + QStringLiteral(" Kb");
}

QString callTableDateText(std::int64_t modified, bool onServer) {
    // On PostgreSQL zero means no time is known, shown as an empty cell; server times are read as
    // UTC, file times in local time.
    if (onServer && modified == 0)
        return {};
    const QDateTime t = onServer ? QDateTime::fromSecsSinceEpoch(modified, QTimeZone::utc())
                                 : QDateTime::fromSecsSinceEpoch(modified);
    return t.toString(QStringLiteral("dd.MM.yy"));
}

bool sameCallTable(const QString &a, const QString &b) {
    return kvo::equalsNoCase(a.toStdString(), b.toStdString());
}

QString nextCallTable(kvo::Database &db) {
    return QString::fromStdString(kvo::nextCallTableName(callTableNames(db)));
}

CallTableList listCallTables(kvo::Database &db, const QString &activeTable) {
    CallTableList out;
    const bool onServer = db.engine() == kvo::Engine::Postgresql;
    std::vector<std::string> names;
    try {
        // If the names cannot be read, the list is empty with a single failure.
        names = callTableNames(db);
    } catch (const kvo::DbError &e) {
        out.failures.push_back({QString::fromStdString(e.what()), kListingCallTables});
        return out;
    }
    for (const std::string &table : names) {
        CallTableRow row;
        row.name = QString::fromStdString(table);
        row.active = sameCallTable(row.name, activeTable);
        kvo::TableFileInfo info;
        try {
            info = db.tableFileInfo(table);
        } catch (const kvo::DbError &e) {
            // One report, not one per table: a server gone away fails them all alike.
            out.failures.push_back({QString::fromStdString(e.what()), kListingCallTables});
            return out;
        }
        row.date = callTableDateText(info.modified, onServer);
        row.size = callTableSizeText(info.bytes);
        const QString count = QStringLiteral("SELECT COUNT(AVT) FROM ") + row.name;
        // A failed count is reported with its statement, but the table is still listed, with "0"
        // as its count.
        try {
            row.count = QString::fromStdString(db.queryValue(count.toStdString()));
        } catch (const kvo::DbError &e) {
            out.failures.push_back({QString::fromStdString(e.what()), count});
        }
        if (row.count.isEmpty())
            row.count = QStringLiteral("0");
        out.rows.push_back(std::move(row));
    }
    return out;
}

} // namespace kvo::admin
