#pragma once
// How the cores (directories, statistics, reports) reach the database, and how they say what
// happened. No widgets: the windows (QueryRunner, admin/shell) and the command-line tools
// (DatabaseRunner) hand the same functions a runner of their own.
//
// A StatementRunner runs one statement (its lines joined by "\n") at a time and throws
// kvo::DbError when it fails; it shows and logs nothing. The rules catch the error and return
// it in their result, so the caller decides how to tell the user: the windows through the
// failing-statement report (Error.log, then the notice), the tools on stderr.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvo {
class Cursor;
class Database;
} // namespace kvo

namespace kvo::admin {

class StatementRunner {
public:
    virtual ~StatementRunner() = default;
    // Runs a statement without a result; the number of rows it changed. Throws kvo::DbError.
    virtual int exec(const QStringList &statement) = 0;
    // Every row of a result, each value in display form ("" for NULL). Throws kvo::DbError.
    virtual QList<QStringList> rows(const QStringList &statement) = 0;
    // The result read row by row, for one too long to hold (a report file). Throws
    // kvo::DbError when the statement does not open.
    virtual std::unique_ptr<kvo::Cursor> cursor(const QStringList &statement) = 0;
    // Runs work in one transaction: committed when it returns, rolled back when it throws (the
    // error goes on to the caller). Throws kvo::DbError when the transaction cannot begin or
    // commit.
    virtual void inTransaction(const std::function<void()> &work) = 0;
};

// A runner over a connection of its own, as the tools open it.
class DatabaseRunner final : public StatementRunner {
public:
    explicit DatabaseRunner(kvo::Database &db) : db_(db) {}
    int exec(const QStringList &statement) override;
    QList<QStringList> rows(const QStringList &statement) override;
    std::unique_ptr<kvo::Cursor> cursor(const QStringList &statement) override;
    void inTransaction(const std::function<void()> &work) override;

private:
    kvo::Database &db_;
};

// The statement that failed and the engine's message.
struct Failure {
    QString error;
    QString statement;
};

enum class Outcome {
    Done,       // carried out
    Gone,       // a change found no row: another program deleted it meanwhile
    Referenced, // a delete refused: another directory still names the row
    Failed,     // a statement failed: see failure
};

struct Result {
    Outcome outcome = Outcome::Done;
    int rows = 0; // rows the last statement changed
    Failure failure{};
    bool done() const { return outcome == Outcome::Done; }
    bool failed() const { return outcome == Outcome::Failed; }
};

// A value read, or why there is none.
template <typename T> struct Read {
    std::optional<T> value;
    Failure failure{};
    bool failed() const { return !value.has_value(); }
};

// One item of a drop-down list: what it shows and the key it stands for.
struct Choice {
    QString key;
    QString text;
    bool operator==(const Choice &) const = default;
};

// The building blocks of every directory's rules.
namespace directory {
// Runs a delete (or any statement whose row count does not matter): Done or Failed.
Result run(StatementRunner &db, const QStringList &statement);
// Runs the change of one row: Done, Gone when it changed none, or Failed.
Result change(StatementRunner &db, const QStringList &statement);
// Runs the statements in one transaction, all of them or none: Done or Failed.
Result together(StatementRunner &db, const QList<QStringList> &statements);
// A COUNT(*) statement's answer: whether it is above 0.
Read<bool> countPositive(StatementRunner &db, const QStringList &statement);
// MAX(...) + 1 as text ("1" over an empty table or a NULL).
Read<QString> nextNumber(StatementRunner &db, const QStringList &statement);
// The first column of every row.
Read<QStringList> column(StatementRunner &db, const QStringList &statement);
// Key (first column) and text (second column) of every row.
Read<QList<Choice>> choices(StatementRunner &db, const QStringList &statement);
} // namespace directory

} // namespace kvo::admin
