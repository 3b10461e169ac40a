#include "number_index.h"

#include "call_changes.h"
#include "database.h"
#include "text_util.h"

#include <sqlite3.h>

#include <functional>
#include <set>

namespace kvo::number_index {

namespace {

std::string quoted(const std::string &name) {
    std::string r = "\"";
    for (char c : name)
        r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

constexpr call_changes::Reader kReader = call_changes::Reader::NumberIndex;

const char *const kShadowSuffixes[] = {"_data", "_idx", "_docsize", "_config"};

// The index and its mark live in the table's side file (call_changes.h), without the numbers
// themselves (contentless): a removal gives FTS5 the number from the change queue.
std::string sideOf(const std::string &table) {
    return call_changes::sideSchema(table);
}

// The first column of the first row of sql, or "" (also on a failure).
std::string firstValue(sqlite3 *db, const std::string &sql, bool *failed = nullptr) {
    sqlite3_stmt *st = nullptr;
    std::string value;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        if (auto t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0)))
            value = t;
    }
    if (failed)
        *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    sqlite3_finalize(st);
    return value;
}

bool run(sqlite3 *db, const std::string &sql, std::string &error) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK)
        return true;
    error = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return false;
}

// Runs work; false, with its message in error, when it throws.
bool attempt(const std::function<void()> &work, std::string &error) {
    try {
        work();
        return true;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

// What the file holds of the index: no piece, every piece, or some.
enum class Presence { None, Whole, Partial };

Presence presence(sqlite3 *db, const std::string &table) {
    const std::string fts = ftsName(table);
    std::set<std::string> wanted{fts};
    for (const char *suffix : kShadowSuffixes)
        wanted.insert(fts + suffix);
    sqlite3_stmt *st = nullptr;
    const std::string sql = "SELECT name, sql FROM " + quoted(sideOf(table)) +
                            ".sqlite_master WHERE type = 'table' AND name IN (" +
                            [&] {
                                std::string names;
                                for (const auto &w : wanted)
                                    names += (names.empty() ? "" : ", ") + sqlLiteral(w);
                                return names;
                            }() +
                            ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return Presence::Partial;
    std::size_t found = 0, stray = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        auto text = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
        if (!name)
            continue;
        if (!wanted.count(name)) {
            ++stray;
            continue;
        }
        if (name == fts && (!text || std::string_view(text).find("trigram") == std::string::npos ||
                            std::string_view(text).find("content=''") == std::string::npos))
            ++stray; // an index of another making
        else
            ++found;
    }
    sqlite3_finalize(st);
    if (found == 0 && stray == 0)
        return Presence::None;
    if (found != wanted.size() || stray != 0)
        return Presence::Partial;
    // The queue the index is kept by.
    try {
        return call_changes::soundSqlite(db, table) ? Presence::Whole : Presence::Partial;
    } catch (const std::exception &) {
        return Presence::Partial;
    }
}

// The mark holds one number, and the newest call the index knows is the newest call at or
// below it, unless changes wait in the queue (they may remove that call).
bool inStep(sqlite3 *db, const std::string &table) {
    const std::string s = quoted(table) + ".", side = quoted(sideOf(table)) + ".";
    const std::string mark = "(SELECT AVT FROM " + side + quoted(markName(table)) + ")";
    bool failed = false;
    const std::string same = firstValue(
        db,
        "SELECT (SELECT count(*) FROM " + side + quoted(markName(table)) +
            ") = 1 AND (EXISTS (SELECT 1 " + call_changes::pendingFrom(table, kReader) +
            ") OR (SELECT max(id) FROM " + side + quoted(ftsName(table) + "_docsize") +
            ") IS (SELECT max(AVT) FROM " + s + quoted(table) + " WHERE AVT <= " + mark + "))",
        &failed);
    return !failed && same == "1";
}

} // namespace

std::string ftsName(std::string_view callTable) {
    return std::string(callTable) + "$NUMBERS";
}

std::string ownerOf(std::string_view name) {
    for (const std::string_view suffix :
         {std::string_view("$NUMBERS"), std::string_view("$NUMBERS_AT")})
        if (name.size() > suffix.size() &&
            equalsNoCase(name.substr(name.size() - suffix.size()), suffix))
            return upperAscii(name.substr(0, name.size() - suffix.size()));
    return {};
}

std::string markName(std::string_view callTable) {
    return call_changes::markTable(callTable, kReader);
}

std::string queueName(std::string_view callTable) {
    return call_changes::queueName(callTable);
}

bool answers(std::string_view part) {
    if (part.size() < static_cast<std::size_t>(kShortestPart))
        return false;
    for (unsigned char c : part) {
        if (c >= 0x80 || c < 0x20)
            return false;
        if (c == 's' || c == 'S' || c == 'k' || c == 'K')
            return false;
    }
    return true;
}

std::string matchQuery(std::string_view part) {
    std::string q = "\"";
    for (char c : part)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

bool readySqlite(sqlite3 *db, const std::string &table) {
    return presence(db, table) == Presence::Whole && inStep(db, table);
}

void ensureSqlite(sqlite3 *db, const std::string &table, const std::string &logPath) {
    const Presence p = presence(db, table);
    if (p == Presence::Whole && inStep(db, table))
        return;
    if (!sqlite3_get_autocommit(db))
        return; // built by the next attach outside the transaction
    const std::string s = quoted(table) + ".", side = quoted(sideOf(table)) + ".";
    if (sqlite3_db_readonly(db, sideOf(table).c_str()) != 0)
        return; // read-only, or no side file
    const std::string fts = quoted(ftsName(table)), t = quoted(table);
    std::string error;
    // The queue first (table file), then the index up to the newest call W lets it reach (side
    // file alone); calls past it are left to the next search (catchUpSqlite).
    bool ok =
        attempt(
            [&] {
                call_changes::ensureSqlite(db, table);
                call_changes::ensureSide(db, table);
                call_changes::raiseQueued(db, table);
            },
            error) &&
        run(db, "BEGIN", error) && run(db, "DROP TABLE IF EXISTS " + side + fts, error) &&
        run(db,
            "CREATE VIRTUAL TABLE " + side + fts +
                " USING fts5(DIAL, content='', tokenize='trigram')",
            error) &&
        run(db,
            "INSERT INTO " + side + fts + "(rowid, DIAL) SELECT AVT, DIAL FROM " + s + t +
                " WHERE AVT <= " + call_changes::reachable(table),
            error) &&
        attempt(
            [&] {
                call_changes::resetReader(db, table, kReader,
                                          "coalesce(" + call_changes::reachable(table) + ", 0)");
            },
            error) &&
        run(db, "COMMIT", error);
    if (!ok) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        appendLogEntryOnce(logPath, table,
                           "Table " + table +
                               ": the number index could not be built, number search reads "
                               "every call: " +
                               error);
        return;
    }
    if (p != Presence::None)
        try {
            appendLogEntry(logPath, "Table " + table +
                                        ": the number index was damaged or "
                                        "outdated and has been built again");
        } catch (...) {
        }
}

std::string postgresIndexName(std::string_view table) {
    return lowerAscii(table) + "_dial_trgm";
}

void ensurePostgres(const PgRun &run, const std::string &table, bool russianRules,
                    const std::string &logPath) {
    if (!russianRules)
        return;
    const std::string index = postgresIndexName(table);
    std::string valid, error;
    if (!run("SELECT indisvalid FROM pg_index WHERE indexrelid = to_regclass(" + sqlLiteral(index) +
                 ")",
             &valid, error))
        return;
    if (valid == "t")
        return;
    if (valid == "f" && !run("DROP INDEX " + index, nullptr, error)) {
        appendLogEntryOnce(logPath, table,
                           "Table " + table +
                               ": an invalid number index cannot be dropped: " + error);
        return;
    }
    const std::string where = "SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON "
                              "n.oid = e.extnamespace WHERE e.extname = 'pg_trgm'";
    std::string schema;
    if (!run(where, &schema, error))
        return;
    if (schema.empty()) {
        std::string ignored;
        run("CREATE EXTENSION IF NOT EXISTS pg_trgm", nullptr, ignored);
        run(where, &schema, error);
    }
    if (schema.empty()) {
        appendLogEntryOnce(
            logPath, "",
            "PostgreSQL: the extension pg_trgm is not there and cannot be created here; "
            "number search reads every call (CREATE EXTENSION pg_trgm, by its owner, "
            "makes it fast)");
        return;
    }
    if (!run("CREATE INDEX IF NOT EXISTS " + index + " ON " + lowerAscii(table) +
                 " USING gin ((dial COLLATE \"RU\") " + quoted(schema) + ".gin_trgm_ops)",
             nullptr, error))
        appendLogEntryOnce(logPath, table,
                           "Table " + table +
                               ": the number index could not be made, number search reads "
                               "every call: " +
                               error);
}

void catchUpSqlite(sqlite3 *db, const std::string &table) {
    if (!sqlite3_get_autocommit(db) || sqlite3_db_readonly(db, sideOf(table).c_str()) != 0)
        return;
    const std::string s = quoted(table) + ".",
                      mark = quoted(sideOf(table)) + "." + quoted(markName(table));
    const std::string fts = quoted(sideOf(table)) + "." + quoted(ftsName(table));
    const std::string reach = call_changes::reachable(table);
    std::string error;
    const std::string pending = call_changes::pendingFrom(table, kReader);
    // Each step writes one file (call_changes.h); a failed raise or trim leaves the mark short
    // or the queue longer, and the search reads the calls past the mark itself.
    attempt([&] { call_changes::raiseQueued(db, table); }, error);
    // One snapshot: the calls added are exactly those the new mark covers. The queue first, in
    // the order of the changes: a removal gives FTS5 the number as it was indexed.
    bool ok =
        run(db, "BEGIN", error) &&
        run(db,
            "INSERT INTO " + fts + "(" + quoted(ftsName(table)) +
                ", rowid, DIAL) SELECT CASE WHEN Q.S < 0 THEN 'delete' END, Q.AVT, Q.DIAL " +
                pending + " ORDER BY Q.ID",
            error) &&
        attempt([&] { call_changes::takenIn(db, table, kReader); }, error) &&
        run(db,
            "INSERT INTO " + fts + "(rowid, DIAL) SELECT AVT, DIAL FROM " + s + quoted(table) +
                " WHERE AVT > (SELECT AVT FROM " + mark + ") AND AVT <= " + reach,
            error) &&
        run(db, "UPDATE " + mark + " SET AVT = " + reach + " WHERE AVT < " + reach, error) &&
        run(db, "COMMIT", error);
    if (!ok && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    attempt([&] { call_changes::trim(db, table); }, error);
}

Form formFor(Database &db, const std::string &table) {
    if (db.engine() != Engine::Sqlite)
        return Form::Like;
    const std::string name = upperAscii(table);
    // Naming the mark attaches the side file, which runs ensureSqlite when the index is due.
    try {
        db.queryValue("SELECT count(*) FROM " + quoted(markName(name)));
    } catch (const DbError &) {
        return Form::Like; // no side file or no index: the search reads every call
    }
    auto *handle = static_cast<sqlite3 *>(db.nativeHandle());
    if (!handle || presence(handle, name) != Presence::Whole)
        return Form::Like;
    // Queued changes first, so the index can be judged whole. A failure (a lock) leaves the
    // calls past the mark and the queued ones to the statement's tail.
    catchUpSqlite(handle, name);
    return readySqlite(handle, name) ? Form::Trigram : Form::Like;
}

} // namespace kvo::number_index
