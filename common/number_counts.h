#pragma once
// Number counts (PostgreSQL): beside every call table T the engine keeps "t$tri" (T text,
// DAY text, N bigint, key (T, DAY)): for each three-character piece of a number and each day, how
// many calls of that day hold it (a call holding a piece twice counts once), and under T "" the
// number of calls of the day. With it the count of the calls whose number holds a part of three
// characters reads a few hundred rows instead of every call holding it: the server's trigram
// index finds those quickly, but LIKE is rechecked on each one's page of the table.
//
// Keyed by day, so the capture (today's calls) and an import of older days do not wait on the
// same rows. A row trigger "t$trit" (function "t$trif", run with its owner's rights so a role
// that may only insert calls needs no right on the counts) follows every insert and delete and
// every update of DIAL or DAT_RING, one statement per changed call. The counts are built from the
// calls when a table is first attached, with the table locked against writes while they are, so
// no call slips between the fill and the trigger; they go when the table is dropped.
//
// Damage: every attach compares the table's layout, the trigger and its function's text with
// those this build makes, and the number of calls the counts hold (the T "" rows) with the
// table's; anything else, or counts missing, builds them again. (An edit of a piece's count that
// leaves the days' totals as they were is not seen, as with the summaries.) A connection kept
// open looks at the table, trigger and function again when it reads the counts a second or more
// after it last did. Counts that cannot be built (no
// rights, a lock held too long) are never read: the count then reads the calls.
//
// Frozen names: none; "T$TRI" is how statements name the counts, never a plain table name.
#include <string>
#include <string_view>
#include <vector>

namespace kvo::number_counts {

// The length of the pieces counted.
inline constexpr int kPieceLength = 3;

// "T$TRI": how a statement names the counts of call table T (upper case).
std::string tableOf(std::string_view callTable);
// T for "T$TRI" in any letter case (upper-cased), "" for any other name.
std::string ownerOf(std::string_view name);

// Whether the counts give exactly the number of calls whose DIAL the search's LIKE finds part
// in, under either rule the engine writes LIKE by (ASCII case folding or the Russian rules):
// exactly kPieceLength characters, each printable ASCII with no letter case and none of LIKE's
// wildcards or its escape (% _ \). For those characters both LIKEs are a plain substring test.
bool answers(std::string_view part);

// The statement that counts the calls holding part (answers(part)): one row, one column.
std::string countStatement(std::string_view callTable, std::string_view part);

// PostgreSQL, as statements to run. table: the upper-case plain name.
// A query of one row, one column: 1 when the counts' table, trigger and function are this
// build's, else 0.
std::string postgresSoundQuery(const std::string &table);
// A query of one row, one column: 1 when the counts hold as many calls as the table. With
// daySummary the number of calls is read from the table's day summary ("t$sumd", found sound
// just before), else counted in the table.
std::string postgresCountQuery(const std::string &table, bool daySummary);
// The statements that drop and build the counts, to run inside one transaction.
std::vector<std::string> postgresBuild(const std::string &table);
// What to run after a build has been committed, outside a transaction (best effort).
std::vector<std::string> postgresAfterBuild(const std::string &table);
// An expression: the bytes of the counts with their index (0 when there are none).
std::string postgresSizeTerm(const std::string &table);
// The statements that drop the counts (after the table has gone).
std::vector<std::string> postgresDrop(const std::string &table);

} // namespace kvo::number_counts
