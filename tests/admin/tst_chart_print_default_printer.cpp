// "печать" of the statistics window with a default printer: the chart goes to that printer in
// landscape at once, without a print dialog. The printer is a real CUPS server of the test's
// own (tests/cups_server.sh) whose jobs are held, so the test reads what was sent.
#include "window_fixture.h"

#include "tfstat.h"

#include <QAction>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

class ChartPrintDefaultPrinterTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { startCase(dir_, main_); }
    void cleanup() { endCase(dir_, main_); }
    void printsOnTheDefaultPrinterWithoutADialog();

private:
    bool server(const char *action);
    QStringList spooled() const {
        return QDir(server_.filePath("cups/spool")).entryList({"d*"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir server_;
    bool serverUp_ = false;
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

bool ChartPrintDefaultPrinterTest::server(const char *action) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(CUPS_SERVER_SH),
            {QString::fromLatin1(action), server_.filePath("cups")});
    const bool ok = p.waitForFinished(30000) && p.exitCode() == 0;
    if (!ok)
        qWarning("cups_server.sh %s: %s", action, p.readAll().constData());
    return ok;
}

void ChartPrintDefaultPrinterTest::initTestCase() {
    startTestProgram();
    QVERIFY(server("start"));
    serverUp_ = QFile::exists(server_.filePath("cups/cups.sock"));
    // Before Qt's printing support first asks CUPS for its printers.
    qputenv("CUPS_SERVER", QFile::encodeName(server_.filePath("cups/cups.sock")));
    server_.setAutoRemove(true);
}

void ChartPrintDefaultPrinterTest::cleanupTestCase() {
    server("stop");
}

void ChartPrintDefaultPrinterTest::printsOnTheDefaultPrinterWithoutADialog() {
    if (!serverUp_)
        QSKIP("no CUPS server (Debian cups-daemon, run as root): printing is not tested");
    InfoAnswerer info;
    main_->action(QStringLiteral("_stat"))->trigger();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    auto *w = sub ? qobject_cast<TFstat *>(sub->widget()) : nullptr;
    QVERIFY(w);
    w->N2Click(0);
    // A print dialog would wait for a person: count it and send it away.
    int dialogs = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
            ++dialogs;
            d->reject();
        }
    });
    watch.start(20);
    const QStringList before = spooled();
    w->findChild<QAction *>(QStringLiteral("_print"))->trigger();
    QVERIFY2(QTest::qWaitFor([&] { return spooled().size() > before.size(); }, 10000),
             qPrintable(QStringLiteral("no job reached the default printer (%1 dialogs; %2)")
                            .arg(dialogs)
                            .arg(info.shown.isEmpty() ? QString() : info.shown.last().text)));
    QCOMPARE(dialogs, 0);
    QFile job(server_.filePath("cups/spool/") + spooled().last());
    QVERIFY(QTest::qWaitFor([&] { return job.size() > 0 && job.open(QIODevice::ReadOnly); }, 5000));
    const QByteArray bytes = job.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    const QRegularExpressionMatch box = QRegularExpression(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])")
                                            .match(QString::fromLatin1(bytes));
    QVERIFY(box.hasMatch());
    QVERIFY(box.captured(1).toDouble() > box.captured(2).toDouble()); // landscape page
}

QTEST_MAIN(ChartPrintDefaultPrinterTest)
#include "tst_chart_print_default_printer.moc"
