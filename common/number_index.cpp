#include "number_index.h"

#include "database.h"
#include "text_util.h"

#include <sqlite3.h>

#include <mutex>
#include <set>

namespace kvo::number_index {

namespace {

std::string quoted(const std::string &name) {
    std::string r = "\"";
    for (char c : name)
        r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

// The pieces of the index in the call table's file; a new form of the index gets new names, so
// an older one is taken for damaged and built again.
struct Names {
    std::string fts, mark, queue, insertTrigger, deleteTrigger, updateTrigger;
};

Names namesOf(const std::string &table) {
    const std::string fts = ftsName(table);
    return {fts, markName(table), queueName(table), fts + "_QI", fts + "_QD", fts + "_QU"};
}

const char *const kShadowSuffixes[] = {"_data", "_idx", "_docsize", "_config"};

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

// What the file holds of the index: no piece, every piece, or some.
enum class Presence { None, Whole, Partial };

Presence presence(sqlite3 *db, const std::string &table) {
    const Names n = namesOf(table);
    std::set<std::string> wanted{n.fts,           n.mark,          n.queue,
                                 n.insertTrigger, n.deleteTrigger, n.updateTrigger};
    for (const char *suffix : kShadowSuffixes)
        wanted.insert(n.fts + suffix);
    sqlite3_stmt *st = nullptr;
    const std::string sql = "SELECT name, sql FROM " + quoted(table) +
                            ".sqlite_master WHERE name LIKE " + sqlLiteral(n.fts + "%");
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
        if (name == n.fts && (!text || std::string_view(text).find("trigram") == std::string::npos))
            ++stray; // an index of another making
        else
            ++found;
    }
    sqlite3_finalize(st);
    if (found == 0 && stray == 0)
        return Presence::None;
    return found == wanted.size() && stray == 0 ? Presence::Whole : Presence::Partial;
}

// The mark holds one number, and the newest call the index knows is the newest call at or
// below it, unless changes wait in the queue (they may remove that call).
bool inStep(sqlite3 *db, const std::string &table) {
    const std::string s = quoted(table) + ".";
    const std::string mark = "(SELECT AVT FROM " + s + quoted(markName(table)) + ")";
    bool failed = false;
    const std::string same = firstValue(
        db,
        "SELECT (SELECT count(*) FROM " + s + quoted(markName(table)) +
            ") = 1 AND (EXISTS (SELECT 1 FROM " + s + quoted(namesOf(table).queue) +
            ") OR (SELECT max(id) FROM " + s + quoted(ftsName(table) + "_docsize") +
            ") IS (SELECT max(AVT) FROM " + s + quoted(table) + " WHERE AVT <= " + mark + "))",
        &failed);
    return !failed && same == "1";
}

std::string logOnceKey(const std::string &logPath, const std::string &table) {
    return logPath + "\n" + table;
}

// A failure to build is written once per table and process: a file that cannot be written is
// met again at every attach.
void logOnce(const std::string &logPath, const std::string &table, const std::string &text) {
    static std::mutex m;
    static std::set<std::string> written;
    {
        std::lock_guard<std::mutex> lock(m);
        if (!written.insert(logOnceKey(logPath, table)).second)
            return;
    }
    try {
        appendLogEntry(logPath, text);
    } catch (...) {
    }
}

} // namespace

std::string ftsName(std::string_view callTable) {
    return std::string(callTable) + "$NUMBERS";
}

std::string markName(std::string_view callTable) {
    return ftsName(callTable) + "_AT";
}

std::string queueName(std::string_view callTable) {
    return ftsName(callTable) + "_Q";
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
    const std::string s = quoted(table) + ".";
    if (sqlite3_db_readonly(db, table.c_str()) == 1)
        return;
    const Names n = namesOf(table);
    const std::string fts = quoted(n.fts), t = quoted(table);
    // Calls past the mark are left to the next search (catchUpSqlite): a call stored costs the
    // trigger's look at the mark only. Calls at or below it that change are queued, as they were
    // (-1) and as they are (1), for the next search: every connection parses each trigger, the
    // capture's one per line, so they stay short and never name the FTS5 table.
    const std::string mark = "(SELECT AVT FROM " + quoted(n.mark) + ")";
    const std::string queue = "INSERT INTO " + quoted(n.queue) + " VALUES ";
    std::string error;
    // Triggers first: they alone can stop the capture from storing a call, and they always go.
    bool ok = run(db, "BEGIN", error); // locks this file alone, at its first write
    // "_AI", "_AD", "_AU": triggers of an older making, which wrote to the FTS5 table.
    for (const std::string &trigger : {n.insertTrigger, n.deleteTrigger, n.updateTrigger,
                                       n.fts + "_AI", n.fts + "_AD", n.fts + "_AU"})
        ok = ok && run(db, "DROP TRIGGER IF EXISTS " + s + quoted(trigger), error);
    ok = ok && run(db, "DROP TABLE IF EXISTS " + s + fts, error) &&
         run(db, "DROP TABLE IF EXISTS " + s + quoted(n.mark), error) &&
         run(db, "DROP TABLE IF EXISTS " + s + quoted(n.queue), error);
    ok =
        ok &&
        run(db,
            "CREATE VIRTUAL TABLE " + s + fts + " USING fts5(DIAL, content=" + sqlLiteral(table) +
                ", content_rowid='AVT', tokenize='trigram')",
            error) &&
        run(db, "INSERT INTO " + s + fts + "(" + fts + ") VALUES ('rebuild')", error) &&
        run(db, "CREATE TABLE " + s + quoted(n.mark) + " (AVT INTEGER NOT NULL)", error) &&
        run(db, "INSERT INTO " + s + quoted(n.mark) + " SELECT coalesce(max(AVT), 0) FROM " + s + t,
            error) &&
        run(db, "CREATE TABLE " + s + quoted(n.queue) + " (S INTEGER NOT NULL, AVT, DIAL)",
            error) &&
        run(db,
            "CREATE TRIGGER " + s + quoted(n.insertTrigger) + " AFTER INSERT ON " + t +
                " WHEN new.AVT <= " + mark + " BEGIN " + queue + "(1, new.AVT, new.DIAL); END",
            error) &&
        run(db,
            "CREATE TRIGGER " + s + quoted(n.deleteTrigger) + " AFTER DELETE ON " + t + " BEGIN " +
                queue + "(-1, old.AVT, old.DIAL); END",
            error) &&
        run(db,
            "CREATE TRIGGER " + s + quoted(n.updateTrigger) + " AFTER UPDATE OF AVT, DIAL ON " + t +
                " BEGIN " + queue + "(-1, old.AVT, old.DIAL), (1, new.AVT, new.DIAL); END",
            error) &&
        run(db, "COMMIT", error);
    if (!ok) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        logOnce(logPath, table,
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
        logOnce(logPath, table,
                "Table " + table + ": an invalid number index cannot be dropped: " + error);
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
        logOnce(logPath, "",
                "PostgreSQL: the extension pg_trgm is not there and cannot be created here; "
                "number search reads every call (CREATE EXTENSION pg_trgm, by its owner, "
                "makes it fast)");
        return;
    }
    if (!run("CREATE INDEX IF NOT EXISTS " + index + " ON " + lowerAscii(table) +
                 " USING gin ((dial COLLATE \"RU\") " + quoted(schema) + ".gin_trgm_ops)",
             nullptr, error))
        logOnce(logPath, table,
                "Table " + table +
                    ": the number index could not be made, number search reads "
                    "every call: " +
                    error);
}

void catchUpSqlite(sqlite3 *db, const std::string &table) {
    if (!sqlite3_get_autocommit(db) || sqlite3_db_readonly(db, table.c_str()) == 1)
        return;
    const std::string s = quoted(table) + ".", mark = s + quoted(markName(table));
    const std::string fts = quoted(ftsName(table));
    std::string error;
    const std::string queue = s + quoted(namesOf(table).queue);
    // One snapshot: the calls added are exactly those the new mark covers. The queue first, in
    // the order of the changes, and only for calls the index holds (at or below the mark, which
    // has not moved since they were queued): a removal gives FTS5 the number as it was indexed.
    bool ok = run(db, "BEGIN", error) &&
              run(db,
                  "INSERT INTO " + s + fts + "(" + fts +
                      ", rowid, DIAL) SELECT CASE WHEN S < 0 THEN 'delete' END, AVT, DIAL FROM " +
                      queue + " WHERE AVT <= (SELECT AVT FROM " + mark + ") ORDER BY rowid",
                  error) &&
              run(db, "DELETE FROM " + queue, error) &&
              run(db,
                  "INSERT INTO " + s + fts + "(rowid, DIAL) SELECT AVT, DIAL FROM " + s +
                      quoted(table) + " WHERE AVT > (SELECT AVT FROM " + mark + ")",
                  error) &&
              run(db,
                  "UPDATE " + mark + " SET AVT = (SELECT coalesce(max(AVT), 0) FROM " + s +
                      quoted(table) + ") WHERE AVT < (SELECT coalesce(max(AVT), 0) FROM " + s +
                      quoted(table) + ")",
                  error) &&
              run(db, "COMMIT", error);
    if (!ok && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

Form formFor(Database &db, const std::string &table) {
    if (db.engine() != Engine::Sqlite)
        return Form::Like;
    // Attaching the table runs ensureSqlite when the index is due.
    db.queryValue("SELECT AVT FROM " + table + " WHERE AVT IS NULL");
    auto *handle = static_cast<sqlite3 *>(db.nativeHandle());
    const std::string name = upperAscii(table);
    if (!handle || presence(handle, name) != Presence::Whole)
        return Form::Like;
    // Queued changes first, so the index can be judged whole. A failure (a lock) leaves the
    // calls past the mark and the queued ones to the statement's tail.
    catchUpSqlite(handle, name);
    return readySqlite(handle, name) ? Form::Trigram : Form::Like;
}

} // namespace kvo::number_index
