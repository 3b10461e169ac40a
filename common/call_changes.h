#pragma once
// The change queue of a SQLite call table, and the side file its readers keep: what the
// summaries (call_summary.h) and the number index (number_index.h) need to follow the calls
// that change under them.
//
// Every connection parses every object of a file it opens, and the capture opens the call
// table's file once per line. So that file holds, beside the calls and their indexes, only the
// queue: the table "T$CHANGES" (S, AVT, DAT_RING, EXT, CO, DIAL, DURATION, COST; ID numbering
// the changes in order, never given twice), "T$QUEUED" (one row: W, TOKEN, TRIMMED) and three
// one-line triggers, "T$CI", "T$CU", "T$CD". A call stored with a number at or below W, and
// every change and removal, is queued as it was (S -1) and as it is (S 1). New calls get numbers
// past every number given, so the capture's lines queue nothing.
//
// The readers live in the side file "T.SUM" beside "T.DAT", attached as schema "T$S" by the
// connections that read (never by the capture's). Each reader keeps the calls up to a mark of
// its own and adds the calls stored past it in one go when next read. Its mark table there
// ("T$SUMW" for the summaries, "T$NUMBERS_AT" for the number index; one row: the mark and the
// last queue ID taken in; no row: the reader is to be built) holds exactly the state of what the
// reader holds, since both are written in one transaction of the side file alone. "T$OF" holds
// the TOKEN of the queue the side file follows.
//
// The two files are never written in one transaction (in WAL mode a commit over two files is not
// atomic), and each step leaves them sound if the next never comes:
//   1. W is raised (table file) to the newest call before a reader's mark is moved up to it, so
//      the queue holds every call stored at or below any reader's mark;
//   2. the reader takes in the queue and the calls past its mark (side file);
//   3. the queue rows every reader has taken in are dropped, and TRIMMED raised (table file).
// A side file that does not follow the table's file (another TOKEN, a mark past W, a queue ID
// taken in that the queue never gave or already dropped: a file put back from a copy, or left by
// a table of the same name) has its readers built again.
#include <string>
#include <string_view>

struct sqlite3;

namespace kvo::call_changes {

// The readers of the queue.
enum class Reader { Summaries, NumberIndex };

// "T$CHANGES".
std::string queueName(std::string_view table);
// "T$S": the schema the side file of T is attached as.
std::string sideSchema(std::string_view table);
// The side file of the table whose file is tableFile ("T.DAT" -> "T.SUM").
std::string sideFileOf(const std::string &tableFile);
// The reader's mark table in the side file ("T$SUMW", "T$NUMBERS_AT") and its mark column.
std::string markTable(std::string_view table, Reader reader);
const char *markColumn(Reader reader);

// On an attached call table (schema and table both named table, upper case): makes sure of the
// queue, "T$QUEUED" and the triggers: kept when they are this build's, else (missing, altered,
// or of an older making, whose objects are dropped too) made again with a new TOKEN, so each
// reader is built again. Writes the table's file alone. Throws std::runtime_error.
void ensureSqlite(sqlite3 *db, const std::string &table);
// Whether they are this build's (a look at the schema).
bool soundSqlite(sqlite3 *db, const std::string &table);
// With the side file attached too: makes sure of its mark tables and "T$OF", and takes away the
// mark of every reader whose state does not follow the queue (see above). Writes the side file
// alone. Throws std::runtime_error.
void ensureSide(sqlite3 *db, const std::string &table);

// Step 1: raises W to the newest call; nothing inside a transaction (W then bounds the marks).
void raiseQueued(sqlite3 *db, const std::string &table);
// Step 2, in the reader's transaction of the side file:
// "(SELECT ...)": the mark the reader may move up to: the newest call, at most W.
std::string reachable(const std::string &table);
// The reader built anew up to mark: its row set, with every change queued so far taken as seen.
void resetReader(sqlite3 *db, const std::string &table, Reader reader, const std::string &mark);
// "FROM <queue> Q WHERE ...": the queue rows the reader has not taken in, for calls at or below
// its mark (which has not moved since they were queued), as Q.S, Q.AVT, Q.DIAL, ...
std::string pendingFrom(const std::string &table, Reader reader);
// After the reader has taken the pending rows in: marks them seen. Another reader that has
// fallen more than kMaxBehind rows behind loses its mark (it is built again when next used)
// rather than holding the queue.
void takenIn(sqlite3 *db, const std::string &table, Reader reader);
inline constexpr long long kMaxBehind = 200000;
// Step 3: drops the queue rows every reader has taken in; nothing inside a transaction.
void trim(sqlite3 *db, const std::string &table);

} // namespace kvo::call_changes
