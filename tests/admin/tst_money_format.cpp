// Money as the user sees and types it, pinned to Russian settings; other locales only where
// the pattern or separators must come from the locale rather than from us.
#include <QLocale>
#include <QTest>

// Core (no Qt)
#include "money.h"
// Administrator UI
#include "money_format.h"

using kvo::Money;
using kvo::MoneyParseError;
using kvo::Rounding;
using namespace kvo::admin;

namespace {

// Rows write U+00A0 as "_" so the tables stay readable.
QString nb(const char *utf8) {
    return QString::fromUtf8(utf8).replace(u'_', QChar(0x00A0));
}

QString errorName(MoneyParseError e) {
    switch (e) {
    case MoneyParseError::Syntax:
        return "Syntax";
    case MoneyParseError::Overflow:
        return "Overflow";
    case MoneyParseError::Inexact:
        return "Inexact";
    }
    return "?";
}

} // namespace

class MoneyFormatTest : public QObject {
    Q_OBJECT
    const QLocale ru{QLocale::Russian, QLocale::Russia};

private slots:
    void initTestCase() { QLocale::setDefault(ru); }
    void russianSeparatorsAreWhatQtGives();
    void amountsShowHalvesToEven_data();
    void amountsShowHalvesToEven();
    void pricedCallsShowInRoubles_data();
    void pricedCallsShowInRoubles();
    void currencyPatternIsTheLocalesOwn_data();
    void currencyPatternIsTheLocalesOwn();
    void editBoxText_data();
    void editBoxText();
    void shownTextReadsBack();
};

void MoneyFormatTest::russianSeparatorsAreWhatQtGives() {
    QCOMPARE(ru.decimalPoint(), QString(","));
    QCOMPARE(ru.groupSeparator(), QString(QChar(0x00A0)));
    QCOMPARE(ru.currencySymbol(), QString::fromUtf8("₽"));
    QCOMPARE(formatAmount(Money::fromRaw(20250)), QString("2,02")); // default locale path
}

void MoneyFormatTest::amountsShowHalvesToEven_data() {
    QTest::addColumn<qlonglong>("raw");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("2.025 to even")      << 20250LL    << 2 << nb("2,02");
    QTest::newRow("3.015 to even")      << 30150LL    << 2 << nb("3,02");
    QTest::newRow("negative half")      << -20250LL   << 2 << nb("-2,02");
    QTest::newRow("grouped")            << 43199500LL << 2 << nb("4_319,95");
    QTest::newRow("four decimals")      << 12345678LL << 4 << nb("1_234,5678");
    QTest::newRow("carry into a group") << 9999999LL  << 2 << nb("1_000,00");
    QTest::newRow("tiny negative is 0") << -4LL       << 2 << nb("0,00");
    QTest::newRow("no decimals")        << 15000LL    << 0 << nb("2");
    QTest::newRow("int64 max")          << qlonglong(INT64_MAX) << 2 << nb("922_337_203_685_477,58");
    QTest::newRow("int64 min")          << qlonglong(INT64_MIN) << 4 << nb("-922_337_203_685_477,5808");
    // clang-format on
}

void MoneyFormatTest::amountsShowHalvesToEven() {
    QFETCH(qlonglong, raw);
    QFETCH(int, decimals);
    QFETCH(QString, shown);
    QCOMPARE(formatAmount(Money::fromRaw(raw), decimals, ru), shown);
}

void MoneyFormatTest::pricedCallsShowInRoubles_data() {
    QTest::addColumn<QString>("perMinute"); // as the engine returns it
    QTest::addColumn<qlonglong>("seconds");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("currency");
    // clang-format off
    QTest::newRow("1.35 for 90 s is 2.025")  << "1.35"    << 90LL    << nb("2,02")     << nb("2,02_₽");
    QTest::newRow("0.57 for an hour")        << "0.57"    << 3600LL  << nb("34,20")    << nb("34,20_₽");
    QTest::newRow("3.00 for 23:59:59")       << "3.00"    << 86399LL << nb("4_319,95") << nb("4_319,95_₽");
    QTest::newRow("2.00 for 145 s")          << "2"       << 145LL   << nb("4,83")     << nb("4,83_₽");
    QTest::newRow("rate with exponent")      << "5.0e-01" << 60LL    << nb("0,50")     << nb("0,50_₽");
    QTest::newRow("free")                    << ""        << 595LL   << nb("0,00")     << nb("0,00_₽");
    QTest::newRow("negative rate")           << "-1.35"   << 90LL    << nb("-2,02")    << nb("-2,02_₽");
    // clang-format on
}

void MoneyFormatTest::pricedCallsShowInRoubles() {
    QFETCH(QString, perMinute);
    QFETCH(qlonglong, seconds);
    QFETCH(QString, amount);
    QFETCH(QString, currency);
    auto rate = Money::tryParse(perMinute.toStdString());
    QVERIFY(rate);
    Money cost = kvo::costOfSeconds(*rate, seconds);
    QCOMPARE(formatAmount(cost, 2, ru), amount);
    QCOMPARE(formatCurrency(cost, 2, ru), currency);
}

void MoneyFormatTest::currencyPatternIsTheLocalesOwn_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qlonglong>("units");
    for (const char *name : {"ru_RU", "en_US", "de_CH", "fr_FR", "nl_NL", "pl_PL", "sv_SE"}) {
        QTest::addRow("%s positive", name) << QString(name) << 4319LL;
        QTest::addRow("%s negative", name) << QString(name) << -1234567LL;
        QTest::addRow("%s below a thousand", name) << QString(name) << -42LL;
    }
}

// For whole amounts QLocale's own integer currency text is the reference: the symbol, its
// place, the sign (a parenthesis in en_US, U+2212 in sv_SE) and the grouping must all match.
void MoneyFormatTest::currencyPatternIsTheLocalesOwn() {
    QFETCH(QString, locale);
    QFETCH(qlonglong, units);
    const QLocale l(locale);
    const Money m = Money::fromUnits(units);
    QCOMPARE(formatCurrency(m, 0, l), l.toCurrencyString(units));
    QCOMPARE(formatAmount(m, 0, l), l.toString(units));
    const QString withCents = formatCurrency(m, 2, l);
    QVERIFY2(withCents.contains(l.decimalPoint() + "00"), qPrintable(withCents));
}

void MoneyFormatTest::editBoxText_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("raw");   // when accepted
    QTest::addColumn<QString>("refusal"); // empty when accepted
    // clang-format off
    QTest::newRow("comma")                 << "ru_RU" << nb("12,50")         << 125000LL   << "";
    QTest::newRow("typed space group")     << "ru_RU" << nb("1 234,5")       << 12345000LL << "";
    QTest::newRow("nbsp group")            << "ru_RU" << nb("1_234,5")       << 12345000LL << "";
    QTest::newRow("two groups")            << "ru_RU" << nb("1 234 567,89")  << 12345678900LL << "";
    QTest::newRow("point as decimal")      << "ru_RU" << nb("12.50")         << 125000LL   << "";
    QTest::newRow("leading comma")         << "ru_RU" << nb(",5")            << 5000LL     << "";
    QTest::newRow("negative")              << "ru_RU" << nb("-3")            << -30000LL   << "";
    QTest::newRow("minus sign U+2212")     << "ru_RU" << nb("\u22123")       << -30000LL   << "";
    QTest::newRow("blanks around")         << "ru_RU" << nb(" 7 ")           << 70000LL    << "";
    QTest::newRow("with rouble sign")      << "ru_RU" << nb("4_319,95_₽")    << 43199500LL << "";
    QTest::newRow("negative roubles")      << "ru_RU" << nb("-2,02 ₽")       << -20200LL   << "";
    QTest::newRow("fifth decimal to even") << "ru_RU" << nb("0,12345")       << 1234LL     << "";
    QTest::newRow("fifth decimal up")      << "ru_RU" << nb("0,12355")       << 1236LL     << "";
    QTest::newRow("ungrouped thousands")   << "ru_RU" << nb("1234")          << 12340000LL << "";
    QTest::newRow("empty")                 << "ru_RU" << nb("")              << 0LL << "Syntax";
    QTest::newRow("blank")                 << "ru_RU" << nb("   ")           << 0LL << "Syntax";
    QTest::newRow("sign only")             << "ru_RU" << nb("-")             << 0LL << "Syntax";
    QTest::newRow("two decimal commas")    << "ru_RU" << nb("1,2,3")         << 0LL << "Syntax";
    QTest::newRow("short last group")      << "ru_RU" << nb("12 34")         << 0LL << "Syntax";
    QTest::newRow("short group at point")  << "ru_RU" << nb("1 2,5")         << 0LL << "Syntax";
    QTest::newRow("double space")          << "ru_RU" << nb("1  234")        << 0LL << "Syntax";
    QTest::newRow("group in decimals")     << "ru_RU" << nb("0,123 4")       << 0LL << "Syntax";
    QTest::newRow("exponent")              << "ru_RU" << nb("1e3")           << 0LL << "Syntax";
    QTest::newRow("letters")               << "ru_RU" << nb("abc")           << 0LL << "Syntax";
    QTest::newRow("foreign currency")      << "ru_RU" << nb("12,5 $")        << 0LL << "Syntax";
    QTest::newRow("past int64")            << "ru_RU" << nb("922 337 203 685 477,5808") << 0LL << "Overflow";
    QTest::newRow("int64 min")             << "ru_RU" << nb("-922 337 203 685 477,5808")
                                           << qlonglong(INT64_MIN) << "";
    QTest::newRow("en_US grouping")        << "en_US" << nb("1,234.5")       << 12345000LL << "";
    QTest::newRow("en_US comma is group")  << "en_US" << nb("12,50")         << 0LL << "Syntax";
    QTest::newRow("de_DE point is group")  << "de_DE" << nb("1.234,5")       << 12345000LL << "";
    QTest::newRow("de_DE point not dec.")  << "de_DE" << nb("12.50")         << 0LL << "Syntax";
    // clang-format on
}

void MoneyFormatTest::editBoxText() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(qlonglong, raw);
    QFETCH(QString, refusal);
    MoneyParseError why = MoneyParseError::Inexact;
    auto got = parseAmount(text, QLocale(locale), Rounding::HalfEven, &why);
    if (refusal.isEmpty()) {
        QVERIFY2(got, qPrintable(errorName(why)));
        QCOMPARE(got->raw(), raw);
    } else {
        QVERIFY2(!got, qPrintable(QString::number(got ? got->raw() : 0)));
        QCOMPARE(errorName(why), refusal);
    }
}

void MoneyFormatTest::shownTextReadsBack() {
    for (qlonglong raw :
         {qlonglong(INT64_MIN), -43199500LL, -1LL, 0LL, 5LL, 12345678LL, qlonglong(INT64_MAX)}) {
        const Money m = Money::fromRaw(raw);
        QVERIFY(parseAmount(formatAmount(m, 4, ru), ru, Rounding::Exact) == m);
        QVERIFY2(parseAmount(formatCurrency(m, 4, ru), ru, Rounding::Exact) == m,
                 qPrintable(formatCurrency(m, 4, ru)));
    }
    QVERIFY(!parseAmount(nb("0,12345"), ru, Rounding::Exact));
}

QTEST_GUILESS_MAIN(MoneyFormatTest)
#include "tst_money_format.moc"
