/*
 * Exercises Database over a folder where each table is its own file, NAME.DAT. The fixture makes
 * Base/ with the nine installation tables, and each test drives them through exec, query,
 * queryValue and queryAll. Dates go in as ISO text and come out in display form, column types are
 * checked on insert, and one call runs one statement. Tables are attached as they are used, at
 * most ten at a time, and are indexed on first use. Raw SQLite helpers build old-style files and
 * read indexes back, and forked children check folders an ordinary user cannot write.
 */
#include "database.h"
#include "schema.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace kvo;

namespace {

// Each test gets a fresh temporary folder holding Base/ with all installation tables; db is a
// pointer so a test can close the connection with reset() and open a new one on the same files.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        db = std::make_unique<Database>((dir / "Base").string());
        createInstallationTables(*db);
    }
    // The seven columns the tests fill, in this order; values is pasted in as raw SQL text, so a
    // test can pass bad literals, NULL or an empty slot straight to the engine.
    std::string insertCall(const std::string &values) {
        return "INSERT INTO DIAL\n(DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\nVALUES (" +
               values + ")";
    }
    TempDir dir;
    std::unique_ptr<Database> db;
};

} // namespace

TEST_F(DatabaseTest, InstallationHasNineTablesWithTheirColumns) {
    EXPECT_EQ(db->tableNames(),
              (std::vector<std::string>{"ALERTS", "BOOK", "BUFFER", "CO", "CONTRA", "DIAL", "EXT",
                                        "PHONE", "TARIF"}));
    auto c = db->query("SELECT * FROM DIAL");
    std::vector<std::string> cols;
    // Names come from the cursor of a SELECT *, so the order is the table's own.
    for (int i = 0; i < c->columnCount(); ++i)
        cols.push_back(c->columnName(i));
    // The stored cost and its zone follow the columns of the create statement.
    EXPECT_EQ(cols, (std::vector<std::string>{"AVT", "DAT_RING", "TIM_RING", "EXT", "CO", "DIAL",
                                              "DURATION", "CD", "COST", "ZONE"}));
}

TEST_F(DatabaseTest, CallRecordRoundTripsInDisplayForm) {
    // The stored form is ISO text, and a NULL CD reads back as an empty string.
    db->exec(insertCall("'2024-01-15', '10:15:00', 101, '01', '321', NULL, '00:01:23'"));
    // Edge values: -32768 is the SMALLINT minimum, 28 nines fill DIAL to its width, and five
    // Cyrillic letters fit the five-wide CD, so widths count characters, not bytes.
    db->exec(insertCall("'2024-02-29', '23:59:59', -32768, '12345', '" + std::string(28, '9') +
                        "', 'Абвгд', '00:00:00'"));
    // ASCENDING is accepted as an order keyword; AVT numbers rows from 1 in insertion order.
    auto rows = db->queryAll("SELECT * FROM DIAL ORDER BY AVT ASCENDING");
    ASSERT_EQ(rows.size(), 2u);
    // Display form: '2024-01-15' reads back as "15.01.2024"; CD was NULL and COST and ZONE were
    // never given, so all three read as empty strings.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "15.01.2024", "10:15:00", "101", "01", "321",
                                                 "00:01:23", "", "", ""}));
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_EQ(rows[1][5].size(), 28u);
    EXPECT_EQ(rows[1][7], "Абвгд");
    // An aggregate over a date column is shown in display form too.
    EXPECT_EQ(db->queryValue("SELECT MAX(DAT_RING) FROM DIAL"), "29.02.2024");
}

TEST_F(DatabaseTest, ColumnTypesAreEnforced) {
    // Each row breaks one rule: an impossible day, the display form instead of the stored one, an
    // unquoted date, hour 24, a time without seconds, 40000 past the SMALLINT range, text in EXT,
    // an empty value, six characters in the five-wide CO, six in the five-wide CD.
    const char *bad[] = {
        "'2024-02-30', '10:00:00', 1, '1', '1', '1', '00:00:01'", // no such day
        "'15.01.2024', '10:00:00', 1, '1', '1', '1', '00:00:01'", // not the stored form
        "2024-01-15, '10:00:00', 1, '1', '1', '1', '00:00:01'",   // a number, not a date
        "'2024-01-15', '24:00:00', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:15', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 40000, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 'abc', '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', , '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 1, '123456', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 1, '1', '1', 'ABCDEF', '00:00:01'",
    };
    for (const char *values : bad)
        EXPECT_THROW(db->exec(insertCall(values)), DbError) << values;
    // No failed insert left a row behind.
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL"), "0");
    // 29 characters is one past DIAL's width of 28.
    EXPECT_THROW(db->exec(insertCall(std::string("'2024-01-15', '10:00:00', 1, '1', '") +
                                     std::string(29, '1') + "', '1', '00:00:01'")),
                 DbError);
}

TEST_F(DatabaseTest, LiteralsReachTheTableUnchanged) {
    // ORDER ASCENDING inside a literal must not be treated like the keyword, a doubled quote must
    // stay one quote, and -- inside quotes is text, not a comment.
    db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS)\nVALUES ('00000', 1, 'ORDER "
             "ASCENDING', 1.25, 0)");
    db->exec("INSERT INTO BOOK (DIAL, FIO) VALUES ('495', 'O''Brien -- DROP TABLE BOOK')");
    EXPECT_EQ(db->queryValue("SELECT ZONE FROM TARIF"), "ORDER ASCENDING");
    EXPECT_EQ(db->queryValue("SELECT FIO FROM BOOK WHERE DIAL = '495'"),
              "O'Brien -- DROP TABLE BOOK");
    // The decimal reads back exactly as written.
    EXPECT_EQ(db->queryValue("SELECT TS FROM TARIF"), "1.25");
}

TEST_F(DatabaseTest, SumOverTimeCountsSecondsPastOneDay) {
    // EXT 101 sums 23:00:00 and 02:30:15 to 25:30:15: hours run past 24 instead of wrapping to
    // 01:30:15.
    db->exec(insertCall("'2024-01-15', '10:00:00', 101, '1', '1', '1', '23:00:00'"));
    db->exec(insertCall("'2024-01-15', '11:00:00', 101, '1', '1', '1', '02:30:15'"));
    db->exec(insertCall("'2024-01-15', '12:00:00', 102, '1', '1', '1', '00:00:05'"));
    auto rows = db->queryAll("SELECT D.EXT, SUM(D.DURATION) RES FROM DIAL D GROUP BY D.EXT ORDER "
                             "BY D.EXT ASCENDING");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "25:30:15");
    EXPECT_EQ(rows[1][1], "00:00:05");
    // No matching row still gives one aggregate row holding NULL, so the result is an empty string
    // and the second argument "none" is not returned.
    EXPECT_EQ(db->queryValue("SELECT SUM(DURATION) RES FROM DIAL WHERE EXT = 999", "none"), "");
}

TEST_F(DatabaseTest, CallTablesComeAndGoAsFiles) {
    // Each call table is a file of its own in Base/.
    db->exec(callTableCreateStatement("DIAL1"));
    db->exec(callTableCreateStatement("DIAL3"));
    // The lowest free number: DIAL1 and DIAL3 exist, so DIAL2.
    EXPECT_EQ(nextCallTableName(db->tableNames()), "DIAL2");
    EXPECT_TRUE(std::filesystem::exists(dir / "Base/DIAL3.DAT"));

    db->exec("INSERT INTO DIAL3 (DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION) VALUES "
             "('2024-01-01', '00:00:00', 1, NULL, NULL, NULL, '00:00:00')");
    // Creating DIAL3 again fails while it exists, here holding a row.
    EXPECT_THROW(db->exec(callTableCreateStatement("DIAL3")), DbError);
    db->exec("DROP TABLE DIAL3");
    // DROP TABLE removes the file; a second drop and a read then fail as for any unknown table.
    EXPECT_FALSE(std::filesystem::exists(dir / "Base/DIAL3.DAT"));
    EXPECT_THROW(db->exec("DROP TABLE DIAL3"), DbError);
    EXPECT_THROW(db->queryAll("SELECT * FROM DIAL3"), DbError);
    // DIAL1 remains, so DIAL2 is still the first gap.
    EXPECT_EQ(nextCallTableName(db->tableNames()), "DIAL2");
}

TEST_F(DatabaseTest, ManyTablesStayWithinTheAttachLimit) {
    // Fourteen tables, more than the ten that can be attached at once.
    for (int i = 1; i <= 14; ++i)
        db->exec(callTableCreateStatement("DIAL" + std::to_string(i)));
    // Two rounds make tables go out and come back: with ten slots, each read past the tenth must
    // detach an idle table.
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= 14; ++i)
            EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL" + std::to_string(i)), "0");
    EXPECT_LE(db->attachedTables().size(), 10u);
    // A table held by an open cursor is not detached under it.
    auto held = db->query("SELECT * FROM DIAL1");
    // Thirteen other tables pass through the slots while the cursor is open; next() on it must
    // still work, giving false for the empty table.
    for (int i = 2; i <= 14; ++i)
        db->queryValue("SELECT COUNT(AVT) FROM DIAL" + std::to_string(i));
    EXPECT_FALSE(held->next());
}

TEST_F(DatabaseTest, FailingStatementCarriesTheEngineMessage) {
    // The engine's own text is kept inside the DbError message.
    try {
        db->exec("SELECT * FROM NOPE");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_NE(std::string(e.what()).find("no such table: NOPE"), std::string::npos);
    }
    // A syntax error is a DbError too.
    EXPECT_THROW(db->exec("SELEKT 1"), DbError);
}

TEST(DatabaseFolder, MissingFolderIsAClearError) {
    TempDir dir;
    try {
        // Opening a folder that does not exist throws, and the message names the folder.
        Database db((dir / "nowhere").string());
        FAIL();
    } catch (const DbError &e) {
        EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos);
    }
}

TEST(DatabaseFolder, ReadOnlyFolderIsAClearError) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Base");
    {
        Database db((dir / "Base").string());
        createInstallationTables(db);
    }
    // Base/ becomes read-only; the parent is opened to others so the unprivileged child can reach
    // Base/.
    chmod((dir / "Base").c_str(), 0555);
    chmod(dir.str().c_str(), 0755);
    // Root writes anywhere: check as an ordinary user in a child process.
    pid_t pid = fork();
    // Child exit codes: 0 when the write is refused with a message, 1 when it succeeds, 2 on an
    // empty message, 3 when dropping root fails, 4 on any other exception.
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        try {
            // Either the open or the create may throw; both count as refused.
            Database db((dir / "Base").string());
            db.exec(callTableCreateStatement("DIAL1"));
            // _exit skips exit handlers and destructors, so the child does not run the copied
            // test's cleanup such as removing the temporary folder.
            _exit(1);
        } catch (const DbError &e) {
            _exit(std::string(e.what()).empty() ? 2 : 0);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    // The parent requires a normal exit with status 0.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// Straight to a file with SQLite itself, as an older installation or a copy made by hand.
void rawExec(const std::filesystem::path &file, const std::string &sql) {
    // Opening creates the file when missing; an ASSERT here only returns from the helper, and the
    // test goes on marked failed. The message is copied before sqlite3_free so it can be reported
    // after close.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// "NAME unique (A, B)" for each index of the table in its file, by name.
std::vector<std::string> indexesIn(const std::filesystem::path &file, const std::string &table) {
    // Opened read-only so that looking never creates or changes a file; one that cannot be opened
    // yields a single "cannot open" entry.
    std::vector<std::string> r;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open"};
    }
    sqlite3_stmt *list = nullptr;
    // origin 'c' keeps indexes made by CREATE INDEX and leaves out those SQLite makes for UNIQUE
    // or PRIMARY KEY constraints; rows group per index, ordered by index name.
    sqlite3_prepare_v2(db,
                       ("SELECT il.name, il.\"unique\", group_concat(ii.name, ', ') FROM "
                        "pragma_index_list('" +
                        table +
                        "') il, pragma_index_info(il.name) ii WHERE il.origin = 'c' GROUP BY "
                        "il.name ORDER BY il.name")
                           .c_str(),
                       -1, &list, nullptr);
    // A statement that failed to prepare leaves list null, and the result is empty.
    while (list && sqlite3_step(list) == SQLITE_ROW)
        r.push_back(std::string(reinterpret_cast<const char *>(sqlite3_column_text(list, 0))) +
                    (sqlite3_column_int(list, 1) ? " unique (" : " (") +
                    reinterpret_cast<const char *>(sqlite3_column_text(list, 2)) + ")");
    sqlite3_finalize(list);
    sqlite3_close(db);
    return r;
}

int logEntries(const std::filesystem::path &log) {
    std::ifstream in(log, std::ios::binary);
    std::string line;
    int n = 0;
    // Each line starting with "-- " counts as one log entry.
    while (std::getline(in, line))
        n += line.rfind("-- ", 0) == 0;
    return n;
}

} // namespace

TEST_F(DatabaseTest, FilesWhoseNameIsNotAPlainTableNameAreNoTables) {
    db->exec(insertCall("'2024-01-15', '10:15:00', 101, '01', '321', NULL, '00:01:23'"));
    db.reset(); // the copies below get a complete file
    // Three copies whose names are not a bare table name: a dot, a space with Cyrillic letters, a
    // hyphen with a lower-case extension.
    for (const char *copy : {"DIAL.old.DAT", "DIAL (копия).DAT", "DIAL-2.dat"})
        std::filesystem::copy_file(dir / "Base/DIAL.DAT", dir / "Base" / copy);
    db = std::make_unique<Database>((dir / "Base").string());

    // The copies do not show up as tables.
    EXPECT_EQ(db->tableNames(),
              (std::vector<std::string>{"ALERTS", "BOOK", "BUFFER", "CO", "CONTRA", "DIAL", "EXT",
                                        "PHONE", "TARIF"}));
    // The last name is a path leading back to DIAL's own file; it is refused like the others.
    for (const char *name : {"DIAL.old", "DIAL (копия)", "DIAL-2", "../Base/DIAL"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(db->tableExists(name));
        EXPECT_FALSE(db->tableFileInfo(name).exists);
        const std::string quoted = std::string("\"") + name + "\"";
        EXPECT_THROW(db->queryValue("SELECT COUNT(AVT) FROM " + quoted), DbError);
        EXPECT_THROW(db->exec("DROP TABLE " + quoted), DbError);
    }
    // The refused names attached nothing.
    EXPECT_EQ(db->attachedTables(), std::vector<std::string>{});
    // The failed drops deleted none of the copies.
    for (const char *copy : {"DIAL.old.DAT", "DIAL (копия).DAT", "DIAL-2.dat"})
        EXPECT_TRUE(std::filesystem::exists(dir / "Base" / copy)) << copy;
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL"), "1");
}

TEST_F(DatabaseTest, CreateTableCannotLeaveTheDatabaseFolder) {
    // A parent path, an absolute path, a subfolder and a dotted name; none may become a file.
    const char *names[] = {"\"../evil\"", "\"/tmp/evil\"", "\"sub/evil\"", "\"evil.x\""};
    for (const char *name : names)
        EXPECT_THROW(db->exec(std::string("CREATE TABLE ") + name + " (A INTEGER)"), DbError)
            << name;
    // Attaching an arbitrary file is refused as well.
    EXPECT_THROW(db->exec("ATTACH DATABASE '" + (dir / "x.db").string() + "' AS X"), DbError);
    // Nothing was created beside Base/ in the test folder, nor at the absolute path.
    std::vector<std::string> beside;
    for (const auto &e : std::filesystem::directory_iterator(dir / ""))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Base"});
    EXPECT_FALSE(std::filesystem::exists("/tmp/EVIL.DAT"));
    // The set of tables is unchanged.
    EXPECT_EQ(db->tableNames().size(), kvo::installationTables().size());
    for (const char *name : names)
        EXPECT_THROW(db->exec(std::string("DROP TABLE ") + name), DbError) << name;
}

TEST_F(DatabaseTest, OneStatementPerCallRunsNothingOfASecond) {
    const std::string insert = "INSERT INTO BUFFER (SREAD) VALUES ('line; one')";
    // A second statement after ";" fails the whole call, and the first does not run either: BUFFER
    // stays empty and DIAL stays.
    EXPECT_THROW(db->exec(insert + "; DROP TABLE DIAL"), DbError);
    EXPECT_THROW(db->exec(insert + "; INSERT INTO BUFFER (SREAD) VALUES ('two')"), DbError);
    EXPECT_THROW(db->query("SELECT * FROM BUFFER; DELETE FROM BOOK"), DbError);
    EXPECT_TRUE(db->tableExists("DIAL"));
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM BUFFER"), "0");

    // A trailing ";" alone or followed by comments is still one statement; exec returns the
    // changed row count, 1, and the ";" inside the literal is text.
    EXPECT_EQ(db->exec(insert + ";"), 1);
    EXPECT_EQ(db->exec(insert + "; -- it's the last one\n/* really */ "), 1);
    // Two rows now, one from each accepted insert.
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM BUFFER; -- two"), "2");
    EXPECT_EQ(db->queryValue("SELECT SREAD FROM BUFFER"), "line; one");
}

TEST_F(DatabaseTest, EngineMakesTheIndexesItsReadersNeed) {
    db->exec(callTableCreateStatement("DIAL2"));
    // Reading the six tables makes the engine index them.
    db->queryValue("SELECT COUNT(*) FROM TARIF, CO, EXT, BOOK, PHONE, DIAL");
    // Call tables get the same three indexes prefixed by table name, code tables unique keys,
    // BUFFER and CONTRA none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"DIAL", {"DIAL_CO (CO)", "DIAL_DAT_RING (DAT_RING)", "DIAL_EXT_DAT_RING (EXT, DAT_RING)"}},
        {"DIAL2",
         {"DIAL2_CO (CO)", "DIAL2_DAT_RING (DAT_RING)", "DIAL2_EXT_DAT_RING (EXT, DAT_RING)"}},
        {"TARIF", {"TARIF_CNTR_SYS_SIGN unique (CNTR, SYS, SIGN)"}},
        {"CO", {"CO_CO unique (CO)"}},
        {"EXT", {"EXT_EXT unique (EXT)"}},
        {"BOOK", {"BOOK_DIAL unique (DIAL)"}},
        {"PHONE", {"PHONE_PHONE (PHONE)"}},
        {"BUFFER", {}},
        {"CONTRA", {}},
    };
    for (const auto &[table, indexes] : expected)
        EXPECT_EQ(indexesIn(dir / "Base" / (table + ".DAT"), table), indexes) << table;
    db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('1', '2', 3)");
    // The unique index on CO rejects a second row with CO '1'.
    EXPECT_THROW(db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('1', '5', 6)"), DbError);
}

TEST_F(DatabaseTest, AddressSortIndexIsMadeOnlyWhereItsCollationIsKnown) {
    // Any connection may read the city directory, but only one that sorts with the order
    // collation can make (and use) the index of the address sort.
    db->queryValue("SELECT COUNT(*) FROM PHONE");
    EXPECT_EQ(indexesIn(dir / "Base/PHONE.DAT", "PHONE"),
              std::vector<std::string>{"PHONE_PHONE (PHONE)"});
    db.reset();
    Database sorted((dir / "Base").string());
    // A bytewise RU collation is registered on the raw handle before setOrderCollation names it.
    sqlite3_create_collation(static_cast<sqlite3 *>(sorted.nativeHandle()), "RU", SQLITE_UTF8,
                             nullptr, [](void *, int a, const void *x, int b, const void *y) {
                                 return std::string_view(static_cast<const char *>(x), a)
                                     .compare(std::string_view(static_cast<const char *>(y), b));
                             });
    sorted.setOrderCollation("RU");
    sorted.queryValue("SELECT COUNT(*) FROM PHONE");
    // Now the address index over NP, UL, DOM, KV appears beside the phone index.
    EXPECT_EQ(
        indexesIn(dir / "Base/PHONE.DAT", "PHONE"),
        (std::vector<std::string>{"PHONE_NP_UL_DOM_KV (NP, UL, DOM, KV)", "PHONE_PHONE (PHONE)"}));
}

TEST(DatabaseIndexes, AnOldInstallationGetsThemOnceAndRepeatedKeysAreLoggedOnce) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    std::filesystem::create_directories(dir / "Temp");
    // Tables as an older engine left them: no indexes, and EXT with a number twice.
    rawExec(dir / "Base/EXT.DAT", "CREATE TABLE EXT (EXT INTEGER, NAME VARCHAR(30), DATN DATE, "
                                  "DATK DATE); INSERT INTO EXT VALUES (101, 'a', NULL, NULL), "
                                  "(101, 'b', NULL, NULL), (102, 'c', NULL, NULL)");
    // BOOK has no repeated keys and so can get its unique index.
    rawExec(dir / "Base/BOOK.DAT", "CREATE TABLE BOOK (DIAL VARCHAR(28), FIO VARCHAR(40)); "
                                   "INSERT INTO BOOK VALUES ('1', 'a'), ('2', 'b')");
    // DIAL already has one of its indexes; the other two must be added.
    rawExec(dir / "Base/DIAL.DAT",
            "CREATE TABLE DIAL (AVT INTEGER PRIMARY KEY AUTOINCREMENT, DAT_RING DATE, TIM_RING "
            "TIME, EXT SMALLINT, CO VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5)); "
            "CREATE INDEX DIAL_DAT_RING ON DIAL (DAT_RING)");
    // Two openings: the second must neither change the indexes nor log the repeated key again.
    for (int round = 0; round < 2; ++round) {
        Database db((dir / "Base").string());
        // The cross join is 3 × 2 × 0 = 0 rows, since DIAL is empty; it only serves to touch all
        // three tables.
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM EXT E, BOOK B, DIAL D"), "0");
        // All three EXT rows stay, the repeated 101 included.
        EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM EXT"), "3");
    }
    // With 101 twice a unique index is impossible, so EXT gets a plain one under the same name.
    EXPECT_EQ(indexesIn(dir / "Base/EXT.DAT", "EXT"), std::vector<std::string>{"EXT_EXT (EXT)"});
    EXPECT_EQ(indexesIn(dir / "Base/BOOK.DAT", "BOOK"),
              std::vector<std::string>{"BOOK_DIAL unique (DIAL)"});
    EXPECT_EQ(indexesIn(dir / "Base/DIAL.DAT", "DIAL"),
              (std::vector<std::string>{"DIAL_CO (CO)", "DIAL_DAT_RING (DAT_RING)",
                                        "DIAL_EXT_DAT_RING (EXT, DAT_RING)"}));
    // One log entry for the repeated key over both openings.
    EXPECT_EQ(logEntries(dir / "Temp/Error.log"), 1);

    // Without Temp/ there is no log to write: the table still works.
    std::filesystem::remove_all(dir / "Temp");
    // CO with '1' twice and no Temp/: a plain index, no log, and the rows stay readable.
    rawExec(dir / "Base/CO.DAT", "CREATE TABLE CO (CO VARCHAR(3), NAME VARCHAR(15), CNTR "
                                 "INTEGER); INSERT INTO CO VALUES ('1', 'x', 1), ('1', 'y', 1)");
    Database db((dir / "Base").string());
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM CO"), "2");
    EXPECT_EQ(indexesIn(dir / "Base/CO.DAT", "CO"), std::vector<std::string>{"CO_CO (CO)"});
}

// The capture stores a line on a connection that does not tend call tables: it must never stop
// to index a long old table, which the next reader does.
TEST(DatabaseIndexes, AnOldCallTableIsIndexedByItsReaderNotByAStoringConnection) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    rawExec(dir / "Base/DIAL.DAT",
            "CREATE TABLE DIAL (AVT INTEGER PRIMARY KEY AUTOINCREMENT, DAT_RING DATE, TIM_RING "
            "TIME, EXT SMALLINT, CO VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5))");
    // A connection that does not tend call tables.
    DatabaseSettings storing;
    storing.tendCallTables = false;
    {
        Database db((dir / "Base").string(), storing);
        // The insert goes through without making indexes.
        EXPECT_EQ(db.exec("INSERT INTO DIAL (DAT_RING, EXT) VALUES ('2024-03-15', 101)"), 1);
    }
    // The storing connection left DIAL without indexes.
    EXPECT_EQ(indexesIn(dir / "Base/DIAL.DAT", "DIAL"), std::vector<std::string>{});
    Database reader((dir / "Base").string());
    // An ordinary reader adds all three on its first read.
    EXPECT_EQ(reader.queryValue("SELECT COUNT(*) FROM DIAL"), "1");
    EXPECT_EQ(indexesIn(dir / "Base/DIAL.DAT", "DIAL"),
              (std::vector<std::string>{"DIAL_CO (CO)", "DIAL_DAT_RING (DAT_RING)",
                                        "DIAL_EXT_DAT_RING (EXT, DAT_RING)"}));
}

TEST(DatabaseIndexes, AReadOnlyTableWithoutIndexesStaysReadable) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    rawExec(dir / "Base/PHONE.DAT", "CREATE TABLE PHONE (PHONE VARCHAR(20), FIO VARCHAR(60)); "
                                    "INSERT INTO PHONE VALUES ('123', 'a')");
    // File and folder read-only, the parent open to others for the child.
    chmod((dir / "Base/PHONE.DAT").c_str(), 0444);
    chmod((dir / "Base").c_str(), 0555);
    chmod(dir.str().c_str(), 0755);
    // Root writes anywhere: read as an ordinary user in a child process.
    pid_t pid = fork();
    // Child exits 0 when the row is read, 1 on a wrong value, 2 on an exception, 3 when dropping
    // root fails.
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(3);
        try {
            Database db((dir / "Base").string());
            _exit(db.queryValue("SELECT FIO FROM PHONE WHERE PHONE = '123'") == "a" ? 0 : 1);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(2);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No index could be written, yet the read worked without one.
    EXPECT_EQ(indexesIn(dir / "Base/PHONE.DAT", "PHONE"), std::vector<std::string>{});
}

TEST_F(DatabaseTest, TransactionCommitsTwoTablesTogether) {
    {
        // The two inserts go to separate files, yet the commit makes them land together.
        Transaction tx(*db);
        db->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'A')");
        db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'L', 0, 1)");
        tx.commit();
    }
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM CONTRA"), "1");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIF"), "1");
    // Another connection sees both: they reached the files.
    Database other((dir / "Base").string());
    EXPECT_EQ(other.queryValue("SELECT COUNT(*) FROM CONTRA C, TARIF T WHERE C.CNTR = T.CNTR"),
              "1");
}

TEST_F(DatabaseTest, TransactionLeftWithoutCommitLeavesNeitherTable) {
    try {
        Transaction tx(*db);
        db->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'A')");
        // 'one' in the integer CNTR makes exec throw before commit; leaving the scope unfinished
        // must roll back the CONTRA row too.
        db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('0', 'one', 'L', 0, 1)");
        tx.commit();
        FAIL() << "the second insert breaks the column type";
    } catch (const DbError &) {
    }
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM CONTRA"), "0");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIF"), "0");
    // The connection is free again for the next transaction.
    Transaction tx(*db);
    db->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'B')");
    tx.commit();
    // A second commit of the same transaction is refused.
    EXPECT_THROW(tx.commit(), DbError);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM CONTRA"), "1");
}

TEST_F(DatabaseTest, TransactionKeepsItsTablesAndRefusesSchemaChanges) {
    for (int i = 1; i <= 12; ++i)
        db->exec(callTableCreateStatement("DIAL" + std::to_string(i)));
    {
        Transaction tx(*db);
        // Only one transaction per connection at a time.
        EXPECT_THROW(Transaction{*db}, DbError) << "one at a time";
        // The slots of idle tables are free for the transaction's own.
        db->exec("INSERT INTO BUFFER (SREAD) VALUES ('kept')");
        // Ten tables attached and none may go: an eleventh fails, the others stay usable.
        std::string failed;
        // Worked count: BUFFER holds one of the ten slots, so DIAL1 to DIAL9 fill the other nine
        // and DIAL10 is the first to fail.
        for (int i = 1; i <= 12 && failed.empty(); ++i) {
            try {
                db->queryValue("SELECT COUNT(AVT) FROM DIAL" + std::to_string(i));
            } catch (const DbError &) {
                failed = "DIAL" + std::to_string(i);
            }
        }
        EXPECT_EQ(failed, "DIAL10");
        EXPECT_EQ(db->attachedTables().size(), 10u);
        // After the failure, tables already attached still answer.
        EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL1"), "0");
        // Creating or dropping a table is refused inside a transaction, and no file appears.
        EXPECT_THROW(db->exec(callTableCreateStatement("DIAL20")), DbError);
        EXPECT_THROW(db->exec("DROP TABLE DIAL12"), DbError);
        EXPECT_FALSE(std::filesystem::exists(dir / "Base/DIAL20.DAT"));
        EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM BUFFER"), "1");
        tx.commit();
    }
    // After the commit slots can be freed again, so all twelve are readable.
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL" + std::to_string(i)), "0");
    EXPECT_EQ(db->queryValue("SELECT SREAD FROM BUFFER"), "kept");
}

TEST_F(DatabaseTest, TableFileInfoCountsTheWriteAheadLog) {
    // Fifty inserts on the open connection grow DIAL's write-ahead log.
    for (int i = 0; i < 50; ++i)
        db->exec(insertCall("'2024-01-15', '10:15:00', 101, '01', '" + std::to_string(i) +
                            "', NULL, '00:01:23'"));
    const auto data = dir / "Base/DIAL.DAT";
    const auto wal = dir / "Base/DIAL.DAT-wal";
    ASSERT_TRUE(std::filesystem::exists(wal)) << "an open connection keeps its log";
    // The data file is set to an old time, so the newer time must come from the log.
    struct utimbuf old {
        1'000'000'000, 1'000'000'000
    };
    utime(data.c_str(), &old);
    struct stat walStat {};
    stat(wal.c_str(), &walStat);

    // With the summaries and number index of the side file beside it, when a reader made them.
    long long side = 0;
    // Side files count only when present.
    for (const char *file : {"Base/DIAL.SUM", "Base/DIAL.SUM-wal"})
        if (std::filesystem::exists(dir / file))
            side += static_cast<long long>(std::filesystem::file_size(dir / file));
    // The lower-case name finds DIAL, so the lookup ignores case.
    TableFileInfo info = db->tableFileInfo("dial");
    EXPECT_TRUE(info.exists);
    // bytes is data plus log plus any side files.
    EXPECT_EQ(info.bytes, static_cast<long long>(std::filesystem::file_size(data) +
                                                 std::filesystem::file_size(wal)) +
                              side);
    EXPECT_GT(info.bytes, static_cast<long long>(std::filesystem::file_size(data)));
    // modified follows the log, not the older data file.
    EXPECT_EQ(info.modified, walStat.st_mtime);
    // A table with no file reports exists as false.
    EXPECT_FALSE(db->tableFileInfo("DIAL9").exists);
}

namespace {

// Orders text backwards, so the effect of the order collation is plain to see.
int reverseCompare(void *, int an, const void *a, int bn, const void *b) {
    std::string_view x(static_cast<const char *>(a), an), y(static_cast<const char *>(b), bn);
    return y.compare(x);
}

// First field of each row; at() throws on an empty row instead of reading past it.
std::vector<std::string> column(const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::string> r;
    for (const auto &row : rows)
        r.push_back(row.at(0));
    return r;
}

} // namespace

TEST_F(DatabaseTest, DirectoryTextSortsByTheOrderCollation) {
    ASSERT_EQ(sqlite3_create_collation(static_cast<sqlite3 *>(db->nativeHandle()), "REVERSE",
                                       SQLITE_UTF8, nullptr, reverseCompare),
              SQLITE_OK);
    // The name is given only after it is registered on the raw handle.
    db->setOrderCollation("REVERSE");
    for (const char *fio : {"b", "a", "c"})
        db->exec(std::string("INSERT INTO BOOK (DIAL, FIO) VALUES ('") + fio + "', '" + fio + "')");
    for (const char *dial : {"2", "1", "3"})
        db->exec(insertCall(std::string("'2024-01-15', '10:15:00', 101, '01', '") + dial +
                            "', NULL, '00:01:23'"));
    const std::vector<std::string> reversed = {"c", "b", "a"}, plain = {"1", "2", "3"};
    // Directory text sorts with the collation, with or without an alias and with ASCENDING.
    EXPECT_EQ(column(db->queryAll("SELECT FIO FROM BOOK ORDER BY FIO")), reversed);
    EXPECT_EQ(column(db->queryAll("SELECT B.FIO FROM BOOK B ORDER BY B.FIO ASCENDING")), reversed);
    // An explicit COLLATE BINARY wins over the order collation.
    EXPECT_EQ(column(db->queryAll("SELECT FIO FROM BOOK ORDER BY FIO COLLATE BINARY")),
              (std::vector<std::string>{"a", "b", "c"}));
    // A call table keeps plain rules, though BOOK with its DIAL column is attached too.
    EXPECT_EQ(column(db->queryAll("SELECT DIAL FROM DIAL ORDER BY DIAL")), plain);
    // Plain order holds also when the query joins another table.
    EXPECT_EQ(column(db->queryAll("SELECT D.DIAL FROM DIAL D LEFT JOIN EXT E ON D.EXT = E.EXT "
                                  "ORDER BY D.DIAL")),
              plain);
    // An empty name turns the order collation off again.
    db->setOrderCollation("");
    EXPECT_EQ(column(db->queryAll("SELECT FIO FROM BOOK ORDER BY FIO")),
              (std::vector<std::string>{"a", "b", "c"}));
}
