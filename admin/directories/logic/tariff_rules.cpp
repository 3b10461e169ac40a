/*
 * Builds the SQL for tariff zones in TARIF, formats and reads their prices, and keeps the dated
 * prices of a zone in TARIFP. The builders and the add, change and remove wrappers work like the
 * other directories, but the delete statements touch only rows with SYS=0. Prices pass through
 * Money: readPrice reads typed text, amountLiteral writes a value for SQL, and priceText and
 * shownValue format a price for display. priceFrom stores a price that holds from a date and, once
 * that date has come, copies it into TARIF.TS.
 */
#include "tariff_rules.h"

#include "money_format.h" // admin/common
#include "routines.h"

#include <QLocale>

// Core (no Qt)
#include "database.h"

namespace kvo::admin {

namespace tariffs {

// Columns without a case, such as 2 for the zone name, use initialOrder, which already sorts by
// zone.
QString sortOrder(int column) {
    switch (column) {
    case 0:
        return QStringLiteral("T.CNTR, T.SIGN"); // by number: carriers in the order they came
    case 1:
        return QStringLiteral("T.SIGN");
    case 3:
        return QStringLiteral("T.TS");
    default:
        return initialOrder();
    }
}

// SYS DESCENDING puts rows with SYS=1 before the ordinary ones.
QString initialOrder() {
    // Zones of one name by carrier and signature: a full order, the same on every engine.
    return QStringLiteral("T.SYS DESCENDING, T.ZONE ASCENDING, T.CNTR, T.SIGN");
}

QStringList listStatement(const QString &order) {
    return {QStringLiteral("SELECT T.SIGN, T.CNTR, T.ZONE, T.TS, T.SYS, C.NAME CNAME FROM TARIF "
                           "T, CONTRA C"),
            QStringLiteral("WHERE T.CNTR=C.CNTR"), QStringLiteral("ORDER BY ") + order};
}

QStringList carrierChoiceStatement() {
    return {QStringLiteral("SELECT CNTR, NAME FROM CONTRA"), QStringLiteral("ORDER BY CNTR")};
}

// The signature is quoted and the carrier is not; the pair is the key, so the same signature under
// another carrier is a separate zone.
QString uniqueStatement(const QString &sign, const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM TARIF WHERE SIGN=") + sqlText(sign) +
           QStringLiteral(" AND CNTR=") + sqlRaw(cntr);
}

namespace {
QString amountOf(const TariffZone &z) {
    // ts must be set; if the assertion is compiled out, a missing price is written as NULL.
    Q_ASSERT(z.ts);
    return z.ts ? amountLiteral(*z.ts) : QStringLiteral("NULL");
}
} // namespace

// SYS is always 0, so every row added here is an ordinary zone.
QStringList insertStatement(const TariffZone &z) {
    return {QStringLiteral("INSERT INTO TARIF"), QStringLiteral("(SIGN, CNTR, ZONE, TS, SYS)"),
            QStringLiteral("VALUES (") + sqlText(z.sign) + QStringLiteral(", ") + sqlRaw(z.cntr) +
                QStringLiteral(", ") + sqlText(z.zone) + QStringLiteral(", ") + amountOf(z) +
                QStringLiteral(", 0)")};
}

// The row is matched on z.sys as well, so the caller must pass the row's own SYS value.
QStringList updateStatement(const TariffZone &z) {
    return {QStringLiteral("UPDATE TARIF"),
            QStringLiteral("SET ZONE=") + sqlText(z.zone) + QStringLiteral(", TS=") + amountOf(z),
            QStringLiteral("WHERE SIGN=") + sqlText(z.sign) + QStringLiteral(" AND CNTR=") +
                sqlRaw(z.cntr) + QStringLiteral(" AND SYS=") + sqlRaw(z.sys)};
}

// A row with SYS=1 and the same signature is left in place.
QStringList deleteStatement(const TariffZone &z) {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE SIGN=") + sqlText(z.sign) +
                                                     QStringLiteral(" AND CNTR=") + sqlRaw(z.cntr) +
                                                     QStringLiteral(" AND SYS=0")};
}

// Clears the ordinary zones of every carrier at once; rows with SYS=1 remain.
QStringList deleteAllStatement() {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE SYS=0")};
}

namespace {
// Drops the zeros a four-decimal text ends with, and the separator when nothing is left after
// it.
QString withoutTrailingZeros(QString s, const QString &separator, QChar zero) {
    // Without a separator there are no decimals to trim, and stripping zeros would turn "100" into
    // "1".
    if (!s.contains(separator))
        return s;
    // "2.3500" becomes "2.35"; "5.0000" becomes "5." here and then "5" below.
    while (s.endsWith(zero))
        s.chop(1);
    if (s.endsWith(separator))
        s.chop(separator.size());
    return s;
}
} // namespace

// The separator is always ".", whatever the locale, because this text goes into SQL.
QString amountLiteral(Money m) {
    return withoutTrailingZeros(QString::fromStdString(m.toPlainString(Money::kDecimals)),
                                QStringLiteral("."), QLatin1Char('0'));
}

QString priceText(Money m, const QLocale &locale) {
    QLocale plain = locale;
    // Group separators are dropped so that a value like "1234,5" reads back; the trim uses the
    // locale's own zero digit, or '0' when that digit is not a single code unit.
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const QString zero = plain.zeroDigit();
    return withoutTrailingZeros(formatAmount(m, Money::kDecimals, plain), plain.decimalPoint(),
                                zero.size() == 1 ? zero.front() : QLatin1Char('0'));
}

QString priceText(Money m) {
    return priceText(m, QLocale());
}

QString shownValue(const QString &field, const QString &engineText) {
    // Only the TS column is reformatted; other fields and empty engine text pass through
    // unchanged.
    if (field.compare(QLatin1String("TS"), Qt::CaseInsensitive) != 0 || engineText.isEmpty())
        return engineText;
    const std::optional<Money> m = Money::tryParse(engineText.toStdString());
    return m ? formatAmount(*m, 2) : engineText; // money is shown with two decimals
}

std::optional<Money> readPrice(const QString &text) {
    // Rounding::Exact makes text with too many decimals fail instead of rounding. A negative
    // amount, or one the column cannot store exactly, is refused as well.
    const std::optional<Money> m = parseAmount(regionalDecimal(text), QLocale(), Rounding::Exact);
    // A price the column would give back changed is refused, never rounded.
    if (!m || m->isNegative() || !m->storesExactly())
        return std::nullopt;
    return m;
}

std::optional<QString> priceKeys(const QString &text) {
    QString r = text;
    // Б, б, Ю and ю become commas, and any other character except digits, ',' and '.' means none.
    // Empty text passes as empty.
    for (QChar &c : r) {
        if (c == u'Б' || c == u'б' || c == u'Ю' || c == u'ю')
            c = QLatin1Char(',');
        else if (!c.isDigit() && c != u',' && c != u'.')
            return std::nullopt;
    }
    return r;
}

bool matches(const QString &shown, const QString &value, bool full) {
    // When full is false, value is a case-insensitive prefix, so an empty value matches every row.
    return full ? shown.compare(value, Qt::CaseInsensitive) == 0
                : shown.startsWith(value, Qt::CaseInsensitive);
}

bool isSystemRow(const TariffZone &z) {
    // Only the exact text "1" marks a system row.
    return z.sys == QLatin1String("1");
}

Read<QList<Choice>> carrierChoices(StatementRunner &db) {
    return directory::choices(db, carrierChoiceStatement());
}

Read<bool> listed(StatementRunner &db, const QString &sign, const QString &cntr) {
    return directory::countPositive(db, {uniqueStatement(sign, cntr)});
}

Result add(StatementRunner &db, const TariffZone &z) {
    return directory::run(db, insertStatement(z));
}

Result change(StatementRunner &db, const TariffZone &z) {
    return directory::change(db, updateStatement(z));
}

Result remove(StatementRunner &db, const TariffZone &z) {
    return directory::run(db, deleteStatement(z));
}

Result removeAll(StatementRunner &db) {
    return directory::run(db, deleteAllStatement());
}

} // namespace tariffs

namespace tariffs {

namespace {
QString dateLiteral(QDate d) {
    return QLatin1Char('\'') + d.toString(Qt::ISODate) + QLatin1Char('\'');
}
// The engine gives dates in the regional form or as stored.
std::optional<QDate> storedDate(const std::string &text) {
    // Empty engine text is a NULL DFROM, which marks the price from the beginning.
    if (text.empty())
        return std::nullopt;
    const QString t = QString::fromStdString(text);
    QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
    return d.isValid() ? d : QDate::fromString(t, Qt::ISODate);
}
// Empty text becomes NULL, so a rule the earlier price lacks stays NULL in the new row.
QString valueOr(const std::string &text) {
    return text.empty() ? QStringLiteral("NULL") : QString::fromStdString(text);
}
} // namespace

void priceFrom(kvo::Database &db, const TariffZone &z, QDate from, QDate today) {
    Q_ASSERT(z.ts && from.isValid());
    const QString zone =
        QStringLiteral("SIGN=") + sqlText(z.sign) + QStringLiteral(" AND CNTR=") + sqlRaw(z.cntr);
    auto run = [&db](const QString &sql) { db.exec(sql.toStdString()); };
    auto rows = db.queryAll(
        (QStringLiteral("SELECT DFROM, BLK1, BLKN, FEE, MINC FROM TARIFP\nWHERE ") + zone)
            .toStdString());
    // With no history yet, the current TARIF price is stored without a date so that it still holds
    // before from. rows is then set to one empty row either way, so the search below has a price
    // with no rules.
    if (rows.empty()) {
        const std::string present =
            db.queryValue((QStringLiteral("SELECT TS FROM TARIF\nWHERE ") + zone +
                           QStringLiteral(" AND SYS=") + sqlRaw(z.sys))
                              .toStdString());
        if (!present.empty())
            run(QStringLiteral("INSERT INTO TARIFP (SIGN, CNTR, TS)\nVALUES (") + sqlText(z.sign) +
                QStringLiteral(", ") + sqlRaw(z.cntr) + QStringLiteral(", ") +
                QString::fromStdString(present) + QLatin1Char(')'));
        rows = {{"", "", "", "", ""}};
    }
    // The rules of the price in force the day before.
    const std::vector<std::string> *before = nullptr;
    std::optional<QDate> beforeFrom;
    // Picks the latest price dated before from and skips rows on or after it. An undated row is
    // kept only while no dated earlier row has been seen.
    for (const auto &r : rows) {
        const auto d = storedDate(r.at(0));
        if (d && *d >= from)
            continue;
        if (!before || (d && (!beforeFrom || *beforeFrom < *d))) {
            before = &r;
            beforeFrom = d;
        }
    }
    // When there is no earlier price, the new row gets NULL rules.
    static const std::vector<std::string> none{"", "", "", "", ""};
    const auto &rules = before ? *before : none;
    // Deleting first means a second call with the same date replaces that row instead of adding
    // another.
    run(QStringLiteral("DELETE FROM TARIFP\nWHERE ") + zone + QStringLiteral(" AND DFROM=") +
        dateLiteral(from));
    // Columns 1 to 4 of the earlier price (BLK1, BLKN, FEE, MINC) are copied as the engine gave
    // them, so the new amount keeps those rules.
    run(QStringLiteral("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1, BLKN, FEE, MINC)\n"
                       "VALUES (") +
        sqlText(z.sign) + QStringLiteral(", ") + sqlRaw(z.cntr) + QStringLiteral(", ") +
        dateLiteral(from) + QStringLiteral(", ") + amountLiteral(*z.ts) + QStringLiteral(", ") +
        valueOr(rules[1]) + QStringLiteral(", ") + valueOr(rules[2]) + QStringLiteral(", ") +
        valueOr(rules[3]) + QStringLiteral(", ") + valueOr(rules[4]) + QLatin1Char(')'));
    // A date not after today is in force now, so TARIF.TS shows it; a later date stays only in
    // TARIFP.
    if (from <= today)
        run(QStringLiteral("UPDATE TARIF\nSET TS=") + amountLiteral(*z.ts) +
            QStringLiteral("\nWHERE ") + zone + QStringLiteral(" AND SYS=") + sqlRaw(z.sys));
}

} // namespace tariffs

} // namespace kvo::admin
