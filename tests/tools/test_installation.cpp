// The installation object the administrator program and every tool share: settings read once
// with the programs' defaults, and the active table checked before a statement names it.
#include "installation.h"

#include "database.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kvo::admin;

namespace {

void writeIni(TempDir &dir, const std::string &text) {
    std::ofstream(dir / "Kvo_main.ini", std::ios::binary) << text;
}

TEST(Installation, SettingsComeFromOneReadingWithTheProgramsDefaults) {
    TempDir dir;
    Installation none(QString::fromStdString(dir.str()));
    EXPECT_EQ(none.programDir(), QString::fromStdString(dir.str()));
    EXPECT_EQ(none.activeTableSetting(), "DIAL");
    EXPECT_EQ(none.tarif().mkod, "8");
    EXPECT_FALSE(none.tarif().delayYes);

    writeIni(dir, "[MAIN]\r\nActive=dial3\r\n[Tarifikator]\r\nMkod=5\r\nDelayYes=1\r\n"
                  "DelaySec=7\r\n");
    Installation in(QString::fromStdString((dir / "").string()));
    writeIni(dir, "[MAIN]\r\nActive=DIAL\r\n"); // later changes are not this object's
    EXPECT_EQ(in.activeTableSetting(), "dial3");
    const TarifSettings t = in.tarif();
    EXPECT_EQ(t.mkod, "5");
    EXPECT_TRUE(t.delayYes);
    EXPECT_EQ(t.delaySec, 7);
}

TEST(Installation, OnlyAnExistingCallTableReachesAStatement) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Base");
    {
        kvo::Database db((dir / "Base").string());
        kvo::createInstallationTables(db);
    }
    const std::vector<std::pair<std::string, QString>> cases = {
        {"dial", "DIAL"},
        {"DIAL", "DIAL"},
        {"DIAL5", ""}, // no such table
        {"EXT", ""},   // not a call table
        {"DIAL; DROP TABLE EXT", ""},
        {"", ""},
    };
    for (const auto &[setting, table] : cases) {
        writeIni(dir, "[MAIN]\r\nActive=" + setting + "\r\n");
        Installation in(QString::fromStdString(dir.str()));
        if (table.isEmpty()) {
            EXPECT_THROW(in.activeTable(), ActiveTableError) << setting;
            EXPECT_FALSE(checkedCallTable(in.database(), QString::fromStdString(setting)));
        } else {
            EXPECT_EQ(in.activeTable(), table) << setting;
        }
    }
}

} // namespace
