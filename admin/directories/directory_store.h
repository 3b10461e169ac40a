#pragma once
// Writing a directory: statements run on the scratch query Qu of the main window, failures
// reported the way every failed statement is (Error.log entry, then the notice).
#include <QList>
#include <QStringList>

namespace kvo::admin {

// Runs the statements in one transaction: all of them are written or none. A failure is
// reported and gives false.
bool execTogether(const QList<QStringList> &statements);
// Runs one statement; the number of rows it changed, or -1 when it failed (reported).
int execCounted(const QStringList &statement);

} // namespace kvo::admin
