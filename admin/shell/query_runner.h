#pragma once
// The directories' rules as the windows run them: statements on one of the main window's
// queries (the scratch query Qu unless told), a failure reported the way every failed statement
// is (Error.log entry, then the notice).
#include "statement_runner.h"

namespace kvo::admin {

class DbConnection;
class Query;

// Runs each statement on the query, which is closed again afterwards; transactions on the
// query's connection.
class QueryRunner final : public StatementRunner {
public:
    QueryRunner(Query &query, DbConnection &connection) : query_(query), connection_(connection) {}
    int exec(const QStringList &statement) override;
    QList<QStringList> rows(const QStringList &statement) override;
    // On the query's connection, beside the query (which it leaves as it is).
    std::unique_ptr<kvo::Cursor> cursor(const QStringList &statement) override;
    void inTransaction(const std::function<void()> &work) override;

private:
    Query &query_;
    DbConnection &connection_;
};

// A runner on dm().Qu.
QueryRunner scratchRunner();

// True when the result failed; the failure is then reported.
bool reportedFailure(const Failure &f, bool failed);
inline bool reportedFailure(const Result &r) {
    return reportedFailure(r.failure, r.failed());
}
template <typename T> bool reportedFailure(const Read<T> &r) {
    return reportedFailure(r.failure, r.failed());
}

// The uniqueness check of a new row: true when the key is listed already (the notice "Не
// уникальное значение поля!" shown) or the check failed (reported); false when the key is free.
bool listedOrFailed(const Read<bool> &listed);

} // namespace kvo::admin
