#pragma once
// Pricing look-ups on the main window's queries: the line count on Qu, the rest on QuS, each
// failure reported by QueryOpen (error log entry and notice). QuS stays open on its last look-up;
// Qu is closed after each.
#include "pricing.h"

namespace kvo::admin {

class QueryLookups : public LookupRunner {
public:
    std::optional<LookupRow> firstRow(LookupQuery on, const QStringList &statement) override;
    void report(const QString &message, const QString &statement) override;
};

} // namespace kvo::admin
