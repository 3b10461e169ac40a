#pragma once
// The database objects of the administrator program: the one connection, the seven query
// objects every window shares, and the statement runners that report failures the same way.
//
// Who may use which query (the queries are shared, so each has an owner at a time):
// - Qu is scratch: whoever runs a statement on it closes what another left there first, and
//   nobody relies on a result on Qu outliving a call into other code. Look-ups, drop-down
//   fillings and the directories' rules (QueryRunner) run there.
// - QuS belongs to the one child window that shows it: the tariff zones, the error journal or
//   the city directory, or the tariffication window for its pricing look-ups. That is safe only
//   because the menu items that open those windows close every other child window first
//   (closesChildren in the main window's table of items), so two of them are never open at
//   once; the window closes QuS when it closes. The export window and the tariff import (opened
//   from the tariff zones) read or reopen QuS only as the list of the window that owns it. A
//   new window that cannot live by this rule gets a query of its own.
// - QuD is the main window's list of calls for "подробно" and the export when the active child
//   keeps no call list of its own; the search and tariffication windows keep their calls
//   outside this module.
// - QuExt, QuCo, QuBook, QuCntr each belong to their directory's list window.
// - dm() is the module of the main window alive now; code below the windows takes a runner or a
//   kvo::Database instead of calling dm(), so that the tools can run it.
//
// Frozen names: Base1, Qu, QuS, QuD, QuExt, QuCo, QuBook, QuCntr and the runners QueryOpen,
// QueryExec, QueryReopen, NextNumber, CountPositive, CheckUnique, BookInfo, CityInfo are the
// names the windows' descriptions use; they stay as they are.
#include <QObject>

#include "query.h"

namespace kvo::admin {

class DataModule : public QObject {
    Q_OBJECT
public:
    DataModule();
    ~DataModule() override;

    // The module created last and still alive (the main window's).
    static DataModule *instance();

    DbConnection Base1;
    Query Qu;     // scratch statements, look-ups, drop-down fillings
    Query QuS;    // tariff zones, error journal, city directory, pricing look-ups
    Query QuD;    // call records
    Query QuExt;  // internal subscribers
    Query QuCo;   // external lines
    Query QuBook; // phone book
    Query QuCntr; // carriers

    bool connected() const { return Base1.connected(); }
    // Opens the database on the program's base folder. Throws kvo::DbError.
    void connectBase();
    void disconnectBase();

    // Open / execute / reopen; a failing statement is logged and shown, the result says so.
    bool QueryOpen(Query &q);
    bool QueryExec();
    void QueryReopen(Query &q);
    // MAX(...) + 1 as text ("1" over an empty table), "" when the statement failed.
    QString NextNumber(const QString &sql);
    // True when the count is above 0, or the statement failed. Qu stays open.
    bool CountPositive(const QString &sql);
    // CountPositive, with a notice when the value is not unique.
    bool CheckUnique(const QString &sql);
    // The phone book's and the city directory's entry of a number; of that office's database
    // for a row of a list across offices (each office may keep its own), else of the program's.
    QString BookInfo(const QString &number, const QString &office = {});
    QString CityInfo(const QString &number, const QString &office = {});

    // The failure report of the runners and of the seven queries' failed(): an Error.log
    // entry, then the notice.
    static void reportFailure(const QString &message, const QString &statement);

signals:
    // The database was closed: windows with queries of their own close them too.
    void disconnected();

private:
    QList<Query *> queries();
};

// The current data module; there is always one while the main window lives.
DataModule &dm();

} // namespace kvo::admin
