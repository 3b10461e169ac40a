/*
 * Turns the on-screen criteria and the CitySort state into the lines of the PHONE search
 * statement, and reads the preset values of one field. clickColumn changes the sort state that
 * searchStatement then appends.
 */
#include "city_search.h"

#include "routines.h"

namespace kvo::admin {

void CitySort::clickColumn(const QString &field) {
    const QString k = city::sortKeyOf(field);
    // Example: with key "PHONE", a click on NP sets the shared key and ascending; a click on UL
    // next finds the same shared key and turns the direction to descending.
    if (k != key) {
        key = k;
        direction = city::kAscending;
    } else {
        direction = direction == city::kAscending ? city::kDescending : city::kAscending;
    }
}

namespace city {

QString sortKeyOf(const QString &field) {
    static const QStringList address = {QStringLiteral("NP"), QStringLiteral("UL"),
                                        QStringLiteral("DOM"), QStringLiteral("KV")};
    return address.contains(field) ? kSharedSortKey : field;
}

QString conditions(const CityCriteria &c) {
    QString out;
    // A whole criterion becomes field=sqlText(text), otherwise field LIKE sqlText of text wrapped
    // in %. Example: fio "Ив" with fioWhole false gives " AND FIO LIKE " followed by sqlText of
    // "%Ив%".
    auto add = [&out](const QString &text, bool whole, const char *field) {
        if (text.isEmpty())
            return;
        out += QStringLiteral(" AND ") + QLatin1String(field);
        if (whole)
            out += QLatin1Char('=') + sqlText(text);
        else
            out += QStringLiteral(" LIKE ") + sqlText(QLatin1Char('%') + text + QLatin1Char('%'));
    };
    add(c.phone, c.phoneWhole, "PHONE");
    add(c.office, c.officeWhole, "OFFICE");
    add(c.fio, c.fioWhole, "FIO");
    add(c.dom, true, "DOM");
    add(c.kv, true, "KV");
    add(c.np, true, "NP");
    add(c.ul, true, "UL");
    return out;
}

QStringList searchStatement(const CityCriteria &c, const CitySort &sort) {
    QStringList lines{QStringLiteral("SELECT * FROM PHONE")};
    const QString where = conditions(c);
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE") + where.mid(4); // the leading " AND" goes
    if (!sort.key.isEmpty())
        lines << QStringLiteral("ORDER BY ") + sort.key + sort.direction;
    return lines;
}

QString presetStatement(const QString &field) {
    // The field is put into the text unquoted, three times.
    return QStringLiteral("SELECT DISTINCT %1 FROM PHONE WHERE %1<>'' ORDER BY %1").arg(field);
}

Read<QStringList> presets(StatementRunner &db, const QString &field) {
    return directory::column(db, {presetStatement(field)});
}

} // namespace city

} // namespace kvo::admin
