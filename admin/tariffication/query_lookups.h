#pragma once
// Pricing look-ups on the main window's queries: passing look-ups on Qu, closed after each; kept
// ones on QuS, which stays open on its last look-up. Each failure is reported by QueryOpen
// (error log entry and notice).
#include "pricing.h"

namespace kvo::admin {

class QueryLookups : public LookupRunner {
public:
    std::optional<LookupRow> firstRow(LookupUse use, const QStringList &statement) override;
    void report(const QString &message, const QString &statement) override;
};

} // namespace kvo::admin
