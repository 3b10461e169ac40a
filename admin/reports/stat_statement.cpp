#include "stat_statement.h"

#include "routines.h" // admin/common

#include "call_summary.h" // common
#include "database.h"
#include "money.h"

#include <QRegularExpression>

#include <stdexcept>

namespace kvo::admin::stat {

namespace {

constexpr auto Count = Measure::Count;
constexpr auto Minutes = Measure::Minutes;
constexpr auto Cost = Measure::Money;

// The quoted yyyy-mm-dd literal of a dd.mm.yyyy text.
QString dateLiteral(const QString &day) {
    QDate d;
    if (!readDate(day, d))
        throw std::invalid_argument("not a date: " + day.toStdString());
    return sqlDate(dayText(d));
}

QString measureColumn(Measure m, bool qualified) {
    const QString d = qualified ? QStringLiteral("D.") : QString();
    if (m ==
        Cost) // whole ten-thousandths: an engine that holds a fraction as a double adds exactly
        return QStringLiteral("SUM(ROUND(") + d + QStringLiteral("COST*10000)) RES");
    return m == Count ? QStringLiteral("COUNT(") + d + QStringLiteral("AVT) RES")
                      : QStringLiteral("SUM(") + d + QStringLiteral("DURATION) RES");
}

// Ten-thousandths to kopecks, halves to even.
qint64 kopecks(qint64 tenThousandths) {
    return Money::fromRaw(tenThousandths).dividedBy(100, Rounding::HalfEven).raw();
}

// Where a chart's calls come from: the call table (as "D") or one of its summaries (as "S", by
// subscriber, by day or by line as the chart groups: DAY for DAT_RING, P for the start of DIAL,
// sums for the measure).
struct Source {
    QString from;    // the FROM item
    QString alias;   // "D." or "S."
    QString day;     // the date column
    QString number;  // the column LIKE reads
    QString measure; // the result columns, the total RES last
};

Source callTable(const ChartItem &item, const ChartRequest &r) {
    return {r.table + QStringLiteral(" D"), QStringLiteral("D."), QStringLiteral("DAT_RING"),
            QStringLiteral("DIAL"), measureColumn(item.measure, true)};
}

Source summaryOf(const ChartItem &item, const ChartRequest &r) {
    const std::string table = r.table.toStdString();
    const bool bySubscriber = item.grouping == Grouping::Subscriber ||
                              item.grouping == Grouping::SubscriberOverPeriod ||
                              item.grouping == Grouping::Department;
    // A subscriber's chart without a period reads the whole table's summary, without days.
    const std::string name = bySubscriber && !item.needsPeriod
                                 ? summary::bySubscriberOverallOf(table)
                             : bySubscriber                   ? summary::bySubscriberOf(table)
                             : item.grouping == Grouping::Day ? summary::byDayOf(table)
                                                              : summary::byLineOf(table);
    return {QLatin1Char('"') + QString::fromStdString(name) + QStringLiteral("\" S"),
            QStringLiteral("S."), QStringLiteral("DAY"), QStringLiteral("P"),
            item.measure == Count  ? QStringLiteral("SUM(S.N) RES")
            : item.measure == Cost ? QStringLiteral("SUM(S.COST4) RES")
                                   : QStringLiteral("SUM(S.ODD) ODD, SUM(S.SEC) RES")};
}

// " AND D.DIAL LIKE '8%'" over the source's number column.
QString farCondition(const ChartItem &item, const ChartRequest &r, const Source &s) {
    if (!item.longDistance)
        return {};
    const QString code = r.mkod.isEmpty() ? QStringLiteral("8") : r.mkod;
    // A summary keeps the number's first character: a code of one digit is that character
    // exactly, compared as it is stored instead of by the text rules of a LIKE, row by row.
    if (s.number == QLatin1String("P") && code.size() == 1 && code.at(0).isDigit() &&
        code.at(0).unicode() < 0x80)
        return QStringLiteral(" AND ") + s.alias + s.number + QStringLiteral("=") + sqlText(code);
    return QStringLiteral(" AND ") + s.alias + s.number + QStringLiteral(" LIKE ") +
           sqlText(code + QLatin1Char('%'));
}

// Where a grouped row keeps its label; the total is always the last column.
int labelColumn(Grouping g) {
    return g == Grouping::Carrier ? 1 : 0;
}

QString skipNotice(Grouping g, const QString &label) {
    QString who;
    switch (g) {
    case Grouping::Carrier:
        who = QStringLiteral("Оператор: ");
        break;
    case Grouping::Line:
        who = QStringLiteral("Линия: ");
        break;
    case Grouping::Day:
        who = QStringLiteral("Дата: ");
        break;
    case Grouping::Department:
        who = QStringLiteral("Отдел: ");
        break;
    default:
        who = QStringLiteral("Абонент: ");
    }
    return who + label + QStringLiteral("\r Значение превышает максимально допустимое!");
}

// The value of a total as the chart draws it; nullopt when it cannot be read. NULL (no row,
// or no duration to add) is 0.
std::optional<qint64> valueOf(Measure m, const QString &text) {
    if (text.isEmpty())
        return 0;
    if (m == Minutes)
        return minutes(text);
    if (m == Cost) { // a whole number of ten-thousandths, in whatever form the engine writes it
        const std::optional<Money> sum = Money::tryParse(text.toStdString());
        if (!sum || sum->raw() % Money::kScale != 0)
            return std::nullopt;
        return kopecks(sum->raw() / Money::kScale);
    }
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

const std::vector<ChartItem> &chartItems() {
    using G = Grouping;
    // clang-format off
    static const std::vector<ChartItem> items = {
        {0,  Count,   "всех звонков  (по абонентам)",                     G::Subscriber,           false, false},
        {2,  Count,   "всех междугородных звонков (по абонентам)",        G::Subscriber,           true,  false},
        {5,  Count,   "звонков за период (по дням)",                      G::Day,                  false, true},
        {9,  Count,   "звонков за период (по абонентам)",                 G::SubscriberOverPeriod, false, true},
        {7,  Count,   "междугородных звонков за период (по дням)",        G::Day,                  true,  true},
        {11, Count,   "междугородных звонков за период (по абонентам)",   G::SubscriberOverPeriod, true,  true},
        {15, Count,   "всех звонков по операторам связи",                 G::Carrier,              false, false},
        {17, Count,   "всех междугородных звонков по операторам связи",   G::Carrier,              true,  false},
        {20, Count,   "загруженность внешних линий (общая)",              G::Line,                 false, false},
        {21, Count,   "загруженность внешних линий (за период)",          G::Line,                 false, true},
        {1,  Minutes, "всех звонков (по абонентам)",                      G::Subscriber,           false, false},
        {3,  Minutes, "всех междугородных звонков (по абонентам)",        G::Subscriber,           true,  false},
        {6,  Minutes, "звонков за период (по дням)",                      G::Day,                  false, true},
        {10, Minutes, "звонков за период (по абонентам)",                 G::SubscriberOverPeriod, false, true},
        {8,  Minutes, "междугородных звонков за период (по дням)",        G::Day,                  true,  true},
        {12, Minutes, "междугородных звонков за период (по абонентам)",   G::SubscriberOverPeriod, true,  true},
        {16, Minutes, "всех звонков по операторам связи",                 G::Carrier,              false, false},
        {18, Minutes, "всех междугородных звонков по операторам связи",   G::Carrier,              true,  false},
        {22, Minutes, "загруженность внешних линий (общая)",              G::Line,                 false, false},
        {23, Minutes, "загруженность внешних линий (за период)",          G::Line,                 false, true},
        {24, Cost,    "всех звонков (по абонентам)",                      G::Subscriber,           false, false},
        {25, Cost,    "звонков за период (по абонентам)",                 G::SubscriberOverPeriod, false, true},
        {26, Cost,    "звонков за период (по дням)",                      G::Day,                  false, true},
        {27, Cost,    "всех звонков по операторам связи",                 G::Carrier,              false, false},
        {28, Count,   "всех звонков по отделам",                          G::Department,           false, false},
        {29, Count,   "звонков за период по отделам",                     G::Department,           false, true},
        {30, Minutes, "всех звонков по отделам",                          G::Department,           false, false},
        {31, Minutes, "звонков за период по отделам",                     G::Department,           false, true},
        {32, Cost,    "всех звонков по отделам",                          G::Department,           false, false},
        {33, Cost,    "звонков за период по отделам",                     G::Department,           false, true},
    };
    // clang-format on
    return items;
}

const ChartItem *chartItem(int tag) {
    for (const ChartItem &i : chartItems())
        if (i.tag == tag)
            return &i;
    return nullptr;
}

bool separatorAfter(int indexInMenu) {
    return indexInMenu == 1 || indexInMenu == 3 || indexInMenu == 5 || indexInMenu == 7;
}

QString unitTitle(Measure m) {
    return m == Count ? QStringLiteral("(ед.)")
                      : (m == Cost ? QStringLiteral("(руб.)") : QStringLiteral("(мин.)"));
}

int menuOf(const ChartItem &item) {
    if (item.grouping == Grouping::Department)
        return 3;
    return item.measure == Count ? 0 : (item.measure == Minutes ? 1 : 2);
}

QString valueText(Measure m, qint64 value) {
    return m == Cost ? QString::fromStdString(Money::fromRaw(value * 100).toPlainString(2))
                     : QString::number(value);
}

QString captionBefore(const ChartItem &item) {
    if (item.grouping == Grouping::Line)
        return {};
    const QString measure = item.measure == Count  ? QStringLiteral("Количество ")
                            : item.measure == Cost ? QStringLiteral("Стоимость ")
                                                   : QStringLiteral("Продолжительность ");
    return measure + QString::fromUtf8(item.caption);
}

QString periodSuffix(const QString &begin, const QString &end) {
    return QStringLiteral(" Период с ") + begin + QStringLiteral(" по ") + end;
}

QString caption(const ChartItem &item, const QString &begin, const QString &end) {
    if (item.grouping == Grouping::Line)
        return item.needsPeriod ? QStringLiteral("Загруженность внешних линий за период с ") +
                                      begin + QStringLiteral(" по ") + end
                                : QStringLiteral("Загруженность внешних линий (общая)");
    return captionBefore(item) + (item.needsPeriod ? periodSuffix(begin, end) : QString());
}

QString longDistanceCondition(const QString &mkod, bool qualified) {
    // The code as the settings hold it, so charts and pricing agree on what is long-distance.
    const QString code = mkod.isEmpty() ? QStringLiteral("8") : mkod;
    return (qualified ? QStringLiteral(" AND D.DIAL LIKE ") : QStringLiteral(" AND DIAL LIKE ")) +
           sqlText(code + QLatin1Char('%'));
}

namespace {

QStringList grouped(const ChartItem &item, const ChartRequest &r, const Source &s) {
    Q_ASSERT(item.grouping != Grouping::Day);
    const QString &a = s.alias;
    const QString far = farCondition(item, r, s);
    const QString period =
        item.needsPeriod ? QStringLiteral(" AND ") + a + s.day + QStringLiteral(" BETWEEN ") +
                               dateLiteral(r.begin) + QStringLiteral(" AND ") + dateLiteral(r.end)
                         : QString();
    // A summary is read a subscriber at a time, by its key and period: otherwise SQLite may read
    // all of it and look each row's subscriber up (grouped by department name, or with the
    // long-distance code). The call table's statements stay as they are.
    const QString subscribersFirst =
        a == QLatin1String("S.") ? QStringLiteral(" CROSS JOIN ") : QStringLiteral(", ");
    switch (item.grouping) {
    case Grouping::Subscriber:
    case Grouping::SubscriberOverPeriod:
        return {QStringLiteral("SELECT E.EXT, E.NAME, ") + s.measure +
                    QStringLiteral(" FROM EXT E") + subscribersFirst + s.from,
                QStringLiteral("WHERE E.EXT=") + a + QStringLiteral("EXT") + period + far,
                QStringLiteral("GROUP BY E.EXT, E.NAME"), QStringLiteral("ORDER BY E.EXT")};
    case Grouping::Carrier:
        // By number and name: two carriers of one short name stay two bars.
        return {QStringLiteral("SELECT K.CNTR, K.NAME, ") + s.measure +
                    QStringLiteral(" FROM CONTRA K, CO C, ") + s.from,
                QStringLiteral("WHERE K.CNTR=C.CNTR AND C.CO=") + a + QStringLiteral("CO") + far,
                QStringLiteral("GROUP BY K.CNTR, K.NAME"),
                QStringLiteral("ORDER BY K.NAME, K.CNTR")};
    case Grouping::Department:
        return {QStringLiteral("SELECT E.NAME, ") + s.measure + QStringLiteral(" FROM EXT E") +
                    subscribersFirst + s.from,
                QStringLiteral("WHERE E.EXT=") + a + QStringLiteral("EXT") + period,
                QStringLiteral("GROUP BY E.NAME"), QStringLiteral("ORDER BY E.NAME")};
    case Grouping::Line:
        return {QStringLiteral("SELECT C.CO, ") + s.measure + QStringLiteral(" FROM CO C, ") +
                    s.from,
                QStringLiteral("WHERE C.CO=") + a + QStringLiteral("CO") + period,
                QStringLiteral("GROUP BY C.CO"), QStringLiteral("ORDER BY C.CO")};
    case Grouping::Day:
        break;
    }
    return {};
}

} // namespace

QStringList groupedStatement(const ChartItem &item, const ChartRequest &r) {
    return grouped(item, r, callTable(item, r));
}

QStringList dayStatement(const ChartItem &item, const ChartRequest &r, const QDate &day) {
    return {QStringLiteral("SELECT ") + measureColumn(item.measure, false) +
                QStringLiteral(" FROM ") + r.table,
            QStringLiteral("WHERE DAT_RING=") + sqlDate(dayText(day)) +
                (item.longDistance ? longDistanceCondition(r.mkod, false) : QString())};
}

bool summaryAnswers(const ChartItem &item, const ChartRequest &r) {
    const QString code = r.mkod.isEmpty() ? QStringLiteral("8") : r.mkod;
    return r.useSummary && (!item.longDistance || summary::answersCode(code.toStdString()));
}

QStringList summaryGroupedStatement(const ChartItem &item, const ChartRequest &r) {
    return grouped(item, r, summaryOf(item, r));
}

QStringList summaryDayStatement(const ChartItem &item, const ChartRequest &r, const QDate &day) {
    const Source s = summaryOf(item, r);
    return {QStringLiteral("SELECT ") + s.measure + QStringLiteral(" FROM ") + s.from,
            QStringLiteral("WHERE S.DAY=") + sqlDate(dayText(day)) + farCondition(item, r, s)};
}

std::optional<qint64> minutes(const QString &total) {
    // Hours as many digits as the sum needs; never read as a time of day.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,12}):([0-5]\\d):([0-5]\\d)$"));
    const QRegularExpressionMatch m = re.match(total.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 h = m.captured(1).toLongLong();
    const qint64 min = m.captured(2).toLongLong();
    const qint64 s = m.captured(3).toLongLong();
    return h * 60 + min + (s > 50 ? 1 : 0);
}

namespace {

// A total of the summary as the chart draws it: the minutes rule on seconds is the rule on
// their "h:mm:ss". nullopt when the row holds a duration the summary could not add up.
std::optional<qint64> summaryValue(Measure m, const QStringList &row) {
    const QString &text = row.constLast();
    const qint64 n = text.isEmpty() ? 0 : text.toLongLong();
    if (m == Count)
        return n;
    if (m == Cost)
        return kopecks(n);
    if (row.size() >= 2 && row.at(row.size() - 2).toLongLong() != 0)
        return std::nullopt;
    return n / 60 + (n % 60 > 50 ? 1 : 0);
}

// The chart from the summary; nullopt when it cannot answer (a statement failed, a duration
// it could not add up), the call table then to be read.
std::optional<QList<Bar>> fromSummary(const ChartItem &item, const ChartRequest &r,
                                      const QDate &begin, const QDate &end, StatementRunner &db) {
    QList<Bar> bars;
    try {
        if (item.grouping == Grouping::Day) {
            for (QDate day = begin; day <= end; day = day.addDays(1)) {
                const QList<QStringList> rows = db.rows(summaryDayStatement(item, r, day));
                if (rows.isEmpty() || rows.first().isEmpty())
                    continue;
                const std::optional<qint64> v = summaryValue(item.measure, rows.first());
                if (!v)
                    return std::nullopt;
                if (*v > 0)
                    bars.append({day.toString(QStringLiteral("dd.MM")), *v});
            }
            return bars;
        }
        for (const QStringList &row : db.rows(summaryGroupedStatement(item, r))) {
            const int at = labelColumn(item.grouping);
            const std::optional<qint64> v = summaryValue(item.measure, row);
            if (!v)
                return std::nullopt;
            bars.append({row.at(at), *v});
        }
    } catch (const kvo::DbError &) {
        return std::nullopt;
    }
    return bars;
}

} // namespace

ChartOutcome build(const ChartItem &item, const ChartRequest &r, StatementRunner &db) {
    ChartOutcome out;
    QDate begin, end;
    if (item.needsPeriod && (!readDate(r.begin, begin) || !readDate(r.end, end)))
        return out;

    if (summaryAnswers(item, r)) {
        if (std::optional<QList<Bar>> bars = fromSummary(item, r, begin, end, db)) {
            out.bars = std::move(*bars);
            return out;
        }
    }

    QStringList statement;
    try {
        if (item.grouping == Grouping::Day) {
            for (QDate day = begin; day <= end; day = day.addDays(1)) {
                statement = dayStatement(item, r, day);
                const QList<QStringList> rows = db.rows(statement);
                const QString text =
                    rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().constLast();
                const QString label = day.toString(QStringLiteral("dd.MM"));
                const std::optional<qint64> v = valueOf(item.measure, text);
                if (!v)
                    out.skipped << skipNotice(item.grouping, dayText(day));
                else if (*v > 0)
                    out.bars.append({label, *v});
            }
            return out;
        }

        statement = groupedStatement(item, r);
        for (const QStringList &row : db.rows(statement)) {
            const int at = labelColumn(item.grouping);
            if (row.size() <= at + 1)
                continue;
            const std::optional<qint64> v = valueOf(item.measure, row.constLast());
            if (v)
                out.bars.append({row.at(at), *v});
            else
                out.skipped << skipNotice(item.grouping, row.at(at));
        }
    } catch (const kvo::DbError &e) {
        out.failed = true;
        out.failure = {QString::fromStdString(e.what()), statement.join(QLatin1Char('\n'))};
    }
    return out;
}

} // namespace kvo::admin::stat
