// The export window's report of 100,000 search rows (time, peak memory), and the import of a
// 10,000-line tariff file (lines per second), on real files in a temporary program directory.
// Usage: bench_export [ROWS] [TARIFF_LINES]
#include "process_memory.h"
#include "report_export.h" // admin/reports
#include "report_rows.h"
#include "search_statement.h" // admin/search
#include "statement_runner.h" // admin/common
#include "tariff_files.h"     // admin/directories

#include "codec.h" // common
#include "database.h"
#include "russian_text.h"
#include "schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kvo::admin;

namespace {

// Adds 200 subscribers, EXT 100 to 299, then rows calls whose EXT is 100 + i % 200, so every call
// joins one subscriber. Day 1 + i % 28 keeps every date valid in every month. For i = 13 the call
// is '2026-02-14', '13:13:00', EXT 113, CO '05', DIAL '84950102947', DURATION '00:13:01'.
void fillCalls(kvo::Database &db, int rows) {
    // All the inserts share this one transaction, which is committed only after the last call.
    kvo::Transaction t(db);
    for (int i = 0; i < 200; ++i)
        db.exec("INSERT INTO EXT (EXT, NAME) VALUES (" + std::to_string(100 + i) + ", 'Абонент " +
                std::to_string(i) + "')");
    for (int i = 0; i < rows; ++i) {
        // Every formatted field has a bounded width, so the statement stays well under 256 bytes.
        char sql[256];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
                      "('2026-%02d-%02d', '%02d:%02d:%02d', %d, '0%d', '8495%07d', '00:%02d:%02d', "
                      "'NA')",
                      1 + i % 12, 1 + i % 28, i % 24, i % 60, (i / 60) % 60, 100 + i % 200, i % 8,
                      (i * 7919) % 10000000, i % 60, (i / 7) % 60);
        db.exec(sql);
    }
    t.commit();
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Set before any report is written, so formatting through the default locale follows Russian
    // rules.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // atoi gives 0 for a non-numeric argument, so then no rows or tariff lines are made.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int tariffLines = argc > 2 ? std::atoi(argv[2]) : 10000;
    // The directory and everything in it are removed when dir goes out of scope at the end of
    // main.
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/Base";
    QDir().mkpath(QString::fromStdString(base));
    QDir().mkpath(dir.path() + QStringLiteral("/Temp"));
    kvo::Database db(base);
    kvo::installRussianTextRules(db);
    kvo::createInstallationTables(db);
    // Carrier 1 is the one the tariff import below loads zones for.
    db.exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Оператор')");
    fillCalls(db, rows);

    // Export: the search window's default statement over the whole table.
    const QStringList statement = search::statement(QStringLiteral("DIAL"), {});
    const report::XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    const report::KindLayout &k = report::layoutOf(report::Kind::Search);
    // Read after the fill, so the figure printed as "before" already includes the filled database.
    const long rssBefore = statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    kvo::admin::DatabaseRunner runner(db);
    // Counted before the write, so the number of written rows can be checked against it.
    const long long count = report::countRows(runner, statement);
    report::CursorRows source(runner, statement, k);
    const QString file = dir.path() + QStringLiteral("/Temp/Book1.html");
    const report::WriteResult r =
        report::writeReport(file, k, library.function(k.function), source);
    // The time covers the count, the cursor and the write, but not the fill.
    const double exportSec = timer.nsecsElapsed() / 1e9;
    if (!r.ok || r.rows != count) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(r.error));
        return 1;
    }
    // VmHWM is the peak of the whole process since it started, fill included, not only of the
    // export.
    std::printf("export of %d search rows: %.2f s, file %.1f MB, peak memory %.0f MB (%.0f MB "
                "before), target 5 s and 300 MB\n",
                r.rows, exportSec, QFile(file).size() / 1e6, statusKb("VmHWM:") / 1024.0,
                rssBefore / 1024.0);

    // Import: distinct signatures, prices with a decimal comma.
    const QString tariffFile = dir.path() + QStringLiteral("/tariffs.txt");
    {
        // The enclosing block closes the file before the import reads it.
        QFile f(tariffFile);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // Each line is signature|zone|price| in CP1251; for i = 123 it is '10000123|Зона
        // 123|4,23|'. The fraction is not padded, so i = 5 gives '6,5'.
        for (int i = 0; i < tariffLines; ++i)
            f.write(kvo::utf8ToCp1251(QStringLiteral("%1|Зона %2|%3,%4|\r\n")
                                          .arg(10000000 + i)
                                          .arg(i)
                                          .arg(1 + i % 20)
                                          .arg(i % 100)
                                          .toStdString())
                        .c_str());
    }
    timer.restart();
    const tariff_files::ImportResult imported =
        tariff_files::importZones(db, QStringLiteral("1"), tariffFile, {}, [](const QString &) {});
    const double importSec = timer.nsecsElapsed() / 1e9;
    // Throughput is the processed line count divided by importSec.
    std::printf("import of %d tariff lines: %.2f s, %.0f lines/s (%d not loaded), target 10,000 "
                "lines/s\n",
                imported.processed, importSec, imported.processed / importSec, imported.notLoaded);
    return 0;
}
