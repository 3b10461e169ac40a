/*
 * Runs statements on a kvo::Database, with each statement's lines joined by "\n". It also holds
 * the directory rules that report on each call. Every directory function wraps one runner call in
 * a try, so kvo::DbError becomes a Failure holding the engine's message and the statement text
 * instead of propagating. run, change and together return a Result; the readers return a Read
 * whose value is empty on failure.
 */
#include "statement_runner.h"

#include "database.h" // common

namespace kvo::admin {

namespace {

QString joined(const QStringList &statement) {
    return statement.join(QLatin1Char('\n'));
}

Failure failureOf(const kvo::DbError &e, const QStringList &statement) {
    return {QString::fromStdString(e.what()), joined(statement)};
}

Result failedResult(const kvo::DbError &e, const QStringList &statement) {
    Result r;
    r.outcome = Outcome::Failed;
    r.failure = failureOf(e, statement);
    return r;
}

} // namespace

int DatabaseRunner::exec(const QStringList &statement) {
    return db_.exec(joined(statement).toStdString());
}

QList<QStringList> DatabaseRunner::rows(const QStringList &statement) {
    QList<QStringList> result;
    const auto cursor = db_.query(joined(statement).toStdString());
    // The whole result is copied into memory as strings; cursor() is the way to read a result too
    // large to hold.
    while (cursor->next()) {
        QStringList row;
        for (int col = 0; col < cursor->columnCount(); ++col)
            row << QString::fromStdString(cursor->text(col));
        result << row;
    }
    return result;
}

std::unique_ptr<kvo::Cursor> DatabaseRunner::cursor(const QStringList &statement) {
    return db_.query(joined(statement).toStdString());
}

void DatabaseRunner::inTransaction(const std::function<void()> &work) {
    // commit is reached only when work returns normally; if work throws, the exception passes on
    // with tx still uncommitted.
    kvo::Transaction tx(db_);
    work();
    tx.commit();
}

namespace directory {

Result run(StatementRunner &db, const QStringList &statement) {
    try {
        Result r;
        r.rows = db.exec(statement);
        return r;
    } catch (const kvo::DbError &e) {
        return failedResult(e, statement);
    }
}

Result change(StatementRunner &db, const QStringList &statement) {
    Result r = run(db, statement);
    // A statement that succeeded but touched no row becomes Gone, for example an UPDATE whose row
    // was deleted meanwhile. A Failed result keeps its outcome because done() is false.
    if (r.done() && r.rows == 0)
        r.outcome = Outcome::Gone;
    return r;
}

Result together(StatementRunner &db, const QList<QStringList> &statements) {
    // current is declared outside the try so the catch can name it, and the lambda captures it by
    // reference.
    QStringList current; // the statement running when a failure comes
    try {
        Result r;
        db.inTransaction([&] {
            for (const QStringList &s : statements) {
                current = s;
                // Each assignment overwrites the last, so rows ends up with only the final
                // statement's count.
                r.rows = db.exec(s);
            }
        });
        return r;
    } catch (const kvo::DbError &e) {
        // A failing COMMIT names the last statement, as the log always did.
        return failedResult(e, current);
    }
}

Read<bool> countPositive(StatementRunner &db, const QStringList &statement) {
    try {
        const QList<QStringList> rows = db.rows(statement);
        // Only the first value of the first row is read. An empty result, an empty row, or text
        // that toLongLong cannot parse all give 0.
        const long long n = rows.isEmpty() || rows.first().isEmpty()
                                ? 0
                                : rows.first().first().toLongLong(); // NULL reads as 0
        return {n > 0, {}};
    } catch (const kvo::DbError &e) {
        return {std::nullopt, failureOf(e, statement)};
    }
}

Read<QString> nextNumber(StatementRunner &db, const QStringList &statement) {
    try {
        const QList<QStringList> rows = db.rows(statement);
        const long long max = rows.isEmpty() || rows.first().isEmpty()
                                  ? 0
                                  : rows.first().first().toLongLong(); // NULL reads as 0
        // A maximum of 41 gives "42"; an empty table gives "1".
        return {QString::number(max + 1), {}};
    } catch (const kvo::DbError &e) {
        return {std::nullopt, failureOf(e, statement)};
    }
}

Read<QStringList> column(StatementRunner &db, const QStringList &statement) {
    try {
        QStringList values;
        for (const QStringList &row : db.rows(statement))
            values << row.value(0);
        return {values, {}};
    } catch (const kvo::DbError &e) {
        return {std::nullopt, failureOf(e, statement)};
    }
}

Read<QList<Choice>> choices(StatementRunner &db, const QStringList &statement) {
    try {
        QList<Choice> items;
        for (const QStringList &row : db.rows(statement))
            items << Choice{row.value(0), row.value(1)};
        return {items, {}};
    } catch (const kvo::DbError &e) {
        return {std::nullopt, failureOf(e, statement)};
    }
}

} // namespace directory

} // namespace kvo::admin
