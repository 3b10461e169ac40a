// The demo installation on both engines: tools/demo_data.sh's reference data (prices written as
// 0.60, hundreds of zones sharing a name) and calls that tie on every sortable column, then every
// kvo-report report compared byte for byte between SQLite and PostgreSQL.
#include "database.h"
#include "engine_pair.h"
#include "pg_test.h"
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

// kvo-report's status, output and the file "@F" names, the program directory made neutral.
std::string report(const std::string &dir, const std::string &args, const std::string &work) {
    std::string a = args;
    const std::string file = work + "file";
    std::filesystem::remove(file);
    for (std::size_t at; (at = a.find("@F")) != std::string::npos;)
        a.replace(at, 2, file);
    const int rc = std::system(
        (std::string(KVO_REPORT) + " '" + dir + "' " + a + " > '" + work + "out' 2>&1").c_str());
    std::string text = "status " + std::to_string(rc) + "\n" + readFile(work + "out");
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "DIR/");
    return text + "\n--- file ---\n" + readFile(file);
}

// Calls that tie by date and time, subscriber, line, number and duration, inserted in an order
// that is none of the sort orders.
void addCalls(kvo::Database &db) {
    const char *calls[] = {
        "'2024-03-04', '10:00:00', 105, '07', '84951234567', '00:02:00', NULL",
        "'2024-03-04', '10:00:00', 103, '01', '1234567', '00:02:00', NULL",
        "'2024-03-04', '10:00:00', 105, '01', '1234567', '00:02:00', NULL",
        "'2024-03-02', '09:15:00', 103, '08', '81234567890', '00:10:00', NULL",
        "'2024-03-04', '10:00:00', 109, '07', '84951234567', '00:02:00', NULL",
        "'2024-03-02', '09:15:00', 103, '01', '7654321', '00:00:30', NULL",
        "'2024-03-03', '18:40:00', 111, '02', '2223344', '00:02:00', NULL",
        "'2024-03-03', '18:40:00', 105, '07', '83431234567', '00:10:00', NULL",
    };
    for (const char *c : calls)
        db.exec(std::string("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                            "VALUES (") +
                c + ")");
}

} // namespace

TEST(EnginesGiveTheSameOutput, EveryReportOnTheDemoData) {
    TempDir dir;
    std::string reason;
    const std::string connection = kvo_test::freshPgSchema(reason);
    if (connection.empty())
        GTEST_SKIP() << "PostgreSQL half skipped: " << reason;
    const auto [lite, pg, made] = kvo_test::installOnBothEngines(dir.str(), connection);
    ASSERT_TRUE(made);
    for (const auto &d : {lite, pg}) {
        ASSERT_EQ(std::system((std::string("bash ") + KVO_SOURCE_DIR + "/tools/demo_data.sh '" +
                               KVO_BIN_DIR + "' '" + d + "' > /dev/null")
                                  .c_str()),
                  0);
        kvo::Database db(d + "Base/");
        addCalls(db);
    }
    const char *cases[] = {
        "zones",
        "zones --format csv",
        "zones --format json",
        "zones --carrier 2",
        "zones --html @F",
        "lines",
        "subscribers --format json",
        "book",
        "carriers --format csv",
        "journal",
        "search",
        "search --sort DAT_RING",
        "search --sort EXT",
        "search --sort NAME",
        "search --sort CO",
        "search --sort DIAL",
        "search --sort DURATION --format csv",
        "search --sort DURATION --html @F",
        "bill --ext 105 --html @F",
        "bill --ext 103 --from 02.03.2024 --to 03.03.2024 --html @F",
    };
    for (const char *c : cases)
        EXPECT_EQ(report(pg, c, dir.str()), report(lite, c, dir.str())) << c;
    for (int tag = 1; tag <= 20; ++tag) {
        const std::string args =
            "stat --tag " + std::to_string(tag) + " --from 01.03.2024 --to 05.03.2024";
        EXPECT_EQ(report(pg, args, dir.str()), report(lite, args, dir.str())) << args;
    }
}
