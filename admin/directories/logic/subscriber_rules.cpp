/*
 * Builds and runs the SQL for internal subscribers in table EXT. The extension number goes in
 * unquoted through sqlRaw, and the name goes in through sqlText. listStatement also reads DATN and
 * DATK, which insert and update never write. listedNumber gives the number in the form the list
 * shows it.
 */
#include "subscriber_rules.h"

#include "routines.h" // admin/common

namespace kvo::admin::subscribers {

QStringList listStatement() {
    return {QStringLiteral("SELECT EXT, NAME, DATN, DATK FROM EXT"),
            QStringLiteral("ORDER BY EXT")};
}

// The number is unquoted, so the engine compares it as a number and "007" finds the row for 7.
QString uniqueStatement(const QString &ext) {
    return QStringLiteral("SELECT COUNT(*) FROM EXT WHERE EXT=") + sqlRaw(ext);
}

QStringList insertStatement(const Subscriber &s) {
    return {QStringLiteral("INSERT INTO EXT"), QStringLiteral("(EXT, NAME)"),
            QStringLiteral("VALUES (") + sqlRaw(s.ext) + QStringLiteral(", ") + sqlText(s.name) +
                QStringLiteral(")")};
}

// Only the name changes; EXT picks the row.
QStringList updateStatement(const Subscriber &s) {
    return {QStringLiteral("UPDATE EXT"), QStringLiteral("SET NAME=") + sqlText(s.name),
            QStringLiteral("WHERE EXT=") + sqlRaw(s.ext)};
}

QStringList deleteStatement(const QString &ext) {
    return {QStringLiteral("DELETE FROM EXT"), QStringLiteral("WHERE EXT=") + sqlRaw(ext)};
}

Read<bool> listed(StatementRunner &db, const QString &ext) {
    return directory::countPositive(db, {uniqueStatement(ext)});
}

Result add(StatementRunner &db, const Subscriber &s) {
    return directory::run(db, insertStatement(s));
}

// directory::change is used so that a row that no longer exists can be reported as Gone.
Result change(StatementRunner &db, const Subscriber &s) {
    return directory::change(db, updateStatement(s));
}

Result remove(StatementRunner &db, const QString &ext) {
    return directory::run(db, deleteStatement(ext));
}

// The text is parsed as a 64-bit integer and printed back, so "007" becomes "7".
// QString::toLongLong returns 0 when parsing fails, so text that is not a number gives "0".
QString listedNumber(const QString &ext) {
    return QString::number(ext.toLongLong());
}

} // namespace kvo::admin::subscribers
