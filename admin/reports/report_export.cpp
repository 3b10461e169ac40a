#include "report_export.h"

#include "atomic_file.h" // common
#include "database.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace kvo::admin::report {

XlsLibrary::XlsLibrary(const QString &programDir) {
    const QString own = programDir + QString::fromLatin1(kFileName);
    const QByteArray path = QFileInfo::exists(own) ? QFile::encodeName(own) : QByteArray(kFileName);
    handle_ = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
}

XlsLibrary::~XlsLibrary() {
    if (handle_)
        dlclose(handle_);
}

LineFunction XlsLibrary::function(const char *name) const {
    return handle_ ? reinterpret_cast<LineFunction>(dlsym(handle_, name)) : nullptr;
}

QString lockFileOf(const QString &reportPath) {
    const QFileInfo f(reportPath);
    return f.path() + QStringLiteral("/.~lock.") + f.fileName() + QLatin1Char('#');
}

QString reportPath(const QString &tempDir) {
    for (int n = 1;; ++n) {
        const QString path =
            tempDir + QStringLiteral("Book") + QString::number(n) + QStringLiteral(".html");
        if (!QFileInfo::exists(lockFileOf(path)))
            return path;
    }
}

CursorRows::CursorRows(StatementRunner &db, const QStringList &statement, const KindLayout &kind)
    : cursor_(db.cursor(statement)) {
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
    values.clear();
    for (int col : columns_)
        values << (col >= 0 ? QString::fromStdString(cursor_->text(col)) : QString());
    return true;
}

long long countRows(StatementRunner &db, const QStringList &statement) {
    const QList<QStringList> rows = db.rows(QStringList{QStringLiteral("SELECT COUNT(*) FROM (")} +
                                            statement + QStringList{QStringLiteral(")")});
    return rows.isEmpty() || rows.first().isEmpty() ? 0 : rows.first().first().toLongLong();
}

WriteResult writeReport(const QString &path, const KindLayout &kind, LineFunction f,
                        RowSource &rows, const Heading &heading,
                        const std::function<void(int)> &progress) {
    WriteResult r;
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
                if (buffer.size() >= 64 * 1024) {
                    file.write(buffer);
                    buffer.clear();
                }
                if (progress)
                    progress(r.rows);
            }
        } catch (const kvo::FileWriteError &) {
            throw;
        } catch (const std::exception &e) {
            r.readFailed = true;
            return failed(QString::fromStdString(e.what()));
        }
        buffer += trailerLines(kind, f);
        file.write(buffer);
        file.commit();
    } catch (const kvo::FileWriteError &e) {
        return failed(QString::fromStdString(e.reason()));
    }
    r.ok = true;
    return r;
}

} // namespace kvo::admin::report
