// The rating rules on both engines: one installation on SQLite files and one on a PostgreSQL
// schema, given the same zones and rules (blocks, fee, minimum, dated prices, time-of-day
// periods, a holiday); kvo-bill, kvo-report bill and the tariff file must be the same bytes.
#include "database.h"
#include "engine_pair.h"
#include "pg_test.h"
#include "schema.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string readFile(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Status, stdout and stderr of one run with the program directory's path made neutral, then
// the file the command names with "@F".
std::string run(const std::string &exe, const std::string &dir, const std::string &args,
                const std::string &out) {
    std::string a = args;
    const std::string file = out + "file";
    std::filesystem::remove(file);
    for (std::size_t at; (at = a.find("@F")) != std::string::npos;)
        a.replace(at, 2, file);
    const int rc =
        std::system((exe + " '" + dir + "' " + a + " > '" + out + "stdout' 2>&1").c_str());
    std::string text = "status " + std::to_string(rc) + "\n" + readFile(out + "stdout");
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "DIR/");
    return text + "\n--- file ---\n" + readFile(file);
}

void fill(kvo::Database &db) {
    kvo::createRatingTables(db);
    const char *statements[] = {
        "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Город')",
        "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Копия')",
        "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Линия', 1)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', 0.5, 1)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Москва', 3, 0)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('812', 1, 'Питер', 1.2345, 0)",
        "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Иванов')",
        "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Петров')",
        // Moscow: 60/60 with a fee, 3.00 from 01.05.2024 (2.00 before), cheaper at night and on
        // weekends.
        "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC) VALUES ('495', 1, "
        "NULL, 2, 60, 60, 0.1, NULL)",
        "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC) VALUES ('495', 1, "
        "'2024-05-01', 3, 60, 60, 0.1, NULL)",
        "INSERT INTO TARIFT (SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS) VALUES ('495', 1, "
        "'2024-05-01', 31, 72000, 28800, 1.5)",
        "INSERT INTO TARIFT (SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS) VALUES ('495', 1, "
        "'2024-05-01', 96, 0, 0, 1)",
        // St Petersburg: 30/6 with a minimum; the local zone per second with a fee.
        "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC) VALUES ('812', 1, "
        "NULL, 1.2345, 30, 6, NULL, 0.75)",
        "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC) VALUES ('00000', 1, "
        "NULL, 0.5, NULL, NULL, 0.05, NULL)",
        "INSERT INTO HOLIDAY (DAT) VALUES ('2024-05-09')",
    };
    for (const char *s : statements)
        db.exec(s);
    const char *calls[] = {
        "'2024-04-30', '12:00:00', 101, '01', '84951234567', '00:01:05'",
        "'2024-05-01', '12:00:00', 101, '01', '84951234567', '00:01:05'",
        "'2024-05-08', '19:59:50', 101, '01', '84951234567', '00:00:30'",
        "'2024-05-09', '12:00:00', 101, '01', '84951234567', '00:02:00'",
        "'2024-05-10', '21:00:00', 102, '01', '84951234567', '00:10:00'",
        "'2024-05-10', '10:00:00', 102, '01', '88121234567', '00:00:10'",
        "'2024-05-10', '10:05:00', 102, '01', '88121234567', '00:01:01'",
        "'2024-05-10', '10:10:00', 102, '01', '2345678', '00:00:40'",
    };
    for (const char *c : calls)
        db.exec(std::string("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) "
                            "VALUES (") +
                c + ")");
}

} // namespace

TEST(RatingRulesOnBothEngines, BillsAndTariffFilesAreTheSameBytes) {
    TempDir dir;
    std::string reason;
    const std::string connection = kvo_test::freshPgSchema(reason);
    if (connection.empty())
        GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
    const auto [lite, pg, made] = kvo_test::installOnBothEngines(dir.str(), connection);
    ASSERT_TRUE(made);
    for (const auto &d : {lite, pg}) {
        kvo::Database db(d + "Base/");
        fill(db);
    }
    {
        kvo::Database db(pg + "Base/");
        ASSERT_EQ(db.engine(), kvo::Engine::Postgresql);
        ASSERT_TRUE(db.tableExists("TARIFP"));
    }
    const std::string sqliteBill = run(KVO_BILL, lite, "--all", dir.str());
    // The rules are in force: the day before the price change, 60/60 at 2.00 and the fee.
    EXPECT_NE(sqliteBill.find("2,10"), std::string::npos) << sqliteBill;
    for (const char *args :
         {"--all", "--all --split", "--ext 101 --from 01.05.2024 --to 31.05.2024"})
        EXPECT_EQ(run(KVO_BILL, pg, args, dir.str()), run(KVO_BILL, lite, args, dir.str())) << args;
    for (const char *args : {"bill --ext 101 --html @F", "bill --ext 102 --html @F"})
        EXPECT_EQ(run(KVO_REPORT, pg, args, dir.str()), run(KVO_REPORT, lite, args, dir.str()))
            << args;
    // Split=1 in [Tarifikator] prices as --split does, in kvo-bill and in kvo-report's bill.
    const std::string whole = run(KVO_REPORT, lite, "bill --ext 101 --html @F", dir.str());
    const std::string split = run(KVO_BILL, lite, "--all --split", dir.str());
    EXPECT_NE(split, sqliteBill);
    for (const auto &d : {lite, pg})
        std::ofstream(d + "Kvo_main.ini", std::ios::app) << "\r\n[Tarifikator]\r\nSplit=1\r\n";
    EXPECT_EQ(run(KVO_BILL, lite, "--all", dir.str()), split);
    EXPECT_NE(run(KVO_REPORT, lite, "bill --ext 101 --html @F", dir.str()), whole);
    EXPECT_EQ(run(KVO_REPORT, pg, "bill --ext 101 --html @F", dir.str()),
              run(KVO_REPORT, lite, "bill --ext 101 --html @F", dir.str()));

    const std::string exported = run(KVO_TARIFFS, lite, "export 1 @F", dir.str());
    EXPECT_EQ(run(KVO_TARIFFS, pg, "export 1 @F", dir.str()), exported);
    EXPECT_NE(exported.find("495|"), std::string::npos) << exported;
    EXPECT_NE(exported.find("|60/60|0,1|"), std::string::npos) << exported;

    // The file read into carrier 2 on each engine gives carrier 2 the same file.
    const std::string file = dir.str() + "one.txt";
    ASSERT_EQ(std::system((std::string(KVO_TARIFFS) + " '" + lite + "' export 1 '" + file +
                           "' > /dev/null 2>&1")
                              .c_str()),
              0);
    for (const auto &d : {lite, pg})
        EXPECT_EQ(std::system((std::string(KVO_TARIFFS) + " '" + d + "' import 2 '" + file +
                               "' > /dev/null 2>&1")
                                  .c_str()),
                  0)
            << d;
    const std::string copy = run(KVO_TARIFFS, lite, "export 2 @F", dir.str());
    EXPECT_EQ(run(KVO_TARIFFS, pg, "export 2 @F", dir.str()), copy);
    EXPECT_EQ(copy.substr(copy.find("--- file ---")),
              exported.substr(exported.find("--- file ---")));
}
