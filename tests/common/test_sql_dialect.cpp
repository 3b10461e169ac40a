/*
 * Tests kvo::sql::translate and its Postgres counterpart, which rewrite the program's SQL
 * statements into the form that is executed. translate takes the statement and a predicate that
 * marks time columns, plus an optional collation name and text-column predicate. It returns the
 * rewritten sql, the tables the statement names, the statement kind and, for CREATE and DROP, the
 * table. The tests check that rewriting touches only real tokens, never literals or comments, that
 * each text holds one allowed statement, and that CREATE and DROP accept only plain table names.
 */
#include "sql_dialect.h"

#include <gtest/gtest.h>

using namespace kvo::sql;

namespace {
// Only these two names count as time columns, so SUM(TS) stays a plain SUM.
bool timeColumn(std::string_view c) {
    return c == "DURATION" || c == "TIM_RING";
}
} // namespace

// Only whole keyword tokens outside string literals change, so DESCENDINGX is left alone. SUM
// becomes KVO_SUM_TIME only when its sole argument is a time column, so SUM(DURATION + 1) stays
// SUM.
TEST(SqlDialect, TranslatesOutsideLiteralsOnly) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"SELECT * FROM DIAL D ORDER BY D.AVT DESCENDING",
         "SELECT * FROM DIAL D ORDER BY D.AVT DESC"},
        {"SELECT NAME FROM CO ORDER BY NAME ascending", "SELECT NAME FROM CO ORDER BY NAME ASC"},
        {"INSERT INTO TARIF (ZONE) VALUES ('ORDER ASCENDING')",
         "INSERT INTO TARIF (ZONE) VALUES ('ORDER ASCENDING')"},
        {"SELECT 'it''s DESCENDING' FROM X", "SELECT 'it''s DESCENDING' FROM X"},
        {"SELECT SUM(D.DURATION) RES FROM DIAL D",
         "SELECT KVO_SUM_TIME(D.DURATION) RES FROM DIAL D"},
        {"SELECT SUM ( DURATION ) FROM DIAL", "SELECT KVO_SUM_TIME ( DURATION ) FROM DIAL"},
        {"SELECT SUM(TS) FROM TARIF", "SELECT SUM(TS) FROM TARIF"},
        {"SELECT SUM(DURATION + 1) FROM DIAL", "SELECT SUM(DURATION + 1) FROM DIAL"},
        {"SELECT 'SUM(DURATION)' FROM DIAL", "SELECT 'SUM(DURATION)' FROM DIAL"},
        {"SELECT DESCENDINGX FROM T", "SELECT DESCENDINGX FROM T"},
    };
    // Each case checks only the sql field, so a difference in spacing or case fails the test.
    for (const auto &c : cases)
        EXPECT_EQ(translate(c.in, timeColumn).sql, c.out) << c.in;
}

// Tables are listed in order of appearance and upper-cased, including those in joins and
// subqueries. Words inside literals, such as 'FROM CO', are not counted.
TEST(SqlDialect, FindsTheTablesAStatementNames) {
    struct Case {
        const char *sql;
        std::vector<std::string> tables;
    } cases[] = {
        {"SELECT E.EXT, E.NAME, COUNT(D.AVT) RES FROM EXT E, DIAL2 D WHERE E.EXT = D.EXT",
         {"EXT", "DIAL2"}},
        {"SELECT K.NAME FROM CONTRA K, CO C, DIAL D\nWHERE C.CNTR = K.CNTR",
         {"CONTRA", "CO", "DIAL"}},
        {"SELECT D.*, E.NAME FROM DIAL D LEFT JOIN EXT E ON D.EXT = E.EXT", {"DIAL", "EXT"}},
        {"INSERT INTO BUFFER (SREAD) VALUES ('FROM CO')", {"BUFFER"}},
        {"UPDATE ext SET NAME = 'x' WHERE EXT = 1", {"EXT"}},
        {"DELETE FROM BUFFER WHERE AVT = 3", {"BUFFER"}},
        {"SELECT COUNT(*) FROM TARIF WHERE CNTR IN (SELECT CNTR FROM CONTRA)", {"TARIF", "CONTRA"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(translate(c.sql, timeColumn).tables, c.tables) << c.sql;
}

// In a CREATE TABLE, AUTOINC becomes an INTEGER autoincrement key, and VARCHAR(28) becomes a
// length check. The UNIQUE PRIMARY KEY clause is dropped, and the table is created as DIAL4 inside
// a schema also named DIAL4. The rfind from position 0 checks that the text starts with that
// prefix.
TEST(SqlDialect, CreateTableOfACallTable) {
    auto t = translate("CREATE TABLE DIAL4 (\nAVT AUTOINC, DAT_RING DATE, TIM_RING TIME, EXT "
                       "SMALLINT,\nCO VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5)\n"
                       "UNIQUE PRIMARY KEY (AVT))",
                       timeColumn);
    EXPECT_EQ(t.kind, StatementKind::CreateTable);
    EXPECT_EQ(t.table, "DIAL4");
    EXPECT_NE(t.sql.find("\"AVT\" INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos);
    EXPECT_NE(t.sql.find("length(\"DIAL\") <= 28"), std::string::npos);
    EXPECT_EQ(t.sql.find("UNIQUE"), std::string::npos);
    EXPECT_EQ(t.sql.rfind("CREATE TABLE \"DIAL4\".\"DIAL4\" (", 0), 0u);
}

// DROP upper-cases the name and allows one trailing ";". A non-numeric length, an unclosed column
// list, a missing column list and extra words after the name all throw invalid_argument.
TEST(SqlDialect, DropAndBrokenCreate) {
    auto d = translate("drop table dial2", timeColumn);
    EXPECT_EQ(d.kind, StatementKind::DropTable);
    EXPECT_EQ(d.table, "DIAL2");
    EXPECT_THROW(translate("DROP TABLE DIAL (копия)", timeColumn), std::invalid_argument);
    EXPECT_EQ(translate("DROP TABLE DIAL2;", timeColumn).kind, StatementKind::DropTable);
    EXPECT_THROW(translate("CREATE TABLE X (A VARCHAR(z))", timeColumn), std::invalid_argument);
    EXPECT_THROW(translate("CREATE TABLE X (A VARCHAR(5)", timeColumn), std::invalid_argument);
    EXPECT_THROW(translate("CREATE TABLE X", timeColumn), std::invalid_argument);
}

// A name must be a plain identifier. Spaces, dots, slashes, brackets, a leading digit or a missing
// name are refused even inside quotes, while a quoted plain name is accepted and upper-cased.
TEST(SqlDialect, CreateAndDropTakePlainTableNamesOnly) {
    const char *refused[] = {
        "DROP TABLE \"DIAL (копия)\"",
        "DROP TABLE \"DIAL.old\"",
        "DROP TABLE \"../BOOK\"",
        "CREATE TABLE \"../evil\" (A INTEGER)",
        "CREATE TABLE \"/tmp/evil\" (A INTEGER)",
        "CREATE TABLE [a b] (A INTEGER)",
        "CREATE TABLE 9DIAL (A INTEGER)",
        "CREATE TABLE (A INTEGER)",
        "DROP TABLE",
    };
    for (const char *sql : refused)
        EXPECT_THROW(translate(sql, timeColumn), std::invalid_argument) << sql;
    EXPECT_EQ(translate("CREATE TABLE \"dial7\" (A INTEGER)", timeColumn).table, "DIAL7");
}

// A single ";" may end the text when only whitespace or comments follow it, and a ";" inside a
// literal does not count. A second statement, an empty one, or a ";" after a line comment has
// ended is refused, as are ATTACH, DETACH, VACUUM INTO and CREATE ... AS.
TEST(SqlDialect, OneStatementPerText) {
    const char *accepted[] = {
        "DELETE FROM BUFFER;",
        "DELETE FROM BUFFER ;  \n\t",
        "DELETE FROM BUFFER; -- it's done",
        "DELETE FROM BUFFER; /* one; two */",
        "INSERT INTO BOOK (FIO) VALUES ('a; DROP TABLE DIAL')",
        "DROP TABLE DIAL2; -- gone",
        "CREATE TABLE DIAL5 (A INTEGER);",
    };
    for (const char *sql : accepted)
        EXPECT_NO_THROW(translate(sql, timeColumn)) << sql;
    const char *refused[] = {
        "INSERT INTO BUFFER (SREAD) VALUES ('x'); DROP TABLE DIAL",
        "SELECT 1; SELECT 2",
        "SELECT 1;;",
        "DELETE FROM BUFFER -- it's\n; DELETE FROM BOOK",
        "SELECT [it's]; DELETE FROM BOOK",
        "CREATE TABLE DIAL5 (A INTEGER); DROP TABLE DIAL",
        "CREATE TABLE DIAL5 (A INTEGER) AS SELECT 1",
        "ATTACH DATABASE '/etc/passwd' AS P",
        "DETACH DATABASE DIAL",
        "VACUUM INTO '/tmp/copy.db'",
    };
    for (const char *sql : refused)
        EXPECT_THROW(translate(sql, timeColumn), std::invalid_argument) << sql;
}

TEST(SqlDialect, CommentsAreNeitherLiteralsNorTranslated) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        // An apostrophe in a comment must not swallow the rest as a literal.
        {"SELECT * FROM CO -- it's\nORDER BY CO DESCENDING",
         "SELECT * FROM CO -- it's\nORDER BY CO DESC"},
        {"SELECT * FROM CO /* it's */ ORDER BY CO DESCENDING",
         "SELECT * FROM CO /* it's */ ORDER BY CO DESC"},
        {"SELECT * FROM CO -- ORDER BY CO DESCENDING",
         "SELECT * FROM CO -- ORDER BY CO DESCENDING"},
        {"SELECT '-- x' FROM CO ORDER BY CO DESCENDING", "SELECT '-- x' FROM CO ORDER BY CO DESC"},
        {"SELECT SUM(/* c */ DURATION) FROM DIAL",
         "SELECT KVO_SUM_TIME(/* c */ DURATION) FROM DIAL"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(translate(c.in, timeColumn).sql, c.out) << c.in;
    // Whitespace gets its own tokens, so the text splits into A, space, comment, newline, B, space
    // and comment, which is 7 tokens. The line comment stops before the newline.
    auto t = tokenize("A -- x'\nB /* y' */");
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[2].kind, TokenKind::Comment);
    EXPECT_EQ(t[2].text, "-- x'");
    EXPECT_EQ(t[6].kind, TokenKind::Comment);
}

// After each bare text column in ORDER BY, optionally qualified or quoted, the collation is
// inserted before ASC, DESC, NULLS, LIMIT or a trailing comment. This also happens in subqueries.
// It is skipped where COLLATE is already given, for expressions such as UPPER(NAME) and for column
// numbers.
TEST(SqlDialect, OrderByTextColumnsGetTheOrderCollation) {
    auto textColumn = [](std::string_view c) { return c == "NAME" || c == "FIO" || c == "ZONE"; };
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"SELECT * FROM CO ORDER BY NAME", "SELECT * FROM CO ORDER BY NAME COLLATE RU"},
        {"SELECT * FROM CO C ORDER BY C.NAME DESCENDING, C.CO",
         "SELECT * FROM CO C ORDER BY C.NAME COLLATE RU DESC, C.CO"},
        {"SELECT * FROM BOOK ORDER BY \"FIO\" ASC NULLS LAST, NAME;",
         "SELECT * FROM BOOK ORDER BY \"FIO\" COLLATE RU ASC NULLS LAST, NAME COLLATE RU;"},
        {"SELECT * FROM CO ORDER BY NAME COLLATE BINARY",
         "SELECT * FROM CO ORDER BY NAME COLLATE BINARY"},
        {"SELECT * FROM CO ORDER BY UPPER(NAME), 2", "SELECT * FROM CO ORDER BY UPPER(NAME), 2"},
        {"SELECT * FROM TARIF ORDER BY ZONE LIMIT 5",
         "SELECT * FROM TARIF ORDER BY ZONE COLLATE RU LIMIT 5"},
        {"SELECT * FROM CO WHERE CO IN (SELECT CO FROM CO ORDER BY NAME) ORDER BY CO",
         "SELECT * FROM CO WHERE CO IN (SELECT CO FROM CO ORDER BY NAME COLLATE RU) ORDER BY CO"},
        {"SELECT 'ORDER BY NAME' FROM CO", "SELECT 'ORDER BY NAME' FROM CO"},
        {"SELECT * FROM CO ORDER BY NAME -- by name",
         "SELECT * FROM CO ORDER BY NAME COLLATE RU -- by name"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(translate(c.in, timeColumn, "RU", textColumn).sql, c.out) << c.in;
    // An empty collation name turns the insertion off.
    EXPECT_EQ(translate("SELECT * FROM CO ORDER BY NAME", timeColumn, "", textColumn).sql,
              "SELECT * FROM CO ORDER BY NAME");
}

// A sum over a quoted TIME column is one expression to every pass after it; ties on a call table
// still sort by the key.
TEST(SqlDialect, PostgresSumOverATimeColumnInOrderBy) {
    // AVT is marked as a not-null column, and the expected text ends with DIAL.AVT as the final
    // sort key.
    PostgresOptions o;
    o.isTimeColumn = timeColumn;
    o.isNotNullColumn = [](std::string_view c) { return c == "AVT"; };
    const std::string sum = "to_char(make_interval(secs => CAST(SUM(EXTRACT(EPOCH FROM "
                            "CAST(\"DURATION\" AS time))) AS double precision)), 'HH24:MI:SS')";
    // The sum converts each time to seconds, adds them up and formats the total back as
    // HH24:MI:SS. The same text appears again in ORDER BY, followed by NULLS FIRST, which is where
    // SQLite puts NULLs in an ascending sort.
    EXPECT_EQ(
        translatePostgres("SELECT SUM(\"DURATION\") FROM DIAL ORDER BY SUM(\"DURATION\")", o).sql,
        "SELECT " + sum + " FROM DIAL ORDER BY " + sum + " NULLS FIRST, DIAL.AVT");
}
