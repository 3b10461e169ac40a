#pragma once
// A child window that lists calls in a query of its own. The main window's "подробно" reads the
// current row of the active child's list, and the export re-runs its statement, so a window of
// this kind never shares its result with another.
#include <QStringList>

namespace kvo::admin {

class Query;

class CallList {
public:
    // The calls the window shows; "подробно" reads its current row.
    virtual Query &calls() = 0;
    // The statement of the last search that opened, for the export to run again; empty when
    // there is nothing to export (the window's opening failed, or no search has opened yet).
    virtual QStringList lastGoodStatement() const = 0;

protected:
    ~CallList() = default;
};

} // namespace kvo::admin
