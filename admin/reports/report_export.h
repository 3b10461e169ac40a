#pragma once
// Writing a report file: Kvo_xls.so loaded for one export, the report's name chosen before
// anything is written, rows streamed from their source into a temporary file that replaces the
// old report only when complete. Qt Core only: kvo-report writes the same files.
//
// Contract: a report file is either the complete new report or untouched. A missing library,
// a missing function, a failing statement, an empty list or a failed write leave every file in
// Temp as it was.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "report_rows.h"
#include "statement_runner.h" // admin/common

namespace kvo::admin::report {

// Kvo_xls.so for the length of one export: the program directory's copy first, then the
// loader's search path; released when destroyed.
class XlsLibrary {
public:
    static constexpr const char *kFileName = "Kvo_xls.so";

    explicit XlsLibrary(const QString &programDir);
    ~XlsLibrary();
    XlsLibrary(const XlsLibrary &) = delete;
    XlsLibrary &operator=(const XlsLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The export of that name; nullptr when the library or the function is missing.
    LineFunction function(const char *name) const;

private:
    void *handle_ = nullptr;
};

// tempDir + "BookN.html" for the first N whose report is not open in LibreOffice (its lock file
// ".~lock.BookN.html#" is absent). tempDir ends with "/".
QString reportPath(const QString &tempDir);
// LibreOffice's lock file of a report.
QString lockFileOf(const QString &reportPath);

// The rows of a report in the kind's cell order.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The next row's values; false after the last. Throws std::exception when a row cannot be
    // read (the report is then abandoned).
    virtual bool next(QStringList &values) = 0;
};

// A statement's rows read from the engine as they are written. Each cell takes the field of
// its name (letter case ignored; a missing field gives empty cells).
class CursorRows : public RowSource {
public:
    // Throws kvo::DbError when the statement does not open.
    CursorRows(StatementRunner &db, const QStringList &statement, const KindLayout &kind);
    ~CursorRows() override;
    bool next(QStringList &values) override;

private:
    std::unique_ptr<kvo::Cursor> cursor_;
    std::vector<int> columns_;
};

// The number of rows a statement gives. Throws kvo::DbError.
long long countRows(StatementRunner &db, const QStringList &statement);

// A list that spans offices: the kind's cells, then one more, the row's office (field OFFICE).
// The head and trailer stay the kind's own.
KindLayout withOfficeCell(const KindLayout &kind);

// One office of a list that spans offices: its name and its database.
struct OfficeSource {
    QString office;
    kvo::Database *db;
};

// One statement's rows run on each office's database in turn, in the order given, each row's
// OFFICE cell naming its office: the rows a window lists across offices. Throws kvo::DbError,
// its message naming the office, when an office's statement does not open.
class OfficeRows : public RowSource {
public:
    OfficeRows(std::vector<OfficeSource> offices, const QStringList &statement,
               const KindLayout &kind);
    ~OfficeRows() override;
    bool next(QStringList &values) override;

private:
    std::vector<OfficeSource> offices_;
    QStringList statement_;
    const KindLayout &kind_;
    int officeCell_ = -1;
    std::size_t at_ = 0; // the office whose rows come next
    std::unique_ptr<StatementRunner> runner_;
    std::unique_ptr<CursorRows> rows_;
};

// The rows of a statement summed over the offices. Throws kvo::DbError naming the office.
long long countRows(const std::vector<OfficeSource> &offices, const QStringList &statement);

struct WriteResult {
    bool ok = false;
    int rows = 0;
    bool readFailed = false; // a row could not be read (else the file could not be written)
    QString error;           // why the report could not be written
};

// Head, rows and trailer into a temporary file beside path, renamed over path once complete
// (common/atomic_file.h: every write and the fsync checked, the old file's mode kept). error is
// the system's reason when the file could not be written ("No space left on device"), the
// read error otherwise. progress(rows written) after each row.
WriteResult writeReport(const QString &path, const KindLayout &kind, LineFunction f,
                        RowSource &rows, const Heading &heading = {},
                        const std::function<void(int)> &progress = {});

} // namespace kvo::admin::report
