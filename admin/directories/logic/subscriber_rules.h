#pragma once
// Internal subscribers (table EXT): the value, the statements and the rules. The extension
// number is a whole number >= 0, written unquoted; a number already listed is refused before
// the insert, so that a subscriber is never listed twice (calls would then show twice in search
// and statistics).
//
// Frozen: the statements' text (other windows and exports run the same ones).
#include <QString>
#include <QStringList>

#include "statement_runner.h"

namespace kvo::admin {

struct Subscriber {
    QString ext;  // the extension number as typed, trimmed
    QString name; // department or service
};

namespace subscribers {
QStringList listStatement();
QString uniqueStatement(const QString &ext);
QStringList insertStatement(const Subscriber &s);
QStringList updateStatement(const Subscriber &s);
QStringList deleteStatement(const QString &ext);

// Whether an extension number is listed already.
Read<bool> listed(StatementRunner &db, const QString &ext);
Result add(StatementRunner &db, const Subscriber &s);    // Done or Failed
Result change(StatementRunner &db, const Subscriber &s); // Done, Gone or Failed
Result remove(StatementRunner &db, const QString &ext);  // Done or Failed
// The number as the list shows it, by its value: "007" is listed as 7.
QString listedNumber(const QString &ext);
} // namespace subscribers

} // namespace kvo::admin
