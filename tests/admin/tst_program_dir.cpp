// The window tests' program directory: each is a complete installation of its own, as the
// installer leaves it, although the installer runs only once per test program.
#include "admin_fixture.h"

#include <QDirIterator>
#include <QFileInfo>

using kvo::admintest::ProgramDir;

namespace {

// Every entry below root as "path mode size", directories marked with a slash.
QStringList listing(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        const QString rel = QDir(root).relativeFilePath(f.filePath()) + (f.isDir() ? "/" : "");
        out << QString("%1 %2 %3")
                   .arg(rel)
                   .arg(int(f.permissions()), 0, 16)
                   .arg(f.isDir() ? 0 : f.size());
    }
    out.sort();
    return out;
}

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class ProgramDirTest : public QObject {
    Q_OBJECT
private slots:
    void isWhatTheInstallerMakes() {
#ifndef KVO_INSTALL
        QSKIP("built without the installer");
#else
        ProgramDir dir;
        QVERIFY(dir.ok());
        QTemporaryDir fresh;
        QProcess p;
        p.start(QStringLiteral(KVO_INSTALL), {fresh.path()});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);

        QCOMPARE(listing(dir.path()), listing(fresh.path()));
        for (const QString rel : {"Kvo_main.ini", "Filters/.kvo-shipped", "Kvo_dll.so"})
            QVERIFY2(bytesOf(dir.file(rel)) == bytesOf(fresh.filePath(rel)), qPrintable(rel));
        QVERIFY(QFileInfo(dir.file("Kvo_term")).isExecutable());
#endif
    }

    void seesNoRowOfAnother() {
        auto first = std::make_unique<ProgramDir>();
        QVERIFY(first->ok());
        first->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
        first->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
                    "('2024-03-01', '10:00:00', 101, '01', '5551234', '00:01:00', 'NA')");
        // As the export test takes its library away.
        QVERIFY(QFile::remove(first->file("Kvo_xls.so")));
        QFile log(first->file("Temp/Error.log"));
        QVERIFY(log.open(QIODevice::WriteOnly) && log.write("left by the first\r\n") > 0);
        log.close();

        ProgramDir second;
        QVERIFY(second.ok());
        QVERIFY(second.path() != first->path());
        QCOMPARE(second.value("SELECT COUNT(*) FROM EXT"), QString("0"));
        QCOMPARE(second.value("SELECT COUNT(*) FROM DIAL"), QString("0"));
        QVERIFY(second.errorLog().isEmpty());
        QVERIFY(QFileInfo(second.file("Kvo_xls.so")).isExecutable());
        // The first one's files go with it; the second stays whole.
        first.reset();
        QCOMPARE(second.value("SELECT COUNT(*) FROM EXT"), QString("0"));
        QCOMPARE(qgetenv("KVO_PROGRAM_DIR"), second.path().toLocal8Bit());
    }
};

QTEST_MAIN(ProgramDirTest)
#include "tst_program_dir.moc"
