#pragma once
// Carriers (table CONTRA): the value, the statements and the rules. A carrier is written
// together with its local-calls row of the tariff zones and deleted together with its tariff
// rows, in one transaction each; it is not deleted while an external line or an ordinary tariff
// zone names it.
//
// Frozen: the statements' text (other windows and exports run the same ones) and the system
// row's signature "00000" and zone "Местные соединения".
#include <QString>
#include <QStringList>

#include "statement_runner.h"

namespace kvo::admin {

struct Carrier {
    QString cntr; // "N", assigned as the highest number plus one
    QString name;
    QString longName;
    QString address;
    QString phone;
};

namespace carriers {
QStringList listStatement();
QString maxNumberStatement();
QStringList insertStatement(const Carrier &c);
QStringList updateStatement(const Carrier &c);
// The carrier's local-calls row of the tariff zones, written with it.
QStringList systemTariffStatement(const QString &cntr);
QString lineReferencesStatement(const QString &cntr);
QString zoneReferencesStatement(const QString &cntr);
QStringList deleteTariffsStatement(const QString &cntr);
QStringList deleteStatement(const QString &cntr);

// The number a new carrier gets: the highest plus one.
Read<QString> nextNumber(StatementRunner &db);

// Which directory still names a carrier; the lines are asked first.
enum class Reference { None, Lines, Zones };
struct Removal : Result {
    Reference by = Reference::None;
};
// Done with by None when nothing names the carrier; Referenced with by set; Failed.
Removal references(StatementRunner &db, const QString &cntr);
// Deletes the carrier with its tariff rows in one transaction, after asking references()
// inside it: Done, Referenced (nothing deleted) or Failed (nothing deleted).
Removal remove(StatementRunner &db, const QString &cntr);

// Writes a new carrier and its local-calls row in one transaction: Done or Failed.
Result add(StatementRunner &db, const Carrier &c);
// Writes the fields of an existing carrier: Done, Gone or Failed.
Result change(StatementRunner &db, const Carrier &c);
} // namespace carriers

} // namespace kvo::admin
