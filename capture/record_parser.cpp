/*
 * Turns one raw exchange line into the SQL values of a call record. readRecordLayout takes each
 * field's "start,length" from the Filter section, and parseLine cuts, normalises and checks the
 * fields in a fixed order, storing ready-made SQL literals in CallRecord. readDate and readTime
 * accept the loose forms the exchange prints: two-digit years, year-less dates, and AM/PM markers
 * in Latin or Cyrillic. The insert builders join these literals into statements for the call
 * table, or store the raw line in BUFFER.
 */
#include "record_parser.h"

#include "codec.h"
#include "ini_file.h"
#include "text_util.h"

#include <algorithm>
#include <cstdio>

namespace kvo::capture {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign and at least one digit, nothing else; huge values saturate.
std::optional<long long> parseWholeNumber(std::string_view s) {
    // Once the value reaches 10^12, later digits are checked but not added, so "12345678901234"
    // gives 1234567890123 and v * 10 stays far from overflow.
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // An empty string or a bare sign is rejected.
    if (i == s.size())
        return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            return std::nullopt;
        if (v < 1'000'000'000'000LL)
            v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}

// s without any of the characters of set (one pass, however many they are).
std::string eraseAll(std::string s, std::string_view set) {
    std::erase_if(s, [set](char c) { return set.find(c) != std::string_view::npos; });
    return s;
}

// s with each character of set made to.
std::string replaceAll(std::string s, std::string_view set, char to) {
    for (char &c : s)
        if (set.find(c) != std::string_view::npos)
            c = to;
    return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Windows-1251 Cyrillic in upper case (а..я are 0xE0-0xFF, А..Я 0xC0-0xDF); other bytes as
// ASCII upper case.
unsigned char upperCp1251(unsigned char c) {
    if (c >= 0xE0)
        return static_cast<unsigned char>(c - 0x20);
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

// prefix is upper-case Windows-1251.
bool startsWithCyrillic(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upperCp1251(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    return true;
}

// The Russian settings' time markers "ДП" and "ПП".
constexpr std::string_view kMorning = "\xC4\xCF";
constexpr std::string_view kAfternoon = "\xCF\xCF";

// "<ВХОДЯЩИЙ>" as the Russian firmware prints it: its first three letters may come as the Latin
// look-alikes B, X and O. Each of the three is taken in either alphabet.
bool startsWithIncomingWord(std::string_view s) {
    // Each byte is compared after upper-casing. At positions 0 to 3 the Latin table is also
    // accepted, so mixed alphabets still match. kWord is 10 bytes, the length normaliseNumber cuts
    // away.
    static constexpr std::string_view kWord = "<\xC2\xD5\xCE\xC4\xDF\xD9\xC8\xC9>";
    static constexpr std::string_view kLatin = "<BXO";
    if (s.size() < kWord.size())
        return false;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
        auto c = upperCp1251(static_cast<unsigned char>(s[i]));
        if (c != static_cast<unsigned char>(kWord[i]) && !(i < kLatin.size() && c == kLatin[i]))
            return false;
    }
    return true;
}

// Reads dates and times left to right the way the exchange's texts need it.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Only the space counts as a blank. Every accept, number and marker call skips blanks first,
    // so "10 : 15" reads like "10:15".
    void skipBlanks() {
        while (pos_ < s_.size() && s_[pos_] == ' ')
            ++pos_;
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    bool accept(char c) {
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool acceptAny(std::string_view set) {
        skipBlanks();
        if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    // A run of digits; it ends at a non-digit or once the value reaches 1000.
    bool number(int &value, int *digits = nullptr) {
        skipBlanks();
        int v = 0, n = 0;
        // The 1000 limit makes an over-long run fail later: "12345" reads 1234 and leaves "5", so
        // the caller's end check rejects the text.
        while (pos_ < s_.size() && isDigit(s_[pos_]) && v < 1000) {
            v = v * 10 + (s_[pos_++] - '0');
            ++n;
        }
        if (n == 0)
            return false;
        value = v;
        if (digits)
            *digits = n;
        return true;
    }
    // 0 none, 1 AM, 2 PM.
    int marker() {
        skipBlanks();
        std::string_view rest = s_.substr(pos_);
        // Each marker is two bytes in either alphabet, so pos_ moves by 2. Latin is matched
        // without case, Cyrillic through upperCp1251.
        if (startsWithNoCase(rest, "AM") || startsWithCyrillic(rest, kMorning)) {
            pos_ += 2;
            return 1;
        }
        if (startsWithNoCase(rest, "PM") || startsWithCyrillic(rest, kAfternoon)) {
            pos_ += 2;
            return 2;
        }
        return 0;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; readDate checks the month before it calls this.
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

std::string quoted(std::string_view text) {
    // No apostrophe survives the normalisers, but a literal writer doubles them all the same.
    return sqlLiteral(text);
}

} // namespace

// Both parts must be whole numbers, so "12,8" gives start 12 and length 8, while "12, 8" fails
// because parseWholeNumber takes no blanks.
std::optional<FieldPosition> parseFieldPosition(std::string_view text) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    auto start = parseWholeNumber(text.substr(0, comma));
    auto length = parseWholeNumber(text.substr(comma + 1));
    if (!start || !length)
        return std::nullopt;
    return FieldPosition{*start, *length};
}

std::string cutField(std::string_view line, const FieldPosition &pos) {
    // Positions are 1-based; a start below 1 counts as 1 and an overlong length is cut, so on a
    // 10-byte line {8,5} gives bytes 8 to 10. A start past the end or a length below 1 gives an
    // empty field.
    long long start = pos.start < 1 ? 1 : pos.start;
    long long size = static_cast<long long>(line.size());
    if (start > size || pos.length < 1)
        return {};
    long long length = std::min(pos.length, size - start + 1);
    return trimControls(
        line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
}

// valid reports only whether the position text parsed, not whether the field holds anything.
std::string cutField(std::string_view line, std::string_view position, bool *valid) {
    auto pos = parseFieldPosition(position);
    if (valid)
        *valid = pos.has_value();
    return pos ? cutField(line, *pos) : std::string();
}

std::string normaliseDate(std::string_view text) {
    std::string s = trimControls(text);
    // Every listed separator becomes a dot. Then each blank becomes a dot unless a dot is already
    // last, so "15/03 2024" gives "15.03.2024" and "15. 03" gives "15.03".
    s = replaceAll(std::move(s), "/\\,-:'", '.');
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != ' ')
            out += c;
        else if (out.empty() || out.back() != '.')
            out += '.';
    }
    return out;
}

std::string normaliseTime(std::string_view text) {
    std::string s = trimControls(text);
    // "10.15" becomes "10:15".
    s = replaceAll(std::move(s), ".-'", ':');
    return s;
}

std::string normaliseNumber(std::string_view text) {
    std::string s = eraseAll(std::string(text), " ");
    // Blanks are removed first, so "< I >" matches too. The marks are erased only after these
    // checks, because the words need their angle brackets; "<I>123-45" ends as "In12345".
    if (startsWithNoCase(s, "<I>"))
        s = "In" + s.substr(3);
    if (startsWithNoCase(s, "<INCOMING>") || startsWithIncomingWord(s))
        s = "In" + s.substr(10);
    s = eraseAll(std::move(s), "~-.WwPp'<>");
    return trimControls(s);
}

// The prefix is added only once; a number already starting with "In" is returned unchanged.
std::string asIncoming(std::string number) {
    return number.rfind("In", 0) == 0 ? number : "In" + number;
}

std::string replaceApostrophes(std::string_view text) {
    return replaceAll(std::string(text), "'", '.');
}

std::string withDurationHours(std::string text) {
    // A duration under six characters has no hours: "05:30" becomes "00:05:30", while "1:05:30" is
    // left alone.
    return text.size() < 6 ? "00:" + text : text;
}

// The first d, m or y letter in either case decides: "dd.mm.yy" gives DayMonthYear, and a format
// with none of them gives MonthDayYear.
DateOrder dateOrderOf(std::string_view format) {
    for (char c : format) {
        switch (c) {
        case 'd':
        case 'D':
            return DateOrder::DayMonthYear;
        case 'm':
        case 'M':
            return DateOrder::MonthDayYear;
        case 'y':
        case 'Y':
            return DateOrder::YearMonthDay;
        default:
            break;
        }
    }
    return DateOrder::MonthDayYear;
}

// Picks the year with these last two digits in the hundred years ending at currentYear + 1. With
// 2024, 25 gives 2025, 26 gives 1926 and 99 gives 1999. The added 100 keeps the remainder
// non-negative.
int expandShortYear(int year, int currentYear) {
    const int last = currentYear + 1;
    return last - ((last - year) % 100 + 100) % 100;
}

std::optional<CivilDate> readDate(std::string_view text, DateOrder order, int currentYear,
                                  int yearlessYear) {
    Scanner sc(text);
    int n[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
    // The text must be two or three dot-separated numbers, with one trailing dot allowed after
    // three, and only blanks after that.
    if (!sc.number(n[0], &digits[0]) || !sc.accept('.') || !sc.number(n[1], &digits[1]))
        return std::nullopt;
    bool three = sc.accept('.');
    if (three) {
        if (!sc.number(n[2], &digits[2]))
            return std::nullopt;
        sc.accept('.');
    }
    sc.skipBlanks();
    if (!sc.atEnd())
        return std::nullopt;

    CivilDate d;
    int yearDigits = 4;
    if (three) {
        // Indexes of year, month and day among the three numbers.
        static const int kParts[3][3] = {{2, 1, 0}, {2, 0, 1}, {0, 1, 2}};
        // The row is picked by order's integer value; row {2,1,0} takes the year from the third
        // number and the day from the first. The digit count comes from the year's own position.
        const int *p = kParts[static_cast<int>(order)];
        int y = p[0];
        d = {n[p[0]], n[p[1]], n[p[2]]};
        yearDigits = digits[y];
    } else if (order == DateOrder::DayMonthYear) {
        // Two numbers carry no year, so yearlessYear is used when non-zero, otherwise currentYear.
        // yearDigits stays 4, so that year is not expanded.
        d = {yearlessYear ? yearlessYear : currentYear, n[1], n[0]};
    } else {
        d = {yearlessYear ? yearlessYear : currentYear, n[0], n[1]};
    }
    if (yearDigits <= 2)
        d.year = expandShortYear(d.year, currentYear);
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > daysInMonth(d.year, d.month))
        return std::nullopt;
    return d;
}

std::optional<ClockTime> readTime(std::string_view text) {
    Scanner sc(text);
    // The AM/PM marker may come before the hour or after the last number; only one is read.
    int mark = sc.marker();
    int h = 0, m = 0, s = 0, ms = 0;
    if (!sc.number(h))
        return std::nullopt;
    if (sc.accept(':')) {
        if (!sc.number(m))
            return std::nullopt;
        if (sc.accept(':')) {
            if (!sc.number(s))
                return std::nullopt;
            // A fraction after the seconds is only range-checked; ClockTime keeps no milliseconds.
            if (sc.acceptAny(",.") && !sc.number(ms))
                return std::nullopt;
        }
    }
    if (mark == 0)
        mark = sc.marker();
    sc.skipBlanks();
    if (!sc.atEnd())
        return std::nullopt;
    // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes
    // 15.
    if (mark != 0) {
        if (h < 1 || h > 12)
            return std::nullopt;
        if (h == 12)
            h = 0;
        if (mark == 2)
            h += 12;
    }
    if (h >= 24 || m >= 60 || s >= 60 || ms >= 1000)
        return std::nullopt;
    return ClockTime{h, m, s};
}

namespace {

// n as "%0<width>d" writes it; without printf for the parser's own numbers (two literals a line
// of an import).
void appendPadded(std::string &out, int n, int width) {
    // Negative values and widths above 9 go through snprintf. The loop below handles the rest, so
    // 7 at width 2 gives "07".
    if (n < 0 || width > 9) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*d", width, n);
        out += buf;
        return;
    }
    char digits[10];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    out.append(static_cast<std::size_t>(std::max(0, width - length)), '0');
    while (length > 0)
        out += digits[--length];
}

// Wraps the three numbers in single quotes as SQL text, such as '2024-03-15' or '09:05:00'.
std::string threeParts(int a, int aWidth, char separator, int b, int c) {
    std::string out = "'";
    out.reserve(16);
    appendPadded(out, a, aWidth);
    out += separator;
    appendPadded(out, b, 2);
    out += separator;
    appendPadded(out, c, 2);
    return out += '\'';
}

} // namespace

std::string dateLiteral(const CivilDate &d) {
    return threeParts(d.year, 4, '-', d.month, d.day);
}

std::string timeLiteral(const ClockTime &t) {
    return threeParts(t.hour, 2, ':', t.minute, t.second);
}

// A key missing from the file keeps the value RecordLayout starts with.
RecordLayout readRecordLayout(const IniContents &file) {
    RecordLayout l;
    l.dateFormat = file.readString("Filter", "date_f", l.dateFormat);
    l.date = file.readString("Filter", "date", l.date);
    l.time = file.readString("Filter", "time", l.time);
    l.phoneIn = file.readString("Filter", "phone_in", l.phoneIn);
    l.phoneOut = file.readString("Filter", "phone_out", l.phoneOut);
    l.duration = file.readString("Filter", "duration", l.duration);
    l.line = file.readString("Filter", "line", l.line);
    l.cd = file.readString("Filter", "cd", l.cd);
    l.encoding = file.readString("Filter", "encoding", l.encoding);
    l.direction = file.readString("Filter", "direction", l.direction);
    l.directionIn = file.readString("Filter", "direction_in", l.directionIn);
    return l;
}

// Names are compared without case. An empty or cp1251 name keeps the bytes, a cp866 name converts
// them, and any other name gives nullopt.
std::optional<std::string> lineInCp1251(std::string_view raw, std::string_view encoding) {
    const std::string e = trimControls(encoding);
    if (e.empty() || equalsNoCase(e, "cp1251") || equalsNoCase(e, "windows-1251"))
        return std::string(raw);
    if (equalsNoCase(e, "cp866") || equalsNoCase(e, "ibm866"))
        return cp866ToCp1251(raw);
    return std::nullopt;
}

// Each comma-separated code is trimmed and compared without case to the trimmed field, so codes
// "I, in" match "IN". An empty field never matches.
bool isIncomingCode(std::string_view field, std::string_view codes) {
    const std::string value = trimControls(field);
    if (value.empty())
        return false;
    while (!codes.empty()) {
        const std::size_t comma = codes.find(',');
        if (equalsNoCase(trimControls(codes.substr(0, comma)), value))
            return true;
        codes = comma == std::string_view::npos ? std::string_view() : codes.substr(comma + 1);
    }
    return false;
}

ParsedLine parseLine(std::string_view rawLine, const RecordLayout &layout, int currentYear,
                     int yearlessYear) {
    ParsedLine out;
    CallRecord &r = out.record;
    DateOrder order = dateOrderOf(normaliseDate(layout.dateFormat));

    bool allValid = true;
    // Every field is cut before anything is checked, so a bad position anywhere fails the line as
    // BadPosition before any other check.
    auto cut = [&](const std::string &position) {
        bool valid = false;
        std::string v = cutField(rawLine, position, &valid);
        allValid = allValid && valid;
        return v;
    };
    std::string date = normaliseDate(cut(layout.date));
    std::string time = normaliseTime(cut(layout.time));
    r.ext = cut(layout.phoneIn);
    std::string number = cut(layout.phoneOut);
    std::string duration = withDurationHours(normaliseTime(cut(layout.duration)));
    std::string line = cut(layout.line);
    std::string cd = cut(layout.cd);
    // The direction is cut, and counted toward BadPosition, only when the layout names one.
    const bool incoming =
        !layout.direction.empty() && isIncomingCode(cut(layout.direction), layout.directionIn);
    if (!allValid) {
        out.failure = ParseFailure::BadPosition;
        return out;
    }

    // Returns out as filled so far, so the record holds the literals of the steps that passed.
    auto fail = [&](ParseFailure f) {
        out.failure = f;
        return out;
    };
    // Checks run in this order and only the first failure is reported: date, time, line, number,
    // duration, cd, extension.
    auto d = readDate(date, order, currentYear, yearlessYear);
    if (!d)
        return fail(ParseFailure::Date);
    r.date = dateLiteral(*d);
    auto t = readTime(time);
    if (!t)
        return fail(ParseFailure::Time);
    r.time = timeLiteral(*t);
    line = normaliseNumber(line);
    if (line.size() > kLineWidth)
        return fail(ParseFailure::Line);
    r.line = quoted(line);
    number = normaliseNumber(number);
    if (incoming)
        number = asIncoming(std::move(number));
    // The width is checked after normalising and after adding "In", so the prefix counts.
    if (number.size() > kNumberWidth)
        return fail(ParseFailure::Number);
    r.number = quoted(number);
    auto dur = readTime(duration);
    if (!dur)
        return fail(ParseFailure::Duration);
    r.duration = timeLiteral(*dur);
    cd = replaceApostrophes(cd);
    if (cd.size() > kCdWidth)
        return fail(ParseFailure::Cd);
    r.cd = quoted(cd);
    // The extension goes into the statement bare, so only a whole SMALLINT may pass.
    auto ext = parseWholeNumber(r.ext);
    // r.ext is not rewritten, so "0012" passes and goes into the statement as written.
    if (!ext || *ext < -32768 || *ext > 32767)
        return fail(ParseFailure::Extension);
    return out;
}

std::string callInsertHead(std::string_view table) {
    // The column order must match callValues: date, time, extension, line, number, cd, duration.
    return "INSERT INTO " + std::string(table) +
           "\n(DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\n";
}

std::string callValues(const CallRecord &r) {
    return "(" + r.date + ", " + r.time + ", " + r.ext + ", " + r.line + ", " + r.number + ", " +
           r.cd + ", " + r.duration + ")";
}

std::string callInsertStatement(std::string_view table, const CallRecord &r) {
    return callInsertHead(table) + "VALUES " + callValues(r);
}

std::string bufferInsertHead() {
    return "INSERT INTO BUFFER (SREAD)\n";
}

std::string bufferValues(std::string_view rawLine) {
    // The raw line is stored with its apostrophes turned into dots.
    return "(" + quoted(replaceApostrophes(rawLine)) + ")";
}

std::string bufferInsertStatement(std::string_view rawLine) {
    return bufferInsertHead() + "VALUES " + bufferValues(rawLine);
}

} // namespace kvo::capture
