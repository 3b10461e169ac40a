#pragma once
// Phone book (table BOOK): the value, the statements and the rules. The number is text of
// digits, written as a quoted literal; a number already listed is refused before the insert,
// so the look-up of a dialled number finds one subscriber.
//
// Frozen: the statements' text (other windows and exports run the same ones).
#include <QString>
#include <QStringList>

#include "statement_runner.h"

namespace kvo::admin {

struct BookEntry {
    QString dial; // the telephone number
    QString fio;  // the subscriber
    QString np;   // settlement
    QString ul;   // street
    QString dom;  // house
    QString kv;   // flat
};

namespace phonebook {
QStringList listStatement();
QString uniqueStatement(const QString &dial);
QStringList insertStatement(const BookEntry &b);
QStringList updateStatement(const BookEntry &b);
QStringList deleteStatement(const QString &dial);

// Whether a number is listed already.
Read<bool> listed(StatementRunner &db, const QString &dial);
Result add(StatementRunner &db, const BookEntry &b);     // Done or Failed
Result change(StatementRunner &db, const BookEntry &b);  // Done, Gone or Failed
Result remove(StatementRunner &db, const QString &dial); // Done or Failed
} // namespace phonebook

} // namespace kvo::admin
