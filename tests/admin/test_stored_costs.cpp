// Costs kept in the calls' rows: kvo-bill --store and kvo-rate as processes on real table files
// and on a PostgreSQL server, and the money read back from a call table adding up to the
// ten-thousandth.
#include <gtest/gtest.h>

#include <QString>

#include "database.h"
#include "money.h"
#include "pg_test.h"
#include "pricing.h"
#include "schema.h"
#include "stored_costs.h"
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>

using kvo::Money;
using namespace kvo::admin;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string rubs(const char *amount) {
    return std::string(amount) + "\u00A0\u20BD";
}

// Carrier 1 on line 01: local calls 0.50 a minute, Zone A ("495") 2.00; 5 free seconds.
class StoredCostsTest : public ::testing::TestWithParam<kvo::Engine> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "Base");
        std::filesystem::create_directories(dir / "Temp");
        std::ofstream(dir / "Kvo_main.ini")
            << "[MAIN]\r\nActive=DIAL\r\n[Tarifikator]\r\nMkod=8\r\nDelayYes=1\r\nDelaySec=5\r\n";
        if (GetParam() == kvo::Engine::Postgresql)
            KVO_USE_POSTGRESQL(dir.str());
        db = std::make_unique<kvo::Database>((dir / "Base").string());
        kvo::createInstallationTables(*db);
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Городская', 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные', "
                 "0.50, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('495', 1, 'Zone A', 2, 0)",
                 "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
                 "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')",
             })
            db->exec(sql);
    }
    void call(int ext, const char *co, const char *dial, const char *duration,
              const char *date = "2024-05-10") {
        db->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES ('" +
                 std::string(date) + "', '10:00:00', " + std::to_string(ext) + ", " +
                 (*co ? "'" + std::string(co) + "'" : std::string("NULL")) + ", '" + dial + "', '" +
                 duration + "')");
    }
    Outcome tool(const char *exe, const std::string &args) {
        const auto out = dir / "tool.out", err = dir / "tool.err";
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C LANG=C '" +
                                std::string(exe) + "' '" + dir.str() + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
        Outcome r;
        const int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Each call's stored cost (plain, four decimals; "NULL") and zone, by record number.
    std::vector<std::string> stored() {
        std::vector<std::string> r;
        auto c = db->query("SELECT COST, ZONE FROM DIAL ORDER BY AVT");
        while (c->next())
            r.push_back(c->isNull(0) ? "NULL"
                                     : Money::parse(c->text(0)).toPlainString() + " " + c->text(1));
        return r;
    }

    TempDir dir;
    std::unique_ptr<kvo::Database> db;
};

TEST_P(StoredCostsTest, BillStoreWritesEachPricedCallsCostAndZoneAndNothingElse) {
    call(101, "01", "84957654321", "00:02:30");           // 145 s at 2.00: 4.8333
    call(101, "01", "1234567", "00:01:05");               // 0.50
    call(101, "01", "In1234567", "00:10:00");             // incoming: 0
    call(101, "", "1234567", "00:01:00");                 // no line code: not priced
    call(101, "01", "1234567", "00:02:05", "2024-04-30"); // before the period
    call(102, "07", "1234567", "00:01:00");               // line 07 is in no directory
    call(103, "01", "1234567", "00:01:00");               // not a subscriber of the directory
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (104, 'Охрана')");
    call(104, "", "1234567", "00:01:00"); // its only call cannot be priced: a batch of NULLs

    const Outcome plainBill = tool(KVO_BILL, "--all --from 01.05.2024 --to 31.05.2024");
    EXPECT_EQ(plainBill.status, 3) << plainBill.err;
    EXPECT_EQ(stored(), std::vector<std::string>(8, "NULL")) << "a bill alone writes nothing";

    const Outcome r = tool(KVO_BILL, "--all --from 01.05.2024 --to 31.05.2024 --store");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("102: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Сохранено")), plainBill.out);
    EXPECT_NE(r.out.find("\nСохранено стоимостей: 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"4.8333 Zone A", "0.5000 Местные", "0.0000 Входящие",
                                        "NULL", "NULL", "NULL", "NULL", "NULL"}));
}

// After a change of price kvo-rate tells who pays how much more before it writes; --dry-run
// writes nothing, and a second run finds nothing left to change.
TEST_P(StoredCostsTest, ReRatingThatChangesThreeCalls) {
    call(101, "01", "84951234567", "00:01:05"); // 60 s: 2.00, then 3.00
    call(101, "01", "84951234567", "00:02:05"); // 120 s: 4.00, then 6.00
    call(101, "01", "84951234567", "00:00:35"); // 30 s: 1.00, then 1.50
    call(101, "01", "1234567", "00:01:05");     // local 0.50 either way
    call(102, "01", "1234567", "00:01:05");
    call(101, "01", "84951234567", "00:01:05", "2024-04-30"); // outside the period
    ASSERT_EQ(tool(KVO_BILL, "--all --store").status, 0);
    const std::vector<std::string> before = stored();
    db->exec("UPDATE TARIF SET TS=3 WHERE SIGN='495'");

    const Outcome dry = tool(KVO_RATE, "--from 01.05.2024 --to 31.05.2024 --dry-run");
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "Абонент|Звонков|Изменено|Было|Стало|Разница\n"
                       "101 - Бухгалтерия|4|3|" +
                           rubs("7,50") + "|" + rubs("11,00") + "|+" + rubs("3,50") +
                           "\n"
                           "Изменено звонков: 3 из 5\n"
                           "Итого было: " +
                           rubs("8,00") + "\nИтого стало: " + rubs("11,50") + "\nРазница: +" +
                           rubs("3,50") + "\nНичего не записано (--dry-run)\n");
    EXPECT_EQ(stored(), before);

    const Outcome csv = tool(KVO_RATE, "--from 2024-05-01 --to 2024-05-31 --dry-run --format csv");
    EXPECT_EQ(csv.out, "extension,name,calls,changed,old_total,new_total,difference\r\n"
                       "101,Бухгалтерия,4,3,7.5000,11.0000,3.5000\r\n");

    const Outcome wet = tool(KVO_RATE, "--from 01.05.2024 --to 31.05.2024");
    ASSERT_EQ(wet.status, 0) << wet.err;
    EXPECT_NE(wet.out.find("\nЗаписано: 3\n"), std::string::npos) << wet.out;
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"3.0000 Zone A", "6.0000 Zone A", "1.5000 Zone A",
                                        "0.5000 Местные", "0.5000 Местные", "2.0000 Zone A"}));

    const Outcome again = tool(KVO_RATE, "--from 01.05.2024 --to 31.05.2024");
    EXPECT_NE(again.out.find("Изменено звонков: 0 из 5\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Записано: 0\n"), std::string::npos);
}

TEST_P(StoredCostsTest, ReRatingRefusesWhatItCannotDoAndSaysSo) {
    call(101, "01", "1234567", "00:01:05");
    call(102, "07", "1234567", "00:01:05"); // line 07 is in no directory
    struct Case {
        const char *args;
        int status;
        const char *err; // a part of the one stderr line
    };
    // clang-format off
    const Case cases[] = {
        {"--from 01.05.2024",                    2, "--from D --to D"},
        {"--from 01.06.2024 --to 30.06.2024",    4, "Не найдено ни одной записи!"},
        {"--from 01.05.2024 --to 31.05.2024 --dry-run", 3, "102: Добавьте в справочник"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = tool(KVO_RATE, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The others are re-rated; the refused subscriber's rows stay as they were, and a call
    // that cannot be priced keeps NULL and is named.
    call(101, "", "1234567", "00:01:05");
    const Outcome r = tool(KVO_RATE, "--from 01.05.2024 --to 31.05.2024");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("kvo-rate: 101: Не тарифицировано записей без кода линии (СО): 1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(stored(), (std::vector<std::string>{"0.5000 Местные", "NULL", "NULL"}));
}

// The money charts add up the stored costs exactly (to kopecks, halves to even, only at the
// end); department charts group subscribers by their "Отдел (служба)".
TEST_P(StoredCostsTest, MoneyAndDepartmentChartsReadTheStoredCosts) {
    db->exec("INSERT INTO EXT (EXT, NAME) VALUES (104, 'Бухгалтерия')");
    call(101, "01", "84957654321", "00:02:30"); // 4.8333
    call(101, "01", "1234567", "00:01:05");     // 0.50
    call(102, "01", "84951234567", "00:01:05"); // 2.00
    call(104, "01", "1234567", "00:01:05", "2024-05-11");
    call(104, "01", "1234567", "00:01:05", "2024-05-12"); // never stored: adds nothing
    ASSERT_EQ(tool(KVO_BILL, "--all --to 11.05.2024 --store").status, 0);
    struct Case {
        const char *args, *out;
    };
    // clang-format off
    const Case cases[] = {
        {"--tag 24", "Стоимость всех звонков (по абонентам)\n101|5.33\n102|2.00\n104|0.50\n"},
        {"--tag 26 --from 10.05.2024 --to 12.05.2024",
         "Стоимость звонков за период (по дням) Период с 10.05.2024 по 12.05.2024\n10.05|7.33\n11.05|0.50\n"},
        {"--tag 27", "Стоимость всех звонков по операторам связи\nСвязь|7.83\n"},
        {"--tag 28", "Количество всех звонков по отделам\nБухгалтерия|4\nСклад|1\n"},
        {"--tag 31 --from 11.05.2024 --to 12.05.2024",
         "Продолжительность звонков за период по отделам Период с 11.05.2024 по 12.05.2024\nБухгалтерия|2\n"},
        {"--tag 32", "Стоимость всех звонков по отделам\nБухгалтерия|5.83\nСклад|2.00\n"},
        {"--tag 32 --format csv", "label,value\r\nБухгалтерия,5.83\r\nСклад,2.00\r\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = tool(KVO_REPORT, std::string("stat ") + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// Amounts stored in a call table come back exactly: their running total is the sum of what was
// written, with no cent lost to floating point on the way.
TEST_P(StoredCostsTest, RunningTotalOfStoredCostsIsTheSumOfTheRows) {
    constexpr int kCalls = 5000;
    for (int i = 0; i < kCalls; i += 500) {
        std::string insert =
            "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION) VALUES ";
        for (int j = i; j < i + 500; ++j)
            insert += std::string(j > i ? "," : "") +
                      "('2024-05-10', '10:00:00', 101, '01', '1234567', '00:01:00')";
        db->exec(insert);
    }
    std::vector<StoredCost> costs;
    Money written;
    for (int i = 0; i < kCalls; ++i) {
        // Ten-thousandths that a binary fraction cannot hold, and now and then a large amount.
        const Money cost = Money::fromRaw((i % 97 == 0 ? 999999999999LL : 0) + i * 7919LL % 100003);
        costs.push_back({QString::number(i + 1), cost, QStringLiteral("Zone A")});
        written += cost;
    }
    EXPECT_EQ(stored_costs::store(*db, QStringLiteral("DIAL"), costs), kCalls);
    Money total;
    int rows = 0;
    auto c = db->query("SELECT COST FROM DIAL");
    while (c->next()) {
        total += Money::parse(c->text(0), kvo::Rounding::Exact);
        ++rows;
    }
    EXPECT_EQ(rows, kCalls);
    EXPECT_EQ(total, written) << total.toPlainString() << " != " << written.toPlainString();
}

INSTANTIATE_TEST_SUITE_P(Engines, StoredCostsTest,
                         ::testing::Values(kvo::Engine::Sqlite, kvo::Engine::Postgresql),
                         kvo_test::EngineName());

} // namespace
