/*
 * Runs pricing look-ups on the data module's two queries and copies back the first row's field
 * names and, when there is a row, its values.
 */
#include "query_lookups.h"

#include "data_module.h"

namespace kvo::admin {

std::optional<LookupRow> QueryLookups::firstRow(LookupUse use, const QStringList &statement) {
    DataModule &d = dm();
    Query &q = use == LookupUse::Passing ? d.Qu : d.QuS;
    q.close();
    q.SQL = statement;
    if (!d.QueryOpen(q))
        return std::nullopt;
    LookupRow row;
    const int n = q.fieldCount();
    for (int i = 0; i < n; ++i)
        row.names << q.fieldName(i);
    if (!q.isEmpty()) {
        row.found = true;
        for (int i = 0; i < n; ++i)
            row.values << q.value(0, i);
    }
    // Kept look-ups leave QuS open so its last result can still be shown; passing ones release Qu
    // at once.
    if (use == LookupUse::Passing)
        q.close();
    return row;
}

void QueryLookups::report(const QString &message, const QString &statement) {
    DataModule::reportFailure(message, statement);
}

} // namespace kvo::admin
