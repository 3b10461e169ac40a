#include "query_lookups.h"

#include "data_module.h"

namespace kvo::admin {

std::optional<LookupRow> QueryLookups::firstRow(LookupQuery on, const QStringList &statement) {
    DataModule &d = dm();
    Query &q = on == LookupQuery::Qu ? d.Qu : d.QuS;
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
    if (on == LookupQuery::Qu)
        q.close();
    return row;
}

void QueryLookups::report(const QString &message, const QString &statement) {
    DataModule::reportFailure(message, statement);
}

} // namespace kvo::admin
