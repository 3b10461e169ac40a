// The pure parsing rules: cutting, normalising, reading dates and times, building statements.
#include "codec.h"
#include "placed_line.h"
#include "record_parser.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <map>
#include <optional>

using namespace kvo::capture;
using kvo::isPlainTableName;

namespace {

// Builds a line in the default layout, each text keyed by the column where it starts. Only the
// dialled number and the extension can vary, so one test can spoil just one field.
std::string defaultLine(const std::string &number = "321", const std::string &ext = "101") {
    return placed(
        {{1, "01/15/24"}, {10, "10:15AM"}, {20, ext}, {24, "01"}, {27, number}, {58, "00:01'23"}});
}

} // namespace

TEST(FieldCutter, PositionsAndBounds) {
    // position is the "start,length" text given to cutField, and valid is whether cutField must
    // accept it.
    struct Case {
        const char *line, *position, *value;
        bool valid;
    } cases[] = {
        {"abcdefgh", "1,3", "abc", true},
        {"  ab \t cd", "1,9", "ab \t cd", true}, // blanks and controls go only at the ends
        {"abcdefgh", "0,2", "ab", true},         // a start below 1 counts as 1
        {"abcdefgh", "-7,2", "ab", true},
        {"abcdefgh", "6,10", "fgh", true}, // stops at the end of the line
        {"abcdefgh", "9,2", "", true},
        {"abcdefgh", "2,0", "", true},
        {"abcdefgh", "2,-1", "", true},
        {"abcdefgh", "1,99999999999999999999", "abcdefgh", true},
        {"abcdefgh", "", "", false},
        {"abcdefgh", "1", "", false},
        {"abcdefgh", "a,2", "", false},
        {"abcdefgh", "1,2,3", "", false},
        {"abcdefgh", "1, 2", "", false},
        {"abcdefgh", "1;2", "", false},
        {"abcdefgh", ",", "", false},
    };
    // A length too large for any integer is still accepted and just runs to the end of the line. A
    // blank after the comma, a wrong separator or a third number makes the whole position
    // unreadable.
    for (const auto &c : cases) {
        // The flag starts as the opposite of the expected result, so a case fails unless cutField
        // writes the flag on that call.
        bool valid = !c.valid;
        EXPECT_EQ(cutField(c.line, c.position, &valid), c.value) << c.position;
        EXPECT_EQ(valid, c.valid) << c.position;
    }
}

TEST(Normalisers, Table) {
    struct Case {
        // One function pointer lets a single table check all four normalisers on the same kind of
        // input.
        std::string (*fn)(std::string_view);
        const char *in, *out;
    } cases[] = {
        {normaliseDate, "15-01-24", "15.01.24"},
        {normaliseDate, " 01/ 15/24\r", "01.15.24"},
        {normaliseDate, "01  15 24", "01.15.24"},
        {normaliseDate, "1\\2,3:4'5", "1.2.3.4.5"},
        {normaliseTime, " 00:01'23 ", "00:01:23"},
        {normaliseTime, "10.15-30", "10:15:30"},
        {normaliseNumber, "<I>012", "In012"},
        {normaliseNumber, "<incoming>012", "In012"},
        {normaliseNumber, "<i> 0 12", "In012"},
        {normaliseNumber, "8-4 5W", "845"},
        {normaliseNumber, "~<9>p.1'2wP", "912"},
        {normaliseNumber, "\t12\x01", "12"},
        {replaceApostrophes, "a'b''", "a.b.."},
        // "<ВХОДЯЩИЙ>", and as the firmware prints it with Latin B, X, O (Windows-1251)
        {normaliseNumber, "<\xC2\xD5\xCE\xC4\xDF\xD9\xC8\xC9>012", "In012"},
        {normaliseNumber, "<BXO\xC4\xDF\xD9\xC8\xC9>012", "In012"},
        {normaliseNumber, "<bxo\xE4\xFF\xF9\xE8\xE9>", "In"},
        {normaliseNumber, "<BX\xCE\xC4\xDF\xD9\xC8\xC9> 7", "In7"},
        {normaliseNumber, "<BXOD\xDF\xD9\xC8\xC9>1",
         "BXOD\xDF\xD9\xC8\xC9"
         "1"},
    };
    // Dates and times turn each separator run into one dot or colon. Numbers keep only digits once
    // any incoming marker becomes "In". The last Cyrillic case mixes in a Latin D and is not taken
    // as the marker.
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.in;
    // withDurationHours puts "00:" in front of "01:23" and "5" but leaves "00:01:23", which
    // already has hours, as it is.
    EXPECT_EQ(withDurationHours("01:23"), "00:01:23");
    EXPECT_EQ(withDurationHours("5"), "00:5");
    EXPECT_EQ(withDurationHours("00:01:23"), "00:01:23");
}

TEST(DateReading, OrderWindowAndValidity) {
    using enum DateOrder;
    EXPECT_EQ(dateOrderOf("dd.mm.yy"), DayMonthYear);
    EXPECT_EQ(dateOrderOf("MM.DD.YYYY"), MonthDayYear);
    EXPECT_EQ(dateOrderOf("yyyy.mm.dd"), YearMonthDay);
    // "x.y.d" still gives year first, and "abc", with none of the letters d, m or y, falls back to
    // month first.
    EXPECT_EQ(dateOrderOf("x.y.d"), YearMonthDay);
    EXPECT_EQ(dateOrderOf("abc"), MonthDayYear);

    struct Case {
        const char *text;
        DateOrder order;
        const char *literal; // nullptr: not a date
    } cases[] = {
        {"15.01.24", DayMonthYear, "'2024-01-15'"},
        {"01.15.24", MonthDayYear, "'2024-01-15'"},
        {"24.01.15", YearMonthDay, "'2024-01-15'"},
        {"1.2.04", DayMonthYear, "'2004-02-01'"},
        {"1.2.99", DayMonthYear, "'1999-02-01'"},
        {"1.2.03", DayMonthYear, "'2003-02-01'"},
        {"1.2.2099", DayMonthYear, "'2099-02-01'"}, // four digits: as printed
        {"1.2.024", DayMonthYear, "'0024-02-01'"},  // three digits: as written
        {"1.2.1999", DayMonthYear, "'1999-02-01'"},
        {"5.3", DayMonthYear, "'2024-03-05'"}, // two parts: this year
        {"5.3", MonthDayYear, "'2024-05-03'"},
        {"5.3", YearMonthDay, "'2024-05-03'"},
        {"29.02.2024", DayMonthYear, "'2024-02-29'"},
        {"1.2.5.", DayMonthYear, "'2005-02-01'"},
        {" 1 . 2 . 5 ", DayMonthYear, "'2005-02-01'"},
        {"29.02.2023", DayMonthYear, nullptr},
        {"31.04.2024", DayMonthYear, nullptr},
        {"0.1.2024", DayMonthYear, nullptr},
        {"1.13.2024", DayMonthYear, nullptr},
        {"1.2.", DayMonthYear, nullptr}, // the dot announces a third part
        {"1.2.3.4", DayMonthYear, nullptr},
        {"1.2.20245", DayMonthYear, nullptr}, // a number ends once it reaches 1000
        {"1.2.0", YearMonthDay, nullptr},
        {"1", DayMonthYear, nullptr},
        {"", DayMonthYear, nullptr},
        {"a.b.c", DayMonthYear, nullptr},
    };
    for (const auto &c : cases) {
        // 2024 is the current year readDate takes. It fills the year of two-part dates such as
        // "5.3" and anchors two-digit years: "1.2.99" is 1999 and "1.2.04" is 2004.
        auto d = readDate(c.text, c.order, 2024);
        if (c.literal)
            EXPECT_TRUE(d && dateLiteral(*d) == c.literal) << c.text;
        else
            EXPECT_FALSE(d) << c.text;
    }
}

// An archive of 2002-2005, or an exchange whose clock was never set, must not land a century
// ahead: the hundred years end with next year.
TEST(DateReading, TwoDigitYearsNeverMoreThanAYearAhead) {
    // today is the year passed as the current one, and year is the printed year text placed after
    // "15.06.".
    struct Case {
        int today;
        const char *year;
        int expected;
    } cases[] = {
        {2026, "26", 2026}, {2026, "27", 2027}, {2026, "28", 1928}, {2026, "99", 1999},
        {2026, "00", 2000}, {2026, "05", 2005}, {2026, "5", 2005},  {2099, "00", 2100},
        {2099, "99", 2099}, {2099, "01", 2001}, {2000, "01", 2001}, {2000, "02", 1902},
        {2000, "99", 1999}, {2000, "00", 2000}, {1999, "00", 2000}, {1999, "01", 1901},
    };
    for (const auto &c : cases) {
        // With today 2026 the window is 1928 to 2027, so "27" is 2027 but "28" is 1928. With 2099
        // it is 2001 to 2100, so "00" is 2100.
        auto d = readDate(std::string("15.06.") + c.year, DateOrder::DayMonthYear, c.today);
        ASSERT_TRUE(d) << c.today << " " << c.year;
        EXPECT_EQ(d->year, c.expected) << "today " << c.today << ", printed " << c.year;
    }
    // Through a whole line, with "today" given.
    ParsedLine p = parseLine(placed({{1, "01/15/03"}, {10, "10:15"}, {20, "101"}, {58, "1"}}),
                             RecordLayout{}, 2026);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.record.date, "'2003-01-15'");
}

TEST(TimeReading, MarkersSeparatorsAndLimits) {
    struct Case {
        const char *text;
        const char *literal; // nullptr: not a time
    } cases[] = {
        {"10:15AM", "'10:15:00'"},
        {"12:05AM", "'00:05:00'"},
        {"01:30PM", "'13:30:00'"},
        {"12:00pm", "'12:00:00'"},
        {"pm 1:30", "'13:30:00'"},
        {"10", "'10:00:00'"},
        {"00:5", "'00:05:00'"},
        {"00:01:23", "'00:01:23'"},
        {"23:59:59,999", "'23:59:59'"},
        {"1:2:3.4", "'01:02:03'"},
        {" 10 : 15 ", "'10:15:00'"},
        {"10:15\xC4\xCF", "'10:15:00'"}, // "ДП", the Russian settings' morning
        {"01:30\xCF\xCF", "'13:30:00'"}, // "ПП"
        {"12:05\xE4\xEF", "'00:05:00'"}, // "дп"
        {"\xCF\xCF 1:30", "'13:30:00'"},
        {"13:00\xCF\xCF", nullptr},
        {"10:15\xC4", nullptr},
        {"13:00PM", nullptr},
        {"0:00AM", nullptr},
        {"AM10:00PM", nullptr},
        {"24:00", nullptr},
        {"10:60", nullptr},
        {"10:00:60", nullptr},
        {"10:", nullptr},
        {"10:15:30:40", nullptr},
        {"10:15x", nullptr},
        {"1:2:3,", nullptr},
        {"12345", nullptr},
        {"", nullptr},
        {"AM", nullptr},
    };
    for (const auto &c : cases) {
        // 12AM is hour 0 and 1PM is 13. A marker may come before or after the time but not both,
        // and it refuses hour 0 or hours above 12. A fraction after the seconds is dropped, but a
        // bare trailing separator is refused.
        auto t = readTime(c.text);
        if (c.literal)
            EXPECT_TRUE(t && timeLiteral(*t) == c.literal) << c.text;
        else
            EXPECT_FALSE(t) << c.text;
    }
}

// The literals pad as "%04d" and "%02d" do, wider numbers and signs included.
TEST(Literals, PaddedAsPrintfPadsThem) {
    // clang-format off
    const struct { CivilDate date; ClockTime time; const char *dateText, *timeText; } cases[] = {
        {{2024, 1, 15}, {0, 5, 0},     "'2024-01-15'", "'00:05:00'"},
        {{24, 2, 1},    {9, 10, 59},   "'0024-02-01'", "'09:10:59'"},
        {{0, 0, 0},     {23, 59, 59},  "'0000-00-00'", "'23:59:59'"},
        {{12345, 1, 1}, {100, 7, 123}, "'12345-01-01'", "'100:07:123'"},
        {{-5, -1, 3},   {-1, 0, 0},    "'-005--1-03'", "'-1:00:00'"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Padding fills to a minimum width and never cuts. The sign counts in that width, so year
        // -5 gives "-005" and month -1 stays "-1", which makes "--1".
        EXPECT_EQ(dateLiteral(c.date), c.dateText);
        EXPECT_EQ(timeLiteral(c.time), c.timeText);
    }
}

TEST(LineParsing, DefaultLayoutGivesEveryLiteral) {
    // The marker and the apostrophe inside "<I>0'12" both disappear, leaving "In012".
    ParsedLine p = parseLine(defaultLine("<I>0'12"), RecordLayout{}, 2024);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.record.date, "'2024-01-15'");
    EXPECT_EQ(p.record.time, "'10:15:00'");
    EXPECT_EQ(p.record.ext, "101");
    EXPECT_EQ(p.record.line, "'01'");
    EXPECT_EQ(p.record.number, "'In012'");
    EXPECT_EQ(p.record.duration, "'00:01:23'");
    // Fields come back as ready SQL literals: text quoted, the extension bare as a number, and an
    // empty CD as ''.
    EXPECT_EQ(p.record.cd, "''");
    // The statement lists its columns in the fixed order DAT_RING, TIM_RING, EXT, CO, DIAL, CD,
    // DURATION, whatever order the layout cuts them in.
    EXPECT_EQ(callInsertStatement("DIAL", p.record),
              "INSERT INTO DIAL\n(DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\n"
              "VALUES ('2024-01-15', '10:15:00', 101, '01', 'In012', '', '00:01:23')");
}

TEST(LineParsing, FailuresStopTheRecord) {
    // Each layout changes one position, so that only one field can fail. An empty position text
    // cannot be read at all.
    RecordLayout badPosition;
    badPosition.cd = "";
    RecordLayout wideNumber;
    wideNumber.phoneOut = "27,31";
    RecordLayout wideExt;
    wideExt.phoneIn = "20,5";
    RecordLayout wideLine;
    wideLine.line = "24,6";
    RecordLayout apostropheCd;
    // Unlike the default, this position lands on the line field and the start of the number.
    apostropheCd.cd = "24,6"; // "01 '32": the replacer keeps it 6 long, one too many
    struct Case {
        std::string line;
        RecordLayout layout;
        ParseFailure failure;
    } cases[] = {
        {defaultLine("321", "1O1"), {}, ParseFailure::Extension},
        {defaultLine("321", "   "), {}, ParseFailure::Extension},
        {placed({{1, "01/15/24"}, {10, "10:15"}, {20, "40000"}, {58, "1"}}), wideExt,
         ParseFailure::Extension},
        {placed({{1, "01/15/24"}, {10, "10:15"}, {20, "-32768"}, {58, "1"}}), wideExt,
         ParseFailure::None},
        {defaultLine(), badPosition, ParseFailure::BadPosition},
        {defaultLine(std::string(29, '5')), wideNumber, ParseFailure::Number},
        {defaultLine(std::string(28, '5')), wideNumber, ParseFailure::None},
        {defaultLine("'321"), apostropheCd, ParseFailure::Cd},
        {placed({{1, "13/45/24"}}), {}, ParseFailure::Date},
        {placed({{1, "01/15/24"}, {10, "25:00"}}), {}, ParseFailure::Time},
        {placed({{1, "01/15/24"}, {10, "10:15"}, {24, "123456"}}), wideLine, ParseFailure::Line},
        {placed({{1, "01/15/24"}, {10, "10:15"}, {20, "101"}}), {}, ParseFailure::Duration},
    };
    // The date-only and time-only lines report the first bad field even though later fields are
    // missing. 40000 is refused as an extension while -32768 is accepted, and a 28-digit number is
    // accepted where 29 digits is refused.
    for (const auto &c : cases)
        EXPECT_EQ(parseLine(c.line, c.layout, 2024).failure, c.failure) << c.line;
}

TEST(LineParsing, DirectionColumnMakesTheNumberIncoming) {
    RecordLayout layout;
    // The direction code is cut from column 70, two wide, and directionIn lists the codes that
    // mark a call as incoming.
    layout.direction = "70,2";
    layout.directionIn = "I, it";
    struct Case {
        const char *code, *number, *stored;
    } cases[] = {
        {"I", "0123", "'In0123'"},    {"IT", "0123", "'In0123'"}, {"it", "", "'In'"},
        {"O", "0123", "'0123'"},      {"OT", "0123", "'0123'"},   {"", "0123", "'0123'"},
        {"I", "<I>0123", "'In0123'"}, // never twice
    };
    for (const auto &c : cases) {
        ParsedLine p = parseLine(placed({{1, "01/15/24"},
                                         {10, "10:15"},
                                         {20, "101"},
                                         {27, c.number},
                                         {58, "1"},
                                         {70, c.code}}),
                                 layout, 2024);
        ASSERT_TRUE(p.ok()) << c.code;
        EXPECT_EQ(p.record.number, c.stored) << c.code << " " << c.number;
    }
    // Without the key nothing changes; an unreadable position stops the record.
    RecordLayout noDirection;
    noDirection.directionIn = "I";
    // A code list without a direction position leaves the number as it is.
    EXPECT_EQ(parseLine(defaultLine("0123"), noDirection, 2024).record.number, "'0123'");
    layout.direction = "70";
    // "70" has no length, so the position is unreadable and the whole record stops.
    EXPECT_EQ(parseLine(defaultLine(), layout, 2024).failure, ParseFailure::BadPosition);
    // An empty list makes no code incoming. Blanks around the code do not stop a match, and "T" is
    // not taken as "IT".
    EXPECT_FALSE(isIncomingCode("I", ""));
    EXPECT_TRUE(isIncomingCode(" IT ", "I,IT"));
    EXPECT_FALSE(isIncomingCode("T", "I,IT"));
}

TEST(LineEncoding, Cp866BytesBecomeWindows1251ColumnForColumn) {
    // "ДП" and "ВХОД" in CP866, a box-drawing byte Windows-1251 lacks, ASCII untouched.
    EXPECT_EQ(lineInCp1251("10:15\x84\x8F \x82\x95\x8E\x84 \xB3 A", "cp866"),
              std::optional<std::string>("10:15\xC4\xCF \xC2\xD5\xCE\xC4 ? A"));
    EXPECT_EQ(lineInCp1251("\xE0\xEF\xF0\xF1\xFC", "IBM866"),
              std::optional<std::string>("\xF0\xFF\xA8\xB8\xB9")); // р я Ё ё №
    // An empty name or CP1251 returns the bytes unchanged, and a code page it does not know gives
    // nullopt rather than a guess.
    EXPECT_EQ(lineInCp1251("\xC4\xCF", ""), std::optional<std::string>("\xC4\xCF"));
    EXPECT_EQ(lineInCp1251("\xC4\xCF", "CP1251"), std::optional<std::string>("\xC4\xCF"));
    EXPECT_EQ(lineInCp1251("abc", "koi8-r"), std::nullopt);
}

// The table against the system's own converter, byte for byte.
TEST(LineEncoding, Cp866TableAgreesWithIconv) {
    // iconv_open takes the target first and the source second. Systems without the IBM866
    // converter skip the test rather than fail it.
    iconv_t cd = iconv_open("UTF-8", "IBM866");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "no IBM866 converter here";
    // Every one of the 256 bytes is converted alone. One UTF-8 character fits in the 8-byte
    // buffer, and sizeof out minus outLeft is the number of bytes written.
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char out[8] = {};
        char *inp = in, *outp = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1)) << b;
        EXPECT_EQ(kvo::cp866ToUtf8(std::string(1, static_cast<char>(b))),
                  std::string(out, sizeof out - outLeft))
            << "byte " << b;
    }
    iconv_close(cd);
}

TEST(Statements, JournalAndTableNames) {
    // Apostrophes become dots so the text cannot close the quoted SQL literal early, and the
    // blanks at both ends are kept.
    EXPECT_EQ(bufferInsertStatement(" it's '1' "),
              "INSERT INTO BUFFER (SREAD)\nVALUES (' it.s .1. ')");
    // Only names of letters, digits and underscores that do not start with a digit pass. Blanks,
    // semicolons, quotes and dashes are refused, so the name can go into a statement unquoted.
    for (const char *name : {"DIAL", "DIAL12", "dial_3"})
        EXPECT_TRUE(isPlainTableName(name)) << name;
    for (const char *name :
         {"", "1DIAL", "DIAL 2", "DIAL;DELETE FROM BUFFER", "\"DIAL\"", "DIAL--"})
        EXPECT_FALSE(isPlainTableName(name)) << name;
}
