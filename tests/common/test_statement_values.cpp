// Statements run with values for their "?" marks, on both engines, and the SQLite engine's kept
// statements: a statement prepared once must never answer for a table or a translation that has
// changed since.
#include "database.h"
#include "pg_test.h"
#include "russian_text.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

using namespace kvo;

namespace {

// Drains a cursor: calls next() until it returns false and reads every column of each row through
// text(i), so rows come back in the cursor's order and an empty result gives an empty vector; the
// cursor is used up afterwards.
std::vector<std::vector<std::string>> all(Cursor &c) {
    std::vector<std::vector<std::string>> rows;
    while (c.next()) {
        std::vector<std::string> row;
        for (int i = 0; i < c.columnCount(); ++i)
            row.push_back(c.text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each test instance gets its own temporary directory and database on the engine it is
// parameterized with, holding the installation tables, three CO rows and one TARIF row that the
// cases below compare against.
class ValuesTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        // The "Base" directory must exist before the Database is constructed on it.
        std::filesystem::create_directory(dir / "Base");
        if (GetParam() == Engine::Postgresql)
            KVO_USE_POSTGRESQL(dir.str());
        // The engine assertion that follows makes sure the database really opened on the engine
        // this instance is parameterized with, so a Postgresql run cannot quietly fall back to the
        // other engine.
        db = std::make_unique<Database>((dir / "Base").string());
        ASSERT_EQ(db->engine(), GetParam());
        createInstallationTables(*db);
        // The rows cover a doubled quote inside a literal, non-ASCII text, a NULL name and a
        // negative CNTR, so the value cases can compare quoting, NULL, sign and Cyrillic text.
        db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'O''Brien line', 1)");
        db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'Вторая', 2)");
        db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('03', NULL, -5)");
        // One tariff row with TS 1.5 lets decimal values such as "1.50" and "1.4999" be compared
        // against it.
        db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'A', 1.5, 0)");
    }
    // Runs the text with its values bound to the "?" marks and returns every row as text.
    std::vector<std::vector<std::string>> run(const std::string &sql,
                                              const std::vector<SqlValue> &values) {
        auto c = db->query(sql, values);
        return all(*c);
    }
    TempDir dir;
    std::unique_ptr<Database> db;
};

} // namespace

// Each case's reference rows come from its literal form run through queryAll, so rows are never
// written out by hand; for example NAME=NULL matches nothing while NAME IS NULL finds 03, "+1" and
// "002" must act as the numbers 1 and 2, the "?" inside quotes and after "--" are not marks, and a
// value past the 64-bit range must compare as its literal does.
TEST_P(ValuesTest, EachValueMeansWhatItsLiteralMeans) {
    struct Case {
        const char *sql;
        std::vector<SqlValue> values;
        const char *literal; // the same statement with the values written in
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT CO FROM CO WHERE NAME=? ORDER BY CO",    {SqlValue::text("O'Brien line")}, "SELECT CO FROM CO WHERE NAME='O''Brien line' ORDER BY CO"},
        {"SELECT CO FROM CO WHERE NAME=? ORDER BY CO",    {SqlValue::text("Вторая")},       "SELECT CO FROM CO WHERE NAME='Вторая' ORDER BY CO"},
        {"SELECT CO FROM CO WHERE NAME=? ORDER BY CO",    {SqlValue::null()},               "SELECT CO FROM CO WHERE NAME=NULL ORDER BY CO"},
        {"SELECT CO FROM CO WHERE NAME IS ? ORDER BY CO", {SqlValue::null()},               "SELECT CO FROM CO WHERE NAME IS NULL ORDER BY CO"},
        {"SELECT CO FROM CO WHERE CNTR=? ORDER BY CO",    {SqlValue::number("+1")},         "SELECT CO FROM CO WHERE CNTR=+1 ORDER BY CO"},
        {"SELECT CO FROM CO WHERE CNTR=? ORDER BY CO",    {SqlValue::number("002")},        "SELECT CO FROM CO WHERE CNTR=002 ORDER BY CO"},
        {"SELECT CO FROM CO WHERE CNTR=? ORDER BY CO",    {SqlValue::number(-5)},           "SELECT CO FROM CO WHERE CNTR=-5 ORDER BY CO"},
        {"SELECT CO FROM CO WHERE CNTR-?=0 ORDER BY CO",  {SqlValue::number("-5")},         "SELECT CO FROM CO WHERE CNTR- -5=0 ORDER BY CO"},
        {"SELECT CO FROM CO WHERE CNTR=? ORDER BY CO",    {SqlValue::text("1")},            "SELECT CO FROM CO WHERE CNTR='1' ORDER BY CO"},
        {"SELECT ZONE FROM TARIF WHERE TS=?",             {SqlValue::number("1.50")},       "SELECT ZONE FROM TARIF WHERE TS=1.50"},
        {"SELECT ZONE FROM TARIF WHERE TS>? AND SIGN=?",  {SqlValue::number("1.4999"), SqlValue::text("495")}, "SELECT ZONE FROM TARIF WHERE TS>1.4999 AND SIGN='495'"},
        {"SELECT CO FROM CO WHERE CO='?' OR CO=? -- ?",   {SqlValue::text("02")},           "SELECT CO FROM CO WHERE CO='?' OR CO='02' -- ?"},
        {"SELECT CO FROM CO WHERE CNTR<? ORDER BY CO",    {SqlValue::number("99999999999999999999")}, "SELECT CO FROM CO WHERE CNTR<99999999999999999999 ORDER BY CO"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Labels any failure in this pass with the literal statement, so a failing case can be
        // told apart from the others.
        SCOPED_TRACE(c.literal);
        const auto expected = db->queryAll(c.literal);
        // Running the same text twice checks that the second run, with the same values, still
        // answers like the literal.
        EXPECT_EQ(run(c.sql, c.values), expected);
        // The same text again answers the same.
        EXPECT_EQ(run(c.sql, c.values), expected);
    }
    // The literal writer and the values agree on the rows that matter.
    EXPECT_EQ(run("SELECT CO FROM CO WHERE NAME=?", {SqlValue::text("O'Brien line")}),
              (std::vector<std::vector<std::string>>{{"01"}}));
    // With "-5" bound as a number, CNTR - (-5) = 0 holds only for CNTR = -5, which is row 03; the
    // literal needs "- -5" so that "--" does not start a comment.
    EXPECT_EQ(run("SELECT CO FROM CO WHERE CNTR-?=0", {SqlValue::number("-5")}),
              (std::vector<std::vector<std::string>>{{"03"}}));
    // "1.50" must equal the stored 1.5 as a number; compared as text the two would differ.
    EXPECT_EQ(run("SELECT ZONE FROM TARIF WHERE TS=?", {SqlValue::number("1.50")}),
              (std::vector<std::vector<std::string>>{{"A"}}));
}

// A query needs exactly one value per "?": none or two values for one mark are refused, and so is
// the numbered form "?1".
TEST_P(ValuesTest, MarksAndValuesMustAgree) {
    EXPECT_THROW(db->query("SELECT CO FROM CO WHERE CO=?", {}), DbError);
    EXPECT_THROW(db->query("SELECT CO FROM CO WHERE CO=?", {SqlValue::text("1"), SqlValue::null()}),
                 DbError);
    EXPECT_THROW(db->query("SELECT CO FROM CO WHERE CO=?1", {SqlValue::text("01")}), DbError);
    // SqlValue::number throws as soon as the value is made, for an exponent as well as for text
    // that is not a plain number.
    EXPECT_THROW(SqlValue::number("1e5"), DbError);
    EXPECT_THROW(SqlValue::number("1; DROP TABLE CO"), DbError);
    // A refused set of values leaves the statement usable with the right one.
    EXPECT_EQ(run("SELECT CO FROM CO WHERE CO=?", {SqlValue::text("02")}),
              (std::vector<std::vector<std::string>>{{"02"}}));
}

// The same rows are inserted once through eight marks and once as written-in literals, and the two
// tables must then hold identical rows, including TIME and MONEY values and NULLs.
TEST_P(ValuesTest, AnInsertWithValuesStoresWhatItsLiteralStores) {
    const char *columns = "(N INTEGER, S VARCHAR(20), T TIME, M MONEY)";
    db->exec(std::string("CREATE TABLE BYVALUES ") + columns);
    db->exec(std::string("CREATE TABLE BYTEXT ") + columns);
    // Eight marks fill two rows of four columns each, so exec is expected to report 2 rows.
    const std::string text = "INSERT INTO BYVALUES (N, S, T, M) VALUES (?, ?, ?, ?), (?, ?, ?, ?)";
    EXPECT_EQ(
        db->exec(text, {SqlValue::number("+7"), SqlValue::text("O'Brien"),
                        SqlValue::text("10:15:00"), SqlValue::number("1.50"), SqlValue::number(-3),
                        SqlValue::text("Вторая"), SqlValue::null(), SqlValue::null()}),
        2);
    // The literal twin of the first insert, written into BYTEXT.
    db->exec("INSERT INTO BYTEXT (N, S, T, M) VALUES (+7, 'O''Brien', '10:15:00', 1.50), "
             "(-3, 'Вторая', NULL, NULL)");
    // The same text again, other values: one more row each.
    EXPECT_EQ(db->exec(text, {SqlValue::number(0), SqlValue::text(""), SqlValue::text("00:00:01"),
                              SqlValue::number("0.0001"), SqlValue::number(1), SqlValue::text("?"),
                              SqlValue::null(), SqlValue::number(2)}),
              2);
    // The second value run includes an empty string and the text "?", which must be stored as data
    // rather than read as another mark.
    db->exec("INSERT INTO BYTEXT (N, S, T, M) VALUES (0, '', '00:00:01', 0.0001), "
             "(1, '?', NULL, 2)");
    // Ordering by N gives -3, 0, 1, 7 in both tables, so the comparison does not depend on the
    // order rows were stored in.
    auto rowsOf = [&](const std::string &table) {
        return db->queryAll("SELECT N, S, T, M FROM " + table + " ORDER BY N");
    };
    EXPECT_EQ(rowsOf("BYVALUES"), rowsOf("BYTEXT"));
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BYVALUES"), "4");

    // A row the table refuses: the statement fails as a refusal, stores nothing, and runs again.
    try {
        // The first row carries the impossible time 25:99 while the second row is valid; the whole
        // statement must fail as DbFailure::Refused.
        db->exec(text, {SqlValue::number(9), SqlValue::text("x"), SqlValue::text("25:99"),
                        SqlValue::null(), SqlValue::number(10), SqlValue::text("y"),
                        SqlValue::null(), SqlValue::null()});
        // Reached only if exec did not throw.
        ADD_FAILURE() << "a time of 25:99 was stored";
    } catch (const DbError &e) {
        EXPECT_EQ(e.failure(), DbFailure::Refused) << e.what();
    }
    // The count stays at 4, so the valid second row of the refused statement was not stored
    // either.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM BYVALUES"), "4");
    // A missing value is refused, and the next call with one value still inserts one row.
    EXPECT_THROW(db->exec("INSERT INTO BYVALUES (N) VALUES (?)", {}), DbError);
    EXPECT_EQ(db->exec("INSERT INTO BYVALUES (N) VALUES (?)", {SqlValue::number(11)}), 1);
}

// Every ValuesTest runs once per engine, named Sqlite or Postgresql by the generator instead of a
// number.
INSTANTIATE_TEST_SUITE_P(BothEngines, ValuesTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgresql),
                         [](const auto &info) {
                             return info.param == Engine::Sqlite ? "Sqlite" : "Postgresql";
                         });

// ---------------------------------------------------------------------------------------------
// The SQLite engine keeps prepared statements by their text.

namespace {

// Unlike ValuesTest, these tests open one database with default DatabaseSettings and no engine
// parameter, and reuse statement texts to see that what is kept follows later changes.
class KeptTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        db = std::make_unique<Database>((dir / "Base").string(), DatabaseSettings{});
    }
    // Runs a statement that takes no values and returns all its rows as text.
    std::vector<std::vector<std::string>> rows(const std::string &sql) { return db->queryAll(sql); }
    TempDir dir;
    std::unique_ptr<Database> db;
};

} // namespace

TEST_F(KeptTest, TableDroppedAndMadeAgainWithOtherColumnsIsReadAfresh) {
    db->exec("CREATE TABLE T1 (A INTEGER, B INTEGER)");
    db->exec("INSERT INTO T1 (A, B) VALUES (3600, 1)");
    const std::string sumText = "SELECT SUM(A) FROM T1";
    // Running both texts now keeps them prepared against the two-column INTEGER table.
    EXPECT_EQ(rows("SELECT * FROM T1"), (std::vector<std::vector<std::string>>{{"3600", "1"}}));
    EXPECT_EQ(rows(sumText), (std::vector<std::vector<std::string>>{{"3600"}}));

    db->exec("DROP TABLE T1");
    // As a statement prepared afresh: the missing table is refused when the cursor is opened.
    EXPECT_THROW(db->query("SELECT * FROM T1"), DbError);
    // T1 comes back with other columns, and A is now a TIME.
    db->exec("CREATE TABLE T1 (A TIME, C VARCHAR(5), D INTEGER)");
    db->exec("INSERT INTO T1 (A, C, D) VALUES ('20:00:00', 'x', 2)");
    db->exec("INSERT INTO T1 (A, C, D) VALUES ('05:00:01', 'y', 3)");
    // The same texts: the new columns, and a sum over what is now a TIME column.
    EXPECT_EQ(
        rows("SELECT * FROM T1 ORDER BY D"),
        (std::vector<std::vector<std::string>>{{"20:00:00", "x", "2"}, {"05:00:01", "y", "3"}}));
    EXPECT_EQ(rows("SELECT * FROM T1"), rows("SELECT * FROM T1 ORDER BY D"));
    // The kept sum text must now add TIME values: 20:00:00 plus 05:00:01 is 25:00:01, shown past
    // 24 hours rather than as a number.
    EXPECT_EQ(rows(sumText), (std::vector<std::vector<std::string>>{{"25:00:01"}}));

    // A column added by a statement is in the next run of a kept one.
    db->exec("ALTER TABLE T1 ADD COLUMN E INTEGER");
    // After ADD COLUMN the kept "SELECT *" text must report A, C, D and E, four columns.
    auto c = db->query("SELECT * FROM T1");
    EXPECT_EQ(c->columnCount(), 4);
}

TEST_F(KeptTest, TableDetachedToMakeRoomIsAttachedAgainWithItsNewRows) {
    // Three tables more than kMaxAttached, each holding its own index as N.
    for (int i = 0; i < Database::kMaxAttached + 3; ++i) {
        const std::string t = "T" + std::to_string(i);
        db->exec("CREATE TABLE " + t + " (N INTEGER)");
        db->exec("INSERT INTO " + t + " (N) VALUES (" + std::to_string(i) + ")");
    }
    const std::string text = "SELECT N FROM T0 WHERE N>=?";
    // The first run keeps the text while T0 is attached.
    EXPECT_EQ(all(*db->query(text, {SqlValue::number(0)})),
              (std::vector<std::vector<std::string>>{{"0"}}));
    // Reading every other table is expected to push T0 out; the assertion that follows makes sure
    // it did.
    for (int i = 1; i < Database::kMaxAttached + 3; ++i)
        rows("SELECT N FROM T" + std::to_string(i));
    const auto attached = db->attachedTables();
    ASSERT_EQ(std::find(attached.begin(), attached.end(), "T0"), attached.end());
    {
        // Rows written meanwhile by another connection.
        Database other((dir / "Base").string(), DatabaseSettings{});
        other.exec("INSERT INTO T0 (N) VALUES (100)");
    }
    // T0 now holds 0 and 100; with N>=1 only 100 qualifies, which proves the kept statement
    // re-attached T0 and saw the row written meanwhile.
    EXPECT_EQ(all(*db->query(text, {SqlValue::number(1)})),
              (std::vector<std::vector<std::string>>{{"100"}}));
}

TEST_F(KeptTest, TwoCursorsOnOneTextReadTheirOwnRows) {
    db->exec("CREATE TABLE T (N INTEGER)");
    for (int i = 1; i <= 5; ++i)
        db->exec("INSERT INTO T (N) VALUES (" + std::to_string(i) + ")");
    const std::string text = "SELECT N FROM T WHERE N>=? ORDER BY N";
    // Cursor a stays open on the text with N>=2 while a second cursor uses the same text.
    auto a = db->query(text, {SqlValue::number(2)});
    ASSERT_TRUE(a->next());
    EXPECT_EQ(a->integer(0), 2);
    {
        // b gets 4 and 5 with its own value and is destroyed at the end of the block, before a is
        // read on.
        auto b = db->query(text, {SqlValue::number(4)});
        EXPECT_EQ(all(*b), (std::vector<std::vector<std::string>>{{"4"}, {"5"}}));
    }
    // Many other statements meanwhile, past what the engine keeps: a's statement stays its own.
    for (int i = 0; i < 100; ++i)
        rows("SELECT N FROM T WHERE N=" + std::to_string(i));
    // a resumes after its first row, 2, and reads 3, 4 and 5, unaffected by b or by the hundred
    // other statements run meanwhile.
    EXPECT_EQ(all(*a), (std::vector<std::vector<std::string>>{{"3"}, {"4"}, {"5"}}));
    // Destroying a before the new query and the DROP TABLE leaves no open cursor on T.
    a.reset();
    EXPECT_EQ(all(*db->query(text, {SqlValue::number(5)})),
              (std::vector<std::vector<std::string>>{{"5"}}));
    // Its table is free again: nothing kept holds it.
    db->exec("DROP TABLE T");
}

TEST_F(KeptTest, OrderCollationSetLaterSortsAKeptStatement) {
    // EXT comes from the installation tables; the names mix a capital, a lower-case "ё" and
    // another capital.
    createInstallationTables(*db);
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (1, 'Иванов')");
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (2, 'ёлкин')");
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (3, 'Абрамов')");
    const std::string text = "SELECT NAME FROM EXT ORDER BY NAME";
    // By bytes "ё" (d1 91) sorts after every other Cyrillic letter here.
    EXPECT_EQ(rows(text),
              (std::vector<std::vector<std::string>>{{"Абрамов"}, {"Иванов"}, {"ёлкин"}}));
    // The Russian text rules are installed after the ORDER BY text was already run once, so the
    // second run shows whether the kept statement picks them up.
    installRussianTextRules(*db);
    EXPECT_EQ(rows(text),
              (std::vector<std::vector<std::string>>{{"Абрамов"}, {"ёлкин"}, {"Иванов"}}));
}

// A1 is read once so a statement on it is kept, then a transaction writes B1; both tables must
// read correctly afterwards.
TEST_F(KeptTest, KeptStatementsLetATransactionDetachItsTables) {
    db->exec("CREATE TABLE A1 (N INTEGER)");
    db->exec("CREATE TABLE B1 (N INTEGER)");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM A1"), (std::vector<std::vector<std::string>>{{"0"}}));
    {
        // The transaction goes out of scope at the end of the block only after commit.
        Transaction tx(*db);
        db->exec("INSERT INTO B1 (N) VALUES (1)");
        tx.commit();
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM A1"), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM B1"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(KeptTest, AnInsertKeptForItsNextRunFollowsItsTableThroughTransactionsAndRemaking) {
    db->exec("CREATE TABLE T (N INTEGER, S VARCHAR(10))");
    const std::string text = "INSERT INTO T (N, S) VALUES (?, ?)";
    // Each transaction begins with the idle table detached: the insert reaches it attached anew.
    for (int round = 0; round < 3; ++round) {
        Transaction tx(*db);
        EXPECT_EQ(db->exec(text, {SqlValue::number(round), SqlValue::text("r")}), 1);
        tx.commit();
    }
    {
        // A separate connection must see all three committed rows.
        Database other((dir / "Base").string(), DatabaseSettings{});
        EXPECT_EQ(other.queryAll("SELECT N, S FROM T ORDER BY N"),
                  (std::vector<std::vector<std::string>>{{"0", "r"}, {"1", "r"}, {"2", "r"}}));
    }
    // Made anew with its columns in another order: the same text fills the new table's columns.
    db->exec("DROP TABLE T");
    // T is made again with S before N; the insert names its columns, so 5 must go to N and "new"
    // to S.
    db->exec("CREATE TABLE T (S VARCHAR(10), N INTEGER)");
    EXPECT_EQ(db->exec(text, {SqlValue::number(5), SqlValue::text("new")}), 1);
    EXPECT_EQ(rows("SELECT S, N FROM T"), (std::vector<std::vector<std::string>>{{"new", "5"}}));
    // Dropped: the insert fails and names no other table.
    db->exec("DROP TABLE T");
    // After the final DROP the kept insert must throw.
    EXPECT_THROW(db->exec(text, {SqlValue::number(6), SqlValue::text("gone")}), DbError);
    // exec with an explicit empty value list on a CREATE TABLE is expected to throw and to leave
    // no table U behind.
    EXPECT_THROW(db->exec("CREATE TABLE U (N INTEGER)", {}), DbError);
    EXPECT_FALSE(db->tableExists("U"));
}

// A sum over a TIME column must come back as a time even on a connection that has not yet seen the
// table.
TEST_F(KeptTest, ASumOverATimeColumnOfATableNotYetAttachedSumsTime) {
    db->exec("CREATE TABLE T1 (A TIME, N INTEGER)");
    db->exec("INSERT INTO T1 (A, N) VALUES ('20:00:00', 1)");
    db->exec("INSERT INTO T1 (A, N) VALUES ('05:00:01', 2)");
    // A new connection learns the column's kind only when the statement attaches the table.
    Database fresh((dir / "Base").string(), DatabaseSettings{});
    // 20:00:00 plus 05:00:01 sums to 25:00:01.
    EXPECT_EQ(fresh.queryAll("SELECT SUM(A) FROM T1"),
              (std::vector<std::vector<std::string>>{{"25:00:01"}}));
    Database another((dir / "Base").string(), DatabaseSettings{});
    // Summing the INTEGER column gives the plain number 1 + 2 = 3, not a time.
    EXPECT_EQ(another.queryAll("SELECT SUM(N) FROM T1"),
              (std::vector<std::vector<std::string>>{{"3"}}));
}
