/*
 * Draws a bar chart of labelled integer values in a widget, and the same picture on a printer
 * page. BarChart keeps its bars (label, value, colour) in order; each setter stores its value and
 * calls update(), and paintEvent hands the whole widget rectangle to paintChart. paintChart lays
 * out the title, an optional legend at the right, a value scale stepped by niceStep, labels
 * wrapped by wrapLabel under the bars, the bars with optional 3D depth, and the value marks last.
 * print reuses paintChart at a fixed logical width scaled to the page, so both outputs share one
 * layout.
 */
#include "chart_widget.h"

#include "money_format.h" // admin/common

#include <QLinearGradient>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kvo::admin {

namespace {

constexpr int kMaxLabelLines = 3;
const QColor kMarkFill(255, 255, 225);
const QColor kMarkBorder(128, 128, 128);
const QColor kGrid(190, 190, 190);
const QColor kAxis(64, 64, 64);

// A step of 1, 2 or 5 times a power of ten, so that about five steps cover the highest value.
qint64 niceStep(qint64 highest) {
    // Small maxima step by one. This also covers a chart whose values are all zero, where highest
    // stays 0.
    if (highest <= 5)
        return 1;
    const double raw = static_cast<double>(highest) / 5.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    // f lies in [1, 10). Rounding up to 1, 2, 5 or 10 gives at most five steps: for highest 37,
    // raw 7.4, mag 1, f 7.4 gives n 10 and step 10; for highest 230, raw 46, mag 10, f 4.6 gives n
    // 5 and step 50.
    const double n = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
    // llround removes the floating error of n * mag. The max keeps the step positive, because both
    // tick loops advance by it.
    return std::max<qint64>(1, std::llround(n * mag));
}

// The label broken at blanks into lines no wider than width, at most kMaxLabelLines of them;
// a word wider than width is elided.
QStringList wrapLabel(const QString &label, const QFontMetrics &fm, int width) {
    QStringList lines;
    QString line;
    const QStringList words =
        label.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString &w : words) {
        const QString joined = line.isEmpty() ? w : line + QLatin1Char(' ') + w;
        // The first word of a line is always taken, even when it is wider than width. The elision
        // below then shortens it.
        if (line.isEmpty() || fm.horizontalAdvance(joined) <= width) {
            line = joined;
        } else {
            lines << line;
            line = w;
        }
    }
    if (!line.isEmpty())
        lines << line;
    if (lines.size() > kMaxLabelLines) {
        const QString rest = QStringList(lines.mid(kMaxLabelLines - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, kMaxLabelLines - 1);
        lines << rest;
    }
    for (QString &l : lines)
        if (fm.horizontalAdvance(l) > width)
            l = fm.elidedText(l, Qt::ElideRight, width);
    return lines;
}

// The widest single word of a label. It decides how many slots a label needs, since wrapLabel
// never breaks inside a word.
int widestWord(const QString &label, const QFontMetrics &fm) {
    int w = 0;
    for (const QString &word :
         label.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        w = std::max(w, fm.horizontalAdvance(word));
    return w;
}

QPolygonF quad(QPointF a, QPointF b, QPointF c, QPointF d) {
    return QPolygonF({a, b, c, d});
}

} // namespace

LegendColumn legendColumn(const QList<ChartBar> &bars, const QFontMetricsF &fm, int maxWidth) {
    // Whole pixels up, never down: a column rounded below its widest label would cut them all.
    LegendColumn c;
    for (const ChartBar &b : bars)
        c.width = std::max(c.width, static_cast<int>(std::ceil(fm.horizontalAdvance(b.label))));
    // The column is never wider than maxWidth. Only labels wider than that are elided, so a column
    // that fits its labels shows them whole.
    c.width = std::min(c.width, maxWidth);
    for (const ChartBar &b : bars)
        c.labels << (fm.horizontalAdvance(b.label) <= maxWidth
                         ? b.label
                         : fm.elidedText(b.label, Qt::ElideRight, maxWidth));
    return c;
}

const QColor BarChart::kBackgroundTop(125, 197, 255);

BarChart::BarChart(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Chart1"));
    // paintChart fills the whole rectangle with the gradient first, so Qt need not clear the
    // background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BarChart::clear() {
    bars_.clear();
    update();
}

void BarChart::addBar(const QString &label, qint64 value) {
    // The colour comes from the bar's position when it is added. After clear() the colours start
    // again from the first.
    bars_.append({label, value, defaultColor(static_cast<int>(bars_.size()))});
    update();
}

void BarChart::setValueDecimals(int decimals) {
    decimals_ = decimals;
    update();
}

QString BarChart::valueText(qint64 value, const QLocale &locale) const {
    // Hundredths shown as an amount: no double on the way.
    return decimals_ == 2 ? formatAmount(Money::fromRaw(value * 100), 2, locale)
                          : locale.toString(value);
}

void BarChart::setTitle(const QString &title) {
    title_ = title;
    update();
}

void BarChart::setLegendVisible(bool on) {
    legend_ = on;
    update();
}

void BarChart::set3D(bool on) {
    view3D_ = on;
    update();
}

QColor BarChart::defaultColor(int index) {
    // Strong colours first, each far from its neighbours, so adjacent bars never look alike.
    static const QColor colours[] = {
        {220, 50, 47},  {38, 139, 210},  {133, 193, 38}, {255, 193, 7},
        {142, 68, 173}, {0, 170, 160},   {240, 120, 20}, {52, 73, 140},
        {200, 60, 140}, {110, 110, 110}, {60, 180, 75},  {150, 90, 40},
        {0, 120, 200},  {230, 25, 75},   {170, 170, 40}, {90, 200, 230},
    };
    constexpr int n = static_cast<int>(sizeof colours / sizeof colours[0]);
    // The double modulo keeps any index in the table: with 16 colours, index 17 gives 1 and index
    // -1 gives 15.
    return colours[((index % n) + n) % n];
}

void BarChart::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paintChart(p, rect());
}

void BarChart::paintChart(QPainter &p, const QRect &area) const {
    // The state is saved so that print's scale and font are as they were after the chart, restored
    // at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    QLinearGradient bg(area.topLeft(), area.bottomLeft());
    bg.setColorAt(0, kBackgroundTop);
    bg.setColorAt(1, Qt::white);
    p.fillRect(area, bg);

    QFont base = font();
    base.setPixelSize(12);
    QFont titleFont = base;
    titleFont.setPixelSize(14);
    titleFont.setBold(true);
    // The metrics are measured on the painter's device, so a printer's resolution sizes the text
    // as it will be drawn.
    const QFontMetrics fm(base, p.device());
    const QFontMetrics tfm(titleFont, p.device());
    const QLocale locale;

    QRect r = area.adjusted(10, 8, -12, -8);
    p.setFont(titleFont);
    p.setPen(Qt::black);
    const QRect titleRect(r.left(), r.top(), r.width(), tfm.height() + 2);
    p.drawText(titleRect, Qt::AlignCenter, title_);
    // Everything below lays out in what is left under the title.
    r.setTop(titleRect.bottom() + 6);

    // Legend at the right: colour, label and value of each bar, as many as fit.
    if (legend_ && !bars_.isEmpty()) {
        const int rowH = fm.height() + 3;
        const LegendColumn column =
            legendColumn(bars_, QFontMetricsF(base, p.device()), r.width() / 4);
        const int labelW = column.width;
        int valueW = 0;
        for (const ChartBar &b : bars_)
            valueW = std::max(valueW, fm.horizontalAdvance(valueText(b.value, locale)));
        // Left padding 8, swatch 11, gap 6, the label column, gap 14, the value column, right
        // padding 8.
        const int boxW = 8 + 11 + 6 + labelW + 14 + valueW + 8;
        const int fit = std::max(1, (r.height() - 12) / rowH);
        // When not all bars fit, one row is given up to the "… ещё" line. With 20 bars and room
        // for 8 rows, 7 bars are shown and the eighth row reads "… ещё 13". With room for one row,
        // only that line is left.
        const int shown =
            static_cast<int>(bars_.size()) <= fit ? static_cast<int>(bars_.size()) : fit - 1;
        const int rows = shown + (shown < bars_.size() ? 1 : 0);
        const int boxH = rows * rowH + 10;
        // Centred vertically in the area, but never above its top when the box is taller than the
        // area.
        const QRect box(r.right() - boxW, r.top() + std::max(0, (r.height() - boxH) / 2), boxW,
                        boxH);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        // A translucent shadow, offset 3 px down and right, drawn before the white box.
        p.drawRect(box.translated(3, 3));
        p.setBrush(Qt::white);
        p.setPen(kMarkBorder);
        p.drawRect(box);
        p.setFont(base);
        for (int i = 0; i < shown; ++i) {
            const ChartBar &b = bars_.at(i);
            const int y = box.top() + 5 + i * rowH;
            p.setPen(b.color.darker(160));
            p.setBrush(b.color);
            p.drawRect(QRect(box.left() + 8, y + (rowH - 11) / 2, 11, 11));
            p.setPen(Qt::black);
            p.drawText(QRect(box.left() + 25, y, labelW, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                       column.labels.at(i));
            p.drawText(QRect(box.right() - 8 - valueW, y, valueW, rowH),
                       Qt::AlignRight | Qt::AlignVCenter, valueText(b.value, locale));
        }
        if (shown < bars_.size())
            p.drawText(QRect(box.left() + 25, box.top() + 5 + shown * rowH, labelW, rowH),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("… ещё %1").arg(bars_.size() - shown));
        // The plot area narrows to the left of the legend, with a 12 px gap.
        r.setRight(box.left() - 12);
    }

    // The value scale.
    qint64 highest = 0;
    for (const ChartBar &b : bars_)
        highest = std::max(highest, b.value);
    const qint64 step = niceStep(highest);
    // top is highest rounded up to a whole step: 230 with step 50 gives 250. It is at least one
    // step, so yOf never divides by zero.
    const qint64 top = std::max<qint64>(step, (highest + step - 1) / step * step);
    int tickW = 0;
    for (qint64 v = 0; v <= top; v += step)
        tickW = std::max(tickW, fm.horizontalAdvance(valueText(v, locale)));

    const int n = static_cast<int>(bars_.size());
    // Room for the widest scale text, plus 8 px of gap and a 4 px tick.
    const int left = tickW + 12;
    // The depth is kDepthPercent of the shorter side, held between 4 and 28 px. In flat view it is
    // 0, so every back offset below vanishes.
    const int depth =
        view3D_ ? std::clamp(std::min(r.width(), r.height()) * kDepthPercent / 100, 4, 28) : 0;
    const int right = depth + 4;
    const double plotW = std::max(1, r.width() - left - right);
    // Each bar gets an equal slot and half of it as width. With no bars, the slot is the whole
    // width.
    const double slot = n > 0 ? plotW / n : plotW;
    const double barW = std::max(1.0, slot / 2);

    // Values above the bars: upright in a box when they fit the slot, else turned on their side.
    const int markH = fm.height() + 4;
    int markW = 0;
    for (const ChartBar &b : bars_)
        markW = std::max(markW, fm.horizontalAdvance(valueText(b.value, locale)) + 8);
    // Marks turn on their side when the widest one does not fit its slot less 2 px. Turned, they
    // take their width as height, so markExtent reserves that much above the plot.
    const bool markTurned = n > 0 && markW > slot - 2;
    const int markExtent = n == 0 ? 0 : markTurned ? markW : markH;

    // Labels under the bars: every k-th when even one word would not fit its slot.
    int wordW = 0;
    for (const ChartBar &b : bars_)
        wordW = std::max(wordW, widestWord(b.label, fm));
    // Only every k-th bar is labelled when the widest word plus 8 px exceeds a slot. With wordW 70
    // and slot 30, every is ceil(78/30) = 3, and labelW becomes max(70, 90 - 6) = 84, spanning
    // three slots.
    const int every = n > 0 ? std::max(1, static_cast<int>(std::ceil((wordW + 8) / slot))) : 1;
    const int labelW = std::max(wordW, static_cast<int>(slot * every) - 6);
    QList<QStringList> labelLines;
    int lines = 1;
    for (int i = 0; i < n; ++i) {
        // Skipped bars get an empty list, so labelLines stays indexed by bar.
        labelLines << (i % every == 0 ? wrapLabel(bars_.at(i).label, fm, labelW) : QStringList());
        lines = std::max(lines, static_cast<int>(labelLines.last().size()));
    }
    // The label band is as tall as the label with the most lines.
    const int bottom = lines * fm.height() + 8;

    // The plot's top leaves room for the value marks, an 8 px gap and the 3D depth. Its height is
    // never below 10.
    const QRectF plot(r.left() + left, r.top() + markExtent + 8 + depth, plotW,
                      std::max(10, r.height() - markExtent - 8 - depth - bottom));
    // Up and to the right by the depth: where the back face of a wall or bar lies.
    const QPointF back(depth, -depth);
    auto yOf = [&](qint64 v) { return plot.bottom() - plot.height() * double(v) / double(top); };

    // Walls and floor.
    p.setPen(QPen(QColor(150, 150, 150), 0));
    if (view3D_) {
        p.setBrush(QColor(225, 225, 225));
        p.drawPolygon(quad(plot.topLeft(), plot.bottomLeft(), plot.bottomLeft() + back,
                           plot.topLeft() + back));
        p.setBrush(QColor(205, 205, 205));
        p.drawPolygon(quad(plot.bottomLeft(), plot.bottomRight(), plot.bottomRight() + back,
                           plot.bottomLeft() + back));
    }
    // The translucent back wall, at the back offset.
    p.setBrush(QColor(255, 255, 255, 190));
    p.drawRect(plot.translated(back));

    p.setFont(base);
    for (qint64 v = 0; v <= top; v += step) {
        const double y = yOf(v);
        p.setPen(QPen(kGrid, 0, Qt::DotLine));
        // Grid lines above zero lie on the back wall. In 3D a diagonal joins each one to its tick
        // on the front axis.
        if (v > 0) {
            p.drawLine(QPointF(plot.left() + depth, y - depth),
                       QPointF(plot.right() + depth, y - depth));
            if (view3D_)
                p.drawLine(QPointF(plot.left(), y), QPointF(plot.left() + depth, y - depth));
        }
        p.setPen(kAxis);
        p.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        // Scale text is right-aligned in the left margin and centred on its tick.
        p.drawText(QRectF(r.left(), y - fm.height() / 2.0, left - 8, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, valueText(v, locale));
    }
    p.setPen(QPen(kAxis, 0));
    p.drawLine(plot.topLeft(), plot.bottomLeft());
    p.drawLine(plot.bottomLeft(), plot.bottomRight());

    for (int i = 0; i < n; ++i) {
        const ChartBar &b = bars_.at(i);
        // The bar is centred in its slot.
        const double x = plot.left() + slot * i + (slot - barW) / 2;
        const double y = yOf(b.value);
        const QColor c = b.color;
        // Only positive values draw a body. Labels and value marks are drawn for every bar.
        if (b.value > 0) {
            // Shaded across the bar, lighter at the left and darker at the right, to suggest a
            // rounded face.
            QLinearGradient face(QPointF(x, 0), QPointF(x + barW, 0));
            face.setColorAt(0, c.lighter(135));
            face.setColorAt(0.45, c);
            face.setColorAt(1, c.darker(115));
            p.setPen(QPen(c.darker(170), 0));
            if (view3D_) {
                p.setBrush(c.darker(140));
                // The side and top faces are drawn before the front, so the front covers their
                // seams.
                p.drawPolygon(quad(QPointF(x + barW, y), QPointF(x + barW, plot.bottom()),
                                   QPointF(x + barW, plot.bottom()) + back,
                                   QPointF(x + barW, y) + back));
                p.setBrush(c.lighter(145));
                p.drawPolygon(quad(QPointF(x, y), QPointF(x + barW, y), QPointF(x + barW, y) + back,
                                   QPointF(x, y) + back));
            }
            p.setBrush(face);
            p.drawRect(QRectF(x, y, barW, plot.bottom() - y));
        }

        if (!labelLines.at(i).isEmpty()) {
            p.setPen(Qt::black);
            // Centred under the bar at labelW. When every > 1 this is wider than one slot, and no
            // neighbour's label takes the space.
            const QRectF where(x + barW / 2 - labelW / 2.0, plot.bottom() + 5, labelW,
                               lines * fm.height());
            p.drawText(where, Qt::AlignHCenter | Qt::AlignTop,
                       labelLines.at(i).join(QLatin1Char('\n')));
        }
    }
    // Values after all bars, so no bar's depth covers a neighbour's value.
    for (int i = 0; i < n; ++i) {
        const ChartBar &b = bars_.at(i);
        const double x = plot.left() + slot * i + (slot - barW) / 2;
        const double y = yOf(b.value);
        const QString mark = valueText(b.value, locale);
        // Shifted half the depth to the right and lifted by the full depth, so the mark sits over
        // the middle of the 3D bar's top.
        const double cx = x + barW / 2 + depth / 2.0;
        const double markBottom = y - depth - 4;
        p.setPen(QPen(kMarkBorder, 0));
        p.setBrush(kMarkFill);
        if (markTurned) {
            const double w = fm.horizontalAdvance(mark) + 8;
            p.save();
            p.translate(cx, markBottom);
            // Turned a quarter left, the box runs up from markBottom and its text reads bottom to
            // top.
            p.rotate(-90);
            const QRectF box(0, -markH / 2.0, w, markH);
            p.drawRoundedRect(box, 2, 2);
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, mark);
            p.restore();
        } else {
            const double w = fm.horizontalAdvance(mark) + 8;
            const QRectF box(cx - w / 2, markBottom - markH, w, markH);
            p.drawRoundedRect(box, 2, 2);
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, mark);
        }
    }
    p.restore();
}

bool BarChart::print(QPrinter &printer, const QString &heading) const {
    QPainter p;
    // A printer that cannot begin gets nothing drawn, and false.
    if (!p.begin(&printer))
        return false;
    // Drawn at a screen-like size and scaled to the page, so the proportions match the window.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The logical width is 1100 and the height follows the page's proportion. A 4800 x 6800 px
    // page gives 1100 x 1558, drawn at scale 4800 / 1100, about 4.36.
    const QSizeF logical(1100, 1100 * page.height() / std::max(1.0, page.width()));
    const double scale = page.width() / logical.width();
    p.scale(scale, scale);
    QFont head = font();
    head.setPixelSize(16);
    head.setBold(true);
    p.setFont(head);
    p.setPen(QColor(0, 0, 255));
    const QFontMetrics hfm(head, p.device());
    // A non-empty heading gets two lines' height plus 8, so it can wrap. An empty one takes no
    // space, and the chart starts at the top.
    const int headH = heading.isEmpty() ? 0 : hfm.height() * 2 + 8;
    p.drawText(QRectF(0, 0, logical.width(), headH), Qt::AlignCenter | Qt::TextWordWrap, heading);
    paintChart(p, QRect(0, headH, static_cast<int>(logical.width()),
                        static_cast<int>(logical.height()) - headH));
    // The result of ending the painter, so a failed print job reports false.
    return p.end();
}

} // namespace kvo::admin
