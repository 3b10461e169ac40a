// The statistics charts on a call table of 2,000,000 calls (a year, about 5,500 a day, 200
// subscribers, 16 lines of 4 carriers, one number in nine long-distance): each chart's bars as
// the window builds them, from the call summaries the engine keeps, beside the same chart read
// from the call table and bare SQLite running the call table's statements; the bars of summary
// and call table must be the same. Charts with a period run over one month and over the whole
// year. The table is filled as an older installation left it, so the first attach makes its
// summaries and their first reader fills them (timed). Usage: bench_statistics [ROWS]
#include "call_table_fill.h"
#include "process_memory.h"
#include "stat_statement.h"
#include "statement_runner.h"

#include "program_state.h"
#include "routines.h"

#include "database.h"
#include "russian_text.h"
#include "schema.h"
#include "sql_dialect.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kvo::admin;

namespace {

constexpr double kMonthTargetMs = 50;
constexpr double kWholeTargetMs = 300;

// Bare SQLite on the same files: the statements translated from the dialect only (SUM over
// the duration text is SQLite's own sum, not the engine's sum of times).
class Bare final : public StatementRunner {
public:
    explicit Bare(const std::string &base) {
        sqlite3_open(":memory:", &db_);
        for (const char *t : {"DIAL", "EXT", "CO", "CONTRA"})
            sqliteExec(db_, "ATTACH '" + base + t + ".DAT' AS " + t);
    }
    ~Bare() override { sqlite3_close(db_); }
    QList<QStringList> rows(const QStringList &lines) override {
        const std::string sql =
            kvo::sql::translate(lines.join(QLatin1Char('\n')).toStdString(), [](std::string_view) {
                return false;
            }).sql;
        QList<QStringList> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bare: %s\n", sqlite3_errmsg(db_));
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                row << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    // The charts only read.
    int exec(const QStringList &) override { throw std::logic_error("bare: read only"); }
    std::unique_ptr<kvo::Cursor> cursor(const QStringList &) override {
        throw std::logic_error("bare: no cursor");
    }
    void inTransaction(const std::function<void()> &) override {
        throw std::logic_error("bare: no transaction");
    }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const long rows = argc > 1 ? std::atol(argv[1]) : 2000000;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Base"));
    const std::string base = (dir.path() + QStringLiteral("/Base/")).toStdString();
    {
        kvo::Database db(base);
        kvo::createInstallationTables(db);
        for (int e = 100; e < 300; ++e)
            db.exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(e) + ", 'Отдел " +
                    std::to_string(e) + "')");
        for (int k = 1; k <= 4; ++k)
            db.exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (" + std::to_string(k) +
                    ", 'Оператор " + std::to_string(k) + "')");
        for (int c = 0; c < 16; ++c)
            db.exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('" +
                    QString::asprintf("%02d", c).toStdString() + "', '555" +
                    std::to_string(1000 + c) + "', " + std::to_string(1 + c % 4) + ")");
    }
    {
        // As an older installation left it: no side file (summaries, number index), no
        // stored-cost columns (the change queue and its triggers go too).
        sqlite3 *file = nullptr;
        sqlite3_open((base + "DIAL.DAT").c_str(), &file);
        const bool bare = sqliteExec(
            file, "DROP TRIGGER \"DIAL$CI\"; DROP TRIGGER \"DIAL$CU\"; DROP TRIGGER \"DIAL$CD\"; "
                  "DROP TABLE \"DIAL$CHANGES\"; DROP TABLE \"DIAL$QUEUED\"; ALTER TABLE DIAL DROP "
                  "COLUMN COST; ALTER TABLE DIAL DROP COLUMN ZONE");
        sqlite3_close(file);
        if (!bare)
            return 1;
        for (const char *suffix : {"", "-wal", "-shm"})
            std::remove((base + "DIAL.SUM" + suffix).c_str());
    }
    QElapsedTimer t;
    t.start();
    if (!fillCalls(base + "DIAL.DAT", rows))
        return 1;
    std::printf("filled %ld calls in %lld ms\n", rows, static_cast<long long>(t.elapsed()));

    kvo::Database db(base);
    kvo::installRussianTextRules(db);
    db.queryValue("SELECT COUNT(*) FROM DIAL"); // the first attach makes the summaries, empty
    t.restart();
    const std::string calls = db.queryValue("SELECT SUM(N) FROM \"DIAL$SUMD\"");
    std::printf("summaries filled by their first reader in %lld ms (%s calls); sizes: by "
                "subscriber %s rows, by line %s rows, by day %s rows, by subscriber overall %s "
                "rows\n",
                static_cast<long long>(t.elapsed()), calls.c_str(),
                db.queryValue("SELECT COUNT(*) FROM \"DIAL$SUME\"").c_str(),
                db.queryValue("SELECT COUNT(*) FROM \"DIAL$SUMC\"").c_str(),
                db.queryValue("SELECT COUNT(*) FROM \"DIAL$SUMD\"").c_str(),
                db.queryValue("SELECT COUNT(*) FROM \"DIAL$SUMX\"").c_str());
    // Large tables: one run of the call-table sides, cold.
    const int runs = rows > 2000000 ? 1 : 4;
    Bare bare(base);
    // The engine's connection as kvo-report's: statements through the dialect.
    DatabaseRunner engine(db);

    struct Span {
        const char *name;
        QString begin, end;
        double target;
    };
    const Span month{"month", QStringLiteral("01.03.2024"), QStringLiteral("31.03.2024"),
                     kMonthTargetMs};
    const Span whole{"whole", QStringLiteral("01.01.2024"), QStringLiteral("31.12.2024"),
                     kWholeTargetMs};

    bool ok = true;
    std::printf("%-4s %-62s %-5s %5s %9s %9s %9s %7s\n", "tag", "chart", "span", "bars", "summ. ms",
                "table ms", "bare ms", "ratio");
    for (const stat::ChartItem &item : stat::chartItems()) {
        std::vector<Span> spans{whole};
        if (item.needsPeriod)
            spans.insert(spans.begin(), month);
        for (const Span &span : spans) {
            stat::ChartRequest r{QStringLiteral("DIAL"), QStringLiteral("8"), span.begin, span.end};
            // Best of three after a warm-up (the call-table sides of a large table: one).
            auto best = [&](StatementRunner &runner, bool summary, int times,
                            stat::ChartOutcome *out) {
                r.useSummary = summary;
                double b = 1e300;
                for (int i = 0; i < times; ++i) {
                    t.restart();
                    stat::ChartOutcome o = stat::build(item, r, runner);
                    if (i > 0 || times == 1)
                        b = std::min(b, t.nsecsElapsed() / 1e6);
                    if (out)
                        *out = o;
                }
                return b;
            };
            stat::ChartOutcome fromSummary, fromTable;
            const double summaryMs = best(engine, true, 4, &fromSummary);
            const double tableMs = best(engine, false, std::min(runs, 2), &fromTable);
            const double bareBest = best(bare, false, runs, nullptr);
            const bool same = fromSummary.bars == fromTable.bars && !fromTable.failed;
            const bool met = !fromSummary.failed && summaryMs <= span.target && same;
            ok = ok && met;
            const QString caption = stat::captionBefore(item).isEmpty()
                                        ? stat::caption(item, QString(), QString()).left(36)
                                        : stat::captionBefore(item);
            std::printf("%-4d %-62s %-5s %5d %9.1f %9.1f %9.1f %7.3f  (target %4.0f ms: %s)%s\n",
                        item.tag, qPrintable(caption.left(60)),
                        item.needsPeriod ? span.name : "whole",
                        static_cast<int>(fromSummary.bars.size()), summaryMs, tableMs, bareBest,
                        bareBest > 0 ? summaryMs / bareBest : 0.0, span.target,
                        met ? "met" : "MISSED", same ? "" : "  BARS DIFFER");
        }
    }
    std::printf("peak RSS %ld KB\n", statusKb("VmHWM:"));
    return ok ? 0 : 1;
}
