/*
 * Previews one field of a layout as the capture library would read it. The sample and the format
 * text are turned into Windows-1251 bytes. The field's piece is cut out by 1-based column and
 * passed through that field kind's normaliser and reader. The reading is then shown as text, or as
 * the failure word when it cannot be read. For the direction column, the piece also gets an
 * incoming or outgoing word, decided by the comma-separated codes.
 */
#include "field_preview.h"

#include "codec.h"
#include "record_parser.h"
#include "text_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kvo::editor {
namespace {

// The library works on Windows-1251 bytes, one per character, so columns stay the same.
std::string toLine(const QString &s) {
    return utf8ToCp1251(s.toStdString());
}
QString fromLine(const std::string &s) {
    return QString::fromStdString(cp1251ToUtf8(s));
}

QString failure() {
    return QStringLiteral("ошибка");
}

QString clockText(const capture::ClockTime &t) {
    return QStringLiteral("%1:%2:%3")
        .arg(t.hour, 2, 10, QLatin1Char('0'))
        .arg(t.minute, 2, 10, QLatin1Char('0'))
        .arg(t.second, 2, 10, QLatin1Char('0'));
}

} // namespace

// Columns are 1-based. For sample "ABCDEF": start 0 with length 3 becomes start 1 and gives
// mid(0,3) = "ABC". Start 5 with length 4 gives mid(4,4) = "EF", because mid stops at the end.
// Start 7 is past size 6, so it gives "".
QString samplePiece(const QString &sample, int start, int length) {
    if (start < 1)
        start = 1;
    if (length < 1 || start > sample.size())
        return {};
    return sample.mid(start - 1, length);
}

QString fieldPreview(Field field, const QString &sample, int start, int length,
                     const QString &dateFormat, int currentYear) {
    const std::string piece = toLine(samplePiece(sample, start, length));
    switch (field) {
    case Field::Date: {
        // The format text goes through the same normaliseDate as the piece, so the order taken
        // from it matches the shape of the piece that readDate sees.
        auto order = capture::dateOrderOf(capture::normaliseDate(toLine(dateFormat)));
        auto d = capture::readDate(capture::normaliseDate(piece), order, currentYear);
        if (!d)
            return failure();
        // Day and month are padded to two digits and the year to four; day 3 and month 7 show as
        // "03" and "07".
        return QStringLiteral("%1.%2.%3")
            .arg(d->day, 2, 10, QLatin1Char('0'))
            .arg(d->month, 2, 10, QLatin1Char('0'))
            .arg(d->year, 4, 10, QLatin1Char('0'));
    }
    case Field::Time: {
        auto t = capture::readTime(capture::normaliseTime(piece));
        return t ? clockText(*t) : failure();
    }
    case Field::PhoneIn: {
        // A whole number in 32 bits, shown in decimal (so 007 shows 7).
        std::string text = trimControls(piece);
        if (text.empty())
            return failure();
        char *end = nullptr;
        errno = 0;
        // strtoll skips leading white space and accepts a sign. A leftover character such as the
        // "a" in "12a" leaves end short of the terminator, and an overflow of long long sets
        // errno. Either one, or a value outside 32 bits, is a failure.
        long long n = std::strtoll(text.c_str(), &end, 10);
        if (*end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX)
            return failure();
        return QString::number(n);
    }
    case Field::PhoneOut:
    case Field::Line:
        return fromLine(capture::normaliseNumber(piece));
    case Field::Duration: {
        // Unlike the time row, the duration piece passes through withDurationHours between
        // normaliseTime and readTime.
        auto t = capture::readTime(capture::withDurationHours(capture::normaliseTime(piece)));
        return t ? clockText(*t) : failure();
    }
    case Field::Cd:
        return fromLine(trimControls(capture::replaceApostrophes(piece)));
    case Field::Direction:
        return fromLine(trimControls(piece));
    }
    // Reached only for a Field value outside the listed cases.
    return failure();
}

bool directionIsIncoming(const QString &sample, int start, int length, const QString &codes) {
    return capture::isIncomingCode(toLine(samplePiece(sample, start, length)), toLine(codes));
}

QString directionPreview(const QString &sample, int start, int length, const QString &codes) {
    // The empty format and year 0 are never read, because the Direction case uses only the piece.
    const QString code = fieldPreview(Field::Direction, sample, start, length, {}, 0);
    // Without codes the layout has no direction column: only the piece is shown.
    if (code.isEmpty() || codes.trimmed().isEmpty())
        return code;
    // The suffix comes from the same isIncomingCode test that decides whether the external number
    // is stored as incoming.
    return code + (directionIsIncoming(sample, start, length, codes)
                       ? QStringLiteral(" - входящий")
                       : QStringLiteral(" - исходящий"));
}

} // namespace kvo::editor
