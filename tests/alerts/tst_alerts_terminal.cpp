// The terminal window raises the alerts of the calls it stores, and only of those: a line that
// goes to the journal raises none, a rule's failing command costs no line.
#include "pseudo_terminal.h"
#include "term_fixture.h"
#include "term_window.h"

#include <QDir>
#include <QPushButton>
#include <QtTest>

#include <fstream>

using kvo::term::TermWindow;
using namespace kvo::termtest;

namespace {

// Builds an 80-column printout line. put takes 1-based columns: date at 1, time at 10, extension
// at 20, line at 24, number at 27, duration at 58 and NA at 78.
std::string callLine(int ext, const std::string &dial, const char *duration) {
    std::string line(80, ' ');
    auto put = [&](int col, const std::string &s) { line.replace(col - 1, s.size(), s); };
    put(1, "12/11/26");
    put(10, "10:15AM");
    put(20, std::to_string(ext));
    put(24, "01");
    put(27, dial);
    put(58, duration);
    put(78, "NA");
    return line;
}

} // namespace

class TstAlertsTerminal : public QObject {
    Q_OBJECT

private slots:
    void storedCallsRaiseTheirAlerts() {
        QTemporaryDir dir;
        QString error;
        QVERIFY2(installInto(dir.path(), &error), qPrintable(error));
        // The terminal window finds its program directory through this variable.
        qputenv("KVO_PROGRAM_DIR", dir.path().toUtf8());
        // Only calls over 10 minutes match, and the rule's command always fails with status 1.
        std::ofstream(QDir(dir.path()).filePath("Filters/Alerts.ini").toStdString())
            << "[long]\r\nlonger=00:10:00\r\nlevel=alarm\r\ncommand=exit 1\r\n";
        Pty pty;
        setDevice(dir.path(), pty.path);
        TermWindow w;
        w.show();
        w.findChild<QPushButton *>(QStringLiteral("button51"))->click();
        // Call 101 lasts 12 minutes and matches, while 102 lasts 2 and does not. The third line
        // has its extension column, 0-based index 19, overwritten with 1O1 (letter O), so it goes
        // to the journal despite its 12 minutes.
        std::string bytes = callLine(101, "5551234", "00:12'00") + "\r\n" +
                            callLine(102, "5551235", "00:02'00") + "\r\n" +
                            callLine(0, "5551236", "00:12'00").replace(19, 3, "1O1") + "\r\n";
        QVERIFY(pty.send(bytes));
        // QTRY_COMPARE keeps processing events until all three lines have been stored somewhere.
        QTRY_COMPARE(rowCount(dir.path(), "DIAL") + rowCount(dir.path(), "BUFFER"), 3);
        QCOMPARE(rowCount(dir.path(), "BUFFER"), 1);
        kvo::Database db(QDir(dir.path()).filePath(QStringLiteral("Base")).toStdString());
        const auto alerts = db.queryAll("SELECT RULE, LVL, TABL, CALLN, EXT, DIAL FROM ALERTS");
        // Only one alert exists, because the journal line raised none and the failing command did
        // not keep the first call from being stored as CALLN 1.
        QCOMPARE(alerts.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(alerts[0][0] + "|" + alerts[0][1] + "|" + alerts[0][2] +
                                        "|" + alerts[0][3] + "|" + alerts[0][4] + "|" +
                                        alerts[0][5]),
                 QStringLiteral("long|alarm|DIAL|1|101|5551234"));
        w.findChild<QPushButton *>(QStringLiteral("button52"))->click();
    }
};

QTEST_MAIN(TstAlertsTerminal)
#include "tst_alerts_terminal.moc"
