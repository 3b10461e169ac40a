// The terminal's hold on the active call table: it keeps the table's log between the capture
// library's lines and follows the settings when the administrator switches tables.
#include "table_keeper.h"

#include "database.h"
#include "ini_file.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A write by another connection, as the capture library makes one per line.
void storeOneCall(const std::string &dir, const std::string &table) {
    kvo::Database db(dir + "Base/");
    db.exec("INSERT INTO " + table +
            " (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES ('2026-12-01', '10:00:00', "
            "101, '01', '123', '00:01:00')");
}

TEST(TableKeeper, HoldsTheActiveTableAndFollowsASwitch) {
    TempDir dir;
    fs::create_directories(dir / "Base");
    {
        kvo::Database db(dir.str() + "Base/");
        kvo::createInstallationTables(db);
        db.exec(kvo::callTableCreateStatement("DIAL2"));
    }
    kvo::IniFile(dir.str() + "Kvo_main.ini").writeString("MAIN", "Active", "DIAL");
    const fs::path dialLog = dir / "Base/DIAL.DAT-wal";
    const fs::path nextLog = dir / "Base/DIAL2.DAT-wal";

    // Without a holder the last close folds the log into the table and deletes it.
    storeOneCall(dir.str(), "DIAL");
    EXPECT_FALSE(fs::exists(dialLog));

    kvo::term::TableKeeper keeper;
    keeper.hold(dir.str());
    ASSERT_TRUE(keeper.holding());
    storeOneCall(dir.str(), "DIAL");
    EXPECT_TRUE(fs::exists(dialLog));

    // The administrator makes DIAL2 the active table: the old one is let go.
    kvo::IniFile(dir.str() + "Kvo_main.ini").writeString("MAIN", "Active", "DIAL2");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    keeper.follow(dir.str());
    EXPECT_FALSE(fs::exists(dialLog));
    storeOneCall(dir.str(), "DIAL2");
    EXPECT_TRUE(fs::exists(nextLog));

    keeper.release();
    EXPECT_FALSE(fs::exists(nextLog));
}

TEST(TableKeeper, HoldsNothingForAMissingOrOddTable) {
    TempDir dir;
    fs::create_directories(dir / "Base");
    kvo::term::TableKeeper keeper;
    keeper.hold(dir.str()); // no settings, no tables
    EXPECT_FALSE(keeper.holding());
    kvo::IniFile(dir.str() + "Kvo_main.ini").writeString("MAIN", "Active", "../DIAL");
    keeper.hold(dir.str());
    EXPECT_FALSE(keeper.holding());
}

} // namespace
