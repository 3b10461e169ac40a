// Report files and tariff files on a disk that fills up: the old file stays byte for byte, no
// temporary file is left, the caller learns the reason, and the tools exit 1 naming the file.
#include "report_export.h" // admin/reports
#include "report_rows.h"

#include "tariff_files.h" // admin/directories

#include "database.h" // common
#include "schema.h"

#include "small_disk.h"
#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kvo::admin;
using namespace kvo::admin::report;

// Failures show text, not code units.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
void PrintTo(const QByteArray &b, std::ostream *os) {
    *os << '"' << b.toStdString() << '"';
}

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList entries(const std::string &folder) {
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

const QByteArray kOld = "last month, complete";

// Free space a write meets: none at all, or less than the write buffer of Qt's QSaveFile
// (16 KB), which is where a cut or empty file used to be renamed over the old one.
struct Space {
    const char *name;
    std::size_t free;
};
const Space kSpaces[] = {{"no space left", 0}, {"8 KB left", 8192}};

// A program directory with a carrier of many zones and a long error journal, so that the
// report and the tariff file are larger than what is left on the small disk.
class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        std::filesystem::create_directories(dir_ / "Base");
        std::filesystem::create_directories(dir_ / "Temp");
        kvo::Database db((dir_ / "Base").string());
        kvo::createInstallationTables(db);
        kvo::Transaction tx(db);
        db.exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Ростелеком')");
        for (int i = 0; i < 600; ++i)
            db.exec("INSERT INTO TARIF VALUES ('8" + std::to_string(1000 + i) + "', 1, 'Зона " +
                    std::to_string(i) + "', 2.35, 0)");
        for (int i = 0; i < 200; ++i)
            db.exec("INSERT INTO BUFFER (SREAD) VALUES ('" + std::string(120, 'x') + "')");
        tx.commit();
        QFile::copy(QStringLiteral(KVO_XLS_DIR "Kvo_xls.so"),
                    QString::fromStdString((dir_ / "Kvo_xls.so").string()));
    }

    TempDir dir_;
};

class JournalRows : public RowSource {
public:
    explicit JournalRows(int n) : n_(n) {}
    bool next(QStringList &values) override {
        if (i_ >= n_)
            return false;
        values = {QString::number(++i_), QString(120, QLatin1Char('x'))};
        return true;
    }

private:
    int n_, i_ = 0;
};

struct ToolRun {
    int status;
    QString out, err;
};

ToolRun run(const char *tool, const QStringList &args) {
    QProcess p;
    p.start(QString::fromUtf8(tool), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST_F(FullDisk, AReportThatDoesNotFitKeepsTheOldReport) {
    const XlsLibrary library(QStringLiteral(KVO_XLS_DIR));
    const KindLayout &k = layoutOf(Kind::ErrorJournal);
    for (const Space &s : kSpaces) {
        SCOPED_TRACE(s.name);
        SmallDisk disk(256 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        const QString path = QString::fromStdString(disk / "Book1.html");
        writeFile(path, kOld);
        disk.fillLeaving(s.free);
        JournalRows rows(35);
        const WriteResult r = writeReport(path, k, library.function(k.function), rows);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.readFailed);
        EXPECT_EQ(r.error, "No space left on device");
        EXPECT_EQ(readFile(path), kOld);
        EXPECT_EQ(entries(disk.str()), (QStringList{".filler", "Book1.html"}));
    }
}

TEST_F(FullDisk, ATariffFileThatDoesNotFitKeepsTheOldFile) {
    kvo::Database db((dir_ / "Base").string());
    for (const Space &s : kSpaces) {
        SCOPED_TRACE(s.name);
        SmallDisk disk(256 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why();
        const QString path = QString::fromStdString(disk / "tariffs-1.txt");
        writeFile(path, kOld);
        disk.fillLeaving(s.free);
        const tariff_files::ExportResult r = tariff_files::exportZones(db, "1", path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "cannot write " + path + ": No space left on device");
        EXPECT_EQ(readFile(path), kOld);
        EXPECT_EQ(entries(disk.str()), (QStringList{".filler", "tariffs-1.txt"}));
    }
}

#if defined(KVO_REPORT) && defined(KVO_TARIFFS)
// kvo-report said "35 rows" and exited 0 over a report cut at 8,192 bytes.
TEST_F(FullDisk, ToolsExitOneNamingTheFileAndTheReason) {
    SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const QString dir = QString::fromStdString(dir_.str());
    const QString report = QString::fromStdString(disk / "journal.html");
    const QString zones = QString::fromStdString(disk / "zones.txt");
    writeFile(report, kOld);
    writeFile(zones, kOld);
    disk.fillLeaving(8192);

    const ToolRun r = run(KVO_REPORT, {dir, "journal", "--html", report});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvo-report journal: cannot write " + report + ": No space left on device\n");
    EXPECT_EQ(readFile(report), kOld);

    const ToolRun t = run(KVO_TARIFFS, {dir, "export", "1", zones});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "kvo-tariffs: Ошибка экспорта: cannot write " + zones +
                         ": No space left on device\n");
    EXPECT_EQ(readFile(zones), kOld);
    EXPECT_EQ(entries(disk.str()), (QStringList{".filler", "journal.html", "zones.txt"}));

    disk.free(); // with room, both succeed
    EXPECT_EQ(run(KVO_REPORT, {dir, "journal", "--html", report}).out, "200 rows\n");
    EXPECT_EQ(run(KVO_TARIFFS, {dir, "export", "1", zones}).status, 0);
    EXPECT_EQ(readFile(zones).count("\r\n"), 600);
}
#endif
