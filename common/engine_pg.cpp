// The PostgreSQL back end (libpq): every table in the database's current schema.
#include "engine.h"

#include "call_summary.h"
#include "number_counts.h"
#include "number_index.h"
#include "schema.h"
#include "secret_text.h"
#include "sql_dialect.h"
#include "text_util.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace kvo {

struct PgConnection; // a libpq connection with what it has learnt of the schema

// Where a connection goes and what its session is: the server (a libpq connection string), the
// schemas of an office and of the company's shared tables, and the name pg_stat_activity shows.
// Connections are pooled by all of it: an office's connection never serves another.
struct PgTarget {
    std::string conninfo;
    std::string officeSchema; // "" : the connection's own schema
    std::string sharedSchema; // "" : none, the company tables are the office's
    std::string office;       // as written in the settings, for messages
    std::string appName;      // fallback_application_name
    std::string key() const {
        return conninfo + '\n' + officeSchema + '\n' + sharedSchema + '\n' + appName;
    }
};

// A result the cursor moves over: read whole inside a transaction, else streamed row by row
// from a connection of its own that goes back to the pool after the last row.
struct PostgresRows : RowSource {
    void *res = nullptr; // PGresult*: the whole result, or a stream's current row
    int row = -1;
    int rows = 0;
    std::vector<char> kinds; // per column: 'D' date, 'T' time, 'C' another table column,
                             // 'E' an expression
    std::unique_ptr<PgConnection> stream; // while a stream's rows are still to come
    PgTarget connection;                  // the pool the stream's connection goes back to
    ~PostgresRows() override;
    const char *value(int col) const;
    bool next() override; // throws DbError for a row that fails

    int columnCount() const override;
    std::string columnName(int col) const override;
    ColumnKind columnKind(int col) const override;
    std::string text(int col) const override;
    std::string rawText(int col) const override;
    bool isNull(int col) const override { return !value(col); }
    long long integer(int col) const override { return std::atoll(rawText(col).c_str()); }
    double real(int col) const override { return std::strtod(rawText(col).c_str(), nullptr); }
};

struct PostgresEngine : Backend {
    PostgresEngine(PgTarget connection, std::string base, int statementTimeoutMs);
    ~PostgresEngine() override;

    Engine kind() const override { return Engine::Postgresql; }
    int exec(std::string_view sql) override;
    std::unique_ptr<RowSource> query(std::string_view sql) override;
    std::vector<std::string> tableNames() override;
    bool tableExists(std::string_view name) override;
    std::string tableFile(std::string_view) override { return {}; } // no files
    TableFileInfo tableFileInfo(std::string_view name) override;
    std::vector<std::string> attachedTables() const override { return {}; }
    void *nativeHandle() override { return nullptr; }
    void useRussianRulesOnServer() override;
    void setOrderCollation(std::string name) override { orderCollation = std::move(name); }
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    bool inTransaction() const;

    PgTarget connection;
    std::string base;
    std::string orderCollation;
    bool russianLike = false;
    int statementTimeoutMs = 0; // 0: wait as long as the server takes
    std::unique_ptr<PgConnection> c;
};

namespace {

constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kFloat4Oid = 700,
              kFloat8Oid = 701, kNumericOid = 1700;

// A numeric column's value as SQLite gives the same value of a MONEY or NUMERIC column: the
// server keeps the scale it was written with ("0.60", "25.00"), SQLite the shortest form
// ("0.6", "25").
std::string shortestDecimal(std::string v) {
    if (v.find('.') == std::string::npos || v.find_first_of("eE") != std::string::npos)
        return v; // whole numbers, NaN and exponents stay as they are
    while (v.back() == '0')
        v.pop_back();
    if (v.back() == '.')
        v.pop_back();
    return v == "-0" ? "0" : v;
}

struct TableMeta {
    std::set<std::string> time, text, notNull;
    bool indexed = false;
    bool summary = false; // a call table whose summaries were found sound or rebuilt
    std::chrono::steady_clock::time_point summaryLooked{}; // when last looked at
    bool numberCounts = false; // the same of its number counts (number_counts.h)
    std::chrono::steady_clock::time_point countsLooked{};
};

std::string trimmed(const char *msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "PostgreSQL: unknown error" : s;
}

// Lock waits that ran out (lock_timeout), deadlocks and serialisation conflicts: the statement
// did nothing and may be tried again.
bool isBusyState(const char *state) {
    return state && (std::string_view(state) == "55P03" || std::string_view(state) == "40P01" ||
                     std::string_view(state) == "40001");
}

} // namespace

struct PgConnection {
    PGconn *conn = nullptr;
    std::map<std::string, TableMeta> tables;        // by upper-case name, indexes made
    std::map<Oid, std::map<int, char>> columnKinds; // by table and column number
    bool domainsMade = false;
    ~PgConnection() {
        if (conn)
            PQfinish(conn);
    }
};

namespace {

// Connections outlive the Database objects that used them: the capture library opens the engine
// for every line, and a new server process per line would cost more than the line. They close
// when the program ends or the library that holds them is unloaded.
std::mutex poolMutex;
std::map<std::string, std::vector<std::unique_ptr<PgConnection>>> &pool() {
    static std::map<std::string, std::vector<std::unique_ptr<PgConnection>>> p;
    return p;
}
constexpr std::size_t kPooledPerServer = 4;

// An idle connection has nothing to say: anything to read (a farewell message, the end of the
// stream) means the server ended it, by a restart or a crash, so a statement sent on it would
// never be answered, and its failure could not be told from one that reached the server.
bool looksClosed(PGconn *c) {
    if (!c || PQstatus(c) != CONNECTION_OK)
        return true;
    pollfd fd{PQsocket(c), POLLIN, 0};
    return ::poll(&fd, 1, 0) != 0;
}

// Reads the results of what was sent on c and returns the last one in last, waiting at most
// timeoutMs for the server (0: as long as it takes). False when the time ran out.
bool collectResults(PGconn *c, int timeoutMs, PGresult *&last) {
    last = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (timeoutMs > 0 && PQisBusy(c)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd fd{PQsocket(c), POLLIN, 0};
            const int ready = left > 0 ? ::poll(&fd, 1, static_cast<int>(left)) : 0;
            if (ready == 0) {
                PQclear(last);
                last = nullptr;
                return false;
            }
            if (ready < 0 && errno == EINTR)
                continue;
            if (!PQconsumeInput(c))
                break; // the connection broke: PQgetResult reports it
        }
        PGresult *r = PQgetResult(c);
        if (!r)
            return true;
        PQclear(last);
        last = r;
        if (PQstatus(c) == CONNECTION_BAD)
            return true; // nothing more will come
    }
}

// timeoutMs bounds the wait for the session settings as it bounds statements.
std::unique_ptr<PgConnection> connect(const PgTarget &connection, int timeoutMs = 0) {
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        auto &idle = pool()[connection.key()];
        while (!idle.empty()) {
            std::unique_ptr<PgConnection> c = std::move(idle.back());
            idle.pop_back();
            if (!looksClosed(c->conn))
                return c;
        }
    }
    // The connection string may set its own values for the keys before dbname; the rest is the
    // engine's. A network that goes silent under an open connection is noticed by the kernel
    // within about 10 s (keepalives, tcp_user_timeout for unacknowledged data) instead of the
    // system's default of many minutes. An application_name of the string (or PGAPPNAME) wins
    // over the program's own.
    const char *keys[] = {"connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "dbname",
                          "client_encoding",
                          "fallback_application_name",
                          nullptr};
    const char *values[] = {"2",
                            "1",
                            "5",
                            "2",
                            "3",
                            "10000",
                            connection.conninfo.c_str(),
                            "UTF8",
                            connection.appName.c_str(),
                            nullptr};
    auto c = std::make_unique<PgConnection>();
    c->conn = PQconnectdbParams(keys, values, 1);
    if (!c->conn || PQstatus(c->conn) != CONNECTION_OK)
        throw DbError("PostgreSQL: " +
                          maskSecrets(trimmed(c->conn ? PQerrorMessage(c->conn) : "no memory"),
                                      connection.conninfo),
                      DbFailure::Unreachable);
    // Lock waits follow the SQLite rule: 15 retries 100 ms apart. An office's statements name
    // its own tables first, then the company's; a schema missing from the path (or one the
    // user may not use) would be passed over by the server in silence, and the office's new
    // tables would land in the next one, so it is asked for.
    std::string session = "SET lock_timeout = '1500ms'; SET standard_conforming_strings = on";
    if (!connection.officeSchema.empty()) {
        std::string path = "\"" + connection.officeSchema + "\"",
                    names = sqlLiteral(connection.officeSchema);
        if (!connection.sharedSchema.empty()) {
            path += ", \"" + connection.sharedSchema + "\"";
            names += ", " + sqlLiteral(connection.sharedSchema);
        }
        session += "; SET search_path TO " + path +
                   "; SELECT string_agg(n, ', ') FROM unnest(ARRAY[" + names +
                   "]::text[]) n WHERE CASE WHEN EXISTS (SELECT 1 FROM pg_namespace WHERE nspname "
                   "= n) THEN NOT has_schema_privilege(n, 'USAGE') ELSE true END";
    }
    PGresult *r = nullptr;
    const bool answered =
        PQsendQuery(c->conn, session.c_str()) && collectResults(c->conn, timeoutMs, r);
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = answered && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    const std::string missing =
        ok && status == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)
            ? PQgetvalue(r, 0, 0)
            : "";
    PQclear(r);
    if (!ok)
        throw DbError("PostgreSQL: " +
                          maskSecrets(trimmed(PQerrorMessage(c->conn)), connection.conninfo),
                      DbFailure::Unreachable);
    if (!missing.empty())
        throw DbError("PostgreSQL: schema " + missing + " of office " + connection.office +
                      " does not exist or this user may not use it (create it first: CREATE "
                      "SCHEMA " +
                      missing + "; then GRANT USAGE ON SCHEMA " + missing + " to the user)");
    return c;
}

// A program that loads the capture library for every line (the terminal) would otherwise pay a
// new server process per line, several times the line's own cost: once a connection is kept,
// the library that keeps it stays loaded.
void pinThisLibrary() {
    static bool pinned = false;
    if (pinned)
        return;
    pinned = true;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&pinThisLibrary), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// After a restart every idle connection to the server is broken.
void forgetIdle(const PgTarget &connection) {
    std::lock_guard<std::mutex> lock(poolMutex);
    pool().erase(connection.key());
}

void release(const PgTarget &connection, std::unique_ptr<PgConnection> c) {
    if (!c || PQstatus(c->conn) != CONNECTION_OK || PQtransactionStatus(c->conn) != PQTRANS_IDLE)
        return;
    std::lock_guard<std::mutex> lock(poolMutex);
    // Idle connections to other servers or schemas give way: a server's slots are few.
    for (auto it = pool().begin(); it != pool().end();)
        it = it->first == connection.key() ? std::next(it) : pool().erase(it);
    auto &idle = pool()[connection.key()];
    if (idle.size() < kPooledPerServer) {
        pinThisLibrary();
        idle.push_back(std::move(c));
    }
}

struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *p) : r(p) {}
    ~Result() { PQclear(r); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    PGresult *take() {
        PGresult *p = r;
        r = nullptr;
        return p;
    }
};

bool succeeded(PGresult *r) {
    ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

// Ends a stream's statement and gives its connection back when it is idle and healthy. Cut
// short, the rows already received are passed over and the server is told to stop the rest.
void endStream(PostgresRows &r, bool early) {
    if (!r.stream)
        return;
    PGconn *c = r.stream->conn;
    bool ended = false;
    if (early && PQconsumeInput(c)) {
        while (!ended && !PQisBusy(c)) {
            PGresult *p = PQgetResult(c);
            ended = !p;
            PQclear(p);
        }
    }
    if (early && !ended) {
        PGcancel *cancel = PQgetCancel(c);
        char error[256];
        const bool sent = cancel && PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
        if (!sent) {
            r.stream.reset(); // reading on could mean the whole result
            return;
        }
    }
    while (PGresult *p = ended ? nullptr : PQgetResult(c))
        PQclear(p);
    release(r.connection, std::move(r.stream));
}

} // namespace

PostgresRows::~PostgresRows() {
    endStream(*this, true);
    PQclear(static_cast<PGresult *>(res));
}

bool PostgresRows::next() {
    if (!stream)
        return ++row < rows;
    if (row < 0 && rows > 0) { // the first row came with the opening
        row = 0;
        return true;
    }
    PGresult *p = PQgetResult(stream->conn);
    if (PQresultStatus(p) == PGRES_SINGLE_TUPLE) {
        PQclear(static_cast<PGresult *>(res));
        res = p;
        row = 0;
        rows = 1;
        return true;
    }
    // The end, or a row that failed: either way the statement is over.
    std::string error;
    if (p && !succeeded(p))
        error = trimmed(PQresultErrorMessage(p));
    else if (!p && PQstatus(stream->conn) == CONNECTION_BAD)
        error = trimmed(PQerrorMessage(stream->conn));
    PQclear(p);
    row = rows = 0;
    endStream(*this, false);
    if (!error.empty())
        throw DbError(error);
    return false;
}

const char *PostgresRows::value(int col) const {
    auto *r = static_cast<PGresult *>(res);
    if (row < 0 || row >= rows || col < 0 || col >= PQnfields(r) || PQgetisnull(r, row, col))
        return nullptr;
    return PQgetvalue(r, row, col);
}

PostgresEngine::PostgresEngine(PgTarget conn, std::string baseDir, int timeoutMs)
    : connection(std::move(conn)), base(std::move(baseDir)), statementTimeoutMs(timeoutMs),
      c(kvo::connect(connection, timeoutMs)) {}

PostgresEngine::~PostgresEngine() {
    if (c && PQtransactionStatus(c->conn) != PQTRANS_IDLE) {
        PGresult *r = PQexec(c->conn, "ROLLBACK");
        PQclear(r);
    }
    release(connection, std::move(c));
}

namespace {

// Gives up a connection whose server does not answer, without a word to it: a farewell could
// block as long as the server. What is left is a dead connection that is never pooled.
void abandon(PgConnection &c) {
    if (c.conn) {
        PQsetnonblocking(c.conn, 1);
        PQfinish(c.conn);
        c.conn = nullptr;
    }
}

// One statement through the extended protocol, which refuses a second one by itself, waiting
// for the answer at most p.statementTimeoutMs when that is set: past it the connection is
// abandoned and DbError(OutcomeUnknown) thrown, as the server may have carried it out.
PGresult *sendAndWait(PostgresEngine &p, const std::string &sql) {
    PGconn *c = p.c->conn;
    if (p.statementTimeoutMs <= 0)
        return PQexecParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (!PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        if (PQstatus(c) == CONNECTION_BAD) // the server never got it whole
            throw DbError(trimmed(PQerrorMessage(c)), DbFailure::Unreachable);
        return nullptr; // refused by libpq itself: PQerrorMessage says why
    }
    PGresult *last = nullptr;
    if (collectResults(c, p.statementTimeoutMs, last))
        return last;
    abandon(*p.c);
    forgetIdle(p.connection); // the same server: no better answer there
    throw DbError("PostgreSQL: no answer from the server within " +
                      std::to_string(p.statementTimeoutMs) + " ms",
                  DbFailure::OutcomeUnknown);
}

// One statement. A connection the server has ended meanwhile is replaced before anything is
// sent (outside a transaction), and so is one that breaks while the statement is being sent.
// When the connection breaks or goes silent after the statement was sent, a statement that
// writes (write) throws DbError(OutcomeUnknown): whether the server carried it out cannot be
// known, and sending it again might do it twice; a read is sent once more on a new connection
// after a break, and fails as Unreachable after silence.
PGresult *run(PostgresEngine &p, const std::string &sql, bool write = false) {
    const bool inTransaction = p.inTransaction();
    if (!inTransaction && looksClosed(p.c->conn)) {
        forgetIdle(p.connection);
        p.c = kvo::connect(p.connection, p.statementTimeoutMs); // Unreachable when it cannot
    }
    for (int attempt = 0;; ++attempt) {
        PGresult *r = nullptr;
        try {
            r = sendAndWait(p, sql);
        } catch (const DbError &e) {
            if (e.failure() == DbFailure::Unreachable && attempt == 0 && !inTransaction) {
                forgetIdle(p.connection);
                p.c = kvo::connect(p.connection, p.statementTimeoutMs);
                continue;
            }
            // A read that went unanswered changed nothing.
            if (write)
                throw;
            throw DbError(e.what(), DbFailure::Unreachable);
        }
        if (succeeded(r) || PQstatus(p.c->conn) != CONNECTION_BAD)
            return r;
        if (write || attempt > 0) {
            const std::string error =
                trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(p.c->conn));
            PQclear(r);
            throw DbError(error, write ? DbFailure::OutcomeUnknown : DbFailure::Unreachable);
        }
        PQclear(r);
        forgetIdle(p.connection);
        // throws, keeping the broken one, when it cannot
        p.c = kvo::connect(p.connection, p.statementTimeoutMs);
    }
}

// The failure a result stands for.
DbError failureOf(PGresult *r) {
    const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return DbError(trimmed(PQresultErrorMessage(r)),
                   isBusyState(state) ? DbFailure::Busy : DbFailure::Refused);
}

void runOrThrow(PostgresEngine &p, const std::string &sql) {
    Result r(run(p, sql));
    if (!succeeded(r.r))
        throw failureOf(r.r);
}

// Inside a transaction a failed statement must not end it (SQLite keeps it open): each runs
// under a savepoint that a failure rolls back to.
PGresult *runKeepingTransaction(PostgresEngine &p, const std::string &sql, bool write = false) {
    if (!p.inTransaction())
        return run(p, sql, write);
    runOrThrow(p, "SAVEPOINT kvo_statement");
    PGresult *r = sendAndWait(p, sql);
    PGresult *end = PQexec(p.c->conn, succeeded(r) ? "RELEASE SAVEPOINT kvo_statement"
                                                   : "ROLLBACK TO SAVEPOINT kvo_statement");
    PQclear(end);
    return r;
}

std::string schemaCondition() {
    return "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())";
}

bool inSharedSchema(const PostgresEngine &p, std::string_view table) {
    return !p.connection.sharedSchema.empty() && isCompanyTable(upperAscii(table));
}

// The pg_class rows of a table as statements find it (alias: "c." or ""). An office's own
// tables are looked for in its schema only, so another schema's DIAL is never listed, counted
// or dropped; a company table by the search path (the office's schema, then the shared one).
std::string tableCondition(const PostgresEngine &p, std::string_view table, const std::string &a) {
    if (inSharedSchema(p, table))
        return a + "oid = to_regclass(" + sqlLiteral("\"" + lowerAscii(table) + "\"") + ")";
    return a + "relname = " + sqlLiteral(lowerAscii(table)) + " AND " + a +
           "relnamespace = " + schemaCondition();
}

// Where the engine's types and collation live: beside the company's tables when the offices
// share a schema, so that one office's tables never depend on another's.
std::string homeCondition(const PostgresEngine &p) {
    return p.connection.sharedSchema.empty() ? schemaCondition()
                                             : "(SELECT oid FROM pg_namespace WHERE nspname = " +
                                                   sqlLiteral(p.connection.sharedSchema) + ")";
}

std::string homePrefix(const PostgresEngine &p) {
    return p.connection.sharedSchema.empty() ? "" : "\"" + p.connection.sharedSchema + "\".";
}

void ensureDomains(PostgresEngine &p) {
    if (p.c->domainsMade)
        return;
    for (const auto &statement : sql::postgresDomainStatements()) {
        std::string name = statement.substr(14, 8); // "CREATE DOMAIN kvo_xxxx"
        Result have(run(p, "SELECT 1 FROM pg_type WHERE typname = " + sqlLiteral(name) +
                               " AND typnamespace = " + homeCondition(p)));
        if (!succeeded(have.r))
            throw DbError(trimmed(PQresultErrorMessage(have.r)));
        if (PQntuples(have.r) > 0)
            continue;
        Result made(runKeepingTransaction(p, "CREATE DOMAIN " + homePrefix(p) +
                                                 statement.substr(std::strlen("CREATE DOMAIN "))));
        // Another process may have made it a moment ago.
        if (!succeeded(made.r) &&
            std::string(trimmed(PQresultErrorMessage(made.r))).find("already exists") ==
                std::string::npos)
            throw DbError(trimmed(PQresultErrorMessage(made.r)));
    }
    p.c->domainsMade = true;
}

// Statements of the number index's upkeep, answered as it asks (common/number_index.h).
number_index::PgRun numberIndexRunner(PostgresEngine &p) {
    return [&p](const std::string &sql, std::string *value, std::string &error) {
        Result r(run(p, sql));
        if (!succeeded(r.r)) {
            error = trimmed(PQresultErrorMessage(r.r));
            return false;
        }
        if (value)
            *value = PQntuples(r.r) > 0 && PQnfields(r.r) > 0 ? PQgetvalue(r.r, 0, 0) : "";
        return true;
    };
}

// Makes sure of the table's indexes, as the SQLite backend does when it attaches a file.
void ensureIndexes(PostgresEngine &p, const std::string &table,
                   const std::set<std::string> &present) {
    for (const auto &def : indexesOf(table)) {
        std::string index = lowerAscii(table + "_" + def.suffix);
        if (present.count(index))
            continue;
        std::string columns = lowerAscii(def.columns);
        if (columns.find("%c") != std::string::npos) {
            if (p.orderCollation.empty())
                continue;
            for (std::size_t at; (at = columns.find("%c")) != std::string::npos;)
                columns.replace(at, 2, " COLLATE \"" + p.orderCollation + "\"");
        }
        // Every column NULLS FIRST, so that SQLite's order of NULL is the index's own.
        std::string list;
        for (std::size_t from = 0; from < columns.size();) {
            std::size_t comma = columns.find(", ", from);
            std::string one =
                columns.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            list += (list.empty() ? "" : ", ") + one + " NULLS FIRST";
            from = comma == std::string::npos ? columns.size() : comma + 2;
        }
        auto create = [&](bool unique) {
            Result r(run(p, std::string("CREATE ") + (unique ? "UNIQUE " : "") +
                                "INDEX IF NOT EXISTS " + index + " ON " + lowerAscii(table) + " (" +
                                list + ")"));
            if (succeeded(r.r))
                return std::string();
            const char *state = PQresultErrorField(r.r, PG_DIAG_SQLSTATE);
            return std::string(state ? state : "?");
        };
        if (create(def.unique) == "23505" && create(false).empty()) {
            try {
                appendLogEntry(programDirOf(p.base) + "Temp/Error.log",
                               "Table " + table + " holds repeated keys in (" + def.columns +
                                   "): index " + table + "_" + def.suffix + " made without UNIQUE");
            } catch (...) {
            }
        }
    }
    if (isCallTableName(table))
        number_index::ensurePostgres(numberIndexRunner(p), table, p.russianLike,
                                     programDirOf(p.base) + "Temp/Error.log");
}

bool isYes(PostgresEngine &p, const std::string &query) {
    Result r(run(p, query));
    return succeeded(r.r) && PQntuples(r.r) == 1 && std::string(PQgetvalue(r.r, 0, 0)) == "1";
}

bool rebuildSummary(PostgresEngine &p, const std::string &table);

// A call table's added columns and summary (common/call_summary.h), outside a transaction:
// true when the summary may be read. A failure (no rights, a lock held too long) leaves the
// table as it was.
bool ensureSummary(PostgresEngine &p, const std::string &table,
                   const std::set<std::string> &columns) {
    try {
        const auto &added = summary::addedColumns();
        const auto alter = summary::postgresAddColumns(table);
        for (std::size_t i = 0; i < added.size(); ++i)
            if (!columns.count(added[i].substr(0, added[i].find(' '))))
                runOrThrow(p, alter[i]);
        if (!isYes(p, summary::postgresSoundQuery(table)) ||
            !isYes(p, summary::postgresCountQuery(table)))
            return rebuildSummary(p, table);
        // Only speed hangs on it: a role that may not make it reads the summary all the same.
        if (!isYes(p, summary::postgresIndexedQuery(table)))
            for (const auto &statement : summary::postgresIndexes(table))
                Result made(run(p, statement));
        return true;
    } catch (const DbError &) {
        return false;
    }
}

// Runs build in a transaction of its own, then the tidying after it (whose failure is no
// failure). Throws DbError.
bool rebuildInTransaction(PostgresEngine &p, const std::vector<std::string> &build,
                          const std::vector<std::string> &after) {
    runOrThrow(p, "BEGIN");
    try {
        for (const auto &statement : build)
            runOrThrow(p, statement);
        runOrThrow(p, "COMMIT");
    } catch (...) {
        p.rollback();
        throw;
    }
    for (const auto &statement : after)
        Result tidied(run(p, statement));
    return true;
}

// Rebuilds a call table's summary. Throws DbError.
bool rebuildSummary(PostgresEngine &p, const std::string &table) {
    return rebuildInTransaction(p, summary::postgresBuild(table),
                                summary::postgresAfterBuild(table));
}

// Builds a call table's number counts. Throws DbError.
bool rebuildNumberCounts(PostgresEngine &p, const std::string &table) {
    return rebuildInTransaction(p, number_counts::postgresBuild(table),
                                number_counts::postgresAfterBuild(table));
}

// Whether what the engine keeps beside call table owner, made on attach, may still be read:
// looked at again when a second has passed since (another program may have dropped a piece),
// and rebuilt when not sound, outside a transaction.
bool soundBeside(PostgresEngine &p, const std::string &owner,
                 std::chrono::steady_clock::time_point &looked,
                 std::string (*soundQuery)(const std::string &),
                 bool (*rebuild)(PostgresEngine &, const std::string &)) {
    const auto now = std::chrono::steady_clock::now();
    try {
        if (now - looked > std::chrono::seconds(1)) {
            if (!isYes(p, soundQuery(owner)) && (p.inTransaction() || !rebuild(p, owner)))
                return false;
            looked = now;
        }
        return true;
    } catch (const DbError &) {
        return false;
    }
}

// A call table's number counts (common/number_counts.h), outside a transaction: true when they
// may be read. daySummary: its summaries were just found sound, so their day summary gives the
// number of calls without counting the table. A failure to build is written once per table and
// process to Temp/Error.log; the count then reads the calls.
bool ensureNumberCounts(PostgresEngine &p, const std::string &table, bool daySummary) {
    try {
        if (isYes(p, number_counts::postgresSoundQuery(table)) &&
            isYes(p, number_counts::postgresCountQuery(table, daySummary)))
            return true;
        return rebuildNumberCounts(p, table);
    } catch (const DbError &e) {
        appendLogEntryOnce(programDirOf(p.base) + "Temp/Error.log", table,
                           "Table " + table +
                               ": the number counts could not be built, the count of a number "
                               "part reads the calls: " +
                               e.what());
        return false;
    }
}

// Learns a table's TIME, text and NOT NULL columns and, once per connection and outside a
// transaction, makes sure of its indexes.
const TableMeta *meta(PostgresEngine &p, const std::string &table) {
    auto it = p.c->tables.find(table);
    if (it != p.c->tables.end()) {
        if (it->second.indexed || p.inTransaction())
            return &it->second;
        p.c->tables.erase(it); // met first inside a transaction: its indexes are still due
    }
    if (!isPlainTableName(table))
        return nullptr;
    Result r(run(p, "SELECT upper(a.attname), t.typname, a.attnotnull, t.typcategory, "
                    "(SELECT string_agg(i.relname::text, ',') FROM pg_index x JOIN pg_class i ON "
                    "i.oid = x.indexrelid WHERE x.indrelid = c.oid) "
                    "FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
                    "AND NOT a.attisdropped JOIN pg_type t ON t.oid = a.atttypid "
                    "WHERE c.relkind IN ('r', 'p') AND " +
                        tableCondition(p, table, "c.")));
    if (!succeeded(r.r) || PQntuples(r.r) == 0)
        return nullptr;
    TableMeta m;
    std::set<std::string> indexes, columns;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        std::string col = PQgetvalue(r.r, i, 0), type = PQgetvalue(r.r, i, 1);
        columns.insert(col);
        if (type == "kvo_time")
            m.time.insert(col);
        else if (PQgetvalue(r.r, i, 3)[0] == 'S' && type != "kvo_date" && isDirectoryTable(table))
            m.text.insert(col);
        if (PQgetvalue(r.r, i, 2)[0] == 't')
            m.notNull.insert(col);
        if (i == 0 && !PQgetisnull(r.r, 0, 4)) {
            std::string list = PQgetvalue(r.r, 0, 4);
            for (std::size_t from = 0; from <= list.size();) {
                std::size_t comma = list.find(',', from);
                if (comma == std::string::npos)
                    comma = list.size();
                indexes.insert(list.substr(from, comma - from));
                from = comma + 1;
            }
        }
    }
    // Not inside a transaction: a failing CREATE INDEX there would cost the savepoint's work.
    if (!p.inTransaction()) {
        ensureIndexes(p, table, indexes);
        m.indexed = true;
        if (isCallTableName(table)) {
            m.summary = ensureSummary(p, table, columns);
            m.numberCounts = ensureNumberCounts(p, table, m.summary);
        }
    }
    return &(p.c->tables[table] = m);
}

void forget(PostgresEngine &p, const std::string &table) {
    p.c->tables.erase(table);
}

// A new call table takes the rights that other roles have on DIAL, and each table beside it
// ("dial$...", kept by its triggers) those on DIAL's of the same suffix: an office's capture
// role, which may only insert, goes on storing when the administrator makes a new active table.
// A right that cannot be given is written to Temp/Error.log.
void copyCallTableRights(PostgresEngine &p, const std::string &table) {
    Result grants(run(p, "SELECT c.relname, a.privilege_type, CASE WHEN a.grantee = 0 THEN "
                         "'PUBLIC' ELSE quote_ident(r.rolname) END FROM pg_class c CROSS JOIN "
                         "LATERAL aclexplode(c.relacl) a LEFT JOIN pg_roles r ON r.oid = "
                         "a.grantee WHERE c.relkind IN ('r', 'p') AND c.relnamespace = " +
                             schemaCondition() +
                             " AND (c.relname = 'dial' OR c.relname LIKE 'dial$%') AND "
                             "a.grantee <> c.relowner"));
    if (!succeeded(grants.r))
        return;
    const std::string to = lowerAscii(table);
    for (int i = 0; i < PQntuples(grants.r); ++i) {
        const std::string target = to + std::string(PQgetvalue(grants.r, i, 0)).substr(4);
        Result given(run(p, "DO $$BEGIN IF to_regclass(" + sqlLiteral("\"" + target + "\"") +
                                ") IS NOT NULL THEN GRANT " + PQgetvalue(grants.r, i, 1) +
                                " ON \"" + target + "\" TO " + PQgetvalue(grants.r, i, 2) +
                                "; END IF; END$$"));
        if (!succeeded(given.r)) {
            try {
                appendLogEntry(programDirOf(p.base) + "Temp/Error.log",
                               "Rights on " + target +
                                   " not given: " + trimmed(PQresultErrorMessage(given.r)));
            } catch (...) {
            }
        }
    }
}

sql::Translation translate(PostgresEngine &p, std::string_view text, bool withColumns) {
    sql::PostgresOptions o;
    o.russianLike = p.russianLike;
    o.orderCollation = p.orderCollation;
    std::vector<const TableMeta *> known;
    if (withColumns) {
        sql::Translation first = translate(p, text, false);
        if (first.kind != sql::StatementKind::Other)
            return first;
        for (const auto &t : first.tables) {
            // A summary of T, or its number counts, is read only when they are sound.
            if (const std::string owner = summary::ownerOf(t); !owner.empty()) {
                if (!meta(p, owner) || !p.c->tables[owner].summary ||
                    !soundBeside(p, owner, p.c->tables[owner].summaryLooked,
                                 summary::postgresSoundQuery, rebuildSummary))
                    throw DbError("Table " + owner + " has no summary to read");
            } else if (const std::string of = number_counts::ownerOf(t); !of.empty()) {
                if (!meta(p, of) || !p.c->tables[of].numberCounts ||
                    !soundBeside(p, of, p.c->tables[of].countsLooked,
                                 number_counts::postgresSoundQuery, rebuildNumberCounts))
                    throw DbError("Table " + of + " has no number counts to read");
            } else if (const TableMeta *m = meta(p, t)) {
                known.push_back(m);
            }
        }
        auto has = [&known](std::set<std::string> TableMeta::*field) {
            return [&known, field](std::string_view c) {
                for (const TableMeta *m : known)
                    if ((m->*field).count(std::string(c)))
                        return true;
                return false;
            };
        };
        o.isTimeColumn = has(&TableMeta::time);
        o.isTextColumn = has(&TableMeta::text);
        o.isNotNullColumn = has(&TableMeta::notNull);
    }
    try {
        return sql::translatePostgres(text, o);
    } catch (const std::invalid_argument &e) {
        throw DbError(e.what());
    }
}

// Which columns of a result are dates and times, from the tables they come from.
std::vector<char> kindsOf(PostgresEngine &p, PGresult *r) {
    std::vector<char> kinds;
    for (int i = 0; i < PQnfields(r); ++i) {
        Oid table = PQftable(r, i);
        int col = PQftablecol(r, i);
        if (table == InvalidOid || col <= 0) {
            kinds.push_back('E');
            continue;
        }
        auto it = p.c->columnKinds.find(table);
        if (it == p.c->columnKinds.end()) {
            // Bounded as every statement (run may give p a new connection: the map after it).
            Result q(run(p, "SELECT a.attnum, t.typname FROM pg_attribute a JOIN pg_type t "
                            "ON t.oid = a.atttypid WHERE a.attnum > 0 AND a.attrelid = " +
                                std::to_string(table)));
            auto &cols = p.c->columnKinds[table];
            for (int k = 0; succeeded(q.r) && k < PQntuples(q.r); ++k) {
                std::string type = PQgetvalue(q.r, k, 1);
                cols[std::atoi(PQgetvalue(q.r, k, 0))] = type == "kvo_date"   ? 'D'
                                                         : type == "kvo_time" ? 'T'
                                                                              : 'C';
            }
            it = p.c->columnKinds.find(table);
        }
        auto c = it->second.find(col);
        kinds.push_back(c == it->second.end() ? 'C' : c->second);
    }
    return kinds;
}

// Outside a transaction the rows stream from a connection of their own, so that the other
// statements of the Database run while a cursor is open. A broken connection (the server
// restarted) is replaced once, before any row.
std::unique_ptr<PostgresRows> openStream(PostgresEngine &p, const std::string &sql) {
    auto out = std::make_unique<PostgresRows>();
    out->connection = p.connection;
    for (int attempt = 0;; ++attempt) {
        out->stream = kvo::connect(p.connection, p.statementTimeoutMs);
        PGconn *c = out->stream->conn;
        PGresult *first = nullptr;
        if (PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
            PQsetSingleRowMode(c);
            first = PQgetResult(c);
        }
        const ExecStatusType s = PQresultStatus(first);
        if (s == PGRES_SINGLE_TUPLE || (succeeded(first) && s != PGRES_EMPTY_QUERY)) {
            out->res = first;
            out->kinds = kindsOf(p, first);
            out->rows = s == PGRES_SINGLE_TUPLE ? 1 : 0;
            if (out->rows == 0)
                endStream(*out, false);
            return out;
        }
        const std::string error = s == PGRES_EMPTY_QUERY ? "Empty statement"
                                  : first                ? trimmed(PQresultErrorMessage(first))
                                                         : trimmed(PQerrorMessage(c));
        PQclear(first);
        // A server that went away is seen to have gone only once the rest is read.
        while (PGresult *rest = PQgetResult(c))
            PQclear(rest);
        const bool broken = PQstatus(c) == CONNECTION_BAD;
        endStream(*out, false);
        if (!broken || attempt > 0)
            throw DbError(error);
        forgetIdle(p.connection);
    }
}

} // namespace

bool PostgresEngine::inTransaction() const {
    return PQtransactionStatus(c->conn) != PQTRANS_IDLE;
}

int PostgresEngine::exec(std::string_view text) {
    sql::Translation t = translate(*this, text, true);
    if (t.kind != sql::StatementKind::Other && inTransaction())
        throw DbError("Tables are not created or dropped inside a transaction");
    if (t.kind == sql::StatementKind::CreateTable) {
        if (tableExists(t.table))
            throw DbError("Table " + t.table + " already exists");
        ensureDomains(*this);
        if (inSharedSchema(*this, t.table))
            t.sql.insert(std::strlen("CREATE TABLE "), homePrefix(*this));
        runOrThrow(*this, t.sql);
        forget(*this, t.table);
        meta(*this, t.table);
        if (isCallTableName(t.table) && upperAscii(t.table) != "DIAL")
            copyCallTableRights(*this, t.table);
        return 0;
    }
    if (t.kind == sql::StatementKind::DropTable) {
        if (!tableExists(t.table))
            throw DbError("Table " + t.table + " does not exist");
        runOrThrow(*this, "DROP TABLE " + lowerAscii(t.table));
        forget(*this, t.table);
        if (isCallTableName(t.table)) {
            for (const auto &statement : summary::postgresDrop(t.table))
                runOrThrow(*this, statement);
            for (const auto &statement : number_counts::postgresDrop(t.table))
                runOrThrow(*this, statement);
        }
        return 0;
    }
    Result r(runKeepingTransaction(*this, t.sql, true));
    if (!succeeded(r.r))
        throw failureOf(r.r);
    const char *n = PQcmdTuples(r.r);
    return n && *n ? std::atoi(n) : 0;
}

std::unique_ptr<RowSource> PostgresEngine::query(std::string_view text) {
    sql::Translation t = translate(*this, text, true);
    if (t.kind != sql::StatementKind::Other)
        throw DbError("Not a query");
    // A bounded wait reads the whole result at once: the capture path reads a few rows only.
    if (!inTransaction() && statementTimeoutMs <= 0)
        return openStream(*this, t.sql);
    // A transaction's own writes are seen on its connection only.
    Result r(runKeepingTransaction(*this, t.sql));
    if (PQresultStatus(r.r) == PGRES_EMPTY_QUERY)
        throw DbError("Empty statement");
    if (!succeeded(r.r))
        throw DbError(trimmed(PQresultErrorMessage(r.r)));
    auto out = std::make_unique<PostgresRows>();
    out->kinds = kindsOf(*this, r.r);
    out->rows = PQntuples(r.r);
    out->res = r.take();
    return out;
}

std::vector<std::string> PostgresEngine::tableNames() {
    // The office's tables, and the company's of the shared schema.
    Result r(run(*this, "SELECT relname, relnamespace = " + schemaCondition() +
                            " FROM pg_class WHERE relkind IN ('r', 'p') AND (relnamespace = " +
                            schemaCondition() + " OR relnamespace = " + homeCondition(*this) +
                            ")"));
    if (!succeeded(r.r))
        throw DbError(trimmed(PQresultErrorMessage(r.r)));
    std::set<std::string> names;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        std::string n = PQgetvalue(r.r, i, 0);
        const bool own = PQgetvalue(r.r, i, 1)[0] == 't';
        // A table made by hand under a quoted mixed-case name is out of the statements' reach.
        if (isPlainTableName(n) && lowerAscii(n) == n && (own || inSharedSchema(*this, n)))
            names.insert(upperAscii(n));
    }
    return {names.begin(), names.end()};
}

bool PostgresEngine::tableExists(std::string_view name) {
    if (!isPlainTableName(name))
        return false;
    Result r(run(*this, "SELECT 1 FROM pg_class WHERE relkind IN ('r', 'p') AND " +
                            tableCondition(*this, name, "")));
    return succeeded(r.r) && PQntuples(r.r) > 0;
}

TableFileInfo PostgresEngine::tableFileInfo(std::string_view name) {
    TableFileInfo info;
    if (!tableExists(name))
        return info;
    const std::string table = lowerAscii(name);
    // A call table's summaries and number counts count with it, as on SQLite its side file.
    Result r(run(*this, isCallTableName(name) ? summary::postgresSizeQuery(table) + " + " +
                                                    number_counts::postgresSizeTerm(table)
                                              : "SELECT pg_total_relation_size(" +
                                                    sqlLiteral(table) + "::regclass)"));
    if (!succeeded(r.r) || PQntuples(r.r) == 0)
        return info;
    info.exists = true;
    info.bytes = std::atoll(PQgetvalue(r.r, 0, 0));
    // No file, so no file time: the day of the newest call stands for it.
    if (isCallTableName(name)) {
        Result m(run(*this, "SELECT CAST(EXTRACT(EPOCH FROM CAST(MAX(dat_ring) AS date)) AS "
                            "bigint) FROM " +
                                table));
        if (succeeded(m.r) && PQntuples(m.r) > 0 && !PQgetisnull(m.r, 0, 0))
            info.modified = std::atoll(PQgetvalue(m.r, 0, 0));
    }
    return info;
}

void PostgresEngine::begin() {
    if (inTransaction())
        throw DbError("A transaction is open already");
    runOrThrow(*this, "BEGIN");
}

void PostgresEngine::commit() {
    Result r(PQexec(c->conn, "COMMIT"));
    if (!succeeded(r.r))
        throw failureOf(r.r);
}

void PostgresEngine::rollback() noexcept {
    if (PQtransactionStatus(c->conn) == PQTRANS_IDLE)
        return;
    Result r(PQexec(c->conn, "ROLLBACK"));
}

void PostgresEngine::useRussianRulesOnServer() {
    Result have(run(*this, "SELECT 1 FROM pg_collation WHERE collname = 'RU' AND collnamespace = " +
                               homeCondition(*this)));
    if (!succeeded(have.r))
        throw DbError(trimmed(PQresultErrorMessage(have.r)));
    if (PQntuples(have.r) == 0) {
        // Ё its own letter after Е needs collation rules, which servers have from version 16.
        const bool rules = PQserverVersion(c->conn) >= 160000;
        Result made(run(*this, "CREATE COLLATION IF NOT EXISTS " + homePrefix(*this) +
                                   "\"RU\" (provider = icu, locale = 'ru-RU'" +
                                   (rules ? ", rules = '&е<ё<<<Ё'" : "") + ")"));
        if (!succeeded(made.r) &&
            std::string(trimmed(PQresultErrorMessage(made.r))).find("already exists") ==
                std::string::npos)
            throw DbError("Russian collation on the server: " +
                          trimmed(PQresultErrorMessage(made.r)));
    }
    orderCollation = "RU";
    russianLike = true;
}

// ---------------------------------------------------------------------------------------------

ColumnKind PostgresRows::columnKind(int col) const {
    if (col >= 0 && col < static_cast<int>(kinds.size())) {
        if (kinds[col] == 'D')
            return ColumnKind::Date;
        if (kinds[col] == 'T')
            return ColumnKind::Time;
    }
    if (!value(col))
        return ColumnKind::Null;
    switch (PQftype(static_cast<PGresult *>(res), col)) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kBoolOid:
        return ColumnKind::Integer;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        return ColumnKind::Real;
    default:
        return ColumnKind::Text;
    }
}

std::string PostgresRows::rawText(int col) const {
    const char *v = value(col);
    if (!v)
        return {};
    if (PQftype(static_cast<PGresult *>(res), col) == kBoolOid)
        return v[0] == 't' ? "1" : "0"; // SQLite's truth values
    return v;
}

std::string PostgresRows::text(int col) const {
    std::string raw = rawText(col);
    char kind = col >= 0 && col < static_cast<int>(kinds.size()) ? kinds[col] : 'E';
    if (kind == 'D' || kind == 'E')
        return displayDate(raw); // expressions over dates (MAX(DAT_RING)) read as dates too
    if (kind == 'C' && PQftype(static_cast<PGresult *>(res), col) == kNumericOid)
        return shortestDecimal(std::move(raw));
    return raw;
}

int PostgresRows::columnCount() const {
    return PQnfields(static_cast<PGresult *>(res));
}

std::string PostgresRows::columnName(int col) const {
    const char *n = PQfname(static_cast<PGresult *>(res), col);
    return n ? upperAscii(n) : "";
}

namespace {

// "kvo-bill", "kvo-view" for KVO_view, "kvo-term" for Kvo_term: what the server lists the
// program as, with its office.
std::string applicationNameOf(const DatabaseSettings &s) {
    if (!s.applicationName.empty())
        return s.applicationName;
    std::string program;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        program.assign(exe, static_cast<std::size_t>(n));
        program = lowerAscii(program.substr(program.rfind('/') + 1));
    }
    if (program.rfind("kvo-", 0) == 0 || program.rfind("kvo_", 0) == 0)
        program.erase(0, 4);
    std::string name = program.empty() ? "kvo" : "kvo-" + program;
    if (!s.office.empty())
        name += "/" + s.office;
    return name.substr(0, 63);
}

} // namespace

std::shared_ptr<Backend> openPostgresBackend(const std::string &baseDir,
                                             const DatabaseSettings &settings) {
    PgTarget target;
    target.conninfo = settings.connection;
    target.office = settings.office;
    if (!settings.office.empty()) {
        target.officeSchema = lowerAscii(settings.office);
        if (!settings.shared.empty() && lowerAscii(settings.shared) != target.officeSchema)
            target.sharedSchema = lowerAscii(settings.shared);
    }
    target.appName = applicationNameOf(settings);
    return std::make_shared<PostgresEngine>(std::move(target), baseDir,
                                            settings.statementTimeoutMs);
}

} // namespace kvo
