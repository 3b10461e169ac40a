#pragma once
// Tariff exchange files: one carrier's ordinary zones as lines "SIGN|ZONE|TS|" (Windows-1251,
// CR LF, no header). A zone with rating rules has, after that line, one line per price:
// "SIGN|ZONE|TS|DATE|BLOCKS|FEE|MINIMUM|PERIODS|" (DATE empty for the price from the beginning;
// the forms of zone_rules.h), so that a file read back gives the same prices. Export writes them
// ordered by signature through a temporary file renamed over the target, so a failed export keeps
// the old file. Import reads Windows-1251, or UTF-8 after a byte-order mark, checks every line as
// the edit window checks a new zone, and inserts the good ones in transactions of kBatch lines; a
// refused line goes to the error log as "Ошибка импорта! Строка: " plus the line and counts as not
// loaded.
//
// No widgets: the windows TFexport/TFimport and kvo-tariffs run the same functions.
//
// Frozen names: the statements' text and the notices' wording are what users and other
// installations know.
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "rating.h"
#include "statement_runner.h"
#include "tariff_rules.h"

namespace kvo {
class Database;
}

namespace kvo::admin::tariff_files {

inline constexpr int kBatch = 500;
inline constexpr int kPreviewLines = 10;

// The fields as the file holds them, each trimmed; a field whose closing "|" is missing is
// empty, and so are the ones after it. date, optional, is the day the price holds from
// ("dd.mm.yyyy" or "yyyy-mm-dd"): "495|Zone A|2,35|01.06.2025|".
// The rules' fields follow: blocks ("60/60"; a line with blocks is a price line), fee,
// minimum, periods.
struct FileLine {
    QString sign, zone, price, date;
    QString blocks, fee, minimum, periods;
};
FileLine readFields(const QString &line);

// The file's lines: UTF-8 when it starts with a UTF-8 byte-order mark, or when it is valid UTF-8
// and not plain ASCII; else Windows-1251. Line breaks (LF or CR LF) are removed; nothing after
// the last line break is no line.
QStringList decodeLines(const QByteArray &bytes);

// One zone as a file line without its break; the price as stored, in the regional form without
// grouping or trailing zeros ("2,35"), empty for NULL.
QString fileLine(const QString &sign, const QString &zone, const QString &engineTs,
                 const QLocale &locale = QLocale());
// One price of a zone with its rules as a file line without its break.
QString priceLine(const QString &sign, const QString &zone, const rating::Price &price,
                  const QLocale &locale = QLocale());

QStringList countStatement(const QString &cntr);
QStringList exportStatement(const QString &cntr);
QStringList carrierSignsStatement(const QString &cntr);
// How many ordinary zones the carrier has, as the engine gives the number.
Read<QString> count(StatementRunner &db, const QString &cntr);

// The zone a line gives, checked as the edit window checks a new one (signature and zone not
// empty, no apostrophe, a price that is an amount of zero or more); none when refused.
std::optional<TariffZone> zoneOf(const FileLine &line, const QString &cntr);

struct ExportResult {
    bool ok = false;
    int lines = 0;
    QString error; // "cannot write FILE: REASON", or why a row could not be read
};
// Throws kvo::DbError when a statement fails (nothing is written then); rating rules that
// cannot be read fail the export with the reason.
ExportResult exportZones(kvo::Database &db, const QString &cntr, const QString &file,
                         const std::function<void(int)> &progress = {});

struct ImportResult {
    bool read = false; // false: the file could not be read, nothing happened
    int processed = 0;
    int notLoaded = 0;
};
// Adds the file's zones to the carrier. A line with a date gives the zone a price from that day
// (tariffs::priceFrom), for a zone the carrier has already too; a line without one is a new
// zone as always, refused when the carrier has the signature. A date that is not one refuses
// the line. A price line writes that price with its rules and periods as given (the zone is
// added when the carrier has no such signature), and one with a date not after today becomes
// the price the zone list shows; rules that are not what their field holds refuse the line.
// refused(line) for each line not loaded (the error log by default). progress(lines done) after
// each batch.
ImportResult importZones(kvo::Database &db, const QString &cntr, const QString &file,
                         const std::function<void(int)> &progress = {},
                         const std::function<void(const QString &line)> &refused = {});

inline const QString kExportDone = QStringLiteral("Экспорт завершен успешно!");
inline const QString kExportFailed = QStringLiteral("Ошибка экспорта");
QString importNotice(const ImportResult &r);

} // namespace kvo::admin::tariff_files
