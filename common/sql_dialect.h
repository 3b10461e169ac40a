#pragma once
// The one place where statements written in the system's dialect become SQLite or PostgreSQL
// statements: passes over the tokens, some shared, some of one engine. Nothing inside a quoted
// literal or a comment is ever changed. One statement per text: a trailing ";" and blanks or
// comments after it are fine, anything else after it is refused.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::sql {

// Comment: "-- ..." up to the line end, or "/* ... */" (an unclosed one runs to the end).
enum class TokenKind { Word, Number, String, QuotedName, Symbol, Space, Comment };

struct Token {
    TokenKind kind;
    std::string text;
};

// Splits a statement into tokens; literals ('...' with '' inside), "names", [names], `names`
// and comments stay whole.
std::vector<Token> tokenize(std::string_view sql);
std::string join(const std::vector<Token> &tokens);

enum class StatementKind { Other, CreateTable, DropTable };

struct Translation {
    StatementKind kind = StatementKind::Other;
    std::string table;               // for create/drop: the table name, upper case
    std::string sql;                 // SQLite text (for CreateTable: a CREATE TABLE schema.table)
    std::vector<std::string> tables; // tables the statement names (upper case)
};

// Tells whether a column name (upper case, without alias prefix) holds a TIME value.
using TimeColumnTest = std::function<bool(std::string_view column)>;
// Tells whether a column name (upper case, without alias prefix) holds directory text that
// sorts by the order collation.
using TextColumnTest = std::function<bool(std::string_view column)>;

// ASCENDING/DESCENDING -> ASC/DESC; SUM over a TIME column -> KVO_SUM_TIME; CREATE TABLE with
// AUTOINC, DATE, TIME, SMALLINT, VARCHAR(n) -> typed columns with CHECK constraints; collects
// the tables a statement names after FROM, JOIN, INTO, UPDATE and TABLE. With an order
// collation, an ORDER BY item that is a bare (or alias-qualified) text column and carries no
// COLLATE of its own gets " COLLATE <orderCollation>".
// Throws std::invalid_argument for a second statement after ";", a CREATE TABLE it cannot
// read, a CREATE/DROP TABLE whose name is not a plain table name, and ATTACH, DETACH or
// VACUUM INTO (the engine alone decides which files a connection opens).
Translation translate(std::string_view sql, const TimeColumnTest &isTimeColumn,
                      std::string_view orderCollation = {},
                      const TextColumnTest &isTextColumn = {});

// Column definitions of a CREATE TABLE translated to SQLite, e.g. "AVT INTEGER PRIMARY KEY ...".
std::string createTableSql(std::string_view schema, std::string_view table,
                           std::string_view columnsBody);

// Tells whether a column name (upper case, without alias prefix) never holds NULL.
using NotNullColumnTest = std::function<bool(std::string_view column)>;

struct PostgresOptions {
    TimeColumnTest isTimeColumn;
    std::string orderCollation;
    TextColumnTest isTextColumn;
    NotNullColumnTest isNotNullColumn;
    bool russianLike = false; // LIKE folds case by the collation RU, else by plain ASCII rules
};

// The same statement for PostgreSQL, meaning what it means on SQLite: names folded to lower
// case (quoted ones too), SUM over a TIME column as hh:mm:ss with hours past 24, LIKE folding
// case as SQLite's (ASCII) or the Russian rules do with no escape character unless one is
// given, NULL first in an ascending ORDER BY item and last in a descending one, an alias for a
// subquery in FROM. CREATE TABLE becomes createTablePostgres. Refuses what translate refuses.
Translation translatePostgres(std::string_view sql, const PostgresOptions &options);
// DATE and TIME become the domains kvo_date and kvo_time (text checked as on SQLite), text
// columns compare by bytes (COLLATE "C"), INTEGER is 64-bit, MONEY exact (numeric), AUTOINC an
// identity key.
std::string createTablePostgres(std::string_view table, std::string_view columnsBody);
// The two domains createTablePostgres names, as statements that make them.
const std::vector<std::string> &postgresDomainStatements();

// The statement with each "?" outside literals, names and comments replaced by the next of
// literals, in order. Throws std::invalid_argument when the marks and the literals differ in
// number, or for a numbered mark ("?1"): only plain marks are the dialect's.
std::string withLiterals(std::string_view sql, const std::vector<std::string> &literals);

} // namespace kvo::sql
