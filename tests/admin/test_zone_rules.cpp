// A zone's rating rules: the forms the windows and tariff files use, their storage, and a
// tariff file of a carrier with rules that reads back into the same prices.
#include <gtest/gtest.h>

#include "codec.h"
#include "database.h"
#include "schema.h"
#include "tariff_files.h"
#include "temp_dir.h"
#include "zone_rules.h"

#include <QFile>
#include <QLocale>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace kvo::admin;
using kvo::Money;

namespace {

// Reads the whole file as raw bytes so the comparison with the Windows-1251 expectation is byte
// for byte; binary mode keeps each "\r\n" as written.
std::string readBytes(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh database in its own temporary directory: carriers 2 and 3, and two zones
// of carrier 2 (495 at 3, 812 at 1.5). Carrier 3 starts with no zones, so imports into it can be
// compared with carrier 2.
class ZoneRules : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected file texts below write prices with the Russian decimal comma ("0,1",
        // "1,5").
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        std::filesystem::create_directories(dir / "Base");
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        kvo::createRatingTables(*db);
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Второй')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'Третий')",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 2, 'Москва', 3, 0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('812', 2, 'Питер', 1.5, 0)",
             })
            db->exec(sql);
    }
    // Gives a file in the temporary directory as the QString that the tariff_files functions take.
    QString path(const char *name) const { return QString::fromStdString((dir / name).string()); }

    TempDir dir;
    std::unique_ptr<kvo::Database> db;
};

} // namespace

TEST(ZoneRuleTexts, EachFormReadsWhatItWritesAndRefusesTheRest) {
    using namespace zone_rules;
    // A mask of 0 means the text must be refused; otherwise day 1 is bit 0x01 and day 7 is bit
    // 0x40.
    struct Days {
        const char *typed;
        int bits; // 0: refused
        const char *shown;
    };
    // For example, "1 2 3 5" is 0x01+0x02+0x04+0x10 = 0x17 and is shown back as ascending runs,
    // "1-3,5"; "7,1" comes back sorted as "1,7".
    for (const Days &c : std::initializer_list<Days>{{"1-5", 0x1F, "1-5"},
                                                     {"6,7", 0x60, "6,7"},
                                                     {"1 2 3 5", 0x17, "1-3,5"},
                                                     {"7,1", 0x41, "1,7"},
                                                     {"1-7", 0x7F, "1-7"},
                                                     {"", 0, ""},
                                                     {"0", 0, ""},
                                                     {"8", 0, ""},
                                                     {"5-1", 0, ""},
                                                     {"пн", 0, ""}}) {
        SCOPED_TRACE(c.typed);
        const auto d = readDays(QString::fromUtf8(c.typed));
        ASSERT_EQ(d.has_value(), c.bits != 0);
        if (d) {
            EXPECT_EQ(*d, c.bits);
            EXPECT_EQ(daysText(*d).toStdString(), c.shown);
        }
    }
    // readTime gives seconds since midnight: 8:00 is 8*3600 = 28800. 24:00 is taken as 86400, but
    // nothing later is.
    EXPECT_EQ(readTime("8:00"), 28800);
    EXPECT_EQ(readTime("19:59:50"), 71990);
    EXPECT_EQ(readTime("24:00"), 86400);
    for (const char *bad : {"24:01", "12:60", "12", "12:00:60", "a:00"})
        EXPECT_FALSE(readTime(bad)) << bad;
    // timeText pads the hour to two digits and leaves out zero seconds, so 28800 becomes "08:00"
    // while 71990 keeps ":50".
    EXPECT_EQ(timeText(71990).toStdString(), "19:59:50");
    EXPECT_EQ(timeText(28800).toStdString(), "08:00");
    // A block pair needs both numbers and the slash; zero on either side, 86401 as the second
    // number and non-digits are refused.
    EXPECT_EQ(readBlocks("30/6"), (rating::Blocks{30, 6}));
    for (const char *bad : {"60", "0/60", "60/0", "60/86401", "a/b"})
        EXPECT_FALSE(readBlocks(bad)) << bad;

    // 08:00-24:00 ends at midnight: stored as a range that runs past it.
    const auto periods = readPeriods("1-5 08:00-20:00 4,5; 6, 7 00:00-00:00 1;1-5 20:00-24:00 2");
    ASSERT_TRUE(periods);
    ASSERT_EQ(periods->size(), 3u);
    EXPECT_EQ((*periods)[1].days, rating::kWeekend);
    // The 20:00-24:00 range is kept with an end of 0. Its last second, 86399, is covered on day 1,
    // but second 0 of that day is not.
    EXPECT_EQ((*periods)[2].to, 0);
    EXPECT_TRUE((*periods)[2].covers(1, 86399));
    EXPECT_FALSE((*periods)[2].covers(1, 0));
    // Written back, the periods are joined by "; ", and 24:00 appears as 00:00.
    EXPECT_EQ(periodsText(*periods, QLocale(QLocale::Russian, QLocale::Russia)).toStdString(),
              "1-5 08:00-20:00 4,5; 6,7 00:00-00:00 1; 1-5 20:00-00:00 2");
    // An empty text is an empty list, not a refusal.
    EXPECT_EQ(readPeriods("")->size(), 0u);
    for (const char *bad : {"1-5 08:00-20:00", "1-5 08:00 4", "1-5 08:00-20:00 -1",
                            "9 08:00-20:00 1", "1-5 24:00-08:00 1"})
        EXPECT_FALSE(readPeriods(bad)) << bad;
}

// Carrier 2: Moscow per started minute with a fee from the beginning, 3.00 on 30/6 with a
// minimum and two periods from 01.06.2024; St Petersburg without rules keeps the old line form.
// The file read into carrier 3 gives carrier 3 the same prices and the same file.
TEST_F(ZoneRules, ATariffFileCarriesTheDatesAndRulesAndReadsBackTheSame) {
    // The base price has no start date. It is written after the dated one but still comes first in
    // the export, before the price from 01.06.2024.
    rating::Price base;
    base.perMinute = Money::parse("2");
    base.blocks = {60, 60};
    base.connectionFee = Money::parse("0.1");
    rating::Price later;
    later.from = QDate(2024, 6, 1);
    later.perMinute = Money::parse("3");
    later.blocks = {30, 6};
    later.minimumCharge = Money::parse("0.5");
    later.periods = *zone_rules::readPeriods("1-5 08:00-20:00 4; 6,7 00:00-00:00 1");
    zone_rules::writePrice(*db, "495", "2", later);
    zone_rules::writePrice(*db, "495", "2", base);

    const auto r = tariff_files::exportZones(*db, "2", path("two.txt"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Every zone gets a plain "sign|name|price|" line. Each stored price adds a line with its
    // price, start date, blocks, fee, minimum and periods. 812 has no stored prices, so it keeps
    // only the plain line.
    const std::string expected = kvo::utf8ToCp1251("495|Москва|3|\r\n"
                                                   "495|Москва|2||60/60|0,1|||\r\n"
                                                   "495|Москва|3|01.06.2024|30/6||0,5|"
                                                   "1-5 08:00-20:00 4; 6,7 00:00-00:00 1|\r\n"
                                                   "812|Питер|1,5|\r\n");
    EXPECT_EQ(readBytes(dir / "two.txt"), expected);

    QStringList refused;
    const auto in = tariff_files::importZones(*db, "3", path("two.txt"), {},
                                              [&](const QString &l) { refused << l; });
    EXPECT_EQ(in.notLoaded, 0) << refused.join('\n').toStdString();
    ASSERT_TRUE(tariff_files::exportZones(*db, "3", path("three.txt")).ok);
    EXPECT_EQ(readBytes(dir / "three.txt"), expected);
    // In carrier 3, 812 gets no price rows, and 495's TARIF price is 3, taken from the plain line
    // rather than from the base price of 2.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFP WHERE CNTR=3 AND SIGN='812'"), "0");
    EXPECT_EQ(Money::parse(db->queryValue("SELECT TS FROM TARIF WHERE CNTR=3 AND SIGN='495'")),
              Money::parse("3"));

    // Written again, a price replaces its own row and periods, nothing else.
    later.periods.clear();
    // Writing the dated price again without periods removes only carrier 3's period rows. Carrier
    // 2 keeps its two, and carrier 3 still has both prices.
    zone_rules::writePrice(*db, "495", "3", later);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFT WHERE CNTR=3"), "0");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFT WHERE CNTR=2"), "2");
    EXPECT_EQ(zone_rules::storedPrices(*db, "495", "3").size(), 2u);
}

TEST_F(ZoneRules, APriceLineWithRulesThatAreNotRulesIsRefusedWhole) {
    std::ofstream(dir / "bad.txt") << "600|A|1||60/0|||\r\n"
                                      "601|B|1||60/60|x||\r\n"
                                      "602|C|1||60/60||-1|\r\n"
                                      "603|D|1|01.01.2024|60/60|||1-5 25:00-08:00 1|\r\n"
                                      "604|E|1||1/1|||\r\n";
    QStringList refused;
    const auto r = tariff_files::importZones(*db, "3", path("bad.txt"), {},
                                             [&](const QString &l) { refused << l; });
    // Four lines are refused: blocks 60/0, fee "x", minimum -1 and hour 25. Only 604, with blocks
    // 1/1, loads, giving exactly one TARIF row and one TARIFP row; a refused line leaves no row in
    // either table.
    EXPECT_EQ(r.notLoaded, 4);
    EXPECT_EQ(refused.size(), 4);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIF WHERE CNTR=3"), "1");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFP WHERE CNTR=3"), "1");
}

// Zone 700 of carrier 3 was deleted with its prices left behind: added anew from a file, it
// starts without them.
TEST_F(ZoneRules, AZoneAddedAnewDoesNotTakeTheRulesOfOneDeletedBefore) {
    rating::Price old;
    old.perMinute = Money::parse("5");
    old.blocks = {60, 60};
    old.periods = *zone_rules::readPeriods("1-7 00:00-00:00 7");
    // Prices for zone 700 are written with no TARIF row for it, which gives the leftover state
    // that the import into carrier 3 must clear.
    zone_rules::writePrice(*db, "700", "3", old);
    zone_rules::writePrice(*db, "700", "2", old);
    std::ofstream(dir / "new.txt") << "700|New|1|\r\n";
    EXPECT_EQ(tariff_files::importZones(*db, "3", path("new.txt")).notLoaded, 0);
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFP WHERE CNTR=3"), "0");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM TARIFT WHERE CNTR=3"), "0");
    // Another carrier's zone of that signature keeps its own.
    EXPECT_EQ(zone_rules::storedPrices(*db, "700", "2").size(), 1u);
}

TEST_F(ZoneRules, HolidaysAreListedOnceInDateOrder) {
    // The same date is added twice and the dates are added out of order; the listing still shows
    // each date once, sorted.
    zone_rules::addHoliday(*db, QDate(2024, 5, 9));
    zone_rules::addHoliday(*db, QDate(2024, 1, 1));
    zone_rules::addHoliday(*db, QDate(2024, 5, 9));
    EXPECT_EQ(zone_rules::holidays(*db),
              (std::vector<QDate>{QDate(2024, 1, 1), QDate(2024, 5, 9)}));
    zone_rules::removeHoliday(*db, QDate(2024, 1, 1));
    EXPECT_EQ(zone_rules::holidays(*db), (std::vector<QDate>{QDate(2024, 5, 9)}));
}
