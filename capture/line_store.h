#pragma once
// Storing one exchange line: read the settings afresh, parse, insert into the active call
// table, or keep the raw line in the error journal. Nothing survives between calls.
#include <string>
#include <string_view>

namespace kvo::capture {

// Frozen values: they cross the library's export AddToDBIOutcome as plain integers.
enum class StoreOutcome {
    Ignored = 0,       // shorter than 5 characters once trimmed
    CallTable = 1,     // stored as a call record
    Journal = 2,       // raw line stored in BUFFER
    LostLog = 3,       // BUFFER refused it too: appended to Temp/Lost.log
    Lost = 4,          // kept nowhere (the log could not be written, or with holdWhenBusy the
                       // tables stayed locked): the caller must hold the line and retry
    AlreadyStored = 5, // unlessStored only: the table (or the journal) holds it already
};

// How long a line waits for tables that other writers keep locked before it is given up as
// busy. Every writer of our programs holds a call table or the journal for one row at a time
// (one insert, a few milliseconds with its flush to the disk), so a wait this long outlasts any
// queue of them; a lock that lasts longer is someone else's (a hand-run kvo-sql, a backup).
inline constexpr int kBusyPatienceMs = 20000;

// PostgreSQL: the longest wait for the server's answer to one statement of the capture path
// (the lock waits of 1.5 s included). A server that does not answer within it is taken for
// hung: Temp/Server.hung is written, and for kSilentServerPauseMs after it the lines go
// straight to Temp/Lost.log without waiting for the server again.
inline constexpr int kStatementTimeoutMs = 5000;
inline constexpr int kSilentServerPauseMs = 10000;

struct StoreOptions {
    int currentYear = 0;       // Test hook: today's year (0: the clock's)
    bool holdWhenBusy = false; // tables still locked after kBusyPatienceMs: Lost, not Lost.log
    bool unlessStored = false; // replaying a Lost.log entry of outcome unknown
};

// programDir ends with "/". rawLine is the exchange's bytes: Windows-1251, or the code page the
// layout's `encoding` names, converted before cutting (the journal keeps the converted line).
// Never throws.
//
// The environment variable KVO_LAYOUT, when set, names the layout in place of `filter` of the
// main file: kvo-import's --layout for one run, without touching a file the terminal reads.
StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir) noexcept;

// Test hook: currentYear stands for today's year (two-digit years and dates without a year).
StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir,
                       int currentYear) noexcept;

// Where a line may end:
// - a refusal of the call insert (a bad value, a missing table) sends it to the journal;
// - a lock held past kBusyPatienceMs never does: the line goes to Temp/Lost.log, or with
//   holdWhenBusy it is kept nowhere (Lost) so that a host that can hold it retries;
// - a connection that broke or went silent while the insert was under way keeps it in
//   Temp/Lost.log marked outcome unknown, never in the journal (the call may be stored);
// - a server out of reach keeps it in Temp/Lost.log.
// With unlessStored a line that parses is stored only if the active call table holds no call
// with all the same values, and one that does not parse only if the journal lacks it.
StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir,
                       const StoreOptions &options) noexcept;

// Keeps the bytes in the error journal without trying them as a call (a piece of an overlong
// line, whose tail would otherwise be cut off a call record); Temp/Lost.log when BUFFER refuses.
// Never throws.
StoreOutcome storeInJournal(std::string_view rawLine, const std::string &programDir) noexcept;

// programDir + "Temp/Lost.log"
std::string lostLogPath(const std::string &programDir);
// programDir + "Temp/Server.hung": written when the server did not answer in time.
std::string silentServerMarkPath(const std::string &programDir);

} // namespace kvo::capture
