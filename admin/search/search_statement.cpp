#include "search_statement.h"

#include "routines.h" // admin/common

// common
#include "database.h"
#include "number_counts.h"
#include "number_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The names of the number index's tables, quoted.
struct IndexNames {
    QString fts, mark, queue;
};

IndexNames indexNames(const QString &table) {
    auto quoted = [](const std::string &name) {
        return QLatin1Char('"') + QString::fromStdString(name) + QLatin1Char('"');
    };
    const std::string t = table.toStdString();
    return {quoted(number_index::ftsName(t)), quoted(number_index::markName(t)),
            quoted(number_index::queueName(t))};
}

// "<fts> WHERE <fts> MATCH '<phrase of part>'".
QString ftsMatch(const IndexNames &n, const QString &part) {
    return n.fts + QStringLiteral(" WHERE ") + n.fts + QStringLiteral(" MATCH ") +
           sqlText(QString::fromStdString(number_index::matchQuery(part.toStdString())));
}

// The index's mark as the statement reads it. A mark taken away after the statement was made
// (the index is to be built again) leaves every call past it, so the calls are all read.
QString markOf(const QString &table, const IndexNames &n) {
    return QStringLiteral("(SELECT coalesce(MAX(AVT), (SELECT MIN(AVT)-1 FROM ") + table +
           QStringLiteral(")) FROM ") + n.mark + QLatin1Char(')');
}

// The calls of the trigram table that hold part, those past its mark and those changed since it
// was last brought up to date: a superset of LIKE's, which still decides.
QString trigramFilter(const QString &table, const QString &part, bool testOnly) {
    const IndexNames n = indexNames(table);
    return (testOnly ? QStringLiteral(" AND +D.AVT IN (SELECT rowid FROM ")
                     : QStringLiteral(" AND D.AVT IN (SELECT rowid FROM ")) +
           ftsMatch(n, part) + QStringLiteral(" UNION ALL SELECT AVT FROM ") + table +
           QStringLiteral(" WHERE AVT>") + markOf(table, n) +
           QStringLiteral(" UNION ALL SELECT AVT FROM ") + n.queue + QStringLiteral(" WHERE S>0)");
}

// The count of the calls holding part without reading the calls the trigram table names: its
// own count, less those of its calls that are in the change queue (any queued change may have
// made its entry stale), plus the queued calls at or below the mark and the calls past it that
// the LIKE finds in the table as they are now. Without a mark the trigram table counts nothing.
QString trigramCount(const QString &table, const QString &part) {
    const IndexNames n = indexNames(table);
    const QString like = QStringLiteral(" AND D.DIAL") + containsLike(part);
    const QString mark = markOf(table, n);
    return QStringLiteral("SELECT ((SELECT COUNT(*) FROM ") + ftsMatch(n, part) +
           QStringLiteral(") - (SELECT COUNT(*) FROM (SELECT DISTINCT AVT FROM ") + n.queue +
           QStringLiteral(") Q WHERE EXISTS (SELECT 1 FROM ") + ftsMatch(n, part) +
           QStringLiteral(" AND rowid=Q.AVT))) * EXISTS (SELECT 1 FROM ") + n.mark +
           QStringLiteral(") + (SELECT COUNT(*) FROM ") + table +
           QStringLiteral(" D WHERE D.AVT>") + mark + like +
           QStringLiteral(") + (SELECT COUNT(*) FROM ") + table +
           QStringLiteral(" D WHERE D.AVT IN (SELECT AVT FROM ") + n.queue +
           QStringLiteral(") AND D.AVT<=") + mark + like + QLatin1Char(')');
}

bool indexAnswers(const CallCriteria &c) {
    return !isEmptyText(c.dial) && !c.dialWhole && number_index::answers(c.dial.toStdString());
}

// Whether an index of the call table gives the rows in order (or the leading part of it, the
// rest sorted a date at a time): the record number, the date, the subscriber, the line, and
// the walk by name.
bool orderHasIndex(const QString &order, const Access &access) {
    if (order == kNameOrder)
        return access.walkByName;
    for (const char *lead : {"D.AVT", "D.DAT_RING", "D.EXT", "D.CO"}) {
        const QString l = QLatin1String(lead);
        if (order == l || order.startsWith(l + QLatin1Char(' ')) ||
            order.startsWith(l + QLatin1Char(',')))
            return true;
    }
    return false;
}

// The server's trigram index serves a LIKE on the column alone; this gives the same text (NULL
// stays NULL) without it.
const QString kDialPastIndex = QStringLiteral("D.DIAL||''");
// A limit no call table reaches, in a form the planner cannot read: it then plans for a part of
// the rows (the first ones) rather than for all of them.
const QString kUnreadLimit = QStringLiteral("LIMIT (SELECT 9223372036854775807)");

bool containsPart(const CallCriteria &c) {
    return !isEmptyText(c.dial) && !c.dialWhole;
}

// Whether c asks for nothing but its number part: its count can come from an index of the parts.
bool partAlone(const CallCriteria &c) {
    CallCriteria others = c;
    others.dial.clear();
    return conditions(others).isEmpty();
}

// Whether the count of c is the number counts' sum for its part: the part alone, and one the
// counts answer.
bool countedByPart(const CallCriteria &c) {
    return containsPart(c) && number_counts::answers(c.dial.toStdString()) && partAlone(c);
}

// The orders the server walks: the record number's and the date's, whose indexes follow the
// calls' storage, so the walk reads the table's pages in turn. (The subscriber's and the line's
// would fetch a page for each call tested: slower than reading those holding the part.)
bool serverWalks(const QString &order) {
    return order.startsWith(QLatin1String("D.AVT")) ||
           order.startsWith(QLatin1String("D.DAT_RING"));
}

} // namespace

long long broadPartCalls(long long calls) {
    // Measured on 10,000,000 calls: a call read and sorted costs about 3 us, an index entry
    // tested about 0.25 us, and a window wants 256 rows: 3 m = 0.25 * 256 * calls / m.
    return std::max(64LL, static_cast<long long>(std::sqrt(22.0 * static_cast<double>(calls))));
}

Access accessFor(kvo::Database &db, const QString &table, const CallCriteria &c,
                 const QString &order) {
    Access a;
    if (db.engine() != kvo::Engine::Sqlite) {
        if (containsPart(c) && serverWalks(order)) {
            // The newest calls are those the walk of either order meets first.
            const std::string t = table.toStdString();
            const long long calls =
                std::atoll(db.queryValue("SELECT COALESCE(MAX(AVT), 0) FROM " + t, "0").c_str());
            const std::string held =
                db.queryValue("SELECT COUNT(*) FROM (SELECT DIAL FROM " + t +
                                  " ORDER BY AVT DESC LIMIT " + std::to_string(kServerSampleCalls) +
                                  ") D WHERE D.DIAL" + containsLike(c.dial).toStdString(),
                              "0");
            a.serverWalk =
                broadOnServer(std::atoll(held.c_str()), std::min(calls, kServerSampleCalls), calls);
        }
        if (countedByPart(c)) {
            // The engine reads them only when sound (building them when due), else refuses.
            try {
                db.queryValue("SELECT T FROM \"" + number_counts::tableOf(table.toStdString()) +
                              "\" WHERE T IS NULL");
                a.numberCounts = true;
            } catch (const DbError &) {
            }
        }
        return a;
    }
    a.walkByName = true;
    a.numberIndex = indexAnswers(c) &&
                    number_index::formFor(db, table.toStdString()) == number_index::Form::Trigram;
    // By the record number either way is quick: the calls the index names are read in order.
    if (a.numberIndex && orderHasIndex(order, a) && !order.startsWith(QLatin1String("D.AVT"))) {
        // The trigram table's entries are read only up to the threshold: a few milliseconds.
        const long long calls =
            std::atoll(db.queryValue("SELECT MAX(AVT) FROM " + table.toStdString(), "0").c_str());
        const long long broad = broadPartCalls(calls);
        const std::string held =
            db.queryValue("SELECT COUNT(*) FROM (SELECT rowid FROM " +
                              ftsMatch(indexNames(table), c.dial).toStdString() + " LIMIT " +
                              std::to_string(broad) + ")",
                          "0");
        a.broadPart = std::atoll(held.c_str()) >= broad;
    }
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

namespace {

// The criteria's clauses, the number part's LIKE on dial (D.DIAL, or an expression of it).
QString clauses(const CallCriteria &c, const QString &table, bool numberIndex, bool testOnly,
                const QString &dial) {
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
            out += QStringLiteral(" AND ") + dial + containsLike(c.dial);
        if (numberIndex && indexAnswers(c))
            out += trigramFilter(table, c.dial, testOnly);
    }
    return out;
}

} // namespace

bool broadOnServer(long long held, long long sample, long long calls) {
    if (sample <= 0)
        return false;
    // Measured on 10,000,000 calls: a call fetched and sorted costs about 4.3 us, an index entry
    // walked and tested about 1.3 us (the LIKE by the Russian rules is most of it), and a window
    // wants 256 rows: the balance of broadPartCalls() at 4.3 m = 1.3 * 256 * calls / m.
    const double broad = std::sqrt(77.0 * static_cast<double>(calls));
    return static_cast<double>(held) * static_cast<double>(calls) >=
           broad * static_cast<double>(sample);
}

QString conditions(const CallCriteria &c, const QString &table, bool numberIndex, bool testOnly) {
    return clauses(c, table, numberIndex, testOnly, QStringLiteral("D.DIAL"));
}

QStringList statement(const QString &table, const CallCriteria &c, const QString &order,
                      Access access) {
    const bool serverWalk = access.serverWalk && containsPart(c) && serverWalks(order);
    const QString where =
        clauses(c, table, access.numberIndex, access.broadPart && orderHasIndex(order, access),
                serverWalk ? kDialPastIndex : QStringLiteral("D.DIAL"));
    if (access.walkByName && order == kNameOrder && (!access.numberIndex || access.broadPart)) {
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
    if (serverWalk)
        lines << kUnreadLimit;
    return lines;
}

QStringList countStatement(const QString &table, const CallCriteria &c, Access access) {
    if (access.numberCounts && countedByPart(c))
        return {QString::fromStdString(
            number_counts::countStatement(table.toStdString(), c.dial.toStdString()))};
    if (access.numberIndex && indexAnswers(c) && partAlone(c))
        return {trigramCount(table, c.dial)};
    QStringList lines{QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" D")};
    const QString where = conditions(c, table, access.numberIndex);
    if (!where.isEmpty())
        lines << QStringLiteral("WHERE ") + where.mid(5);
    return lines;
}

} // namespace kvo::admin::search
