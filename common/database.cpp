#include "database.h"

#include "database_pg.h"
#include "ini_file.h"
#include "schema.h"
#include "secret_text.h"
#include "sql_dialect.h"
#include "text_util.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvo {

struct Attached {
    std::string name;
    unsigned long long lastUse = 0;
    int openCursors = 0;
};

namespace detail {

// The indexes the readers need. Call tables keep the name their DAT_RING index always had.
std::vector<IndexDef> indexesOf(const std::string &table) {
    if (isCallTableName(table))
        return {{"EXT_DAT_RING", "\"EXT\", \"DAT_RING\"", false},
                {"DAT_RING", "\"DAT_RING\"", false},
                {"CO", "\"CO\"", false}};
    if (table == "TARIF")
        return {{"CNTR_SYS_SIGN", "\"CNTR\", \"SYS\", \"SIGN\"", true}};
    if (table == "CO")
        return {{"CO", "\"CO\"", true}};
    if (table == "EXT")
        return {{"EXT", "\"EXT\"", true}};
    if (table == "BOOK")
        return {{"DIAL", "\"DIAL\"", true}};
    if (table == "PHONE")
        return {
            {"PHONE", "\"PHONE\"", false}, // a directory bought as it is
                                           // The address sort orders by the connection's collation;
                                           // only an index with the same collation serves it.
            {"NP_UL_DOM_KV", "\"NP\"%C, \"UL\"%C, \"DOM\"%C, \"KV\"%C", false}};
    return {};
}

// Directory text sorts by the order collation; call tables and the journal keep plain rules.
bool isDirectoryTable(const std::string &table) {
    return !isCallTableName(table) && table != "BUFFER";
}

std::string programDirOf(const std::string &baseDir) {
    std::string dir = baseDir;
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

} // namespace detail

using namespace detail;

namespace {

bool isTextType(const std::string &upperType) {
    for (const char *prefix : {"VARCHAR", "CHAR", "TEXT", "MEMO", "NVARCHAR", "CLOB"})
        if (upperType.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

struct DatabaseImpl {
    sqlite3 *db = nullptr;
    std::string base;
    std::vector<Attached> attached;
    std::set<std::string> timeColumns;                        // TIME columns of attached tables
    std::map<std::string, std::set<std::string>> textColumns; // per directory table
    std::string orderCollation;
    unsigned long long clock = 0;

    ~DatabaseImpl() {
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

    // The program directory is the parent of Base/.
    std::string errorLogPath() const { return programDirOf(base) + "Temp/Error.log"; }

    // Learns the TIME columns (for SUM) and, of a directory table, the text columns (for the
    // order collation).
    void loadColumns(const std::string &name) {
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
    void makeRoom(const std::vector<std::string> &needed) {
        while (attached.size() >= static_cast<std::size_t>(Database::kMaxAttached)) {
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
        run("DETACH DATABASE \"" + name + "\"");
        attached.erase(std::remove_if(attached.begin(), attached.end(),
                                      [&](const Attached &a) { return a.name == name; }),
                       attached.end());
    }

    void attach(const std::string &name, const std::string &path) {
        std::string lit;
        for (char c : path)
            lit += c == '\'' ? std::string("''") : std::string(1, c);
        run("ATTACH DATABASE '" + lit + "' AS \"" + name + "\"");
        attached.push_back({name, ++clock, 0});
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
            try {
                detach(name);
            } catch (...) {
            }
            throw;
        }
    }

    // Attaches the tables a statement names, learning their columns and making sure of their
    // indexes once per attach.
    void ensureAttached(const std::vector<std::string> &tables) {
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
            loadColumns(t);
            ensureIndexes(t);
        }
    }

    sql::Translation translate(std::string_view text, const std::vector<std::string> &scope) {
        auto isTime = [this](std::string_view c) { return timeColumns.count(std::string(c)) > 0; };
        auto isText = [this, &scope](std::string_view c) {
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

    // Translates, attaches the tables named and translates again now that their columns are
    // known.
    sql::Translation prepareText(std::string_view text) {
        sql::Translation t = translate(text, {});
        if (t.kind != sql::StatementKind::Other)
            return t;
        ensureAttached(t.tables);
        return translate(text, t.tables);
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
};

namespace {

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

bool looksLikeStoredDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

std::string displayDate(std::string_view s) {
    if (!looksLikeStoredDate(s))
        return std::string(s);
    return std::string(s.substr(8, 2)) + "." + std::string(s.substr(5, 2)) + "." +
           std::string(s.substr(0, 4));
}

DatabaseSettings databaseSettingsFrom(const IniContents &mainIni) {
    DatabaseSettings s;
    const std::string engine =
        upperAscii(trimControls(mainIni.readString("Database", "engine", "")));
    if (engine == "POSTGRESQL") {
        s.engine = Engine::Postgresql;
        s.connection = mainIni.readString("Database", "connection", "");
        if (holdsPassword(s.connection))
            warnPasswordInSettings("Kvo_main.ini");
    } else if (!engine.empty() && engine != "SQLITE") {
        throw DbError("Unknown database engine in Kvo_main.ini: " + engine +
                      " (sqlite or postgresql)");
    }
    return s;
}

DatabaseSettings databaseSettingsFor(const std::string &baseDir) {
    return databaseSettingsFrom(IniFile(programDirOf(baseDir) + "Kvo_main.ini").load());
}

Database::Database(std::string baseDir) : Database(baseDir, databaseSettingsFor(baseDir)) {}

Database::Database(std::string baseDir, const DatabaseSettings &settings)
    : d_(std::make_shared<DatabaseImpl>()) {
    if (!baseDir.empty() && baseDir.back() != '/')
        baseDir += '/';
    d_->base = baseDir;
    if (settings.engine == Engine::Postgresql) {
        pg_ = std::make_shared<PgImpl>(settings.connection, baseDir, settings.statementTimeoutMs);
        return;
    }
    struct stat st {};
    if (::stat(baseDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw DbError("Database folder not found: " + baseDir);
    if (sqlite3_open_v2(":memory:", &d_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        d_->fail("open");
    sqlite3_extended_result_codes(d_->db, 1);
    sqlite3_busy_handler(d_->db, busyHandler, nullptr);
    sqlite3_create_function_v2(d_->db, "KVO_SUM_TIME", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                               nullptr, nullptr, sumTimeStep, sumTimeFinal, nullptr);
}

Database::~Database() = default;

const std::string &Database::baseDir() const {
    return d_->base;
}

Engine Database::engine() const {
    return pg_ ? Engine::Postgresql : Engine::Sqlite;
}

int Database::exec(std::string_view text) {
    if (pg_)
        return pg_->exec(text);
    sql::Translation t = d_->prepareText(text);
    if (t.kind != sql::StatementKind::Other && !sqlite3_get_autocommit(d_->db))
        throw DbError("Tables are not created or dropped inside a transaction");
    if (t.kind == sql::StatementKind::CreateTable) {
        std::string path = d_->base + t.table + ".DAT";
        if (!d_->fileFor(t.table).empty())
            throw DbError("Table " + t.table + " already exists");
        d_->makeRoom({});
        d_->attach(t.table, path);
        try {
            d_->run(t.sql);
            d_->loadColumns(t.table);
            d_->ensureIndexes(t.table);
        } catch (...) {
            try {
                d_->detach(t.table);
            } catch (...) {
            }
            for (const char *suffix : {"", "-wal", "-shm"})
                ::unlink((path + suffix).c_str());
            throw;
        }
        return 0;
    }
    if (t.kind == sql::StatementKind::DropTable) {
        std::string path = d_->fileFor(t.table);
        if (path.empty())
            throw DbError("Table " + t.table + " does not exist");
        if (Attached *a = d_->find(t.table)) {
            if (a->openCursors > 0)
                throw DbError("Table " + t.table + " is in use");
            d_->detach(t.table);
        }
        if (::unlink(path.c_str()) != 0)
            throw DbError("Cannot delete " + path);
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
        return 0;
    }
    sqlite3_stmt *st = d_->prepareOne(t.sql);
    if (!st)
        return 0; // only blanks and comments
    int rc;
    while ((rc = d_->step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(d_->db);
        sqlite3_finalize(st);
        throw DbError(msg, DatabaseImpl::failureOf(rc));
    }
    int changes = sqlite3_changes(d_->db);
    sqlite3_finalize(st);
    return changes;
}

std::unique_ptr<Cursor> Database::query(std::string_view text) {
    if (pg_)
        return std::unique_ptr<Cursor>(new Cursor(pg_->query(text)));
    sql::Translation t = d_->prepareText(text);
    if (t.kind != sql::StatementKind::Other)
        throw DbError("Not a query");
    sqlite3_stmt *st = d_->prepareOne(t.sql);
    if (!st)
        throw DbError("Empty statement");
    return std::unique_ptr<Cursor>(new Cursor(d_, st, t.tables));
}

std::vector<std::vector<std::string>> Database::queryAll(std::string_view sql) {
    auto c = query(sql);
    std::vector<std::vector<std::string>> rows;
    while (c->next()) {
        std::vector<std::string> row;
        for (int i = 0; i < c->columnCount(); ++i)
            row.push_back(c->text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Database::queryValue(std::string_view sql, std::string_view def) {
    auto c = query(sql);
    if (c->next() && c->columnCount() > 0)
        return c->text(0);
    return std::string(def);
}

std::vector<std::string> Database::tableNames() const {
    if (pg_)
        return pg_->tableNames();
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(d_->base.c_str())) {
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

bool Database::tableExists(std::string_view name) const {
    if (pg_)
        return pg_->tableExists(name);
    return !d_->fileFor(name).empty();
}

std::string Database::tableFile(std::string_view name) const {
    if (!isPlainTableName(name) || pg_)
        return {};
    std::string f = d_->fileFor(name);
    return f.empty() ? d_->base + upperAscii(name) + ".DAT" : f;
}

TableFileInfo Database::tableFileInfo(std::string_view table) const {
    if (pg_)
        return pg_->tableFileInfo(table);
    TableFileInfo info;
    std::string path = d_->fileFor(table);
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
    return info;
}

std::vector<std::string> Database::attachedTables() const {
    std::vector<std::string> r;
    for (const auto &a : d_->attached)
        r.push_back(a.name);
    return r;
}

void *Database::nativeHandle() {
    return d_->db;
}

void Database::setOrderCollation(std::string name) {
    if (pg_)
        pg_->orderCollation = name;
    d_->orderCollation = std::move(name);
}

void Database::useRussianRulesOnServer() {
    if (!pg_)
        throw DbError("Russian rules on the server: not a PostgreSQL database");
    pg_->useRussianRules();
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Database &db) : d_(db.d_), pg_(db.pg_) {
    if (pg_) {
        pg_->begin();
        open_ = true;
        return;
    }
    if (!sqlite3_get_autocommit(d_->db))
        throw DbError("A transaction is open already");
    // Tables stay attached until the end, so start with every slot that can be had; it also
    // keeps the write lock off files the transaction never touches (the capture library's
    // call table above all).
    std::vector<std::string> idle;
    for (const auto &a : d_->attached)
        if (a.openCursors == 0)
            idle.push_back(a.name);
    for (const auto &name : idle)
        d_->detach(name);
    d_->run("BEGIN IMMEDIATE");
    open_ = true;
}

Transaction::~Transaction() {
    if (pg_) {
        if (open_)
            pg_->rollback();
        return;
    }
    // SQLite may have rolled back by itself already (a full disk, an I/O error).
    if (open_ && !sqlite3_get_autocommit(d_->db))
        sqlite3_exec(d_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    if (!open_)
        throw DbError("The transaction has ended already");
    if (pg_) {
        pg_->commit();
        open_ = false;
        return;
    }
    d_->run("COMMIT");
    open_ = false;
}

// ---------------------------------------------------------------------------------------------

Cursor::Cursor(std::shared_ptr<DatabaseImpl> db, void *stmt, std::vector<std::string> tables)
    : db_(std::move(db)), stmt_(stmt), tables_(std::move(tables)) {
    for (const auto &t : tables_)
        if (Attached *a = db_->find(t))
            ++a->openCursors;
}

Cursor::Cursor(std::unique_ptr<PgResult> result) : pg_(std::move(result)) {}

Cursor::~Cursor() {
    if (pg_)
        return;
    sqlite3_finalize(static_cast<sqlite3_stmt *>(stmt_));
    for (const auto &t : tables_)
        if (Attached *a = db_->find(t))
            --a->openCursors;
}

int Cursor::columnCount() const {
    if (pg_)
        return pgdetail::columnCount(*pg_);
    return sqlite3_column_count(static_cast<sqlite3_stmt *>(stmt_));
}

std::string Cursor::columnName(int col) const {
    if (pg_)
        return pgdetail::columnName(*pg_, col);
    const char *n = sqlite3_column_name(static_cast<sqlite3_stmt *>(stmt_), col);
    return n ? n : "";
}

ColumnKind Cursor::columnKind(int col) const {
    if (pg_)
        return pgdetail::kindOf(*pg_, col);
    auto *st = static_cast<sqlite3_stmt *>(stmt_);
    if (const char *decl = sqlite3_column_decltype(st, col)) {
        std::string d = upperAscii(decl);
        if (d.rfind("DATE", 0) == 0)
            return ColumnKind::Date;
        if (d.rfind("TIME", 0) == 0)
            return ColumnKind::Time;
    }
    switch (sqlite3_column_type(st, col)) {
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

bool Cursor::next() {
    if (pg_)
        return pg_->next();
    int rc = db_->step(static_cast<sqlite3_stmt *>(stmt_));
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail();
}

std::string Cursor::rawText(int col) const {
    if (pg_)
        return pgdetail::rawText(*pg_, col);
    auto t = reinterpret_cast<const char *>(
        sqlite3_column_text(static_cast<sqlite3_stmt *>(stmt_), col));
    return t ? t : "";
}

std::string Cursor::text(int col) const {
    if (pg_)
        return pgdetail::text(*pg_, col);
    std::string raw = rawText(col);
    auto *st = static_cast<sqlite3_stmt *>(stmt_);
    const char *decl = sqlite3_column_decltype(st, col);
    if (decl ? upperAscii(decl).rfind("DATE", 0) == 0 : true)
        return displayDate(raw); // expressions over dates (MAX(DAT_RING)) read as dates too
    return raw;
}

bool Cursor::isNull(int col) const {
    if (pg_)
        return !pg_->value(col);
    return sqlite3_column_type(static_cast<sqlite3_stmt *>(stmt_), col) == SQLITE_NULL;
}

long long Cursor::integer(int col) const {
    if (pg_)
        return std::atoll(pgdetail::rawText(*pg_, col).c_str());
    return sqlite3_column_int64(static_cast<sqlite3_stmt *>(stmt_), col);
}

double Cursor::real(int col) const {
    if (pg_)
        return std::strtod(pgdetail::rawText(*pg_, col).c_str(), nullptr);
    return sqlite3_column_double(static_cast<sqlite3_stmt *>(stmt_), col);
}

} // namespace kvo
