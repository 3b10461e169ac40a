#pragma once
// External lines (table CO): the value, the statements and the rules. A line code is text of
// up to five digits, as wide as the call tables store it, so "01" and "1" are two lines; it is
// written as a quoted literal everywhere.
//
// Frozen: the statements' text (other windows and exports run the same ones).
#include <QString>
#include <QStringList>

#include "statement_runner.h"

namespace kvo::admin {

struct ExternalLine {
    QString co;   // the line code as the exchange prints it
    QString name; // the line's telephone number
    QString cntr; // the carrier's number
};

namespace lines {
QStringList listStatement();
QString uniqueStatement(const QString &co);
QStringList carrierChoiceStatement();
QStringList insertStatement(const ExternalLine &l);
QStringList updateStatement(const ExternalLine &l);
QStringList deleteStatement(const QString &co);

// Whether a line code is listed already.
Read<bool> listed(StatementRunner &db, const QString &co);
// The carriers a line may belong to, by number.
Read<QList<Choice>> carrierChoices(StatementRunner &db);
Result add(StatementRunner &db, const ExternalLine &l);    // Done or Failed
Result change(StatementRunner &db, const ExternalLine &l); // Done, Gone or Failed
Result remove(StatementRunner &db, const QString &co);     // Done or Failed
} // namespace lines

} // namespace kvo::admin
