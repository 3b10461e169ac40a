#pragma once
// Call summaries: beside every call table the engine keeps four summaries of its calls, each
// small whatever the number of calls: by subscriber (EXT), the day (DAY) and the first
// kPrefixLength characters of the number (P); by line (CO), DAY and P; by DAY and P; by EXT and
// P over the whole table. No chart needs subscriber and line together. Each row holds the number of
// calls (N), their total duration in seconds (SEC), the number of durations not in the form
// hh:mm:ss (ODD; their seconds are not in SEC), the stored costs in ten-thousandths (COST4) and the
// number of calls with a cost (NC). The key columns are never NULL: the subscriber summary leaves
// out calls without EXT and the line summary calls without CO (they join no subscriber or line); a
// call without a day or number is kept under DAY or P "" (no period, day or code matches it, as
// none matches NULL).
//
// Triggers on insert, update and delete keep them in step, on both engines, whoever writes (on
// SQLite with the newest calls added in one go when they are read: see catchUpSqlite).
// Statements read the summaries of table T as "T$SUME", "T$SUMC", "T$SUMD" and "T$SUMX": never
// plain table names, so no file or table of the installation can take them; the engine then makes
// sure T is attached and its summaries sound, or refuses the statement.
//
// SQLite: the tables live in T's side file "T.SUM" beside T's file, attached by the readers
// only (the capture's connection, one per line, never parses them), and dropped with T; their
// mark and the changes of older calls come from the table's change queue (call_changes.h),
// shared with the number index.
// PostgreSQL: the tables "t$sume", "t$sumc", "t$sumd", "t$sumx", the trigger function "t$sumf"
// and its trigger "t$sumt" beside the table, kept row by row; dropped with the table.
//
// Damage: every attach compares the summaries' tables and triggers with those this build makes
// (a missing or altered one, or one of another layout, means a rebuild), and on SQLite the side
// file's state with the table's queue (call_changes.h: another queue's side file, or one put back
// from a copy, means a rebuild); the first read in a
// connection also compares the number of calls each summary holds with the table's. (An edit of
// a summary that keeps its number of calls is not seen.) A summary that cannot be rebuilt (a
// read-only file, no rights) is never read: the charts read the call table instead.
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kvo::summary {

// Long-distance codes up to this many characters are answered by the summaries.
inline constexpr int kPrefixLength = 1;

// "T$SUME", "T$SUMC", "T$SUMD", "T$SUMX": how statements name the summaries of call table T.
std::string bySubscriberOf(std::string_view table);
std::string byLineOf(std::string_view table);
std::string byDayOf(std::string_view table);
std::string bySubscriberOverallOf(std::string_view table);
// T for the name of one of T's summaries (any letter case; upper-cased), "" for every other.
std::string ownerOf(std::string_view name);
// Whether the summary answers "DIAL LIKE '<code>%'" exactly: the code fits in P and holds no
// "%" (an "_" still stands for one character).
bool answersCode(std::string_view code);

// The columns every call table has beyond the create statement, in the system's dialect:
// "COST MONEY" and "ZONE VARCHAR(40)".
const std::vector<std::string> &addedColumns();

// SQLite. table: an attached call table (upper-case plain name). In the table's own file: adds
// the missing added columns and makes sure of the change queue (call_changes.h). Returns false
// when they cannot be made (a read-only file). Never throws.
bool prepareTableSqlite(sqlite3 *db, const std::string &table);
// With the table's side file attached too (call_changes.h): makes sure of the summaries'
// tables: kept when this build's and following the table's queue, else made again empty with
// the mark before every call (catchUpSqlite fills them when they are first read). Returns
// whether the summaries may be read; false when they cannot be made. Never throws.
bool ensureSqlite(sqlite3 *db, const std::string &table);
// SQLite keeps the summaries up to a mark (the call number AVT in "T$SUMW"): a call stored past
// it costs nothing more than before, and is added with the others past it, in one statement per
// summary, before the summaries are read, after the queued changes of calls at or below the mark
// (one stored with a number already passed, every change and removal). countCheck: then also
// compare the number of calls each summary holds with the table's (a full count; the first read
// in a connection), and build them again when one differs. Returns false (the file left as it
// was) when the calls cannot be added (a read-only file, a lock held too long).
bool catchUpSqlite(sqlite3 *db, const std::string &table, bool countCheck);

// PostgreSQL, as statements to run. table: the upper-case plain name.
// The statements that add a missing added column (each "ALTER TABLE ... ADD COLUMN IF NOT
// EXISTS").
std::vector<std::string> postgresAddColumns(const std::string &table);
// A query of one row, one column: 1 when the summaries' tables, trigger and function are this
// build's, else 0.
std::string postgresSoundQuery(const std::string &table);
// A query of one row, one column: 1 when each summary counts as many calls as the table holds.
std::string postgresCountQuery(const std::string &table);
// The statements that drop and rebuild the summaries, to run inside one transaction.
std::vector<std::string> postgresBuild(const std::string &table);
// The summaries' indexes beyond their keys (the subscriber summary by day, for a period's charts
// over every subscriber): a query of one row, one column, 1 when they are all there, and the
// statements that make the missing ones.
std::string postgresIndexedQuery(const std::string &table);
std::vector<std::string> postgresIndexes(const std::string &table);
// What to run after a build has been committed, outside a transaction (best effort).
std::vector<std::string> postgresAfterBuild(const std::string &table);
// A query of one row, one column: the bytes of the table with its indexes and summaries.
std::string postgresSizeQuery(const std::string &table);
// The statements that drop the summaries (after the table has gone).
std::vector<std::string> postgresDrop(const std::string &table);

} // namespace kvo::summary
