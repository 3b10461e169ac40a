/*
 * Runs directory writes on the main window's scratch query Qu and turns a database error into a
 * report plus a failure value. Both functions set Qu's SQL before running, so each call overwrites
 * what the previous one left there.
 */
#include "directory_store.h"

#include "data_module.h"
#include "database.h"

namespace kvo::admin {

bool execTogether(const QList<QStringList> &statements) {
    DataModule &d = dm();
    try {
        kvo::Transaction tx(d.Base1.database());
        for (const QStringList &s : statements) {
            d.Qu.SQL = s;
            d.Qu.exec();
        }
        tx.commit();
        return true;
    } catch (const kvo::DbError &e) {
        // Qu's SQL was last set to the statement that threw, so its text names the failing one; tx
        // is never committed on this path.
        DataModule::reportFailure(QString::fromStdString(e.what()), d.Qu.text());
        return false;
    }
}

int execCounted(const QStringList &statement) {
    DataModule &d = dm();
    d.Qu.SQL = statement;
    try {
        return d.Qu.exec();
    } catch (const kvo::DbError &e) {
        DataModule::reportFailure(QString::fromStdString(e.what()), d.Qu.text());
        return -1;
    }
}

} // namespace kvo::admin
