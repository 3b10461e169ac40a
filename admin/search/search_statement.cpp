#include "search_statement.h"

#include "routines.h" // admin/common

namespace kvo::admin::search {

namespace {

// The pattern that finds text anywhere in a value, wildcards in the text matching themselves.
QString containsLike(const QString &text) {
    const bool needsEscape = text.contains(QLatin1Char('%')) || text.contains(QLatin1Char('_')) ||
                             text.contains(kLikeEscape);
    if (!needsEscape)
        return QStringLiteral(" LIKE ") + sqlText(QLatin1Char('%') + text + QLatin1Char('%'));
    QString escaped;
    for (QChar ch : text) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == kLikeEscape)
            escaped += kLikeEscape;
        escaped += ch;
    }
    return QStringLiteral(" LIKE ") + sqlText(QLatin1Char('%') + escaped + QLatin1Char('%')) +
           QStringLiteral(" ESCAPE ") + sqlText(QString(kLikeEscape));
}

// The date literal of a box, or nothing when the box is empty or holds no date.
QString dateClause(const QString &text, const char *comparison) {
    if (isEmptyText(text) || isBadDate(text))
        return {};
    return QStringLiteral(" AND D.DAT_RING") + QLatin1String(comparison) + sqlDate(text);
}

QString timeClause(const QString &text, const char *field, const char *comparison) {
    if (isEmptyText(text) || isBadTime(text))
        return {};
    return QStringLiteral(" AND D.") + QLatin1String(field) + QLatin1String(comparison) +
           sqlTime(text);
}

} // namespace

QString sortOrderFor(const QString &field) {
    if (field == QLatin1String("DAT_RING") || field == QLatin1String("TIM_RING"))
        return QStringLiteral("D.DAT_RING DESCENDING, D.TIM_RING DESCENDING");
    if (field == QLatin1String("NAME"))
        return QStringLiteral("E.NAME");
    return QStringLiteral("D.") + field;
}

QString squeezeTime(const QString &masked) {
    QString t = masked.trimmed();
    t.remove(QLatin1Char(' '));
    return t;
}

QString conditions(const CallCriteria &c) {
    QString out;
    if (c.ext)
        out += QStringLiteral(" AND D.EXT=") + sqlRaw(*c.ext);
    if (c.co)
        out += QStringLiteral(" AND D.CO=") + sqlText(*c.co);
    out += dateClause(c.dateFrom, ">=");
    out += dateClause(c.dateTo, "<=");
    out += timeClause(squeezeTime(c.timeFrom) + QStringLiteral(":00"), "TIM_RING", ">=");
    out += timeClause(squeezeTime(c.timeTo) + QStringLiteral(":00"), "TIM_RING", "<=");
    out += timeClause(squeezeTime(c.longerThan), "DURATION", ">");
    if (!isEmptyText(c.cd))
        out += QStringLiteral(" AND D.CD=") + sqlText(c.cd);
    if (!isEmptyText(c.dial)) {
        if (c.dialWhole)
            out += QStringLiteral(" AND D.DIAL=") + sqlText(c.dial);
        else
            out += QStringLiteral(" AND D.DIAL") + containsLike(c.dial);
    }
    return out;
}

QStringList statement(const QString &table, const CallCriteria &c, const QString &order) {
    QStringList lines{kSelectLine,
                      QStringLiteral("FROM ") + table + QStringLiteral(" D LEFT JOIN EXT E"),
                      QStringLiteral("ON D.EXT=E.EXT")};
    const QString where = conditions(c);
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE ") + where.mid(5); // the leading " AND " goes
    lines << QStringLiteral("ORDER BY ") + order;
    return lines;
}

QStringList countStatement(const QString &table, const CallCriteria &c) {
    QStringList lines{QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" D")};
    const QString where = conditions(c);
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE ") + where.mid(5);
    return lines;
}

} // namespace kvo::admin::search
