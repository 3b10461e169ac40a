// Statistics without a window: each chart's statement, the settings' long-distance code, the
// minutes rule, the captions, and the walk from result rows to bars through a runner of the
// test's own. Plain tables: no program directory, no main window.
#include "stat_statement.h"

#include "database.h" // common

#include <QLocale>
#include <QTest>

using namespace kvo::admin;

namespace {

// Bars as "label=value; label=value", so a failing comparison shows both sides.
using Bars = QString;

// Bars keep the order in which the build returned them; no bars give an empty string.
Bars barsOf(const QList<stat::Bar> &bars) {
    QStringList out;
    for (const stat::Bar &b : bars)
        out << b.label + "=" + QString::number(b.value);
    return out.join("; ");
}

// Answers every statement with the same rows and counts the statements; the statement
// numbered failAt (from 1) fails as the engine would.
class FixedRows final : public StatementRunner {
public:
    // With failAt 0 no statement fails, since the count is already 1 at the first statement.
    explicit FixedRows(QList<QStringList> rows, int failAt = 0)
        : rows_(std::move(rows)), failAt_(failAt) {}
    int statements = 0;
    int exec(const QStringList &) override { return 0; }
    // The count goes up before the check, so the failAt-th statement, counting from 1, throws
    // instead of returning the rows.
    QList<QStringList> rows(const QStringList &) override {
        if (++statements == failAt_)
            throw kvo::DbError("disk I/O error");
        return rows_;
    }
    // A cursor is never handed out; a build that asked for one would throw here.
    std::unique_ptr<kvo::Cursor> cursor(const QStringList &) override {
        throw kvo::DbError("no cursor here");
    }
    // The work runs at once, with no transaction around it.
    void inTransaction(const std::function<void()> &work) override { work(); }

private:
    QList<QStringList> rows_;
    int failAt_;
};

// The request gives the call table DIAL, the long-distance code, and a period from 1 to 5 March
// 2024.
stat::ChartRequest march(const QString &mkod = "8") {
    return {"DIAL", mkod, "01.03.2024", "05.03.2024"};
}

} // namespace

class StatisticsRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Dates are read in the regional form, as on the administrator's machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void statementOfEachChart_data();
    void statementOfEachChart();
    void longDistanceChartsTakeTheSettingsCode_data();
    void longDistanceChartsTakeTheSettingsCode();
    void minutesRuleReadsHoursPast24_data();
    void minutesRuleReadsHoursPast24();
    void captionsAndPeriodSuffix_data();
    void captionsAndPeriodSuffix();
    void periodChartWithoutAPeriodOrWithEndBeforeStartRunsNothing();
    void unreadableTotalIsSkippedWithANotice();
    void failingStatementKeepsEarlierBarsAndNamesTheStatement();
};

// Statements are assembled from shared pieces: the period's regional dates become ISO literals,
// the long-distance test is a LIKE on the code, and carriers are ordered by name, then number.
void StatisticsRulesTest::statementOfEachChart_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("statement");
    const QString ext = "FROM EXT E, DIAL D\n";
    const QString byExt = "\nGROUP BY E.EXT, E.NAME\nORDER BY E.EXT";
    const QString period = " AND D.DAT_RING BETWEEN '2024-03-01' AND '2024-03-05'";
    const QString far = " AND D.DIAL LIKE '8%'";
    const QString cntr = "FROM CONTRA K, CO C, DIAL D\nWHERE K.CNTR=C.CNTR AND C.CO=D.CO";
    const QString byCntr = "\nGROUP BY K.CNTR, K.NAME\nORDER BY K.NAME, K.CNTR";
    const QString co = "FROM CO C, DIAL D\nWHERE C.CO=D.CO";
    const QString byCo = "\nGROUP BY C.CO\nORDER BY C.CO";
    // Day charts get one statement per day; this table checks the one for 2 March, with
    // unqualified column names.
    const QString day = "WHERE DAT_RING='2024-03-02'";
    // clang-format off
    QTest::newRow("0 count by subscriber")  << 0  << "SELECT E.EXT, E.NAME, COUNT(D.AVT) RES " + ext + "WHERE E.EXT=D.EXT" + byExt;
    QTest::newRow("1 minutes by subscriber") << 1 << "SELECT E.EXT, E.NAME, SUM(D.DURATION) RES " + ext + "WHERE E.EXT=D.EXT" + byExt;
    QTest::newRow("2 long-distance count")  << 2  << "SELECT E.EXT, E.NAME, COUNT(D.AVT) RES " + ext + "WHERE E.EXT=D.EXT" + far + byExt;
    QTest::newRow("3 long-distance minutes") << 3 << "SELECT E.EXT, E.NAME, SUM(D.DURATION) RES " + ext + "WHERE E.EXT=D.EXT" + far + byExt;
    QTest::newRow("5 count by day")         << 5  << "SELECT COUNT(AVT) RES FROM DIAL\n" + day;
    QTest::newRow("6 minutes by day")       << 6  << "SELECT SUM(DURATION) RES FROM DIAL\n" + day;
    QTest::newRow("7 long-distance by day") << 7  << "SELECT COUNT(AVT) RES FROM DIAL\n" + day + " AND DIAL LIKE '8%'";
    QTest::newRow("8 long-distance minutes by day") << 8 << "SELECT SUM(DURATION) RES FROM DIAL\n" + day + " AND DIAL LIKE '8%'";
    QTest::newRow("9 count over period")    << 9  << "SELECT E.EXT, E.NAME, COUNT(D.AVT) RES " + ext + "WHERE E.EXT=D.EXT" + period + byExt;
    QTest::newRow("10 minutes over period") << 10 << "SELECT E.EXT, E.NAME, SUM(D.DURATION) RES " + ext + "WHERE E.EXT=D.EXT" + period + byExt;
    QTest::newRow("11 long-distance count over period") << 11 << "SELECT E.EXT, E.NAME, COUNT(D.AVT) RES " + ext + "WHERE E.EXT=D.EXT" + period + far + byExt;
    QTest::newRow("12 long-distance minutes over period") << 12 << "SELECT E.EXT, E.NAME, SUM(D.DURATION) RES " + ext + "WHERE E.EXT=D.EXT" + period + far + byExt;
    QTest::newRow("15 count by carrier")    << 15 << "SELECT K.CNTR, K.NAME, COUNT(D.AVT) RES " + cntr + byCntr;
    QTest::newRow("16 minutes by carrier")  << 16 << "SELECT K.CNTR, K.NAME, SUM(D.DURATION) RES " + cntr + byCntr;
    QTest::newRow("17 long-distance by carrier") << 17 << "SELECT K.CNTR, K.NAME, COUNT(D.AVT) RES " + cntr + far + byCntr;
    QTest::newRow("18 long-distance minutes by carrier") << 18 << "SELECT K.CNTR, K.NAME, SUM(D.DURATION) RES " + cntr + far + byCntr;
    QTest::newRow("20 line load")           << 20 << "SELECT C.CO, COUNT(D.AVT) RES " + co + byCo;
    QTest::newRow("21 line load over period") << 21 << "SELECT C.CO, COUNT(D.AVT) RES " + co + period + byCo;
    QTest::newRow("22 line minutes")        << 22 << "SELECT C.CO, SUM(D.DURATION) RES " + co + byCo;
    QTest::newRow("23 line minutes over period") << 23 << "SELECT C.CO, SUM(D.DURATION) RES " + co + period + byCo;
    // clang-format on
}

void StatisticsRulesTest::statementOfEachChart() {
    QFETCH(int, tag);
    QFETCH(QString, statement);
    const stat::ChartItem *item = stat::chartItem(tag);
    QVERIFY(item);
    // A day chart is asked for a single day's statement; any other chart gives its one grouped
    // statement, and the lines are joined with newlines to compare.
    const QStringList lines = item->grouping == stat::Grouping::Day
                                  ? stat::dayStatement(*item, march(), QDate(2024, 3, 2))
                                  : stat::groupedStatement(*item, march());
    QCOMPARE(lines.join('\n'), statement);
}

void StatisticsRulesTest::longDistanceChartsTakeTheSettingsCode_data() {
    QTest::addColumn<QString>("mkod");
    QTest::addColumn<QString>("condition");
    // clang-format off
    QTest::newRow("default")          << "8"   << " AND D.DIAL LIKE '8%'";
    QTest::newRow("changed")          << "9"   << " AND D.DIAL LIKE '9%'";
    QTest::newRow("longer code")      << "810" << " AND D.DIAL LIKE '810%'";
    // An empty code falls back to 8.
    QTest::newRow("empty is default") << ""    << " AND D.DIAL LIKE '8%'";
    // A quote in the code is doubled, so it stays inside the SQL string literal.
    QTest::newRow("apostrophe")       << "8'"  << " AND D.DIAL LIKE '8''%'";
    // clang-format on
}

void StatisticsRulesTest::longDistanceChartsTakeTheSettingsCode() {
    QFETCH(QString, mkod);
    QFETCH(QString, condition);
    // The second line of either statement is its WHERE line; the day form carries the same
    // condition without the "D." qualifier.
    QCOMPARE(stat::groupedStatement(*stat::chartItem(2), march(mkod)).at(1),
             "WHERE E.EXT=D.EXT" + condition);
    QCOMPARE(stat::dayStatement(*stat::chartItem(8), march(mkod), QDate(2024, 3, 1)).at(1),
             "WHERE DAT_RING='2024-03-01'" + QString(condition).remove("D."));
}

void StatisticsRulesTest::minutesRuleReadsHoursPast24_data() {
    QTest::addColumn<QString>("total");
    // Rows with no total to read expect -1, which the test gets from an empty optional.
    QTest::addColumn<qint64>("minutes"); // -1: not a total
    // clang-format off
    QTest::newRow("4:50 rounds down")      << "00:04:50"   << qint64(4);
    QTest::newRow("4:51 rounds up")        << "00:04:51"   << qint64(5);
    QTest::newRow("one hour-digit")        << "0:04:51"    << qint64(5);
    QTest::newRow("zero")                  << "00:00:00"   << qint64(0);
    // 23:59:59 is 1439 minutes and 59 seconds, which rounds up to 1440.
    QTest::newRow("23:59:59")              << "23:59:59"   << qint64(1440);
    QTest::newRow("25 hours")              << "25:00:00"   << qint64(1500);
    // Hours have no upper bound: 8784*60 + 30 = 527070, and 51 seconds add one more, giving
    // 527071.
    QTest::newRow("a year of calls")       << "8784:30:51" << qint64(527071);
    QTest::newRow("empty")                 << ""           << qint64(-1);
    // Minutes and seconds above 59, signs, fractions and other forms give no total.
    QTest::newRow("minutes past 59")       << "00:60:00"   << qint64(-1);
    QTest::newRow("seconds past 59")       << "00:00:60"   << qint64(-1);
    QTest::newRow("a date")                << "01.03.2024" << qint64(-1);
    QTest::newRow("negative")              << "-1:00:00"   << qint64(-1);
    QTest::newRow("fractions")             << "00:01:00.5" << qint64(-1);
    // clang-format on
}

void StatisticsRulesTest::minutesRuleReadsHoursPast24() {
    QFETCH(QString, total);
    QFETCH(qint64, minutes);
    const std::optional<qint64> got = stat::minutes(total);
    QCOMPARE(got.value_or(-1), minutes);
}

void StatisticsRulesTest::captionsAndPeriodSuffix_data() {
    QTest::addColumn<int>("tag");
    // before is the caption without a period; after is the caption for the period from 1 to 5
    // March, which is the same text when the chart takes no period.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("unit");
    // clang-format off
    QTest::newRow("0 two blanks kept") << 0 << "Количество всех звонков  (по абонентам)" << "Количество всех звонков  (по абонентам)" << "(ед.)";
    QTest::newRow("1")  << 1  << "Продолжительность всех звонков (по абонентам)" << "Продолжительность всех звонков (по абонентам)" << "(мин.)";
    QTest::newRow("9 with period") << 9 << "Количество звонков за период (по абонентам)" << "Количество звонков за период (по абонентам) Период с 01.03.2024 по 05.03.2024" << "(ед.)";
    QTest::newRow("8 with period") << 8 << "Продолжительность междугородных звонков за период (по дням)" << "Продолжительность междугородных звонков за период (по дням) Период с 01.03.2024 по 05.03.2024" << "(мин.)";
    QTest::newRow("18") << 18 << "Продолжительность всех междугородных звонков по операторам связи" << "Продолжительность всех междугородных звонков по операторам связи" << "(мин.)";
    // The line-load charts have an empty caption before a period and get a full caption once they
    // have one.
    QTest::newRow("20 line load") << 20 << "" << "Загруженность внешних линий (общая)" << "(ед.)";
    QTest::newRow("23 line load over period") << 23 << "" << "Загруженность внешних линий за период с 01.03.2024 по 05.03.2024" << "(мин.)";
    // clang-format on
}

void StatisticsRulesTest::captionsAndPeriodSuffix() {
    QFETCH(int, tag);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, unit);
    const stat::ChartItem &item = *stat::chartItem(tag);
    QCOMPARE(stat::captionBefore(item), before);
    QCOMPARE(stat::caption(item, "01.03.2024", "05.03.2024"), after);
    QCOMPARE(stat::unitTitle(item.measure), unit);
}

void StatisticsRulesTest::periodChartWithoutAPeriodOrWithEndBeforeStartRunsNothing() {
    // Every statement answers one row of "1", and the count shows how many statements ran.
    FixedRows count({{"1"}});
    stat::ChartRequest r = march();
    r.begin.clear();
    // Without a begin, neither the period chart nor the day chart runs a statement.
    QVERIFY(stat::build(*stat::chartItem(9), r, count).bars.isEmpty());
    QVERIFY(stat::build(*stat::chartItem(5), r, count).bars.isEmpty());
    r = {"DIAL", "8", "05.03.2024", "04.03.2024"};
    QVERIFY(stat::build(*stat::chartItem(5), r, count).bars.isEmpty());
    QCOMPARE(count.statements, 0);
    r.end = "05.03.2024"; // one day, one statement
    // A one-day period runs one statement and gives one bar for that day.
    QCOMPARE(barsOf(stat::build(*stat::chartItem(5), r, count).bars), Bars("05.03=1"));
    QCOMPARE(count.statements, 1);
}

void StatisticsRulesTest::unreadableTotalIsSkippedWithANotice() {
    // Totals the engine gives are always readable; a runner that gives another form of total
    // (a server's "1 day 01:00:00") skips the row and names it.
    FixedRows run({{"1", "Связь", "1 day 01:00:00"}, {"2", "Альфа", "00:02:00"}});
    // Each row gives the carrier number, name and total; the unreadable row is skipped with a
    // notice that names the carrier, while the other still becomes a bar.
    const stat::ChartOutcome out = stat::build(*stat::chartItem(16), march(), run);
    QCOMPARE(barsOf(out.bars), Bars("Альфа=2"));
    QCOMPARE(out.skipped,
             QStringList({"Оператор: Связь\r Значение превышает максимально допустимое!"}));
    QVERIFY(!out.failed);
}

void StatisticsRulesTest::failingStatementKeepsEarlierBarsAndNamesTheStatement() {
    // Every day's statement answers 2 until the third, for 03.03, throws.
    FixedRows third({{"2"}}, 3); // by day: the third day's statement fails
    const stat::ChartOutcome out = stat::build(*stat::chartItem(5), march(), third);
    QVERIFY(out.failed);
    // The bars for the days before the failure are kept, the build stops at the failing day, and
    // the failure holds the engine's message and that day's full statement.
    QCOMPARE(barsOf(out.bars), Bars("01.03=2; 02.03=2"));
    QCOMPARE(out.failure.error, QString("disk I/O error"));
    QCOMPARE(out.failure.statement,
             stat::dayStatement(*stat::chartItem(5), march(), QDate(2024, 3, 3)).join('\n'));
    QCOMPARE(third.statements, 3);

    // A grouped chart fails at its only statement, so it has no bars and its failure names that
    // statement.
    FixedRows grouped({{"1", "2"}}, 1);
    const stat::ChartOutcome none = stat::build(*stat::chartItem(0), march(), grouped);
    QVERIFY(none.failed && none.bars.isEmpty());
    QCOMPARE(none.failure.statement,
             stat::groupedStatement(*stat::chartItem(0), march()).join('\n'));
}

// No widgets are used, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(StatisticsRulesTest)
#include "tst_statistics_rules.moc"
