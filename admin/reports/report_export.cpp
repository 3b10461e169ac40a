#include "report_export.h"

#include "database.h" // common

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

CursorRows::CursorRows(kvo::Database &db, const QString &statement, const KindLayout &kind)
    : cursor_(db.query(statement.toStdString())) {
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

long long countRows(kvo::Database &db, const QString &statement) {
    const std::string count = "SELECT COUNT(*) FROM (\n" + statement.toStdString() + "\n)";
    return std::stoll(db.queryValue(count, "0"));
}

WriteResult writeReport(const QString &path, const KindLayout &kind, LineFunction f,
                        RowSource &rows, const Heading &heading,
                        const std::function<void(int)> &progress) {
    WriteResult r;
    QSaveFile file(path);
    auto failed = [&](const QString &why) {
        file.cancelWriting();
        r.ok = false;
        r.error = why;
        return r;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());

    std::string buffer = headLines(kind, f, heading);
    auto flush = [&] {
        const bool ok = file.write(buffer.data(), static_cast<qint64>(buffer.size())) ==
                        static_cast<qint64>(buffer.size());
        buffer.clear();
        return ok;
    };
    QStringList values;
    try {
        while (rows.next(values)) {
            appendRow(buffer, kind, values);
            ++r.rows;
            if (buffer.size() >= 64 * 1024 && !flush())
                return failed(file.errorString());
            if (progress)
                progress(r.rows);
        }
    } catch (const std::exception &e) {
        r.readFailed = true;
        return failed(QString::fromStdString(e.what()));
    }
    buffer += trailerLines(kind, f);
    if (!flush())
        return failed(file.errorString());
    if (!file.commit()) {
        r.error = file.errorString();
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace kvo::admin::report
