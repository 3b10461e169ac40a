/*
 * Builds the SQL for external lines (table CO, joined to the carriers in CONTRA) and runs it
 * through the shared directory routines on a StatementRunner. Each builder returns one statement
 * as a list of text lines. Each database function pairs one builder with one routine, so the
 * window and any other caller run the same text. add does not look for a duplicate code itself;
 * listed gives that answer before the insert.
 */
#include "line_rules.h"

#include "routines.h" // admin/common

namespace kvo::admin::lines {

// The join keeps only lines whose carrier exists in CONTRA, and CNAME brings the carrier's name
// into the list.
QStringList listStatement() {
    return {QStringLiteral("SELECT E.CO, E.NAME, C.CNTR, C.NAME CNAME FROM CO E, CONTRA C"),
            QStringLiteral("WHERE E.CNTR=C.CNTR"), QStringLiteral("ORDER BY CO")};
}

// The code goes in through sqlText, so it is compared as text and "01" and "1" are counted apart.
QString uniqueStatement(const QString &co) {
    return QStringLiteral("SELECT COUNT(*) FROM CO WHERE CO=") + sqlText(co);
}

QStringList carrierChoiceStatement() {
    return {QStringLiteral("SELECT CNTR, NAME FROM CONTRA"), QStringLiteral("ORDER BY CNTR")};
}

// Code and name go in through sqlText, while the carrier number goes in unquoted through sqlRaw.
QStringList insertStatement(const ExternalLine &l) {
    return {QStringLiteral("INSERT INTO CO"), QStringLiteral("(CO, NAME, CNTR)"),
            QStringLiteral("VALUES (") + sqlText(l.co) + QStringLiteral(", ") + sqlText(l.name) +
                QStringLiteral(", ") + sqlRaw(l.cntr) + QStringLiteral(")")};
}

// Only the name and the carrier change; CO picks the row, so giving a line another code means
// remove and add.
QStringList updateStatement(const ExternalLine &l) {
    return {QStringLiteral("UPDATE CO"),
            QStringLiteral("SET NAME=") + sqlText(l.name) + QStringLiteral(", CNTR=") +
                sqlRaw(l.cntr),
            QStringLiteral("WHERE CO=") + sqlText(l.co)};
}

QStringList deleteStatement(const QString &co) {
    return {QStringLiteral("DELETE FROM CO"), QStringLiteral("WHERE CO=") + sqlText(co)};
}

Read<bool> listed(StatementRunner &db, const QString &co) {
    return directory::countPositive(db, {uniqueStatement(co)});
}

Read<QList<Choice>> carrierChoices(StatementRunner &db) {
    return directory::choices(db, carrierChoiceStatement());
}

Result add(StatementRunner &db, const ExternalLine &l) {
    return directory::run(db, insertStatement(l));
}

// This goes through directory::change rather than run, so a row deleted meanwhile can come back as
// Gone.
Result change(StatementRunner &db, const ExternalLine &l) {
    return directory::change(db, updateStatement(l));
}

Result remove(StatementRunner &db, const QString &co) {
    return directory::run(db, deleteStatement(co));
}

} // namespace kvo::admin::lines
