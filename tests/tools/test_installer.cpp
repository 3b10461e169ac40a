/*
 * Runs kvo-install both as a process, through std::system with its output sent to /dev/null or a
 * file, and as the library call install(), then opens the resulting program directory with
 * Database and IniFile to check what it holds. The cases cover a fresh directory, a rerun over
 * user data, which tools get copied, a target that cannot be created, widening an old CO table, a
 * PostgreSQL engine, and keeping passwords out of output and away from other users. A case that
 * needs a server asks kvo_test::freshPgSchema for a connection and skips when it returns an empty
 * string.
 */
#include "codec.h"
#include "database.h"
#include "ini_file.h"
#include "installer.h"
#include "pg_test.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace kvo;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so the CR LF check on the settings file sees
// the real line ends.
std::string readRaw(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// std::system returns a wait status, not the exit code, so callers only compare the result with
// zero.
int runInstaller(const std::string &dir) {
    return std::system((std::string(KVO_INSTALL_EXE) + " '" + dir + "' > /dev/null").c_str());
}

} // namespace

TEST(Installer, CreatesACompleteProgramDirectory) {
    TempDir dir;
    const std::string target = (dir / "kvo").string();
    ASSERT_EQ(runInstaller(target), 0);

    Database db(target + "/Base");
    // The comparison is exact and in sorted name order, so an extra or missing table fails here.
    EXPECT_EQ(db.tableNames(), (std::vector<std::string>{"ALERTS", "BOOK", "BUFFER", "CO", "CONTRA",
                                                         "DIAL", "EXT", "PHONE", "TARIF"}));
    // queryValue returns text, so an empty table shows as the string "0".
    for (const auto &t : db.tableNames())
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM " + t), "0") << t;
    EXPECT_TRUE(std::filesystem::is_directory(target + "/Temp"));
    EXPECT_TRUE(std::filesystem::exists(target + "/Kvo_help.html"));

    IniFile main(target + "/Kvo_main.ini");
    EXPECT_EQ(main.readString("MAIN", "Active", ""), "DIAL");
    EXPECT_EQ(main.readString("Terminal", "filter", ""), "Panasonic_KXTD.ini");
    // The settings file must be written with CR LF line ends.
    EXPECT_NE(readRaw(target + "/Kvo_main.ini").find("\r\n"), std::string::npos);

    // The shipped layout is the capture library's own default layout.
    IniFile layout(target + "/Filters/Panasonic_KXTD.ini");
    // Read as a start column and a width, these match the fields that kxtd in the backup test
    // places: date at column 1 for 8 characters, extension at column 20 for 3.
    const std::pair<const char *, const char *> filter[] = {
        {"date_f", "mm/dd/yy"}, {"date", "1,8"},      {"time", "10,7"}, {"phone_in", "20,3"},
        {"phone_out", "27,25"}, {"duration", "58,8"}, {"line", "24,2"}, {"cd", "78,2"}};
    for (const auto &[key, value] : filter)
        EXPECT_EQ(layout.readString("Filter", key, ""), value) << key;
    EXPECT_FALSE(layout.readString("Main", "title", "").empty());
    EXPECT_FALSE(layout.readString("Main", "info", "").empty());
    std::string sample = layout.readString("Strings", "S1", "");
    // At least 79 characters, so the sample reaches the last field, cd, which spans columns 78 and
    // 79.
    ASSERT_GE(sample.size(), 79u);
    // The zero-based offset 19 is column 20, the phone_in field, so the sample line's extension is
    // 101.
    EXPECT_EQ(sample.substr(19, 3), "101");
    // The layout file is stored in CP1251, so its raw bytes are converted to UTF-8 before the
    // Cyrillic word is searched for.
    EXPECT_NE(cp1251ToUtf8(readRaw(target + "/Filters/Panasonic_KXTD.ini")).find("строка"),
              std::string::npos);
}

TEST(Installer, RerunRefreshesProgramsAndKeepsUserData) {
    TempDir dir;
    const std::string target = (dir / "kvo").string();
    const auto source = dir / "bin";
    std::filesystem::create_directory(source);
    std::ofstream(source / "Kvo_term", std::ios::binary) << "version 1";
    // The execute bit is set on the source so the test can check that the copy keeps it.
    chmod((source / "Kvo_term").c_str(), 0755);
    install(target, source.string());
    EXPECT_EQ(readRaw(target + "/Kvo_term"), "version 1");
    EXPECT_NE(std::filesystem::status(target + "/Kvo_term").permissions() &
                  std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);

    {
        Database db(target + "/Base");
        // The scope closes the database before the installer runs again.
        db.exec("INSERT INTO BUFFER (SREAD) VALUES ('kept')");
    }
    IniFile(target + "/Kvo_main.ini").writeString("MAIN", "Active", "DIAL7");
    IniFile(target + "/Filters/Panasonic_KXTD.ini").writeString("Filter", "cd", "77,3");
    // A new program version, a changed table row, changed settings and a changed layout all exist
    // before the second run, so one install shows which of them it replaces.
    std::ofstream(source / "Kvo_term", std::ios::binary) << "version 2";

    auto report = install(target, source.string());
    EXPECT_EQ(readRaw(target + "/Kvo_term"), "version 2");
    EXPECT_EQ(Database(target + "/Base").queryValue("SELECT SREAD FROM BUFFER"), "kept");
    EXPECT_EQ(IniFile(target + "/Kvo_main.ini").readString("MAIN", "Active", ""), "DIAL7");
    EXPECT_EQ(IniFile(target + "/Filters/Panasonic_KXTD.ini").readString("Filter", "cd", ""),
              "77,3");
    // Only the edited shipped layout is reported as kept. Kvo_main.ini is left alone but is not
    // listed.
    EXPECT_EQ(report.kept, std::vector<std::string>{"Filters/Panasonic_KXTD.ini"});

    // A shipped layout the user removed comes back.
    std::filesystem::remove(target + "/Filters/Panasonic_KXTD.ini");
    // A shipped file that is missing is written again with its default value, 78,2.
    install(target, source.string());
    EXPECT_EQ(IniFile(target + "/Filters/Panasonic_KXTD.ini").readString("Filter", "cd", ""),
              "78,2");
}

// The command-line tools were left in the build folder, so cron had no path to them; the test
// exchange went into every program directory.
TEST(Installer, PutsEveryCommandLineToolBesideTheProgramsButNotTheSimulator) {
    TempDir dir;
    const std::string target = (dir / "kvo").string();
    const auto source = dir / "bin";
    std::filesystem::create_directory(source);
    const std::vector<std::string> tools = {"kvo-bill", "kvo-capture", "kvo-import",
                                            "kvo-ini",  "kvo-install", "kvo-report",
                                            "kvo-sql",  "kvo-tariffs"};
    // Each fake tool holds its own name, so equal contents prove that every file came from this
    // source.
    for (const std::string &name : tools)
        std::ofstream(source / name) << name;
    // The simulator is present in the source but must not reach the target.
    std::ofstream(source / "pbx-sim") << "pbx-sim";
    install(target, source.string());
    for (const std::string &name : tools)
        EXPECT_EQ(readRaw(target + "/" + name), name);
    EXPECT_FALSE(std::filesystem::exists(target + "/pbx-sim"));
}

TEST(Installer, UnwritableTargetIsReported) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    // The target's parent is a regular file, so the directory cannot be created and the run must
    // end nonzero.
    EXPECT_NE(runInstaller((dir / "file" / "kvo").string()), 0);
}

TEST(Installer, RefreshWidensAnOldLineCodeAndKeepsTheLines) {
    TempDir dir;
    const std::string target = (dir / "kvo").string();
    std::filesystem::create_directories(target + "/Base");
    {
        Database db(target + "/Base");
        // The CO column is only three characters wide, which is the old layout that install is
        // expected to widen.
        db.exec("CREATE TABLE CO (\nCO VARCHAR(3), NAME VARCHAR(15), CNTR INTEGER)");
        db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5550101', 1)");
    }
    // The source folder is never created, so only the table upgrade is exercised here.
    auto report = install(target, (dir / "no-programs").string());
    // Tables are reported by their file under Base/, as a path relative to the target.
    EXPECT_EQ(report.upgraded, std::vector<std::string>{"Base/CO.DAT"});
    Database db(target + "/Base");
    EXPECT_EQ(db.queryValue("SELECT NAME FROM CO WHERE CO='01'"), "5550101");
    // '00001' has five characters, more than the old width of three; a row count of 1 shows that
    // the column was widened.
    EXPECT_EQ(db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('00001', '5550102', 1)"), 1);
    // A second run finds nothing left to widen.
    EXPECT_TRUE(install(target, (dir / "no-programs").string()).upgraded.empty());
}

// The installation's tables on a PostgreSQL server: the settings name it, the tables are made
// there (no Base/), and a second run keeps their rows.
TEST(Installer, PostgresqlKeepsTheTablesOnTheServer) {
    TempDir dir;
    std::string reason;
    const std::string connection = kvo_test::freshPgSchema(reason);
    // An empty connection means no server is available, and reason says why.
    if (connection.empty())
        GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
    const std::string target = dir.str() + "kvo";
    const std::string cmd = std::string(KVO_INSTALL_EXE) + " --postgresql '" + connection + "' '" +
                            target + "' > '" + dir.str() + "out' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // With the PostgreSQL engine, no Base/ folder is made at all.
    EXPECT_FALSE(fs::exists(target + "/Base"));
    const kvo::IniContents ini = kvo::IniFile(target + "/Kvo_main.ini").load();
    EXPECT_EQ(ini.readString("Database", "engine", ""), "postgresql");
    EXPECT_EQ(ini.readString("Database", "connection", ""), connection);
    EXPECT_EQ(ini.readString("MAIN", "Active", ""), "DIAL"); // the shipped defaults stay
    {
        // Base/ does not exist, yet the engine is PostgreSQL, so Database takes its engine from
        // the settings beside that path.
        kvo::Database db(target + "/Base/");
        EXPECT_EQ(db.engine(), kvo::Engine::Postgresql);
        EXPECT_EQ(db.tableNames(),
                  (std::vector<std::string>{"ALERTS", "BOOK", "BUFFER", "CO", "CONTRA", "DIAL",
                                            "EXT", "PHONE", "TARIF"}));
        // The row must still be there after the second install below.
        db.exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'kept')");
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    kvo::Database db(target + "/Base/");
    EXPECT_EQ(db.queryValue("SELECT NAME FROM EXT"), "kept");
    // A server that is not there fails the run and says so.
    const std::string bad = std::string(KVO_INSTALL_EXE) + " --postgresql 'host=" + dir.str() +
                            " port=1' '" + dir.str() + "other' 2> '" + dir.str() + "err'";
    EXPECT_NE(std::system(bad.c_str()), 0);
    std::ifstream err(dir.str() + "err");
    std::string text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(text.find("PostgreSQL"), std::string::npos) << text;
}

namespace {

// Wraps s in single quotes and turns each embedded quote into '\'' so the shell reads it
// literally. For example, it's becomes 'it'\''s'.
std::string shellQuoted(const std::string &s) {
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// kvo-install under a umask, with stdout and stderr together in out; the exit status.
int installUnderUmask(const char *umask, const std::string &connection, const std::string &target,
                      const std::string &out) {
    // The umask is set inside the same shell command, so it applies only to the installer and not
    // to the test process.
    std::string cmd = std::string("umask ") + umask + "; " + shellQuoted(KVO_INSTALL_EXE);
    if (!connection.empty())
        cmd += " --postgresql " + shellQuoted(connection);
    cmd += " " + shellQuoted(target) + " > " + shellQuoted(out) + " 2>&1";
    const int status = std::system(cmd.c_str());
    // Returns the real exit code, or -1 when a signal ended the process, so tests can expect
    // exactly 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned modeOf(const std::string &path) {
    struct stat st {};
    // 07777 keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0, which
    // matches no expected mode.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

} // namespace

// A connection that fails shows what failed, never the password, in any form it was given.
TEST(Installer, FailingConnectionPrintsNoPassword) {
    TempDir dir;
    const std::string nowhere = "host=" + dir.str() + " port=1 dbname=kvo user=kvo";
    // clang-format off
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {nowhere + " password=Plain5ecret",            {"Plain5ecret"}},
        {nowhere + " password='Quoted 5ecret'",        {"Quoted", "5ecret"}},
        {nowhere + " password=Loose 5ecretWord",       {"Loose", "5ecretWord"}},
        {"postgresql://kvo:Uri5ecret@[::1]:1/kvo",     {"Uri5ecret"}},
        {"postgresql://kvo:Sp%20ce5ecret@[::1]:1/kvo", {"Sp%20ce5ecret", "Sp ce5ecret"}},
    };
    // clang-format on
    int n = 0;
    // Each case uses its own numbered target, so no run finds an earlier run's directory.
    for (const auto &[connection, secrets] : cases) {
        const std::string target = dir.str() + "kvo" + std::to_string(++n);
        const std::string out = target + ".out";
        EXPECT_EQ(installUnderUmask("022", connection, target, out), 1) << connection;
        const std::string text = readRaw(out);
        EXPECT_NE(text.find("PostgreSQL"), std::string::npos) << text;
        EXPECT_NE(text.find("warning"), std::string::npos) << text;
        // Each form the password could take must be absent. For a quoted value that means both
        // halves; for a URI it means both the percent-encoded and the decoded text.
        for (const std::string &secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << connection << "\n" << text;
    }
}

// Kvo_main.ini gets the mode the umask gives, and never more than 0640 once its connection holds
// a password; a later settings write keeps that mode.
TEST(Installer, SettingsFileModeFollowsTheUmaskAndHidesAPassword) {
    TempDir dir;
    std::string reason;
    const std::string server = kvo_test::freshPgSchema(reason);
    struct Case {
        const char *umask;
        std::string connection;
        unsigned mode;
        bool needsServer;
    };
    // The expected mode follows from the umask. For example, 0666 with umask 022 gives 0644, and a
    // password then caps it at 0640; 0600 from umask 077 is already below that cap and stays.
    const std::vector<Case> cases = {
        {"077", "", 0600, false},
        {"022", "", 0644, false},
        {"077", server + " password=s3cret", 0600, true},
        {"022", server + " password=s3cret", 0640, true},
        {"022", server, 0644, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Skipped cases do not advance n, so the target numbers stay consecutive.
        if (c.needsServer && server.empty())
            continue;
        const std::string target = dir.str() + "kvo" + std::to_string(++n);
        const std::string out = target + ".out";
        ASSERT_EQ(installUnderUmask(c.umask, c.connection, target, out), 0) << readRaw(out);
        const std::string ini = target + "/Kvo_main.ini";
        EXPECT_EQ(modeOf(ini), c.mode) << "umask " << c.umask << " " << c.connection;
        const bool warned = readRaw(out).find("warning") != std::string::npos;
        // A warning appears exactly when the connection holds a password.
        EXPECT_EQ(warned, c.connection.find("password=") != std::string::npos) << readRaw(out);
        EXPECT_EQ(readRaw(out).find("s3cret"), std::string::npos) << readRaw(out);
        IniFile(ini).writeString("MAIN", "Active", "DIAL1");
        // Rewriting the settings must keep the mode the installer set.
        EXPECT_EQ(modeOf(ini), c.mode) << "after a settings write, umask " << c.umask;
    }
    // The skip is reported only after the cases that need no server have run.
    if (server.empty())
        GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
}

#ifdef KVO_INI_EXE
// kvo-ini writing a connection with a password into the settings: the file is taken from
// others and the tool warns; read back, the password shows as ***.
TEST(Installer, SettingsToolHidesAPasswordItWrites) {
    TempDir dir;
    const std::string ini = dir.str() + "Kvo_main.ini";
    const std::string out = dir.str() + "out";
    std::ofstream(ini) << "[MAIN]\r\nActive=DIAL\r\n";
    ::chmod(ini.c_str(), 0644);
    const std::string write = "umask 022; " + shellQuoted(KVO_INI_EXE) + " " + shellQuoted(ini) +
                              " Database connection 'host=db password=s3cret' > " +
                              shellQuoted(out) + " 2>&1";
    ASSERT_EQ(std::system(write.c_str()), 0) << readRaw(out);
    EXPECT_EQ(modeOf(ini), 0640u);
    EXPECT_NE(readRaw(out).find("warning"), std::string::npos) << readRaw(out);
    const std::string read = shellQuoted(KVO_INI_EXE) + " " + shellQuoted(ini) +
                             " Database connection > " + shellQuoted(out) + " 2>&1";
    ASSERT_EQ(std::system(read.c_str()), 0) << readRaw(out);
    // The password is masked only on output. The next check shows the file still holds it in full.
    EXPECT_EQ(readRaw(out), "host=db password=***\n");
    EXPECT_EQ(IniFile(ini).readString("Database", "connection", ""), "host=db password=s3cret");
}
#endif

#ifdef KVO_SQL_EXE
// A program that opens the database of settings whose connection holds a password warns once,
// and its failure names the server but not the password.
TEST(Installer, ProgramsOpeningTheDatabaseWarnAndPrintNoPassword) {
    TempDir dir;
    fs::create_directories(dir / "Base");
    std::ofstream(dir / "Kvo_main.ini")
        << "[Database]\r\nengine=postgresql\r\nconnection=host=" << dir.str()
        << " port=1 password=Sql5ecret\r\n";
    const std::string out = dir.str() + "out";
    const std::string cmd = shellQuoted(KVO_SQL_EXE) + " " + shellQuoted(dir.str() + "Base") +
                            " 'SELECT 1' > " + shellQuoted(out) + " 2>&1";
    // No server listens there, so the run must fail.
    EXPECT_NE(std::system(cmd.c_str()), 0);
    const std::string text = readRaw(out);
    EXPECT_NE(text.find("kvo-sql: warning: Kvo_main.ini keeps a password"), std::string::npos)
        << text;
    // Searching again after the first "warning" must find nothing, so the warning is printed only
    // once.
    EXPECT_EQ(text.find("warning", text.find("warning") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("PostgreSQL"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sql5ecret"), std::string::npos) << text;
}
#endif

// The package's layout: Base/ and Kvo_main.ini are links into /var/opt and /etc/opt, made before
// the installer runs; the tables and the settings land behind the links, which stay links.
TEST(Installer, FillsDataReachedThroughLinks) {
    TempDir dir;
    const fs::path var = dir / "var", etc = dir / "etc", target = dir / "opt";
    fs::create_directories(var / "Base");
    fs::create_directories(etc);
    fs::create_directories(target);
    fs::create_directory_symlink(var / "Base", target / "Base");
    // The link points to a file that does not exist yet, so the installer has to create it through
    // the link.
    fs::create_symlink(etc / "Kvo_main.ini", target / "Kvo_main.ini");
    ASSERT_EQ(runInstaller(target.string()), 0);

    EXPECT_TRUE(fs::is_symlink(target / "Base"));
    EXPECT_TRUE(fs::is_symlink(target / "Kvo_main.ini"));
    // The tables are created in the linked directory, not beside the link.
    EXPECT_TRUE(fs::exists(var / "Base" / "DIAL.DAT"));
    EXPECT_EQ(IniFile((etc / "Kvo_main.ini").string()).readString("MAIN", "Active", ""), "DIAL");
    // A settings write replaces the file behind the link, never the link.
    IniFile(target.string() + "/Kvo_main.ini").writeString("MAIN", "Active", "DIAL2");
    EXPECT_TRUE(fs::is_symlink(target / "Kvo_main.ini"));
    EXPECT_EQ(IniFile((etc / "Kvo_main.ini").string()).readString("MAIN", "Active", ""), "DIAL2");
}
