#pragma once
// The city directory's search statement, built from the criteria on screen and the sort state
// the program keeps, and the preset items of its drop-down lists. The window runs the search
// through QuS; the statement is written exactly as other readers of PHONE expect it.
//
// Frozen texts: the field names of PHONE, the shared sort key "NP, UL, DOM, KV" and the
// direction words " ASCENDING" / " DESCENDING" (with their leading blank).
#include <QString>
#include <QStringList>

#include "statement_runner.h"

namespace kvo::admin {

// What the criteria panel holds. Texts are taken as typed: an empty text is no criterion, and
// nothing is trimmed or case-folded here.
struct CityCriteria {
    QString phone{};
    bool phoneWhole = true; // "Полностью": equal instead of contains
    QString office{};
    bool officeWhole = true;
    QString fio{};
    bool fioWhole = true;
    QString dom{};
    QString kv{};
    QString np{}; // the settlement as typed, a list item or not
    QString ul{}; // the street as typed
};

namespace city {
inline const QString kSharedSortKey = QStringLiteral("NP, UL, DOM, KV");
inline const QString kAscending = QStringLiteral(" ASCENDING");
inline const QString kDescending = QStringLiteral(" DESCENDING");
} // namespace city

// The sort order of the result: kept for the whole program run, the direction set back to
// ascending whenever the window is shown.
struct CitySort {
    QString key{}; // empty (no order), a field name, or the shared key
    QString direction = city::kAscending;

    // A click on the title of the column showing field: a new key sorts ascending, the same
    // key again turns the direction round.
    void clickColumn(const QString &field);
};

namespace city {

// The key of a column: its field, except that the address columns share one key.
QString sortKeyOf(const QString &field);
// " AND …" for each criterion given, in the fixed order; empty when none is.
QString conditions(const CityCriteria &c);
// "SELECT * FROM PHONE", then "WHERE …" when a criterion is given, then "ORDER BY …" when a
// sort key is set.
QStringList searchStatement(const CityCriteria &c, const CitySort &sort);
// The preset items of a drop-down list: the distinct non-empty values of one field, in order.
QString presetStatement(const QString &field);
// Those items, read.
Read<QStringList> presets(StatementRunner &db, const QString &field);

} // namespace city

} // namespace kvo::admin
