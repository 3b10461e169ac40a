/*
 * Builds and runs the SQL for the phone book table BOOK, which maps a dialled number to one
 * subscriber's name and address. Each builder returns one statement as a list of text lines. Each
 * database function hands one builder's text to a shared directory routine. Every field, the
 * number included, goes in through sqlText. The insert itself does not refuse a number already
 * listed, so listed is asked first.
 */
#include "phone_book_rules.h"

#include "routines.h" // admin/common

namespace kvo::admin::phonebook {

QStringList listStatement() {
    return {QStringLiteral("SELECT DIAL, FIO, NP, UL, DOM, KV FROM BOOK"),
            QStringLiteral("ORDER BY DIAL")};
}

QString uniqueStatement(const QString &dial) {
    return QStringLiteral("SELECT COUNT(*) FROM BOOK WHERE DIAL=") + sqlText(dial);
}

// The values follow the column list in order, DIAL first, each through sqlText and separated by
// sep.
QStringList insertStatement(const BookEntry &b) {
    const QString sep = QStringLiteral(", ");
    return {QStringLiteral("INSERT INTO BOOK"), QStringLiteral("(DIAL, FIO, NP, UL, DOM, KV)"),
            QStringLiteral("VALUES (") + sqlText(b.dial) + sep + sqlText(b.fio) + sep +
                sqlText(b.np) + sep + sqlText(b.ul) + sep + sqlText(b.dom) + sep + sqlText(b.kv) +
                QStringLiteral(")")};
}

// DIAL is not set here; it only picks the row, so a changed number needs remove and add.
QStringList updateStatement(const BookEntry &b) {
    return {QStringLiteral("UPDATE BOOK"),
            QStringLiteral("SET FIO=") + sqlText(b.fio) + QStringLiteral(", NP=") + sqlText(b.np) +
                QStringLiteral(", UL=") + sqlText(b.ul) + QStringLiteral(", DOM=") +
                sqlText(b.dom) + QStringLiteral(", KV=") + sqlText(b.kv),
            QStringLiteral("WHERE DIAL=") + sqlText(b.dial)};
}

QStringList deleteStatement(const QString &dial) {
    return {QStringLiteral("DELETE FROM BOOK"), QStringLiteral("WHERE DIAL=") + sqlText(dial)};
}

// A count above zero means the number is already taken.
Read<bool> listed(StatementRunner &db, const QString &dial) {
    return directory::countPositive(db, {uniqueStatement(dial)});
}

Result add(StatementRunner &db, const BookEntry &b) {
    return directory::run(db, insertStatement(b));
}

// This uses directory::change, not run, so a row deleted meanwhile can be reported as Gone.
Result change(StatementRunner &db, const BookEntry &b) {
    return directory::change(db, updateStatement(b));
}

Result remove(StatementRunner &db, const QString &dial) {
    return directory::run(db, deleteStatement(dial));
}

} // namespace kvo::admin::phonebook
