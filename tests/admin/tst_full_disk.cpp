// The export windows on a disk that fills up: the report window and the tariff export window
// tell the user, stay open and keep the old file; the tariff export's reason goes to Error.log.
// A report under 16 KB used to be renamed over the old one empty or cut.
#include "admin_fixture.h"
#include "window_fixture.h"

#include "tariff_io_windows.h"
#include "tariffs.h"
#include "tfexcel.h"
#include "twcombo.h"

#include "codec.h"

#include "small_disk.h"

#include <QAction>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a deleted file fails the
// comparison with kOld instead of reading as empty bytes.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY returns from this helper only: a failed open is recorded as a test failure, but the
// calling test goes on.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Stands for the previous export; each test writes it before filling the disk and checks
// afterwards that it is still there byte for byte.
const QByteArray kOld = "last month, complete";

} // namespace

class FullDiskTest : public QObject {
    Q_OBJECT
private slots:
    // initTestCase runs once, so the two lambdas stay installed for every test; they only report
    // success.
    void initTestCase() {
        startTestProgram();
        TFexcel::launcher = [](const QString &, const QStringList &) { return true; };
        TFmain::urlOpener = [](const QUrl &) { return true; };
    }
    void init() {
        startCase(dir_, main_);
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Ростелеком')");
        // Gives the export 300 rows to write, with codes '81000' to '81299' (i = 0 gives '81000'
        // and 'Зона 1000'), enough for the output not to fit in the space the tests leave.
        for (int i = 0; i < 300; ++i)
            dir_->exec(QStringLiteral("INSERT INTO TARIF VALUES ('8%1', 1, 'Зона %1', 2.35, 0)")
                           .arg(1000 + i));
    }
    // The hooks capture locals of the finished test by reference, so they are cleared before the
    // case ends and cannot be called with dangling captures later.
    void cleanup() {
        TFexcel::testHook = nullptr;
        TFsTarif::saveDialogHook = nullptr;
        endCase(dir_, main_);
    }

    void reportWindowTellsAndKeepsTheOldReport();
    void tariffExportWindowTellsLogsAndKeepsTheOldFile();

private:
    // processEvents lets pending events run before the active subwindow is read; the result is
    // null when no subwindow is active.
    QWidget *openTariffs() {
        main_->openItem(QStringLiteral("_Tarif"));
        QApplication::processEvents();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }

    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

void FullDiskTest::reportWindowTellsAndKeepsTheOldReport() {
    SmallDisk temp(64 * 1024, dir_->file("Temp").toStdString());
    // Where the small disk cannot be mounted, the test is skipped with the reason rather than
    // failed.
    if (!temp.mounted())
        QSKIP(temp.why().c_str());
    const QString report = dir_->file("Temp/Book1.html");
    // The old report is written before the disk is filled, so it already takes its space and is
    // the file the failed export must leave alone.
    writeAll(report, kOld);
    temp.fillLeaving(8192);
    QVERIFY(openTariffs());
    InfoAnswerer answers;
    bool stayed = false;
    // The hook presses the export button and records whether the dialog is still shown after the
    // failed write; the dialog is rejected only when it stayed open.
    TFexcel::testHook = [&](TFexcel &d) {
        button(&d, "Bexcel")->click();
        stayed = d.isVisible();
        if (stayed)
            d.reject();
    };
    main_->ExcelClick();
    QVERIFY(stayed);
    // A single message is expected, naming the full report path followed by the system's error
    // text.
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("Не удалось записать отчет %1:\n"
                                                         "No space left on device")
                                              .arg(report)});
    QCOMPARE(readAll(report), kOld);
    // Only the filler and the old report may remain, so no partly written file is left beside the
    // report.
    QCOMPARE(QDir(dir_->file("Temp")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{".filler", "Book1.html"}));
}

void FullDiskTest::tariffExportWindowTellsLogsAndKeepsTheOldFile() {
    SmallDisk disk(64 * 1024);
    if (!disk.mounted())
        QSKIP(disk.why().c_str());
    const QString file = QString::fromStdString(disk / "zones.txt");
    writeAll(file, kOld);
    disk.fillLeaving(4096);
    QWidget *list = openTariffs();
    QVERIFY(list);
    // The save dialog is bypassed: the hook hands back the path on the small disk.
    TFsTarif::saveDialogHook = [&](QFileDialog &) { return file; };
    InfoAnswerer answers;
    bool stayed = false;
    // With a 0 ms timer the lambda runs from the event loop after the action below has started the
    // export window; qWaitFor polls up to 3000 ms for a modal widget, and if none appears the
    // lambda returns with stayed still false, so the QVERIFY below fails.
    QTimer::singleShot(0, [&] {
        QWidget *w = nullptr;
        if (!QTest::qWaitFor([&] { return (w = QApplication::activeModalWidget()) != nullptr; },
                             3000))
            return;
        // Index 0 is the only carrier that init inserts.
        child<TWCombo>(w, "Ccntr")->setCurrentIndex(0);
        button(w, "Bexport")->click();
        stayed = w->isVisible();
        if (stayed)
            static_cast<QDialog *>(w)->reject();
    });
    // The action is found by its visible text; every action with that text is triggered.
    for (QAction *a : list->findChildren<QAction *>())
        if (a->text() == QStringLiteral("Экспорт данных"))
            a->trigger();
    QVERIFY(stayed);
    // The user sees only the short text; the reason is expected in the log instead.
    QCOMPARE(answers.texts(), QStringList{"Ошибка экспорта"});
    QCOMPARE(readAll(file), kOld);
    QCOMPARE(QDir(QString::fromStdString(disk.str())).entryList(QDir::Files | QDir::Hidden),
             (QStringList{".filler", "zones.txt"}));
    // The log is converted from CP1251 to UTF-8 before searching, and QVERIFY2 prints the whole
    // log when the line is absent.
    const QString log = QString::fromStdString(kvo::cp1251ToUtf8(dir_->errorLog().toStdString()));
    QVERIFY2(log.contains(QStringLiteral("Ошибка экспорта: cannot write %1: No space left on "
                                         "device")
                              .arg(file)),
             qPrintable(log));
}

QTEST_MAIN(FullDiskTest)
#include "tst_full_disk.moc"
