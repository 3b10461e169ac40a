/*
 * Helpers that turn edit-box text into statement literals, test and read regional dates, times,
 * counts and amounts, and adjust text. sqlDate and sqlTime first test the mask and then read the
 * text, throwing when filled text does not parse. Amounts go through parseAmount with the default
 * QLocale. decimalIsComma probes that locale on each call. today() uses the clock unless a test
 * has pinned a date.
 */
#include "routines.h"

#include "money_format.h"

#include <QLocale>
#include <QRegularExpression>

#include <stdexcept>

namespace kvo::admin {

namespace {

// A default QDate is invalid, so today() reads the clock until setTodayForTests stores a valid
// date.
QDate pinnedToday;

bool isControlOrBlank(QChar c) {
    // This covers the space and the C0 control characters; U+00A0 lies above 0x20 and is kept.
    return c.unicode() <= 0x20;
}

QString trimControlsQ(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isControlOrBlank(s[b]))
        ++b;
    while (e > b && isControlOrBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// This returns the first non-letter of the short date format, so "dd.MM.yyyy" yields '.'. A format
// made only of letters falls back to '.'.
QChar regionalDateSeparator() {
    const QString f = QLocale().dateFormat(QLocale::ShortFormat);
    for (QChar c : f)
        if (!c.isLetter())
            return c;
    return QLatin1Char('.');
}

} // namespace

QString sqlText(const QString &text) {
    if (text.isEmpty())
        return QStringLiteral("NULL");
    QString doubled = text;
    // "O'Neil" becomes 'O''Neil'; an empty text is written as NULL rather than ''.
    doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString sqlRaw(const QString &text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]+)?$"));
    // Callers pass what the count test accepted, and that test trims: " 12 " is 12, not NULL.
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return QStringLiteral("NULL");
    return t;
}

QString sqlDate(const QString &text) {
    if (!dateMaskFilled(text))
        return QStringLiteral("NULL");
    QDate d;
    if (!readDate(text, d))
        throw std::invalid_argument("'" + text.toStdString() + "' is not a valid date");
    return QLatin1Char('\'') + d.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'');
}

QString sqlTime(const QString &text) {
    if (!timeMaskFilled(text))
        return QStringLiteral("NULL");
    QTime t;
    if (!readTime(text, t))
        throw std::invalid_argument("'" + text.toStdString() + "' is not a valid time");
    return QLatin1Char('\'') + t.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('\'');
}

QString sqlNumber(const QString &text) {
    QString r = text;
    r.remove(QLatin1Char(' '));
    r.remove(QChar(0x00A0)); // the regional thousands separator
    // Only the first comma becomes a point: "1 234,5" gives "1234.5", and any later commas stay as
    // they are.
    const qsizetype comma = r.indexOf(QLatin1Char(','));
    if (comma >= 0)
        r[comma] = QLatin1Char('.');
    // This checks only which characters appear, not the order they come in.
    static const QRegularExpression numeric(QStringLiteral("^[-+0-9.,]+$"));
    if (r.isEmpty() || !numeric.match(r).hasMatch())
        return QStringLiteral("NULL");
    return r;
}

bool isEmptyText(const QString &text) {
    return text.isEmpty();
}

bool readDate(const QString &text, QDate &out) {
    const QString t = text.trimmed();
    const QLocale loc;
    const QChar sep = regionalDateSeparator();
    for (const QString &fmt :
         {loc.dateFormat(QLocale::ShortFormat), QStringLiteral("d%1M%1yyyy").arg(sep)}) {
        QDate d = QDate::fromString(t, fmt);
        if (d.isValid()) {
            out = d;
            return true;
        }
    }
    return false;
}

bool readTime(const QString &text, QTime &out) {
    const QString t = text.trimmed();
    // "H:m:s" is tried before "H:m", so "9:5:7" reads 09:05:07 and "9:5" reads 09:05:00.
    for (const char *fmt : {"H:m:s", "H:m"}) {
        QTime v = QTime::fromString(t, QLatin1String(fmt));
        if (v.isValid()) {
            out = v;
            return true;
        }
    }
    return false;
}

bool readAmount(const QString &text, kvo::Money &out) {
    // This uses the default locale and half-even rounding; out is left unchanged when parsing
    // fails.
    const std::optional<kvo::Money> v = parseAmount(text.trimmed());
    if (!v)
        return false;
    out = *v;
    return true;
}

bool isBadDate(const QString &text) {
    QDate d;
    return !readDate(text, d);
}

bool isBadTime(const QString &text) {
    QTime t;
    return !readTime(text, t);
}

bool isBadCount(const QString &text) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return true;
    bool ok = false;
    // The pattern allows more digits than an int can hold; toInt then fails and ok marks the text
    // bad.
    const int v = t.toInt(&ok);
    return !ok || v < 0;
}

bool isBadAmount(const QString &text) {
    kvo::Money v;
    // The text is first converted to the regional separator, so both "12.50" and "12,50" are read;
    // negative amounts are rejected.
    return !readAmount(regionalDecimal(text), v) || v.isNegative();
}

bool dateMaskFilled(const QString &text) {
    // An untouched date mask shows only ".  ." after trimming; any other text counts as filled,
    // even if it is incomplete.
    return text.trimmed() != QStringLiteral(".  .");
}

bool timeMaskFilled(const QString &text) {
    return text.trimmed() != QStringLiteral(":");
}

QString cleanApostrophes(const QString &text) {
    QString r = text;
    r.replace(QLatin1Char('\''), QLatin1Char(' '));
    return trimControlsQ(r);
}

bool decimalIsComma() {
    kvo::Money v;
    // If "1,1" reads as raw 11000, that is 1.1000 at four decimals, so the comma is the decimal
    // separator; any other reading means it is not.
    return readAmount(QStringLiteral("1,1"), v) && v == kvo::Money::fromRaw(11000);
}

QString regionalDecimal(const QString &text) {
    QString r = text.trimmed();
    // decimalIsComma runs on every call, so a change of the default locale takes effect at once.
    if (decimalIsComma())
        r.replace(QLatin1Char('.'), QLatin1Char(','));
    else
        r.replace(QLatin1Char(','), QLatin1Char('.'));
    return r;
}

QString pipeField(const QString &text, int n) {
    if (n < 1)
        n = 1;
    qsizetype start = 0;
    // Each field must end with '|': for "a|b|c", n=2 gives "b" and n=3 gives "".
    for (int i = 1;; ++i) {
        const qsizetype bar = text.indexOf(QLatin1Char('|'), start);
        if (bar < 0)
            return {}; // text after the last "|" is not a field
        if (i == n)
            return text.mid(start, bar - start).trimmed();
        start = bar + 1;
    }
}

QString dayText(const QDate &date) {
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QDate today() {
    return pinnedToday.isValid() ? pinnedToday : QDate::currentDate();
}

void setTodayForTests(const QDate &date) {
    pinnedToday = date;
}

} // namespace kvo::admin
