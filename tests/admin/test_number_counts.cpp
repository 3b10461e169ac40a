// The count of a three-character number part from the server's number counts equals LIKE's,
// after calls were stored, changed (number, day) and removed through the engine, under both of
// the engine's LIKE rules; counts missing, damaged or out of step are built again, never read;
// counts that cannot be built leave the count to LIKE, with the reason in the error log.
#include "search_statement.h"

#include "database.h"
#include "number_counts.h"
#include "pg_test.h"
#include "russian_text.h"
#include "schema.h"
#include "temp_dir.h"
#include "text_util.h"

#include <libpq-fe.h>

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>

using namespace kvo;
using kvo::admin::CallCriteria;
namespace search = kvo::admin::search;

namespace {

class NumberCountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        std::filesystem::create_directory(dir / "Temp");
        KVO_USE_POSTGRESQL(dir.str());
        db = open(true);
        createInstallationTables(*db);
    }
    void TearDown() override {
        if (raw_)
            PQfinish(raw_);
    }
    // A connection of the engine; russianRules: LIKE by the administrator's rules, else by ASCII.
    // A server connection of its own (a name no other has), which looks at the counts afresh:
    // the engine keeps what a pooled connection learnt of them.
    std::unique_ptr<Database> open(bool russianRules) {
        static int opened = 0;
        const std::string base = (dir / "Base").string() + "/";
        DatabaseSettings s = databaseSettingsFor(base);
        s.connection += " application_name=kvo_counts_" + std::to_string(++opened);
        auto d = std::make_unique<Database>(base, s);
        if (russianRules)
            installRussianTextRules(*d);
        return d;
    }
    // A connection past the engine, for damage as another program may leave it.
    std::string raw(const std::string &sql) {
        if (!raw_)
            raw_ =
                PQconnectdb(databaseSettingsFor((dir / "Base").string() + "/").connection.c_str());
        PGresult *r = PQexec(raw_, sql.c_str());
        EXPECT_NE(PQresultStatus(r), PGRES_FATAL_ERROR) << sql << "\n" << PQerrorMessage(raw_);
        std::string out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return out;
    }

    // Numbers of 3 to 12 characters, many dense in a few digits (so pieces repeat within a
    // number and across calls), some with letters, '#', '*', a space or Cyrillic; a few too short
    // for any piece, empty or NULL.
    static std::string number(std::mt19937 &rng) {
        static const char *const odd[] = {"In12345", "in123",   "*123#", "#*#*#", "12 3",
                                          "ж123ж",   "1212121", "12",    "",      "1"};
        const int kind = static_cast<int>(rng() % 16);
        if (kind == 0)
            return "NULL";
        if (kind == 1)
            return sqlLiteral(odd[rng() % std::size(odd)]);
        std::string n;
        for (int d = 3 + static_cast<int>(rng() % 10); d > 0; --d)
            n += static_cast<char>('0' + rng() % (kind < 8 ? 3 : 10));
        return sqlLiteral(n);
    }
    // A day of several, or none.
    static std::string day(std::mt19937 &rng) {
        const unsigned d = rng() % 13;
        return d == 12 ? "NULL" : "'2024-03-0" + std::to_string(1 + d % 9) + "'";
    }
    static std::string insert(std::mt19937 &rng) {
        return "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES (" +
               day(rng) + ", '10:00:00', " + std::to_string(100 + rng() % 5) + ", '01', " +
               number(rng) + ", '00:01:00', 'A')";
    }
    void fill(std::mt19937 &rng, int calls) {
        Transaction t(*db);
        for (int i = 0; i < calls; ++i)
            db->exec(insert(rng));
        t.commit();
    }
    // Changes and removals through the engine, some in one transaction.
    void churn(std::mt19937 &rng, int n) {
        const long long top = std::stoll(db->queryValue("SELECT MAX(AVT) FROM DIAL"));
        Transaction t(*db);
        for (int i = 0; i < n; ++i) {
            const std::string avt = std::to_string(1 + rng() % top);
            switch (rng() % 7) {
            case 0:
                db->exec("DELETE FROM DIAL WHERE AVT=" + avt);
                break;
            case 1:
                db->exec("UPDATE DIAL SET DIAL=" + number(rng) + " WHERE AVT=" + avt);
                break;
            case 2:
                db->exec("UPDATE DIAL SET DAT_RING=" + day(rng) + " WHERE AVT=" + avt);
                break;
            case 3:
                db->exec("UPDATE DIAL SET DAT_RING=" + day(rng) + ", DIAL=" + number(rng) +
                         " WHERE AVT=" + avt);
                break;
            case 4: // as it was: no count changes
                db->exec("UPDATE DIAL SET DIAL=DIAL, EXT=101 WHERE AVT=" + avt);
                break;
            default:
                db->exec(insert(rng));
            }
        }
        t.commit();
    }

    // Three-character pieces of the table's numbers: every one of the dense digits 0 to 2 and
    // of the odd numbers, one in sixteen of the others; and a few no number holds.
    std::set<std::string> parts() {
        std::set<std::string> out = {"999", "#*1", "*#*", "1 2", "000"};
        std::size_t other = 0;
        for (const auto &row :
             db->queryAll("SELECT DISTINCT DIAL FROM DIAL WHERE DIAL IS NOT NULL"))
            for (std::size_t i = 0; i + 3 <= row.at(0).size(); ++i) {
                const std::string p = row.at(0).substr(i, 3);
                if (p.find_first_not_of("012") == std::string::npos ||
                    p.find_first_not_of("0123456789") != std::string::npos || ++other % 16 == 0)
                    out.insert(p);
            }
        return out;
    }

    // The count of every part through what the engine offers equals LIKE's on d, alone and with
    // another criterion (which the counts never answer). Returns how many parts the counts gave.
    int compareCounts(Database &d) {
        auto count = [&d](const QStringList &lines) {
            return d.queryValue(lines.join('\n').toStdString());
        };
        int read = 0;
        for (const std::string &p : parts()) {
            CallCriteria c;
            c.dial = QString::fromUtf8(p.c_str());
            if (c.dial.toUtf8().toStdString() != p)
                continue; // a Cyrillic letter cut in two
            SCOPED_TRACE("part \"" + p + "\"");
            const search::Access access = search::accessFor(d, "DIAL", c);
            EXPECT_EQ(access.numberCounts, number_counts::answers(p));
            read += access.numberCounts;
            EXPECT_EQ(count(search::countStatement("DIAL", c, access)),
                      count(search::countStatement("DIAL", c)));
            c.ext = "101";
            EXPECT_EQ(count(search::countStatement("DIAL", c, search::accessFor(d, "DIAL", c))),
                      count(search::countStatement("DIAL", c)));
        }
        return read;
    }

    TempDir dir;
    std::unique_ptr<Database> db;
    PGconn *raw_ = nullptr;
};

TEST_F(NumberCountsTest, CountOfAPartIsLikesAfterCallsStoredChangedAndRemoved) {
    std::mt19937 rng(20241213);
    fill(rng, 1500);
    churn(rng, 500);
    // Under both LIKE rules the engine writes: the counts answer only where they agree.
    for (const bool russian : {true, false}) {
        SCOPED_TRACE(russian ? "Russian rules" : "ASCII rules");
        auto d = open(russian);
        EXPECT_GT(compareCounts(*d), 60);
    }
    // Built from the calls a table already holds (an older installation's first attach).
    raw("DROP TABLE \"dial$tri\"");
    auto fresh = open(true);
    EXPECT_GT(compareCounts(*fresh), 60);
    EXPECT_GT(
        std::stoll(fresh->queryValue(
            search::countStatement("DIAL", CallCriteria{.dial = "012"},
                                   search::accessFor(*fresh, "DIAL", CallCriteria{.dial = "012"}))
                .join('\n')
                .toStdString())),
        20);
}

// What another program may have done to the counts, each seen by the next connection, which
// builds them again from the calls.
TEST_F(NumberCountsTest, MissingOrDamagedCountsAreBuiltAgainNeverRead) {
    std::mt19937 rng(5);
    fill(rng, 400);
    // clang-format off
    const struct { const char *damage; const char *sql; } cases[] = {
        {"counts dropped",              "DROP TABLE \"dial$tri\""},
        {"trigger dropped",             "DROP TRIGGER \"dial$trit\" ON dial"},
        {"trigger off while calls came", "ALTER TABLE dial DISABLE TRIGGER \"dial$trit\"; "
                                         "INSERT INTO dial (dat_ring, dial) VALUES ('2024-03-01', '0120'); "
                                         "ALTER TABLE dial ENABLE TRIGGER \"dial$trit\""},
        {"function of another text",    "CREATE OR REPLACE FUNCTION \"dial$trif\"() RETURNS trigger "
                                         "LANGUAGE plpgsql SECURITY DEFINER AS 'BEGIN RETURN NULL; END'"},
        {"a day's total lost",          "DELETE FROM \"dial$tri\" WHERE t = '' AND day = '2024-03-01'"},
        {"a column of another type",    "ALTER TABLE \"dial$tri\" ALTER COLUMN n TYPE integer"},
    };
    // clang-format on
    for (const auto &k : cases) {
        SCOPED_TRACE(k.damage);
        raw(k.sql);
        raw("INSERT INTO dial (dat_ring, dial) VALUES ('2024-03-02', '0121')");
        auto d = open(true);
        EXPECT_GT(compareCounts(*d), 10);
        EXPECT_EQ(raw("SELECT count(*) FROM pg_trigger WHERE tgname = 'dial$trit' AND tgrelid = "
                      "'dial'::regclass"),
                  "1");
    }
}

// Counts that cannot be made (their name taken by another kind of object) are never read: the
// count reads the calls, and the reason is written once to the error log.
TEST_F(NumberCountsTest, CountsThatCannotBeBuiltLeaveTheCountToLike) {
    std::mt19937 rng(9);
    fill(rng, 200);
    raw("DROP TABLE \"dial$tri\"; CREATE SEQUENCE \"dial$tri\"");
    auto d = open(true);
    CallCriteria c;
    c.dial = "012";
    const search::Access access = search::accessFor(*d, "DIAL", c);
    EXPECT_FALSE(access.numberCounts);
    EXPECT_EQ(d->queryValue(search::countStatement("DIAL", c, access).join('\n').toStdString()),
              d->queryValue(search::countStatement("DIAL", c).join('\n').toStdString()));
    EXPECT_THROW(d->queryValue(number_counts::countStatement("DIAL", "012")), DbError);
    std::ifstream log(dir.str() + "Temp/Error.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Table DIAL: the number counts could not be built"),
              std::string::npos)
        << text.str();
}

// The call-table dialog's size holds the counts; dropping a call table drops them.
TEST_F(NumberCountsTest, CountsAreInTheTableSizeAndGoWithTheTable) {
    db->exec(callTableCreateStatement("DIAL7"));
    db->exec("INSERT INTO DIAL7 (DAT_RING, DIAL) VALUES ('2024-03-01', '0123456789')");
    const long long counts = std::stoll(raw("SELECT pg_total_relation_size('\"dial7$tri\"')")),
                    table = std::stoll(raw("SELECT pg_total_relation_size('dial7')"));
    EXPECT_GT(counts, 0);
    EXPECT_GE(db->tableFileInfo("DIAL7").bytes, counts + table);
    db->exec("DROP TABLE DIAL7");
    // In this test's schema: other tests share the server and may have tables of that name.
    EXPECT_EQ(raw("SELECT count(*) FROM pg_class WHERE relname LIKE 'dial7%' AND relnamespace = "
                  "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())"),
              "0");
    EXPECT_EQ(raw("SELECT count(*) FROM pg_proc WHERE proname LIKE 'dial7%' AND pronamespace = "
                  "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())"),
              "0");
}

TEST(NumberCountsRules, PartsTheCountsAnswer) {
    // clang-format off
    const struct { const char *part; bool answers; } cases[] = {
        {"123", true}, {"#*0", true}, {"1 2", true}, {"'12", true}, {"1-2", true},
        {"12", false}, {"1234", false},                  // not one piece
        {"In1", false}, {"k12", false}, {"ж1", false},    // case rules differ; not ASCII
        {"1%2", false}, {"1_2", false}, {"1\\2", false},  // LIKE's wildcards and escape
        {"1\t2", false},
    };
    // clang-format on
    for (const auto &k : cases)
        EXPECT_EQ(number_counts::answers(k.part), k.answers) << k.part;
    EXPECT_EQ(number_counts::ownerOf("dial$tri"), "DIAL");
    EXPECT_EQ(number_counts::ownerOf("DIAL$SUMD"), "");
}

} // namespace
