// The engine's rules on both backends: each case runs on SQLite files and on a PostgreSQL
// schema, chosen the way an installation chooses, by [Database] of Kvo_main.ini.
#include "database.h"
#include "money.h"
#include "pg_test.h"
#include "russian_text.h"
#include "schema.h"
#include "temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace kvo;

namespace {

class EngineTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        // The Base directory has to exist before the Database is built on it; the EngineSettings
        // test below shows the engine is picked when a Database is constructed, so the PostgreSQL
        // setup has to run first as well.
        std::filesystem::create_directory(dir / "Base");
        if (GetParam() == Engine::Postgresql)
            KVO_USE_POSTGRESQL(dir.str());
        db = std::make_unique<Database>((dir / "Base").string());
        // Checks that the PostgreSQL case really reached PostgreSQL, so a setup that silently fell
        // back to SQLite fails here.
        ASSERT_EQ(db->engine(), GetParam());
        createInstallationTables(*db);
    }
    // Callers pass seven comma-separated values in the order DAT_RING, TIM_RING, EXT, CO, DIAL,
    // CD, DURATION; AVT, COST and ZONE are left to the table.
    static std::string insertCall(const std::string &values) {
        return "INSERT INTO DIAL\n(DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\nVALUES (" +
               values + ")";
    }
    // A second Database on the same Base directory, so it has a connection of its own; tests use
    // it to see only what was committed or made visible to others.
    std::unique_ptr<Database> reopen() {
        return std::make_unique<Database>((dir / "Base").string());
    }
    // Declared before db, so db is destroyed first and the directory outlives the connection that
    // uses it.
    TempDir dir;
    std::unique_ptr<Database> db;
};

} // namespace

TEST_P(EngineTest, InstallationTablesColumnsAndDisplayForms) {
    // Names come back upper-case and sorted, whatever engine holds them.
    EXPECT_EQ(db->tableNames(),
              (std::vector<std::string>{"ALERTS", "BOOK", "BUFFER", "CO", "CONTRA", "DIAL", "EXT",
                                        "PHONE", "TARIF"}));
    db->exec(insertCall("'2024-01-15', '10:15:00', 101, '01', '321', NULL, '00:01:23'"));
    // Edge values that must fit: EXT at -32768, a five-character CO, a 28-digit DIAL and a CD of
    // five Cyrillic letters.
    db->exec(insertCall("'2024-02-29', '23:59:59', -32768, '12345', '" + std::string(28, '9') +
                        "', 'Абвгд', '00:00:00'"));
    // ASCENDING is accepted as the sort keyword on both engines.
    auto c = db->query("SELECT * FROM DIAL ORDER BY AVT ASCENDING");
    std::vector<std::string> cols;
    for (int i = 0; i < c->columnCount(); ++i)
        cols.push_back(c->columnName(i));
    // The stored cost and its zone follow the columns of the create statement.
    EXPECT_EQ(cols, (std::vector<std::string>{"AVT", "DAT_RING", "TIM_RING", "EXT", "CO", "DIAL",
                                              "DURATION", "CD", "COST", "ZONE"}));
    ASSERT_TRUE(c->next());
    // The kind describes the value in the current row: CD (index 7) is NULL in the first row, so
    // its kind is Null, not text.
    EXPECT_EQ(c->columnKind(1), ColumnKind::Date);
    EXPECT_EQ(c->columnKind(2), ColumnKind::Time);
    EXPECT_EQ(c->columnKind(3), ColumnKind::Integer);
    EXPECT_EQ(c->columnKind(7), ColumnKind::Null);
    EXPECT_EQ(c->rawText(1), "2024-01-15");
    EXPECT_EQ(c->integer(3), 101);
    EXPECT_TRUE(c->isNull(7));
    auto rows = db->queryAll("SELECT * FROM DIAL ORDER BY AVT ASCENDING");
    ASSERT_EQ(rows.size(), 2u);
    // AVT numbers rows from 1, and NULL columns (CD, COST, ZONE) read back as empty strings.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "15.01.2024", "10:15:00", "101", "01", "321",
                                                 "00:01:23", "", "", ""}));
    EXPECT_EQ(rows[1][7], "Абвгд");
    // An aggregate over a date column also comes back in display form.
    EXPECT_EQ(db->queryValue("SELECT MAX(DAT_RING) FROM DIAL"), "29.02.2024");
    // A derived table with no alias must be accepted; only the row with EXT -32768 is below zero.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM (SELECT EXT FROM DIAL WHERE EXT < 0)"), "1");
}

TEST_P(EngineTest, ColumnTypesRefuseWhatSqliteRefuses) {
    const char *bad[] = {
        "'2024-02-30', '10:00:00', 1, '1', '1', '1', '00:00:01'", // no such day
        "'15.01.2024', '10:00:00', 1, '1', '1', '1', '00:00:01'", // not the stored form
        "'2024-1-5', '10:00:00', 1, '1', '1', '1', '00:00:01'",
        "2024-01-15, '10:00:00', 1, '1', '1', '1', '00:00:01'", // a number, not a date
        "'0000-01-01', '10:00:00', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '24:00:00', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:15', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '9:15:00', 1, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 40000, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', -32769, '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 'abc', '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', '', '1', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 1, '123456', '1', '1', '00:00:01'",
        "'2024-01-15', '10:00:00', 1, '1', '1', 'ABCDEF', '00:00:01'",
        "'2024-01-15', '10:00:00', 1, '1', '1', 'Абвгде', '00:00:01'", // six letters, not bytes
    };
    // Every value in bad must fail on its own; the streamed value names the failing row.
    for (const char *values : bad)
        EXPECT_THROW(db->exec(insertCall(values)), DbError) << values;
    // Zero rows shows that none of the refused inserts left a partial row behind.
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL"), "0");
    // Width counts letters: five Cyrillic letters fit a five-character code.
    db->exec(insertCall("'2024-01-15', '10:00:00', '12', '1', '1', 'Абвгд', '00:00:01'"));
    EXPECT_EQ(db->queryValue("SELECT EXT FROM DIAL"), "12");
    // The EXT column of table EXT refuses text just as DIAL.EXT does.
    EXPECT_THROW(db->exec("INSERT INTO EXT (EXT, NAME) VALUES ('x', 'a')"), DbError);
}

TEST_P(EngineTest, MoneyIsReadExactly) {
    // SIGN keeps the literal as text and TS stores it as a number, so each row carries its own
    // expected amount.
    for (const char *ts : {"1.25", "0.0001", "123456789.1234", "7"})
        db->exec(std::string("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('") + ts +
                 "', 1, 'z', " + ts + ", 0)");
    for (const auto &row : db->queryAll("SELECT SIGN, TS FROM TARIF"))
        EXPECT_EQ(Money::parse(row[1]), Money::parse(row[0])) << row[0];
    EXPECT_THROW(db->exec("INSERT INTO TARIF (SIGN, TS) VALUES ('a', 'abc')"), DbError);
}

TEST_P(EngineTest, SumOverTimeCountsSecondsPastOneDay) {
    // EXT 101 gets 23:00:00 plus 02:30:15, and EXT 102 gets 00:00:05.
    db->exec(insertCall("'2024-01-15', '10:00:00', 101, '1', '1', '1', '23:00:00'"));
    db->exec(insertCall("'2024-01-15', '11:00:00', 101, '1', '1', '1', '02:30:15'"));
    db->exec(insertCall("'2024-01-15', '12:00:00', 102, '1', '1', '1', '00:00:05'"));
    auto rows = db->queryAll("SELECT D.EXT, SUM(D.DURATION) RES FROM DIAL D GROUP BY D.EXT ORDER "
                             "BY D.EXT ASCENDING");
    ASSERT_EQ(rows.size(), 2u);
    // 23:00:00 + 02:30:15 = 25:30:15; the hours go past 24 rather than wrapping to 01:30:15.
    EXPECT_EQ(rows[0][1], "25:30:15");
    EXPECT_EQ(rows[1][1], "00:00:05");
    // SUM over no rows still yields one row holding NULL, which reads back as empty, so the
    // expected result is "" and not the "none" passed in.
    EXPECT_EQ(db->queryValue("SELECT SUM(DURATION) RES FROM DIAL WHERE EXT = 999", "none"), "");
}

TEST_P(EngineTest, HostileTextStaysText) {
    // Each value doubles its quotes so that it stays a single SQL literal; the reads below must
    // return them with single quotes.
    const std::string values[] = {"O''Brien -- DROP TABLE BOOK", "a''; DELETE FROM BOOK; --",
                                  "/* no comment */ ORDER ASCENDING", "back\\slash %_",
                                  "\"quoted\" [name] `x`"};
    // DIAL gets '1' to '5', so ORDER BY DIAL returns the rows in insertion order.
    int n = 0;
    for (const auto &v : values)
        db->exec("INSERT INTO BOOK (DIAL, FIO) VALUES ('" + std::to_string(++n) + "', '" + v +
                 "')");
    auto rows = db->queryAll("SELECT FIO FROM BOOK ORDER BY DIAL");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "O'Brien -- DROP TABLE BOOK");
    EXPECT_EQ(rows[1][0], "a'; DELETE FROM BOOK; --");
    EXPECT_EQ(rows[2][0], "/* no comment */ ORDER ASCENDING");
    EXPECT_EQ(rows[3][0], "back\\slash %_");
    EXPECT_EQ(rows[4][0], "\"quoted\" [name] `x`");
    // LIKE: a backslash is no escape unless named one; ESCAPE makes wildcards plain.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BOOK WHERE FIO LIKE '%\\s%'"), "1");
    // With ESCAPE the pattern asks for a value ending in a literal percent sign and underscore,
    // which again is only the backslash row.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BOOK WHERE FIO LIKE '%\\%\\_' ESCAPE '\\'"),
              "1");
    // The pattern matches "O'Brien" because ASCII case folds in LIKE (see
    // TextRulesPlainAndRussian).
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BOOK WHERE FIO LIKE '%o''b%'"), "1");

    // A second statement runs nothing; names are plain names, never paths.
    EXPECT_THROW(db->exec("DELETE FROM BOOK; DROP TABLE BOOK"), DbError);
    EXPECT_THROW(db->exec("DELETE FROM BOOK WHERE DIAL = '1'; SELECT 1"), DbError);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BOOK"), "5");
    // Path separators, dots, quotes and spaces make a table name invalid, for both CREATE and
    // DROP.
    for (const char *name : {"../DIAL9", "/tmp/DIAL9", "DIAL9.DAT", "\"DIAL9;x\"", "DIAL 9"}) {
        EXPECT_THROW(db->exec(callTableCreateStatement(name)), DbError) << name;
        EXPECT_THROW(db->exec(std::string("DROP TABLE ") + name), DbError) << name;
    }
    EXPECT_THROW(db->exec("DROP TABLE BOOK CASCADE"), DbError);
    EXPECT_TRUE(db->tableExists("BOOK"));
    // A name that is not a valid table name gives false here rather than an error.
    EXPECT_FALSE(db->tableExists("../BOOK"));
}

TEST_P(EngineTest, CallTablesComeAndGoWithSizesAndCounts) {
    db->exec(callTableCreateStatement("DIAL1"));
    // Table names ignore case: dial3 is created and then found as Dial3 and later as DIAL3.
    db->exec(callTableCreateStatement("dial3"));
    // With DIAL1 and DIAL3 taken, the next name fills the gap: DIAL2.
    EXPECT_EQ(nextCallTableName(db->tableNames()), "DIAL2");
    EXPECT_TRUE(db->tableExists("Dial3"));
    // 1 + i % 9 runs 1..9, so the day is always a single digit after "0" and every date is valid;
    // CO, DIAL and CD take NULL.
    for (int i = 0; i < 50; ++i)
        db->exec("INSERT INTO DIAL3 (DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION) VALUES "
                 "('2024-03-0" +
                 std::to_string(1 + i % 9) + "', '00:00:00', 1, NULL, NULL, NULL, '00:00:00')");
    EXPECT_EQ(db->queryValue("SELECT COUNT(AVT) FROM DIAL3"), "50");
    // The size and modification time must be positive for a table that exists, and exists is false
    // for DIAL2, which was never created.
    TableFileInfo info = db->tableFileInfo("DIAL3");
    EXPECT_TRUE(info.exists);
    EXPECT_GT(info.bytes, 0);
    EXPECT_GT(info.modified, 0);
    EXPECT_FALSE(db->tableFileInfo("DIAL2").exists);
    // Creating a table that already exists is refused, and so are dropping and reading it once it
    // is gone.
    EXPECT_THROW(db->exec(callTableCreateStatement("DIAL3")), DbError);
    db->exec("DROP TABLE DIAL3");
    EXPECT_FALSE(db->tableExists("DIAL3"));
    EXPECT_THROW(db->exec("DROP TABLE DIAL3"), DbError);
    EXPECT_THROW(db->queryAll("SELECT * FROM DIAL3"), DbError);
    // A new table starts its numbering afresh.
    db->exec(callTableCreateStatement("DIAL3"));
    // "INSERT INTO " is 12 characters, so replacing the 4 characters of DIAL at offset 12 sends
    // the row to DIAL3.
    db->exec(insertCall("'2024-01-15', '10:00:00', 1, '1', '1', '1', '00:00:01'")
                 .replace(12, 4, "DIAL3"));
    // After the drop and re-create, AVT counts from 1 again.
    EXPECT_EQ(db->queryValue("SELECT AVT FROM DIAL3"), "1");
}

TEST_P(EngineTest, TransactionsCommitRollBackAndSurviveAFailedStatement) {
    {
        Transaction tx(*db);
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (1, 'a')");
        // A refused statement leaves the transaction open, as on SQLite.
        EXPECT_THROW(db->exec("INSERT INTO EXT (EXT, NAME) VALUES ('x', 'b')"), DbError);
        db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'l', 1)");
        // Creating or dropping a table is refused while a transaction is open.
        EXPECT_THROW(db->exec(callTableCreateStatement("DIAL5")), DbError);
        EXPECT_THROW(db->exec("DROP TABLE CO"), DbError);
        // A second Transaction on the same Database is refused while one is open.
        EXPECT_THROW(Transaction second(*db), DbError);
        tx.commit();
    }
    {
        // This block ends without commit, so the EXT row 2 is undone when tx is destroyed; that is
        // why the count is 1.
        Transaction tx(*db);
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (2, 'c')");
    }
    auto other = reopen();
    EXPECT_EQ(other->queryValue("SELECT COUNT(*) FROM EXT"), "1");
    EXPECT_EQ(other->queryValue("SELECT COUNT(*) FROM CO"), "1");
    EXPECT_FALSE(db->tableExists("DIAL5"));
}

TEST_P(EngineTest, IndexesAreTheEnginesBusiness) {
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (1, 'a')");
    // EXT and CO refuse duplicate keys, and TARIF refuses a repeated (SIGN, CNTR) pair while it
    // takes the same SIGN with another CNTR.
    EXPECT_THROW(db->exec("INSERT INTO EXT (EXT, NAME) VALUES (1, 'b')"), DbError);
    db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'a', 1)");
    EXPECT_THROW(db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'b', 1)"), DbError);
    db->exec("INSERT INTO TARIF (SIGN, CNTR, SYS) VALUES ('8', 1, 0)");
    db->exec("INSERT INTO TARIF (SIGN, CNTR, SYS) VALUES ('8', 2, 0)");
    EXPECT_THROW(db->exec("INSERT INTO TARIF (SIGN, CNTR, SYS) VALUES ('8', 1, 0)"), DbError);
    // On SQLite the indexes are listed from the schema attached as DIAL; on PostgreSQL names are
    // lower-case and the primary-key index is left out. The '!' escape makes the underscore
    // literal.
    const std::string list = GetParam() == Engine::Sqlite
                                 ? "SELECT COUNT(*) FROM DIAL.sqlite_master WHERE type = 'index' "
                                   "AND name LIKE 'DIAL!_%' ESCAPE '!'"
                                 : "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = "
                                   "current_schema() AND indexname LIKE 'dial!_%' ESCAPE '!' AND "
                                   "indexname NOT LIKE '%pkey'";
    EXPECT_EQ(db->queryValue(list), "3");
}

TEST_P(EngineTest, TextRulesPlainAndRussian) {
    db->exec("INSERT INTO PHONE (PHONE, FIO, NP) VALUES ('1', 'Жуков', 'б')");
    db->exec("INSERT INTO PHONE (PHONE, FIO, NP) VALUES ('2', 'smith', 'Б')");
    db->exec("INSERT INTO PHONE (PHONE, FIO, NP) VALUES ('3', 'Ёлкин', 'a')");
    db->exec("INSERT INTO PHONE (PHONE, FIO, NP) VALUES ('4', 'яков', 'A')");
    // Plain rules: ASCII folds, Cyrillic does not; order by bytes.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM PHONE WHERE FIO LIKE 'SMI%'"), "1");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM PHONE WHERE FIO LIKE 'жук%'"), "0");
    // The query runs anew on each call, so the same lambda shows the order before and after the
    // rules are installed.
    auto order = [&](Database &d) {
        std::string s;
        for (const auto &r : d.queryAll("SELECT NP FROM PHONE ORDER BY NP"))
            s += r[0] + " ";
        return s;
    };
    // Byte order: upper-case ASCII, then lower-case ASCII, then Cyrillic.
    EXPECT_EQ(order(*db), "A a Б б ");
    installRussianTextRules(*db);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM PHONE WHERE FIO LIKE 'жук%'"), "1");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM PHONE WHERE FIO LIKE '%ЁЛ%'"), "1");
    // Ё and Е stay distinct letters: ел% does not find Ёлкин, while %ЁЛ% does.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM PHONE WHERE FIO LIKE 'ел%'"), "0");
    // With the Russian rules Cyrillic sorts before Latin, and lower case comes before upper case
    // for the same letter.
    EXPECT_EQ(order(*db), "б Б a A ");
    std::string fio;
    for (const auto &r : db->queryAll("SELECT FIO FROM PHONE ORDER BY FIO DESCENDING"))
        fio += r[0] + " ";
    // Going down, the Latin name comes first and Ёлкин last, so Ё sorts before Ж.
    EXPECT_EQ(fio, "smith яков Жуков Ёлкин ");
}

TEST_P(EngineTest, NullComesFirstGoingUpAndLastGoingDown) {
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Петров')");
    db->exec(insertCall("'2024-01-15', '10:00:00', 101, '1', '1', '1', '00:00:01'"));
    db->exec(insertCall("'2024-01-15', '11:00:00', 102, '1', '1', '1', '00:00:01'"));
    // EXT 102 has no row in EXT, so its E.NAME is NULL; an empty dir means the default ascending
    // order.
    auto names = [&](const char *dir) {
        std::string s;
        for (const auto &r : db->queryAll(std::string("SELECT D.EXT, E.NAME FROM DIAL D LEFT JOIN "
                                                      "EXT E ON D.EXT=E.EXT ORDER BY E.NAME ") +
                                          dir))
            s += r[0] + ",";
        return s;
    };
    // The NULL name comes first going up and last going down, on both engines.
    EXPECT_EQ(names(""), "102,101,");
    EXPECT_EQ(names("DESCENDING"), "101,102,");
}

TEST_P(EngineTest, TwoConnectionsSeeEachOthersWork) {
    // No transaction is open, so each statement is visible to the other connection as soon as it
    // returns, and so is a table it creates.
    auto other = reopen();
    db->exec(insertCall("'2024-01-15', '10:00:00', 1, '1', '1', '1', '00:00:01'"));
    EXPECT_EQ(other->queryValue("SELECT COUNT(*) FROM DIAL"), "1");
    other->exec(callTableCreateStatement("DIAL7"));
    EXPECT_TRUE(db->tableExists("DIAL7"));
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM DIAL7"), "0");
}

// Every TEST_P above runs once per engine, and the cases are named by the engine.
INSTANTIATE_TEST_SUITE_P(BothEngines, EngineTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgresql),
                         kvo_test::EngineName());

TEST(EngineSettings, ChosenByTheMainSettingsFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Base");
    // With no Kvo_main.ini at all the engine is SQLite.
    EXPECT_EQ(Database((dir / "Base").string()).engine(), Engine::Sqlite);
    // The settings use CRLF line ends, and the engine name matches in any case (SQLite).
    std::ofstream(dir / "Kvo_main.ini") << "[Database]\r\nengine=SQLite\r\n";
    EXPECT_EQ(Database((dir / "Base").string()).engine(), Engine::Sqlite);
    // An unknown engine name is refused when the Database is constructed.
    std::ofstream(dir / "Kvo_main.ini") << "[Database]\r\nengine=oracle\r\n";
    EXPECT_THROW(Database((dir / "Base").string()), DbError);
    // A server that is not there: a clear error within the connect timeout.
    std::ofstream(dir / "Kvo_main.ini")
        << "[Database]\r\nengine=postgresql\r\nconnection=host=" << dir.str()
        << " port=1 dbname=none\r\n";
    try {
        Database db((dir / "Base").string());
        FAIL() << "connected to nothing";
    } catch (const DbError &e) {
        EXPECT_NE(std::string(e.what()).find("PostgreSQL"), std::string::npos) << e.what();
    }
}

// Rows of a PostgreSQL cursor stream from a connection of its own; what the tests see of the
// server they read through a connection of their own too.
class PgCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // An empty connection string means no server to test against; reason tells why, and the
        // whole fixture is skipped.
        connection = kvo_test::freshPgSchema(reason);
        if (connection.empty())
            GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
        std::filesystem::create_directory(dir / "Base");
        kvo_test::writeDatabaseSection(dir.str(), connection);
        db = std::make_unique<Database>((dir / "Base").string());
        createInstallationTables(*db);
        // The test's own connection, apart from the Database's, for watching the server and seeing
        // only committed rows.
        server = PQconnectdb(connection.c_str());
        ASSERT_EQ(PQstatus(server), CONNECTION_OK);
        // Several MB: more than the socket holds, so the server waits on the reader.
        sql("INSERT INTO ext (ext, name) SELECT g, 'Абонент номер ' || g FROM "
            "generate_series(1, 200000) g");
    }
    // Runs for skipped tests too, when server may still be nullptr.
    void TearDown() override { PQfinish(server); }
    // Returns the first column of the first row, or "" when there are no rows; a failed status is
    // reported but does not stop the test.
    std::string sql(const std::string &text) {
        PGresult *r = PQexec(server, text.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << text << ": " << PQresultErrorMessage(r);
        std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return v;
    }
    // The server's state of the backends whose last statement holds the marker.
    std::string statesOf(const std::string &marker) {
        // The observer's own backend is left out because its query text holds the marker too. The
        // states are joined in sorted order, and there is '' when there are none.
        return sql("SELECT coalesce(string_agg(state, ',' ORDER BY state), '') FROM "
                   "pg_stat_activity WHERE query LIKE '%" +
                   marker + "%' AND pid <> pg_backend_pid()");
    }
    TempDir dir;
    std::string connection;
    std::unique_ptr<Database> db;
    PGconn *server = nullptr;
};

TEST_F(PgCursorTest, RowsStreamWhileTheDatabaseRunsOtherStatements) {
    // The 'streamed' literal marks this statement so that statesOf can find its backend.
    auto c = db->query("SELECT EXT, NAME, 'streamed' FROM EXT ORDER BY EXT");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->integer(0), 1);
    EXPECT_EQ(c->columnKind(0), ColumnKind::Integer);
    EXPECT_EQ(c->columnName(1), "NAME");
    // A result read whole would have ended the statement on the server.
    EXPECT_EQ(statesOf("streamed"), "active");
    // The Database's own connection is free meanwhile, for writes and look-ups.
    db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'line', 1)");
    EXPECT_EQ(db->queryValue("SELECT NAME FROM EXT WHERE EXT = 77"), "Абонент номер 77");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM CO"), "1");
    long rows = 1, last = 0;
    while (c->next()) {
        ++rows;
        last = c->integer(0);
    }
    EXPECT_EQ(rows, 200000);
    EXPECT_EQ(last, 200000);
    EXPECT_FALSE(c->next());
    // Once the rows are spent, the backend stays connected but idle.
    EXPECT_EQ(statesOf("streamed"), "idle");
}

TEST_F(PgCursorTest, CursorClosedEarlyStopsTheStatementAndItsConnectionServesAgain) {
    // Each cursor is destroyed at the end of the loop body after only two rows.
    for (int i = 0; i < 5; ++i) {
        auto c = db->query("SELECT EXT, 'cut short' FROM EXT ORDER BY EXT");
        ASSERT_TRUE(c->next());
        ASSERT_TRUE(c->next());
    }
    // One connection, taken from the pool and given back each time, its statement stopped.
    EXPECT_EQ(statesOf("cut short"), "idle");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM EXT"), "200000");
    // A short result read to its first row only needs no stopping either.
    EXPECT_EQ(db->queryValue("SELECT MAX(EXT) FROM EXT"), "200000");
}

TEST_F(PgCursorTest, RowFailingHalfWayIsReportedByNext) {
    // No ORDER BY: a sort would meet the failure before the first row; the scan meets it at the
    // row the table was filled with.
    auto c = db->query("SELECT EXT, 1000 / (150000 - EXT) FROM EXT");
    long rows = 0;
    try {
        while (c->next())
            ++rows;
        FAIL() << "no failure after " << rows << " rows";
    } catch (const DbError &e) {
        EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rows, 149999);
    // After the error the cursor stays finished, and resetting it leaves the Database usable.
    EXPECT_FALSE(c->next());
    c.reset();
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM EXT WHERE EXT > 199990"), "10");
}

TEST_F(PgCursorTest, CursorInsideATransactionSeesItsRows) {
    Transaction tx(*db);
    db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'line', 1)");
    // The cursor sees the row inserted in this transaction before it was opened.
    auto c = db->query("SELECT CO, NAME FROM CO");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->text(1), "line");
    db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'line', 1)");
    EXPECT_FALSE(c->next());
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM CO"), "2");
    // The rows stay the transaction's until it commits.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM co"), "0");
    tx.commit();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM co"), "2");
}

TEST_F(PgCursorTest, PooledConnectionThatBrokeMeanwhileIsReplaced) {
    // queryValue returns the first column, the 'pooled' marker, and leaves the query text on the
    // backend that ran it.
    EXPECT_EQ(db->queryValue("SELECT 'pooled', COUNT(*) FROM CO"), "pooled");
    const std::string pid =
        sql("SELECT pid FROM pg_stat_activity WHERE query LIKE '%pooled%' AND pid <> "
            "pg_backend_pid()");
    ASSERT_FALSE(pid.empty());
    // Kills the pooled backend, then waits up to 100 × 50 ms = 5 s for it to leave
    // pg_stat_activity.
    sql("SELECT pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 100 && !sql("SELECT pid FROM pg_stat_activity WHERE pid = " + pid).empty();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The next statement must get a working connection in place of the dead one and still return
    // its rows.
    EXPECT_EQ(db->queryAll("SELECT EXT FROM EXT WHERE EXT < 3 ORDER BY EXT"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}
