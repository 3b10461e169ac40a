#include "tariff_files.h"

#include "rating_book.h"
#include "schema.h"
#include "zone_rules.h"

#include "program_state.h" // admin/common
#include "routines.h"

#include "atomic_file.h" // common
#include "codec.h"
#include "database.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

#include <vector>

namespace kvo::admin::tariff_files {

FileLine readFields(const QString &line) {
    return {pipeField(line, 1), pipeField(line, 2), pipeField(line, 3), pipeField(line, 4),
            pipeField(line, 5), pipeField(line, 6), pipeField(line, 7), pipeField(line, 8)};
}

QStringList decodeLines(const QByteArray &bytes) {
    static const QByteArray bom("\xEF\xBB\xBF");
    // Linux editors write UTF-8 without a mark. Windows-1251 Cyrillic is almost never valid
    // UTF-8, so a file that is, and is not plain ASCII, is taken as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString asUtf8 = utf8(bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const QString text = bytes.startsWith(bom) || (!utf8.hasError() && !ascii)
                             ? asUtf8
                             : QString::fromStdString(cp1251ToUtf8(std::string_view(
                                   bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.constLast().isEmpty())
        lines.removeLast(); // the break of the last line, or an empty file
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    return lines;
}

QString fileLine(const QString &sign, const QString &zone, const QString &engineTs,
                 const QLocale &locale) {
    // What was stored, never rounded: a price written by other means than ours (past the
    // money type, more decimals) goes out whole, with the regional separator the import reads,
    // and the import then refuses it with the line in the error log.
    QString price = engineTs;
    if (const std::optional<Money> m = Money::tryParse(engineTs.toStdString(), Rounding::Exact))
        price = tariffs::priceText(*m, locale);
    else if (const std::optional<std::string> plain = plainDecimal(engineTs.toStdString()))
        price = QString::fromStdString(*plain).replace(QLatin1Char('.'), locale.decimalPoint());
    return sign + QLatin1Char('|') + zone + QLatin1Char('|') + price + QLatin1Char('|');
}

QString priceLine(const QString &sign, const QString &zone, const rating::Price &price,
                  const QLocale &locale) {
    auto amount = [&locale](Money m) {
        return m == Money() ? QString() : tariffs::priceText(m, locale);
    };
    const QChar bar = QLatin1Char('|');
    return sign + bar + zone + bar + tariffs::priceText(price.perMinute, locale) + bar +
           (price.from ? price.from->toString(QStringLiteral("dd.MM.yyyy")) : QString()) + bar +
           zone_rules::blocksText(price.blocks) + bar + amount(price.connectionFee) + bar +
           amount(price.minimumCharge) + bar + zone_rules::periodsText(price.periods, locale) + bar;
}

QStringList countStatement(const QString &cntr) {
    return {QStringLiteral("SELECT COUNT(SIGN) FROM TARIF"),
            QStringLiteral("WHERE SYS=0 AND CNTR=") + sqlRaw(cntr)};
}

QStringList exportStatement(const QString &cntr) {
    return {QStringLiteral("SELECT SIGN, ZONE, TS FROM TARIF"),
            QStringLiteral("WHERE SYS=0 AND CNTR=") + sqlRaw(cntr),
            QStringLiteral("ORDER BY SIGN")};
}

QStringList carrierSignsStatement(const QString &cntr) {
    return {QStringLiteral("SELECT SIGN FROM TARIF"), QStringLiteral("WHERE CNTR=") + sqlRaw(cntr)};
}

Read<QString> count(StatementRunner &db, const QString &cntr) {
    const Read<QStringList> values = directory::column(db, countStatement(cntr));
    if (values.failed())
        return {std::nullopt, values.failure};
    return {values.value->value(0), {}};
}

std::optional<TariffZone> zoneOf(const FileLine &line, const QString &cntr) {
    const QChar apostrophe = QLatin1Char('\'');
    if (line.sign.isEmpty() || line.zone.isEmpty() || line.sign.contains(apostrophe) ||
        line.zone.contains(apostrophe) || line.sign.size() > 20 || line.zone.size() > 40)
        return std::nullopt;
    QString price = line.price;
    price.remove(QLatin1Char(' '));
    TariffZone z;
    z.sign = line.sign;
    z.zone = line.zone;
    z.cntr = cntr;
    z.ts = tariffs::readPrice(price);
    if (!z.ts)
        return std::nullopt;
    return z;
}

namespace {
QString joined(const QStringList &statement) {
    return statement.join(QLatin1Char('\n'));
}
} // namespace

ExportResult exportZones(kvo::Database &db, const QString &cntr, const QString &file,
                         const std::function<void(int)> &progress) {
    ExportResult r;
    auto cursor = db.query(joined(exportStatement(cntr)).toStdString());
    RatingBook book;
    try {
        book = loadRatingBook(db);
    } catch (const RatingBookError &e) {
        r.error = QString::fromUtf8(e.what());
        return r;
    }
    try {
        kvo::AtomicFile out(QFile::encodeName(file).toStdString());
        std::string bytes;
        while (cursor->next()) {
            const QString sign = QString::fromStdString(cursor->text(0));
            const QString zone = QString::fromStdString(cursor->text(1));
            QStringList lines{fileLine(sign, zone, QString::fromStdString(cursor->text(2)))};
            if (const std::vector<rating::Price> *prices = book.pricesOf(cntr, sign)) {
                std::vector<rating::Price> sorted = *prices;
                std::stable_sort(sorted.begin(), sorted.end(),
                                 [](const rating::Price &a, const rating::Price &b) {
                                     return !a.from ? b.from.has_value()
                                                    : (b.from && *a.from < *b.from);
                                 });
                for (const rating::Price &p : sorted)
                    lines << priceLine(sign, zone, p);
            }
            for (const QString &line : lines) {
                bytes += utf8ToCp1251(line.toStdString());
                bytes += "\r\n";
            }
            ++r.lines;
            if (bytes.size() >= 64 * 1024) {
                out.write(bytes);
                bytes.clear();
            }
            if (progress)
                progress(r.lines);
        }
        out.write(bytes);
        out.commit();
    } catch (const std::exception &e) {
        // A file that cannot be written, or a row that cannot be read: the old file stays.
        r.error = QString::fromStdString(e.what());
        return r;
    }
    r.ok = true;
    return r;
}

namespace {
// The rules of a price line; none when it is not one or a field is not what it holds.
std::optional<rating::Price> priceOf(const FileLine &f) {
    if (f.blocks.isEmpty())
        return std::nullopt;
    const auto blocks = zone_rules::readBlocks(f.blocks);
    const auto fee = zone_rules::readAmount(f.fee);
    const auto minimum = zone_rules::readAmount(f.minimum);
    const auto periods = zone_rules::readPeriods(f.periods);
    if (!blocks || !fee || !minimum || !periods)
        return std::nullopt;
    rating::Price p;
    p.blocks = *blocks;
    p.connectionFee = *fee;
    p.minimumCharge = *minimum;
    p.periods = *periods;
    return p;
}
} // namespace

QString importNotice(const ImportResult &r) {
    return QStringLiteral("Всего обработано: %1 строк. Из них, не загружено: %2 строк.")
        .arg(r.processed)
        .arg(r.notLoaded);
}

ImportResult importZones(kvo::Database &db, const QString &cntr, const QString &file,
                         const std::function<void(int)> &progress,
                         const std::function<void(const QString &)> &refused) {
    ImportResult r;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return r;
    const QStringList lines = decodeLines(in.readAll());
    in.close();
    r.read = true;

    auto refuse = [&](const QString &line) {
        ++r.notLoaded;
        if (refused) {
            refused(line);
            return;
        }
        try {
            writeErrorLog(QStringLiteral("Ошибка импорта! Строка: ") + line);
        } catch (const std::exception &) {
            // The count still tells the user; a log that cannot be written must not stop it.
        }
    };

    // A price from a date goes into the rating tables, made before any transaction.
    const QDate today = QDate::currentDate();
    auto dateOf = [](const QString &text) {
        const QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
        return d.isValid() ? d : QDate::fromString(text, Qt::ISODate);
    };
    if (std::any_of(lines.begin(), lines.end(), [](const QString &l) {
            const FileLine f = readFields(l);
            return !f.date.isEmpty() || !f.blocks.isEmpty();
        })) {
        try {
            createRatingTables(db);
        } catch (const kvo::DbError &) {
            // Each dated line then fails on its own and is refused.
        }
    }

    // The signatures the carrier has, and those added while importing. When they cannot be
    // read, the unique index still refuses a duplicate.
    QSet<QString> signs;
    try {
        auto c = db.query(joined(carrierSignsStatement(cntr)).toStdString());
        while (c->next())
            signs.insert(QString::fromStdString(c->text(0)));
    } catch (const kvo::DbError &) {
    }

    for (qsizetype first = 0; first < lines.size(); first += kBatch) {
        const qsizetype last = std::min<qsizetype>(first + kBatch, lines.size());
        std::vector<QString> inserted; // lines of this batch that the engine took
        QSet<QString> batchSigns;
        qsizetype next = first;
        try {
            kvo::Transaction tx(db);
            for (; next < last; ++next) {
                const QString &line = lines.at(next);
                const FileLine fields = readFields(line);
                const std::optional<TariffZone> z = zoneOf(fields, cntr);
                const QDate from = fields.date.isEmpty() ? QDate() : dateOf(fields.date);
                const bool known = z && (signs.contains(z->sign) || batchSigns.contains(z->sign));
                const std::optional<rating::Price> rules = priceOf(fields);
                const bool isPriceLine = !fields.blocks.isEmpty();
                if (!z || (known && fields.date.isEmpty() && !isPriceLine) ||
                    (!fields.date.isEmpty() && !from.isValid()) || (isPriceLine && !rules)) {
                    refuse(line);
                    continue;
                }
                bool added = false;
                try {
                    if (!known) {
                        db.exec(joined(tariffs::insertStatement(*z)).toStdString());
                        added = true;
                        zone_rules::forgetPrices(db, z->sign, cntr);
                    }
                    if (rules) {
                        rating::Price p = *rules;
                        p.perMinute = *z->ts;
                        if (from.isValid())
                            p.from = from;
                        zone_rules::writePrice(db, z->sign, cntr, p);
                        if (from.isValid() && from <= today)
                            db.exec(joined(tariffs::updateStatement(*z)).toStdString());
                    } else if (from.isValid()) {
                        tariffs::priceFrom(db, *z, from, today);
                    }
                    inserted.push_back(line);
                    batchSigns.insert(z->sign);
                } catch (const kvo::DbError &) {
                    // A line is all or nothing: a zone without its price does not stay.
                    if (added)
                        db.exec(joined(tariffs::deleteStatement(*z)).toStdString());
                    refuse(line);
                }
            }
            tx.commit();
            signs.unite(batchSigns);
        } catch (const kvo::DbError &) {
            // The batch is rolled back: what it had taken and what it did not reach are not
            // loaded.
            for (const QString &line : inserted)
                refuse(line);
            for (; next < last; ++next)
                refuse(lines.at(next));
        }
        r.processed = static_cast<int>(last);
        if (progress)
            progress(r.processed);
    }
    return r;
}

} // namespace kvo::admin::tariff_files
