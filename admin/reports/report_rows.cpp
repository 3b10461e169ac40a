/*
 * Turns list rows into report bytes using a table of eight report layouts that is built once.
 * Heads and trailers are the library function's lines, taken by number. A row is one line per
 * cell: its value is shaped, checked for the text marker, escaped, then converted to Windows-1251.
 * Every line ends in CR LF.
 */
#include "report_rows.h"

#include "money_format.h" // admin/common

#include "codec.h" // common
#include "money.h"

#include <QRegularExpression>

#include <cassert>
#include <optional>

namespace kvo::admin::report {

namespace {

// kEnd closes a cell; kEndRow also closes the row, for kinds whose rowEndLine is empty.
const QString kEnd = QStringLiteral("</td>");
const QString kEndRow = QStringLiteral("</td></tr>");

Cell cell(const char *field, const char *prefix, Shape shape = Shape::AsIs) {
    return {QString::fromLatin1(field), QString::fromLatin1(prefix), shape};
}

// Each entry: kind, caption, library function, head ranges, trailer range, cells, last cell's
// closing, separate row-end line. The error journal's last cell also closes its <pre>.
std::vector<KindLayout> buildKinds() {
    // clang-format off
    return {
        {Kind::Search, QStringLiteral("поисковая система"), "StrCaption", {{1, 77}}, {100, 105},
         {cell("CO", "<td height=17 class=xl24 style='height:12.75pt'>"),
          cell("DAT_RING", "<td class=xl24>"), cell("TIM_RING", "<td class=xl24>"),
          cell("EXT", "<td class=xl24>"), cell("NAME", "<td>"), cell("DIAL", "<td>"),
          cell("DURATION", "<td class=xl24>"), cell("CD", "<td class=xl26>")},
         kEndRow, {}},
        {Kind::Tariffication, QStringLiteral("тарификация"), "StrCaptionA",
         {{1, 198}, {200, 201}, {203, 218}}, {229, 243},
         {cell("CO", "<td height=17 class=xl27>"), cell("DATE", "<td class=xl28>"),
          cell("TIME", "<td class=xl28>"), cell("DIAL", "<td class=xl29>"),
          cell("DURATION", "<td class=xl29>"), cell("COST", "<td class=xl28>"),
          cell("ZONE", "<td class=xl30>"), cell("INFO", "<td class=xl30>", Shape::Cut38)},
         kEnd, QStringLiteral("</tr>")},
        {Kind::TariffZones, QStringLiteral("зоны тарификации"), "StrCaptionST", {{1, 112}},
         {150, 157},
         {cell("CNAME", "<td height=17 class=xl26 style='height:12.75pt'>"),
          cell("SIGN", "<td class=xl25>"), cell("ZONE", "<td class=xl26>"),
          cell("TS", "<td class=xl27>", Shape::Currency)},
         kEnd, QStringLiteral("</tr>")},
        {Kind::ExternalLines, QStringLiteral("внешние линии"), "StrCaptionSV", {{1, 79}}, {100, 103},
         {cell("CO", "<td height=17 class=xl24 style='height:12.75pt'>"),
          cell("NAME", "<td class=xl24>"), cell("CNAME", "<td class=xl25>")},
         kEndRow, {}},
        {Kind::Subscribers, QStringLiteral("внутренние абоненты"), "StrCaptionSA", {{1, 81}},
         {100, 103},
         {cell("EXT", "<td height=17 class=xl24 style='height:12.75pt'>"), cell("NAME", "<td>")},
         kEndRow, {}},
        {Kind::PhoneBook, QStringLiteral("записная книжка"), "StrCaptionSZK", {{1, 63}}, {100, 104},
         {cell("DIAL", "<td height=17 class=xl26 style='height:12.75pt'>"),
          cell("FIO", "<td class=xl25>"), cell("NP", "<td class=xl25>"),
          cell("UL", "<td class=xl25>"), cell("DOM", "<td class=xl26>"),
          cell("KV", "<td class=xl26>")},
         kEndRow, {}},
        {Kind::Carriers, QStringLiteral("операторы связи"), "StrCaptionSOS", {{1, 75}}, {100, 104},
         {cell("CNTR", "<td height=17 class=xl27 style='height:12.75pt'>"), cell("NAME", "<td>"),
          cell("LONGNAME", "<td>"), cell("ADRES", "<td>"), cell("PHONE", "<td class=xl27>")},
         kEndRow, {}},
        {Kind::ErrorJournal, QStringLiteral("журнал ошибок"), "StrCaptionBO", {{1, 66}}, {100, 102},
         {cell("AVT", "<td height=17 class=xl27 style='height:12.75pt'>"),
          cell("SREAD", "<td class=xl25><pre>")},
         QStringLiteral("</pre></td></tr>"), {}},
    };
    // clang-format on
}

// The cell's opening tag with the text marker added before its closing ">".
QString markedPrefix(const QString &prefix) {
    QString r = prefix;
    // The first ">" is the td's own even when more markup follows: "<td class=xl25><pre>" becomes
    // "<td class=xl25 sdnum=\"1049;0;@\"><pre>". The assert requires a ">" after position 0, which
    // every prefix in the table has.
    const qsizetype close = r.indexOf(QLatin1Char('>'));
    assert(close > 0);
    r.insert(close, kTextMarker);
    return r;
}

void appendText(std::string &out, const QString &utf16) {
    // Characters Windows-1251 lacks become numeric character references.
    out += utf8ToCp1251(utf16.toStdString(), Unmappable::CharacterReference);
    out += "\r\n";
}

} // namespace

const std::vector<KindLayout> &kinds() {
    // Built on the first call; the vector is never changed, so pointers and references into it
    // stay valid for the whole run.
    static const std::vector<KindLayout> all = buildKinds();
    return all;
}

// Exact, case-sensitive comparison.
const KindLayout *kindForCaption(const QString &caption) {
    for (const KindLayout &k : kinds())
        if (k.caption == caption)
            return &k;
    return nullptr;
}

const KindLayout &layoutOf(Kind kind) {
    for (const KindLayout &k : kinds())
        if (k.kind == kind)
            return k;
    // Every Kind has an entry; should one be missing, the assert stops debug builds and release
    // builds fall back to the first kind.
    assert(false);
    return kinds().front();
}

std::string htmlText(const QString &value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        // Escaping happens before conversion, so the "&" of a reference made for an unmappable
        // character is not escaped again.
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return utf8ToCp1251(escaped.toStdString(), Unmappable::CharacterReference);
}

bool needsTextMarker(const QString &value) {
    // What Calc takes for a number: sign, digits, one decimal separator, an exponent.
    static const QRegularExpression number(
        QStringLiteral("^([+-]?)([0-9]*)(?:[.,]([0-9]*))?([eE][+-]?[0-9]+)?$"));
    // "007" (leading zero), "+5", "1e5" and 16 digits all give true. "-12.5" and "0.5" give false,
    // and so does "abc" (no match). An empty value matches with no digits and gives false.
    const QRegularExpressionMatch m = number.match(value);
    if (!m.hasMatch())
        return false;
    const QString whole = m.captured(2);
    const QString decimals = m.captured(3);
    if (whole.isEmpty() && decimals.isEmpty())
        return false; // "+", "-", ".", "," alone are text to Calc too
    return m.captured(1) == QLatin1String("+") || (whole.size() > 1 && whole.front() == u'0') ||
           whole.size() + decimals.size() > 15 || m.capturedLength(4) > 0;
}

QString shapedValue(Shape shape, const QString &value) {
    switch (shape) {
    case Shape::AsIs:
        return value;
    case Shape::Cut38:
        // Counts UTF-16 code units.
        return value.left(38);
    case Shape::Currency: {
        if (value.isEmpty())
            return value;
        const std::optional<Money> m = Money::tryParse(value.toStdString());
        // Unparsable text passes through unchanged instead of failing the row; an empty value
        // stays empty.
        return m ? formatCurrency(*m, 2) : value;
    }
    }
    return value;
}

void appendRow(std::string &out, const KindLayout &kind, const QStringList &values) {
    appendText(out, kRowStart);
    const std::size_t n = kind.cells.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Cell &c = kind.cells[i];
        // A missing value reads as an empty string; values beyond the cells are ignored.
        const QString value = shapedValue(c.shape, values.value(static_cast<qsizetype>(i)));
        std::string line = utf8ToCp1251(
            (needsTextMarker(value) ? markedPrefix(c.prefix) : c.prefix).toStdString());
        line += htmlText(value);
        // Only the last cell takes the kind's own closing.
        line += (i + 1 == n ? kind.lastCellEnd : kEnd).toStdString();
        out += line;
        out += "\r\n";
    }
    if (!kind.rowEndLine.isEmpty())
        appendText(out, kind.rowEndLine);
}

void appendLine(std::string &out, const char *cp1251) {
    // A null line from the library still writes an empty CR LF line, so the line count is kept.
    out += cp1251 ? cp1251 : "";
    out += "\r\n";
}

std::string headLines(const KindLayout &kind, LineFunction f, const Heading &heading) {
    std::string out;
    for (std::size_t r = 0; r < kind.head.size(); ++r) {
        // Ranges are inclusive; each number is passed to f.
        for (int n = kind.head[r].first; n <= kind.head[r].last; ++n)
            appendLine(out, f(n));
        // The open cells between the tariffication head's ranges: subscriber, then period.
        if (kind.kind == Kind::Tariffication && r < 2) {
            // The subscriber follows the first range and the period the second; later ranges get
            // no open cell.
            out += htmlText(r == 0 ? heading.subscriber : heading.period);
            out += "</td>\r\n";
        }
    }
    return out;
}

std::string trailerLines(const KindLayout &kind, LineFunction f) {
    std::string out;
    // Inclusive, like the head ranges.
    for (int n = kind.trailer.first; n <= kind.trailer.last; ++n)
        appendLine(out, f(n));
    return out;
}

} // namespace kvo::admin::report
