/*
 * Tests the Russian text rules that installRussianTextRules puts on an SQLite connection. They
 * cover case-insensitive LIKE over Cyrillic and Latin with Ё kept apart from Е, wildcards counted
 * in characters, ESCAPE, NULL results, UPPER and LOWER, and the RU collation in comparisons, ORDER
 * BY and indexes. The RussianText fixture opens an in-memory connection and installs the rules in
 * SetUp, so each test starts with them in place. Its helpers turn result rows into strings, and
 * expectAll also turns a thrown error into text, so a table of cases can check values and error
 * messages alike.
 */
#include "database.h"
#include "russian_text.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kvo;

namespace {

// A NULL first column comes back as this marker, because value() already uses the empty string for
// a statement that returned no rows.
constexpr const char *kNull = "<NULL>";

// A connection with the Russian rules; values come back as text, NULL as kNull.
class RussianText : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a connection
        // that failed to open.
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        // Installed before any test statement, so every LIKE, UPPER, LOWER and COLLATE RU in the
        // tests goes through these rules.
        installRussianTextRules(db);
    }
    void TearDown() override { sqlite3_close(db); }

    void exec(const std::string &sql) {
        char *err = nullptr;
        // sqlite3_exec runs every statement in the text. Its error message is allocated by SQLite,
        // so it is copied before sqlite3_free, and "?" stands in when no message was set.
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql);
        }
    }
    // Every row's first column; throws with SQLite's message when the statement fails.
    std::vector<std::string> column(const std::string &sql) {
        sqlite3_stmt *st = nullptr;
        // Only the first statement is prepared, because the tail pointer is null and the rest of
        // the text is ignored.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // SQLite converts an integer or real column to its text, so a LIKE result reads as "1"
            // or "0". A NULL column yields a null pointer, which is stored as kNull.
            const unsigned char *t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char *>(t) : kNull);
        }
        // The message is copied before finalize, while it still describes the step that stopped
        // the loop.
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        // Stepping normally ends with SQLITE_DONE. Any other code, such as an error raised inside
        // a function on the connection, is thrown with SQLite's message, and expectAll prefixes
        // that message with "error: ".
        if (rc != SQLITE_DONE)
            throw std::runtime_error(msg);
        return out;
    }
    std::string value(const std::string &expr) {
        auto rows = column("SELECT " + expr);
        // Every expression in these tests yields one row, so the empty-result branch only guards
        // against a statement that returns nothing.
        return rows.empty() ? "" : rows.front();
    }

    // Owned by the fixture: opened in SetUp and closed in TearDown.
    sqlite3 *db = nullptr;
};

// One table row: the SQL expression after SELECT and the exact text its value must have.
struct Case {
    const char *expr;
    const char *expect;
};

// EXPECT rather than ASSERT lets every case run after a mismatch, and the streamed expression
// names the failing case in the report.
void expectAll(RussianText &t, const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        std::string got;
        try {
            got = t.value(c.expr);
        } catch (const std::exception &e) {
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, c.expect) << c.expr;
    }
}

} // namespace

// The two empty subclasses share the fixture and only give LIKE tests and ordering tests separate
// suite names.
class RussianLike : public RussianText {};
class RussianOrder : public RussianText {};

// In 'абабв' LIKE '%абв', a matcher that binds "%" to nothing meets "аб" and then fails on the
// third letter. It has to give characters back to "%" and retry until "абв" lines up at the end.
TEST_F(RussianLike, CyrillicAndLatinIgnoreCaseButYoStaysItsOwnLetter) {
    // clang-format off
    expectAll(*this, {
        {"'ж' LIKE 'Ж'",                        "1"},
        {"'Ж' LIKE 'ж'",                        "1"},
        {"'ж' NOT LIKE 'Ж'",                    "0"},
        {"'ЁЛКА' LIKE 'ёлка'",                  "1"},
        {"'ёлка' LIKE 'Ё%'",                    "1"},
        {"'Ёлка' LIKE 'ел%'",                   "0"},   // Ё and Е are different letters
        {"'Елка' LIKE 'ёл%'",                   "0"},
        {"'Москва, ул. Ленина' LIKE '%УЛ%ленина'", "1"},
        {"'Москва' LIKE 'москв'",               "0"},   // no wildcard, whole text
        {"'Dial Street' LIKE 'dIAL%'",          "1"},
        {"char(8490) || 'elvin' LIKE 'k%'",  "1"},   // the Kelvin sign folds to k
        {"'абабв' LIKE '%абв'",                 "1"},   // the "%" has to give back characters
        {"'ааб' LIKE '%аб'",                    "1"},
        {"'абв' LIKE '%аб'",                    "0"},
        {"'' LIKE ''",                          "1"},
        {"'' LIKE '%'",                         "1"},
        {"'' LIKE '_'",                         "0"},
    });
    // clang-format on
}

// Each Cyrillic letter is two bytes in UTF-8, so 'кит' is three characters but six bytes: '___'
// matches it and '______' does not.
TEST_F(RussianLike, UnderscoreIsOneCharacterNotOneByte) {
    // clang-format off
    expectAll(*this, {
        {"'кот' LIKE 'к_т'",        "1"},
        {"'кот' LIKE 'к__т'",       "0"},   // "о" is two bytes
        {"'кит' LIKE '___'",        "1"},
        {"'кит' LIKE '______'",     "0"},
        {"'ёж' LIKE '_Ж'",          "1"},
        {"'d10' LIKE 'D__'",        "1"},
    });
    // clang-format on
}

// In '123' LIKE '12%23', the literal parts need four characters but the text has three, so the
// match fails. In '1223' the "%" takes nothing between "12" and "23", and the match succeeds.
TEST_F(RussianLike, NumberSearchesTakeTheByteRouteAndStayExact) {
    // clang-format off
    expectAll(*this, {
        {"'89161234567' LIKE '%123%'",  "1"},
        {"'8916124567' LIKE '%123%'",   "0"},
        {"'1231' LIKE '%123%'",         "1"},
        {"'123' LIKE '12%23'",          "0"},   // prefix and suffix may not share the "2"
        {"'1223' LIKE '12%23'",         "1"},
        {"'123' LIKE '123'",            "1"},
        {"'1234' LIKE '123'",           "0"},
        {"'12-34-56' LIKE '%2-3%5%'",   "1"},
        {"'12-34-56' LIKE '%5%2-3%'",   "0"},   // pieces in order
        {"'тел. 123-45' LIKE '%123-45'", "1"},
        {"123 LIKE '12_'",              "1"},   // a number is matched as its text
        {"4.5 LIKE '4.5'",              "1"},
    });
    // clang-format on
}

// The ESCAPE argument is counted in characters: 'ж' is one character though two bytes and is
// accepted, while 'ёж', '' and 'ab' are refused with the same message.
TEST_F(RussianLike, EscapeMakesWildcardsLiteralAndIsOneCharacter) {
    // clang-format off
    expectAll(*this, {
        {"'100%' LIKE '100!%' ESCAPE '!'",   "1"},
        {"'1000' LIKE '100!%' ESCAPE '!'",   "0"},
        {"'a_b' LIKE 'A!_B' ESCAPE '!'",     "1"},
        {"'axb' LIKE 'a!_b' ESCAPE '!'",     "0"},
        {"'a!b' LIKE 'a!!b' ESCAPE '!'",     "1"},
        {"'50%' LIKE '50ж%' ESCAPE 'ж'",     "1"},   // a Cyrillic escape character
        {"'50Ж' LIKE '50Ж' ESCAPE 'ж'",      "1"},   // only the exact escape character escapes
        {"'5%' LIKE '5%%' ESCAPE '%'",       "1"},   // an escaping "%" is no wildcard
        {"'55' LIKE '5%%' ESCAPE '%'",       "0"},
        {"'a' LIKE 'a!' ESCAPE '!'",         "0"},   // a lone escape at the end matches nothing
        {"'a' LIKE 'a' ESCAPE 'ab'",         "error: ESCAPE expression must be a single character"},
        {"'a' LIKE 'a' ESCAPE ''",           "error: ESCAPE expression must be a single character"},
        {"'ж' LIKE 'Ж' ESCAPE 'ёж'",         "error: ESCAPE expression must be a single character"},
    });
    // clang-format on
}

// A NULL in any of the three operands yields NULL, and NOT LIKE keeps that NULL instead of turning
// it into 1.
TEST_F(RussianLike, NullInGivesNullOut) {
    // clang-format off
    expectAll(*this, {
        {"NULL LIKE 'a'",               kNull},
        {"'a' LIKE NULL",               kNull},
        {"'a' LIKE 'a' ESCAPE NULL",    kNull},
        {"NULL NOT LIKE 'a'",           kNull},
    });
    // clang-format on
}

// Each row brings its own pattern and escape, so no row may be matched with a pattern or escape
// left from the row before. Row 5 matches only when "!" escapes "%". In row 6 the escape is "#",
// so "!" must appear literally in the text, and 'a%' does not match. Without ESCAPE, 'a!%' needs a
// literal "!", so only rows 1 and 3 match.
TEST_F(RussianLike, PatternFromAColumnIsNotTakenForThePreviousRows) {
    exec("CREATE TABLE t (n INTEGER, s TEXT, p TEXT, e TEXT)");
    exec("INSERT INTO t VALUES (1, 'Ж', 'ж', '!'), (2, 'Ж', 'а', '!'), (3, 'abc', 'A%', '!'),"
         "(4, 'abc', 'b%', '!'), (5, 'a%', 'a!%', '!'), (6, 'a%', 'a!%', '#'), (7, 'ax', 'a!%', "
         "'#')");
    EXPECT_EQ(column("SELECT n FROM t WHERE s LIKE p ESCAPE e ORDER BY n"),
              (std::vector<std::string>{"1", "3", "5"}));
    EXPECT_EQ(column("SELECT n FROM t WHERE s LIKE p ORDER BY n"),
              (std::vector<std::string>{"1", "3"}));
}

TEST_F(RussianLike, CaseSensitiveLikePragmaChangesNothing) {
    exec("PRAGMA case_sensitive_like = 1");
    EXPECT_EQ(value("'ж' LIKE 'Ж'"), "1");
    EXPECT_EQ(value("'a' LIKE 'A'"), "1");
    exec("PRAGMA case_sensitive_like = 0");
    EXPECT_EQ(value("'ж' LIKE 'Ж'"), "1");
}

// Letters change case in both alphabets, including Ё and ё. Digits, punctuation and numbers pass
// through as text.
TEST_F(RussianLike, UpperAndLowerKnowCyrillic) {
    // clang-format off
    expectAll(*this, {
        {"UPPER('привет')",             "ПРИВЕТ"},
        {"LOWER('ПРИВЕТ, МИР!')",       "привет, мир!"},
        {"UPPER('ёлка')",               "ЁЛКА"},
        {"LOWER('ЁЛКА')",               "ёлка"},
        {"UPPER('ул. Ленина, 5а')",     "УЛ. ЛЕНИНА, 5А"},
        {"UPPER('Street 5b')",          "STREET 5B"},
        {"UPPER('straße')",             "STRASSE"},     // the text may grow
        {"UPPER(NULL)",                 kNull},
        {"LOWER(NULL)",                 kNull},
        {"UPPER(12)",                   "12"},
        {"hex(UPPER(CAST(X'61FFD0B662' AS TEXT)))", "41FFD0B642"}, // not UTF-8: bytes kept
    });
    // clang-format on
}

// Comparison is by letter first, with Ё after Е, and case only breaks ties between otherwise equal
// words, small before capital. Cyrillic sorts before Latin, and digits compare as text, so '10' <
// '9'.
TEST_F(RussianOrder, LettersInAlphabetOrderYoAfterYeSmallBeforeCapital) {
    // clang-format off
    expectAll(*this, {
        {"'ель' < 'Ель' COLLATE RU",        "1"},   // case after letter
        {"'Ель' < 'Ёж' COLLATE RU",         "1"},   // Ё is its own letter after Е
        {"'Ехать' < 'Ёж' COLLATE RU",       "1"},
        {"'ёж' < 'Ёж' COLLATE RU",          "1"},
        {"'Ёж' < 'Жук' COLLATE RU",         "1"},
        {"'абрикос' < 'Яблоко' COLLATE RU", "1"},   // bytes put every capital first
        {"'Альфа' < 'Ёлка' COLLATE RU",     "1"},   // bytes put Ё before А
        {"'Альфа' < 'Alpha' COLLATE RU",    "1"},   // Cyrillic before Latin
        {"'10' < '9' COLLATE RU",           "1"},   // digits keep their text order
        {"'9' < 'а' COLLATE RU",            "1"},
        {"'Ель' = 'Ель' COLLATE RU",        "1"},
        {"'a' = char(97, 1) COLLATE RU",    "0"},   // ICU ignores U+0001; equality may not
        {"'a' < char(97, 1) COLLATE RU",    "1"},
        {"'а' = 'А' COLLATE RU",            "0"},
    });
    // clang-format on
}

// The table lives in a separate attached file. The unqualified INSERT INTO NAMES reaches
// NAMES.NAMES because the main database has no table of that name.
TEST_F(RussianOrder, OrderByInAnAttachedTableFile) {
    TempDir dir;
    exec("ATTACH '" + (dir / "NAMES.DAT").string() + "' AS NAMES");
    exec("CREATE TABLE NAMES.NAMES (NAME VARCHAR(30))");
    exec("INSERT INTO NAMES VALUES ('Яблоко'), ('абрикос'), ('Ёж'), ('Ель'), ('ель'), ('Борис'),"
         " ('Жук')");
    const std::vector<std::string> expected = {"абрикос", "Борис", "ель",   "Ель",
                                               "Ёж",      "Жук",   "Яблоко"};
    EXPECT_EQ(column("SELECT NAME FROM NAMES ORDER BY NAME COLLATE RU"), expected);
    // An index kept in that order serves the same sort.
    exec("CREATE INDEX NAMES.NAMES_RU ON NAMES (NAME COLLATE RU)");
    EXPECT_EQ(column("SELECT NAME FROM NAMES ORDER BY NAME COLLATE RU"), expected);
    EXPECT_EQ(column("SELECT NAME FROM NAMES ORDER BY NAME COLLATE RU DESC").front(), "Яблоко");
    // Detaching releases the file before the TempDir goes out of scope at the end of the test.
    exec("DETACH NAMES");
}

// A statement stepped once is active, and installing again while it runs must throw DbError. After
// it is finalized, the rules already on the connection still sort and match.
TEST_F(RussianOrder, RefusedReinstallIsReportedAndLeavesTheRulesWorking) {
    exec("CREATE TABLE t (x TEXT)");
    exec("INSERT INTO t VALUES ('б'), ('А')");
    installRussianTextRules(db); // a second install on an idle connection is fine
    sqlite3_stmt *running = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT x FROM t ORDER BY x COLLATE RU", -1, &running, nullptr),
        SQLITE_OK);
    // This step leaves the statement mid-query, which is the state the reinstall below has to
    // refuse.
    ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
    EXPECT_THROW(installRussianTextRules(db), DbError);
    sqlite3_finalize(running);
    EXPECT_EQ(column("SELECT x FROM t ORDER BY x COLLATE RU"),
              (std::vector<std::string>{"А", "б"}));
    EXPECT_EQ(value("'ж' LIKE 'Ж'"), "1");
    // A null connection is reported as DbError too, rather than passed on to SQLite.
    EXPECT_THROW(installRussianTextRules(nullptr), DbError);
}

// Here the rules are installed through a Database on a directory, not on a raw connection. The
// plain ORDER BY NAME, with no COLLATE, is still expected in Russian order. 'ЕЛЬ' matches "Ель"
// and "ель" but not "Ёж", which gives the count of 2.
TEST(RussianEngine, DirectoryTextSortsAndSearchesRussianThroughTheEngine) {
    TempDir dir;
    // Database is given the Base directory, so the directory has to exist before the constructor
    // runs.
    std::filesystem::create_directory(dir / "Base");
    Database db((dir / "Base").string());
    createInstallationTables(db);
    installRussianTextRules(db);
    db.exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Яблоко'), (2, 'абрикос'), (3, 'Ёж'), "
            "(4, 'Ель'), (5, 'ель'), (6, 'Борис'), (7, 'Жук')");
    std::vector<std::string> names;
    for (const auto &row : db.queryAll("SELECT NAME FROM CONTRA ORDER BY NAME"))
        names.push_back(row.at(0));
    EXPECT_EQ(names,
              (std::vector<std::string>{"абрикос", "Борис", "ель", "Ель", "Ёж", "Жук", "Яблоко"}));
    EXPECT_EQ(db.queryValue("SELECT COUNT(*) FROM CONTRA WHERE NAME LIKE 'ЕЛЬ'"), "2");
    EXPECT_EQ(db.queryValue("SELECT UPPER(NAME) FROM CONTRA WHERE CNTR = 3"), "ЁЖ");
}
