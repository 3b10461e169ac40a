/*
 * Drives a LineAssembler one byte at a time through push, which hands back a finished line when a
 * carriage return ends it, and checks what pending() still holds afterwards. The table cases cover
 * blanks and tabs at the ends, control bytes in front, XON/XOFF dropped anywhere, a NUL inside a
 * line shown as '?', and high bytes passing unchanged. Further tests cover a line continued across
 * feeds, flush of an unended line, an overlong line cut into kMaxLine pieces, and trimLineList
 * keeping the first two entries plus the ten newest.
 */
#include "line_assembler.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using kvo::term::LineAssembler;

namespace {

// Collects every line push returns, in arrival order; bytes of an unended line stay inside the
// assembler.
std::vector<std::string> feed(LineAssembler &a, const std::string &bytes) {
    std::vector<std::string> lines;
    for (unsigned char b : bytes)
        if (auto line = a.push(b))
            lines.push_back(*line);
    return lines;
}

struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
    // What the assembler holds after the last byte, for example "\n" when an LF follows the
    // closing CR.
    std::string pending;
};

class AssemblerCases : public testing::TestWithParam<Case> {};

TEST_P(AssemblerCases, Lines) {
    const Case &c = GetParam();
    LineAssembler a;
    EXPECT_EQ(feed(a, c.bytes), c.lines);
    EXPECT_EQ(a.pending(), c.pending);
}

// Each test takes its name from Case::name through the lambda, so every name must be a unique
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Bytes, AssemblerCases,
    testing::Values(Case{"CrLfStartsNextLine", "AB\r\nC\r", {"AB", "C"}, ""},
                    Case{"BlankAndControlsOnly", " \t\x01  \r", {}, ""},
                    Case{
                        "BlanksKeptTabsStrippedAtEnds", "  X  \r\tA\tB\t\r", {"  X  ", "A\tB"}, ""},
                    Case{"NoCarriageReturnNeverEnds", "12/11/26 10:15AM", {}, "12/11/26 10:15AM"},
                    Case{"LfAloneDoesNotEnd", "A\nB\r", {"A\nB"}, ""},
                    Case{"InnerNulDoesNotCutTheLine", std::string("A\0B\r", 4), {"A?B"}, ""},
                    Case{"Cp1251BytesPass", "\xC2\xF5\xEE\xE4 1\r", {"\xC2\xF5\xEE\xE4 1"}, ""},
                    // Flow control is not data: a line keeps its columns wherever XON/XOFF fall.
                    Case{"FlowControlDroppedAnywhere",
                         "\x11\x13  101 01\x13 321\x11\r\n\x13",
                         {"  101 01 321"},
                         "\n"},
                    Case{"ControlBytesBeforeTheTextDropped",
                         "\x1A"
                         "12/11\r\n \x1A\x02 X\r",
                         {"12/11", "  X"},
                         ""},
                    Case{"InnerControlBytesOtherThanFlowControlStay",
                         "A\x1A\x01"
                         "B\r",
                         {"A\x1A\x01"
                          "B"},
                         ""},
                    Case{"NulInFrontDroppedInsideMarkedAtEndStripped",
                         std::string("\0 A\0B\0\r", 7),
                         {" A?B"},
                         ""}),
    [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

TEST(LineAssembler, PartialLineIsContinuedByLaterBytes) {
    LineAssembler a;
    EXPECT_TRUE(feed(a, "12/11/26 10:").empty());
    EXPECT_EQ(feed(a, "15AM 101\r\n"), std::vector<std::string>{"12/11/26 10:15AM 101"});
    // The LF after the closing CR is held as pending text and does not start a line of its own.
    EXPECT_EQ(a.pending(), "\n");
}

TEST(LineAssembler, FlushHandsOnTheBytesOfAnUnendedLine) {
    LineAssembler a;
    EXPECT_TRUE(feed(a, "\r\n12/11/26 10:15AM\x11").empty());
    // The trailing XON is dropped, so only the date text comes out; the second flush finds nothing
    // left.
    EXPECT_EQ(a.flush(), std::optional<std::string>("12/11/26 10:15AM"));
    EXPECT_EQ(a.pending(), "");
    EXPECT_EQ(a.flush(), std::nullopt);
}

TEST(LineAssembler, OverlongLineIsHandedOnInPiecesWithoutLoss) {
    LineAssembler a;
    // A repeating alphabet makes any lost or reordered byte show when the pieces are joined again.
    std::string data(LineAssembler::kMaxLine * 2 + 10, 'x');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    auto lines = feed(a, data + "\r");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), LineAssembler::kMaxLine);
    EXPECT_EQ(lines[0] + lines[1] + lines[2], data);
    // A carriage return right at the bound leaves no blank line behind.
    LineAssembler b;
    // Exactly kMaxLine bytes, then CR LF, then "Z" CR, must yield two lines and no empty third
    // one.
    EXPECT_EQ(feed(b, std::string(LineAssembler::kMaxLine, 'y') + "\r\nZ\r").size(), 2u);
}

TEST(LineList, KeepsFirstTwoAndTenNewest) {
    for (int total : {12, 13, 20}) {
        std::vector<int> list;
        for (int n = 1; n <= total; ++n) {
            list.push_back(n);
            // Trimmed after every push, given a size getter and an eraser by index.
            kvo::term::trimLineList([&] { return static_cast<int>(list.size()); },
                                    [&](int i) { list.erase(list.begin() + i); });
        }
        std::vector<int> expected{1, 2};
        // For 13 entries this gives max(3, 4) = 4, so 1, 2 and 4 to 13 remain; for 12 entries
        // nothing is removed.
        for (int n = std::max(3, total - 9); n <= total; ++n)
            expected.push_back(n);
        EXPECT_EQ(list, expected) << total;
    }
}

} // namespace
