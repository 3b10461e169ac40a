// The directories' rules without a window: real table files in a temporary folder, run through
// the same runner the tools use.
#include <gtest/gtest.h>

#include "carrier_rules.h"
#include "city_search.h"
#include "line_rules.h"
#include "phone_book_rules.h"
#include "statement_runner.h"
#include "subscriber_rules.h"
#include "tariff_files.h"
#include "tariff_rules.h"

#include "database.h"
#include "schema.h"
#include "temp_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kvo::admin;

namespace {

class DirectoryRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The Base folder has to exist before the Database is opened on it; create_directories
        // also makes any missing parent folders.
        std::filesystem::create_directories(dir / "Base");
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        // The runner is built on *db and declared after it, so it is destroyed first; db must not
        // be reset while run is still in use.
        run = std::make_unique<DatabaseRunner>(*db);
    }

    // These two go straight to the connection, not through the runner, so each test can set up
    // rows and read the result without the rule functions under test.
    void exec(const char *sql) { db->exec(sql); }
    std::string value(const char *sql) { return db->queryValue(sql); }

    // Declared first, so it is destroyed last: the connection and runner on its folder go away
    // before the folder does.
    TempDir dir;
    std::unique_ptr<kvo::Database> db;
    std::unique_ptr<DatabaseRunner> run;
};

// Carrier 1 with its system row, named by line 01; carrier 2 with an ordinary zone; carrier 3
// with its system row only.
class CarrierRules : public DirectoryRules {
protected:
    void SetUp() override {
        DirectoryRules::SetUp();
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Первый')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Второй')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'Третий')",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '111', 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'М', 0, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 2, 'Москва', 2, 0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 3, 'М', 0, 1)",
             })
            exec(sql);
    }
};

// nextNumber reads MAX(CNTR) and adds one. An empty table gives 1; with 7 and 3 present the
// maximum 7 gives 8, so the gap below 7 is never filled.
TEST_F(DirectoryRules, ANewCarrierGetsTheHighestNumberPlusOne) {
    EXPECT_EQ(carriers::nextNumber(*run).value, QStringLiteral("1")); // empty table
    exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (7, 'x')");
    exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'y')");
    EXPECT_EQ(carriers::nextNumber(*run).value, QStringLiteral("8"));
}

// Once CONTRA is dropped the read fails, and the failure carries the exact statement and a
// non-empty engine message instead of a value.
TEST_F(DirectoryRules, AFailedStatementComesBackWithTheEngineMessageAndTheStatement) {
    exec("DROP TABLE CONTRA");
    const Read<QString> n = carriers::nextNumber(*run);
    ASSERT_TRUE(n.failed());
    EXPECT_EQ(n.failure.statement, QStringLiteral("SELECT MAX(CNTR) FROM CONTRA"));
    EXPECT_FALSE(n.failure.error.isEmpty());

    // Removing a line that does not exist still counts as done while CO is there; only when the
    // table itself is gone does it fail, and the statement comes back with its line break.
    const Result r = lines::remove(*run, QStringLiteral("01"));
    EXPECT_TRUE(r.done()); // CO is still there
    exec("DROP TABLE CO");
    const Result gone = lines::remove(*run, QStringLiteral("01"));
    ASSERT_EQ(gone.outcome, Outcome::Failed);
    EXPECT_EQ(gone.failure.statement, QStringLiteral("DELETE FROM CO\nWHERE CO='01'"));
}

// Adding carrier 4 also writes its TARIF row with SYS=1, zone "Местные соединения", price 0 and
// signature 00000.
TEST_F(CarrierRules, ANewCarrierIsWrittenWithItsLocalCallsRow) {
    Carrier c{QStringLiteral("4"), QStringLiteral("Новый"), QStringLiteral("ООО «Новый»"),
              QStringLiteral("ул. Мира, 1"), QStringLiteral("123")};
    ASSERT_TRUE(carriers::add(*run, c).done());
    EXPECT_EQ(value("SELECT LONGNAME FROM CONTRA WHERE CNTR=4"), "ООО «Новый»");
    EXPECT_EQ(value("SELECT ZONE || '|' || TS || '|' || SIGN FROM TARIF WHERE CNTR=4 AND SYS=1"),
              "Местные соединения|0|00000");
}

// The CONTRA row for 3 is gone but its system row stays. The CONTRA insert succeeds, then the
// TARIF insert fails. The count of 0 shows that the CONTRA insert was undone as well.
TEST_F(CarrierRules, ACarrierWhoseLocalCallsRowCannotBeWrittenIsNotWrittenEither) {
    // Carrier 3's system row is there already: the second insert breaks the unique key.
    exec("DELETE FROM CONTRA WHERE CNTR=3");
    const Result r =
        carriers::add(*run, {QStringLiteral("3"), QStringLiteral("Снова"), {}, {}, {}});
    ASSERT_EQ(r.outcome, Outcome::Failed);
    EXPECT_TRUE(r.failure.statement.startsWith(QStringLiteral("INSERT INTO TARIF")));
    EXPECT_EQ(value("SELECT COUNT(*) FROM CONTRA WHERE CNTR=3"), "0");
}

TEST_F(CarrierRules, ADeleteIsRefusedWhileALineOrAnOrdinaryZoneNamesTheCarrier) {
    struct Case {
        const char *cntr;
        Outcome outcome;
        carriers::Reference by;
    };
    for (const Case &c : {Case{"1", Outcome::Referenced, carriers::Reference::Lines},
                          Case{"2", Outcome::Referenced, carriers::Reference::Zones},
                          Case{"3", Outcome::Done, carriers::Reference::None}}) {
        SCOPED_TRACE(c.cntr);
        const carriers::Removal asked = carriers::references(*run, QString::fromLatin1(c.cntr));
        EXPECT_EQ(asked.outcome, c.outcome);
        EXPECT_EQ(asked.by, c.by);
    }
    for (const char *cntr : {"1", "2"}) {
        const carriers::Removal r = carriers::remove(*run, QString::fromLatin1(cntr));
        EXPECT_EQ(r.outcome, Outcome::Referenced) << cntr;
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM CONTRA"), "3");
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF"), "3");
}

// Carrier 3 has nothing but its system row, so the delete goes through; the reported count is 1,
// and neither table keeps a row for 3.
TEST_F(CarrierRules, ACarrierGoesWithItsSystemRow) {
    const carriers::Removal r = carriers::remove(*run, QStringLiteral("3"));
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM CONTRA WHERE CNTR=3"), "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF WHERE CNTR=3"), "0");
}

// remove checks the references again itself, so a line added between the question and the delete
// still stops it, and the system row stays.
TEST_F(CarrierRules, AReferenceAddedAfterTheQuestionStillStopsTheDelete) {
    ASSERT_TRUE(carriers::references(*run, QStringLiteral("3")).done());
    exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('03', '333', 3)"); // another program, meanwhile
    const carriers::Removal r = carriers::remove(*run, QStringLiteral("3"));
    EXPECT_EQ(r.outcome, Outcome::Referenced);
    EXPECT_EQ(r.by, carriers::Reference::Lines);
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF WHERE CNTR=3"), "1");
}

// A change by a key that matches no row comes back as Gone, not Done, so the window can tell that
// another program removed it.
TEST_F(CarrierRules, AChangeOfACarrierAnotherProgramDeletedFindsItGone) {
    Carrier c{QStringLiteral("2"), QStringLiteral("Другой"), {}, {}, {}};
    EXPECT_TRUE(carriers::change(*run, c).done());
    EXPECT_EQ(value("SELECT NAME FROM CONTRA WHERE CNTR=2"), "Другой");
    c.cntr = QStringLiteral("9");
    EXPECT_EQ(carriers::change(*run, c).outcome, Outcome::Gone);
}

// The three directories with one key each: the same life of a row, the statements differ.
struct KeyedDirectory {
    const char *name;
    const char *key;
    std::function<Result(StatementRunner &, const QString &key, const QString &text)> add, change;
    std::function<Read<bool>(StatementRunner &, const QString &key)> listed;
    std::function<Result(StatementRunner &, const QString &key)> remove;
    const char *textOf; // statement reading the row's text; "%1" is the key
};

// Lets gtest print a parameter by its directory name in failure messages.
std::ostream &operator<<(std::ostream &os, const KeyedDirectory &d) {
    return os << d.name;
}

class KeyedDirectoryRules : public DirectoryRules,
                            public ::testing::WithParamInterface<KeyedDirectory> {};

// One row's life: absent, added (the apostrophe must survive the statement), a duplicate refused,
// changed, a change of the absent key 99 found Gone, removed and absent again.
TEST_P(KeyedDirectoryRules, ARowIsListedChangedAndRemovedByItsKey) {
    const KeyedDirectory &d = GetParam();
    const QString key = QString::fromLatin1(d.key);
    // Puts the key into textOf at %1 and reads the row's text straight from the table.
    auto text = [&] { return value(QString::fromLatin1(d.textOf).arg(key).toUtf8().constData()); };

    EXPECT_EQ(d.listed(*run, key).value, std::optional<bool>(false));
    ASSERT_TRUE(d.add(*run, key, QStringLiteral("Один's")).done());
    EXPECT_EQ(text(), "Один's");
    EXPECT_EQ(d.listed(*run, key).value, std::optional<bool>(true));
    // The unique key of the table refuses a second row; the row stays as it was.
    EXPECT_EQ(d.add(*run, key, QStringLiteral("Другой")).outcome, Outcome::Failed);

    EXPECT_TRUE(d.change(*run, key, QStringLiteral("Два")).done());
    EXPECT_EQ(text(), "Два");
    EXPECT_EQ(d.change(*run, QStringLiteral("99"), QStringLiteral("x")).outcome, Outcome::Gone);

    EXPECT_TRUE(d.remove(*run, key).done());
    EXPECT_EQ(d.listed(*run, key).value, std::optional<bool>(false));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Directories, KeyedDirectoryRules, ::testing::Values(
    KeyedDirectory{"Lines", "01",
        [](StatementRunner &db, const QString &k, const QString &t) { return lines::add(db, {k, t, QStringLiteral("1")}); },
        [](StatementRunner &db, const QString &k, const QString &t) { return lines::change(db, {k, t, QStringLiteral("2")}); },
        [](StatementRunner &db, const QString &k) { return lines::listed(db, k); },
        [](StatementRunner &db, const QString &k) { return lines::remove(db, k); },
        "SELECT NAME FROM CO WHERE CO='%1'"},
    KeyedDirectory{"Subscribers", "101",
        [](StatementRunner &db, const QString &k, const QString &t) { return subscribers::add(db, {k, t}); },
        [](StatementRunner &db, const QString &k, const QString &t) { return subscribers::change(db, {k, t}); },
        [](StatementRunner &db, const QString &k) { return subscribers::listed(db, k); },
        [](StatementRunner &db, const QString &k) { return subscribers::remove(db, k); },
        "SELECT NAME FROM EXT WHERE EXT=%1"},
    KeyedDirectory{"PhoneBook", "84951234567",
        [](StatementRunner &db, const QString &k, const QString &t) { return phonebook::add(db, {k, t, {}, {}, {}, {}}); },
        [](StatementRunner &db, const QString &k, const QString &t) { return phonebook::change(db, {k, t, {}, {}, {}, {}}); },
        [](StatementRunner &db, const QString &k) { return phonebook::listed(db, k); },
        [](StatementRunner &db, const QString &k) { return phonebook::remove(db, k); },
        "SELECT FIO FROM BOOK WHERE DIAL='%1'"}),
    [](const ::testing::TestParamInfo<KeyedDirectory> &i) { return std::string(i.param.name); });
// clang-format on

TEST_F(DirectoryRules, ASubscriberIsListedByTheValueOfItsNumber) {
    // "007" is stored as the number 7: listedNumber drops the leading zeros, and listed finds the
    // row by "7".
    ASSERT_TRUE(subscribers::add(*run, {QStringLiteral("007"), QStringLiteral("Охрана")}).done());
    EXPECT_EQ(subscribers::listedNumber(QStringLiteral("007")), QStringLiteral("7"));
    EXPECT_EQ(value("SELECT EXT FROM EXT"), "7");
    EXPECT_EQ(subscribers::listed(*run, QStringLiteral("7")).value, std::optional<bool>(true));
}

// Both pickers list CONTRA as number and name pairs, ordered 1, 2, 3.
TEST_F(CarrierRules, ALineOrAZoneChoosesAmongTheCarriersInNumberOrder) {
    const QList<Choice> expected = {{QStringLiteral("1"), QStringLiteral("Первый")},
                                    {QStringLiteral("2"), QStringLiteral("Второй")},
                                    {QStringLiteral("3"), QStringLiteral("Третий")}};
    EXPECT_EQ(lines::carrierChoices(*run).value, expected);
    EXPECT_EQ(tariffs::carrierChoices(*run).value, expected);
}

// Zone 812 for carrier 3 is found with carrier 3 but not with carrier 1, so listed matches on
// signature and carrier together; the price 1.25 is stored as written.
TEST_F(CarrierRules, ZoneRulesNeverTakeTheSystemRow) {
    TariffZone z;
    z.sign = QStringLiteral("812");
    z.cntr = QStringLiteral("3");
    z.zone = QStringLiteral("Питер");
    z.ts = kvo::Money::tryParse("1.25");
    ASSERT_TRUE(tariffs::add(*run, z).done());
    EXPECT_EQ(tariffs::listed(*run, z.sign, z.cntr).value, std::optional<bool>(true));
    EXPECT_EQ(tariffs::listed(*run, z.sign, QStringLiteral("1")).value, std::optional<bool>(false));
    EXPECT_EQ(value("SELECT TS FROM TARIF WHERE SIGN='812'"), "1.25");

    // A row with signature 00000 and SYS 1, the shape of carrier 3's system row; isSystemRow tells
    // it from the ordinary zone z.
    TariffZone system;
    system.sign = QStringLiteral("00000");
    system.cntr = QStringLiteral("3");
    system.sys = QStringLiteral("1");
    system.zone = QStringLiteral("Переименована");
    system.ts = kvo::Money::tryParse("0.5");
    EXPECT_TRUE(tariffs::isSystemRow(system));
    EXPECT_FALSE(tariffs::isSystemRow(z));
    // A price for the system row is the user's; its removal is the carrier's.
    ASSERT_TRUE(tariffs::change(*run, system).done());
    EXPECT_EQ(value("SELECT TS FROM TARIF WHERE CNTR=3 AND SYS=1"), "0.5");
    // Removing the system row is done but touches 0 rows: only the carrier's own removal takes it
    // away.
    const Result kept = tariffs::remove(*run, system);
    EXPECT_TRUE(kept.done());
    EXPECT_EQ(kept.rows, 0);

    // A change of an ordinary row of that signature never reaches the system row.
    TariffZone ordinary = system;
    // The same signature and carrier with SYS 0 names no row, so the change is Gone and the system
    // row keeps its price of 0.5.
    ordinary.sys = QStringLiteral("0");
    EXPECT_EQ(tariffs::change(*run, ordinary).outcome, Outcome::Gone);

    // Before this TARIF holds 495, 812 and the system rows of carriers 1 and 3; removeAll takes
    // the two ordinary zones and leaves 2 rows, both with SYS=1.
    ASSERT_TRUE(tariffs::removeAll(*run).done());
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF"), "2"); // the two system rows
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIF WHERE SYS=1"), "2");
}

// Carrier 2 has one ordinary zone (495); carrier 1 has only its system row, so its count is 0.
TEST_F(CarrierRules, TheExportWindowCountsTheCarriersOrdinaryZones) {
    EXPECT_EQ(tariff_files::count(*run, QStringLiteral("2")).value, QStringLiteral("1"));
    EXPECT_EQ(tariff_files::count(*run, QStringLiteral("1")).value, QStringLiteral("0"));
}

// OFFICE holds Б, А and an empty value: the empty one is dropped and the rest are sorted to А, Б.
// NP holds Тверь twice and Клин once, giving Клин, Тверь.
TEST_F(DirectoryRules, TheCityListsOfferEachNonEmptyValueOnceInOrder) {
    for (const char *sql : {
             "INSERT INTO PHONE (PHONE, OFFICE, NP) VALUES ('1', 'Б', 'Тверь')",
             "INSERT INTO PHONE (PHONE, OFFICE, NP) VALUES ('2', 'А', 'Тверь')",
             "INSERT INTO PHONE (PHONE, OFFICE, NP) VALUES ('3', '', 'Клин')",
         })
        exec(sql);
    EXPECT_EQ(city::presets(*run, QStringLiteral("OFFICE")).value,
              (QStringList{QStringLiteral("А"), QStringLiteral("Б")}));
    EXPECT_EQ(city::presets(*run, QStringLiteral("NP")).value,
              (QStringList{QStringLiteral("Клин"), QStringLiteral("Тверь")}));
}

TEST_F(CarrierRules, EachListStatementGivesTheRowsItsWindowShowsInItsOrder) {
    exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('00', '000', 2)");
    exec("INSERT INTO EXT (EXT, NAME) VALUES (12, 'Б')");
    exec("INSERT INTO EXT (EXT, NAME) VALUES (3, 'А')");
    exec("INSERT INTO BOOK (DIAL, FIO) VALUES ('9', 'Я')");
    exec("INSERT INTO BOOK (DIAL, FIO) VALUES ('10', 'Ю')");
    struct Case {
        const char *name;
        QStringList statement;
        QList<QStringList> rows;
    };
    const QString no;
    // clang-format off
    const Case cases[] = {
        {"carriers", carriers::listStatement(), {{"1", "Первый", no, no, no, no}, {"2", "Второй", no, no, no, no}, {"3", "Третий", no, no, no, no}}},
        {"lines", lines::listStatement(), {{"00", "000", "2", "Второй"}, {"01", "111", "1", "Первый"}}},
        {"subscribers", subscribers::listStatement(), {{"3", "А", no, no}, {"12", "Б", no, no}}},
        {"phone book", phonebook::listStatement(), {{"10", "Ю", no, no, no, no}, {"9", "Я", no, no, no, no}}},
        // The system rows first, then by zone; by signature on a click on its column.
        {"zones", tariffs::listStatement(tariffs::initialOrder()), {{"00000", "1", "М", "0", "1", "Первый"}, {"00000", "3", "М", "0", "1", "Третий"}, {"495", "2", "Москва", "2", "0", "Второй"}}},
        {"zones by sign", tariffs::listStatement(tariffs::sortOrder(1)), {{"00000", "1", "М", "0", "1", "Первый"}, {"00000", "3", "М", "0", "1", "Третий"}, {"495", "2", "Москва", "2", "0", "Второй"}}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each statement's rows are compared whole, every column as text, in the order the
        // statement returns them.
        EXPECT_EQ(run->rows(c.statement), c.rows);
    }
}

} // namespace

namespace {

// Parses the engine's text so the checks compare Money values, not the way the engine writes the
// number.
kvo::Money money(const std::string &engineText) {
    return kvo::Money::parse(engineText);
}

} // namespace

// Carrier 2 has 495 at 2. A dated line gives a known zone a price from that day and keeps the
// old one for older calls; a dated new zone is added with its price; old lines are as always.
TEST_F(CarrierRules, ADatedTariffLineGivesAPriceFromThatDayAndKeepsTheOldOne) {
    // Five lines: 495 from 01.06.2024 at 3; 777 with an ISO date and a comma price; 888 with no
    // date; a second 495 with no date; and 999 dated 31.02, a day that does not exist. The second
    // 495 and the 999 are refused, but all five count as processed.
    const auto file = dir / "tariffs.txt";
    std::ofstream(file) << "495|Москва|3|01.06.2024|\r\n"
                           "777|Новая|1,5|2024-07-01|\r\n"
                           "888|Старая|1|\r\n"
                           "495|Москва|9|\r\n"
                           "999|Плохая|1|31.02.2024|\r\n";
    QStringList refused;
    const auto r = tariff_files::importZones(*db, "2", QString::fromStdString(file.string()), {},
                                             [&](const QString &l) { refused << l; });
    EXPECT_EQ(r.processed, 5);
    EXPECT_EQ(refused, QStringList({"495|Москва|9|", "999|Плохая|1|31.02.2024|"}));
    // For 495, the old price 2 is kept in TARIFP with no start date and 3 is added from
    // 2024-06-01; TARIF shows 3 as the current price.
    EXPECT_EQ(money(value("SELECT TS FROM TARIFP WHERE SIGN='495' AND DFROM IS NULL")), money("2"));
    EXPECT_EQ(money(value("SELECT TS FROM TARIFP WHERE SIGN='495' AND DFROM='2024-06-01'")),
              money("3"));
    EXPECT_EQ(money(value("SELECT TS FROM TARIF WHERE SIGN='495' AND CNTR=2")), money("3"));
    EXPECT_EQ(money(value("SELECT TS FROM TARIF WHERE SIGN='777' AND CNTR=2")), money("1.5"));
    EXPECT_EQ(money(value("SELECT TS FROM TARIFP WHERE SIGN='777' AND DFROM='2024-07-01'")),
              money("1.5"));
    // An undated new zone goes only into TARIF, with no dated price.
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIFP WHERE SIGN='888'"), "0");

    // A later price takes over the blocks and fee of the one it follows; a price from a day
    // still to come leaves the list's price alone; the same day again replaces it.
    exec("UPDATE TARIFP SET BLK1=60, BLKN=60, FEE=0.1 WHERE SIGN='495' AND DFROM='2024-06-01'");
    // Today is 2024-08-01 and both prices start 2024-09-01. The second call, at 5, replaces the
    // first at 4 on the same day, so 495 has 3 dated rows: none, June and September. September
    // takes 60 and 0.1 from June, and TARIF stays at 3 because September has not come yet.
    TariffZone z{"495", "2", "Москва", money("4"), "0"};
    const QDate today(2024, 8, 1);
    tariffs::priceFrom(*db, z, QDate(2024, 9, 1), today);
    z.ts = money("5");
    tariffs::priceFrom(*db, z, QDate(2024, 9, 1), today);
    EXPECT_EQ(value("SELECT COUNT(*) FROM TARIFP WHERE SIGN='495'"), "3");
    EXPECT_EQ(money(value("SELECT TS FROM TARIFP WHERE SIGN='495' AND DFROM='2024-09-01'")),
              money("5"));
    EXPECT_EQ(value("SELECT BLK1 FROM TARIFP WHERE SIGN='495' AND DFROM='2024-09-01'"), "60");
    EXPECT_EQ(money(value("SELECT FEE FROM TARIFP WHERE SIGN='495' AND DFROM='2024-09-01'")),
              money("0.1"));
    EXPECT_EQ(money(value("SELECT TS FROM TARIF WHERE SIGN='495' AND CNTR=2")), money("3"));
}
