#pragma once
// Storing one exchange line: read the settings afresh, parse, insert into the active call
// table, or keep the raw line in the error journal. Nothing survives between calls.
#include "database.h"
#include "lost_log.h"
#include "record_parser.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// (one insert, a few milliseconds with its flush to the disk), or an import for one batch
// (kBatchMaxMs and its flush), so a wait this long outlasts any queue of them; a lock that lasts
// longer is someone else's (a hand-run kvo-sql, a backup).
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

// ---- An archive: many lines per transaction ------------------------------------------------

// A batch transaction of ArchiveStore holds the call table and the journal for at most this many
// lines or this long (whichever comes first, the commit's flush to the disk apart), so a capture
// storing into the same table waits a few hundred milliseconds at worst, far below its
// kBusyPatienceMs: no line of the capture is pushed to the journal or Lost.log by an import.
inline constexpr int kBatchMaxLines = 2000;
inline constexpr int kBatchMaxMs = 100;
// Rows to one insert statement within a batch: the engine parses one statement for them all.
inline constexpr int kRowsPerInsert = 100;

struct ArchiveOptions {
    int currentYear = 0;  // today's year for two-digit years (0: the clock's)
    int yearlessYear = 0; // the year of a date printed without one (0: currentYear)
    // A call (date, time, extension, line, number, duration, CD) that the files of this run
    // hold k times and the call table held m times before the run is stored k - m times; the
    // same for a journal line. So a rerun after an interruption stores each line exactly once.
    bool skipStored = true;
};

// Where the lines went, counted when their transaction committed (or their fallback ended).
struct StoreCounts {
    long long ignored = 0; // shorter than 5 characters once trimmed
    long long calls = 0;
    long long journal = 0;
    long long lostLog = 0;
    long long already = 0; // held by the table (or the journal) before this run
    long long nowhere = 0; // tables locked past the retries and Temp/Lost.log not writable
};

// Stores the lines of an archive with the capture's parser and fallbacks, many lines to a
// transaction. Reads Kvo_main.ini and the layout (KVO_LAYOUT, when set, in place of `filter`)
// once, at construction. A batch the database refuses as a whole is rolled back and its lines
// are stored one by one with storeLine's rules: a refused call goes to the journal, a refused
// journal line or an unreachable server to Temp/Lost.log, a commit of unknown outcome to
// Temp/Lost.log marked outcome unknown. Never throws from add() or flush().
class ArchiveStore {
public:
    ArchiveStore(std::string programDir, const ArchiveOptions &options);
    ~ArchiveStore(); // commits what is pending
    ArchiveStore(const ArchiveStore &) = delete;
    ArchiveStore &operator=(const ArchiveStore &) = delete;

    // Takes one exchange line; a piece of an overlong line goes to the journal as it is. The
    // line is stored with its batch: a full batch is committed at once.
    void add(std::string_view rawLine, bool piece = false);
    // Commits every pending line.
    void flush();
    const StoreCounts &counts() const { return counts_; }
    // The layout file read ("" when none) and the active table.
    const std::string &layoutName() const { return filter_; }
    const std::string &tableName() const { return active_; }

private:
    struct Pending {
        std::string raw;                  // as received, for Temp/Lost.log
        std::string line;                 // in Windows-1251, for the journal
        std::optional<CallRecord> record; // none: the journal
        std::vector<SqlValue> values;     // the row of its insert, UTF-8
    };
    Database *database();
    StoreOutcome keepAside(const Pending &p, LostKind kind);
    // Whether the table held calls on the date ('yyyy-mm-dd') before this run; reads them into
    // held_ the first time.
    bool heldCallsOn(const std::string &date);
    long long journalHeldBefore(const std::string &key);
    void storeOneByOne(std::size_t from);
    void count(StoreOutcome outcome);

    std::string dir_;
    ArchiveOptions options_;
    std::string filter_, active_;
    bool parses_ = false;
    RecordLayout layout_;
    DatabaseSettings settings_;
    bool settingsRead_ = false;
    std::unique_ptr<Database> db_;
    std::vector<Pending> pending_;
    StoreCounts counts_;
    // Calls and journal lines the tables held before this run, and how often this run met those.
    std::map<std::string, bool> datesRead_; // the dates read, and whether they held calls
    std::unordered_map<std::string, long long> held_, seen_;
    bool journalRead_ = false;
    std::unordered_map<std::string, long long> journalHeld_, journalSeen_;
};

// programDir + "Temp/Lost.log"
std::string lostLogPath(const std::string &programDir);
// programDir + "Temp/Server.hung": written when the server did not answer in time.
std::string silentServerMarkPath(const std::string &programDir);

} // namespace kvo::capture
