// Call pricing on real table files: zone rules, money rounding, free seconds, failures.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QString>

#include "database.h"
#include "database_lookups.h"
#include "money_format.h"
#include "pricing.h"
#include "routines.h"
#include "schema.h"
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <vector>

using kvo::Money;
using namespace kvo::admin;

namespace {

// Every PriceCall and formatCurrency call here gets this locale, so expected cost texts use a
// comma as the decimal separator, as in "4,83".
const QLocale ru(QLocale::Russian, QLocale::Russia);

// Builds the expected cost text: the amount, a no-break space (U+00A0), then the ruble sign
// (U+20BD). Every costText comparison goes through it.
QString rub(const char *amount) {
    return QString::fromUtf8(amount) + QChar(0x00A0) + QChar(0x20BD);
}

// Carrier 1: local 0.50; zones 495 (Zone A, 2.00), 4951, 1.35, 2.01 and the running-total pair.
// Carrier 2: a zone, but no system row.
class PricingTest : public ::testing::Test {
protected:
    // Creates the Base directory inside the temporary directory, opens the database there, creates
    // the installation tables and seeds carriers, lines and tariff rows. The lookups are built
    // only after the rows exist. Their report callback collects each message in failures, so tests
    // can require no failures or exactly one.
    void SetUp() override {
        std::filesystem::create_directories(dir / "Base");
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        // Rows with SYS=1 hold a carrier's local rate; rows with SYS=0 hold dialled signatures.
        // 495 and 4951 overlap so the longest-prefix cases can tell them apart. 12345 and 15411
        // carry four-decimal rates for the running-total test.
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
        // The callback keeps only the message and drops the second argument.
        lookups = std::make_unique<DatabaseLookups>(
            *db, [this](const QString &m, const QString &) { failures << m; });
    }

    // Prices one call against the fixture's lookups and Russian locale, adding the cost to the
    // shared running total.
    PricedCall price(const QString &number, const QString &duration, const QString &carrier,
                     const TarifSettings &s) {
        return PriceCall(*lookups, number, duration, carrier, total, s, ru);
    }

    // Declared before db and lookups, so it is destroyed after them, as members are destroyed in
    // reverse order. Likewise lookups, which holds a reference to *db, goes before the database it
    // refers to.
    TempDir dir;
    std::unique_ptr<kvo::Database> db;
    std::unique_ptr<DatabaseLookups> lookups;
    QStringList failures;
    // Running total that price() adds to. Tests reset it when they need a fresh sum.
    Money total;
};

// One table row of the pricing test: the inputs to PriceCall as UTF-8 text, the expected zone
// name, and the expected two-decimal cost text without the currency suffix.
struct Case {
    const char *name;
    const char *number;
    const char *duration;
    const char *carrier;
    TarifSettings settings;
    const char *zone;
    const char *shown;
};

// As the cases use it, the second field switches free seconds on and the third is their count.
// With {"8", false, 5} the 5 seconds are ignored: 5 s at 2.00 a minute is 0.1667, shown as 0,17.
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
        // Names the failing case in every assertion message inside the loop.
        SCOPED_TRACE(c.name);
        // Starts each case from zero, so the check below proves the cost was added to the total
        // exactly once.
        total = Money();
        const PricedCall p = price(QString::fromUtf8(c.number), QString::fromUtf8(c.duration),
                                   QString::fromUtf8(c.carrier), c.settings);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.zone, QString::fromUtf8(c.zone));
        EXPECT_EQ(p.costText, rub(c.shown));
        // The total must equal the unrounded cost, not the shown text.
        EXPECT_EQ(total, p.cost);
    }
    // No case, including the invalid durations, may report a lookup failure.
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

// The total starts at 1.5 so the test can see that a failed lookup adds nothing to it.
TEST_F(PricingTest, FailingLookupStopsWithoutTouchingTheTotal) {
    total = Money::parse("1.5");
    // Closes the database before its TARIF file is deleted.
    db.reset();
    std::filesystem::remove(dir / "Base" / "TARIF.DAT");
    db = std::make_unique<kvo::Database>((dir / "Base").string());
    // The lookups are rebuilt because the old ones refer to the destroyed database.
    lookups = std::make_unique<DatabaseLookups>(
        *db, [this](const QString &m, const QString &) { failures << m; });
    const PricedCall p = price(QStringLiteral("495"), QStringLiteral("0:01:00"), "1", plain);
    EXPECT_FALSE(p.ok);
    // On failure the zone still falls back to the local name and the cost text to zero.
    EXPECT_EQ(p.zone, QStringLiteral("Местные"));
    EXPECT_EQ(p.costText, rub("0,00"));
    EXPECT_EQ(total, Money::parse("1.5"));
    EXPECT_EQ(failures.size(), 1);
}

// A rate of 9e14 a minute over 86399 s would cost about 1.3e18. The test expects this to be
// reported once as a failed lookup, with the total left at zero.
TEST_F(PricingTest, CostOutsideTheMoneyRangeIsAFailedLookup) {
    db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('999', 1, 'Huge', "
             "900000000000000, 0)");
    const PricedCall p = price(QStringLiteral("999"), QStringLiteral("23:59:59"), "1", plain);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(total.isZero());
    EXPECT_EQ(failures.size(), 1);
}

// From the cases: upper-case P, W and ~ are dropped and outer blanks trimmed. Lower-case letters
// and inner spaces stay, and "-" and the empty string pass through unchanged.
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

// Counting forwards every call to the real runner. It counts only Passing lookups whose first
// statement line starts with the line-count query.
TEST_F(PricingTest, LinesCheckedOncePerCodeAndTheLastMissingNamed) {
    struct Counting : LookupRunner {
        LookupRunner &inner;
        int lineCounts = 0;
        explicit Counting(LookupRunner &i) : inner(i) {}
        std::optional<LookupRow> firstRow(LookupUse use, const QStringList &s) override {
            if (use == LookupUse::Passing &&
                s.first().startsWith(QStringLiteral("SELECT COUNT(CO)")))
                ++lineCounts;
            return inner.firstRow(use, s);
        }
        void report(const QString &m, const QString &s) override { inner.report(m, s); }
    } counting(*lookups);
    // Only the line code of each row is set.
    std::vector<CallRow> rows;
    // Of the distinct non-empty codes 01, 07 and 09, only 01 is seeded in CO. Three counts show
    // each code is queried once and the empty code not at all. 09 is missing too, yet 07 is named
    // last, because the last row with a missing code is the second 07.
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

// Number 1234567 is in both BOOK and PHONE; 7654321 only in PHONE.
TEST_F(PricingTest, RowsWithoutLineCodeAreListedButNotPriced) {
    db->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('1234567', 'Иванов', "
             "'Москва', 'Тверская', '1', '2')");
    db->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('1234567', "
             "'Аптека', 'Петров', 'Москва', 'Арбат', '3', '4')");
    db->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('7654321', "
             "'Аптека', 'Петров', 'Москва', 'Арбат', '3', '4')");
    Tariffication run(*lookups);
    CallRow a = listedCall("01", {}, {}, "1234567", "0:01:00");
    // Row b has no line code: it is listed with cost "-", marked notPriceable and counted by
    // notPriced, but never priced.
    CallRow b = listedCall({}, {}, {}, "7654321", "0:01:00");
    // Row c's P marker is cleaned away, so the city directory finds 7654321.
    CallRow c = listedCall("01", {}, {}, "P7654321", "0:02:00");
    ASSERT_TRUE(run.priceRow(a, plain, ru));
    ASSERT_TRUE(run.priceRow(b, plain, ru));
    ASSERT_TRUE(run.priceRow(c, plain, ru));
    // The text joins the name, then the locality, street, house and flat separated by commas, all
    // lower-cased. For PHONE entries the office comes first.
    EXPECT_EQ(a.info, QStringLiteral("иванов москва, тверская, 1, 2"));
    EXPECT_EQ(a.icon, 2); // the phone book wins over the city directory
    EXPECT_EQ(b.cost, QStringLiteral("-"));
    EXPECT_TRUE(b.notPriceable);
    EXPECT_EQ(c.info, QStringLiteral("аптека петров москва, арбат, 3, 4"));
    EXPECT_EQ(c.icon, 1);
    EXPECT_EQ(run.notPriced(), 1);
    // Only a and c are summed: 60 s at 0.50 plus 120 s at 0.50 is 1.50. Row b adds nothing.
    EXPECT_EQ(run.total(), Money::parse("1.5"));
}

TEST_F(PricingTest, DirectoryTextIsLowerCasedAndFoundByTheNumberAsDialled) {
    // An incoming number keeps its "In": the text is lower-cased, never the number.
    db->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('In4951234567', 'ИВАНОВ "
             "Ё. Ф.', 'МОСКВА', 'Tverskaya', '1', '2')");
    // The stored numbers keep their In prefix, so the lookup must use the number with In kept and
    // P removed.
    db->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES ('In7654321', "
             "'ООО АЛЬФА', 'Петров', 'Тула', 'Мира', '3', '4')");
    Tariffication run(*lookups);
    CallRow book = listedCall("01", {}, {}, "In4951234567", "0:01:00");
    CallRow city = listedCall("01", {}, {}, "InP7654321", "0:01:00");
    ASSERT_TRUE(run.priceRow(book, plain, ru));
    ASSERT_TRUE(run.priceRow(city, plain, ru));
    // Lower-casing covers Cyrillic, including Ё to ё, as well as Latin text.
    EXPECT_EQ(book.info, QStringLiteral("иванов ё. ф. москва, tverskaya, 1, 2"));
    EXPECT_EQ(book.icon, 2);
    EXPECT_EQ(city.info, QStringLiteral("ооо альфа петров тула, мира, 3, 4"));
    EXPECT_EQ(city.icon, 1);
}

// Each value, including empty, blank-padded, signed, exponent and quoted input, must give the same
// SQL literal through Lookup as through the sqlRaw and sqlText writers.
TEST(PricingLookups, ValuesAreWrittenAsTheLiteralWritersWriteThem) {
    for (const char *x : {"", "1", " 12 ", "+7", "-3", "1.50", "1.", ".5", "1e3", "12a", "O'B"}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(QString::fromStdString(Lookup::raw(x).literal()), sqlRaw(x));
        EXPECT_EQ(QString::fromStdString(Lookup::text(x).literal()), sqlText(x));
    }
    // The carrier " 1 " is written as 1, and the quote in O'B is doubled.
    EXPECT_EQ(pricing::signatureStatement(" 1 ", "O'B"),
              QStringList(
                  {"SELECT SIGN, TS, ZONE FROM TARIF", "WHERE SYS=0 AND CNTR=1 AND SIGN='O''B'"}));
    // An empty carrier is written as NULL, which compares equal to no row.
    EXPECT_EQ(pricing::localRateStatement(""),
              QStringList({"SELECT TS FROM TARIF", "WHERE SYS=1 AND CNTR=NULL"}));
}

// The run is built without a report callback.
TEST_F(PricingTest, RunAnswersAreKeptOnlyWhenAskedFor) {
    // A window or an alert watcher sees a line moved to another carrier at its next call; a
    // bill's run keeps what it read first.
    DatabaseLookups run(*db);
    // From here on, this run keeps each answer it reads. *lookups does not, so it sees each later
    // change.
    run.keepRunAnswers();
    EXPECT_EQ(CarrierOfLine(*lookups, "01"), QString("1"));
    EXPECT_EQ(CarrierOfLine(run, "01"), QString("1"));
    EXPECT_EQ(LocalRate(run, "1"), Money::parse("0.5"));
    db->exec("UPDATE CO SET CNTR=2 WHERE CO='01'");
    db->exec("UPDATE TARIF SET TS=0.7 WHERE SYS=1 AND CNTR=1");
    EXPECT_EQ(CarrierOfLine(*lookups, "01"), QString("2"));
    EXPECT_EQ(LocalRate(*lookups, "1"), Money::parse("0.7"));
    EXPECT_EQ(CarrierOfLine(run, "01"), QString("1"));
    EXPECT_EQ(LocalRate(run, "1"), Money::parse("0.5"));
    EXPECT_EQ(CarrierOfLine(run, "02"), QString("2"));
}

// The carrier −3 row with signature 4951 and the odd carrier forms (" 1 ", "01", "+1", unknown 9,
// empty) check that a run's kept answers match a fresh lookup in every combination.
TEST_F(PricingTest, ARunsZonesReadOnceAnswerAsEachLookUpDoes) {
    // A negative carrier, and carriers written in other ways.
    db->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('4951', -3, 'Minus', 4, 0)");
    DatabaseLookups run(*db);
    run.keepRunAnswers();
    for (const char *carrier : {"1", "2", "-3", "", " 1 ", "01", "+1", "9"})
        for (const char *number : {"84957654321", "84951234567", "495", "4951", "777", "135",
                                   "1234567", "00000", "-", "", "8495", "In495"}) {
            SCOPED_TRACE(std::string(carrier) + " " + number);
            // Separate totals keep the two pricings from affecting each other.
            Money a, b;
            const PricedCall each = PriceCall(*lookups, number, "0:01:00", carrier, a, plain, ru);
            const PricedCall once = PriceCall(run, number, "0:01:00", carrier, b, plain, ru);
            EXPECT_EQ(once.ok, each.ok);
            EXPECT_EQ(once.zone, each.zone);
            EXPECT_EQ(once.cost, each.cost);
        }
    EXPECT_TRUE(failures.isEmpty());
}

#ifdef KVO_BILL
namespace {

// Status stays −1 when the process did not exit normally.
struct BillOutcome {
    int status = -1;
    std::string out, err;
};

// Reads a whole file as bytes; a file that cannot be opened reads as empty.
std::string slurp(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

// kvo-bill as cron runs it: a process of its own, no display, the C locale.
class BillTest : public PricingTest {
protected:
    // The ini file, written with CRLF line ends, gives the bill the same settings as
    // workedExample: access code 8 and 5 free seconds. Extension 103 gets no calls, so the bill
    // finds nothing to list for it.
    void SetUp() override {
        PricingTest::SetUp();
        std::ofstream(dir / "Kvo_main.ini")
            << "[MAIN]\r\nActive=DIAL\r\n[Tarifikator]\r\nMkod=8\r\nDelayYes=1\r\nDelaySec=5\r\n";
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')");
        db->exec("INSERT INTO EXT (EXT, NAME) VALUES (103, 'Без звонков')");
        // Oldest first: the bill lists the newest first.
        call(101, "01", "8123", "00:01:05");
        call(101, "01", "In1234567", "00:10:00");
        call(101, "01", "1234567", "00:01:05");
        call(101, "01", "84957654321", "00:02:30");
        call(102, "01", "135", "00:01:35");
        call(102, "01", "201", "00:01:35");
    }
    // Builds the INSERT by concatenation, so none of its text arguments may contain a quote. Date
    // and time default to one fixed moment.
    void call(int ext, const char *co, const char *dial, const char *duration,
              const char *date = "2024-05-10", const char *time = "10:00:00") {
        db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES ('" +
                 std::string(date) + "', '" + time + "', " + std::to_string(ext) + ", '" + co +
                 "', '" + dial + "', '" + duration + "')");
    }
    // Runs the bill binary through the shell with the display variables unset and the C locale.
    // The temporary directory is the first argument. args are appended as they are, so callers
    // quote any value with spaces. stdout and stderr go to files that are read back after the
    // process ends.
    BillOutcome bill(const std::string &args) {
        const auto out = dir / "bill.out", err = dir / "bill.err";
        const std::string cmd =
            "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C LANG=C '" KVO_BILL "' '" + dir.str() +
            "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        BillOutcome r;
        const int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // UTF-8 form of rub() for comparing raw output bytes.
    static std::string rubs(const char *amount) { return std::string(amount) + "\u00A0\u20BD"; }
};

// Each output line has the fields line, date as dd.MM.yyyy, time, number, duration, cost, zone and
// directory text, with "-" when there is no entry. The total is 4.83 + 0.50 + 0.00 + 0.50 = 5.83.
TEST_F(BillTest, WorkedExampleBilledInTheWindowsOrderAndTexts) {
    const BillOutcome r = bill("--ext 101");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "01|10.05.2024|10:00:00|84957654321|00:02:30|" + rubs("4,83") +
                         "|Zone A|-\n"
                         "01|10.05.2024|10:00:00|1234567|00:01:05|" +
                         rubs("0,50") +
                         "|Местные|-\n"
                         "01|10.05.2024|10:00:00|In1234567|00:10:00|" +
                         rubs("0,00") +
                         "|Входящие|-\n"
                         "01|10.05.2024|10:00:00|8123|00:01:05|" +
                         rubs("0,50") +
                         "|Местные|-\n"
                         "Количество записей: 4\n"
                         "Итого: " +
                         rubs("5,83") + "\n");
}

// 2.01 × 1.5 = 3.015 becomes 3,02, and 1.35 × 1.5 = 2.025 becomes 2,02.
TEST_F(BillTest, HalfKopecksGoToTheEvenDigitAndAllSubscribersAddUp) {
    // 90 billable seconds (95 less 5 free) at 2.01 and at 1.35.
    const BillOutcome r = bill("--all");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("|201|00:01:35|" + rubs("3,02") + "|At 2.01|"), std::string::npos);
    EXPECT_NE(r.out.find("|135|00:01:35|" + rubs("2,02") + "|At 1.35|"), std::string::npos);
    EXPECT_NE(r.out.find("Абонент: 102 - Склад\n"), std::string::npos);
    // Extension 103 has no calls and so gets no section.
    EXPECT_EQ(r.out.find("Абонент: 103"), std::string::npos);
    // 5.83 + 3.015 + 2.025
    EXPECT_NE(r.out.find("Итого по всем абонентам: " + rubs("10,87") + "\n"), std::string::npos);
}

// The incoming number's directory entry is stored with its In prefix.
TEST_F(BillTest, DirectoryTextOfAnIncomingNumberIsLowerCased) {
    db->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('In1234567', 'СИДОРОВ', "
             "'Тверь', 'Мира', '5', '6')");
    const BillOutcome r = bill("--ext 101");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("|In1234567|00:10:00|" + rubs("0,00") + "|Входящие|сидоров тверь, мира, 5, 6\n"),
        std::string::npos)
        << r.out;
}

// As exercised below: 4 means no calls for the subscriber or period, 2 means a bad argument or an
// impossible date, 3 means a call on a line missing from CO (message on stderr, nothing on
// stdout), and 1 means a failed table read.
TEST_F(BillTest, ExitStatusesTellWhatWentWrong) {
    EXPECT_EQ(bill("--ext 103").status, 4);
    EXPECT_EQ(bill("--ext 101 --from 01.06.2024 --to 30.06.2024").status, 4);
    EXPECT_EQ(bill("--ext").status, 2);
    EXPECT_EQ(bill("--ext 101 --from 31.02.2024 --to 01.03.2024").status, 2);

    call(101, "07", "1234567", "00:01:00");
    const BillOutcome missing = bill("--ext 101");
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("Добавьте в справочник \"Внешние линии\" запись для СО=07"),
              std::string::npos);
    EXPECT_TRUE(missing.out.empty());

    // The 07 call is removed first so the missing-line status cannot mask the failed read. The
    // database is closed before its TARIF file is deleted.
    db->exec("DELETE FROM DIAL WHERE CO='07'");
    db.reset();
    std::filesystem::remove(dir / "Base" / "TARIF.DAT");
    const BillOutcome failed = bill("--ext 101");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("TARIF"), std::string::npos);
}
// Extensions 101 and 104 share a department name, so the department total is 5.83 + 0.50 = 6.33.
// An unknown department gives 4; --department or --all combined with --ext gives 2.
TEST_F(BillTest, ADepartmentIsBilledWithItsOwnTotal) {
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (104, 'Бухгалтерия')");
    call(104, "01", "1234567", "00:01:05"); // 0.50
    const BillOutcome r = bill("--department 'Бухгалтерия'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Абонент: 101 - Бухгалтерия\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Абонент: 104 - Бухгалтерия\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Абонент: 102"), std::string::npos);
    EXPECT_NE(r.out.find("Итого по отделу: " + rubs("6,33") + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Итого по всем абонентам"), std::string::npos);

    EXPECT_EQ(bill("--department 'Нет такого'").status, 4);
    EXPECT_EQ(bill("--department 'Бухгалтерия' --ext 101").status, 2);
    EXPECT_EQ(bill("--all --ext 101").status, 2);
}

// Creating the rating tables with no rows must leave every price and line of the bill unchanged.
TEST_F(BillTest, EmptyRatingTablesChangeNoPrice) {
    const BillOutcome before = bill("--all");
    kvo::createRatingTables(*db);
    const BillOutcome after = bill("--all");
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, before.out);
}

// Each rating rule through kvo-bill, with 5 free seconds. 10.05.2024 is a Friday; 09.05.2024 a
// holiday. Local calls cost 1.00 on working days 08:00-20:00, else 0.50; Zone A is billed per
// started minute; "At 1.35" is 30/6 at 1.20 with a fee of 0.10 and a minimum of 0.50; "At 2.01"
// costs 3.00 from 10.05.2024.
class RatingBillTest : public BillTest {
protected:
    // TFROM 28800 and TTO 72000 are 08:00 and 20:00 in seconds. The final DELETE drops BillTest's
    // calls so that each test lists only its own.
    void SetUp() override {
        BillTest::SetUp();
        kvo::createRatingTables(*db);
        for (const char *sql : {
                 "INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('00000', 1, 0.50)",
                 "INSERT INTO TARIFT (SIGN, CNTR, DAYS, TFROM, TTO, TS) VALUES ('00000', 1, 31, "
                 "28800, 72000, 1.00)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1, BLKN) VALUES ('495', 1, 2.00, 60, 60)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1, BLKN, FEE, MINC) VALUES ('135', 1, "
                 "1.20, 30, 6, 0.10, 0.50)",
                 "INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('201', 1, 2.01)",
                 "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS) VALUES ('201', 1, '2024-05-10', 3)",
                 "INSERT INTO HOLIDAY (DAT) VALUES ('2024-05-09')",
             })
            db->exec(sql);
        db->exec("DELETE FROM DIAL");
    }
};

// With 5 free seconds, 495 for 1:05 bills 60 s as one minute (2,00), and 1:06 bills 61 s as two
// minutes (4,00). 135 for 0:15 bills 10 s, raised to the 30 s first block: 0.60 plus the 0.10 fee
// is 0,70. For 0:40 it bills 35 s, rounded to 30 + 6 = 36 s: 0.72 plus 0.10 is 0,82.
TEST_F(RatingBillTest, EachRuleAndTheirCombinations) {
    struct Row {
        const char *date, *time, *dial, *duration, *cost;
    };
    // clang-format off
    const Row rows[] = {
        {"2024-05-10", "12:00:00", "84957654321", "00:01:05", "2,00"}, // 60 s: one minute
        {"2024-05-10", "12:00:00", "84957654322", "00:01:06", "4,00"}, // 61 s: two
        {"2024-05-10", "12:00:00", "84957654323", "00:00:05", "0,00"}, // all free: no block
        {"2024-05-10", "12:00:00", "135",         "00:00:15", "0,70"}, // 30 s + fee
        {"2024-05-10", "12:00:00", "135",         "00:00:40", "0,82"}, // 36 s + fee
        {"2024-05-10", "19:59:50", "1234567",     "00:01:05", "1,00"}, // by its start: day
        {"2024-05-10", "20:00:00", "1234567",     "00:01:05", "0,50"}, // evening
        {"2024-05-09", "12:00:00", "1234567",     "00:01:05", "0,50"}, // holiday
        {"2024-05-08", "12:00:00", "1234567",     "00:01:05", "1,00"}, // working day
        {"2024-05-09", "12:00:00", "201",         "00:01:05", "2,01"}, // the day before
        {"2024-05-10", "12:00:00", "201",         "00:01:05", "3,00"}, // the day of the change
    };
    // clang-format on
    for (const Row &r : rows)
        call(101, "01", r.dial, r.duration, r.date, r.time);
    const BillOutcome out = bill("--ext 101");
    ASSERT_EQ(out.status, 0) << out.err;
    for (const Row &r : rows) {
        // Each expected line is rebuilt from the row's ISO date, shown as dd.MM.yyyy.
        const QDate d = QDate::fromString(QString::fromLatin1(r.date), Qt::ISODate);
        const std::string line = "01|" + d.toString(QStringLiteral("dd.MM.yyyy")).toStdString() +
                                 "|" + r.time + "|" + r.dial + "|" + r.duration + "|" +
                                 rubs(r.cost) + "|";
        EXPECT_NE(out.out.find(line), std::string::npos) << line << "\n" << out.out;
    }
    // 2 + 4 + 0.7 + 0.82 + 1 + 0.5 + 0.5 + 1 + 2.01 + 3
    EXPECT_NE(out.out.find("Итого: " + rubs("15,53") + "\n"), std::string::npos) << out.out;
}

// Priced by its start the call is at the day rate, 1,00. Split, it is 5 s at 1.00 (0.0833) plus 55
// s at 0.50 (0.4583), about 0.5417, shown as 0,54.
TEST_F(RatingBillTest, SplitPricesEachPartOfACallAcrossABoundary) {
    // The billable minute begins at 19:59:55: 5 s at 1.00, 55 s at 0.50.
    call(101, "01", "1234567", "00:01:05", "2024-05-10", "19:59:50");
    const BillOutcome byStart = bill("--ext 101");
    const BillOutcome split = bill("--ext 101 --split");
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_NE(byStart.out.find("|" + rubs("1,00") + "|Местные|"), std::string::npos);
    EXPECT_NE(split.out.find("|" + rubs("0,54") + "|Местные|"), std::string::npos) << split.out;
}

// The added TARIFT row is for carrier 2, not the carrier of the billed call. Even so, the bill is
// expected to fail with status 1, name TARIFT on stderr and print nothing.
TEST_F(RatingBillTest, AStoredValueThatIsNotARuleFailsTheBill) {
    db->exec("INSERT INTO TARIFT (SIGN, CNTR, DAYS, TFROM, TTO, TS) VALUES ('777', 2, 31, 0, 60, "
             "1)");
    call(101, "01", "1234567", "00:01:05");
    const BillOutcome out = bill("--ext 101");
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("TARIFT"), std::string::npos) << out.err;
    EXPECT_TRUE(out.out.empty());
}
#endif // KVO_BILL
