// The tools print the same bytes on both engines: one installation on SQLite files and one on
// a PostgreSQL schema, filled by the same statements, then pricing, search, statistics,
// spreadsheet reports and tariff files compared byte for byte.
#include "database.h"
#include "engine_pair.h"
#include "pg_test.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// case that writes no file compares as empty on both engines.
std::string readFile(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command line; stdout and stderr with the program directory's path made neutral,
// then each file the command names with "@F".
std::string run(const std::string &exe, const std::string &dir, const std::string &args,
                const std::string &out) {
    std::string a = args;
    // One output file serves every case. It is removed first so that a command which writes
    // nothing does not show the previous case's file.
    const std::string file = out + "file";
    fs::remove(file);
    for (std::size_t at; (at = a.find("@F")) != std::string::npos;)
        a.replace(at, 2, file);
    // The program directory is single-quoted, but the arguments are not, so they split into words.
    // Stdout and stderr go to one file. The raw status from std::system is kept, so a different
    // exit code also fails the comparison.
    const int rc =
        std::system((exe + " '" + dir + "' " + a + " > '" + out + "stdout' 2>&1").c_str());
    std::string text = "status " + std::to_string(rc) + "\n" + readFile(out + "stdout");
    // The SQLite and PostgreSQL directories differ, so every occurrence becomes "DIR/". The
    // directory ends in a separator (callers append "Base/"), so the slash is kept.
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "DIR/");
    // Any mention of the output path becomes "FILE", so the text does not depend on the temporary
    // directory.
    for (std::size_t at; (at = text.find(file)) != std::string::npos;)
        text.replace(at, file.size(), "FILE");
    return text + "\n--- file ---\n" + readFile(file);
}

// Writes the same rows into one database, so both engines start from identical data. The values
// cover doubled quotes, ';' and '--' inside strings, NULL columns, Cyrillic text and a TARIF row
// with SYS 1.
void fill(kvo::Database &db) {
    const char *statements[] = {
        "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE, KF) VALUES (1, 'Ростелеком', "
        "'ОАО ''Ростелеком''', 'ул. Ленина; 1 -- офис', '8-800', 1)",
        "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE, KF) VALUES (2, 'beeline', "
        "'Beeline', NULL, NULL, 2)",
        "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Город', 1)",
        "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'Межгород', 2)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('8495', 1, 'Москва', 2.5, 0)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('8812', 1, 'Санкт-Петербург', "
        "3.1234, 0)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('810', 2, 'Заграница', 25, 0)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('2', 1, 'Город', 0.4, 0)",
        "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('1', 1, 'Абонплата', 0.01, 1)",
        "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Иванов И.И.')",
        "INSERT INTO EXT (EXT, NAME) VALUES (102, 'O''Brien')",
        "INSERT INTO EXT (EXT, NAME) VALUES (103, 'ёлкин')",
        "INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('84951234567', 'Петров', 'Москва', "
        "'Тверская', '1', '2')",
        "INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('2345678', 'ООО ''Рога''',"
        " 'Сидоров', 'Город', 'Мира', '5', '1')",
        "INSERT INTO BUFFER (SREAD) VALUES ('broken line; DROP TABLE DIAL -- x')",
    };
    for (const char *s : statements)
        db.exec(s);
    // The calls include subscriber 104, which has no EXT row, and a number holding '%', '_' and a
    // backslash. Two calls fall either side of the month end: "--ext 102 --from 01.03.2024 --to
    // 31.03.2024" keeps the 02.03 call and drops the 01.04 one.
    const char *calls[] = {
        "'2024-03-01', '09:00:00', 101, '01', '84951234567', '00:05:10', NULL",
        "'2024-03-01', '09:30:00', 101, '02', '81044123456', '01:00:01', 'ВН'",
        "'2024-03-02', '23:59:59', 102, '01', '2345678', '00:00:40', NULL",
        "'2024-03-02', '10:00:00', 104, '01', '88121234567', '23:00:00', NULL",
        "'2024-03-03', '00:00:00', 103, '02', '8495%_\\1', '02:30:15', NULL",
        "'2024-03-31', '12:30:40', 101, '01', '2000000', '00:01:00', NULL",
        "'2024-04-01', '08:00:00', 102, '01', '84951234567', '00:10:00', NULL",
    };
    for (const char *c : calls)
        db.exec(std::string("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                            "VALUES (") +
                c + ")");
}

} // namespace

TEST(EnginesGiveTheSameOutput, PricingSearchStatisticsReportsAndTariffFiles) {
    TempDir dir;
    std::string reason;
    // An empty connection string means no schema was available, and reason then says why.
    const std::string connection = kvo_test::freshPgSchema(reason);
    if (connection.empty())
        GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
    // Returns the SQLite and PostgreSQL program directories and whether both installs succeeded.
    const auto [lite, pg, made] = kvo_test::installOnBothEngines(dir.str(), connection);
    ASSERT_TRUE(made);
    for (const auto &d : {lite, pg}) {
        kvo::Database db(d + "Base/");
        fill(db);
    }
    {
        // Checks that the second directory really opens PostgreSQL. Without this, both halves
        // could run on SQLite and every comparison would pass.
        kvo::Database db(pg + "Base/");
        ASSERT_EQ(db.engine(), kvo::Engine::Postgresql);
    }
    struct Case {
        const char *tool;
        const char *args;
    };
    const Case cases[] = {
        {KVO_BILL, "--ext 101"},
        {KVO_BILL, "--ext 102 --from 01.03.2024 --to 31.03.2024"},
        {KVO_BILL, "--all"},
        {KVO_REPORT, "search"},
        {KVO_REPORT, "search --sort NAME"},
        {KVO_REPORT, "search --sort EXT"},
        {KVO_REPORT, "search --sort DURATION"},
        {KVO_REPORT, "search --dial 495"},
        {KVO_REPORT, "search --dial %_"},
        {KVO_REPORT, "search --from 02.03.2024 --to 31.03.2024 --tfrom 09:00 --tto 23:59"},
        {KVO_REPORT, "search --longer 00:30:00 --count"},
        {KVO_REPORT, "search --ext 101 --co 01 --html @F"},
        {KVO_REPORT, "bill --ext 101 --html @F"},
        {KVO_REPORT, "zones --html @F"},
        {KVO_REPORT, "zones --carrier 1 --html @F"},
        {KVO_REPORT, "lines --html @F"},
        {KVO_REPORT, "subscribers --html @F"},
        {KVO_REPORT, "book --html @F"},
        {KVO_REPORT, "carriers --html @F"},
        {KVO_REPORT, "journal --html @F"},
        {KVO_TARIFFS, "export 1 @F"},
        {KVO_TARIFFS, "export 2 @F"},
    };
    // The PostgreSQL run comes first, then SQLite, on the same output file. The tool and arguments
    // label a failing case.
    for (const auto &c : cases)
        EXPECT_EQ(run(c.tool, pg, c.args, dir.str()), run(c.tool, lite, c.args, dir.str()))
            << c.tool << " " << c.args;
    // Each tag uses the window 01–05.03.2024, which holds the calls of 1, 2 and 3 March and none
    // of the later ones.
    for (int tag = 1; tag <= 20; ++tag) {
        const std::string args =
            "stat --tag " + std::to_string(tag) + " --from 01.03.2024 --to 05.03.2024";
        EXPECT_EQ(run(KVO_REPORT, pg, args, dir.str()), run(KVO_REPORT, lite, args, dir.str()))
            << args;
    }
    // A tariff file read back on both: the same zones after.
    const std::string file = dir.str() + "zones.txt";
    // Written as raw bytes: '|'-separated fields, a decimal comma in "1,75" and CRLF line ends.
    // The second line reuses prefix 8495, which carrier 1 already has.
    std::ofstream(file, std::ios::binary)
        << "8343|\xC5\xEA\xE0\xF2\xE5\xF0\xE8\xED\xE1\xF3\xF0\xE3|"
           "1,75|\r\n8495|M|9|\r\n";
    // The import's status and output are discarded. Only the following export comparison judges
    // the result.
    for (const auto &d : {lite, pg})
        std::system(
            (std::string(KVO_TARIFFS) + " '" + d + "' import 1 '" + file + "' > /dev/null 2>&1")
                .c_str());
    EXPECT_EQ(run(KVO_TARIFFS, pg, "export 1 @F", dir.str()),
              run(KVO_TARIFFS, lite, "export 1 @F", dir.str()));
}
