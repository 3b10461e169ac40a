#include "line_assembler.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using kvo::term::Line;
using kvo::term::LineAssembler;

namespace {

std::vector<Line> feedLines(LineAssembler &a, const std::string &bytes) {
    std::vector<Line> lines;
    for (unsigned char b : bytes)
        if (auto line = a.feed(b))
            lines.push_back(*line);
    return lines;
}

// The texts of whole lines; a piece fails the test.
std::vector<std::string> feed(LineAssembler &a, const std::string &bytes) {
    std::vector<std::string> texts;
    for (const Line &l : feedLines(a, bytes)) {
        EXPECT_FALSE(l.piece) << l.text;
        texts.push_back(l.text);
    }
    return texts;
}

struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> lines;
    std::string pending;
};

// The listed test name carries the case's name, never its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class AssemblerCases : public testing::TestWithParam<Case> {};

TEST_P(AssemblerCases, Lines) {
    const Case &c = GetParam();
    LineAssembler a;
    EXPECT_EQ(feed(a, c.bytes), c.lines);
    EXPECT_EQ(a.pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, AssemblerCases,
    testing::Values(Case{"CrLfIsOneLineEnd", "AB\r\nC\r", {"AB", "C"}, ""},
                    // Exchanges on the network and saved files end lines with LF alone, or mix.
                    Case{"LfAloneEnds", "A1234\nB1234\r", {"A1234", "B1234"}, ""},
                    Case{"EveryKindOfEndInOneStream",
                         "one\r\ntwo\nthree\rfour\n\rfive\r\n\r\nsix",
                         {"one", "two", "three", "four", "five"},
                         "six"},
                    Case{"BlankAndControlsOnly", " \t\x01  \r", {}, ""},
                    Case{
                        "BlanksKeptTabsStrippedAtEnds", "  X  \r\tA\tB\t\r", {"  X  ", "A\tB"}, ""},
                    Case{"NoCarriageReturnNeverEnds", "12/11/26 10:15AM", {}, "12/11/26 10:15AM"},
                    Case{"InnerNulDoesNotCutTheLine", std::string("A\0B\r", 4), {"A?B"}, ""},
                    Case{"Cp1251BytesPass", "\xC2\xF5\xEE\xE4 1\r", {"\xC2\xF5\xEE\xE4 1"}, ""},
                    // Flow control is not data: a line keeps its columns wherever XON/XOFF fall.
                    Case{"FlowControlDroppedAnywhere",
                         "\x11\x13  101 01\x13 321\x11\r\n\x13",
                         {"  101 01 321"},
                         ""},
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
    EXPECT_EQ(feed(a, "15AM 101\r"), std::vector<std::string>{"12/11/26 10:15AM 101"});
    // The LF of a CR LF split between two reads ends nothing more.
    EXPECT_EQ(feed(a, "\nX1234\r"), std::vector<std::string>{"X1234"});
    EXPECT_EQ(a.pending(), "");
}

TEST(LineAssembler, FlushHandsOnTheBytesOfAnUnendedLine) {
    LineAssembler a;
    EXPECT_TRUE(feed(a, "\r\n12/11/26 10:15AM\x11").empty());
    EXPECT_EQ(a.finish(), std::optional<Line>(Line{"12/11/26 10:15AM", false}));
    EXPECT_EQ(a.pending(), "");
    EXPECT_EQ(a.finish(), std::nullopt);
}

// Every byte of an overlong line comes out, and all of it as pieces (the journal's), never a
// call record cut at the bound: a valid record followed by 5,000 bytes without a line end was
// stored as a call with its tail lost.
TEST(LineAssembler, OverlongLineGoesOnInPiecesWithoutLoss) {
    std::string record(80, ' ');
    record.replace(0, 8, "01/15/24");
    record.replace(19, 3, "101");
    std::string data = record + std::string(5000, 'x');
    for (std::size_t i = 80; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    LineAssembler a;
    auto lines = feedLines(a, data + "\r\nnext line\r");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text.size(), LineAssembler::kMaxLine);
    EXPECT_TRUE(lines[0].piece);
    EXPECT_TRUE(lines[1].piece);
    EXPECT_EQ(lines[0].text + lines[1].text, data);
    EXPECT_EQ(lines[2], (Line{"next line", false}));

    // A line of exactly the bound is whole; an unended overlong run ends as a piece too.
    LineAssembler b;
    EXPECT_EQ(feed(b, std::string(LineAssembler::kMaxLine, 'y') + "\r\nZ1234\r").size(), 2u);
    feedLines(b, std::string(LineAssembler::kMaxLine + 3, 'w'));
    EXPECT_EQ(b.finish(), std::optional<Line>(Line{"www", true}));
}

TEST(LineList, KeepsFirstTwoAndTenNewest) {
    for (int total : {12, 13, 20}) {
        std::vector<int> list;
        for (int n = 1; n <= total; ++n) {
            list.push_back(n);
            kvo::term::trimLineList([&] { return static_cast<int>(list.size()); },
                                    [&](int i) { list.erase(list.begin() + i); });
        }
        std::vector<int> expected{1, 2};
        for (int n = std::max(3, total - 9); n <= total; ++n)
            expected.push_back(n);
        EXPECT_EQ(list, expected) << total;
    }
}

} // namespace
