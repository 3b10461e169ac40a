#pragma once
// The call tables of one installation as the call-table dialog shows them, below the window so
// that tests and tools reach the same rows: on SQLite the tables of Base/ with their files' size
// and date, on PostgreSQL the tables of the installation's schema with their size on the server
// (indexes included) and the day of their newest call (no file has a date there).
//
// Contract: no widgets (Qt Core only). Nothing here throws for a failing engine: a failure is
// handed back with the statement it belongs to, for the caller to report as a failed statement.
#include <QString>

#include <cstdint>
#include <vector>

namespace kvo {
class Database;
}

namespace kvo::admin {

struct CallTableRow {
    QString name;        // upper case, as statements name it
    bool active = false; // the installation's active call table
    QString date;        // "dd.mm.yy"; "" for a table on a server that holds no call
    QString size;        // kilobytes (1024 bytes, rounded down) followed by " Kb"
    QString count;       // number of calls; "0" when counting failed
};

struct CallTableFailure {
    QString message;   // the engine's
    QString statement; // what Error.log names beside it
};

struct CallTableList {
    std::vector<CallTableRow> rows;
    // One per count that failed; listing the tables or their sizes failing ends the list here
    // (the rows listed so far stay) with one failure.
    std::vector<CallTableFailure> failures;
};

// What Error.log names when listing the tables or their sizes failed (no statement of ours).
inline const QString kListingCallTables = QStringLiteral("(list of call tables)");

// The call tables in the engine's order (sorted by name), the active one marked.
CallTableList listCallTables(kvo::Database &db, const QString &activeTable);

// The size and date columns from what the engine says of a table. A server gives the day of the
// newest call as midnight UTC, so that day is shown wherever the program runs; a file's time is
// shown in local time. 0 on a server means no call.
QString callTableSizeText(long long bytes);
QString callTableDateText(std::int64_t modified, bool onServer);

// Whether two names name the same table (letter case is ignored, as the engines do).
bool sameCallTable(const QString &a, const QString &b);

// The name "Создать" gives: "DIAL" + the smallest free number among the listed call tables.
// Throws kvo::DbError when the tables cannot be listed.
QString nextCallTable(kvo::Database &db);

} // namespace kvo::admin
