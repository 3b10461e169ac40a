// Call pricing on real table files: zone rules, money rounding, free seconds, failures.
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include "database.h"
#include "database_lookups.h"
#include "money_format.h"
#include "pricing.h"
#include "schema.h"
#include "temp_dir.h"

#include <filesystem>
#include <vector>

using kvo::Money;
using namespace kvo::admin;

namespace {

const QLocale ru(QLocale::Russian, QLocale::Russia);

QString rub(const char *amount) {
    return QString::fromUtf8(amount) + QChar(0x00A0) + QChar(0x20BD);
}

// Carrier 1: local 0.50; zones 495 (Zone A, 2.00), 4951, 1.35, 2.01 and the running-total pair.
// Carrier 2: a zone, but no system row.
class PricingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Base");
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        for (const char *sql : {
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Городская', 1)",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', 'Вторая', 2)",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Без системной')",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные "
                 "соединения', 0.50, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Zone A', 2.00, "
                 "0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('4951', 1, 'Zone B', 3, 0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('135', 1, 'At 1.35', 1.35, "
                 "0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('201', 1, 'At 2.01', 2.01, "
                 "0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('12345', 1, 'R1', 1.2345, "
                 "0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('15411', 1, 'R2', 1.5411, "
                 "0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('777', 2, 'Other', 1, 0)",
             })
            db->exec(sql);
        lookups = std::make_unique<DatabaseLookups>(
            *db, [this](const QString &m, const QString &) { failures << m; });
    }

    PricedCall price(const QString &number, const QString &duration, const QString &carrier,
                     const TarifSettings &s) {
        return PriceCall(*lookups, number, duration, carrier, total, s, ru);
    }

    TempDir dir;
    std::unique_ptr<kvo::Database> db;
    std::unique_ptr<DatabaseLookups> lookups;
    QStringList failures;
    Money total;
};

struct Case {
    const char *name;
    const char *number;
    const char *duration;
    const char *carrier;
    TarifSettings settings;
    const char *zone;
    const char *shown;
};

const TarifSettings workedExample{QStringLiteral("8"), true, 5};
const TarifSettings plain{QStringLiteral("8"), false, 0};

} // namespace

TEST_F(PricingTest, ZonesAndCostsOfEachRule) {
    // clang-format off
    const std::vector<Case> cases = {
        {"long distance, shortest candidate 495",  "84957654321", "0:02:30", "1", workedExample, "Zone A",   "4,83"},
        {"no signature: local",                    "1234567",     "0:01:05", "1", workedExample, "Местные",  "0,50"},
        {"incoming is free",                       "In1234567",   "0:10:00", "1", workedExample, "Входящие", "0,00"},
        {"access code and three digits: local",    "8123",        "0:01:05", "1", workedExample, "Местные",  "0,50"},
        {"half a kopeck goes to the even digit",   "135",         "0:01:30", "1", plain,         "At 1.35",  "2,02"},
        {"3.015 exactly, not 3.0149999",           "201",         "0:01:30", "1", plain,         "At 2.01",  "3,02"},
        {"longest signature wins",                 "84951234567", "0:01:00", "1", plain,         "Zone B",   "3,00"},
        {"four digits must be left",               "84951234",    "0:01:00", "1", plain,         "Zone A",   "2,00"},
        {"the number 8495 is local",               "8495",        "0:01:00", "1", plain,         "Местные",  "0,50"},
        {"two-character access code never matches","84951234567", "0:01:00", "1", {QStringLiteral("84"), false, 0}, "Местные", "0,50"},
        {"incoming free with free seconds on",     "In12",        "0:00:03", "1", workedExample, "Входящие", "0,00"},
        {"23:59:59 counted in full",               "1234567",     "23:59:59","1", plain,         "Местные",  "719,99"},
        {"carrier without system row: local 0",    "1234567",     "0:10:00", "2", plain,         "Местные",  "0,00"},
        {"carrier without system row, its zone",   "777",         "0:01:00", "2", plain,         "Other",    "1,00"},
        {"no dialled number is local",             "-",           "0:01:00", "1", plain,         "Местные",  "0,50"},
        {"system row's signature never matches",   "00000",       "0:01:00", "1", plain,         "Местные",  "0,50"},
        {"hours and minutes only",               "495",         "1:02",    "1", plain,         "Zone A",   "124,00"},
        {"duration that is not a time",            "495",         "abc",     "1", plain,         "Zone A",   "0,00"},
        {"25 hours is not a time of day",          "495",         "25:00:00","1", plain,         "Zone A",   "0,00"},
        {"free seconds equal to the duration",     "495",         "0:00:05", "1", workedExample, "Zone A",   "0,00"},
        {"free seconds off: DelaySec ignored",     "495",         "0:00:05", "1", {QStringLiteral("8"), false, 5}, "Zone A", "0,17"},
        {"negative DelaySec adds nothing",         "495",         "0:01:00", "1", {QStringLiteral("8"), true, -30}, "Zone A", "2,00"},
        {"DelaySec above 1000 is 1000",            "495",         "0:20:00", "1", {QStringLiteral("8"), true, 5000}, "Zone A", "6,67"},
        {"missing carrier: local at 0",            "495",         "0:01:00", "",  plain,         "Местные",  "0,00"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        total = Money();
        const PricedCall p = price(QString::fromUtf8(c.number), QString::fromUtf8(c.duration),
                                   QString::fromUtf8(c.carrier), c.settings);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.zone, QString::fromUtf8(c.zone));
        EXPECT_EQ(p.costText, rub(c.shown));
        EXPECT_EQ(total, p.cost);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PricingTest, RunningTotalAddsUnroundedCosts) {
    const PricedCall a = price(QStringLiteral("12345"), QStringLiteral("0:01:00"), "1", plain);
    const PricedCall b = price(QStringLiteral("15411"), QStringLiteral("0:00:30"), "1", plain);
    EXPECT_EQ(a.costText, rub("1,23"));
    EXPECT_EQ(b.costText, rub("0,77"));
    EXPECT_EQ(b.cost, Money::parse("0.7706"));
    EXPECT_EQ(total, Money::parse("2.005"));
    EXPECT_EQ(kvo::admin::formatCurrency(total, 2, ru), rub("2,00"));
}

TEST_F(PricingTest, FailingLookupStopsWithoutTouchingTheTotal) {
    total = Money::parse("1.5");
    db.reset();
    std::filesystem::remove(dir / "Base" / "TARIF.DAT");
    db = std::make_unique<kvo::Database>((dir / "Base").string());
    lookups = std::make_unique<DatabaseLookups>(
        *db, [this](const QString &m, const QString &) { failures << m; });
    const PricedCall p = price(QStringLiteral("495"), QStringLiteral("0:01:00"), "1", plain);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.zone, QStringLiteral("Местные"));
    EXPECT_EQ(p.costText, rub("0,00"));
    EXPECT_EQ(total, Money::parse("1.5"));
    EXPECT_EQ(failures.size(), 1);
}

TEST_F(PricingTest, CostOutsideTheMoneyRangeIsAFailedLookup) {
    db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('999', 1, 'Huge', "
             "900000000000000, 0)");
    const PricedCall p = price(QStringLiteral("999"), QStringLiteral("23:59:59"), "1", plain);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(total.isZero());
    EXPECT_EQ(failures.size(), 1);
}

TEST(CleanNumber, RemovesOnlyUpperCaseMarkersAndOuterBlanks) {
    // clang-format off
    const std::vector<std::pair<const char *, const char *>> cases = {
        {" P8W495~1234567 ", "84951234567"},
        {"pw~1",             "pw1"},
        {"12 34",            "12 34"},
        {"-",                "-"},
        {"",                 ""},
    };
    // clang-format on
    for (const auto &[in, out] : cases)
        EXPECT_EQ(CleanNumber(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(PricingTest, LinesCheckedOncePerCodeAndTheLastMissingNamed) {
    struct Counting : LookupRunner {
        LookupRunner &inner;
        int lineCounts = 0;
        explicit Counting(LookupRunner &i) : inner(i) {}
        std::optional<LookupRow> firstRow(LookupQuery on, const QStringList &s) override {
            if (on == LookupQuery::Qu && s.first().startsWith(QStringLiteral("SELECT COUNT(CO)")))
                ++lineCounts;
            return inner.firstRow(on, s);
        }
        void report(const QString &m, const QString &s) override { inner.report(m, s); }
    } counting(*lookups);
    std::vector<CallRow> rows;
    for (const char *co : {"01", "07", "01", "", "09", "07", "01"}) {
        CallRow r;
        r.co = QString::fromLatin1(co);
        rows.push_back(r);
    }
    Tariffication run(counting);
    EXPECT_EQ(run.checkLines(rows), Tariffication::LinesCheck::Missing);
    EXPECT_EQ(run.lastMissingLine(), QStringLiteral("07"));
    EXPECT_EQ(counting.lineCounts, 3);
}

TEST_F(PricingTest, RowsWithoutLineCodeAreListedButNotPriced) {
    db->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('1234567', 'Иванов', "
             "'Москва', 'Тверская', '1', '2')");
    db->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('1234567', "
             "'Аптека', 'Петров', 'Москва', 'Арбат', '3', '4')");
    db->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('7654321', "
             "'Аптека', 'Петров', 'Москва', 'Арбат', '3', '4')");
    Tariffication run(*lookups);
    CallRow a = listedCall("01", {}, {}, "1234567", "0:01:00");
    CallRow b = listedCall({}, {}, {}, "7654321", "0:01:00");
    CallRow c = listedCall("01", {}, {}, "P7654321", "0:02:00");
    ASSERT_TRUE(run.priceRow(a, plain, ru));
    ASSERT_TRUE(run.priceRow(b, plain, ru));
    ASSERT_TRUE(run.priceRow(c, plain, ru));
    EXPECT_EQ(a.info, QStringLiteral("Иванов Москва, Тверская, 1, 2"));
    EXPECT_EQ(a.icon, 2); // the phone book wins over the city directory
    EXPECT_EQ(b.cost, QStringLiteral("-"));
    EXPECT_TRUE(b.notPriceable);
    EXPECT_EQ(c.info, QStringLiteral("Аптека Петров Москва, Арбат, 3, 4"));
    EXPECT_EQ(c.icon, 1);
    EXPECT_EQ(run.notPriced(), 1);
    EXPECT_EQ(run.total(), Money::parse("1.5"));
}
