#pragma once
// Turning one exchange line into the literals of a call record. Plain C++, no Qt: the capture
// library runs inside any process, and the layout editor calls the same routines for its
// previews.
//
// Every routine works on Windows-1251 bytes as the exchange prints them: one byte is one
// character, so field positions count bytes. Literals come out in Windows-1251 as well.
#include "schema.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvo {
class IniContents;
}

namespace kvo::capture {

// ---- Field cutting -------------------------------------------------------------------------

struct FieldPosition {
    long long start = 0; // 1-based
    long long length = 0;
};

// "start,length": two decimal integers (an optional sign each), no blanks. nullopt otherwise.
std::optional<FieldPosition> parseFieldPosition(std::string_view text);

// The piece of the line at pos, blanks and control characters removed at both ends. A start
// below 1 counts as 1; a start past the end or a length below 1 gives "".
std::string cutField(std::string_view line, const FieldPosition &pos);

// Same from the text form; an unreadable position gives "" and sets *valid to false.
std::string cutField(std::string_view line, std::string_view position, bool *valid = nullptr);

// ---- Normalisers ---------------------------------------------------------------------------

// Trims, turns "/", "\", ",", "-", ":", "'" into "."; a blank after "." goes, any other blank
// becomes ".".
std::string normaliseDate(std::string_view text);
// Trims, turns ".", "-", "'" into ":".
std::string normaliseTime(std::string_view text);
// For external numbers and lines: "<I>", "<INCOMING>" or the Russian firmware's "<ВХОДЯЩИЙ>"
// (whose first three letters may come as the Latin look-alikes B, X, O) in front becomes "In";
// blanks and the dialling marks ~ - . W w P p ' < > go.
std::string normaliseNumber(std::string_view text);
// An incoming call's number as stored: "In" in front unless it is there already.
std::string asIncoming(std::string number);
// Every apostrophe becomes ".".
std::string replaceApostrophes(std::string_view text);
// Minutes:seconds read as a duration need hours in front: "00:" goes before a text shorter
// than 6 characters.
std::string withDurationHours(std::string text);

// ---- Reading dates and times ---------------------------------------------------------------

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// The first of d, m, y (either case) in the format decides; none of them means month first.
DateOrder dateOrderOf(std::string_view format);

// A year printed with one or two digits lands in the hundred years that end with next year:
// an archive or an exchange whose clock was never set must not put a call in the future (in
// 2026, 05 is 2005, 27 is 2027, 28 is 1928).
int expandShortYear(int year, int currentYear);

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Reads a normalised date ("." between the parts). Two parts take yearlessYear, or the current
// year when it is 0.
std::optional<CivilDate> readDate(std::string_view text, DateOrder order, int currentYear,
                                  int yearlessYear = 0);

struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Reads a normalised time: h[:m[:s[,ms]]] with an optional marker before or after: AM/PM, or
// the Russian settings' "ДП"/"ПП" (Windows-1251), in any letter case.
std::optional<ClockTime> readTime(std::string_view text);

// "'yyyy-mm-dd'" and "'hh:nn:ss'".
std::string dateLiteral(const CivilDate &d);
std::string timeLiteral(const ClockTime &t);

// ---- A whole line --------------------------------------------------------------------------

// The record layout as the capture library reads it; the defaults form a complete layout.
// encoding, direction and direction_in are optional keys an older file simply lacks.
struct RecordLayout {
    std::string encoding = "cp1251"; // code page of the exchange's bytes: cp1251 or cp866
    std::string direction;           // "start,length" of a direction column; empty: none
    std::string directionIn;         // codes of that column meaning incoming, e.g. "I,IT"
    std::string dateFormat = "mm/dd/yy";
    std::string date = "1,8";
    std::string time = "10,7";
    std::string phoneIn = "20,3";
    std::string phoneOut = "27,25";
    std::string duration = "58,8";
    std::string line = "24,2";
    std::string cd = "78,2";
};

// Section Filter of a layout file, key by key in the order the capture library reads them.
RecordLayout readRecordLayout(const IniContents &file);

// The raw line in Windows-1251, converted from the layout's code page byte for byte (columns
// stay). nullopt when the encoding is none the library knows.
std::optional<std::string> lineInCp1251(std::string_view raw, std::string_view encoding);

// Whether the direction field holds one of the comma-separated codes (blanks around a code
// ignored, letter case too).
bool isIncomingCode(std::string_view field, std::string_view codes);

inline constexpr std::size_t kLineWidth = kCallLineWidth;
inline constexpr std::size_t kNumberWidth = kCallNumberWidth;
inline constexpr std::size_t kCdWidth = kCallCdWidth;

// The values of one call record, each already a literal for the insert.
struct CallRecord {
    std::string date;     // 'yyyy-mm-dd'
    std::string time;     // 'hh:nn:ss'
    std::string ext;      // bare integer
    std::string line;     // '...'
    std::string number;   // '...'
    std::string duration; // 'hh:nn:ss'
    std::string cd;       // '...'
};

enum class ParseFailure {
    None,
    BadPosition, // a field position of the layout cannot be read
    Date,
    Time,
    Line,
    Number,
    Duration,
    Cd,
    Extension,
    Encoding, // the layout names a code page the library does not know
};

struct ParsedLine {
    ParseFailure failure = ParseFailure::None;
    CallRecord record; // complete only when failure is None
    bool ok() const { return failure == ParseFailure::None; }
};

// Cuts, normalises and converts in the library's order, stopping at the first failure. A
// value too long for its column counts as a failure: nothing is cut short silently. rawLine is
// already in Windows-1251 (lineInCp1251). A direction code of the layout's incoming list makes
// the number incoming, exactly as "<I>" does.
// yearlessYear: the year of a date printed without one (0: currentYear).
ParsedLine parseLine(std::string_view rawLine, const RecordLayout &layout, int currentYear,
                     int yearlessYear = 0);

// The three-line insert of a call record (Windows-1251 text): callInsertHead, then "VALUES "
// and callValues.
std::string callInsertStatement(std::string_view table, const CallRecord &record);
std::string callInsertHead(std::string_view table); // "INSERT INTO T\n(columns)\n"
std::string callValues(const CallRecord &record);   // "(date, time, ...)"
// The two-line insert of a raw line into the error journal, apostrophes replaced:
// bufferInsertHead, then "VALUES " and bufferValues.
std::string bufferInsertStatement(std::string_view rawLine);
std::string bufferInsertHead();
std::string bufferValues(std::string_view rawLine);

} // namespace kvo::capture
