#pragma once
// A bar chart of one series, drawn with QPainter: a gradient background, an optional 3D view
// (walls, floor and bars with depth), a colour of its own for each bar, the value above each
// bar, labels under the bars broken into lines where they do not fit, and an optional legend
// listing the values. The same drawing goes to the screen and to a printer.
//
// The bars are exposed (label, value, colour) so tests read what the chart shows.
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class QFontMetricsF;
class QLocale;
class QPainter;
class QPrinter;

namespace kvo::admin {

struct ChartBar {
    QString label;
    qint64 value = 0;
    QColor color;
};

// The legend's label column: the width it takes and each bar's label as the legend shows it.
struct LegendColumn {
    int width = 0;
    QStringList labels;
};
// Measured with the metrics of the device drawn on; a label is shortened with "…" only when it
// is wider than maxWidth.
LegendColumn legendColumn(const QList<ChartBar> &bars, const QFontMetricsF &fm, int maxWidth);

class BarChart : public QWidget {
    Q_OBJECT
public:
    // The 3D depth as a share of the plot's smaller side, in percent.
    static constexpr int kDepthPercent = 10;
    // Top and bottom colours of the background.
    static const QColor kBackgroundTop;

    explicit BarChart(QWidget *parent = nullptr);

    // Empties the series; the next bar takes the first colour again.
    void clear();
    // Adds a bar at the next place in the series' next default colour.
    void addBar(const QString &label, qint64 value);
    const QList<ChartBar> &bars() const { return bars_; }

    // 2: values are hundredths (kopecks), shown as amounts ("1 715,58"); 0 (the default):
    // whole numbers.
    void setValueDecimals(int decimals);
    int valueDecimals() const { return decimals_; }

    QString title() const { return title_; }
    void setTitle(const QString &title);
    bool legendVisible() const { return legend_; }
    void setLegendVisible(bool on);
    bool is3D() const { return view3D_; }
    void set3D(bool on);

    // The colour of the bar at that place of a series.
    static QColor defaultColor(int index);

    // Draws the whole chart into area, in the painter's units.
    void paintChart(QPainter &p, const QRect &area) const;
    // Prints the chart on one page, with heading above it. False when the printer could not
    // be started (for a file: it cannot be written).
    bool print(QPrinter &printer, const QString &heading) const;

    QSize sizeHint() const override { return {800, 500}; }
    QSize minimumSizeHint() const override { return {320, 220}; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QList<ChartBar> bars_;
    QString title_;
    bool legend_ = false;
    bool view3D_ = true;
    int decimals_ = 0;

    QString valueText(qint64 value, const QLocale &locale) const;
};

} // namespace kvo::admin
