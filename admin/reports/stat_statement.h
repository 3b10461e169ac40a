#pragma once
// The statistics charts without a window: the twenty chart items, their captions, the
// statements each chart runs on the active call table, the minutes rule, and the walk from
// result rows to bars. Qt Core only, so the window and kvo-report draw the same bars.
//
// Frozen texts: the item captions and their tags (menus and kvo-report --tag), the caption
// prefixes "Количество " / "Продолжительность ", the period suffix " Период с … по …", the
// line-load captions, the units "(ед.)" / "(мин.)", the statement lines and the result column
// RES, and the notice of an unreadable total.
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "statement_runner.h" // admin/common

#include <optional>
#include <vector>

namespace kvo::admin {

namespace stat {

// Department: the subscribers' "Отдел (служба)" (EXT.NAME) as one group.
enum class Grouping { Subscriber, SubscriberOverPeriod, Day, Carrier, Line, Department };
// Money: the calls' stored costs (COST; a call without one adds nothing), added up exactly in
// ten-thousandths and drawn in kopecks, halves to even.
enum class Measure { Count, Minutes, Money };

struct ChartItem {
    int tag;
    Measure measure;
    const char *caption; // the menu item's caption, UTF-8
    Grouping grouping;
    bool longDistance;
    bool needsPeriod;
};

// The items of the chart menus in menu order: the "Количество" items first, then the
// "Продолжительность" items, then the money charts (tags 24 to 27) and the department charts
// (28 to 33), which have menus of their own. A separator follows the 2nd, 4th, 6th and 8th
// item of each menu.
const std::vector<ChartItem> &chartItems();
// The item of a tag (0 to 33; 4, 13, 14 and 19 are none); nullptr when there is none.
const ChartItem *chartItem(int tag);
// True when a separator follows the item at this place (0-based) of its menu.
bool separatorAfter(int indexInMenu);

inline const QString kNoChartTitle = QStringLiteral("Статистика");
QString unitTitle(Measure m); // "(ед.)", "(мин.)" or "(руб.)"
// Which of the window's menus lists the item: 0 "Количество", 1 "Продолжительность",
// 2 "Стоимость", 3 "По отделам".
int menuOf(const ChartItem &item);
// A bar's value as kvo-report prints it: the number, or for money the amount in rubles with
// two decimals and a dot ("1715.58").
QString valueText(Measure m, qint64 value);

// The caption the window sets before the chart is built: "Количество " / "Продолжительность "
// / "Стоимость " + the item caption; empty for the line-load charts, which set theirs after the
// period.
QString captionBefore(const ChartItem &item);
// " Период с dd.mm.yyyy по dd.mm.yyyy"
QString periodSuffix(const QString &begin, const QString &end);
// The whole caption once the chart is built (begin/end as the period dialog gave them; unused
// by charts without a period).
QString caption(const ChartItem &item, const QString &begin, const QString &end);

// What a chart runs on. table: a call table's checked plain name; mkod: the long-distance
// access code of the settings (empty means the default "8"); begin/end: dd.mm.yyyy, needed
// only by the period charts. useSummary: read the table's call summary (kept by the engine,
// common/call_summary.h) where it gives exactly the bars of the call table; off, only the
// statements below run.
struct ChartRequest {
    QString table;
    QString mkod = QStringLiteral("8");
    QString begin;
    QString end;
    bool useSummary = false;
};

// " AND D.DIAL LIKE '8%'" with the request's code (without "D." for the by-day statements).
QString longDistanceCondition(const QString &mkod, bool qualified = true);
// The one statement of a grouped chart (every grouping but Day). Throws std::invalid_argument
// when the period of a period chart cannot be read.
QStringList groupedStatement(const ChartItem &item, const ChartRequest &r);
// The by-day statement of one day.
QStringList dayStatement(const ChartItem &item, const ChartRequest &r, const QDate &day);

// Whether the summary answers the chart: asked for, and the long-distance code (if the chart
// has one) short enough for the summary's number prefix and free of "%".
bool summaryAnswers(const ChartItem &item, const ChartRequest &r);
// The same two statements on the summaries (by subscriber, line or day): the same groups and order, the
// total as the number of calls or, for minutes, the seconds (RES) after the number of durations the
// summary could not add up (ODD; a chart that meets one reads the call table).
QStringList summaryGroupedStatement(const ChartItem &item, const ChartRequest &r);
QStringList summaryDayStatement(const ChartItem &item, const ChartRequest &r, const QDate &day);

// The minutes rule: a duration total "h:mm:ss" (hours unbounded: "25:00:00" is 1,500) gives
// h*60 + m, plus 1 when s > 50. nullopt when the text is not such a total.
std::optional<qint64> minutes(const QString &total);

struct Bar {
    QString label;
    qint64 value = 0;
    friend bool operator==(const Bar &, const Bar &) = default;
};

struct ChartOutcome {
    QList<Bar> bars;
    bool failed = false; // a statement failed: bars before it stay
    Failure failure{};   // when failed: the statement and the engine's message, for the caller
                         // to report
    QStringList skipped; // notices of totals that could not be read (their rows give no bar)
};

// Runs the chart's statements and turns their rows into bars: one bar per row, labelled by its
// group (EXT, the carrier's NAME, CO); by day one statement per day from begin to end, a bar
// "dd.mm" only for a value above 0. A NULL total is 0. A period chart without both dates, or
// with the end before the start, runs nothing. When the summary answers, its statements run
// instead, with the same bars; should they fail (no sound summary) or meet a duration they could
// not add up, the chart reads the call table.
ChartOutcome build(const ChartItem &item, const ChartRequest &r, StatementRunner &db);

} // namespace stat

} // namespace kvo::admin
