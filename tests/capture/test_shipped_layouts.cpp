// Every shipped layout on a program directory made by the installer: its own sample and lines in
// the exchange's documented format go through the real Kvo_dll.so AddToDBI, as the terminal calls
// it, and land as call records or in the journal.
#include "codec.h"
#include "database.h"
#include "ini_file.h"
#include "placed_line.h"
#include "temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// One line and where it must land: "DAT_RING|TIM_RING|EXT|CO|DIAL|DURATION|CD", or "journal"
// (then the journal holds the line as UTF-8, converted from the exchange's code page).
struct Fed {
    // raw is the line as fed: already CP866 for CP866 layouts, otherwise UTF-8 that is converted
    // to Windows-1251 first. stored is the expected row or the word journal.
    std::string raw;
    std::string stored;
};

struct Layout {
    const char *file;
    bool sampleIsCp866; // the sample is kept in Windows-1251; the exchange prints CP866
    // The row expected from the filter file's own S1 sample, in the same form as Fed::stored.
    std::string sampleStored;
    std::vector<Fed> lines;
};

// localtime_r gives the current year for layouts whose dates print no year, so their expected rows
// match whatever year the test runs in.
int thisYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

// Windows-1251 bytes 0xC0 to 0xEF move down by 0x40 and 0xF0 up move down by 0x10: "Д", 0xC4,
// becomes 0x84. Every other byte, ASCII included, passes through unchanged.
std::string utf8ToCp866(const std::string &utf8) {
    // Windows-1251 Cyrillic to CP866, the only letters these lines use.
    std::string out;
    for (unsigned char c : kvo::utf8ToCp1251(utf8)) {
        if (c >= 0xC0 && c <= 0xEF)
            out += static_cast<char>(c - 0x40); // А..Я, а..п
        else if (c >= 0xF0)
            out += static_cast<char>(c - 0x10); // р..я
        else
            out += static_cast<char>(c);
    }
    return out;
}

// A line placed column by column as the Russian firmware prints it: one byte per character.
std::string cp866Line(const std::map<int, std::string> &utf8Fields) {
    // Fields go to Windows-1251 before placing, so each Cyrillic letter takes one column. The
    // placed line then goes back to UTF-8 and down to CP866.
    std::map<int, std::string> fields;
    for (const auto &[column, text] : utf8Fields)
        fields[column] = kvo::utf8ToCp1251(text);
    return utf8ToCp866(kvo::cp1251ToUtf8(placed(fields)));
}

std::vector<Layout> layouts() {
    // Used only by the Samsung layout, whose MM/DD dates print no year.
    const std::string year = std::to_string(thisYear());
    const std::string kxtdHeader =
        "Date     Time    Ext CO Dial Number                Duration  Acc code   CD";
    // A separator line of 79 dashes that several layouts must send to the journal rather than
    // treat as a call.
    const std::string dashes(79, '-');
    return {
        {"Panasonic_KXTD.ini",
         false,
         "11.12.2026|10:15:00|101|01|89161234567|00:01:23|NA",
         {
             {placed({{1, "01/15/24"},
                      {10, "10:15AM"},
                      {20, "101"},
                      {24, "01"},
                      {27, "89161234567"},
                      {58, "00:01'23"}}),
              "15.01.2024|10:15:00|101|01|89161234567|00:01:23|"},
             {placed({{1, "01/15/24"},
                      {10, " 1:04PM"},
                      {20, "102"},
                      {24, "02"},
                      {27, "<I>4951234567"},
                      {58, "00:00'56"}}),
              "15.01.2024|13:04:00|102|02|In4951234567|00:00:56|"},
             {placed({{1, "01/15/24"},
                      {10, "10:08AM"},
                      {20, "105"},
                      {24, "01"},
                      {27, "<incoming>"},
                      {58, "00:10'01"},
                      {78, "TR"}}),
              "15.01.2024|10:08:00|105|01|In|00:10:01|TR"},
             {kxtdHeader, "journal"},
             {dashes, "journal"},
         }},
        {"Panasonic_KXTD_RU.ini",
         true,
         "15.11.2026|14:40:00|105|02|84951234567|00:03:41|TR",
         {
             // Month first, as every KX-TD firmware prints it: 02/03 is February the 3rd.
             {cp866Line({{1, "02/03/24"},
                         {10, "10:15ДП"},
                         {20, "101"},
                         {24, "01"},
                         {27, "89161234567"},
                         {58, "00:01'23"}}),
              "03.02.2024|10:15:00|101|01|89161234567|00:01:23|"},
             // The firmware spells the first three letters with Latin B, X, O.
             {cp866Line({{1, "01/15/24"},
                         {10, "01:04ПП"},
                         {20, "102"},
                         {24, "02"},
                         {27, "<BXOДЯЩИЙ>4951234567"},
                         {58, "00:00'56"}}),
              "15.01.2024|13:04:00|102|02|In4951234567|00:00:56|"},
             {cp866Line({{1, "01/15/24"},
                         {10, "12:08ДП"},
                         {20, "105"},
                         {24, "01"},
                         {27, "<ВХОДЯЩИЙ>"},
                         {58, "00:10'01"},
                         {78, "TR"}}),
              "15.01.2024|00:08:00|105|01|In|00:10:01|TR"},
             {utf8ToCp866("Дата     Время   Абн CO Набранный номер"), "journal"},
             {dashes, "journal"},
         }},
        {"Panasonic_KXTDA.ini",
         false,
         "15.11.2026|10:03:00|1205|01|89161234567|00:01:05|TR",
         {
             {placed({{1, "15/01/24"},
                      {10, "10:03AM"},
                      {18, " 1605"},
                      {24, "01"},
                      {27, "89161234567"},
                      {58, "00:01'05"}}),
              "15.01.2024|10:03:00|1605|01|89161234567|00:01:05|"},
             // dd/mm: 02/03 is the 2nd of March, not February the 3rd.
             {placed({{1, "02/03/24"},
                      {10, "01:07PM"},
                      {18, "  201"},
                      {24, "03"},
                      {27, "<I>4951234567"},
                      {53, "0'05"},
                      {58, "00:12'05"}}),
              "02.03.2024|13:07:00|201|03|In4951234567|00:12:05|"},
             {placed({{1, "02/03/24"},
                      {10, "01:07PM"},
                      {18, "12345"},
                      {24, "03"},
                      {27, "<I>0951234567"},
                      {53, "0'05"},
                      {58, "00:00'20"},
                      {78, "TR"}}),
              "02.03.2024|13:07:00|12345|03|In0951234567|00:00:20|TR"},
             {"Date     Time    Ext   CO Dial Number                Ring Duration  Acc code   CD",
              "journal"},
             {dashes, "journal"},
         }},
        {"Samsung_OfficeServ.ini",
         false,
         "15.11." + year + "|17:25:56|201|702|84951234567|00:01:27|O",
         {
             {placed({{3, "1"},
                      {5, " 203"},
                      {15, " 702"},
                      {20, "01/02"},
                      {26, "17:27:13"},
                      {35, "00:00:20"},
                      {44, "O"},
                      {47, "4264385"}}),
              "02.01." + year + "|17:27:13|203|702|4264385|00:00:20|O"},
             {placed({{3, "1"},
                      {5, "3951"},
                      {15, " 725"},
                      {20, "03/21"},
                      {26, "13:51:43"},
                      {35, "00:00:40"},
                      {44, "I"},
                      {47, "13055557890"}}),
              "21.03." + year + "|13:51:43|3951|725|In13055557890|00:00:40|I"},
             {placed({{3, "1"},
                      {5, " 217"},
                      {15, " 744"},
                      {20, "03/21"},
                      {26, "13:51:29"},
                      {35, "00:00:14"},
                      {44, "IT"}}),
              "21.03." + year + "|13:51:29|217|744|In|00:00:14|IT"},
             {placed({{3, "1"},
                      {5, " 203"},
                      {15, " 702"},
                      {20, "01/02"},
                      {26, "17:29:54"},
                      {35, "00:01:27"},
                      {44, "OT"},
                      {47, "5556420"}}),
              "02.01." + year + "|17:29:54|203|702|5556420|00:01:27|OT"},
             {"SMDR REPORT FOR [STA OFFICE ] Mar/21/2024 13:49", "journal"},
             {"  T EXT  AUTH TRK  MM/DD STT.TIME DURATION FG DIALED DIGIT", "journal"},
             {std::string(79, '='), "journal"},
         }},
        {"LG_LDK.ini",
         false,
         "15.11.2026|09:41:00|101|003|84951234567|00:02:15|O",
         {
             {placed({{6, " 1605"},
                      {12, "001"},
                      {16, "00:01:05"},
                      {25, "15/01/24"},
                      {34, "10:03"},
                      {40, "O"},
                      {41, "89161234567"}}),
              "15.01.2024|10:03:00|1605|001|89161234567|00:01:05|O"},
             {placed({{6, "  102"},
                      {12, "002"},
                      {16, "00:00:56"},
                      {25, "02/03/24"},
                      {34, "13:04"},
                      {40, "I"},
                      {41, "4951234567"}}),
              "02.03.2024|13:04:00|102|002|In4951234567|00:00:56|I"},
             {placed({{6, "  105"},
                      {12, "002"},
                      {16, "00:10:01"},
                      {25, "02/03/24"},
                      {34, "13:15"},
                      {40, "I"}}),
              "02.03.2024|13:15:00|105|002|In|00:10:01|I"},
             {"STA   CO  DURATION DATE     TIME  DIALED NUMBER", "journal"},
             {dashes, "journal"},
         }},
        {"Siemens_Hicom.ini",
         false,
         "15.11.2026|14:05:12|215|04|84951234567|00:04:33|",
         {
             {placed({{1, "15.01.24"},
                      {11, "10:03:00"},
                      {21, "00:01:05"},
                      {32, "101"},
                      {39, "01"},
                      {43, "89161234567"}}),
              "15.01.2024|10:03:00|101|01|89161234567|00:01:05|"},
             {placed({{1, "02.03.24"},
                      {11, "13:04:10"},
                      {21, "00:00:05"},
                      {32, "102"},
                      {39, "02"},
                      {43, "0951234567"}}),
              "02.03.2024|13:04:10|102|02|0951234567|00:00:05|"},
             {"Datum     Zeit      Dauer      Tln    Ltg Rufnummer", "journal"},
             {dashes, "journal"},
         }},
    };
}

// Each test gets a program directory made by the real installer inside its own temporary
// directory.
class ShippedLayouts : public ::testing::Test {
protected:
    TempDir dir;
    std::string prog;

    void SetUp() override {
        prog = dir.str() + "prog/";
        // The installer runs in a child process, with KVO_PROGRAM_DIR cleared so only the
        // directory argument decides where it installs.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            unsetenv("KVO_PROGRAM_DIR");
            execl(KVO_INSTALL, KVO_INSTALL, prog.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit skips the atexit handlers and buffers the child
            // copied from the test process.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Setup fails if the installer died from a signal or exited non-zero.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // KVO_PROGRAM_DIR is set only after a good install, and it points the loaded library at
        // that directory.
        setenv("KVO_PROGRAM_DIR", prog.c_str(), 1);
    }
    // The variable is cleared so no later test inherits a directory that is about to be deleted.
    void TearDown() override { unsetenv("KVO_PROGRAM_DIR"); }

    // As the terminal does it: load, look up, call, unload.
    void addToDBI(const std::string &line) {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than
        // mid-call. Each line gets its own load, call and unload.
        void *lib = dlopen((prog + "Kvo_dll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(lib) << dlerror();
        auto add = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "AddToDBI"));
        ASSERT_TRUE(add);
        add(line.c_str());
        dlclose(lib);
    }
};

} // namespace

TEST_F(ShippedLayouts, SampleAndDocumentedLinesLandWhereTheyBelong) {
    for (const Layout &layout : layouts()) {
        SCOPED_TRACE(layout.file);
        // Selects the layout under test in the main settings before anything is fed.
        kvo::IniFile(prog + "Kvo_main.ini").writeString("Terminal", "filter", layout.file);
        kvo::IniContents file = kvo::IniFile(prog + "Filters/" + layout.file).load();
        ASSERT_TRUE(file.found());
        for (const char *key : {"title", "info", "info1"})
            EXPECT_FALSE(file.readString("Main", key, "").empty()) << key;
        std::string sample = file.readString("Strings", "S1", "");
        ASSERT_FALSE(sample.empty());

        // The file is read as UTF-8 here; the exchange sends its own code page.
        std::vector<std::string> expectedCalls{layout.sampleStored}, expectedJournal;
        // The sample is read as UTF-8 and fed in the exchange's code page.
        addToDBI(layout.sampleIsCp866 ? utf8ToCp866(sample) : kvo::utf8ToCp1251(sample));
        for (const Fed &f : layout.lines) {
            addToDBI(layout.sampleIsCp866 ? f.raw : kvo::utf8ToCp1251(f.raw));
            if (f.stored == "journal")
                expectedJournal.push_back(layout.sampleIsCp866 ? kvo::cp866ToUtf8(f.raw) : f.raw);
            else
                expectedCalls.push_back(f.stored);
        }

        kvo::Database db(prog + "Base/");
        std::vector<std::string> calls, journal;
        // Rows are compared in the order they were fed, which relies on AVT ordering rows by
        // insertion.
        for (const auto &r : db.queryAll("SELECT DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD "
                                         "FROM DIAL ORDER BY AVT"))
            calls.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4] + "|" + r[5] +
                            "|" + r[6]);
        for (const auto &r : db.queryAll("SELECT SREAD FROM BUFFER ORDER BY AVT"))
            journal.push_back(r[0]);
        EXPECT_EQ(calls, expectedCalls);
        EXPECT_EQ(journal, expectedJournal);
        // Both tables are cleared because all layouts share one installed directory and database
        // within this test.
        db.exec("DELETE FROM DIAL");
        db.exec("DELETE FROM BUFFER");
    }
}
