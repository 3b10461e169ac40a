/*
 * Prices one subscriber's calls on the given connection. It reads the call list, keeping each
 * row's record number at the same index, and checks that every line is present. It then prices
 * each row through a Tariffication that carries the caller's rating book. A failing query or
 * priced row gives Status::Failed, and a missing line gives LineMissing with nothing priced.
 */
#include "subscriber_bill.h"

#include "database.h"

namespace kvo::admin {

SubscriberBill billSubscriber(kvo::Database &db, DatabaseLookups &lookups, const QString &table,
                              const QString &ext, const QString &from, const QString &to,
                              const TarifSettings &settings, const RatingBook *book,
                              rating::Options options) {
    SubscriberBill bill;
    const QString statement =
        pricing::callListStatement(table, ext, from, to).join(QLatin1Char('\n'));
    try {
        auto c = db.query(statement.toStdString());
        while (c->next()) {
            auto f = [&c](int i) { return QString::fromStdString(c->text(i)); };
            bill.rows.push_back(listedCall(f(1), f(2), f(3), f(4), f(5)));
            bill.avts.push_back(f(0));
        }
    } catch (const kvo::DbError &e) {
        lookups.report(QString::fromStdString(e.what()), statement);
        bill.status = SubscriberBill::Status::Failed;
        return bill;
    }
    // An empty list is returned as Done with no rows and a default total; no line check runs.
    if (bill.rows.empty())
        return bill;

    Tariffication run(lookups);
    // The book must be set before any row is priced.
    run.setRatingBook(book, options);
    switch (run.checkLines(bill.rows)) {
    case Tariffication::LinesCheck::Failed:
        bill.status = SubscriberBill::Status::Failed;
        return bill;
    case Tariffication::LinesCheck::Missing:
        bill.status = SubscriberBill::Status::LineMissing;
        bill.missingLine = run.lastMissingLine();
        return bill;
    case Tariffication::LinesCheck::AllPresent:
        break;
    }
    // The first failing row stops the loop, so the rows after it stay unpriced and no total is
    // taken.
    for (CallRow &r : bill.rows)
        if (!run.priceRow(r, settings)) {
            bill.status = SubscriberBill::Status::Failed;
            return bill;
        }
    bill.total = run.total();
    bill.notPriced = run.notPriced();
    return bill;
}

// Cell order matches the list's columns; the list code comes first and the record number is not
// included.
QStringList listCells(const CallRow &r) {
    return {r.co, r.date, r.time, r.dial, r.duration, r.cost, r.zone, r.info};
}

// Both dates must be set; one alone counts as no period.
QString periodText(const QString &begin, const QString &end) {
    if (begin.isEmpty() || end.isEmpty())
        return QStringLiteral("период не выбран");
    return QStringLiteral("с ") + begin + QStringLiteral(" по ") + end;
}

} // namespace kvo::admin
