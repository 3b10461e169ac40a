#include "search_statement.h"

#include "routines.h" // admin/common

// common
#include "database.h"
#include "number_index.h"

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

// The calls of the trigram table that hold part, those past its mark and those changed since it
// was last brought up to date: a superset of LIKE's, which still decides.
QString trigramFilter(const QString &table, const QString &part) {
    auto quoted = [](const std::string &name) {
        return QLatin1Char('"') + QString::fromStdString(name) + QLatin1Char('"');
    };
    const QString fts = quoted(number_index::ftsName(table.toStdString()));
    return QStringLiteral(" AND D.AVT IN (SELECT rowid FROM ") + fts + QStringLiteral(" WHERE ") +
           fts + QStringLiteral(" MATCH ") +
           sqlText(QString::fromStdString(number_index::matchQuery(part.toStdString()))) +
           QStringLiteral(" UNION ALL SELECT AVT FROM ") + table +
           QStringLiteral(" WHERE AVT>(SELECT AVT FROM ") +
           quoted(number_index::markName(table.toStdString())) +
           QStringLiteral(") UNION ALL SELECT AVT FROM ") +
           quoted(number_index::queueName(table.toStdString())) + QStringLiteral(" WHERE S>0)");
}

bool indexAnswers(const CallCriteria &c) {
    return !isEmptyText(c.dial) && !c.dialWhole && number_index::answers(c.dial.toStdString());
}

} // namespace

Access accessFor(kvo::Database &db, const QString &table, const CallCriteria &c) {
    Access a;
    if (db.engine() != kvo::Engine::Sqlite)
        return a;
    a.walkByName = true;
    a.numberIndex = indexAnswers(c) &&
                    number_index::formFor(db, table.toStdString()) == number_index::Form::Trigram;
    return a;
}

QString sortOrderFor(const QString &field) {
    if (field == QLatin1String("DAT_RING") || field == QLatin1String("TIM_RING"))
        return QStringLiteral("D.DAT_RING DESCENDING, D.TIM_RING DESCENDING, D.AVT DESCENDING");
    if (field == QLatin1String("NAME"))
        return kNameOrder;
    if (field == QLatin1String("EXT"))
        return QStringLiteral("D.EXT, D.DAT_RING, D.AVT"); // the (EXT, DAT_RING) index's order
    if (field == QLatin1String("AVT"))
        return QStringLiteral("D.AVT");
    return QStringLiteral("D.") + field + QStringLiteral(", D.AVT");
}

QString squeezeTime(const QString &masked) {
    QString t = masked.trimmed();
    t.remove(QLatin1Char(' '));
    return t;
}

QString conditions(const CallCriteria &c, const QString &table, bool numberIndex) {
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
        if (numberIndex && indexAnswers(c))
            out += trigramFilter(table, c.dial);
    }
    return out;
}

QStringList statement(const QString &table, const CallCriteria &c, const QString &order,
                      Access access) {
    const QString where = conditions(c, table, access.numberIndex);
    if (access.walkByName && order == kNameOrder) {
        // K: every subscriber number of the calls, read from the (EXT, …) index one step each,
        // ended by one NULL for the calls without a number; S: them in name order, which the
        // CROSS JOIN keeps as the order of the rows (LIMIT -1 keeps SQLite from dropping the
        // ORDER BY of a subquery).
        QStringList lines{
            QStringLiteral("WITH RECURSIVE K(EXT) AS (SELECT (SELECT MIN(EXT) FROM ") + table +
                QStringLiteral(") UNION ALL SELECT (SELECT MIN(EXT) FROM ") + table +
                QStringLiteral(" WHERE EXT>K.EXT) FROM K WHERE K.EXT IS NOT NULL),"),
            QStringLiteral("S AS MATERIALIZED (SELECT K.EXT, E.NAME FROM K LEFT JOIN EXT E ON "
                           "E.EXT=K.EXT ORDER BY E.NAME, K.EXT LIMIT -1)"),
            kSelectLine,
            QStringLiteral("FROM S CROSS JOIN ") + table +
                QStringLiteral(" D ON D.EXT IS S.EXT LEFT JOIN EXT E"),
            QStringLiteral("ON D.EXT=E.EXT")};
        if (!where.isEmpty())
            lines << QStringLiteral("WHERE ") + where.mid(5);
        return lines;
    }
    QStringList lines{kSelectLine,
                      QStringLiteral("FROM ") + table + QStringLiteral(" D LEFT JOIN EXT E"),
                      QStringLiteral("ON D.EXT=E.EXT")};
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE ") + where.mid(5); // the leading " AND " goes
    lines << QStringLiteral("ORDER BY ") + order;
    return lines;
}

QStringList countStatement(const QString &table, const CallCriteria &c, Access access) {
    QStringList lines{QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" D")};
    const QString where = conditions(c, table, access.numberIndex);
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE ") + where.mid(5);
    return lines;
}

} // namespace kvo::admin::search
