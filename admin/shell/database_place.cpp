/*
 * Builds the text that names where the database lives: a folder on SQLite, or host:port/dbname
 * with a schema or an office list on PostgreSQL. serverPlace parses a libpq connection string and
 * fills each gap from the PG environment variables, then from libpq's usual defaults.
 * configuredPlace calls it before connecting, with the settings only. databasePlace calls it after
 * connecting, with the database and schema the server reports.
 */
#include "database_place.h"

#include "database.h"

#include <QDir>

#include <cstdlib>

#include <libpq-fe.h>

namespace kvo::admin {

namespace {

QString fromEnvironment(const char *name) {
    const char *v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

} // namespace

QString serverPlace(const std::string &connection, const QString &dbname, const QString &schema) {
    char *error = nullptr;
    // PQconninfoParse returns null for a string it cannot read and hands back an error text that
    // must be released with PQfreemem.
    PQconninfoOption *options = PQconninfoParse(connection.c_str(), &error);
    if (!options) {
        PQfreemem(error);
        return {};
    }
    QString host, hostaddr, port, database;
    // The option array ends at an entry with a null keyword. Options the string leaves unset have
    // a null or empty value and are skipped. Only these four keys are read, so the password is
    // never taken.
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        const std::string key = o->keyword;
        const QString value = QString::fromUtf8(o->val);
        if (key == "host")
            host = value;
        else if (key == "hostaddr")
            hostaddr = value;
        else if (key == "port")
            port = value;
        else if (key == "dbname")
            database = value;
    }
    PQconninfoFree(options);
    // Fallback order, for example "dbname=kvo" with no PGHOST or PGPORT set gives
    // "localhost:5432/kvo".
    if (host.isEmpty())
        host = hostaddr;
    if (host.isEmpty())
        host = fromEnvironment("PGHOST");
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    if (port.isEmpty())
        port = fromEnvironment("PGPORT");
    if (port.isEmpty())
        port = QStringLiteral("5432");
    // A dbname passed in replaces the one parsed from the string.
    if (!dbname.isEmpty())
        database = dbname;
    if (database.isEmpty())
        database = fromEnvironment("PGDATABASE");
    QString place = host + QLatin1Char(':') + port;
    if (!database.isEmpty())
        place += QLatin1Char('/') + database;
    if (!schema.isEmpty())
        place += QStringLiteral(", ") + schema;
    return place;
}

QString configuredPlace(const QString &baseDir) {
    try {
        const kvo::DatabaseSettings settings = kvo::databaseSettingsFor(baseDir.toStdString());
        if (settings.engine == kvo::Engine::Postgresql)
            return serverPlace(settings.connection);
    } catch (const kvo::DbError &) {
        // Connecting says what is wrong with the settings.
    }
    return QDir::toNativeSeparators(baseDir);
}

QString databasePlace(kvo::Database &db, const QStringList &offices) {
    if (db.engine() != kvo::Engine::Postgresql)
        return QDir::toNativeSeparators(QString::fromStdString(db.baseDir()));
    const auto rows = db.queryAll("SELECT current_database(), current_schema()");
    const QString dbname = rows.empty() ? QString() : QString::fromStdString(rows[0][0]);
    // Offices take the place of the schema: offices {a, b} give "host:port/db, a, b".
    const QString schema = !offices.isEmpty() ? offices.join(QStringLiteral(", "))
                           : rows.empty()     ? QString()
                                              : QString::fromStdString(rows[0][1]);
    return serverPlace(kvo::databaseSettingsFor(db.baseDir()).connection, dbname, schema);
}

} // namespace kvo::admin
