/*
 * Builds the text of the CONTRA statements from a Carrier and runs them through a StatementRunner.
 * Texts pass through sqlText, while the carrier number is put in with sqlRaw. add writes the
 * carrier together with its system tariff row. remove checks references() and deletes the tariff
 * rows, then the carrier, all inside one inTransaction call. nextNumber and change hand their
 * statement to the shared directory helpers.
 */
#include "carrier_rules.h"

#include "routines.h" // admin/common

#include "database.h" // common

namespace kvo::admin::carriers {

QStringList listStatement() {
    return {QStringLiteral("SELECT CNTR, NAME, LONGNAME, ADRES, PHONE, KF FROM CONTRA"),
            QStringLiteral("ORDER BY CNTR")};
}

QString maxNumberStatement() {
    return QStringLiteral("SELECT MAX(CNTR) FROM CONTRA");
}

QStringList insertStatement(const Carrier &c) {
    return {QStringLiteral("INSERT INTO CONTRA"),
            QStringLiteral("(CNTR, NAME, LONGNAME, ADRES, PHONE)"),
            QStringLiteral("VALUES (") + sqlRaw(c.cntr) + QStringLiteral(", ") + sqlText(c.name) +
                QStringLiteral(", ") + sqlText(c.longName) + QStringLiteral(", ") +
                sqlText(c.address) + QStringLiteral(", ") + sqlText(c.phone) + QStringLiteral(")")};
}

QStringList updateStatement(const Carrier &c) {
    return {QStringLiteral("UPDATE CONTRA"),
            QStringLiteral("SET NAME=") + sqlText(c.name) + QStringLiteral(", LONGNAME=") +
                sqlText(c.longName) + QStringLiteral(", ADRES=") + sqlText(c.address) +
                QStringLiteral(", PHONE=") + sqlText(c.phone),
            QStringLiteral("WHERE CNTR=") + sqlRaw(c.cntr)};
}

// The row gets SYS 1, and zoneReferencesStatement counts only SYS=0, so a carrier's own
// local-calls row never blocks its deletion.
QStringList systemTariffStatement(const QString &cntr) {
    return {QStringLiteral("INSERT INTO TARIF"), QStringLiteral("(SIGN, CNTR, ZONE, TS, SYS)"),
            QStringLiteral("VALUES (") + sqlText(QStringLiteral("00000")) + QStringLiteral(", ") +
                sqlRaw(cntr) + QStringLiteral(", ") +
                sqlText(QStringLiteral("Местные соединения")) + QStringLiteral(", 0, 1)")};
}

QString lineReferencesStatement(const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM CO WHERE CNTR=") + sqlRaw(cntr);
}

QString zoneReferencesStatement(const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM TARIF WHERE CNTR=") + sqlRaw(cntr) +
           QStringLiteral(" AND SYS=0");
}

// There is no SYS condition, so the system row goes with the ordinary ones.
QStringList deleteTariffsStatement(const QString &cntr) {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE CNTR=") + sqlRaw(cntr)};
}

QStringList deleteStatement(const QString &cntr) {
    return {QStringLiteral("DELETE FROM CONTRA"), QStringLiteral("WHERE CNTR=") + sqlRaw(cntr)};
}

Read<QString> nextNumber(StatementRunner &db) {
    return directory::nextNumber(db, {maxNumberStatement()});
}

Removal references(StatementRunner &db, const QString &cntr) {
    // A default Removal is the answer when neither count is positive.
    Removal r;
    const std::pair<Reference, QString> checks[] = {
        {Reference::Lines, lineReferencesStatement(cntr)},
        {Reference::Zones, zoneReferencesStatement(cntr)}};
    // The checks run in order and the first positive one ends the loop. Example: a carrier named
    // by 2 lines and 3 zones gives Referenced with by Lines, and the zone count is never run.
    for (const auto &[by, statement] : checks) {
        const Read<bool> named = directory::countPositive(db, {statement});
        // The failure of the count is passed on as it is, and the remaining check is not run.
        if (named.failed()) {
            r.outcome = Outcome::Failed;
            r.failure = named.failure;
            return r;
        }
        if (*named.value) {
            r.outcome = Outcome::Referenced;
            r.by = by;
            return r;
        }
    }
    return r;
}

Removal remove(StatementRunner &db, const QString &cntr) {
    Removal r;
    // Holds the statement being run, so a throw can be reported with its text; it is still empty
    // if the throw comes before either delete.
    QStringList current;
    try {
        db.inTransaction([&] {
            // Asked again inside the transaction: a line added since the question counts.
            const Removal named = references(db, cntr);
            // A Referenced or Failed check ends the lambda with nothing deleted, and its result
            // becomes the answer.
            if (!named.done()) {
                r = named;
                return;
            }
            // The carrier goes with its tariff rows or not at all.
            current = deleteTariffsStatement(cntr);
            db.exec(current);
            current = deleteStatement(cntr);
            // rows counts only the CONTRA rows deleted; the tariff rows deleted before them are
            // not counted.
            r.rows = db.exec(current);
        });
    } catch (const kvo::DbError &e) {
        if (!r.failed()) { // a failed count already says which statement it was
            r = {};
            r.outcome = Outcome::Failed;
            // The statement's lines are joined with newlines for the report.
            r.failure = {QString::fromStdString(e.what()), current.join(QLatin1Char('\n'))};
        }
    }
    return r;
}

Result add(StatementRunner &db, const Carrier &c) {
    // Both statements go to directory::together, so a new carrier never exists without its
    // local-calls row.
    return directory::together(db, {insertStatement(c), systemTariffStatement(c.cntr)});
}

Result change(StatementRunner &db, const Carrier &c) {
    return directory::change(db, updateStatement(c));
}

} // namespace kvo::admin::carriers
