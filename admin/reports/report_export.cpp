/*
 * Finds and loads the line library, picks a report name, reads rows from the database and writes
 * the report file. writeReport pulls rows from a RowSource, either CursorRows over one cursor or
 * OfficeRows chaining several offices. It builds the head, appends each row to a buffer that is
 * flushed every 64 KiB, adds the trailer and commits. A read or write failure returns before
 * commit(). OfficeRows holds at most one runner and cursor at a time, and opens the next office
 * only after the previous one runs out of rows.
 */
#include "report_export.h"

#include "atomic_file.h" // common
#include "database.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <dlfcn.h>

namespace kvo::admin::report {

XlsLibrary::XlsLibrary(const QString &programDir) {
    const QString own = programDir + QString::fromLatin1(kFileName);
    // The program directory's copy is used when it exists; otherwise the bare name goes to dlopen,
    // which then searches the loader's path. RTLD_NOW resolves every symbol at load, so an
    // incomplete library leaves handle_ null here instead of failing at a later call.
    const QByteArray path = QFileInfo::exists(own) ? QFile::encodeName(own) : QByteArray(kFileName);
    handle_ = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
}

XlsLibrary::~XlsLibrary() {
    if (handle_)
        dlclose(handle_);
}

LineFunction XlsLibrary::function(const char *name) const {
    // A missing handle skips the lookup, and dlsym gives null for an unknown name, so both cases
    // yield nullptr.
    return handle_ ? reinterpret_cast<LineFunction>(dlsym(handle_, name)) : nullptr;
}

QString lockFileOf(const QString &reportPath) {
    const QFileInfo f(reportPath);
    // For example, "/tmp/Book1.html" gives "/tmp/.~lock.Book1.html#".
    return f.path() + QStringLiteral("/.~lock.") + f.fileName() + QLatin1Char('#');
}

QString reportPath(const QString &tempDir) {
    // Unbounded: stops at the first N with no lock file, even if BookN.html itself exists; Book1
    // locked and Book2 free gives Book2.
    for (int n = 1;; ++n) {
        const QString path =
            tempDir + QStringLiteral("Book") + QString::number(n) + QStringLiteral(".html");
        if (!QFileInfo::exists(lockFileOf(path)))
            return path;
    }
}

CursorRows::CursorRows(StatementRunner &db, const QStringList &statement, const KindLayout &kind)
    : cursor_(db.cursor(statement)) {
    // One entry per cell, in cell order: the first column whose name matches ignoring case, or -1;
    // next() therefore always yields exactly cells.size() values.
    for (const Cell &c : kind.cells) {
        int found = -1;
        for (int i = 0; i < cursor_->columnCount() && found < 0; ++i)
            if (QString::fromStdString(cursor_->columnName(i))
                    .compare(c.field, Qt::CaseInsensitive) == 0)
                found = i;
        columns_.push_back(found);
    }
}

CursorRows::~CursorRows() = default;

bool CursorRows::next(QStringList &values) {
    if (!cursor_->next())
        return false;
    // Cleared so a reused list keeps nothing from the previous row.
    values.clear();
    for (int col : columns_)
        values << (col >= 0 ? QString::fromStdString(cursor_->text(col)) : QString());
    return true;
}

long long countRows(StatementRunner &db, const QStringList &statement) {
    const QList<QStringList> rows = db.rows(QStringList{QStringLiteral("SELECT COUNT(*) FROM (")} +
                                            statement + QStringList{QStringLiteral(")")});
    // No row or no cell counts as 0, as does text that toLongLong cannot read.
    return rows.isEmpty() || rows.first().isEmpty() ? 0 : rows.first().first().toLongLong();
}

KindLayout withOfficeCell(const KindLayout &kind) {
    KindLayout k = kind;
    // Appended last, as-is; OfficeRows finds it by the name OFFICE and fills it, since no database
    // column carries it.
    k.cells.push_back({QStringLiteral("OFFICE"), QStringLiteral("<td>"), Shape::AsIs});
    return k;
}

namespace {

// The engine's error with the office it came from: record numbers and tables repeat.
[[noreturn]] void rethrowForOffice(const QString &office, const kvo::DbError &e) {
    // The engine's failure code is kept; only the message gains the office.
    throw kvo::DbError("Office " + office.toStdString() + ": " + e.what(), e.failure());
}

} // namespace

OfficeRows::OfficeRows(std::vector<OfficeSource> offices, const QStringList &statement,
                       const KindLayout &kind)
    : offices_(std::move(offices)), statement_(statement), kind_(kind) {
    // The last OFFICE cell wins; with none, officeCell_ stays -1 and rows pass unchanged. kind_ is
    // a reference, so the layout passed must outlive this object.
    for (std::size_t i = 0; i < kind_.cells.size(); ++i)
        if (kind_.cells[i].field == QLatin1String("OFFICE"))
            officeCell_ = static_cast<int>(i);
}

OfficeRows::~OfficeRows() = default;

bool OfficeRows::next(QStringList &values) {
    for (;;) {
        if (!rows_) {
            if (at_ >= offices_.size())
                return false;
            const OfficeSource &o = offices_[at_];
            try {
                // Opened lazily and only while rows_ is empty; an office with no rows falls
                // through to the reset below and the loop moves on.
                runner_ = std::make_unique<DatabaseRunner>(*o.db);
                rows_ = std::make_unique<CursorRows>(*runner_, statement_, kind_);
            } catch (const kvo::DbError &e) {
                rethrowForOffice(o.office, e);
            }
        }
        bool got = false;
        try {
            got = rows_->next(values);
        } catch (const kvo::DbError &e) {
            rethrowForOffice(offices_[at_].office, e);
        }
        if (got) {
            if (officeCell_ >= 0)
                values[static_cast<qsizetype>(officeCell_)] = offices_[at_].office;
            return true;
        }
        // The cursor is released before the runner it was opened from.
        rows_.reset();
        runner_.reset();
        ++at_;
    }
}

long long countRows(const std::vector<OfficeSource> &offices, const QStringList &statement) {
    long long n = 0;
    for (const OfficeSource &o : offices) {
        try {
            // Each office gets its own runner for the count alone; the first failing office ends
            // the sum.
            DatabaseRunner db(*o.db);
            n += countRows(db, statement);
        } catch (const kvo::DbError &e) {
            rethrowForOffice(o.office, e);
        }
    }
    return n;
}

WriteResult writeReport(const QString &path, const KindLayout &kind, LineFunction f,
                        RowSource &rows, const Heading &heading,
                        const std::function<void(int)> &progress) {
    WriteResult r;
    // Returns a copy of r with ok false; rows keeps how many were written.
    auto failed = [&](const QString &why) {
        r.ok = false;
        r.error = why;
        return r;
    };
    try {
        kvo::AtomicFile file(QFile::encodeName(path).toStdString());
        std::string buffer = headLines(kind, f, heading);
        QStringList values;
        try {
            while (rows.next(values)) {
                appendRow(buffer, kind, values);
                ++r.rows;
                // Bytes accumulate until at least 65536, then go to the file in one write.
                if (buffer.size() >= 64 * 1024) {
                    file.write(buffer);
                    buffer.clear();
                }
                if (progress)
                    progress(r.rows);
            }
        } catch (const kvo::FileWriteError &) {
            // A write failure inside the loop goes to the outer handler, so it is not marked
            // readFailed.
            throw;
        } catch (const std::exception &e) {
            r.readFailed = true;
            return failed(QString::fromStdString(e.what()));
        }
        buffer += trailerLines(kind, f);
        file.write(buffer);
        // Only reached after the trailer; every failure path returns before this.
        file.commit();
    } catch (const kvo::FileWriteError &e) {
        return failed(QString::fromStdString(e.reason()));
    }
    r.ok = true;
    return r;
}

} // namespace kvo::admin::report
