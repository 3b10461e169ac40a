#pragma once
// Storing one exchange line: read the settings afresh, parse, insert into the active call
// table, or keep the raw line in the error journal. Nothing survives between calls.
#include <string>
#include <string_view>

namespace kvo::capture {

// Frozen values: they cross the library's export AddToDBIOutcome as plain integers.
enum class StoreOutcome {
    Ignored = 0,   // shorter than 5 characters once trimmed
    CallTable = 1, // stored as a call record
    Journal = 2,   // raw line stored in BUFFER
    LostLog = 3,   // BUFFER refused it too: appended to Temp/Lost.log
    Lost = 4,      // even the log could not be written: the caller must hold the line and retry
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

// Keeps the bytes in the error journal without trying them as a call (a piece of an overlong
// line, whose tail would otherwise be cut off a call record); Temp/Lost.log when BUFFER refuses.
// Never throws.
StoreOutcome storeInJournal(std::string_view rawLine, const std::string &programDir) noexcept;

// programDir + "Temp/Lost.log"
std::string lostLogPath(const std::string &programDir);

} // namespace kvo::capture
