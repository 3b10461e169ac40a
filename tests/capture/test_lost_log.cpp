// The form of Temp/Lost.log: any bytes come back exactly, the older form is still read, and an
// older file that is appended to switches form without losing its lines.
#include "lost_log.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace kvo::capture;

namespace {

// Reads the whole file as raw bytes. Binary mode keeps the CR LF pairs, so the tests see exactly
// what appendLostEntry put on disk.
std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One test line. name only labels a failure message, and bytes is the exact content that must
// survive a write and a read unchanged.
struct Tricky {
    const char *name;
    std::string bytes;
};

// Lines an exchange may send that the older form could not carry.
const Tricky kTricky[] = {
    {"looks like a stamp", "-- 12.12.26 10:15 --"},
    {"inner line feed", "03/15/24 10:15AM  101 01\n321"},
    {"inner carriage return", "first\rsecond"},
    {"byte 0x98", std::string("abc\x98") + "def"},
    {"backslash and escapes", "C:\\x41\\\\ \\x"},
    {"blanks at both ends", "   text between blanks   "},
    {"control bytes and DEL", std::string("\x01\x1f tab\there \x7f", 16)},
    {"Cyrillic in Windows-1251", "\xC0\xE1\xEE\xED\xE5\xED\xF2 \xB8"},
    {"looks like an entry", "L 13.12.2026 10:15:42 text"},
    {"the form line itself", "#KVO Lost.log 2"},
};

} // namespace

TEST(LostLogForm, EveryTrickyLineComesBackExactlyWithItsMarker) {
    // The form line opens the text so parseLostLog reads everything after it in the new form. Each
    // entry is closed with CR LF, as in a file on disk.
    std::string file = std::string(kLostLogFormLine) + "\r\n";
    for (const auto &t : kTricky) {
        const std::string entry =
            lostEntryLine(t.bytes, LostKind::NotStored, "13.12.2026 10:15:42");
        // An entry must fit on one physical line whatever bytes it carries, so no CR or LF may
        // appear in it, not even for the inner line feed and carriage return cases.
        EXPECT_EQ(entry.find_first_of("\r\n"), std::string::npos) << t.name;
        // Each tricky line is written twice, once per kind, so the entries come back in pairs:
        // index 2i is NotStored and 2i+1 is OutcomeUnknown.
        file += entry + "\r\n" +
                lostEntryLine(t.bytes, LostKind::OutcomeUnknown, "13.12.2026 10:15:43") + "\r\n";
    }
    const LostLogContents read = parseLostLog(file);
    EXPECT_TRUE(read.unreadable.empty());
    // ASSERT ends the test here if entries are missing, so the indexed loop below never reads past
    // the end.
    ASSERT_EQ(read.entries.size(), 2 * std::size(kTricky));
    for (std::size_t i = 0; i < std::size(kTricky); ++i) {
        EXPECT_EQ(read.entries[2 * i].line, kTricky[i].bytes) << kTricky[i].name;
        EXPECT_EQ(read.entries[2 * i].kind, LostKind::NotStored) << kTricky[i].name;
        EXPECT_EQ(read.entries[2 * i + 1].line, kTricky[i].bytes) << kTricky[i].name;
        EXPECT_EQ(read.entries[2 * i + 1].kind, LostKind::OutcomeUnknown) << kTricky[i].name;
    }
}

TEST(LostLogForm, LinesThatAreNoEntryAreReportedNotGuessed) {
    const std::string file = std::string(kLostLogFormLine) +
                             "\r\nL 13.12.2026 10:15:42 good\r\n"
                             "X 13.12.2026 10:15:42 unknown marker\r\n"
                             "L 13.12.26 10:15 short stamp\r\n"
                             "L 13.12.2026 10:15:42 bad escape \\q\r\n"
                             "L 13.12.2026 10:15:42 cut escape \\x4\r\n";
    // Only the first of the five lines is well formed. An unknown marker, a stamp with a two-digit
    // year and no seconds, an unknown escape and a cut-off escape each go to unreadable rather
    // than into a guessed entry: 1 entry and 4 unreadable.
    const LostLogContents read = parseLostLog(file);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].line, "good");
    EXPECT_EQ(read.unreadable.size(), 4u);
}

TEST(LostLogForm, OlderFilesAreReadWithoutTheirStampsAndBlankLines) {
    const std::string file = "-- 12.12.26 10:15 --\r\n03/15/24 10:15AM  101\r\n"
                             "-- 12.12.26 10:16 --\r\nbroken but kept\r\n\r\n"
                             "-- 12.12.26 10:17 --\r\n\x11\x13 with flow control\r\n";
    // With no form line the text is read in the older form. The "-- ... --" stamp lines and the
    // empty line are dropped, and every other line becomes a NotStored entry.
    const LostLogContents read = parseLostLog(file);
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0].line, "03/15/24 10:15AM  101");
    EXPECT_EQ(read.entries[1].line, "broken but kept");
    // The flow-control bytes 0x11 and 0x13 are not kept, so the entry starts with the blank that
    // followed them.
    EXPECT_EQ(read.entries[2].line, " with flow control");
    for (const auto &e : read.entries)
        EXPECT_EQ(e.kind, LostKind::NotStored);
}

TEST(LostLogForm, AppendingToAnOlderFileSwitchesFormOnceAndKeepsItsLines) {
    TempDir dir;
    const auto path = (dir / "Lost.log").string();
    // An older file whose last line lacks its line end.
    std::ofstream(path, std::ios::binary) << "-- 12.12.26 10:15 --\r\nold line";
    // The first append meets an older file whose last line has no line end. "old line" must still
    // come back as its own entry, and appended text that looks like a stamp must stay an entry.
    appendLostEntry(path, "-- 12.12.26 10:16 --", LostKind::NotStored);
    appendLostEntry(path, "new\nline", LostKind::OutcomeUnknown);
    const std::string bytes = readFile(path);
    // Counts every occurrence of the form line in the raw bytes. Exactly one shows that the form
    // switched on the first append and not again on the second.
    std::size_t forms = 0;
    for (std::size_t at = 0; (at = bytes.find(kLostLogFormLine, at)) != std::string::npos; ++at)
        ++forms;
    EXPECT_EQ(forms, 1u) << bytes;
    const LostLogContents read = parseLostLog(bytes);
    ASSERT_EQ(read.entries.size(), 3u) << bytes;
    EXPECT_EQ(read.entries[0].line, "old line");
    EXPECT_EQ(read.entries[1].line, "-- 12.12.26 10:16 --");
    // The inner line feed comes back as written, so it was carried inside one physical line.
    EXPECT_EQ(read.entries[2].line, "new\nline");
    EXPECT_EQ(read.entries[2].kind, LostKind::OutcomeUnknown);

    // A new file starts with the form line.
    const auto fresh = (dir / "Fresh.log").string();
    appendLostEntry(fresh, "x", LostKind::NotStored);
    // rfind at position 0 checks that the file starts with the form line, followed at once by an
    // entry with the L marker.
    EXPECT_EQ(readFile(fresh).rfind(std::string(kLostLogFormLine) + "\r\nL ", 0), 0u);
    // The directory "no" does not exist, so the file cannot be created, and appendLostEntry must
    // throw std::runtime_error instead of returning as if the line were kept.
    EXPECT_THROW(appendLostEntry((dir / "no" / "Lost.log").string(), "x", LostKind::NotStored),
                 std::runtime_error);
}
