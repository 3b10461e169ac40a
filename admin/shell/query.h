#pragma once
// Query objects of the administrator program: statement text as lines, opened on the one
// connection, rows read from the engine only as far as somebody needs them. Data layer only:
// a query shows nothing; failures go to its caller (a DbError or the signal failed).
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvo {
class Database;
class Cursor;
} // namespace kvo

namespace kvo::admin {

// The database of the program: connected while a kvo::Database is open on the base folder.
// A program directory whose [Database] offices= names offices (a manager's, on a PostgreSQL
// server that keeps several) also reaches each office's database, for the lists that span them.
class DbConnection {
public:
    bool connected() const { return db_ != nullptr; }
    // Throws kvo::DbError (a missing folder included, a list of offices that is not plain).
    void open(const QString &baseDir);
    void close();
    // Throws kvo::DbError when not connected.
    kvo::Database &database();

    // The offices of [Database] offices=, in the order given; empty for one office's directory.
    const QStringList &offices() const { return offices_; }
    bool spansOffices() const { return !offices_.empty(); }
    // The database of offices()[i], opened on first use. Throws kvo::DbError.
    kvo::Database &officeDatabase(int i);

private:
    std::unique_ptr<kvo::Database> db_;
    QString baseDir_;
    QStringList offices_;
    std::vector<std::unique_ptr<kvo::Database>> officeDbs_;
};

class Query : public QObject {
    Q_OBJECT
public:
    static constexpr int kFetchBatch = 256;

    Query(DbConnection &connection, const QString &name);
    ~Query() override;

    // The statement, one entry per line.
    QStringList SQL;
    // A list that spans offices: when the connection spansOffices(), open() runs the statement
    // on each office's database in turn and every row gets one more field, OFFICE (last, so
    // that the columns by number stay), naming its office. Off by default.
    void setAcrossOffices(bool on) { acrossOffices_ = on; }
    bool acrossOffices() const { return acrossOffices_ && conn_.spansOffices(); }
    // One office of a connection that spansOffices(): open() runs the statement on the database
    // of offices()[office] only, without the OFFICE field. -1 (the default): the program's own.
    // An office the connection does not name is -1.
    void setOffice(const QString &office) { only_ = conn_.offices().indexOf(office); }
    // The scratch query across offices for one scope.
    struct AcrossOffices {
        Query &q;
        AcrossOffices(Query &query, bool on) : q(query) { q.setAcrossOffices(on); }
        ~AcrossOffices() { q.setAcrossOffices(false); }
        AcrossOffices(const AcrossOffices &) = delete;
        AcrossOffices &operator=(const AcrossOffices &) = delete;
    };
    // The scratch query on one office for one scope.
    struct OneOffice {
        Query &q;
        OneOffice(Query &query, const QString &office) : q(query) { q.setOffice(office); }
        ~OneOffice() { q.only_ = -1; }
        OneOffice(const OneOffice &) = delete;
        OneOffice &operator=(const OneOffice &) = delete;
    };
    QString text() const { return SQL.join(QLatin1Char('\n')); }
    void setSql(const QStringList &lines) { SQL = lines; }

    // Opens the result (closing a previous one) and reads its first rows. Throws kvo::DbError.
    void open();
    // Runs the statement without a result; returns the rows changed. Throws kvo::DbError.
    int exec();
    void close();
    bool isOpen() const { return cursor_ != nullptr || open_; }

    int fieldCount() const { return static_cast<int>(fields_.size()); }
    QString fieldName(int col) const;
    int fieldIndex(const QString &name) const; // -1 when absent; letter case ignored

    // Rows read so far, and whether the engine has more.
    int fetchedRows() const { return static_cast<int>(rowStart_.size()); }
    bool atEnd() const { return cursor_ == nullptr; }
    // Reads up to n more rows; returns how many came. Throws kvo::DbError.
    int fetchMore(int n = kFetchBatch);
    // The same for a reader that cannot take an exception (a grid scrolling on): a row that
    // cannot be read ends the result there, is announced by failed(), and 0 is returned.
    int fetchOrAnnounce(int n = kFetchBatch);
    // Reads the whole result and returns its size. A row that cannot be read ends the result
    // there and is announced by failed().
    int recordCount();

    int currentRow() const { return current_; }
    // Moves to a row (reading up to it, failures as in recordCount); false when the result has
    // no such row.
    bool setCurrentRow(int row);
    bool isEmpty() const { return rowStart_.empty(); }

    // Display text of a value of a row read already ("" for NULL).
    QString value(int row, int col) const;
    // The named field of the current row; empty for NULL, an unknown field or no row.
    QString FieldStr(const QString &name) const;

signals:
    void aboutToReset();
    void reset();
    void rowsAboutToBeAppended(int first, int last);
    void rowsAppended();
    void currentRowChanged(int row);
    // A row could not be read while recordCount or setCurrentRow read ahead; the rows before it
    // stay. Emitted once per failure; the window layer shows it (DataModule does for its own).
    void failed(const QString &message, const QString &statement);

private:
    void dropResult();
    bool readRow(std::string &into);

    DbConnection &conn_;
    bool acrossOffices_ = false;
    qsizetype only_ = -1; // setOffice
    int office_ = -1;     // the office whose rows the cursor reads; -1: one database
    std::string running_; // the statement the cursor runs, for the next office
    std::unique_ptr<kvo::Cursor> cursor_;
    bool open_ = false;
    std::vector<QString> fields_;
    // Rows packed one after another, each value ended by a zero byte: a million rows of calls
    // fit in well under a hundred megabytes.
    std::string data_;
    std::vector<std::uint64_t> rowStart_;
    int current_ = -1;
};

} // namespace kvo::admin
