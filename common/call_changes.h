#pragma once
// The change queue of a SQLite call table: what its summaries (call_summary.h) and its number
// index (number_index.h) need to follow the calls that change under them.
//
// Both keep the calls up to a mark of their own (a call number, AVT) and add the calls stored
// past it in one go when they are next read, so a stored call costs nothing but a look at the
// marks. The calls at or below a mark that change (one stored with a number already passed,
// every change and removal) are queued by three short triggers in one table, as they were (S -1)
// and as they are (S 1), and each reader takes in what it has not seen yet.
//
// Every connection parses every trigger of the file, the capture's one per line, and every row
// stored runs every insert trigger: so there is one queue and one trigger per kind of change for
// both readers, each a line long.
//
// In T's file: the queue "T$CHANGES" (S, AVT, DAT_RING, EXT, CO, DIAL, DURATION, COST; ID,
// numbering the changes in order and never given twice), one mark table per reader (one row: the
// mark and the last queue ID the reader has taken in; no row: the reader is to be built), and the
// triggers "T$CI", "T$CU", "T$CD". The queue keeps a row until every reader has taken it in.
#include <string>
#include <string_view>

struct sqlite3;

namespace kvo::call_changes {

// The readers of the queue.
enum class Reader { Summaries, NumberIndex };

// "T$CHANGES".
std::string queueName(std::string_view table);
// The reader's mark table ("T$SUMW" for the summaries, "T$NUMBERS_AT" for the number index) and
// its column holding the mark.
std::string markTable(std::string_view table, Reader reader);
const char *markColumn(Reader reader);

// On an attached call table (schema and table both named table, upper case): makes sure of the
// queue, the mark tables and the triggers: kept when they are this build's, else (missing,
// altered, or of an older making, whose triggers are dropped too) made again with every reader's
// mark taken away, so each is built again. Throws std::runtime_error when they cannot be made.
void ensureSqlite(sqlite3 *db, const std::string &table);
// Whether they are this build's (a look at the schema).
bool soundSqlite(sqlite3 *db, const std::string &table);

// A reader built anew up to mark: its row set, with every change queued so far taken as seen.
void resetReader(sqlite3 *db, const std::string &table, Reader reader, long long mark);
// "FROM <queue> Q WHERE ...": the queue rows the reader has not taken in, for calls at or below
// its mark (which has not moved since they were queued), as Q.S, Q.AVT, Q.DIAL, ...
std::string pendingFrom(const std::string &table, Reader reader);
// After the reader has taken the pending rows in: marks them seen and drops the queue rows every
// reader has seen. A reader that has fallen more than kMaxBehind rows behind loses its mark (it
// is built again when next used) rather than holding the queue.
void takenIn(sqlite3 *db, const std::string &table, Reader reader);
inline constexpr long long kMaxBehind = 200000;

} // namespace kvo::call_changes
