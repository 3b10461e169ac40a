// Statistics: the window against a real program directory (each chart's bars, the period
// dialog, failures, view toggles, printing to a PDF through the print dialog); the command line
// that shares the builder; and screenshots of several charts. The statements, captions and the
// minutes rule as text are in tst_statistics_rules.cpp.
#include "admin_fixture.h"
#include "chart_widget.h"
#include "stat_statement.h"
#include "tfstat.h"
#include "window_fixture.h"

#include "routines.h"

#include "ini_file.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QToolButton>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// The notice text expected whenever a chart statement fails or the active table is not a call
// table; the tests compare shown notices against it.
const QString kError = "Ошибка выполнения запроса! Отправьте Error.log разработчику.";

// Bars as "label=value; label=value", so a failing comparison shows both sides.
using Bars = QString;

// Bars keep the chart's order, and an empty chart gives an empty string, which is what the "no
// bar" row of the chart table compares with.
Bars barsOf(const BarChart *c) {
    QStringList out;
    for (const ChartBar &b : c->bars())
        out << b.label + "=" + QString::number(b.value);
    return out.join("; ");
}

// Answers the period dialog the next chart opens: the dates typed and chosen, or cancelled
// when begin is empty.
void answerPeriod(const QString &begin, const QString &end) {
    // A zero-delay timer runs only once an event loop turns, so it fires after the chart action
    // has opened the period dialog and the dialog is waiting for input; the call must come before
    // the trigger.
    QTimer::singleShot(0, [begin, end] {
        QWidget *modal = QApplication::activeModalWidget();
        // Any other modal widget means the period dialog never came; closing it keeps the test
        // from blocking forever, and with no modal at all nothing is done.
        if (!modal || modal->objectName() != "TFperiod") {
            if (modal)
                modal->close();
            return;
        }
        if (begin.isEmpty()) {
            button(modal, "Bcancel")->click();
            return;
        }
        // Both dates are typed before Bselect is clicked, so the dialog reads them when it
        // accepts.
        child<QLineEdit>(modal, "Sdate1")->setText(begin);
        child<QLineEdit>(modal, "Sdate2")->setText(end);
        button(modal, "Bselect")->click();
    });
}

} // namespace

// Each slot uses the ProgramDir and main window made in init(); the rows of eachChartDrawsItsBars
// are the only ones that reuse them between runs.
class StatisticsTest : public QObject {
    Q_OBJECT
private slots:
    // The Russian locale fixes the date and caption forms, and "today" is pinned so anything that
    // depends on the current date gives the same result on every run; cleanupTestCase unpins it
    // with a null date.
    void initTestCase() {
        kvo::admintest::pinRussianLocale();
        kvo::admintest::installDefaultAnswerer();
        setTodayForTests(QDate(2024, 3, 15));
    }
    void cleanupTestCase() {
        main_.reset();
        dir_.reset();
        setTodayForTests(QDate());
    }
    void init() {
        // The rows of the chart table only read the sample rows: they share one directory and
        // main window, and each opens a statistics window of its own.
        if (sharesSampleDir() && main_)
            return;
        // main_ is reset before dir_, so the window is gone before its directory is.
        main_.reset();
        dir_.reset();
        dir_ = std::make_unique<ProgramDir>();
        QVERIFY(dir_->ok());
        // Only the shared chart table gets its sample rows before the window starts; the other
        // tests add what they need after init().
        if (sharesSampleDir())
            addSampleRows();
        main_ = startMain();
        // Every test, the screenshots included, gets the same window size.
        main_->resize(1180, 760);
        QVERIFY(connectedShown(*main_));
    }
    void cleanup() {
        // The print test's hooks capture its locals by reference, so no hook may outlive the test
        // that set it.
        TFstat::printDialogHook = nullptr;
        if (sharesSampleDir() && main_) {
            // For the shared table only the statistics windows are closed, so the next row starts
            // with the same directory and main window.
            main_->mdi()->closeAllSubWindows();
        } else {
            main_.reset();
            dir_.reset();
        }
        // Any notice that no InfoAnswerer took fails the test that caused it.
        const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
    }

    void menusListTheChartsInOrderWithSeparators();
    void eachChartDrawsItsBars_data();
    void eachChartDrawsItsBars();
    void twentyFiveOneHourCallsGiveFifteenHundredMinutes();
    void twoCarriersOfOneNameStayTwoBars();
    void changedLongDistanceCodeChangesTheCharts();
    void cancelledPeriodLeavesAnEmptyChartWithItsCaption();
    void failingChartStatementIsLoggedAndReported();
    void viewMenuTogglesLegendAnd3DWithMatchingTicks();
    void printGoesLandscapeThroughThePrintDialog();
    void escCloseItemAndTitleButtonCloseTheWindow();
    void commandLinePrintsTheChart();
    void screenshotsOfSeveralCharts();

private:
    static bool sharesSampleDir() {
        // Every row of a data-driven test runs under one function name, so all rows of the chart
        // table match here.
        return qstrcmp(QTest::currentTestFunction(), "eachChartDrawsItsBars") == 0;
    }
    TFstat *open() {
        // The "_stat" action opens a statistics window as the active sub-window; the result is
        // null if there is none or its widget is not a TFstat.
        main_->action(QStringLiteral("_stat"))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? qobject_cast<TFstat *>(sub->widget()) : nullptr;
    }
    // Subscribers 101 and 102 (199 is missing from the directory); carriers 1 and 2 named
    // "Связь" and 3 "Альфа"; lines 01, 02, 03 of carriers 1, 2, 3; six calls, one of February.
    void addSampleRows() {
        dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
        dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')");
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')");
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Связь')");
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'Альфа')");
        for (int i = 1; i <= 3; ++i)
            dir_->exec(
                QString("INSERT INTO CO (CO, NAME, CNTR) VALUES ('0%1', '555000%1', %1)").arg(i));
        // clang-format off
        const char *calls[] = {
            "'2024-03-01', '10:00:00', 101, '01', '84951234567', '00:04:50'",
            "'2024-03-01', '11:00:00', 101, '02', '5551234',     '00:00:10'",
            "'2024-03-03', '09:00:00', 101, '03', '88121234567', '00:04:51'",
            "'2024-03-03', '12:00:00', 102, '01', '5550000',     '00:01:00'",
            "'2024-03-05', '08:00:00', 199, '02', '84950000000', '01:00:00'",
            "'2024-02-28', '08:00:00', 102, '01', '5557777',     '00:02:30'",
        };
        // clang-format on
        for (const char *values : calls)
            dir_->exec(QString("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, "
                               "CD) VALUES (%1, 'NA')")
                           .arg(values));
    }

    // Members are destroyed in reverse order, so main_ goes before dir_, as in init() and
    // cleanup().
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// --- the window -------------------------------------------------------------------------------

void StatisticsTest::menusListTheChartsInOrderWithSeparators() {
    TFstat *w = open();
    QVERIFY(w);
    QCOMPARE(main_->activeChildCaption(), QString("статистика"));
    // Each action gives its chart tag from its data, and a separator gives "-".
    auto entries = [](QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            out << (a->isSeparator() ? QString("-") : a->data().toString());
        return out.join(' ');
    };
    // Popup2 holds the count charts and Popup3 the minute charts, in five pairs split by
    // separators; tags 4, 13, 14 and 19 are in neither.
    QCOMPARE(entries(child<QMenu>(w, "Popup2")), QString("0 2 - 5 9 - 7 11 - 15 17 - 20 21"));
    QCOMPARE(entries(child<QMenu>(w, "Popup3")), QString("1 3 - 6 10 - 8 12 - 16 18 - 22 23"));
    // The two blanks in the first caption are kept as the text stands.
    QCOMPARE(child<QMenu>(w, "Popup2")->actions().first()->text(),
             QString("всех звонков  (по абонентам)"));
    // Before any chart is chosen the chart shows the general title and no bars.
    QCOMPARE(child<BarChart>(w, "Chart1")->title(), QString("Статистика"));
    QVERIFY(child<BarChart>(w, "Chart1")->bars().isEmpty());
}

void StatisticsTest::eachChartDrawsItsBars_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<Bars>("bars");
    // These dates are typed into the period dialog; an empty begin is never typed here, because
    // those rows are charts without a period.
    const QString b = "01.03.2024", e = "05.03.2024";
    // clang-format off
    QTest::newRow("0 count, 199 not in the directory") << 0 << "" << "" << Bars("101=3; 102=2");
    // 101: 4:50 + 0:10 + 4:51 = 9:51, which is 10 minutes; 102: 1:00 + 2:30 = 3:30, which is 3.
    QTest::newRow("1 minutes: 9:51 and 3:30")          << 1 << "" << "" << Bars("101=10; 102=3");
    QTest::newRow("2 long-distance count")             << 2 << "" << "" << Bars("101=2");
    QTest::newRow("3 long-distance minutes: 9:41")     << 3 << "" << "" << Bars("101=9");
    // Day statements read DIAL alone, so 199's call on 05.03 counts here; 02.03 and 04.03 have no
    // calls and give no bar.
    QTest::newRow("5 by day, empty days left out")     << 5 << b << e << Bars("01.03=2; 03.03=2; 05.03=1");
    QTest::newRow("5 one day, one bar")                << 5 << e << e << Bars("05.03=1");
    QTest::newRow("5 a day without calls, no bar")     << 5 << "02.03.2024" << "02.03.2024" << Bars("");
    // 01.03: 4:50 + 0:10 = 5:00, giving 5; 03.03: 4:51 + 1:00 = 5:51, giving 6; 05.03: 199's hour,
    // giving 60.
    QTest::newRow("6 minutes by day")                  << 6 << b << e << Bars("01.03=5; 03.03=6; 05.03=60");
    QTest::newRow("7 long-distance by day")            << 7 << b << e << Bars("01.03=1; 03.03=1; 05.03=1");
    QTest::newRow("8 4:50 is 4, 4:51 is 5")            << 8 << b << e << Bars("01.03=4; 03.03=5; 05.03=60");
    QTest::newRow("9 count over period")               << 9 << b << e << Bars("101=3; 102=1");
    // The period leaves out February, so 102 keeps only its 1:00 call.
    QTest::newRow("10 minutes over period")            << 10 << b << e << Bars("101=10; 102=1");
    QTest::newRow("11 both ends included")             << 11 << b << "03.03.2024" << Bars("101=2");
    QTest::newRow("12 long-distance minutes, period")  << 12 << "02.03.2024" << e << Bars("101=5");
    QTest::newRow("15 count by carrier")               << 15 << "" << "" << Bars("Альфа=1; Связь=3; Связь=2");
    // Carrier 1: 4:50 + 1:00 + 2:30 = 8:20, giving 8; carrier 2: 0:10 + 1:00:00 = 60:10, giving
    // 60; Альфа: 4:51, giving 5.
    QTest::newRow("16 minutes by carrier")             << 16 << "" << "" << Bars("Альфа=5; Связь=8; Связь=60");
    QTest::newRow("17 long-distance by carrier")       << 17 << "" << "" << Bars("Альфа=1; Связь=1; Связь=1");
    QTest::newRow("18 long-distance minutes by carrier") << 18 << "" << "" << Bars("Альфа=5; Связь=4; Связь=60");
    QTest::newRow("20 line load")                      << 20 << "" << "" << Bars("01=3; 02=2; 03=1");
    QTest::newRow("21 line load over period")          << 21 << b << e << Bars("01=2; 02=2; 03=1");
    QTest::newRow("22 line minutes")                   << 22 << "" << "" << Bars("01=8; 02=60; 03=5");
    QTest::newRow("23 line minutes over period")       << 23 << b << e << Bars("01=5; 02=60; 03=5");
    // clang-format on
}

void StatisticsTest::eachChartDrawsItsBars() {
    QFETCH(int, tag);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(Bars, bars);
    InfoAnswerer info;
    TFstat *w = open();
    QVERIFY(w);
    // The table's tags all exist, so the item is dereferenced without a check; its needsPeriod
    // decides whether the dialog must be answered.
    const stat::ChartItem &item = *stat::chartItem(tag);
    if (item.needsPeriod)
        answerPeriod(begin, end);
    // Each chart's action is named "chart" followed by its tag.
    w->findChild<QAction *>(QString("chart%1").arg(tag))->trigger();
    auto *chart = child<BarChart>(w, "Chart1");
    QCOMPARE(barsOf(chart), bars);
    QCOMPARE(chart->title(), stat::unitTitle(item.measure));
    QCOMPARE(child<QLabel>(w, "Lcaption")->text(), stat::caption(item, begin, end));
    // Each bar its own colour; the progress notice came and went, nothing else was shown.
    for (int i = 1; i < chart->bars().size(); ++i)
        QVERIFY(chart->bars().at(i).color != chart->bars().at(i - 1).color);
    // The only notice is the one shown while the statement runs.
    QCOMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown.first().mode, int(InfoProgress));
    QCOMPARE(info.shown.first().text, QString("Выполняется запрос в базу данных.."));
}

void StatisticsTest::twentyFiveOneHourCallsGiveFifteenHundredMinutes() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (103, 'Директор')");
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Связь')");
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5550001', 1)");
    // Twenty-five one-hour long-distance calls from one subscriber on one line: their total is
    // 25:00:00, which must read as 1500 minutes and not wrap at a day.
    for (int i = 0; i < 25; ++i)
        dir_->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
                   "('2024-03-01', '10:00:00', 103, '01', '84951234567', '01:00:00', 'NA')");
    TFstat *w = open();
    QVERIFY(w);
    auto *chart = child<BarChart>(w, "Chart1");
    // Subscriber minutes, long-distance minutes, carrier minutes and line minutes each give a
    // single bar of 1500.
    for (int tag : {1, 3, 16, 22}) {
        w->N2Click(tag);
        QCOMPARE(chart->bars().size(), 1);
        QCOMPARE(chart->bars().first().value, qint64(1500));
    }
    answerPeriod("01.03.2024", "01.03.2024");
    // A one-day period turns the long-distance minutes by day into a single bar.
    w->N2Click(8);
    QCOMPARE(barsOf(chart), Bars("01.03=1500"));
}

void StatisticsTest::twoCarriersOfOneNameStayTwoBars() {
    // Among equal names the carrier's number orders the bars.
    InfoAnswerer info;
    addSampleRows();
    // All three carriers now share one name, so only the carrier number orders the bars: 1=3, 2=2,
    // 3=1.
    dir_->exec("UPDATE CONTRA SET NAME='Связь' WHERE CNTR=3");
    TFstat *w = open();
    w->N2Click(15);
    QCOMPARE(barsOf(child<BarChart>(w, "Chart1")), Bars("Связь=3; Связь=2; Связь=1"));
}

void StatisticsTest::changedLongDistanceCodeChangesTheCharts() {
    InfoAnswerer info;
    addSampleRows();
    // With the code 5, 101's 5551234 and 102's 5550000 and 5557777 become long-distance, giving
    // 101=1 and 102=2.
    program().mkod = "5";
    TFstat *w = open();
    w->N2Click(2);
    // The code is put back before the comparison, so a failing comparison does not leave 5 for
    // later tests; the chart already drawn keeps its bars.
    program().mkod = "8";
    QCOMPARE(barsOf(child<BarChart>(w, "Chart1")), Bars("101=1; 102=2"));
}

void StatisticsTest::cancelledPeriodLeavesAnEmptyChartWithItsCaption() {
    InfoAnswerer info;
    addSampleRows();
    TFstat *w = open();
    auto *chart = child<BarChart>(w, "Chart1");
    // A first chart fills the chart, so the cancelled one below has bars to clear.
    w->N2Click(0);
    QVERIFY(!chart->bars().isEmpty());
    answerPeriod("", "");
    // A cancelled period clears the bars but still sets the chart's unit title and its caption
    // without the period part, and leaves no period stored.
    w->N2Click(10);
    QVERIFY(chart->bars().isEmpty());
    QCOMPARE(chart->title(), QString("(мин.)"));
    QCOMPARE(child<QLabel>(w, "Lcaption")->text(),
             QString("Продолжительность звонков за период (по абонентам)"));
    QVERIFY(program().periodBegin.isEmpty());
    answerPeriod("", "");
    // The line-load charts have an empty caption without a period, so the label goes blank.
    w->N2Click(21);
    QCOMPARE(child<QLabel>(w, "Lcaption")->text(), QString());
    QCOMPARE(chart->title(), QString("(ед.)"));
    // Cancelled charts run no statement, so they show no progress notice.
    QVERIFY(info.shown.size() == 1); // the first chart's progress only
}

void StatisticsTest::failingChartStatementIsLoggedAndReported() {
    addSampleRows();
    TFstat *w = open();
    auto *chart = child<BarChart>(w, "Chart1");
    {
        // Each block has its own answerer, so the next block's list holds only the notices of its
        // own chart.
        InfoAnswerer progress;
        w->N2Click(0);
    }
    QVERIFY(!chart->bars().isEmpty());
    // Without the carriers' table file, the carrier chart's statement fails inside the engine.
    QVERIFY(QFile::remove(dir_->base() + "CONTRA.DAT"));
    {
        InfoAnswerer info;
        w->N2Click(16);
        QCOMPARE(info.texts(), QStringList({"Выполняется запрос в базу данных..", kError}));
        QCOMPARE(info.shown.last().mode, int(InfoModalNotice));
    }
    QVERIFY(chart->bars().isEmpty());
    // The error log keeps the failing statement, checked here by its FROM line.
    QVERIFY(dir_->errorLog().contains("FROM CONTRA K, CO C, DIAL D"));
    // The error notice is closed again and leaves no modal dialog behind.
    QVERIFY(!QApplication::activeModalWidget());

    // An active table that is no call table is refused the same way, before any statement.
    program().activeTable = "EXT";
    {
        InfoAnswerer info;
        w->N2Click(0);
        // This refusal shows only the error, with no progress notice, since no statement runs.
        QCOMPARE(info.texts(), QStringList({kError}));
    }
    program().activeTable = "DIAL";
    QVERIFY(chart->bars().isEmpty());
}

void StatisticsTest::viewMenuTogglesLegendAnd3DWithMatchingTicks() {
    InfoAnswerer info;
    addSampleRows();
    TFstat *w = open();
    auto *chart = child<BarChart>(w, "Chart1");
    auto *popup = child<QMenu>(w, "Popup1");
    auto *legend = child<QAction>(w, "_legend");
    auto *view3d = child<QAction>(w, "_3d");
    // A new window starts with no legend and a 3D chart whose depth is 10 percent.
    QVERIFY(!chart->legendVisible());
    QVERIFY(chart->is3D());
    QCOMPARE(BarChart::kDepthPercent, 10);
    // Opening the view menu sets its check marks from the chart's present state.
    w->Popup1Popup();
    QVERIFY(!legend->isChecked());
    QVERIFY(view3d->isChecked());
    legend->trigger();
    view3d->trigger();
    QVERIFY(chart->legendVisible());
    QVERIFY(!chart->is3D());
    // Emitting aboutToShow goes the same way as opening the menu, so the marks follow the toggles
    // just made.
    emit popup->aboutToShow();
    QVERIFY(legend->isChecked());
    QVERIFY(!view3d->isChecked());
    w->N2Click(0); // a new chart keeps the view
    QVERIFY(chart->legendVisible());
    QVERIFY(!chart->is3D());
    legend->trigger();
    QVERIFY(!chart->legendVisible());
}

void StatisticsTest::printGoesLandscapeThroughThePrintDialog() {
    InfoAnswerer info;
    addSampleRows();
    TFstat *w = open();
    w->N2Click(0);
    const QString pdf = dir_->file("Temp/chart.pdf");
    int dialogs = 0;
    QPageLayout::Orientation offered = QPageLayout::Portrait;
    // The hook is handed the dialog the print action sets up: it records the orientation offered,
    // sends the output to a PDF file and accepts, so no dialog waits for a user.
    TFstat::printDialogHook = [&](QPrintDialog &d) {
        ++dialogs;
        offered = d.printer()->pageLayout().orientation();
        d.printer()->setOutputFormat(QPrinter::PdfFormat);
        d.printer()->setOutputFileName(pdf);
        d.done(QDialog::Accepted);
    };
    child<QAction>(w, "_print")->trigger();
    QCOMPARE(dialogs, 1);
    QCOMPARE(offered, QPageLayout::Landscape);
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    // The first MediaBox gives the page's width and height in points; reading the file as Latin-1
    // keeps each byte as one character.
    const QRegularExpressionMatch box = QRegularExpression(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])")
                                            .match(QString::fromLatin1(bytes));
    QVERIFY(box.hasMatch());
    QVERIFY(box.captured(1).toDouble() > box.captured(2).toDouble()); // landscape page
    QCOMPARE(info.shown.size(), 1);                                   // the chart's progress only

    // A file that cannot be written is a notice, not a silent nothing.
    TFstat::printDialogHook = [&](QPrintDialog &d) {
        d.printer()->setOutputFormat(QPrinter::PdfFormat);
        // The folder does not exist, so the PDF cannot be written and the failure must show as a
        // modal notice.
        d.printer()->setOutputFileName(dir_->file("no/such/folder/chart.pdf"));
        d.done(QDialog::Accepted);
    };
    w->printClick();
    QCOMPARE(info.shown.last().mode, int(InfoModalNotice));
    QVERIFY(info.shown.last().text.startsWith("Не удалось напечатать диаграмму"));

    // Cancelled: nothing printed, nothing said.
    const int before = static_cast<int>(info.shown.size());
    // A rejected dialog must print nothing and add no notice.
    TFstat::printDialogHook = [](QPrintDialog &d) { d.reject(); };
    w->printClick();
    QCOMPARE(info.shown.size(), before);
}

void StatisticsTest::escCloseItemAndTitleButtonCloseTheWindow() {
    // QPointer turns null when the window is destroyed, and QTRY_VERIFY waits for that, since the
    // close may finish later in the event loop.
    QPointer<TFstat> w = open();
    QVERIFY(w);
    QTest::keyClick(child<QWidget>(w, "Chart1"), Qt::Key_Escape);
    QTRY_VERIFY(!w);
    w = open();
    // N25 is the window's close item.
    child<QAction>(w, "N25")->trigger();
    QTRY_VERIFY(!w);
    w = open();
    // Maximised in the child area: the title-bar button closes it.
    child<QToolButton>(w, "Bmax")->click();
    QTRY_VERIFY(!w);
    QVERIFY(main_->mdi()->subWindowList().isEmpty());
}

void StatisticsTest::commandLinePrintsTheChart() {
    // The command-line tool is looked for next to the test binary, and the test is skipped when it
    // is not there.
    const QString exe = QCoreApplication::applicationDirPath() + "/kvo-report";
    if (!QFile::exists(exe))
        QSKIP("kvo-report is not built");
    addSampleRows();
    // Each run gets the program directory and "stat" before its own arguments and waits up to 30
    // seconds; stdout and stderr are read together, so messages and results are checked alike.
    auto run = [&](const QStringList &args, int &status) {
        QProcess p;
        p.start(exe, QStringList{dir_->path(), "stat"} + args);
        p.waitForFinished(30000);
        status = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    };
    int status = -1;
    // The output is the caption line, then one "label|value" line per bar, with the same numbers
    // as the window.
    QCOMPARE(run({"--tag", "0"}, status),
             QString("Количество всех звонков  (по абонентам)\n101|3\n102|2\n"));
    QCOMPARE(status, 0);
    // The end date is given in ISO form, and it is accepted as well as the regional form.
    QCOMPARE(run({"--tag", "8", "--from", "01.03.2024", "--to", "2024-03-05"}, status),
             QString("Продолжительность междугородных звонков за период (по дням) Период с "
                     "01.03.2024 по 05.03.2024\n01.03|4\n03.03|5\n05.03|60\n"));
    QCOMPARE(status, 0);
    QCOMPARE(run({"--tag", "15"}, status),
             QString("Количество всех звонков по операторам связи\nАльфа|1\nСвязь|3\nСвязь|2\n"));
    // The settings' long-distance code.
    kvo::IniFile(dir_->file("Kvo_main.ini").toStdString()).writeString("Tarifikator", "Mkod", "5");
    QCOMPARE(run({"--tag", "2"}, status),
             QString("Количество всех междугородных звонков (по абонентам)\n101|1\n102|2\n"));

    // Wrong arguments end with status 2: a period chart without dates, a period on a chart without
    // one, an unknown tag, or an end before the begin.
    QVERIFY(run({"--tag", "9"}, status).contains("needs --from and --to"));
    QCOMPARE(status, 2);
    QVERIFY(run({"--tag", "0", "--from", "01.03.2024"}, status).contains("has no period"));
    QCOMPARE(status, 2);
    QVERIFY(run({"--tag", "4"}, status).contains("no chart has the tag 4"));
    QCOMPARE(status, 2);
    QVERIFY(run({"--tag", "5", "--from", "05.03.2024", "--to", "01.03.2024"}, status)
                .contains("before"));
    QCOMPARE(status, 2);
    // The help lists each chart, checked here by tag 23's line.
    QVERIFY(run({"--help"}, status).contains("23 P Продолжительность"));
    QCOMPARE(status, 0);
    // A statement that fails prints the engine's error without the caption and ends with status 1.
    QVERIFY(QFile::remove(dir_->base() + "CONTRA.DAT"));
    const QString failed = run({"--tag", "15"}, status);
    QVERIFY2(failed.contains("CONTRA") && !failed.contains("Количество"), qPrintable(failed));
    QCOMPARE(status, 1);
}

void StatisticsTest::screenshotsOfSeveralCharts() {
    InfoAnswerer info;
    addSampleRows();
    // Forty subscribers and a month of calls, so labels and values must make room.
    for (int e = 110; e < 150; ++e)
        dir_->exec(QString("INSERT INTO EXT (EXT, NAME) VALUES (%1, 'Отдел %1')").arg(e));
    dir_->exec("UPDATE CONTRA SET NAME='Транзит Телеком Юг' WHERE CNTR=3");
    // A second connection to the directory's database inserts the month of calls in one
    // transaction, committed before the window opens.
    kvo::Database db(dir_->base().toStdString());
    {
        kvo::Transaction t(db);
        for (int i = 0; i < 1200; ++i)
            db.exec(QString("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                            "VALUES ('2024-03-%1', '10:00:00', %2, '0%3', '%4', '00:%5:%6', 'NA')")
                        .arg(1 + (i * 7) % 31, 2, 10, QChar('0'))
                        .arg(110 + (i * 13) % 40)
                        .arg(1 + i % 3)
                        .arg(i % 4 == 0 ? "84951234567" : "5551234")
                        .arg((i * 11) % 60, 2, 10, QChar('0'))
                        .arg((i * 17) % 60, 2, 10, QChar('0'))
                        .toStdString());
        t.commit();
    }
    TFstat *w = open();
    QVERIFY(w);
    // Each shot follows the chart it shows; legend and 3D are toggled back afterwards, so the
    // later shots start from the usual view.
    w->N2Click(0);
    QVERIFY(shoot(main_.get(), "statistics_counts"));
    w->N2Click(16);
    w->legendClick();
    QVERIFY(shoot(main_.get(), "statistics_minutes_by_carrier_legend"));
    w->legendClick();
    answerPeriod("01.03.2024", "31.03.2024");
    w->N2Click(5);
    // Every day of March has calls, so the by-day chart has 31 bars.
    QCOMPARE(child<BarChart>(w, "Chart1")->bars().size(), 31);
    QVERIFY(shoot(main_.get(), "statistics_by_day"));
    w->threeDClick();
    answerPeriod("01.03.2024", "31.03.2024");
    w->N2Click(23);
    QVERIFY(shoot(main_.get(), "statistics_lines_3d_off"));
    w->threeDClick();
    w->N2Click(3);
    QVERIFY(shoot(main_.get(), "statistics_long_distance_minutes"));
}

// A full QApplication is needed, since these tests open windows, menus and dialogs.
QTEST_MAIN(StatisticsTest)
#include "tst_statistics.moc"
