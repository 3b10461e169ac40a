// Tables of an older installation brought to the current shape: the line code of CO, once
// three characters wide, takes five like the call tables, and nothing the user entered is lost.
#include "database.h"
#include "schema.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace kvo;

namespace {

// The statement older installations made CO with.
constexpr const char *kOldCo = "CREATE TABLE CO (\nCO VARCHAR(3), NAME VARCHAR(15), CNTR INTEGER)";

class SchemaUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "Base");
        db = std::make_unique<Database>(base());
        db->exec(kOldCo);
        db->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5550101', 1), ('1', 'O''Key', "
                 "2), ('123', NULL, NULL)");
    }
    std::string base() const { return (dir / "Base").string(); }
    std::vector<std::vector<std::string>> rows(Database &d) {
        return d.queryAll("SELECT CO, NAME, CNTR FROM CO ORDER BY CO");
    }
    // What the file itself holds, read past the engine.
    std::vector<std::string> objectsInFile() {
        sqlite3 *raw = nullptr;
        sqlite3_open_v2((dir / "Base/CO.DAT").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(raw, "SELECT type || ' ' || name FROM sqlite_master ORDER BY 1", -1, &st,
                           nullptr);
        std::vector<std::string> r;
        while (sqlite3_step(st) == SQLITE_ROW)
            r.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(raw);
        return r;
    }
    TempDir dir;
    std::unique_ptr<Database> db;
};

const std::vector<std::vector<std::string>> kRows = {
    {"01", "5550101", "1"}, {"1", "O'Key", "2"}, {"123", "", ""}};

} // namespace

TEST_F(SchemaUpgrade, OldLineCodeTableIsWidenedWithEveryRowAndItsUniqueIndex) {
    EXPECT_THROW(db->exec("INSERT INTO CO (CO) VALUES ('0001')"), DbError); // the old width
    EXPECT_EQ(upgradeInstallationTables(*db), std::vector<std::string>{"CO"});
    EXPECT_EQ(rows(*db), kRows);
    EXPECT_EQ(objectsInFile(), (std::vector<std::string>{"index CO_CO", "table CO"}));

    // The same connection and a fresh one see the new width and the unique key.
    Database other(base());
    for (Database *d : {db.get(), &other}) {
        SCOPED_TRACE(d == db.get() ? "same connection" : "fresh connection");
        EXPECT_THROW(d->exec("INSERT INTO CO (CO) VALUES ('01')"), DbError);
        EXPECT_THROW(d->exec("INSERT INTO CO (CO) VALUES ('123456')"), DbError);
    }
    EXPECT_EQ(other.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('00001', '5550199', 1)"), 1);
    EXPECT_EQ(db->queryValue("SELECT NAME FROM CO WHERE CO='00001'"), "5550199");
}

TEST_F(SchemaUpgrade, CurrentTablesAreLeftAlone) {
    ASSERT_EQ(upgradeInstallationTables(*db), std::vector<std::string>{"CO"});
    EXPECT_TRUE(upgradeInstallationTables(*db).empty()); // a second run finds nothing to do
    EXPECT_EQ(rows(*db), kRows);

    TempDir fresh;
    std::filesystem::create_directory(fresh / "Base");
    Database made((fresh / "Base").string());
    createInstallationTables(made);
    EXPECT_TRUE(upgradeInstallationTables(made).empty());
    EXPECT_EQ(made.exec("INSERT INTO CO (CO) VALUES ('12345')"), 1);

    // No CO at all (a directory from before it existed) is not an error either.
    TempDir bare;
    std::filesystem::create_directory(bare / "Base");
    Database none((bare / "Base").string());
    EXPECT_TRUE(upgradeInstallationTables(none).empty());
}

TEST_F(SchemaUpgrade, FailedRebuildLeavesTheOldTableAsItWas) {
    // Another program holds the write lock on CO for longer than a lock wait.
    Database writer(base());
    {
        Transaction busy(writer);
        writer.exec("UPDATE CO SET NAME='5550102' WHERE CO='01'");
        EXPECT_THROW(upgradeInstallationTables(*db), DbError);
    } // rolled back
    EXPECT_EQ(rows(*db), kRows);
    EXPECT_EQ(objectsInFile(), (std::vector<std::string>{"index CO_CO", "table CO"}));
    EXPECT_THROW(db->exec("INSERT INTO CO (CO) VALUES ('0001')"), DbError); // still three wide
    // A later run finishes the job.
    EXPECT_EQ(upgradeInstallationTables(*db), std::vector<std::string>{"CO"});
    EXPECT_EQ(db->exec("INSERT INTO CO (CO) VALUES ('0001')"), 1);
}
