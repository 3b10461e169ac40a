#include "call_changes.h"

#include "sqlite_raw.h"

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

// The objects as SQLite keeps their text in sqlite_master (no schema): the tables first.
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
    std::string below;
    for (Reader r : kReaders) {
        const std::string mark = markTable(table, r);
        out.push_back({mark, "CREATE TABLE " + q(mark) + " (" + markColumn(r) +
                                 " INTEGER NOT NULL, SEEN INTEGER NOT NULL)"});
        below += std::string(below.empty() ? "" : " OR ") + "NEW.AVT <= (SELECT " + markColumn(r) +
                 " FROM " + q(mark) + ")";
    }
    const std::string insert = "INSERT INTO " + queue + " VALUES ";
    // A call stored past every mark fires nothing but the WHEN.
    out.push_back({table + "$CI", "CREATE TRIGGER " + q(table + "$CI") + " AFTER INSERT ON " + t +
                                      " WHEN " + below + " BEGIN " + insert + queued("NEW.", 1) +
                                      "; END"});
    // Changes past the marks are queued too (no look at them) and passed over when taken in.
    out.push_back({table + "$CU", "CREATE TRIGGER " + q(table + "$CU") +
                                      " AFTER UPDATE OF AVT, DAT_RING, EXT, CO, DIAL, DURATION, "
                                      "COST ON " +
                                      t + " BEGIN " + insert + queued("OLD.", -1) + ", " +
                                      queued("NEW.", 1) + "; END"});
    out.push_back({table + "$CD", "CREATE TRIGGER " + q(table + "$CD") + " AFTER DELETE ON " + t +
                                      " BEGIN " + insert + queued("OLD.", -1) + "; END"});
    return out;
}

// Triggers and tables of older makings of the summaries and the number index.
const char *const kOlderTriggers[] = {"$SI",         "$SU",         "$SD",         "$SV",
                                      "$NUMBERS_AI", "$NUMBERS_AD", "$NUMBERS_AU", "$NUMBERS_QI",
                                      "$NUMBERS_QD", "$NUMBERS_QU"};
const char *const kOlderTables[] = {"$SUMQ", "$NUMBERS_Q"};

std::string markOf(const std::string &table, Reader r, const char *column) {
    return "(SELECT " + std::string(column) + " FROM " + q(table) + "." + q(markTable(table, r)) +
           ")";
}

} // namespace

std::string queueName(std::string_view table) {
    return std::string(table) + "$CHANGES";
}

std::string markTable(std::string_view table, Reader reader) {
    return std::string(table) + (reader == Reader::Summaries ? "$SUMW" : "$NUMBERS_AT");
}

const char *markColumn(Reader reader) {
    return reader == Reader::Summaries ? "W" : "AVT";
}

bool soundSqlite(sqlite3 *db, const std::string &table) {
    return sqlite_raw::holdsObjects(db, table, objects(table));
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
    });
}

void resetReader(sqlite3 *db, const std::string &table, Reader reader, long long mark) {
    const std::string s = q(table) + ".", marks = s + q(markTable(table, reader));
    run(db, "DELETE FROM " + marks);
    run(db, "INSERT INTO " + marks + " SELECT " + std::to_string(mark) +
                ", coalesce(max(ID), 0) FROM " + s + q(queueName(table)));
}

std::string pendingFrom(const std::string &table, Reader reader) {
    return "FROM " + q(table) + "." + q(queueName(table)) + " Q WHERE Q.ID > " +
           markOf(table, reader, "SEEN") +
           " AND Q.AVT <= " + markOf(table, reader, markColumn(reader));
}

void takenIn(sqlite3 *db, const std::string &table, Reader reader) {
    const std::string s = q(table) + ".", queue = s + q(queueName(table));
    const std::string last = "(SELECT coalesce(max(ID), 0) FROM " + queue + ")";
    run(db, "UPDATE " + s + q(markTable(table, reader)) + " SET SEEN = " + last);
    std::string seen;
    for (Reader r : kReaders) {
        const std::string mark = s + q(markTable(table, r));
        if (r != reader) // far behind: built again when next used, rather than hold the queue
            run(db, "DELETE FROM " + mark + " WHERE SEEN < " + last + " - " +
                        std::to_string(kMaxBehind));
        seen += std::string(seen.empty() ? "" : " UNION ALL ") + "SELECT SEEN FROM " + mark;
    }
    run(db, "DELETE FROM " + queue + " WHERE ID <= (SELECT min(SEEN) FROM (" + seen + "))");
}

} // namespace kvo::call_changes
