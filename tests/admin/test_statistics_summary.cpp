// Charts from the call summaries the engine keeps: every chart read from the summary gives the
// bars of the full scan after a random fill and inserts, updates and deletes through the
// engine, on both engines; an old table (no summary, no cost columns) gets both on attach; a
// damaged summary is rebuilt, never read wrong; one that cannot be made is never read; the change
// queue behind the summaries and the number index.
#include "stat_statement.h"
#include "statement_runner.h" // admin/common

#include "call_changes.h" // common
#include "call_summary.h"
#include "database.h"
#include "number_index.h"
#include "schema.h"

#include "pg_test.h"
#include "temp_dir.h"

#include <QLocale>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kvo::admin;
using kvo::Engine;

namespace {

std::string barsText(const stat::ChartOutcome &o) {
    std::string s = o.failed ? "FAILED " + o.failure.error.toStdString() + " " : "";
    for (const stat::Bar &b : o.bars)
        s += b.label.toStdString() + "=" + std::to_string(b.value) + "; ";
    for (const QString &n : o.skipped)
        s += "skipped " + n.toStdString() + "; ";
    return s;
}

std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string literalOrNull(const std::string &s) {
    return s.empty() ? "NULL" : "'" + s + "'";
}

class StatisticsSummary : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        std::filesystem::create_directories(dir_ / "Base");
        if (GetParam() == Engine::Postgresql) {
            KVO_USE_POSTGRESQL(dir_.str());
        }
        open();
        kvo::createInstallationTables(*db_);
        for (int e = 100; e < 130; ++e) // 130..139 dial out but are not subscribers
            db_->exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(e) + ", 'Абонент " +
                      std::to_string(e) + "')");
        // Two carriers of one short name stay two bars; line 05 belongs to no carrier row.
        db_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')");
        db_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Связь')");
        db_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'Межгород')");
        for (int co = 1; co <= 4; ++co)
            db_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('0" + std::to_string(co) +
                      "', 'Линия', " + std::to_string(co == 4 ? 3 : co) + ")");
    }

    // A new connection each time: on PostgreSQL one the process has not used before (the
    // engine keeps what it learnt of a table per connection).
    void open() {
        db_.reset();
        const std::string base = (dir_ / "Base").string() + "/";
        kvo::DatabaseSettings s = kvo::databaseSettingsFor(base);
        if (s.engine == Engine::Postgresql)
            s.connection += " application_name=kvo_test_" + std::to_string(++opened_);
        db_ = std::make_unique<kvo::Database>(base, s);
    }

    // One random call as the VALUES of an insert; a few have no day, line, subscriber, number
    // or duration; a quarter no stored cost, the others one of four decimals.
    std::string randomCall() {
        auto pick = [this](int n) { return static_cast<int>(rng_() % n); };
        const std::string day =
            pick(50) == 0 ? "" : "2024-" + two(3 + pick(4)) + "-" + two(1 + pick(28));
        const std::string ext = pick(60) == 0 ? "NULL" : std::to_string(100 + pick(40));
        const std::string co = pick(40) == 0 ? "" : "0" + std::to_string(1 + pick(5));
        static const char *starts[] = {"8", "81", "810", "9", "0", "2", "88"};
        std::string dial = pick(50) == 0 ? "" : starts[pick(7)];
        for (int i = pick(9); i > 0; --i)
            dial += static_cast<char>('0' + pick(10));
        const std::string duration =
            pick(30) == 0 ? "" : two(pick(3)) + ":" + two(pick(60)) + ":" + two(pick(60));
        const std::string cost =
            pick(4) == 0 ? "NULL"
                         : std::to_string(pick(300)) + "." + std::to_string(1000 + pick(9000));
        return literalOrNull(day) + ", '12:00:00', " + ext + ", " + literalOrNull(co) + ", " +
               literalOrNull(dial) + ", " + literalOrNull(duration) + ", " + cost;
    }

    void insertCalls(int n) {
        kvo::Transaction tx(*db_);
        for (int i = 0; i < n; ++i)
            db_->exec(
                "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, COST) VALUES (" +
                randomCall() + ")");
        tx.commit();
    }

    // Every chart (periods over the whole fill and over one month) with each code, from the
    // summary and from the scan: the same bars, and the summary answered where it should.
    // summariesRead: the summaries answer (else the charts read the calls, with the same bars).
    void expectChartsExact(const std::string &context, bool summariesRead = true) {
        DatabaseRunner runner(*db_);
        // Money charts of a table without stored costs have no bars.
        const bool costed = value("SELECT COUNT(COST) FROM DIAL") != "0";
        for (const char *code : {"8", "81", "_", ""})
            for (const stat::ChartItem &item : stat::chartItems())
                for (auto [begin, end] : {std::pair{"25.02.2024", "05.07.2024"},
                                          std::pair{"01.04.2024", "30.04.2024"}}) {
                    if (!item.needsPeriod && std::string(begin) != "25.02.2024")
                        continue;
                    stat::ChartRequest r{"DIAL", code, begin, end};
                    const stat::ChartOutcome scan = stat::build(item, r, runner);
                    r.useSummary = true;
                    const stat::ChartOutcome fast = stat::build(item, r, runner);
                    const std::string what = context + ": chart " + std::to_string(item.tag) +
                                             " code '" + code + "' " + begin + "-" + end;
                    ASSERT_FALSE(scan.failed) << what << " " << barsText(scan);
                    ASSERT_FALSE(scan.bars.isEmpty() &&
                                 (item.measure != stat::Measure::Money || costed))
                        << what;
                    EXPECT_EQ(barsText(fast), barsText(scan)) << what;
                    if (summariesRead && stat::summaryAnswers(item, r) &&
                        item.grouping != stat::Grouping::Day)
                        EXPECT_NO_THROW(runner.rows(stat::summaryGroupedStatement(item, r)))
                            << what;
                }
    }

    std::string value(const std::string &sql) { return db_->queryValue(sql); }

    // A statement straight on the table's store, past the engine (as another program would); on
    // SQLite with the table's side file attached as the engine attaches it. An empty text: none.
    void raw(const std::string &sqliteText, const std::string &postgresText) {
        if ((GetParam() == Engine::Sqlite ? sqliteText : postgresText).empty())
            return;
        if (GetParam() == Engine::Sqlite) {
            sqlite3 *c = nullptr;
            ASSERT_EQ(sqlite3_open((dir_ / "Base" / "DIAL.DAT").c_str(), &c), SQLITE_OK);
            const std::string side =
                "ATTACH '" + (dir_ / "Base" / "DIAL.SUM").string() + "' AS \"DIAL$S\"";
            ASSERT_EQ(sqlite3_exec(c, side.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            char *err = nullptr;
            const int rc = sqlite3_exec(c, sqliteText.c_str(), nullptr, nullptr, &err);
            EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sqliteText;
            sqlite3_free(err);
            sqlite3_close(c);
            return;
        }
        kvo::DatabaseSettings s = kvo::databaseSettingsFor((dir_ / "Base").string() + "/");
        PGconn *c = PQconnectdb(s.connection.c_str());
        PGresult *r = PQexec(c, postgresText.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK)
            << PQresultErrorMessage(r) << " in " << postgresText;
        PQclear(r);
        PQfinish(c);
    }

    TempDir dir_;
    std::unique_ptr<kvo::Database> db_;
    std::mt19937 rng_{20240301};
    int opened_ = 0;
};

TEST_P(StatisticsSummary, EveryChartFromTheSummaryEqualsTheFullScan) {
    insertCalls(2500);
    // Durations past 24 hours in sum, and one that the minutes rule rounds up.
    ASSERT_GT(std::stoll(value("SELECT COUNT(*) FROM DIAL WHERE DURATION > '01:00:00'")), 24);
    expectChartsExact("after the fill");

    {
        kvo::Transaction tx(*db_);
        for (int i = 0; i < 200; ++i)
            db_->exec(
                "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, COST) VALUES (" +
                randomCall() + ")");
        db_->exec("UPDATE DIAL SET EXT = 101 WHERE AVT % 7 = 0");
        db_->exec("UPDATE DIAL SET DURATION = '02:59:51' WHERE AVT % 11 = 0");
        db_->exec("UPDATE DIAL SET DIAL = '8123' WHERE AVT % 13 = 0");
        db_->exec("UPDATE DIAL SET DAT_RING = '2024-04-15', CO = '02' WHERE AVT % 17 = 0");
        db_->exec("UPDATE DIAL SET DURATION = NULL WHERE AVT % 19 = 0");
        db_->exec("DELETE FROM DIAL WHERE AVT % 5 = 0");
        db_->exec("DELETE FROM DIAL WHERE EXT = 105");
        // A number already passed, stored again: the summaries have been read past it.
        db_->exec("INSERT INTO DIAL (AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES "
                  "(5, '2024-04-03', '09:00:00', 103, '03', '8499', '00:02:00')");
        // Read inside the transaction too (on SQLite the summaries cannot take in the calls past
        // their bound there: the charts read the calls).
        expectChartsExact("inside the transaction", GetParam() != Engine::Sqlite);
        tx.commit();
    }
    expectChartsExact("after inserts, updates and deletes");

    // Stored costs follow into the summary, in ten-thousandths.
    db_->exec("UPDATE DIAL SET COST = NULL");
    db_->exec("UPDATE DIAL SET COST = 1.2345, ZONE = 'Город' WHERE AVT % 3 = 0");
    db_->exec("UPDATE DIAL SET COST = NULL WHERE AVT % 9 = 0");
    EXPECT_EQ(value("SELECT SUM(COST4) FROM \"DIAL$SUMD\""),
              value("SELECT COUNT(COST) * 12345 FROM DIAL"));
    EXPECT_EQ(value("SELECT SUM(NC) FROM \"DIAL$SUMC\""),
              value("SELECT COUNT(COST) FROM DIAL WHERE CO IS NOT NULL"));

    // Dropped with its table: a new table of the name starts from nothing.
    db_->exec("DROP TABLE DIAL");
    db_->exec(kvo::callTableCreateStatement("DIAL"));
    EXPECT_EQ(value("SELECT COUNT(*) FROM \"DIAL$SUMC\""), "0");
}

TEST_P(StatisticsSummary, AnOldTableGetsItsSummaryAndCostColumnsOnAttach) {
    insertCalls(600);
    db_.reset();
    // As an installation of an older build left it: on SQLite without a side file, its
    // summaries (wrong now) and their mark in the table's own file.
    raw("DETACH \"DIAL$S\"; DROP TRIGGER \"DIAL$CI\"; DROP TRIGGER \"DIAL$CU\"; "
        "DROP TRIGGER \"DIAL$CD\"; DROP TABLE \"DIAL$CHANGES\"; DROP TABLE \"DIAL$QUEUED\"; "
        "CREATE TABLE \"DIAL$SUME\" (EXT, N); INSERT INTO \"DIAL$SUME\" VALUES (101, 99); "
        "CREATE TABLE \"DIAL$SUMW\" (W, SEEN); INSERT INTO \"DIAL$SUMW\" VALUES (999999, 0); "
        "ALTER TABLE DIAL DROP COLUMN COST; ALTER TABLE DIAL DROP COLUMN ZONE",
        "DROP TABLE dial$sume, dial$sumc, dial$sumd, dial$sumx; DROP FUNCTION dial$sumf() CASCADE; "
        "ALTER "
        "TABLE dial DROP "
        "COLUMN "
        "cost, DROP COLUMN zone");
    if (GetParam() == Engine::Sqlite)
        for (const char *file : {"DIAL.SUM", "DIAL.SUM-wal", "DIAL.SUM-shm"})
            std::filesystem::remove(dir_ / "Base" / file);
    open();
    EXPECT_EQ(value("SELECT COUNT(*) FROM DIAL WHERE COST IS NULL AND ZONE IS NULL"),
              value("SELECT SUM(N) FROM \"DIAL$SUMD\""));
    EXPECT_EQ(value("SELECT SUM(N) FROM \"DIAL$SUME\""), value("SELECT COUNT(EXT) FROM DIAL"));
    expectChartsExact("old table");
    if (GetParam() == Engine::Sqlite)
        EXPECT_EQ(value("SELECT COUNT(*) FROM \"DIAL\".sqlite_master WHERE name LIKE '%$SUM%'"),
                  "0")
            << "the older summaries stay in the table's file";
}

// The call-table dialog's size of a table counts its summaries and number index too (on SQLite
// the side file beside the table's).
TEST_P(StatisticsSummary, ATablesSizeCountsItsSummaries) {
    insertCalls(300);
    value("SELECT SUM(N) FROM \"DIAL$SUME\"");
    long long alone = 0;
    if (GetParam() == Engine::Sqlite) {
        for (const char *file : {"DIAL.DAT", "DIAL.DAT-wal"})
            if (std::filesystem::exists(dir_ / "Base" / file))
                alone += std::filesystem::file_size(dir_ / "Base" / file);
        ASSERT_TRUE(std::filesystem::exists(dir_ / "Base" / "DIAL.SUM"));
    } else {
        alone = std::stoll(value("SELECT pg_total_relation_size('dial')"));
    }
    EXPECT_GT(db_->tableFileInfo("DIAL").bytes, alone);
}

// On a server the subscriber summary is also indexed by day: a month's chart over every
// subscriber reads that month, not the whole summary. A summary made before it gets it on attach.
TEST_P(StatisticsSummary, TheSubscriberSummaryOnTheServerIsIndexedByDay) {
    if (GetParam() == Engine::Sqlite)
        GTEST_SKIP() << "keyed by subscriber and day, read a subscriber at a time";
    insertCalls(100);
    const std::string indexed = "SELECT COUNT(*) FROM pg_indexes WHERE indexname = "
                                "'dial$sume_day' AND schemaname = current_schema()";
    EXPECT_EQ(value(indexed), "1");
    db_.reset();
    raw("", "DROP INDEX \"dial$sume_day\"");
    open();
    EXPECT_EQ(value("SELECT SUM(N) FROM \"DIAL$SUME\""), value("SELECT COUNT(EXT) FROM DIAL"));
    EXPECT_EQ(value(indexed), "1");
}

// clang-format off
struct Damage {
    const char *name;
    const char *sqlite;
    const char *postgres;
};
const Damage kDamages[] = {
    {"summary by subscriber dropped", "DROP TABLE \"DIAL$SUME\"",
                                      "DROP TABLE dial$sume"},
    {"a row of the summary by line deleted",
                                      "DELETE FROM \"DIAL$SUMC\" WHERE CO = (SELECT MIN(CO) FROM \"DIAL$SUMC\")",
                                      "DELETE FROM dial$sumc WHERE co = (SELECT min(co) FROM dial$sumc)"},
    {"a row of the summary by subscriber deleted",
                                      "DELETE FROM \"DIAL$SUME\" WHERE EXT = (SELECT MAX(EXT) FROM \"DIAL$SUME\")",
                                      "DELETE FROM dial$sume WHERE ext = (SELECT max(ext) FROM dial$sume)"},
    {"insert trigger dropped, calls written behind it",
                                     "DROP TRIGGER \"DIAL$CI\"; INSERT INTO DIAL (DAT_RING, EXT, CO, DIAL, DURATION) VALUES ('2024-04-02', 101, '01', '812', '01:00:00')",
                                     "DROP TRIGGER dial$sumt ON dial; INSERT INTO dial (dat_ring, ext, co, dial, duration) VALUES ('2024-04-02', 101, '01', '812', '01:00:00')"},
    {"trigger altered",              "DROP TRIGGER \"DIAL$CD\"; CREATE TRIGGER \"DIAL$CD\" AFTER DELETE ON DIAL BEGIN SELECT 1; END",
                                     "CREATE OR REPLACE FUNCTION dial$sumf() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$"},
    {"trigger disabled",             "DROP TRIGGER \"DIAL$CU\"",
                                     "ALTER TABLE dial DISABLE TRIGGER dial$sumt"},
    {"a row of the whole table's summary changed",
                                      "UPDATE \"DIAL$SUMX\" SET N = N + 1 WHERE EXT = (SELECT MIN(EXT) FROM \"DIAL$SUMX\")",
                                      "UPDATE dial$sumx SET n = n + 1 WHERE ext = (SELECT min(ext) FROM dial$sumx)"},
    // The side file beside another table's file, or one put back from an older copy: its
    // counts agree, so only the side file's check against the queue finds it.
    {"side file of another queue",   "UPDATE \"DIAL$OF\" SET TOKEN = 'other'; UPDATE \"DIAL$SUME\" SET SEC = SEC + 7 WHERE EXT = 102", ""},
    {"side file's mark past the queue's",
                                     "UPDATE \"DIAL$SUMW\" SET W = W + 1000; UPDATE \"DIAL$SUME\" SET SEC = SEC + 7 WHERE EXT = 102", ""},
    // No damage: a reader killed after raising W, before it took anything in. A number stored
    // again between the marks is queued and read past the summaries' mark.
    {"W raised by a reader killed before it read",
                                     "UPDATE \"DIAL$QUEUED\" SET W = W + 1000; INSERT INTO DIAL (AVT, DAT_RING, EXT, CO, DIAL, DURATION) SELECT MAX(AVT) + 5, '2024-04-02', 102, '01', '812', '01:00:00' FROM DIAL", ""},
    {"queue dropped past what the side file took in",
                                     "UPDATE \"DIAL$QUEUED\" SET TRIMMED = TRIMMED + 1000; UPDATE \"DIAL$SUME\" SET SEC = SEC + 7 WHERE EXT = 102", ""},
};
// clang-format on

TEST_P(StatisticsSummary, ADamagedSummaryIsRebuiltNeverReadWrong) {
    insertCalls(400);
    for (const Damage &d : kDamages) {
        db_.reset();
        raw(d.sqlite, d.postgres);
        open();
        EXPECT_EQ(value("SELECT SUM(N) FROM \"DIAL$SUME\""), value("SELECT COUNT(EXT) FROM DIAL"))
            << d.name;
        // Writes through the engine after the rebuild are summed too.
        db_->exec("DELETE FROM DIAL WHERE AVT = (SELECT MIN(AVT) FROM DIAL)");
        db_->exec("UPDATE DIAL SET EXT = 102 WHERE AVT = (SELECT MAX(AVT) FROM DIAL)");
        EXPECT_EQ(value("SELECT SUM(N) FROM \"DIAL$SUMD\""), value("SELECT COUNT(*) FROM DIAL"))
            << d.name;
        EXPECT_EQ(value("SELECT SUM(SEC) FROM \"DIAL$SUME\" WHERE EXT = 102"),
                  value("SELECT SUM(CAST(substr(DURATION,1,2) AS INTEGER)*3600 + "
                        "CAST(substr(DURATION,4,2) AS INTEGER)*60 + CAST(substr(DURATION,7,2) AS "
                        "INTEGER)) FROM DIAL WHERE EXT = 102"))
            << d.name;
    }
    expectChartsExact("after the damages");
}

// A summary that cannot be made (a read-only file) is never read: the charts read the call
// table, with the same bars.
TEST(StatisticsSummaryFiles, AReadOnlyTableWithoutSummaryIsChartedFromItsRows) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    const std::string base = (dir / "Base").string();
    {
        kvo::Database db(base);
        kvo::createInstallationTables(db);
        db.exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Один')");
        db.exec("INSERT INTO DIAL (DAT_RING, EXT, DIAL, DURATION) VALUES ('2024-03-01', 101, "
                "'8495', '00:10:00')");
    }
    // Files in WAL mode are not read in a folder that cannot be written (SQLite keeps their
    // shared memory beside them): the tables read here leave it.
    for (const char *table : {"DIAL.DAT", "EXT.DAT"}) {
        sqlite3 *c = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "Base" / table).c_str(), &c), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(c, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(c);
    }
    for (const char *file : {"DIAL.SUM", "DIAL.SUM-wal", "DIAL.SUM-shm"})
        std::filesystem::remove(dir / "Base" / file);
    std::filesystem::permissions(dir / "Base" / "DIAL.DAT", std::filesystem::perms::owner_read);
    std::filesystem::permissions(dir / "Base", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);

    kvo::Database db(base);
    DatabaseRunner runner(db);
    stat::ChartRequest r{"DIAL"};
    r.useSummary = true;
    EXPECT_THROW(runner.rows(stat::summaryGroupedStatement(*stat::chartItem(1), r)), kvo::DbError);
    EXPECT_EQ(barsText(stat::build(*stat::chartItem(1), r, runner)), "101=10; ");
    std::filesystem::permissions(dir / "Base", std::filesystem::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Engines, StatisticsSummary,
                         testing::Values(Engine::Sqlite, Engine::Postgresql),
                         kvo_test::EngineName());

} // namespace

// The change queue of a SQLite call table serves the summaries and the number index: a change is
// kept until both have taken it in, and one that falls far behind is built again rather than
// hold the queue.
TEST(CallChangeQueue, KeptUntilBothReadersTookItInNeverHeldByOneFarBehind) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    const std::string base = (dir / "Base").string() + "/";
    auto db = std::make_unique<kvo::Database>(base);
    kvo::createInstallationTables(*db);
    for (int i = 0; i < 20; ++i)
        db->exec("INSERT INTO DIAL (DAT_RING, EXT, DIAL, DURATION) VALUES ('2024-03-01', " +
                 std::to_string(100 + i % 3) + ", '8495" + std::to_string(i) + "', '00:01:00')");
    const std::string queued = "SELECT COUNT(*) FROM \"DIAL$CHANGES\"";
    auto readSummary = [&] { return db->queryValue("SELECT SUM(N) FROM \"DIAL$SUME\""); };
    EXPECT_EQ(readSummary(), "20");
    ASSERT_EQ(kvo::number_index::formFor(*db, "DIAL"), kvo::number_index::Form::Trigram);

    db->exec("UPDATE DIAL SET EXT = 105 WHERE AVT <= 3");
    EXPECT_EQ(db->queryValue(queued), "6");
    EXPECT_EQ(db->queryValue("SELECT N FROM \"DIAL$SUME\" WHERE EXT = 105"), "3");
    EXPECT_EQ(db->queryValue(queued), "6"); // the number index has not seen them
    kvo::number_index::formFor(*db, "DIAL");
    EXPECT_EQ(db->queryValue(queued), "0");

    // Changes of calls past every mark, more than a reader may fall behind.
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= " +
             std::to_string(kvo::call_changes::kMaxBehind) +
             ") INSERT INTO \"DIAL$CHANGES\" (S, AVT, DIAL) SELECT 1, 1000000 + i, '1' FROM n");
    EXPECT_EQ(readSummary(), "20");
    EXPECT_EQ(db->queryValue(queued), "0");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM \"DIAL$NUMBERS_AT\""), "0");
    EXPECT_EQ(kvo::number_index::formFor(*db, "DIAL"), kvo::number_index::Form::Like);
    db = std::make_unique<kvo::Database>(base); // built again when the table is next attached
    EXPECT_EQ(kvo::number_index::formFor(*db, "DIAL"), kvo::number_index::Form::Trigram);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM \"DIAL$NUMBERS\" WHERE \"DIAL$NUMBERS\" MATCH "
                             "'\"8495\"'"),
              "20");
}
