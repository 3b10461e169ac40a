// Tariff amounts at and past what a price can hold: 99999999999999,9999 was stored as
// 100000000000000, and an amount past the money type was exported with a point that the import
// then refused. An amount is taken whole or refused, on either engine, by the edit window's
// rule and by the import; the export writes what was stored in the form the import reads.
#include "tariff_files.h" // admin/directories
#include "tariffs.h"

#include "codec.h" // common
#include "database.h"
#include "schema.h"

#include "pg_test.h"
#include "temp_dir.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace kvo::admin;
using kvo::Engine;

// Failures show text, not code units.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
using kvo::Money;
using kvo::Rounding;

namespace {

struct AmountCase {
    const char *name;
    const char *typed; // as the user types it, and as the export writes it back
    bool kept;
};

// clang-format off
const AmountCase kAmounts[] = {
    {"smallest step",                     "0,0001",               true},
    {"fifteen digits, four decimals",     "99999999999,9999",     true},
    {"fifteen digits, two decimals",      "1234567890123,45",     true},
    {"largest whole amount",              "922337203685477",      true},
    {"one digit and fourteen zeros",      "100000000000000",      true},
    {"sixteen digits",                    "999999999999,9999",    false},
    {"the amount of the report",          "99999999999999,9999",  false},
    {"largest of the money type",         "922337203685477,5807", false},
    {"past the money type",               "922337203685478",      false},
    {"five decimals",                     "0,00001",              false},
};
// clang-format on

// Windows-1251, as the files are.
QByteArray cp(const QString &text) {
    return QByteArray::fromStdString(kvo::utf8ToCp1251(text.toStdString()));
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class TariffAmounts : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        std::filesystem::create_directories(dir_ / "Base");
        if (GetParam() == Engine::Postgresql)
            KVO_USE_POSTGRESQL(dir_.str());
        db_ = std::make_unique<kvo::Database>((dir_ / "Base").string());
        kvo::createInstallationTables(*db_);
        db_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Первый')");
        db_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Второй')");
    }
    QString file(const char *name) const { return QString::fromStdString((dir_ / name).string()); }
    // The stored price of a zone as the engine gives it back, read exactly.
    std::optional<Money> stored(const QString &sign, const char *cntr) {
        const std::string text = db_->queryValue("SELECT TS FROM TARIF WHERE SIGN='" +
                                                 sign.toStdString() + "' AND CNTR=" + cntr);
        return Money::tryParse(text, Rounding::Exact);
    }

    TempDir dir_;
    std::unique_ptr<kvo::Database> db_;
};

QString signOf(int i) {
    return QStringLiteral("8%1").arg(100 + i);
}

} // namespace

// The edit window's rule: a price it accepts is saved and comes back to the last digit.
TEST_P(TariffAmounts, EditSaveKeepsAnAmountWholeOrRefusesIt) {
    for (int i = 0; i < static_cast<int>(std::size(kAmounts)); ++i) {
        const AmountCase &c = kAmounts[i];
        SCOPED_TRACE(c.name);
        const std::optional<Money> price = tariffs::readPrice(QString::fromUtf8(c.typed));
        ASSERT_EQ(price.has_value(), c.kept);
        if (!price)
            continue;
        TariffZone z{signOf(i), QStringLiteral("1"), QStringLiteral("Зона"), price};
        db_->exec(tariffs::insertStatement(z).join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(stored(z.sign, "1"), price);
    }
}

// Import, export and import again: what the first import took comes back line for line.
TEST_P(TariffAmounts, ImportExportAndReimportAgree) {
    QByteArray lines, expected;
    for (int i = 0; i < static_cast<int>(std::size(kAmounts)); ++i) {
        const QByteArray line = cp(signOf(i) + "|Зона|" + kAmounts[i].typed + "|\r\n");
        lines += line;
        if (kAmounts[i].kept)
            expected += line;
    }
    writeFile(file("prices.txt"), lines);
    QStringList refused;
    const auto in = tariff_files::importZones(*db_, "1", file("prices.txt"), {},
                                              [&](const QString &l) { refused << l; });
    EXPECT_EQ(in.processed, static_cast<int>(std::size(kAmounts)));
    QStringList expectedRefused;
    for (int i = 0; i < static_cast<int>(std::size(kAmounts)); ++i)
        if (!kAmounts[i].kept)
            expectedRefused << signOf(i) + "|Зона|" + QString::fromUtf8(kAmounts[i].typed) + "|";
    EXPECT_EQ(refused, expectedRefused);

    const auto out = tariff_files::exportZones(*db_, "1", file("backup.txt"));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_EQ(readFile(file("backup.txt")).toStdString(), expected.toStdString());

    const auto again = tariff_files::importZones(*db_, "2", file("backup.txt"), {},
                                                 [&](const QString &l) { refused << l; });
    EXPECT_EQ(again.notLoaded, 0);
    for (int i = 0; i < static_cast<int>(std::size(kAmounts)); ++i)
        if (kAmounts[i].kept)
            EXPECT_EQ(stored(signOf(i), "2"), stored(signOf(i), "1")) << kAmounts[i].name;
}

// A price stored by other means than ours (a statement by hand, an older version) is written
// as stored, with the decimal comma; the import then refuses what it cannot hold.
TEST_P(TariffAmounts, ExportWritesAPriceStoredElsewhereAsStored) {
    db_->exec("INSERT INTO TARIF VALUES ('81', 1, 'Past the type', 922337203685478.0, 0)");
    db_->exec("INSERT INTO TARIF VALUES ('82', 1, 'Five decimals', 0.12345, 0)");
    const auto out = tariff_files::exportZones(*db_, "1", file("backup.txt"));
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    EXPECT_EQ(readFile(file("backup.txt")).toStdString(),
              "81|Past the type|922337203685478|\r\n82|Five decimals|0,12345|\r\n");
    const auto again =
        tariff_files::importZones(*db_, "2", file("backup.txt"), {}, [](const QString &) {});
    EXPECT_EQ(again.notLoaded, 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, TariffAmounts,
                         testing::Values(Engine::Sqlite, Engine::Postgresql),
                         kvo_test::EngineName());
