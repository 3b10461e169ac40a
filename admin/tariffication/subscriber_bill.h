#pragma once
// One subscriber's calls priced on a connection of its own, as the tariffication window prices
// them: the bill of kvo-bill and of kvo-report's tariffication report.
//
// Errors: a failing statement is reported through the lookups' failure handler and ends the
// bill with Status::Failed; nothing throws but kvo::MoneyOverflow.
#include "database_lookups.h"
#include "pricing.h"

#include <QStringList>

#include <vector>

namespace kvo {
class Database;
}

namespace kvo::admin {

struct SubscriberBill {
    enum class Status { Done, Failed, LineMissing };
    Status status = Status::Done;
    std::vector<CallRow> rows; // newest first, as listed
    std::vector<QString> avts; // the rows' record numbers, in the same order
    Money total;
    int notPriced = 0;   // calls without a line code
    QString missingLine; // LineMissing: the line the notice names
};

// from and to ("dd.mm.yyyy") each apply when set. table is a checked call table name. book:
// the installation's rating rules (nullptr: the per-second pricing), read once by the caller.
SubscriberBill billSubscriber(kvo::Database &db, DatabaseLookups &lookups, const QString &table,
                              const QString &ext, const QString &from, const QString &to,
                              const TarifSettings &settings, const RatingBook *book = nullptr,
                              rating::Options options = {});

// The cells of a row as the list shows them, in column order.
QStringList listCells(const CallRow &row);

// The period panel's text: "с … по …" when both dates are set, else "период не выбран".
QString periodText(const QString &begin, const QString &end);

} // namespace kvo::admin
