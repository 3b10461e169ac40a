// The SQLite back end: each table a file of its own in Base/, attached to one in-memory
// connection while statements need it.
#include "engine.h"

#include "call_changes.h"
#include "call_summary.h"
#include "number_index.h"
#include "schema.h"
#include "sql_dialect.h"
#include "text_util.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace kvo {

struct Attached {
    std::string name;
    unsigned long long lastUse = 0;
    int openCursors = 0;
};

namespace {

bool isTextType(const std::string &upperType) {
    for (const char *prefix : {"VARCHAR", "CHAR", "TEXT", "MEMO", "NVARCHAR", "CLOB"})
        if (upperType.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A declared type that begins with the upper-case word (ASCII letter case ignored).
bool declaredAs(const char *decl, const char *word) {
    for (; *word; ++decl, ++word)
        if (*decl == '\0' || (*decl & ~0x20) != *word)
            return false;
    return true;
}

int busyHandler(void *, int count) {
    if (count >= Database::kLockRetries)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(Database::kLockRetryMs));
    return 1;
}

// SUM over a TIME column: seconds added up, shown as hh:mm:ss with hours past 24 if need be.
struct TimeSum {
    long long seconds;
    bool any;
};

void sumTimeStep(sqlite3_context *ctx, int, sqlite3_value **argv) {
    auto *acc = static_cast<TimeSum *>(sqlite3_aggregate_context(ctx, sizeof(TimeSum)));
    if (!acc || sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    auto text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    long long h = 0, m = 0, s = 0;
    if (text && std::sscanf(text, "%lld:%lld:%lld", &h, &m, &s) == 3) {
        acc->seconds += h * 3600 + m * 60 + s;
        acc->any = true;
    }
}

void sumTimeFinal(sqlite3_context *ctx) {
    auto *acc = static_cast<TimeSum *>(sqlite3_aggregate_context(ctx, 0));
    if (!acc || !acc->any) {
        sqlite3_result_null(ctx);
        return;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", acc->seconds / 3600,
                  (acc->seconds / 60) % 60, acc->seconds % 60);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

} // namespace

struct SqliteEngine;
struct KeptStatement;

// A statement's rows; the tables it reads stay attached while it is open.
class SqliteRows : public RowSource {
public:
    // kept: the statement as the engine keeps it for its next run (its tables are the kept
    // statement's), nullptr for a statement of this cursor alone. reused: a kept statement
    // prepared for an earlier cursor.
    SqliteRows(std::shared_ptr<SqliteEngine> db, sqlite3_stmt *stmt,
               std::vector<std::string> tables, KeptStatement *kept, bool reused);
    ~SqliteRows() override;
    int columnCount() const override;
    std::string columnName(int col) const override;
    ColumnKind columnKind(int col) const override;
    bool next() override;
    std::string text(int col) const override;
    std::string rawText(int col) const override;
    bool isNull(int col) const override;
    long long integer(int col) const override;
    double real(int col) const override;

private:
    // A reused statement learns of a schema changed since its preparation only when it runs:
    // before its columns are told it takes its first step, whose outcome next() gives.
    void stepAhead() const;

    const std::vector<std::string> &tables() const;

    std::shared_ptr<SqliteEngine> db_;
    sqlite3_stmt *stmt_;
    std::vector<std::string> tables_;
    KeptStatement *kept_;
    mutable bool stepped_;     // a step has been taken (or is not needed before the columns)
    mutable int aheadRc_ = -1; // the outcome of the step taken ahead, until next() gives it
    mutable std::string aheadError_;
};

// A query's statement translated and prepared once and run again by its dialect text. Only a
// statement that no cursor has open is handed out; a cursor gives it back reset, its values
// cleared.
struct KeptStatement {
    sqlite3_stmt *stmt = nullptr;
    std::vector<std::string> named;  // the tables as the text names them
    std::vector<std::string> tables; // what the engine attached for them
    std::vector<std::string> files;  // those that were table files (the others name no table)
    unsigned long long generation = 0;
    unsigned long long lastUse = 0;
    bool inUse = false;
};

// Each table a file of its own, attached to an in-memory connection as statements need it.
struct SqliteEngine : Backend, std::enable_shared_from_this<SqliteEngine> {
    sqlite3 *db = nullptr;
    std::string base;
    std::vector<Attached> attached;
    std::set<std::string> timeColumns;                        // TIME columns of attached tables
    std::map<std::string, std::set<std::string>> textColumns; // per directory table
    std::vector<std::string> unlearnt; // tables attached since, their columns not read yet
    std::string orderCollation;
    unsigned long long clock = 0;
    bool tendCallTables = true;           // see DatabaseSettings
    std::set<std::string> summaryReady;   // call tables whose summary was found sound on attach
    std::set<std::string> sides;          // call tables whose side file is attached
    std::set<std::string> summaryCounted; // call tables whose summaries' numbers of calls were
                                          // compared with the table's on this connection

    // Kept statements by dialect text. A translation reads the columns learnt of attached
    // tables and the order collation: each attach, each reading of columns and each change of
    // the collation starts a new generation, and a statement of an older one is translated and
    // prepared anew. What a statement names SQLite itself checks
    // at each run (a detached table, a schema changed by another process).
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    // A kept statement stays where it is while a cursor has it (a node of the map).
    std::unordered_map<std::string, KeptStatement, TextHash, std::equal_to<>> kept;
    unsigned long long generation = 0;
    static constexpr std::size_t kKeptStatements = 64;

    ~SqliteEngine() override {
        for (auto &[text, k] : kept)
            sqlite3_finalize(k.stmt);
        if (db)
            sqlite3_close_v2(db);
    }

    [[noreturn]] void fail(const std::string &context = {}) const {
        std::string msg = db ? sqlite3_errmsg(db) : "database not open";
        if (!context.empty())
            msg += " (" + context + ")";
        if (::access(base.c_str(), W_OK) != 0)
            msg += " [database folder is not writable: " + base + "]";
        throw DbError(msg, failureOf(db ? sqlite3_extended_errcode(db) : SQLITE_ERROR));
    }

    // A lock another connection holds is no refusal of the statement.
    static DbFailure failureOf(int rc) {
        const int primary = rc & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? DbFailure::Busy
                                                                  : DbFailure::Refused;
    }

    void run(const std::string &sql) {
        char *err = nullptr;
        if (int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            throw DbError(msg, failureOf(rc));
        }
    }

    Attached *find(const std::string &name) {
        for (auto &a : attached)
            if (a.name == name)
                return &a;
        return nullptr;
    }

    // The file of a table, "" when there is none or the name is not a plain table name.
    std::string fileFor(std::string_view table) const {
        if (!isPlainTableName(table))
            return {};
        std::string upper = upperAscii(table);
        std::string path = base + upper + ".DAT";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return path;
        // Files copied from elsewhere may carry another letter case.
        if (DIR *dir = ::opendir(base.c_str())) {
            while (dirent *e = ::readdir(dir)) {
                if (tableNameOfFile(e->d_name) == upper) {
                    path = base + e->d_name;
                    ::closedir(dir);
                    return path;
                }
            }
            ::closedir(dir);
        }
        return {};
    }

    // A file with its write-ahead log and shared memory, as far as they are there.
    static void removeFiles(const std::string &path) {
        for (const char *suffix : {"", "-wal", "-shm"})
            ::unlink((path + suffix).c_str());
    }

    // The program directory is the parent of Base/.
    std::string errorLogPath() const { return programDirOf(base) + "Temp/Error.log"; }

    // Learns the TIME columns (for SUM) and, of a directory table, the text columns (for the
    // order collation).
    void loadColumns(const std::string &name) {
        ++generation;
        sqlite3_stmt *st = nullptr;
        std::string sql = "PRAGMA \"" + name + "\".table_info(\"" + name + "\")";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return;
        std::set<std::string> text;
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto type = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
            auto col = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            if (!type || !col)
                continue;
            std::string t = upperAscii(type);
            if (t.rfind("TIME", 0) == 0)
                timeColumns.insert(upperAscii(col));
            else if (isTextType(t))
                text.insert(upperAscii(col));
        }
        sqlite3_finalize(st);
        if (isDirectoryTable(name))
            textColumns[name] = std::move(text);
    }

    // Makes sure of the table's indexes: a look at the schema when they are there, which is
    // every time but the first. A unique key that the rows break gets a plain index and one
    // line in the error log; any other failure (a read-only file, a lock held too long) leaves
    // the table as it is, usable without them, and the next attach tries again.
    void ensureIndexes(const std::string &name) {
        auto defs = indexesOf(name);
        if (defs.empty())
            return;
        std::set<std::string> present;
        sqlite3_stmt *st = nullptr;
        std::string sql = "SELECT name FROM \"" + name + "\".sqlite_master WHERE type = 'index'";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return;
        while (sqlite3_step(st) == SQLITE_ROW)
            if (auto n = reinterpret_cast<const char *>(sqlite3_column_text(st, 0)))
                present.insert(upperAscii(n));
        sqlite3_finalize(st);
        for (const auto &def : defs) {
            std::string index = name + "_" + def.suffix;
            if (present.count(index))
                continue;
            std::string columns = def.columns;
            if (columns.find("%C") != std::string::npos) {
                // Made only where the collation is known: any connection may read the table.
                if (orderCollation.empty())
                    continue;
                for (std::size_t at; (at = columns.find("%C")) != std::string::npos;)
                    columns.replace(at, 2, " COLLATE \"" + orderCollation + "\"");
            }
            auto create = [&](bool unique) {
                std::string q = std::string("CREATE ") + (unique ? "UNIQUE " : "") +
                                "INDEX IF NOT EXISTS \"" + name + "\".\"" + index + "\" ON \"" +
                                name + "\" (" + columns + ")";
                return sqlite3_exec(db, q.c_str(), nullptr, nullptr, nullptr);
            };
            int rc = create(def.unique);
            if (rc == SQLITE_CONSTRAINT_UNIQUE && create(false) == SQLITE_OK) {
                try {
                    appendLogEntry(errorLogPath(), "Table " + name + " holds repeated keys in (" +
                                                       columns + "): index " + index +
                                                       " made without UNIQUE");
                } catch (...) {
                }
            }
        }
    }

    // Frees one attach slot, sparing the tables the statement needs and those in use. Inside a
    // transaction nothing is detached (SQLite could not, and the transaction holds its tables).
    // A call table's side file takes a slot of its own.
    void makeRoom(const std::vector<std::string> &needed) {
        while (attached.size() + sides.size() >= static_cast<std::size_t>(Database::kMaxAttached)) {
            if (!sqlite3_get_autocommit(db))
                throw DbError("Too many tables in use at once inside a transaction");
            Attached *victim = nullptr;
            for (auto &a : attached) {
                if (a.openCursors > 0 ||
                    std::find(needed.begin(), needed.end(), a.name) != needed.end())
                    continue;
                if (!victim || a.lastUse < victim->lastUse)
                    victim = &a;
            }
            if (!victim)
                throw DbError("Too many tables in use at once");
            detach(victim->name);
        }
    }

    void detach(const std::string &name) {
        if (sides.count(name)) {
            run("DETACH DATABASE \"" + call_changes::sideSchema(name) + "\"");
            sides.erase(name);
        }
        run("DETACH DATABASE \"" + name + "\"");
        summaryReady.erase(name);
        attached.erase(std::remove_if(attached.begin(), attached.end(),
                                      [&](const Attached &a) { return a.name == name; }),
                       attached.end());
    }

    void attach(const std::string &name, const std::string &path) {
        attachFile(name, path);
        attached.push_back({name, ++clock, 0});
    }

    // A call table's side file (call_changes.h), attached after the table and detached with it.
    void attachSide(const std::string &name, const std::string &tablePath) {
        attachFile(call_changes::sideSchema(name), call_changes::sideFileOf(tablePath));
        sides.insert(name);
    }

    // Attaches path as schema and sets its journal; detached again when that fails.
    void attachFile(const std::string &name, const std::string &path) {
        std::string lit;
        for (char c : path)
            lit += c == '\'' ? std::string("''") : std::string(1, c);
        run("ATTACH DATABASE '" + lit + "' AS \"" + name + "\"");
        try {
            try {
                run("PRAGMA \"" + name + "\".journal_mode=WAL");
            } catch (const DbError &) {
                // A read-only file, or one first met inside a transaction, keeps its journal
                // mode; a file that cannot even be read must not stay attached.
                sqlite3_stmt *st = nullptr;
                std::string probe = "SELECT count(*) FROM \"" + name + "\".sqlite_master";
                bool readable =
                    sqlite3_prepare_v2(db, probe.c_str(), -1, &st, nullptr) == SQLITE_OK &&
                    sqlite3_step(st) == SQLITE_ROW;
                sqlite3_finalize(st);
                if (!readable)
                    throw;
            }
            // SQLite refuses this inside a transaction; there the build's default holds
            // (FULL in Debian's), and the capture library never stores inside one.
            if (sqlite3_get_autocommit(db))
                run("PRAGMA \"" + name + "\".synchronous=FULL");
        } catch (...) {
            sqlite3_exec(db, ("DETACH DATABASE \"" + name + "\"").c_str(), nullptr, nullptr,
                         nullptr);
            throw;
        }
    }

    // What a call table carries in its own file beyond its rows and indexes, made sure of on
    // every attach by a reader: the added columns and the change queue (common/call_changes.h).
    void prepareCallTable(const std::string &name) {
        if (tendCallTables && isCallTableName(name))
            summary::prepareTableSqlite(db, name);
    }

    // The side file of an attached call table, attached when a statement first names its
    // summaries or its number index, which are made sure of then (common/call_summary.h,
    // common/number_index.h). So a statement of the calls alone takes one attach slot. False
    // when it cannot be attached (a read-only folder, no slot free inside a transaction).
    bool ensureSide(const std::string &name, const std::vector<std::string> &needed) {
        if (sides.count(name))
            return true;
        if (!tendCallTables || !isCallTableName(name))
            return false;
        try {
            makeRoom(needed);
            attachSide(name, fileFor(name));
        } catch (const DbError &) {
            return false; // the charts and the search read the calls
        }
        if (summary::ensureSqlite(db, name))
            summaryReady.insert(name);
        number_index::ensureSqlite(db, name, errorLogPath());
        return true;
    }

    // Attaches the tables a statement names, learning their columns and making sure of their
    // indexes once per attach. A summary named ("T$SUM") stands for its call table, which must
    // then have a sound summary; a table of its number index too stands for it.
    void ensureAttached(std::vector<std::string> &tables) {
        std::vector<std::string> summaries, indexed;
        for (auto &t : tables)
            if (std::string owner = summary::ownerOf(t); !owner.empty()) {
                t = owner;
                summaries.push_back(owner);
            } else if (owner = number_index::ownerOf(t); !owner.empty()) {
                t = owner;
                indexed.push_back(owner);
            }
        for (const auto &t : tables) {
            if (Attached *a = find(t)) {
                a->lastUse = ++clock;
                continue;
            }
            std::string path = fileFor(t);
            if (path.empty())
                continue; // the engine reports the missing table itself
            makeRoom(tables);
            attach(t, path);
            prepareCallTable(t);
            // Its columns are read when a statement first asks about them (most never do).
            unlearnt.push_back(t);
            ++generation;
            // A call table's indexes too are its readers' to make when it is not tended: an
            // index made on a long table would hold up the line being stored.
            if (tendCallTables || !isCallTableName(t))
                ensureIndexes(t);
        }
        for (const auto &t : indexed)
            if (find(t))
                ensureSide(t, tables);
        for (const auto &t : summaries) {
            if (!find(t) || !ensureSide(t, tables) || !summaryReady.count(t) ||
                !summary::catchUpSqlite(db, t, !summaryCounted.count(t)))
                throw DbError("Table " + t + " has no summary to read");
            summaryCounted.insert(t);
        }
    }

    // asked: set when the translation looked at a column's kind, when wanted.
    sql::Translation translate(std::string_view text, const std::vector<std::string> &scope,
                               bool *asked = nullptr) {
        auto isTime = [this, asked](std::string_view c) {
            if (asked)
                *asked = true;
            return timeColumns.count(std::string(c)) > 0;
        };
        auto isText = [this, &scope, asked](std::string_view c) {
            if (asked)
                *asked = true;
            for (const auto &t : scope) {
                auto it = textColumns.find(t);
                if (it != textColumns.end() && it->second.count(std::string(c)))
                    return true;
            }
            return false;
        };
        try {
            return sql::translate(text, isTime, orderCollation, isText);
        } catch (const std::invalid_argument &e) {
            throw DbError(e.what());
        }
    }

    // Translates, attaches the tables named and translates again once their columns are read,
    // unless the text asked about no column (an insert of values: the long texts of kvo-import
    // and the capture's one line are read once, and no table's columns are read for them).
    // named: the tables as the text names them, when wanted.
    sql::Translation prepareText(std::string_view text, std::vector<std::string> *named = nullptr) {
        bool asked = false;
        sql::Translation t = translate(text, {}, &asked);
        if (t.kind != sql::StatementKind::Other)
            return t;
        if (named)
            *named = t.tables;
        ensureAttached(t.tables);
        if (!asked)
            return t; // t.tables as ensureAttached left them, as below
        for (const auto &name : unlearnt)
            if (find(name))
                loadColumns(name);
        unlearnt.clear();
        sql::Translation r = translate(text, t.tables);
        r.tables = t.tables; // a summary's call table stays attached while its rows are read
        return r;
    }

    // Prepares the one statement of a text; refuses, running nothing, a text with more.
    sqlite3_stmt *prepareOne(const std::string &text) {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, &tail) != SQLITE_OK)
            fail();
        sqlite3_stmt *more = nullptr;
        int rc = tail && *tail ? sqlite3_prepare_v2(db, tail, -1, &more, nullptr) : SQLITE_OK;
        if (rc != SQLITE_OK || more) {
            sqlite3_finalize(more);
            sqlite3_finalize(st);
            throw DbError("One statement at a time: text follows the \";\"");
        }
        return st;
    }

    // Steps a statement; lock waits are the busy handler's, a stale WAL snapshot is retried.
    int step(sqlite3_stmt *st) {
        for (int attempt = 0;; ++attempt) {
            int rc = sqlite3_step(st);
            if ((rc == SQLITE_BUSY_SNAPSHOT || rc == SQLITE_BUSY_RECOVERY) &&
                attempt < Database::kLockRetries) {
                sqlite3_reset(st);
                std::this_thread::sleep_for(std::chrono::milliseconds(Database::kLockRetryMs));
                continue;
            }
            return rc;
        }
    }

    Engine kind() const override { return Engine::Sqlite; }

    int exec(std::string_view text) override {
        sql::Translation t = prepareText(text);
        if (t.kind != sql::StatementKind::Other && !sqlite3_get_autocommit(db))
            throw DbError("Tables are not created or dropped inside a transaction");
        if (t.kind == sql::StatementKind::CreateTable) {
            std::string path = base + t.table + ".DAT";
            if (!fileFor(t.table).empty())
                throw DbError("Table " + t.table + " already exists");
            makeRoom({});
            // A side file left by a table of the same name is no longer of use.
            removeFiles(call_changes::sideFileOf(path));
            attach(t.table, path);
            try {
                run(t.sql);
                prepareCallTable(t.table);
                ensureSide(t.table, {t.table});
                loadColumns(t.table);
                ensureIndexes(t.table);
            } catch (...) {
                try {
                    detach(t.table);
                } catch (...) {
                }
                removeFiles(path);
                removeFiles(call_changes::sideFileOf(path));
                throw;
            }
            return 0;
        }
        if (t.kind == sql::StatementKind::DropTable) {
            std::string path = fileFor(t.table);
            if (path.empty())
                throw DbError("Table " + t.table + " does not exist");
            if (Attached *a = find(t.table)) {
                if (a->openCursors > 0)
                    throw DbError("Table " + t.table + " is in use");
                detach(t.table);
            }
            summaryCounted.erase(t.table);
            if (::unlink(path.c_str()) != 0)
                throw DbError("Cannot delete " + path);
            ::unlink((path + "-wal").c_str());
            ::unlink((path + "-shm").c_str());
            removeFiles(call_changes::sideFileOf(path));
            return 0;
        }
        sqlite3_stmt *st = prepareOne(t.sql);
        if (!st)
            return 0; // only blanks and comments
        int rc;
        while ((rc = step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            throw DbError(msg, failureOf(rc));
        }
        int changes = sqlite3_changes(db);
        sqlite3_finalize(st);
        return changes;
    }

    std::unique_ptr<RowSource> query(std::string_view text) override { return open(text, nullptr); }

    std::unique_ptr<RowSource> queryWith(std::string_view text,
                                         const std::vector<SqlValue> &values) override {
        return open(text, &values);
    }

    // On a kept statement like a query: the rows of an import's inserts are bound, never
    // translated or parsed again.
    int execWith(std::string_view text, const std::vector<SqlValue> &values) override {
        std::unique_ptr<RowSource> rows =
            open(text, &values, "Tables are not created or dropped with statement values", false);
        while (rows->next()) {
        }
        return sqlite3_changes(db);
    }

    // A statement's rows, on its kept statement when there is one free (values: bound to the
    // statement's "?" marks; none given leaves them NULL, as SQLite does). notRows: the refusal
    // of a CREATE or DROP TABLE. copy: whether the values may go before the rows (a cursor's
    // caller's values may; an exec's outlive its steps and are not copied).
    std::unique_ptr<RowSource> open(std::string_view text, const std::vector<SqlValue> *values,
                                    const char *notRows = "Not a query", bool copy = true) {
        KeptStatement *k = nullptr;
        auto it = kept.find(text);
        if (it != kept.end() && !it->second.inUse) {
            // Attaching may start a generation; a table gone since is the engine's to report,
            // as it was when the statement was first prepared.
            if (attachFor(it->second) && it->second.generation == generation) {
                k = &it->second;
                k->inUse = true;
                k->lastUse = ++clock;
            } else {
                sqlite3_finalize(it->second.stmt);
                kept.erase(it);
                it = kept.end();
            }
        }
        const bool reused = k != nullptr;
        sqlite3_stmt *st = k ? k->stmt : nullptr;
        std::vector<std::string> tables;
        if (!st) {
            std::vector<std::string> named;
            sql::Translation t = prepareText(text, &named);
            if (t.kind != sql::StatementKind::Other)
                throw DbError(notRows);
            st = prepareOne(t.sql);
            if (!st)
                throw DbError("Empty statement");
            // The same text open in another cursor: this one gets a statement of its own.
            if (it == kept.end()) {
                makeRoomForStatement();
                k = &kept[std::string(text)];
                std::vector<std::string> files;
                for (const auto &name : t.tables)
                    if (find(name))
                        files.push_back(name);
                *k = {st,
                      std::move(named),
                      std::move(t.tables),
                      std::move(files),
                      generation,
                      ++clock,
                      true};
            } else {
                tables = std::move(t.tables);
            }
        }
        if (values) {
            try {
                bind(st, *values, copy);
            } catch (...) {
                if (k)
                    giveBack(*k);
                else
                    sqlite3_finalize(st);
                throw;
            }
        }
        return std::make_unique<SqliteRows>(shared_from_this(), st, std::move(tables), k, reused);
    }

    // Makes sure the tables of a kept statement are attached, as prepareText did for it; false
    // when one of its table files is gone.
    bool attachFor(KeptStatement &k) {
        bool all = k.named == k.tables; // a summary's name goes through ensureAttached's checks
        for (std::size_t i = 0; all && i < k.files.size(); ++i)
            all = find(k.files[i]) != nullptr;
        if (all) {
            for (const auto &t : k.files)
                find(t)->lastUse = ++clock;
            return true;
        }
        std::vector<std::string> named = k.named;
        ensureAttached(named);
        for (const auto &t : k.files)
            if (!find(t))
                return false;
        return true;
    }

    void bind(sqlite3_stmt *st, const std::vector<SqlValue> &values, bool copy) {
        const int marks = sqlite3_bind_parameter_count(st);
        if (marks != static_cast<int>(values.size()))
            throw DbError("The statement has " + std::to_string(marks) + " \"?\" and " +
                          std::to_string(values.size()) + " values");
        for (int i = 1; i <= marks; ++i)
            if (sqlite3_bind_parameter_name(st, i))
                throw DbError(std::string("Statement values go to plain \"?\" marks, not ") +
                              sqlite3_bind_parameter_name(st, i));
        for (int i = 0; i < marks; ++i) {
            const SqlValue &v = values[static_cast<std::size_t>(i)];
            int rc = SQLITE_OK;
            if (v.kind == SqlValue::Kind::Null) {
                rc = sqlite3_bind_null(st, i + 1);
            } else if (v.kind == SqlValue::Kind::Text) {
                rc = sqlite3_bind_text(st, i + 1, v.value.data(), static_cast<int>(v.value.size()),
                                       copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
            } else {
                // As SQLite reads the literal: a whole number that fits is an integer.
                const std::string &n = v.value;
                errno = 0;
                char *end = nullptr;
                const long long whole = std::strtoll(n.c_str(), &end, 10);
                if (n.find('.') == std::string::npos && errno == 0 && end && *end == '\0')
                    rc = sqlite3_bind_int64(st, i + 1, whole);
                else
                    rc = sqlite3_bind_double(st, i + 1, std::strtod(n.c_str(), nullptr));
            }
            if (rc != SQLITE_OK)
                fail("value " + std::to_string(i + 1));
        }
    }

    // Drops the least recently used kept statements that no cursor has open, past the bound.
    void makeRoomForStatement() {
        while (kept.size() >= kKeptStatements) {
            auto oldest = kept.end();
            for (auto i = kept.begin(); i != kept.end(); ++i)
                if (!i->second.inUse &&
                    (oldest == kept.end() || i->second.lastUse < oldest->second.lastUse))
                    oldest = i;
            if (oldest == kept.end())
                return;
            sqlite3_finalize(oldest->second.stmt);
            kept.erase(oldest);
        }
    }

    // A cursor's kept statement back, reset and its values cleared.
    void giveBack(KeptStatement &k) {
        sqlite3_reset(k.stmt);
        sqlite3_clear_bindings(k.stmt);
        k.inUse = false;
    }

    std::vector<std::string> tableNames() override {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(base.c_str())) {
            while (dirent *e = ::readdir(dir))
                if (std::string n = tableNameOfFile(e->d_name); !n.empty())
                    names.push_back(std::move(n));
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        // DIAL.DAT beside dial.dat is still one table.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    bool tableExists(std::string_view name) override { return !fileFor(name).empty(); }

    std::string tableFile(std::string_view name) override {
        if (!isPlainTableName(name))
            return {};
        std::string f = fileFor(name);
        return f.empty() ? base + upperAscii(name) + ".DAT" : f;
    }

    TableFileInfo tableFileInfo(std::string_view table) override {
        TableFileInfo info;
        std::string path = fileFor(table);
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0)
            return info;
        info.exists = true;
        info.bytes = st.st_size;
        info.modified = st.st_mtime;
        if (::stat((path + "-wal").c_str(), &st) == 0) {
            info.bytes += st.st_size;
            info.modified = std::max<std::int64_t>(info.modified, st.st_mtime);
        }
        // A call table's summaries and number index are part of its size.
        const std::string side = call_changes::sideFileOf(path);
        for (const std::string &file : {side, side + "-wal"})
            if (::stat(file.c_str(), &st) == 0)
                info.bytes += st.st_size;
        return info;
    }

    std::vector<std::string> attachedTables() const override {
        std::vector<std::string> r;
        for (const auto &a : attached)
            r.push_back(a.name);
        return r;
    }

    void *nativeHandle() override { return db; }

    void useRussianRulesOnServer() override {
        throw DbError("Russian rules on the server: not a PostgreSQL database");
    }

    void setOrderCollation(std::string name) override {
        orderCollation = std::move(name);
        ++generation;
    }

    void begin() override {
        if (!sqlite3_get_autocommit(db))
            throw DbError("A transaction is open already");
        // Tables stay attached until the end, so start with every slot that can be had; it also
        // keeps the write lock off files the transaction never touches (the capture library's
        // call table above all).
        std::vector<std::string> idle;
        for (const auto &a : attached)
            if (a.openCursors == 0)
                idle.push_back(a.name);
        for (const auto &name : idle)
            detach(name);
        run("BEGIN IMMEDIATE");
    }

    void commit() override { run("COMMIT"); }

    void rollback() noexcept override {
        // SQLite may have rolled back by itself already (a full disk, an I/O error).
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

SqliteRows::SqliteRows(std::shared_ptr<SqliteEngine> db, sqlite3_stmt *stmt,
                       std::vector<std::string> tables, KeptStatement *kept, bool reused)
    : db_(std::move(db)), stmt_(stmt), tables_(std::move(tables)), kept_(kept), stepped_(!reused) {
    for (const auto &t : this->tables())
        if (Attached *a = db_->find(t))
            ++a->openCursors;
}

const std::vector<std::string> &SqliteRows::tables() const {
    return kept_ ? kept_->tables : tables_;
}

SqliteRows::~SqliteRows() {
    for (const auto &t : tables())
        if (Attached *a = db_->find(t))
            --a->openCursors;
    if (kept_)
        db_->giveBack(*kept_);
    else
        sqlite3_finalize(stmt_);
}

void SqliteRows::stepAhead() const {
    if (stepped_)
        return;
    stepped_ = true;
    aheadRc_ = db_->step(stmt_);
    if (aheadRc_ != SQLITE_ROW && aheadRc_ != SQLITE_DONE)
        aheadError_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
}

int SqliteRows::columnCount() const {
    stepAhead();
    return sqlite3_column_count(stmt_);
}

std::string SqliteRows::columnName(int col) const {
    stepAhead();
    const char *n = sqlite3_column_name(stmt_, col);
    return n ? n : "";
}

ColumnKind SqliteRows::columnKind(int col) const {
    if (const char *decl = sqlite3_column_decltype(stmt_, col)) {
        if (declaredAs(decl, "DATE"))
            return ColumnKind::Date;
        if (declaredAs(decl, "TIME"))
            return ColumnKind::Time;
    }
    switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
        return ColumnKind::Integer;
    case SQLITE_FLOAT:
        return ColumnKind::Real;
    case SQLITE_NULL:
        return ColumnKind::Null;
    default:
        return ColumnKind::Text;
    }
}

bool SqliteRows::next() {
    stepped_ = true;
    int rc = aheadRc_;
    aheadRc_ = -1;
    if (rc == -1)
        rc = db_->step(stmt_);
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DbError(aheadError_, SqliteEngine::failureOf(rc));
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail();
}

std::string SqliteRows::rawText(int col) const {
    auto t = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
    return t ? t : "";
}

std::string SqliteRows::text(int col) const {
    std::string raw = rawText(col);
    const char *decl = sqlite3_column_decltype(stmt_, col);
    if (!decl || declaredAs(decl, "DATE"))
        return displayDate(raw); // expressions over dates (MAX(DAT_RING)) read as dates too
    // A whole amount reads "3" whether it was stored as an integer or, after arithmetic, as a
    // real a hair off it ("3.0"): the form PostgreSQL gives the same amount.
    if (raw.size() > 2 && raw.compare(raw.size() - 2, 2, ".0") == 0 &&
        sqlite3_column_type(stmt_, col) == SQLITE_FLOAT &&
        (declaredAs(decl, "MONEY") || declaredAs(decl, "NUMERIC") || declaredAs(decl, "DECIMAL") ||
         declaredAs(decl, "BCD")))
        raw.resize(raw.size() - 2);
    return raw;
}

bool SqliteRows::isNull(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

long long SqliteRows::integer(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

double SqliteRows::real(int col) const {
    return sqlite3_column_double(stmt_, col);
}

std::shared_ptr<Backend> openSqliteBackend(const std::string &baseDir, bool tendCallTables) {
    auto e = std::make_shared<SqliteEngine>();
    e->base = baseDir;
    e->tendCallTables = tendCallTables;
    struct stat st {};
    if (::stat(baseDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DbError("Database folder not found: " + baseDir);
    if (sqlite3_open_v2(":memory:", &e->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        e->fail("open");
    sqlite3_extended_result_codes(e->db, 1);
    sqlite3_busy_handler(e->db, busyHandler, nullptr);
    sqlite3_create_function_v2(e->db, "KVO_SUM_TIME", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                               nullptr, nullptr, sumTimeStep, sumTimeFinal, nullptr);
    return e;
}

} // namespace kvo
