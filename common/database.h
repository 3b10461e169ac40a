#pragma once
// The database engine: one SQLite file per table (Base/<TABLE>.DAT), attached on demand under
// the table's own name, statements translated from the system's dialect in one place.
// Shared by the capture library and the administrator program. An installation may instead keep
// its tables in a PostgreSQL database ([Database] of Kvo_main.ini): the same class, statements,
// types and rules, with a table of the database's current schema for each table file.
// A table is a file Base/<NAME>.DAT (any letter case) whose NAME is a plain table name; every
// other file there ("DIAL.old.DAT") is not a table: never listed, attached, counted or dropped.
// One statement per call. When the engine attaches a table it makes sure of the indexes its
// readers need; that is the engine's business, not the statements'.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

// What a failure says about the statement's fate, for callers that must not lose or double a
// row: Refused (the engine answered no: nothing was written), Busy (a lock wait ran out:
// nothing was written, trying again later may succeed), Unreachable (no connection to the
// server: the statement was never sent) and OutcomeUnknown (the connection broke or the server
// stopped answering after the statement was sent: it may or may not have been carried out).
enum class DbFailure { Refused, Busy, Unreachable, OutcomeUnknown };

// A statement or connection failure; what() carries the engine's message.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string &message, DbFailure failure = DbFailure::Refused)
        : std::runtime_error(message), failure_(failure) {}
    explicit DbError(const char *message, DbFailure failure = DbFailure::Refused)
        : std::runtime_error(message), failure_(failure) {}
    DbFailure failure() const { return failure_; }

private:
    DbFailure failure_;
};

enum class ColumnKind { Integer, Real, Text, Date, Time, Null };

// A value for one "?" of a statement run with values (Database::query below).
struct SqlValue {
    enum class Kind { Null, Number, Text };
    Kind kind = Kind::Null;
    std::string value; // Number: a literal [+-]digits[.digits]; Text: the text itself

    static SqlValue null() { return {}; }
    static SqlValue number(long long n) { return {Kind::Number, std::to_string(n)}; }
    // Throws DbError when the text is not such a literal.
    static SqlValue number(std::string_view literal);
    static SqlValue text(std::string_view t) { return {Kind::Text, std::string(t)}; }
    // The value written as a literal of the statement: NULL, the number as given, or the text
    // quoted with every apostrophe doubled.
    std::string literal() const;
};

class Cursor;
class Transaction;
class IniContents;
class Backend;
class RowSource;

enum class Engine { Sqlite, Postgresql };

// Key engine of section [Database] of Kvo_main.ini: "sqlite" (also when missing) or
// "postgresql"; key connection: a libpq connection string (the password best from libpq's own
// ~/.pgpass, passfile= or environment; a password= in it works, with a warning on stderr once
// per process).
struct DatabaseSettings {
    Engine engine = Engine::Sqlite;
    std::string connection;
    // PostgreSQL: the longest wait for the answer to one statement, 0 for none. Past it the
    // connection is dropped and the statement fails as OutcomeUnknown. The capture path sets
    // it; a search over years of calls must not.
    int statementTimeoutMs = 0;
    // Several offices on one server ([Database] office= and shared=): the office's own tables
    // (call tables, BUFFER, EXT, ALERTS) live in the schema named office, the tables the company
    // keeps once (isCompanyTable) in the schema named shared when that is set, else in the
    // office's. Names as written in Kvo_main.ini (plain names); the schema is the name in lower
    // case, as the server folds it. "" for office: the connection's own schema, as before.
    std::string office;
    std::string shared;
    // [Database] offices=A,B: the offices a company-wide run covers, in the order given.
    std::vector<std::string> offices;
    // application_name when the connection string gives none; "" for "kvo-<program>", with
    // "/<office>" when an office is set.
    std::string applicationName;
    // SQLite: whether attaching a call table makes sure of its added columns, summaries, number
    // index and indexes. The per-line capture and kvo-import's batches turn it off to keep each
    // line cheap: they only insert, the triggers already in the file keep what is there, and
    // every reader makes sure of the rest before it reads.
    bool tendCallTables = true;
};
// Carriers, lines, tariff zones and rating tables, the phone book and the city directory: the
// tables several offices may share (upper-case names). Subscribers (EXT) belong to an office.
bool isCompanyTable(std::string_view table);
// An office or schema name as Kvo_main.ini or an option gives it: letters, digits and
// underscore, not starting with a digit, at most 63 characters. Returns it; throws DbError
// naming `where` (e.g. "[Database] office") otherwise.
std::string checkedOfficeName(std::string_view name, std::string_view where);
// The settings of each office a company-wide run covers: `chosen` when not empty, else the
// offices= list of s, else s itself alone. Each copy names its office; throws DbError for a
// name that is not plain or a list that names none.
std::vector<DatabaseSettings> officeSettings(const DatabaseSettings &s,
                                             const std::vector<std::string> &chosen = {});
// "A,B, C" -> {"A", "B", "C"}, each checked as above.
std::vector<std::string> officeList(std::string_view text, std::string_view where);
// The settings of the program directory that holds baseDir (its Kvo_main.ini, one level up).
// An engine name other than the two is an error (DbError), not a silent fall-back.
DatabaseSettings databaseSettingsFor(const std::string &baseDir);
// The same from a main settings file already read.
DatabaseSettings databaseSettingsFrom(const IniContents &mainIni);

// A table's data file together with its write-ahead log, where recent rows live until a
// checkpoint moves them into the data file.
struct TableFileInfo {
    bool exists = false;
    long long bytes = 0;       // both files
    std::int64_t modified = 0; // seconds since the epoch, the later of the two
};

class Database {
public:
    static constexpr int kLockRetries = 15;
    static constexpr int kLockRetryMs = 100;
    static constexpr int kMaxAttached = 10;

    // baseDir: the database folder; the engine is the one Kvo_main.ini beside it names. Throws
    // DbError when the folder is missing or not a folder, or the server cannot be reached
    // (within 2 s unless the connection string says otherwise).
    explicit Database(std::string baseDir);
    Database(std::string baseDir, const DatabaseSettings &settings);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const std::string &baseDir() const;
    Engine engine() const;

    // Runs one statement (dialect text, UTF-8; a trailing ";" and comments are fine). Returns
    // the number of rows it changed. CREATE TABLE makes Base/<NAME>.DAT; DROP TABLE detaches
    // and deletes it; both take a plain table name only and are refused inside a transaction.
    // Throws DbError, running nothing, for a second statement after ";".
    int exec(std::string_view sql);
    // The same with a value for each "?" of the statement, as query below takes them: the rows
    // changed are those of the statement with the values written in. An insert run again with
    // other values (an import's rows) is translated and prepared once on SQLite.
    int exec(std::string_view sql, const std::vector<SqlValue> &values);
    // Opens a result of one statement; the rows are read as the cursor moves. Throws DbError.
    std::unique_ptr<Cursor> query(std::string_view sql);
    // The same with a value for each "?" of the statement, in order: the result is that of the
    // statement with the values written in as literals (SqlValue::literal). A statement run
    // again with other values is translated and prepared once on SQLite, so look-ups repeated
    // per call cost what bare SQLite's do. Throws DbError when the marks and the values differ
    // in number.
    std::unique_ptr<Cursor> query(std::string_view sql, const std::vector<SqlValue> &values);
    // All rows of a result in display form (convenience for small results).
    std::vector<std::vector<std::string>> queryAll(std::string_view sql);
    // The first column of the first row, or def when there is none.
    std::string queryValue(std::string_view sql, std::string_view def = "");

    // Tables by their files in the database folder (upper-case names, sorted).
    std::vector<std::string> tableNames() const;
    bool tableExists(std::string_view name) const;
    // Path of the file that holds a table (the path it would have when there is none; "" for
    // a name that is not a plain table name).
    std::string tableFile(std::string_view name) const;
    // The table's data file and its -wal file; exists is false when there is no such table.
    // On PostgreSQL: the table with its indexes (pg_total_relation_size) and, of a call table,
    // its summaries (call_summary.h; on SQLite they are in the table's file), modified the newest
    // call's day for a call table and 0 for others.
    TableFileInfo tableFileInfo(std::string_view table) const;
    // Names of the tables attached right now (for tests of the attach limit).
    std::vector<std::string> attachedTables() const;

    // The connection's sqlite3*, for registering functions and collations on it (nullptr on
    // PostgreSQL).
    void *nativeHandle();
    // PostgreSQL: LIKE folds case with the Russian rules and ORDER BY sorts directory text by
    // the ICU collation RU (made in the schema when missing). Throws DbError.
    void useRussianRulesOnServer();
    // A collation (registered on nativeHandle()) for sorting directory text: each ORDER BY
    // item that is a text column of a directory table (not a call table, not BUFFER) gets
    // " COLLATE <name>" unless it has a COLLATE of its own. "" (the default) turns it off.
    void setOrderCollation(std::string name);

private:
    std::string base_;
    std::shared_ptr<Backend> engine_; // the SQLite files or the PostgreSQL schema
    friend class Transaction;
};

// A transaction as a scope: begun by the constructor, rolled back by the destructor unless
// committed. It starts with the idle tables detached and BEGIN IMMEDIATE, so tables held by
// open cursors are locked for writing at once and every other table as its first statement
// reaches it. Every table it touches stays attached until it ends: a statement that needs an
// eleventh table fails. One transaction per connection at a time; CREATE and DROP TABLE are
// refused inside one.
class Transaction {
public:
    // Throws DbError when the transaction cannot begin (one is open already, a lock wait ran
    // out).
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Throws DbError when the commit fails; the transaction then stays open and the destructor
    // rolls it back.
    void commit();

private:
    std::shared_ptr<Backend> engine_;
    bool open_ = false;
};

class Cursor {
public:
    ~Cursor();
    int columnCount() const;
    std::string columnName(int col) const;
    ColumnKind columnKind(int col) const;
    // Moves to the next row; false after the last. Throws DbError.
    bool next();
    // Display form of the current row's value: dates dd.mm.yyyy, times hh:mm:ss, NULL "".
    std::string text(int col) const;
    // The stored form: dates yyyy-mm-dd.
    std::string rawText(int col) const;
    bool isNull(int col) const;
    long long integer(int col) const;
    double real(int col) const;

private:
    friend class Database;
    explicit Cursor(std::unique_ptr<RowSource> rows);
    std::unique_ptr<RowSource> rows_;
};

// 'yyyy-mm-dd' -> "dd.mm.yyyy"; other text unchanged.
std::string displayDate(std::string_view stored);

} // namespace kvo
