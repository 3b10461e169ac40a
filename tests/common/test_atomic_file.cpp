// Files replaced through a temporary file: a full disk keeps the old file byte for byte and
// leaves nothing behind, the mode follows the old file or the umask, a link stays a link.
#include "atomic_file.h"
#include "ini_file.h"

#include "small_disk.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvo;
namespace fs = std::filesystem;

namespace {

void writeRaw(const std::string &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readRaw(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in a folder, hidden ones too, sorted.
std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Sets the umask for one scope.
class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

} // namespace

// Qt 6.4's QSaveFile renamed a report whose buffered flush had failed: 8 KB free gave a file cut
// at 8,192 bytes, no space at all an empty one.
TEST(AtomicFile, AWriteThatDoesNotFitKeepsTheOldFileAndLeavesNoTemporary) {
    struct Case {
        const char *name;
        std::size_t free, size;
    };
    const Case cases[] = {
        {"no space left", 0, 100},
        {"less than a write buffer", 8192, 12 * 1024},
        {"more than a write buffer", 8192, 40 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(256 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        const std::string path = disk / "Book1.html";
        writeRaw(path, "last month's report");
        disk.fillLeaving(c.free);

        try {
            writeFileAtomically(path, std::string(c.size, 'x'));
            FAIL() << "a write that does not fit succeeded";
        } catch (const FileWriteError &e) {
            EXPECT_EQ(e.error(), ENOSPC);
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(std::string(e.what()), "cannot write " + path + ": No space left on device");
        }
        EXPECT_EQ(readRaw(path), "last month's report");
        EXPECT_EQ(entries(disk.str()), (std::vector<std::string>{".filler", "Book1.html"}));

        disk.free(); // the same write succeeds once there is room
        writeFileAtomically(path, std::string(c.size, 'x'));
        EXPECT_EQ(readRaw(path), std::string(c.size, 'x'));
        EXPECT_EQ(entries(disk.str()), std::vector<std::string>{"Book1.html"});
    }
}

TEST(AtomicFile, WritesPieceByPieceAndAnAbandonedFileChangesNothing) {
    TempDir dir;
    const std::string path = dir.str() + "zones.txt";
    writeRaw(path, "old");
    {
        AtomicFile f(path);
        f.write("half of a ");
    } // never committed
    EXPECT_EQ(readRaw(path), "old");
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"zones.txt"});

    AtomicFile f(path);
    f.write("new ");
    f.write("");
    f.write("file");
    EXPECT_EQ(readRaw(path), "old"); // readers see the old file until the rename
    f.commit();
    EXPECT_EQ(readRaw(path), "new file");
    EXPECT_EQ(entries(dir.str()), std::vector<std::string>{"zones.txt"});
}

TEST(AtomicFile, WhatCannotBeReplacedIsRefusedWithTheReason) {
    TempDir dir;
    fs::create_directory(dir / "folder.html");
    try {
        writeFileAtomically(dir.str() + "folder.html", "x");
        FAIL();
    } catch (const FileWriteError &e) {
        EXPECT_EQ(e.error(), EISDIR);
    }
    try {
        writeFileAtomically(dir.str() + "missing/Book1.html", "x");
        FAIL();
    } catch (const FileWriteError &e) {
        EXPECT_EQ(e.reason(), "No such file or directory");
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    if (geteuid() != 0) {
        writeRaw(dir.str() + "ro.txt", "kept");
        ::chmod((dir.str() + "ro.txt").c_str(), 0444);
        EXPECT_THROW(writeFileAtomically(dir.str() + "ro.txt", "x"), FileWriteError);
        EXPECT_EQ(readRaw(dir.str() + "ro.txt"), "kept");
    }
}

// Kvo_main.ini was forced to 0644 under umask 077, showing a connection string to every user.
TEST(AtomicFile, ModeIsTheOldFilesOrTheUmasksOrTheOneAskedFor) {
    TempDir dir;
    const std::string p = dir.str() + "f";
    struct Case {
        const char *name;
        mode_t umask;
        int oldMode; // -1: no old file
        AtomicFileOptions options;
        unsigned expected;
    };
    const Case cases[] = {
        {"new file under umask 077", 077, -1, {}, 0600},
        {"new file under umask 022", 022, -1, {}, 0644},
        {"old file keeps its mode", 077, 0664, {}, 0664},
        {"old private file stays private", 022, 0600, {}, 0600},
        {"new program under umask 027", 027, -1, {std::nullopt, 0755}, 0750},
        {"asked for on a new file", 022, -1, {0640, 0666}, 0640},
        {"asked for on an old file", 022, 0644, {0640, 0666}, 0640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(p);
        if (c.oldMode >= 0) {
            writeRaw(p, "old");
            ::chmod(p.c_str(), static_cast<mode_t>(c.oldMode));
        }
        Umask scope(c.umask);
        writeFileAtomically(p, "new", c.options);
        EXPECT_EQ(modeOf(p), c.expected);
        EXPECT_EQ(readRaw(p), "new");
    }

    // Root (kvo-install, a service) keeps the owner of a file it replaces, and its set-id bits.
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(p.c_str(), 4321, 4321), 0);
        ASSERT_EQ(::chmod(p.c_str(), 02640), 0);
        writeFileAtomically(p, "again");
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
        EXPECT_EQ(st.st_mode & 07777, 02640u);
    }
}

// Settings in /etc/opt/kvo reached through a link from the program directory: the temporary
// file must lie beside the real file, since a rename cannot cross file systems.
TEST(AtomicFile, ThroughLinksTheFileTheyNameIsReplacedInItsOwnFolder) {
    SmallDisk other(64 * 1024);
    if (!other.mounted())
        GTEST_SKIP() << other.why();
    TempDir dir;
    writeRaw(other / "Kvo_main.ini", "old");
    ::chmod((other / "Kvo_main.ini").c_str(), 0640);
    fs::create_symlink(other / "Kvo_main.ini", dir / "etc.ini");
    fs::create_symlink("etc.ini", dir / "Kvo_main.ini"); // relative, and a chain
    writeFileAtomically(dir.str() + "Kvo_main.ini", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "Kvo_main.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "etc.ini"));
    EXPECT_EQ(readRaw(other / "Kvo_main.ini"), "new");
    EXPECT_EQ(modeOf(other / "Kvo_main.ini"), 0640u);
    EXPECT_EQ(entries(other.str()), std::vector<std::string>{"Kvo_main.ini"});

    // A dangling link: its target is created, the link kept.
    fs::create_symlink(other / "new.ini", dir / "new.ini");
    writeFileAtomically(dir.str() + "new.ini", "made");
    EXPECT_TRUE(fs::is_symlink(dir / "new.ini"));
    EXPECT_EQ(readRaw(other / "new.ini"), "made");

    fs::create_symlink("loop", dir / "loop");
    try {
        writeFileAtomically(dir.str() + "loop", "x");
        FAIL();
    } catch (const FileWriteError &e) {
        EXPECT_EQ(e.error(), ELOOP);
    }
}

TEST(AtomicFile, SettingsWriteThatDoesNotFitKeepsTheOldFile) {
    SmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const std::string path = disk / "Kvo_main.ini";
    const std::string old = "[MAIN]\r\nActive=DIAL\r\n";
    writeRaw(path, old);
    IniFile ini(path);
    ini.writeString("Terminal", "combo1", "1"); // the lock file exists from now on
    const std::string before = readRaw(path);
    disk.fillLeaving(0);
    try {
        ini.writeString("MAIN", "Active", "DIAL2");
        FAIL() << "a settings write on a full disk succeeded";
    } catch (const IniWriteError &e) {
        EXPECT_EQ(e.file(), path);
        EXPECT_EQ(e.reason(), "No space left on device");
    }
    EXPECT_EQ(readRaw(path), before);
    EXPECT_EQ(entries(disk.str()),
              (std::vector<std::string>{".filler", "Kvo_main.ini", "Kvo_main.ini.lock"}));

    // A new settings file gets the umask's mode; one asked for a mode gets that one.
    disk.free();
    Umask scope(077);
    IniFile fresh(disk / "new.ini");
    fresh.writeString("S", "k", "1");
    EXPECT_EQ(modeOf(disk / "new.ini"), 0600u);
    ini.writeStrings({{"Database", "connection", "dbname=kvo password=secret"}}, 0640);
    EXPECT_EQ(modeOf(path), 0640u);
    ini.writeString("MAIN", "Active", "DIAL2");
    EXPECT_EQ(modeOf(path), 0640u);
}
