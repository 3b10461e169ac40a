#pragma once
// Tariff zones (table TARIF): the value, the statements and the rules. Each carrier has one
// system row (signature "00000", "Местные соединения", SYS 1) that lives and dies with the
// carrier: it can be given a price, but no other zone name, and no delete here can take it —
// every delete and change of one row names the row's SYS as well as its signature and carrier.
//
// Prices are kvo::Money: shown with up to four decimals, trailing zeros dropped, the regional
// separator and no grouping; written as a plain number literal.
//
// Frozen: the statements' text (other windows and exports run the same ones).
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

#include "statement_runner.h"

// Core (no Qt)
#include "money.h"

class QLocale;

namespace kvo {
class Database;
}

namespace kvo::admin {

struct TariffZone {
    QString sign;
    QString cntr; // the carrier's number
    QString zone;
    std::optional<Money> ts; // none for a NULL price
    QString sys = QStringLiteral("0");
};

namespace tariffs {
// The order of the list for a click on column 0..3 of the grid; the initial order for any
// other column.
QString sortOrder(int column);
QString initialOrder();
QStringList listStatement(const QString &order);
QStringList carrierChoiceStatement();
QString uniqueStatement(const QString &sign, const QString &cntr);
// z.ts must hold a price.
QStringList insertStatement(const TariffZone &z);
// Names the row's own SYS: a change of an ordinary row never reaches the system row.
QStringList updateStatement(const TariffZone &z);
// Ordinary rows only (SYS=0).
QStringList deleteStatement(const TariffZone &z);
QStringList deleteAllStatement();

// "12345.6789", "1.5", "0": the literal a statement carries.
QString amountLiteral(Money m);
// "12345,6789", "1,5", "0" in ru_RU.
QString priceText(Money m, const QLocale &locale);
QString priceText(Money m);
// A field's value as the grid shows it, from the engine's text: a price with two decimals,
// halves to even, regional separators ("0,60", "12 345,68"); "" for NULL; a price the engine
// gives in a form not understood is shown as it comes.
QString shownValue(const QString &field, const QString &engineText);
// The price typed in the edit window: a number of zero or more with at most four decimals,
// either separator, that the column keeps exactly (Money::storesExactly); nothing for anything
// else.
std::optional<Money> readPrice(const QString &text);
// Turns the letters that share a key with "," on a Russian keyboard into ","; nothing when
// the text holds anything but digits and separators.
std::optional<QString> priceKeys(const QString &text);
// The search's comparison: letter case ignored (Cyrillic included), the whole value or its
// beginning.
bool matches(const QString &shown, const QString &value, bool full);

// The system row, which only the carrier's delete takes.
bool isSystemRow(const TariffZone &z);
// The carriers a zone may belong to, by number.
Read<QList<Choice>> carrierChoices(StatementRunner &db);
// Whether the carrier has a zone of that signature already.
Read<bool> listed(StatementRunner &db, const QString &sign, const QString &cntr);
Result add(StatementRunner &db, const TariffZone &z);    // Done or Failed; z.ts holds a price
Result change(StatementRunner &db, const TariffZone &z); // Done, Gone or Failed; z.ts as above
// An ordinary row: Done (rows 0 for the system row, which stays) or Failed.
Result remove(StatementRunner &db, const TariffZone &z);
// Every ordinary row of every carrier: Done or Failed.
Result removeAll(StatementRunner &db);

// A zone's new price that holds from a date, the older prices kept for older calls (table
// TARIFP; see common/schema.h). The first dated price of a zone first keeps the zone's present
// price as its price from the beginning. The new price takes over the blocks, fee and minimum of
// the price it follows, not its time-of-day periods; a price of the same date is replaced. When
// the date is not after today, TARIF's row shows the new price too. z names the row (sign, cntr,
// sys) and holds the new price.
// The rating tables must exist (createRatingTables, outside a transaction); the caller runs it in
// a transaction of its own. Throws kvo::DbError.
void priceFrom(kvo::Database &db, const TariffZone &z, QDate from, QDate today);
} // namespace tariffs

} // namespace kvo::admin
