// The number search through the trigram index and the walk by subscriber name give exactly what
// the plain statements give, on both engines, after calls were added, changed and removed
// through the engine; a missing, partial or out-of-step index is built again, never read.
#include "search_statement.h"

#include "database.h"
#include "number_index.h"
#include "pg_test.h"
#include "russian_text.h"
#include "schema.h"
#include "sql_dialect.h"
#include "temp_dir.h"
#include "text_util.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

using namespace kvo;
using kvo::admin::CallCriteria;
namespace search = kvo::admin::search;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Parts the search meets: the shortest the index takes, digits, the "In" of incoming calls in
// any case, LIKE's wildcards and escape, FTS5's quote and operators, SQL's apostrophe, non-ASCII
// text and letters a non-ASCII character folds to.
const char *const kParts[] = {"123",  "12",  "1",   "0000",    "In1",         "in1",  "IN12",
                              "%12",  "1_2", "_12", "1\\2",    "9*",          "*1#",  "#12",
                              "\"12", "'12", "1 2", "12 OR 3", "12345678901", "NEAR", "ж12",
                              "k12",  "s12", "AND", "12-3"};

class NumberSearchTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        std::filesystem::create_directory(dir / "Temp");
        if (GetParam() == Engine::Postgresql)
            KVO_USE_POSTGRESQL(dir.str());
        db = open();
        installRussianTextRules(*db); // as the administrator and the tools search
        createInstallationTables(*db);
    }
    std::unique_ptr<Database> open() { return std::make_unique<Database>(base()); }
    std::string base() const { return (dir / "Base").string() + "/"; }

    // Random calls over several months: many subscribers (some without a row in EXT, some
    // sharing a name, some without one), lines and numbers, a few with no number or subscriber.
    void fill(std::mt19937 &rng, int calls) {
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (100, 'Иванов')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Абрамов')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (102, 'Иванов')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (103, '')");
        db->exec("INSERT INTO EXT (EXT) VALUES (104)");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (105, 'ёж')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (106, 'Яковлев')");
        Transaction t(*db);
        for (int i = 0; i < calls; ++i)
            db->exec(insert(rng));
        t.commit();
    }
    static std::string number(std::mt19937 &rng) {
        static const char *const odd[] = {"In12345", "in123", "IN9000", "12%34",  "1_2_3",
                                          "1\\23",   "*123#", "\"123",  "1'23",   "12 OR 34",
                                          "k123",    "s1234", "ж123",   "NEAR12", ""};
        const int kind = static_cast<int>(rng() % 20);
        if (kind == 0)
            return "NULL";
        if (kind == 1)
            return sqlLiteral(odd[rng() % std::size(odd)]);
        std::string n;
        for (int d = 3 + static_cast<int>(rng() % 10); d > 0; --d)
            n += static_cast<char>('0' + rng() % (kind < 8 ? 3 : 10)); // some dense in 0..2
        return sqlLiteral(n);
    }
    static std::string insert(std::mt19937 &rng) {
        char when[64];
        std::snprintf(when, sizeof when, "'2024-%02u-%02u', '%02u:%02u:%02u'", 1 + rng() % 5,
                      1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60);
        const unsigned ext = rng() % 12;
        return "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES (" +
               std::string(when) + ", " + (ext == 11 ? "NULL" : std::to_string(100 + ext)) +
               ", '0" + std::to_string(rng() % 4) + "', " + number(rng) + ", '00:0" +
               std::to_string(rng() % 10) + ":00', 'A')";
    }
    // Changes and removals through the engine, so the triggers (or the server's index) follow.
    void churn(std::mt19937 &rng, int n) {
        const long long top = std::stoll(db->queryValue("SELECT MAX(AVT) FROM DIAL"));
        for (int i = 0; i < n; ++i) {
            const std::string avt = std::to_string(1 + rng() % top);
            switch (rng() % 5) {
            case 0:
                db->exec("DELETE FROM DIAL WHERE AVT=" + avt);
                break;
            case 4: // a call renumbered past the index's mark or below every call
                db->exec("UPDATE DIAL SET AVT=" + std::string(rng() % 2 ? "AVT+1000000" : "-AVT") +
                         " WHERE AVT=" + avt);
                break;
            case 1:
                db->exec("UPDATE DIAL SET DIAL=" + number(rng) + " WHERE AVT=" + avt);
                break;
            case 2:
                db->exec("UPDATE DIAL SET DURATION='00:00:07', EXT=101 WHERE AVT=" + avt);
                break;
            default:
                db->exec(insert(rng));
            }
        }
    }
    Rows rows(const QStringList &lines) {
        return db->queryAll(lines.join(QLatin1Char('\n')).toStdString());
    }

    TempDir dir;
    std::unique_ptr<Database> db;
};

CallCriteria part(const char *p) {
    CallCriteria c;
    c.dial = QString::fromUtf8(p);
    return c;
}

TEST_P(NumberSearchTest, EveryPartFindsWhatLikeFindsInTheSameOrder) {
    std::mt19937 rng(20241213);
    fill(rng, 2500);
    // A search brings the index up to the newest call; the changes after it go through the
    // triggers (calls at or below the mark) or stay past the mark (new calls).
    search::accessFor(*db, "DIAL", part("123"));
    churn(rng, 600);
    const QStringList orders = {search::kDefaultOrder, search::sortOrderFor("DIAL"),
                                search::sortOrderFor("DAT_RING"), search::sortOrderFor("EXT"),
                                search::kNameOrder};
    auto compare = [&](const CallCriteria &c, search::Access access) {
        // The trigram table read for the calls, or only testing the entries of an order's index;
        // on the server the LIKE past its trigram index, planned for the first rows.
        for (const bool broad : {false, true}) {
            access.broadPart = broad && access.numberIndex;
            access.serverWalk = broad;
            for (const QString &order : orders)
                EXPECT_EQ(rows(search::statement("DIAL", c, order, access)),
                          rows(search::statement("DIAL", c, order)))
                    << order.toStdString() << (broad ? ", broad" : "");
        }
        // Without another criterion counted from the trigram table alone.
        EXPECT_EQ(rows(search::countStatement("DIAL", c, access)),
                  rows(search::countStatement("DIAL", c)));
    };
    const bool sqlite = GetParam() == Engine::Sqlite;
    for (const bool caughtUp : {false, true}) {
        for (const char *p : kParts) {
            SCOPED_TRACE(std::string(p) + (caughtUp ? ", caught up" : ", calls past the mark"));
            for (const bool whole : {false, true}) {
                CallCriteria c = part(p);
                c.dialWhole = whole;
                search::Access access;
                access.numberIndex = sqlite && !whole && number_index::answers(p);
                if (caughtUp) {
                    access = search::accessFor(*db, "DIAL", c);
                    EXPECT_EQ(access.numberIndex, sqlite && !whole && number_index::answers(p));
                }
                compare(c, access);
                c.ext = "100";
                compare(c, access);
            }
        }
    }
    // A few parts find something, so the comparisons above compared rows.
    EXPECT_GT(rows(search::statement("DIAL", part("123"))).size(), 50u);
    EXPECT_GT(rows(search::statement("DIAL", part("In1"))).size(), 5u);
}

// The walk gives the calls in the order of the plain statement sorted by name, ties included,
// also with the number index or a subscriber narrowing it.
TEST_P(NumberSearchTest, WalkByNameListsTheCallsInNameOrder) {
    std::mt19937 rng(7);
    fill(rng, 800);
    churn(rng, 100);
    for (const CallCriteria &c :
         {CallCriteria{}, part("12"), part("123"), CallCriteria{.ext = "102"}}) {
        SCOPED_TRACE(c.dial.toStdString());
        const search::Access access = search::accessFor(*db, "DIAL", c, search::kNameOrder);
        EXPECT_EQ(rows(search::statement("DIAL", c, search::kNameOrder, access)),
                  rows(search::statement("DIAL", c, search::kNameOrder)));
    }
}

// On the server the number part is LIKE alone; the engine made the GIN index that serves it. A
// part few calls hold is read through it; for one many calls hold the server walks the order's
// index instead, testing each call, rather than fetching and sorting them all.
TEST_P(NumberSearchTest, ServerReadsARarePartThroughItsTrigramIndexAndWalksForABroadOne) {
    if (GetParam() != Engine::Postgresql)
        GTEST_SKIP() << "the SQLite index is read through its own statement (tests above)";
    std::mt19937 rng(3);
    fill(rng, 300);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                             "AND indexname = 'dial_dial_trgm'"),
              "1");
    // Enough calls that the planner weighs its plans as on a real table: "123" in one in
    // twenty, "4449" in a few in ten thousand. Stored past the engine's triggers: the summaries
    // play no part here.
    PGconn *c = PQconnectdb(databaseSettingsFor(base()).connection.c_str());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    auto run = [&](const std::string &sql) {
        PGresult *r = PQexec(c, sql.c_str());
        std::string out;
        for (int i = 0; i < PQntuples(r); ++i)
            out += std::string(PQgetvalue(r, i, 0)) + "\n";
        EXPECT_NE(PQresultStatus(r), PGRES_FATAL_ERROR) << sql << "\n" << PQerrorMessage(c);
        PQclear(r);
        return out;
    };
    run("ALTER TABLE dial DISABLE TRIGGER USER");
    run("INSERT INTO dial (dat_ring, tim_ring, ext, co, dial, duration, cd) SELECT "
        "to_char(date '2024-01-01' + i / 1000, 'YYYY-MM-DD'), '10:00:00', 100 + i % 7, '01', "
        "CASE WHEN i % 20 = 0 THEN '555123' WHEN i % 9973 = 0 THEN '4449' ELSE '8' || i END, "
        "'00:01:00', 'A' FROM generate_series(1, 100000) AS i");
    run("ALTER TABLE dial ENABLE TRIGGER USER");
    run("ANALYZE dial");
    sql::PostgresOptions o;
    o.russianLike = true;
    o.isNotNullColumn = [](std::string_view column) { return equalsNoCase(column, "AVT"); };
    const struct {
        const char *part;
        QString order; // empty: the count
        bool walks;
    } cases[] = {
        {"123", search::kDefaultOrder, true},
        {"123", search::sortOrderFor("AVT"), true},
        {"123", search::sortOrderFor("DAT_RING"), true},
        {"123", search::sortOrderFor("EXT"), false}, // a page fetched for each call tested
        {"4449", search::kDefaultOrder, false},
        {"4449", search::sortOrderFor("DAT_RING"), false},
        {"1234", {}, false},
        {"123", {}, false}, // read from the number counts (test_number_counts.cpp)
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.part) + " " + k.order.toStdString());
        const CallCriteria crit = part(k.part);
        const search::Access access = search::accessFor(*db, "DIAL", crit, k.order);
        EXPECT_EQ(access.serverWalk, k.walks && !k.order.isEmpty());
        const QStringList lines = k.order.isEmpty()
                                      ? search::countStatement("DIAL", crit, access)
                                      : search::statement("DIAL", crit, k.order, access);
        const std::string sent =
            sql::translatePostgres(lines.join(QLatin1Char(' ')).toStdString(), o).sql;
        const std::string plan = run("EXPLAIN " + sent);
        EXPECT_EQ(access.numberCounts, std::string(k.part).size() == 3);
        if (k.order.isEmpty() && access.numberCounts) {
            EXPECT_NE(plan.find("dial$tri_pkey"), std::string::npos) << sent << "\n" << plan;
        } else if (k.walks) {
            EXPECT_EQ(plan.find("dial_dial_trgm"), std::string::npos) << sent << "\n" << plan;
            EXPECT_NE(plan.find("Index Scan"), std::string::npos) << sent << "\n" << plan;
            EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << sent << "\n" << plan;
        } else {
            EXPECT_NE(plan.find("dial_dial_trgm"), std::string::npos) << sent << "\n" << plan;
        }
    }
    PQfinish(c);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, NumberSearchTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgresql),
                         kvo_test::EngineName());

// The index's file as another program (or an older installation) may have left it.
class NumberIndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        std::filesystem::create_directory(dir / "Temp");
        db = std::make_unique<Database>(base());
        createInstallationTables(*db);
        for (int i = 0; i < 50; ++i)
            db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, DIAL) VALUES ('2024-01-01', "
                     "'10:00:00', 100, '81234" +
                     std::to_string(i) + "')");
        number_index::formFor(*db, "DIAL"); // a search: the index now holds all fifty
        db.reset();
    }
    std::string base() const { return (dir / "Base").string() + "/"; }
    // Statements straight on the files, past the engine: the table's, with its side file
    // attached as the engine attaches it.
    void raw(const std::string &sql) {
        sqlite3 *f = nullptr;
        ASSERT_EQ(sqlite3_open((base() + "DIAL.DAT").c_str(), &f), SQLITE_OK);
        const std::string side = "ATTACH '" + base() + "DIAL.SUM' AS \"DIAL$S\"";
        ASSERT_EQ(sqlite3_exec(f, side.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(f, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(f);
    }
    // What a search for "1234" finds through the index once the engine met the file again.
    std::string foundThroughIndex() {
        db = std::make_unique<Database>(base());
        const CallCriteria c = part("1234");
        const search::Access access = search::accessFor(*db, "DIAL", c);
        EXPECT_TRUE(access.numberIndex);
        return db->queryValue(
            search::countStatement("DIAL", c, access).join(QLatin1Char('\n')).toStdString());
    }
    std::string errorLog() {
        std::ifstream in((dir / "Temp" / "Error.log").string());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempDir dir;
    std::unique_ptr<Database> db;
};

TEST_F(NumberIndexFileTest, TableOfAnOlderInstallationGetsItsIndexOnFirstAttach) {
    // No side file; the index of an older making, and its mark, in the table's own file.
    raw("DETACH \"DIAL$S\"; DROP TRIGGER \"DIAL$CI\"; DROP TRIGGER \"DIAL$CU\"; DROP TRIGGER "
        "\"DIAL$CD\"; DROP TABLE \"DIAL$CHANGES\"; DROP TABLE \"DIAL$QUEUED\"; CREATE VIRTUAL "
        "TABLE \"DIAL$NUMBERS\" USING fts5(DIAL, content='DIAL', content_rowid='AVT', "
        "tokenize='trigram'); CREATE TABLE \"DIAL$NUMBERS_AT\" (AVT, SEEN); INSERT INTO "
        "\"DIAL$NUMBERS_AT\" VALUES (999999, 0)");
    for (const char *file : {"DIAL.SUM", "DIAL.SUM-wal", "DIAL.SUM-shm"})
        std::filesystem::remove(dir / "Base" / file);
    raw("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, DIAL) VALUES ('2024-01-02', '10:00:00', 100, "
        "'991234')");
    EXPECT_EQ(foundThroughIndex(), "51"); // the fifty calls and the new one
    EXPECT_EQ(errorLog(), "");            // nothing was damaged: it was never there
}

// A call stored past the mark costs the capture no index work; a statement made before it
// still finds it, and the next search adds it to the index.
TEST_F(NumberIndexFileTest, CallsStoredAfterTheLastSearchAreFoundAndThenIndexed) {
    db = std::make_unique<Database>(base());
    const CallCriteria c = part("1234");
    const search::Access access = search::accessFor(*db, "DIAL", c);
    ASSERT_TRUE(access.numberIndex);
    const std::string count =
        search::countStatement("DIAL", c, access).join(QLatin1Char('\n')).toStdString();
    const std::string inIndex = "SELECT COUNT(*) FROM \"DIAL$NUMBERS\" WHERE \"DIAL$NUMBERS\" "
                                "MATCH '\"1234\"'";
    db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, DIAL) VALUES ('2024-01-02', '10:00:00', "
             "100, '991234')");
    EXPECT_EQ(db->queryValue(inIndex), "50");
    EXPECT_EQ(db->queryValue(count), "51");
    // Changed and removed past the mark: nothing in the index to follow.
    db->exec("UPDATE DIAL SET DIAL='7' WHERE DIAL='991234'");
    EXPECT_EQ(db->queryValue(count), "50");
    db->exec("UPDATE DIAL SET DIAL='5551234' WHERE DIAL='7'");
    search::accessFor(*db, "DIAL", c);
    EXPECT_EQ(db->queryValue(inIndex), "51");
    // Changed, removed and stored again at or below it: queued, found by a statement made
    // before, and put in by the next search.
    db->exec("DELETE FROM DIAL WHERE DIAL='5551234'");
    db->exec("DELETE FROM DIAL WHERE AVT = 2");
    db->exec("UPDATE DIAL SET DIAL='1234' || DIAL WHERE AVT = 3");
    db->exec("UPDATE DIAL SET DIAL='000' WHERE AVT = 4");
    db->exec("UPDATE DIAL SET DIAL='991234' WHERE AVT = 4");
    EXPECT_EQ(db->queryValue(count), "49");
    db->exec("INSERT INTO DIAL (AVT, DAT_RING, TIM_RING, EXT, DIAL) VALUES (2, '2024-01-02', "
             "'10:00:00', 100, '881234')");
    EXPECT_EQ(db->queryValue(count), "50");
    search::accessFor(*db, "DIAL", c);
    EXPECT_EQ(db->queryValue(inIndex), "50");
    EXPECT_EQ(db->queryValue(count), "50");
    db.reset();
    raw("INSERT INTO \"DIAL$NUMBERS\"(\"DIAL$NUMBERS\") VALUES ('integrity-check')");
}

// The index loses its mark (a reader fallen too far behind the change queue) after a search made
// its statements, and the queue the changes it has not taken in: the statements read every call.
TEST_F(NumberIndexFileTest, StatementsMadeBeforeTheMarkWasTakenAwayFindEveryCall) {
    db = std::make_unique<Database>(base());
    const CallCriteria c = part("1234");
    const search::Access access = search::accessFor(*db, "DIAL", c);
    ASSERT_TRUE(access.numberIndex);
    auto text = [](const QStringList &lines) {
        return lines.join(QLatin1Char('\n')).toStdString();
    };
    const std::string count = text(search::countStatement("DIAL", c, access));
    const std::string list = text(search::statement("DIAL", c, search::kDefaultOrder, access));
    db->exec("UPDATE DIAL SET DIAL='7' WHERE AVT=1");
    db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, DIAL) VALUES ('2024-01-02', '10:00:00', "
             "100, '991234')");
    db->exec("DELETE FROM \"" + number_index::markName("DIAL") + "\"");
    db->exec("DELETE FROM \"" + number_index::queueName("DIAL") + "\"");
    EXPECT_EQ(db->queryValue(count), "50");
    EXPECT_EQ(db->queryAll(list), db->queryAll(text(search::statement("DIAL", c))));
}

TEST_F(NumberIndexFileTest, DamagedIndexIsBuiltAgainNeverRead) {
    const struct {
        const char *name;
        const char *damage;
    } cases[] = {
        // A trigger gone: calls stored meanwhile are missing from the index.
        {"insert trigger dropped",
         "DROP TRIGGER \"DIAL$CI\"; INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, DIAL) "
         "VALUES ('2024-01-02', '10:00:00', 100, '991234')"},
        // The index's newest call is not the table's: out of step.
        {"newest call missing",
         "DELETE FROM \"DIAL$NUMBERS_docsize\" WHERE id = (SELECT MAX(id) FROM "
         "\"DIAL$NUMBERS_docsize\")"},
        {"shadow table dropped", "DROP TABLE \"DIAL$NUMBERS_docsize\""},
        // One of an older making left in the table's file, which a statement would read first.
        {"index in the table's file",
         "CREATE VIRTUAL TABLE main.\"DIAL$NUMBERS\" USING fts5(DIAL)"},
        // An index of another making under the same name.
        {"other tokenizer",
         "DROP TABLE \"DIAL$NUMBERS\"; CREATE VIRTUAL TABLE "
         "\"DIAL$S\".\"DIAL$NUMBERS\" USING fts5(DIAL, content='DIAL', content_rowid='AVT')"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(dir / "Base");
        std::filesystem::remove(dir / "Temp" / "Error.log");
        SetUp();
        raw(k.damage);
        const std::string expected =
            std::string(k.damage).find("991234") != std::string::npos ? "51" : "50";
        EXPECT_EQ(foundThroughIndex(), expected);
        EXPECT_NE(errorLog().find("number index was damaged"), std::string::npos);
        // Built again: sound for FTS5's own check against the calls.
        raw("INSERT INTO \"DIAL$NUMBERS\"(\"DIAL$NUMBERS\") VALUES ('integrity-check')");
        db.reset();
    }
}

TEST(NumberIndexRules, PartsTheIndexAnswersAndTheirQuery) {
    EXPECT_FALSE(number_index::answers("12"));
    EXPECT_TRUE(number_index::answers("123"));
    EXPECT_TRUE(number_index::answers("In1"));
    EXPECT_FALSE(number_index::answers("ж12")); // folds by other rules than LIKE's
    EXPECT_FALSE(number_index::answers("1k2")); // U+212A folds to k
    EXPECT_EQ(number_index::matchQuery("1\"2 OR 3"), "\"1\"\"2 OR 3\"");
}

} // namespace
