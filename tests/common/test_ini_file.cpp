/*
 * Exercises IniFile against files written byte for byte by writeRaw and read back by readRaw, so
 * each test checks both what a read returns and the exact bytes a write leaves on disk. Reads are
 * checked for case-insensitive lookup, first-section-wins, quote handling, numeric parsing and a
 * length cap. Writes are checked for keeping untouched lines, creating files but not folders, and
 * raising IniWriteError with the path. They must also replace the file while keeping its mode and
 * symlink target, and ignore leftovers of an interrupted write. Each test works in its own
 * TempDir.
 */
#include "codec.h"
#include "ini_file.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvo;

namespace {

// Binary mode keeps the CRLF line ends unchanged; the temporary stream is closed at the end of the
// statement, before the test opens the file.
void writeRaw(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Reads the whole file in binary mode so CRLF pairs come back as written and comparisons see
// exactly what a write produced.
std::string readRaw(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(IniFile, ReadsLikeTheWindowsServices) {
    TempDir dir;
    // Each value tests one read rule: blanks around a bare value are dropped, a matching pair of
    // quotes is removed with inner blanks kept, a lone opening quote stays, and the later [Main]
    // section is ignored.
    writeRaw(dir / "a.ini", "; comment\r\n[main]\r\nactive = DIAL2 \r\n"
                            "[Strings]\r\nS1=\"  two blanks  \"\r\nS2='single'\r\nS3=\"open\r\n"
                            "[Terminal]\r\ncombo3=0x2\r\ncombo4=abc\r\ncombo5=-1\r\ncombo1=0XfF\r\n"
                            "flag=7\r\nbig=99999999999\r\n"
                            "[Main]\r\nactive=ignored, the first section wins\r\n");
    IniFile ini((dir / "a.ini").string());
    // Section and key names match regardless of case, so MAIN and Active find [main] active, and
    // the trailing blank of 'DIAL2 ' is gone.
    EXPECT_EQ(ini.readString("MAIN", "Active", "DIAL"), "DIAL2");
    EXPECT_EQ(ini.readString("Main", "missing", "DIAL"), "DIAL");
    EXPECT_EQ(ini.readString("Strings", "S1", ""), "  two blanks  ");
    EXPECT_EQ(ini.readString("Strings", "S2", ""), "single");
    EXPECT_EQ(ini.readString("Strings", "S3", ""), "\"open");
    // Hex is accepted with 0x or 0X (0XfF is 255), as is a minus sign; text such as abc and the
    // too large 99999999999 fall back to the default.
    EXPECT_EQ(ini.readInteger("Terminal", "combo3", 0), 2);
    EXPECT_EQ(ini.readInteger("Terminal", "combo4", 0), 0);
    EXPECT_EQ(ini.readInteger("Terminal", "combo5", 0), -1);
    EXPECT_EQ(ini.readInteger("Terminal", "combo1", 0), 255);
    EXPECT_EQ(ini.readInteger("Terminal", "big", 5), 5);
    // A nonzero number such as 7 reads as true; a missing key gives the default.
    EXPECT_TRUE(ini.readBool("Terminal", "flag", false));
    EXPECT_TRUE(ini.readBool("Terminal", "missing", true));
    // The six keys combo3 to big, found under a lower-case section name.
    EXPECT_EQ(ini.readSectionKeys("terminal").size(), 6u);
}

TEST(IniFile, MissingFileGivesDefaults) {
    TempDir dir;
    // Constructing over a missing path does not create it, and every read returns its default.
    IniFile ini((dir / "none.ini").string());
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("MAIN", "Active", "DIAL"), "DIAL");
    EXPECT_EQ(ini.readInteger("Terminal", "combo1", 3), 3);
}

TEST(IniFile, ValuesAreCutAt2047Characters) {
    TempDir dir;
    std::string longValue(3000, 'x');
    writeRaw(dir / "a.ini", "[S]\r\nk=" + longValue + "\r\n");
    // All 3000 characters are on disk, but a read returns at most 2047 of them.
    EXPECT_EQ(IniFile((dir / "a.ini").string()).readString("S", "k", "").size(), 2047u);
}

TEST(IniFile, WriteKeepsEveryOtherLine) {
    TempDir dir;
    const std::string original = "; настройки\r\n[MAIN]\r\nActive=DIAL\r\n\r\n"
                                 "[Terminal]\r\n; порт\r\ncombo1=1\r\n\r\n[Other]\r\nx=1\r\n";
    // The file is stored in CP1251, so the check converts back to UTF-8; non-ASCII comments must
    // survive the rewrite.
    writeRaw(dir / "a.ini", utf8ToCp1251(original));
    IniFile ini((dir / "a.ini").string());
    // An existing key's line is replaced, taking the key spelling from the call (ACTIVE) while the
    // header keeps its own ([MAIN]).
    ini.writeString("main", "ACTIVE", "DIAL3");
    // A new key goes after the section's last key line, before the blank line that precedes
    // [Other].
    ini.writeInteger("Terminal", "combo2", 4);
    // A new section is appended after a blank line at the end of the file.
    ini.writeString("Tarifikator", "Mkod", "Код");
    EXPECT_EQ(cp1251ToUtf8(readRaw(dir / "a.ini")),
              "; настройки\r\n[MAIN]\r\nACTIVE=DIAL3\r\n\r\n"
              "[Terminal]\r\n; порт\r\ncombo1=1\r\ncombo2=4\r\n\r\n[Other]\r\nx=1\r\n"
              "\r\n[Tarifikator]\r\nMkod=Код\r\n");
    EXPECT_EQ(ini.readString("Tarifikator", "mkod", ""), "Код");
}

TEST(IniFile, WriteCreatesFileButNotFolder) {
    TempDir dir;
    IniFile fresh((dir / "new.ini").string());
    fresh.writeBool("Tarifikator", "DelayYes", true);
    // A new file starts with the header and no blank line; true is stored as 1.
    EXPECT_EQ(readRaw(dir / "new.ini"), "[Tarifikator]\r\nDelayYes=1\r\n");

    IniFile nowhere((dir / "missing" / "x.ini").string());
    try {
        nowhere.writeString("S", "k", "v");
        FAIL() << "write into a missing folder succeeded";
    } catch (const IniWriteError &e) {
        EXPECT_NE(std::string(e.what()).find("missing/x.ini"), std::string::npos);
    }
    // The failed write must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(IniFile, RefusedWriteRaisesAndLeavesFile) {
    TempDir dir;
    // A folder where the file should be: refused even for root.
    std::filesystem::create_directory(dir / "dir.ini");
    EXPECT_THROW(IniFile((dir / "dir.ini").string()).writeString("S", "k", "2"), IniWriteError);
    // Root ignores permission bits, so these cases run only for other users.
    if (geteuid() != 0) {
        writeRaw(dir / "ro.ini", "[S]\r\nk=1\r\n");
        chmod((dir / "ro.ini").c_str(), 0444);
        EXPECT_THROW(IniFile((dir / "ro.ini").string()).writeString("S", "k", "2"), IniWriteError);
        // The refused write leaves the old value readable.
        EXPECT_EQ(IniFile((dir / "ro.ini").string()).readInteger("S", "k", 0), 1);

        // The new file is made beside the old one: a read-only folder refuses the write, and
        // the error names the file, not the lock or temporary file.
        std::filesystem::create_directory(dir / "ro");
        writeRaw(dir / "ro" / "m.ini", "[S]\r\nk=1\r\n");
        chmod((dir / "ro").c_str(), 0555);
        try {
            IniFile((dir / "ro" / "m.ini").string()).writeString("S", "k", "2");
            FAIL() << "write into a read-only folder succeeded";
        } catch (const IniWriteError &e) {
            EXPECT_EQ(e.file(), (dir / "ro" / "m.ini").string());
        }
        EXPECT_EQ(readRaw(dir / "ro" / "m.ini"), "[S]\r\nk=1\r\n");
        chmod((dir / "ro").c_str(), 0755);

        // A file that cannot be read would come back holding the new key alone.
        writeRaw(dir / "wo.ini", "[S]\r\nk=1\r\nother=5\r\n");
        chmod((dir / "wo.ini").c_str(), 0200);
        EXPECT_THROW(IniFile((dir / "wo.ini").string()).writeString("S", "k", "2"), IniWriteError);
        chmod((dir / "wo.ini").c_str(), 0600);
        // After read access is restored, the bytes are unchanged, including the other key.
        EXPECT_EQ(readRaw(dir / "wo.ini"), "[S]\r\nk=1\r\nother=5\r\n");
    }
}

// The file is replaced, not rewritten: what it was (mode, link) must carry over to the new one.
TEST(IniFile, ReplacedFileKeepsItsModeAndLink) {
    TempDir dir;
    writeRaw(dir / "m.ini", "[S]\r\nk=1\r\n");
    chmod((dir / "m.ini").c_str(), 0640);
    IniFile((dir / "m.ini").string()).writeString("S", "k", "2");
    struct stat st {};
    ASSERT_EQ(stat((dir / "m.ini").c_str(), &st), 0);
    // Only permission bits are compared; 0640 must carry over to the replacement file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    std::filesystem::create_directory(dir / "real");
    writeRaw(dir / "real" / "m.ini", "[S]\r\nk=1\r\n");
    std::filesystem::create_symlink(dir / "real" / "m.ini", dir / "link.ini");
    // Writing through the link updates its target and leaves the link in place.
    IniFile((dir / "link.ini").string()).writeString("S", "k", "3");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(readRaw(dir / "real" / "m.ini"), "[S]\r\nk=3\r\n");
}

// A crash between creating the temporary file and renaming it leaves the file behind; a later
// process may even get the same id. The next write must neither fail nor follow it.
TEST(IniFile, LeftoversOfACrashedWriteAreHarmless) {
    TempDir dir;
    writeRaw(dir / "m.ini", "[S]\r\nk=1\r\n");
    writeRaw(dir / "victim", "keep");
    // A stale lock file must not block the write.
    writeRaw(dir / "m.ini.lock", "stale");
    // Symlinks to victim under 64 names built from this process id and a counter, plus a
    // half-written file under another id; the write must neither follow them nor fail.
    for (int n = 0; n < 64; ++n) {
        const std::string name = ".m.ini." + std::to_string(getpid()) + "." + std::to_string(n);
        std::filesystem::create_symlink(dir / "victim", dir / name);
    }
    writeRaw(dir / ".m.ini.1.0", "[S]\r\nk=half");

    IniFile ini((dir / "m.ini").string());
    ini.writeString("S", "k", "2");
    EXPECT_EQ(readRaw(dir / "m.ini"), "[S]\r\nk=2\r\n");
    EXPECT_EQ(readRaw(dir / "victim"), "keep");
    // Only k is seen, so no leftover is taken for the file.
    EXPECT_EQ(ini.readSectionKeys("S"), std::vector<std::string>{"k"});
}

TEST(IniFile, ReadsWhatAnotherWriterJustWrote) {
    TempDir dir;
    // Two objects over one path: each read must see the other's latest write.
    IniFile a((dir / "m.ini").string()), b((dir / "m.ini").string());
    a.writeString("MAIN", "Active", "DIAL1");
    EXPECT_EQ(b.readString("MAIN", "Active", ""), "DIAL1");
    b.writeString("MAIN", "Active", "DIAL2");
    EXPECT_EQ(a.readString("MAIN", "Active", ""), "DIAL2");
}
