#pragma once
// Temp/Lost.log: exchange lines that neither the call table nor the journal could take, kept
// byte for byte until kvo-import --lost replays them. The one place that knows the file's form.
//
// Form (Windows-1251 text, CR LF line ends), one line per kept exchange line:
//
//   #KVO Lost.log 2
//   L 13.12.2026 10:15:42 03/15/24 10:15AM  101 01 321 ...
//   U 13.12.2026 10:15:43 03/15/24 10:16AM  102 01 \x98322 ...
//
// The first line names the form. Each entry is a marker, a blank, the local time it was kept
// (dd.mm.yyyy hh:mm:ss), a blank, and the exchange's bytes exactly as received, blanks at
// both ends included. Marker L: the line was not stored. Marker U: the connection to the server
// broke or went silent while the line's insert was under way, so it may be stored already.
// Bytes below 0x20, 0x7F and 0x98 (no character in Windows-1251) are written as \xHH (two
// hex digits), the backslash as \\, so an entry never spans lines and every byte comes back.
//
// Files of the older form (a stamp line "-- dd.mm.yy hh:nn --" before each line, the line as
// text) are read too; an older file that is appended to gets the form line before the first
// new entry, and reading switches form there.
#include <string>
#include <string_view>
#include <vector>

namespace kvo::capture {

enum class LostKind {
    NotStored,      // marker L, and every line of the older form
    OutcomeUnknown, // marker U: store only if the table does not hold it already
};

struct LostEntry {
    LostKind kind = LostKind::NotStored;
    std::string line; // the exchange's bytes
};

struct LostLogContents {
    std::vector<LostEntry> entries;
    std::vector<std::string> unreadable; // lines of the new form that are no entry
};

inline constexpr std::string_view kLostLogFormLine = "#KVO Lost.log 2";

// One entry line without its line end; stamp is "dd.mm.yyyy hh:mm:ss".
std::string lostEntryLine(std::string_view line, LostKind kind, std::string_view stamp);

// Appends one entry (with the form line first when the file is new or of the older form) in a
// single write under an advisory lock, and flushes it to the disk. Creates the file, not its
// folder. Throws std::runtime_error naming the file when it cannot be written.
void appendLostEntry(const std::string &path, std::string_view line, LostKind kind);

// Writes a whole file of this form holding the entries, then the unreadable lines as they were
// (so nothing a replay could not use is dropped), in one write, and flushes it to the disk.
// Throws std::runtime_error naming the file when it cannot be written.
void writeLostLog(const std::string &path, const LostLogContents &contents);

// Reads a whole file's bytes.
LostLogContents parseLostLog(std::string_view bytes);

} // namespace kvo::capture
