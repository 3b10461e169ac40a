#pragma once
// The trigram index of a call table's numbers (DIAL), which lets a search for a part of a number
// read only the calls that hold it instead of every call of the table.
//
// SQLite: an FTS5 table with the trigram tokenizer in the call table's side file (call_changes.h),
// keyed by AVT, without the numbers themselves (contentless: a removal gives FTS5 the number from
// the change queue). The call table's change queue holds the changes of the calls it holds; the
// next search puts them in.
// PostgreSQL: a GIN index with pg_trgm's operator class, which serves the LIKE of the search as
// it stands.
//
// The index is a filter, never the answer: a statement that uses it keeps its LIKE, so the rows
// and their order are exactly LIKE's. It is used only where it can find every row LIKE finds
// (answers()).
//
// Damage: the index is trusted only when its table and its four shadow tables are in the side
// file with the statements this code makes, the change queue is sound and the side file follows
// it (call_changes.h), the mark holds one number, and
// (the queue put in) the newest call the index knows (its last docsize row) is the table's newest
// call at or below the mark. Both looks cost a few pages.
// Anything else drops and builds the index again from the calls, in one transaction.
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace kvo {

class Database;

namespace number_index {

// Parts shorter than this have no trigram: they are searched by LIKE alone.
inline constexpr int kShortestPart = 3;

// The FTS5 table of a call table (in its side file). Not a plain table name, so it is never
// taken for a table file.
std::string ftsName(std::string_view callTable);
// The one-row table beside it holding the mark (column AVT): the highest call number the index
// is sure to hold. Changes of calls at or below it are queued by the triggers; those and the calls
// stored past it are put in by the next search (catchUpSqlite), and a statement reads the calls
// past it (a few, the newest) directly.
std::string markName(std::string_view callTable);
// The call table's change queue: S -1 for a call as it was, 1 as it is, with its AVT and DIAL
// (call_changes.h). A statement reads the calls queued as they are (S 1) directly, as it reads
// those past the mark.
std::string queueName(std::string_view callTable);
// T for the FTS5 table or the mark table of T (any letter case; upper-cased), "" for every other
// name: a statement naming them has the engine attach T's side file.
std::string ownerOf(std::string_view name);

// Whether the index finds every call whose DIAL contains part (as the search's LIKE, which
// folds ASCII case, or the administrator's Russian rules): at least three characters, all
// ASCII, and none that a non-ASCII character folds to (s and k: U+017F, U+212A).
bool answers(std::string_view part);

// The FTS5 query that finds the calls holding part: one phrase, quoted for FTS5 (not yet an SQL
// literal).
std::string matchQuery(std::string_view part);

// SQLite, on an attached call table (schema and table both named callTable): returns when the
// index is sound; otherwise (missing, damaged, from another version) drops it and builds it
// from the calls in one transaction. Does nothing inside an open transaction or on a file it
// cannot write; then ready() stays false and searches go without the index. logPath: where a
// rebuild of a damaged index and a failure to build are written (never throws for them).
void ensureSqlite(sqlite3 *db, const std::string &callTable, const std::string &logPath);
// SQLite: whether the index of an attached call table is sound (the looks described above).
bool readySqlite(sqlite3 *db, const std::string &callTable);
// SQLite, on a sound index outside a transaction: puts the queued changes in, adds the calls past
// the mark and moves the mark to the newest call, in one transaction; on a failure (a read-only
// file, a lock) nothing.
void catchUpSqlite(sqlite3 *db, const std::string &callTable);

// PostgreSQL: runs one statement; returns false on failure with the server's message in error,
// and the first column of the first row in value (when value is given).
using PgRun = std::function<bool(const std::string &sql, std::string *value, std::string &error)>;
// PostgreSQL, outside a transaction, on a connection whose LIKE has the Russian rules (those
// that search: the administrator and the tools): makes sure of the GIN index of pg_trgm on the
// call table's DIAL under the collation RU, which that LIKE compares by. An index left invalid
// (a failed build) is dropped and made again. Without pg_trgm (not installed, no right to
// create it) the search reads every call: written once per process to logPath.
void ensurePostgres(const PgRun &run, const std::string &callTable, bool russianRules,
                    const std::string &logPath);
// The index's name (lower case, in the call table's schema).
std::string postgresIndexName(std::string_view callTable);

// How a search reaches the calls with a number part.
enum class Form {
    Like,   // LIKE alone: PostgreSQL (its GIN index serves LIKE), or no sound index
    Trigram // LIKE over the calls that the FTS5 table names and those past its mark
};
// The form for a call table of db: attaches the table (building its index when due), looks at
// the index and brings it up to the newest call (catchUpSqlite). Throws DbError as a statement on
// the table would.
Form formFor(Database &db, const std::string &callTable);

} // namespace number_index
} // namespace kvo
