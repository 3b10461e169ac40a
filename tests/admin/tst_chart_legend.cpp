// The chart legend shows every label that fits whole, on the screen and on the printed page;
// only a label wider than a quarter of the chart is shortened with "…".
#include "chart_widget.h"

#include "admin_fixture.h"

#include <QFontMetricsF>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

using namespace kvo::admin;

// Tests legendColumn, which takes bars, font metrics and a width limit and returns the labels to
// draw and the column width.
class ChartLegendTest : public QObject {
    Q_OBJECT
private slots:
    void labelsThatFitAreShownWhole_data();
    void labelsThatFitAreShownWhole();
    void onlyALabelBeyondTheLimitIsShortened();
    void chartsWithLegendsOnScreen();
};

namespace {

// Each bar gets the value 10 and the default colour of its index. The index is bars.size() read
// before the append: 0, 1, 2 and so on.
QList<ChartBar> barsOf(const QStringList &labels) {
    QList<ChartBar> bars;
    for (const QString &l : labels)
        bars.append({l, 10, BarChart::defaultColor(static_cast<int>(bars.size()))});
    return bars;
}

QStringList lineCodes() {
    return {"01", "02", "03", "04", "05", "06", "07", "08"};
}

QStringList subscribers() {
    QStringList s;
    for (int i = 101; i <= 109; ++i)
        s << QString::number(i);
    return s;
}

QStringList carriers() {
    return {"Ростелеком", "МГТС", "Билайн Бизнес", "Межгород-Транзит"};
}

// The font the chart draws its legend with.
QFont legendFont() {
    // Widths are measured with this font, so it has to match the one the legend is drawn with: the
    // chart's own font at 12 pixels.
    QFont f = BarChart().font();
    f.setPixelSize(12);
    return f;
}

} // namespace

// Each label set is measured on the screen widget and on a high-resolution printer, because font
// metrics depend on the paint device.
void ChartLegendTest::labelsThatFitAreShownWhole_data() {
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("printed");
    // clang-format off
    QTest::newRow("line load, screen")   << lineCodes()   << false;
    QTest::newRow("line load, printed")  << lineCodes()   << true;
    QTest::newRow("subscribers, screen") << subscribers() << false;
    QTest::newRow("subscribers, printed")<< subscribers() << true;
    QTest::newRow("carriers, screen")    << carriers()    << false;
    QTest::newRow("carriers, printed")   << carriers()    << true;
    // clang-format on
}

void ChartLegendTest::labelsThatFitAreShownWhole() {
    QFETCH(QStringList, labels);
    QFETCH(bool, printed);
    QTemporaryDir out;
    QPrinter printer(QPrinter::HighResolution);
    // A .pdf file name makes QPrinter write a PDF into the temporary folder, so no real printer is
    // needed.
    printer.setOutputFileName(out.filePath("chart.pdf"));
    BarChart screen;
    QPaintDevice *device = printed ? static_cast<QPaintDevice *>(&printer) : &screen;
    // A limit of 250 is wide enough for every label in these sets, so the labels must come back
    // unchanged and in order.
    const LegendColumn c = legendColumn(barsOf(labels), QFontMetricsF(legendFont(), device), 250);
    QCOMPARE(c.labels, labels);
}

void ChartLegendTest::onlyALabelBeyondTheLimitIsShortened() {
    BarChart screen;
    const QFontMetricsF fm(legendFont(), &screen);
    const QString longName = "Общество с ограниченной ответственностью «Межрегиональный транзит»";
    // At a limit of 120 the short name stays whole. The long one is cut so that it ends in an
    // ellipsis (U+2026) and still measures no more than 120.
    const LegendColumn c = legendColumn(barsOf({"МГТС", longName}), fm, 120);
    QCOMPARE(c.width, 120);
    QCOMPARE(c.labels.at(0), QStringLiteral("МГТС"));
    QVERIFY(c.labels.at(1).endsWith(QChar(0x2026)));
    QVERIFY(fm.horizontalAdvance(c.labels.at(1)) <= 120);
}

void ChartLegendTest::chartsWithLegendsOnScreen() {
    kvo::admintest::pinRussianLocale();
    for (const auto &[name, labels] : {std::pair{"chart_legend_lines", lineCodes()},
                                       std::pair{"chart_legend_subscribers", subscribers()}}) {
        BarChart chart;
        chart.resize(900, 500);
        chart.setTitle("(ед.)");
        chart.setLegendVisible(true);
        // v += 7 gives the bars the values 10, 17, 24 and so on, so their heights differ.
        qint64 v = 3;
        for (const QString &l : labels)
            chart.addBar(l, v += 7);
        QVERIFY(chart.grab().save(kvo::admintest::screenshotPath(name)));
    }
}

QTEST_MAIN(ChartLegendTest)
#include "tst_chart_legend.moc"
