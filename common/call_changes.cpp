#include "call_changes.h"

#include "sqlite_raw.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace kvo::call_changes {

namespace {

using sqlite_raw::rows;
using sqlite_raw::run;

std::string q(const std::string &name) {
    return "\"" + name + "\"";
}

const Reader kReaders[] = {Reader::Summaries, Reader::NumberIndex};

// The columns of a call a queue row keeps, untyped: the values stay exactly as stored.
const char *const kQueued[] = {"AVT", "DAT_RING", "EXT", "CO", "DIAL", "DURATION", "COST"};

// "(sign, r.AVT, r.DAT_RING, ..., NULL)": a queue row in the order of the queue's columns, its
// number (ID, last) given by SQLite.
std::string queued(const std::string &r, int sign) {
    std::string out = "(" + std::to_string(sign);
    for (const char *column : kQueued)
        out += ", " + r + column;
    return out + ", NULL)";
}

std::string queuedName(const std::string &table) {
    return table + "$QUEUED";
}

std::string tokenTable(const std::string &table) {
    return table + "$OF";
}

// The objects of the table's file as SQLite keeps their text in sqlite_master (no schema): the
// tables first.
std::vector<std::pair<std::string, std::string>> objects(const std::string &table) {
    const std::string t = q(table), queue = q(queueName(table));
    std::string columns;
    for (const char *column : kQueued)
        columns += std::string(", ") + column;
    std::vector<std::pair<std::string, std::string>> out;
    // AUTOINCREMENT: the numbers the readers have seen up to are never given again, even once
    // the queue has been emptied. Last, so the triggers need not name the columns (each name is
    // parsed by every connection).
    out.push_back({queueName(table), "CREATE TABLE " + queue + " (S INTEGER NOT NULL" + columns +
                                         ", ID INTEGER PRIMARY KEY AUTOINCREMENT)"});
    out.push_back({queuedName(table), "CREATE TABLE " + q(queuedName(table)) +
                                          " (W INTEGER NOT NULL, TOKEN TEXT NOT NULL, TRIMMED "
                                          "INTEGER NOT NULL)"});
    const std::string insert = "INSERT INTO " + queue + " VALUES ";
    // A call stored past W fires nothing but the WHEN.
    out.push_back({table + "$CI", "CREATE TRIGGER " + q(table + "$CI") + " AFTER INSERT ON " + t +
                                      " WHEN NEW.AVT <= (SELECT W FROM " + q(queuedName(table)) +
                                      ") BEGIN " + insert + queued("NEW.", 1) + "; END"});
    // Changes past W are queued too (no look at it) and passed over when taken in.
    out.push_back({table + "$CU", "CREATE TRIGGER " + q(table + "$CU") +
                                      " AFTER UPDATE OF AVT, DAT_RING, EXT, CO, DIAL, DURATION, "
                                      "COST ON " +
                                      t + " BEGIN " + insert + queued("OLD.", -1) + ", " +
                                      queued("NEW.", 1) + "; END"});
    out.push_back({table + "$CD", "CREATE TRIGGER " + q(table + "$CD") + " AFTER DELETE ON " + t +
                                      " BEGIN " + insert + queued("OLD.", -1) + "; END"});
    return out;
}

// The side file's own tables.
std::vector<std::pair<std::string, std::string>> sideObjects(const std::string &table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (Reader r : kReaders) {
        const std::string mark = markTable(table, r);
        out.push_back({mark, "CREATE TABLE " + q(mark) + " (" + markColumn(r) +
                                 " INTEGER NOT NULL, SEEN INTEGER NOT NULL)"});
    }
    out.push_back(
        {tokenTable(table), "CREATE TABLE " + q(tokenTable(table)) + " (TOKEN TEXT NOT NULL)"});
    return out;
}

// Triggers and tables of older makings, in the table's file.
const char *const kOlderTriggers[] = {"$SI",         "$SU",         "$SD",         "$SV",
                                      "$NUMBERS_AI", "$NUMBERS_AD", "$NUMBERS_AU", "$NUMBERS_QI",
                                      "$NUMBERS_QD", "$NUMBERS_QU"};
const char *const kOlderTables[] = {
    "$SUMQ",          "$NUMBERS_Q", "$SUMW",    "$NUMBERS_AT",   "$SUME",        "$SUMC",
    "$SUMD",          "$SUMX",      "$NUMBERS", "$NUMBERS_data", "$NUMBERS_idx", "$NUMBERS_docsize",
    "$NUMBERS_config"};

std::string inTable(const std::string &table, const std::string &name) {
    return q(table) + "." + q(name);
}

std::string inSide(const std::string &table, const std::string &name) {
    return q(sideSchema(table)) + "." + q(name);
}

std::string markOf(const std::string &table, Reader r, const char *column) {
    return "(SELECT " + std::string(column) + " FROM " + inSide(table, markTable(table, r)) + ")";
}

// The last queue ID SQLite has given (the queue may be empty).
std::string lastGiven(const std::string &table) {
    return "coalesce((SELECT seq FROM " + q(table) + ".sqlite_sequence WHERE name = '" +
           queueName(table) + "'), 0)";
}

std::string queuedOf(const std::string &table, const char *column) {
    return "(SELECT " + std::string(column) + " FROM " + inTable(table, queuedName(table)) + ")";
}

// Objects of older makings left in the table's file: those named as the side file's would
// stand before them in a statement.
bool holdsOlder(sqlite3 *db, const std::string &table) {
    std::string names;
    for (const char *older : kOlderTriggers)
        names += std::string(names.empty() ? "'" : ",'") + table + older + "'";
    for (const char *older : kOlderTables)
        names += ",'" + table + older + "'";
    return rows(db,
                "SELECT count(*) FROM " + q(table) + ".sqlite_master WHERE name IN (" + names + ")")
               .at(0)
               .at(0) != "0";
}

} // namespace

std::string queueName(std::string_view table) {
    return std::string(table) + "$CHANGES";
}

std::string sideSchema(std::string_view table) {
    return std::string(table) + "$S";
}

std::string sideFileOf(const std::string &tableFile) {
    const std::size_t dot = tableFile.rfind('.'), slash = tableFile.rfind('/');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? tableFile.substr(0, dot) : tableFile) + ".SUM";
}

std::string markTable(std::string_view table, Reader reader) {
    return std::string(table) + (reader == Reader::Summaries ? "$SUMW" : "$NUMBERS_AT");
}

const char *markColumn(Reader reader) {
    return reader == Reader::Summaries ? "W" : "AVT";
}

bool soundSqlite(sqlite3 *db, const std::string &table) {
    return sqlite_raw::holdsObjects(db, table, objects(table)) &&
           rows(db, "SELECT count(*) FROM " + inTable(table, queuedName(table))).at(0).at(0) ==
               "1" &&
           !holdsOlder(db, table);
}

void ensureSqlite(sqlite3 *db, const std::string &table) {
    if (soundSqlite(db, table))
        return;
    const std::string s = q(table) + ".";
    const auto wanted = objects(table);
    sqlite_raw::inSavepoint(db, "kvo_changes", [&] {
        for (const char *trigger : {"$CI", "$CU", "$CD"})
            run(db, "DROP TRIGGER IF EXISTS " + s + q(table + trigger));
        for (const char *older : kOlderTriggers)
            run(db, "DROP TRIGGER IF EXISTS " + s + q(table + older));
        run(db, "DROP VIEW IF EXISTS " + s + q(table + "$SUMV"));
        for (const char *older : kOlderTables)
            run(db, "DROP TABLE IF EXISTS " + s + q(table + older));
        for (const auto &o : wanted) {
            if (o.second.rfind("CREATE TABLE", 0) == 0)
                run(db, "DROP TABLE IF EXISTS " + s + q(o.first));
            run(db, sqlite_raw::inSchema(o.second, table));
        }
        // Nothing queued until a reader raises W; a new TOKEN, so every reader is built again.
        run(db, "INSERT INTO " + inTable(table, queuedName(table)) +
                    " VALUES (-9223372036854775807, lower(hex(randomblob(8))), 0)");
    });
}

void ensureSide(sqlite3 *db, const std::string &table) {
    const std::string token = queuedOf(table, "TOKEN"), side = sideSchema(table);
    sqlite_raw::inSavepoint(db, "kvo_side", [&] {
        const bool follows = sqlite_raw::holdsObjects(db, side, sideObjects(table)) &&
                             rows(db, "SELECT count(*) = 1 AND min(TOKEN) = " + token + " FROM " +
                                          inSide(table, tokenTable(table)))
                                     .at(0)
                                     .at(0) == "1";
        if (!follows) {
            for (const auto &o : sideObjects(table)) {
                run(db, "DROP TABLE IF EXISTS " + inSide(table, o.first));
                run(db, sqlite_raw::inSchema(o.second, side));
            }
            run(db, "INSERT INTO " + inSide(table, tokenTable(table)) + " SELECT " + token);
            return;
        }
        for (Reader r : kReaders) {
            const std::string mark = inSide(table, markTable(table, r));
            run(db, "DELETE FROM " + mark + " WHERE (SELECT count(*) FROM " + mark + ") <> 1 OR " +
                        markColumn(r) + " > " + queuedOf(table, "W") + " OR SEEN < " +
                        queuedOf(table, "TRIMMED") + " OR SEEN > " + lastGiven(table));
        }
    });
}

void raiseQueued(sqlite3 *db, const std::string &table) {
    if (!sqlite3_get_autocommit(db))
        return;
    const std::string newest = "(SELECT max(AVT) FROM " + inTable(table, table) + ")",
                      queued = inTable(table, queuedName(table));
    // Looked at first: a write would wait on the capture's lock for nothing.
    if (rows(db, "SELECT 1 FROM " + queued + " WHERE W < " + newest).empty())
        return;
    run(db, "UPDATE " + queued + " SET W = " + newest + " WHERE W < " + newest);
}

std::string reachable(const std::string &table) {
    return "(SELECT min(W, coalesce((SELECT max(AVT) FROM " + inTable(table, table) +
           "), W)) FROM " + inTable(table, queuedName(table)) + ")";
}

void resetReader(sqlite3 *db, const std::string &table, Reader reader, const std::string &mark) {
    const std::string marks = inSide(table, markTable(table, reader));
    run(db, "DELETE FROM " + marks);
    run(db, "INSERT INTO " + marks + " SELECT " + mark + ", " + lastGiven(table));
}

std::string pendingFrom(const std::string &table, Reader reader) {
    return "FROM " + inTable(table, queueName(table)) + " Q WHERE Q.ID > " +
           markOf(table, reader, "SEEN") +
           " AND Q.AVT <= " + markOf(table, reader, markColumn(reader));
}

void takenIn(sqlite3 *db, const std::string &table, Reader reader) {
    const std::string last = lastGiven(table);
    run(db, "UPDATE " + inSide(table, markTable(table, reader)) + " SET SEEN = " + last);
    for (Reader r : kReaders)
        if (r != reader) // far behind: built again when next used, rather than hold the queue
            run(db, "DELETE FROM " + inSide(table, markTable(table, r)) + " WHERE SEEN < " + last +
                        " - " + std::to_string(kMaxBehind));
}

void trim(sqlite3 *db, const std::string &table) {
    if (!sqlite3_get_autocommit(db))
        return;
    std::string seen;
    for (Reader r : kReaders)
        seen += std::string(seen.empty() ? "" : " UNION ALL ") + "SELECT SEEN FROM " +
                inSide(table, markTable(table, r));
    // Without a reader nothing holds the queue: each is built from the table when next used.
    const std::string upTo =
        "coalesce((SELECT min(SEEN) FROM (" + seen + ")), " + lastGiven(table) + ")";
    // Nothing taken in since the last trim: no write (the capture's lock is not waited on).
    if (rows(db, "SELECT " + upTo + " > TRIMMED FROM " + inTable(table, queuedName(table)))
            .at(0)
            .at(0) != "1")
        return;
    sqlite_raw::inSavepoint(db, "kvo_trim", [&] {
        const std::string to = rows(db, "SELECT " + upTo).at(0).at(0);
        run(db, "DELETE FROM " + inTable(table, queueName(table)) + " WHERE ID <= " + to);
        run(db, "UPDATE " + inTable(table, queuedName(table)) + " SET TRIMMED = " + to +
                    " WHERE TRIMMED < " + to);
    });
}

} // namespace kvo::call_changes
