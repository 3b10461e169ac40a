#pragma once
// Where the program's database is, as the main window's status bar names it: the Base/ folder on
// SQLite; on PostgreSQL the server as host:port/dbname and the schema the tables live in (there
// is no folder to show). The password never appears.
//
// Contract: no widgets (Qt Core only).
#include <QString>
#include <QStringList>

#include <string>

namespace kvo {
class Database;
}

namespace kvo::admin {

// "host:port/dbname" from a libpq connection string (key=value or URI form), ", schema" added
// when given. What the string leaves out is what libpq would use: PGHOST, PGPORT, PGDATABASE,
// else localhost and 5432 (an unknown database is left out). A dbname given here wins over the
// string's. A string libpq cannot read gives "".
QString serverPlace(const std::string &connection, const QString &dbname = {},
                    const QString &schema = {});

// The place Kvo_main.ini names for the folder baseDir, before connecting: the folder on SQLite
// (also when the settings cannot be read), the server and the database on PostgreSQL.
QString configuredPlace(const QString &baseDir);

// The place of a connected database: the folder (native separators) on SQLite; on PostgreSQL
// the server with the database and schema the server reports, or in place of the schema the
// offices a manager's directory spans ("…/kvo, office_a, office_b"). Throws kvo::DbError when
// the server cannot be asked.
QString databasePlace(kvo::Database &db, const QStringList &offices = {});

} // namespace kvo::admin
