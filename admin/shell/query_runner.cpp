#include "query_runner.h"

#include "data_module.h" // admin/shell
#include "query.h"

#include "tfinfo.h" // admin/common

#include "database.h" // common

namespace kvo::admin {

int QueryRunner::exec(const QStringList &statement) {
    query_.setSql(statement);
    return query_.exec();
}

QList<QStringList> QueryRunner::rows(const QStringList &statement) {
    query_.close();
    query_.setSql(statement);
    try {
        query_.open();
        // fetchMore throws where recordCount would only announce: a row that cannot be read
        // fails the whole answer instead of cutting it short.
        while (!query_.atEnd())
            query_.fetchMore();
    } catch (...) {
        query_.close(); // no half answer is left behind for the next reader
        throw;
    }
    QList<QStringList> result;
    for (int row = 0; row < query_.fetchedRows(); ++row) {
        QStringList values;
        for (int col = 0; col < query_.fieldCount(); ++col)
            values << query_.value(row, col);
        result << values;
    }
    query_.close();
    return result;
}

std::unique_ptr<kvo::Cursor> QueryRunner::cursor(const QStringList &statement) {
    return connection_.database().query(statement.join(QLatin1Char('\n')).toStdString());
}

void QueryRunner::inTransaction(const std::function<void()> &work) {
    kvo::Transaction tx(connection_.database());
    work();
    tx.commit();
}

QueryRunner scratchRunner() {
    DataModule &d = dm();
    return QueryRunner(d.Qu, d.Base1);
}

bool reportedFailure(const Failure &f, bool failed) {
    if (failed)
        DataModule::reportFailure(f.error, f.statement);
    return failed;
}

bool listedOrFailed(const Read<bool> &listed) {
    if (reportedFailure(listed))
        return true;
    if (*listed.value)
        showInfo(QStringLiteral("Внимание"), QStringLiteral("Не уникальное значение поля!"),
                 InfoModalNotice);
    return *listed.value;
}

} // namespace kvo::admin
