// The installed programs end to end: pbx-sim plays the exchange on a pseudo-terminal, Kvo_term
// runs as its own process under the offscreen platform and stores through Kvo_dll.so.
#include "loopback.h"
#include "serial_port.h"
#include "source_address.h"
#include "source_lock.h"
#include "term_fixture.h"
#include "term_window.h"

#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <sys/ioctl.h>

using namespace kvo::termtest;

namespace {

// What the capture library makes of a line the simulator sent, in the shipped layout.
QString expectedRow(const QString &line) {
    QString dial = line.mid(26, 25).trimmed();
    if (dial.startsWith(QStringLiteral("<I>")))
        dial = QStringLiteral("In") + dial.mid(3);
    QString duration = line.mid(57, 8).replace(QLatin1Char('\''), QLatin1Char(':'));
    return line.mid(19, 3) + QLatin1Char('|') + line.mid(23, 2) + QLatin1Char('|') + dial +
           QLatin1Char('|') + duration;
}

QStringList storedRows(const QString &dir) {
    kvo::Database db(QDir(dir).filePath(QStringLiteral("Base")).toStdString());
    QStringList rows;
    for (const auto &r : db.queryAll("SELECT EXT, CO, DIAL, DURATION FROM DIAL ORDER BY AVT"))
        rows << QString::fromStdString(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3]);
    return rows;
}

} // namespace

class TermEndToEndTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    QProcess sim_, term_, capture_;
    QStringList simOutput_;
    QString captureLog_;

    // Its first output line is the pseudo-terminal's path (or the TCP address), then one line
    // per call sent. The lines of every run are kept in one list, each run's first line too.
    void startSimulator(const QStringList &args, bool keepLines = false) {
        if (!keepLines)
            simOutput_.clear();
        const int before = simOutput_.size();
        sim_.disconnect(this);
        connect(&sim_, &QProcess::readyReadStandardOutput, this, [this] {
            while (sim_.canReadLine())
                simOutput_ << QString::fromLatin1(sim_.readLine()).chopped(1);
        });
        sim_.start(QStringLiteral(PBX_SIM), args);
        QVERIFY(sim_.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(simOutput_.size() > before, 10000);
    }

    void stopSimulator() {
        sim_.terminate();
        QVERIFY(sim_.waitForFinished(10000));
        while (sim_.canReadLine())
            simOutput_ << QString::fromLatin1(sim_.readLine()).chopped(1);
    }

    void startCapture() {
        captureLog_.clear();
        capture_.disconnect(this);
        capture_.setProcessEnvironment(childEnvironment());
        connect(&capture_, &QProcess::readyReadStandardError, this,
                [this] { captureLog_ += QString::fromUtf8(capture_.readAllStandardError()); });
        capture_.start(QStringLiteral(KVO_CAPTURE), {path_});
        QVERIFY(capture_.waitForStarted());
    }

    // The rows the calls sent would make, in order (first lines of each run left out).
    QStringList expectedRows(const QStringList &sent) const {
        QStringList rows;
        for (const QString &line : sent)
            rows << expectedRow(line);
        return rows;
    }

    void startTerminal() {
        term_.setProcessEnvironment(childEnvironment());
        term_.setProcessChannelMode(QProcess::ForwardedChannels);
        term_.start(QDir(path_).filePath(QStringLiteral("Kvo_term")), {QStringLiteral("auto")});
        QVERIFY(term_.waitForStarted());
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        path_ = dir_->path();
        QString error;
        QVERIFY2(installInto(path_, &error), qPrintable(error));
    }
    void cleanup() {
        for (QProcess *p : {&term_, &capture_, &sim_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished();
            }
            p->disconnect(this);
        }
        qunsetenv("KVO_PROGRAM_DIR");
    }

    void callsFromTheSimulatorAreStored() {
        startSimulator({"--burst", "30", "--count", "30", "--malformed", "10", "--seed", "5"});
        QTRY_COMPARE_WITH_TIMEOUT(simOutput_.size(), 31, 30000);
        QString tty = simOutput_[0];
        QVERIFY(tty.startsWith(QStringLiteral("/dev/pts/")));
        setDevice(path_, tty.toStdString());
        startTerminal();

        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL") + rowCount(path_, "BUFFER"), 30, 60000);
        QStringList expected, malformed;
        for (int i = 1; i <= 30; ++i)
            (i % 10 == 0 ? malformed : expected) << simOutput_[i];
        for (QString &line : expected)
            line = expectedRow(line);
        QCOMPARE(storedRows(path_), expected);
        kvo::Database db(QDir(path_).filePath(QStringLiteral("Base")).toStdString());
        QStringList journal;
        for (const auto &r : db.queryAll("SELECT SREAD FROM BUFFER ORDER BY AVT"))
            journal << QString::fromStdString(r[0]);
        for (QString &line : malformed)
            line.replace(QLatin1Char('\''), QLatin1Char('.'));
        QCOMPARE(journal, malformed);

        // A second copy cannot have the line the first one holds: as a process of its own, and
        // in this process.
        QProcess copy;
        auto env = childEnvironment();
        env.insert(QStringLiteral("KVO_TERM_TRACE"), QStringLiteral("1"));
        copy.setProcessEnvironment(env);
        copy.start(QDir(path_).filePath(QStringLiteral("Kvo_term")), {QStringLiteral("auto")});
        QVERIFY(copy.waitForStarted());
        QString trace;
        QTRY_VERIFY_WITH_TIMEOUT(
            (trace += QString::fromUtf8(copy.readAllStandardError()))
                .contains(QStringLiteral("Ошибка открытия порта: порт занят\n")),
            20000);
        QVERIFY(!trace.contains(QStringLiteral("Порт открыт")));
        copy.terminate();
        QVERIFY(copy.waitForFinished(10000));
        QCOMPARE(copy.exitCode(), 0);

        qputenv("KVO_PROGRAM_DIR", path_.toUtf8());
        {
            kvo::term::TermWindow second;
            second.applyArguments({QStringLiteral("auto")});
            QCOMPARE(second.statusText(), QStringLiteral("Ошибка открытия порта: порт занят"));
            second.findChild<QWidget *>(QStringLiteral("combo2"))->setProperty("currentIndex", 3);
        } // its close saves combo2 = 3, which the first copy overwrites at its own exit

        // Stopped from outside, the terminal closes its window the ordinary way.
        term_.terminate();
        QVERIFY(term_.waitForFinished(10000));
        QCOMPARE(term_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(term_.exitCode(), 0);
        kvo::IniFile ini(mainIni(path_));
        QCOMPARE(ini.readInteger("Terminal", "combo2", 99), 0);
        kvo::term::SerialPort port;
        QVERIFY(port.open(tty.toStdString(), {}));
    }

    // XON/XOFF travel in band on a serial line; with a SUB in front they used to shift the
    // line by a column. The noisy line must be stored as the same line without them.
    void flowControlBytesOnTheLineDoNotMoveTheColumns() {
        Pty pty;
        QVERIFY(!pty.path.empty());
        // Raw before anything is written, so the pseudo-terminal itself passes every byte.
        termios raw = pty.attrs();
        cfmakeraw(&raw);
        QCOMPARE(tcsetattr(pty.slave, TCSANOW, &raw), 0);
        setDevice(path_, pty.path);
        // The port is flushed when it opens: nothing is sent before the first polling tick.
        auto env = childEnvironment();
        env.insert(QStringLiteral("KVO_TERM_TRACE"), QStringLiteral("1"));
        term_.setProcessEnvironment(env);
        term_.setProcessChannelMode(QProcess::SeparateChannels);
        term_.start(QDir(path_).filePath(QStringLiteral("Kvo_term")), {QStringLiteral("auto")});
        QVERIFY(term_.waitForStarted());
        QString trace;
        QTRY_VERIFY_WITH_TIMEOUT((trace += QString::fromUtf8(term_.readAllStandardError()))
                                     .contains(QStringLiteral("Прием данных")),
                                 20000);

        std::string line(65, ' ');
        auto put = [&](int col, const std::string &s) { line.replace(col - 1, s.size(), s); };
        put(1, "01/15/24");
        put(10, "10:15AM");
        put(20, "101");
        put(24, "01");
        put(27, "89161234567");
        put(58, "00:01'23");
        QVERIFY(pty.send(line + "\r\n"));
        QVERIFY(pty.send("\x11\x13\x1A" + line.substr(0, 30) + "\x13\x11" + line.substr(30) +
                         "\x11\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 2, 30000);
        kvo::Database db(QDir(path_).filePath(QStringLiteral("Base")).toStdString());
        const auto rows = db.queryAll(
            "SELECT DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION FROM DIAL ORDER BY AVT");
        QCOMPARE(rows.at(1), rows.at(0));
        QCOMPARE(QString::fromStdString(rows.at(0).at(4)), QStringLiteral("89161234567"));
        QCOMPARE(rowCount(path_, "BUFFER"), 0);
    }

    // The terminal connects to the exchange; the exchange drops it after every 200 lines, then
    // goes away and comes back: every line is stored once, whole and in order.
    void clientModeReconnectsAfterDropsAndARestart() {
        startSimulator({"--tcp-server", "127.0.0.1:0", "--burst", "500", "--count", "500",
                        "--drop-after", "200", "--malformed", "0", "--seed", "21"});
        const QString address = simOutput_.takeFirst();
        setDevice(path_, "tcp://" + address.toStdString());
        startTerminal();
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 500, 120000);
        QCOMPARE(storedRows(path_), expectedRows(simOutput_));

        stopSimulator();
        startSimulator({"--tcp-server", address, "--burst", "20", "--count", "20", "--malformed",
                        "0", "--seed", "22"},
                       true);
        QCOMPARE(simOutput_.takeAt(500), address);
        QTRY_VERIFY_WITH_TIMEOUT(rowCount(path_, "DIAL") > 500, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 520, 30000);
        QCOMPARE(storedRows(path_), expectedRows(simOutput_));
        QCOMPARE(rowCount(path_, "BUFFER"), 0);
    }

    // The terminal waits for the exchange, which connects, sends, drops and connects again.
    void listenModeTakesEveryConnection() {
        const std::string address = "127.0.0.1:" + std::to_string(unusedPort());
        setDevice(path_, "listen://" + address);
        startTerminal();
        startSimulator({"--tcp-client", QString::fromStdString(address), "--burst", "250",
                        "--count", "250", "--drop-after", "100", "--malformed", "0", "--seed",
                        "31"});
        simOutput_.removeFirst();
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 250, 120000);
        QCOMPARE(storedRows(path_), expectedRows(simOutput_));
        QCOMPARE(rowCount(path_, "BUFFER"), 0);
    }

    // kvo-capture stays off a line the terminal holds, and follows a serial device that
    // vanishes and comes back; it logs each change once and ends cleanly on SIGTERM.
    void captureServiceFollowsAVanishingDevice() {
        const QString link = QDir(path_).filePath(QStringLiteral("ttyPBX"));
        setDevice(path_, link.toStdString());
        startSimulator({"--link", link, "--count", "0"});
        startTerminal();
        QTRY_VERIFY_WITH_TIMEOUT(QDir(QDir::tempPath())
                                     .exists(QString::fromStdString(kvo::term::SourceLock::pathFor(
                                         kvo::term::parseSource(link.toStdString())))),
                                 10000);
        QProcess refused;
        refused.setProcessEnvironment(childEnvironment());
        // The terminal may still be opening: the service is refused once it holds the line.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                refused.start(QStringLiteral(KVO_CAPTURE), {path_});
                return refused.waitForFinished(10000) && refused.exitCode() == 1 &&
                       refused.readAllStandardError().contains("is read by a terminal");
            }(),
            10000);
        term_.terminate();
        QVERIFY(term_.waitForFinished(10000));

        startCapture();
        QTRY_VERIFY_WITH_TIMEOUT(captureLog_.contains(QStringLiteral(" open\n")), 10000);
        stopSimulator(); // the line vanishes, link and all
        QTRY_VERIFY_WITH_TIMEOUT(captureLog_.contains(QStringLiteral("device lost")), 10000);
        QTest::qWait(3500); // several attempts to reopen while it is away
        startSimulator(
            {"--link", link, "--burst", "20", "--count", "20", "--malformed", "0", "--seed", "41"});
        simOutput_.removeFirst();
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 20, 60000);
        QCOMPARE(storedRows(path_), expectedRows(simOutput_));

        capture_.terminate();
        QVERIFY(capture_.waitForFinished(10000));
        QCOMPARE(capture_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture_.exitCode(), 0);
        captureLog_ += QString::fromUtf8(capture_.readAllStandardError());
        const QStringList log = captureLog_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Once, with the system's reason.
        QCOMPARE(log.filter(QStringLiteral("cannot open the device")).size(), 1);
        QVERIFY2(log.filter(QStringLiteral("cannot open the device"))
                     .first()
                     .contains(QStringLiteral(": No such file or directory")),
                 qPrintable(captureLog_));
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral(" open$"))).size(), 2);
        QVERIFY2(log.last().endsWith(QStringLiteral(
                     "; 20 lines: 20 calls, 0 in the error journal, 0 in Temp/Lost.log, 0 too "
                     "short to store")),
                 qPrintable(log.last()));
    }

    // SIGTERM closes the window the ordinary way, and what the exchange has handed over is read
    // and stored first, but not what keeps coming after the signal (a sender on a fast link
    // refills the queue as fast as it is read: the end must still come).
    void sigtermStoresWhatHasArrived() {
        Listener exchange;
        setDevice(path_, "tcp://127.0.0.1:" + std::to_string(exchange.port));
        startTerminal();
        int conn = -1;
        QTRY_VERIFY_WITH_TIMEOUT(conn >= 0 || (conn = exchange.accept()) >= 0, 20000);
        const int n = 20000;
        std::string bytes;
        for (int i = 0; i < n; ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "03/15/24 10:15AM   %-4d01 %-31lld00:01'23\r\n",
                          100 + i % 400, 89'000'000'000LL + i);
            bytes += line;
        }
        const std::size_t lineSize = bytes.size() / n;
        QVERIFY(sendAll(conn, bytes.substr(0, 500 * lineSize)));
        QTRY_VERIFY_WITH_TIMEOUT(rowCount(path_, "DIAL") > 0, 20000);
        // Held still, the terminal reads nothing while its kernel takes what the window allows.
        QCOMPARE(::kill(static_cast<pid_t>(term_.processId()), SIGSTOP), 0);
        fcntl(conn, F_SETFL, fcntl(conn, F_GETFL) | O_NONBLOCK);
        std::size_t sent = 500 * lineSize;
        for (ssize_t w; sent < bytes.size() &&
                        (w = ::write(conn, bytes.data() + sent, bytes.size() - sent)) > 0;)
            sent += static_cast<std::size_t>(w);
        int unacked = -1, last = -2;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                last = unacked;
                ioctl(conn, SIOCOUTQ, &unacked);
                return unacked == last;
            }(),
            20000);
        const std::size_t acknowledged = (sent - static_cast<std::size_t>(unacked)) / lineSize;
        ::kill(static_cast<pid_t>(term_.processId()), SIGTERM);
        ::kill(static_cast<pid_t>(term_.processId()), SIGCONT);
        QVERIFY(term_.waitForFinished(60000));
        QCOMPARE(term_.exitCode(), 0);
        ::close(conn);
        QVERIFY2(static_cast<std::size_t>(rowCount(path_, "DIAL")) >= acknowledged,
                 qPrintable(QStringLiteral("%1 stored of %2 acknowledged")
                                .arg(rowCount(path_, "DIAL"))
                                .arg(acknowledged)));
        QVERIFY(rowCount(path_, "BUFFER") <= 1); // the line the end cut, kept as it is
    }

    void burstOfAThousandLinesIsStoredWhole() {
        startSimulator({"--burst", "1000", "--count", "1000", "--malformed", "0", "--seed", "11"});
        QString tty = simOutput_.value(0);
        setDevice(path_, tty.toStdString());
        startTerminal();
        QTRY_VERIFY_WITH_TIMEOUT(simOutput_.size() == 1001, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 1000, 180000);
        QStringList expected;
        for (int i = 1; i <= 1000; ++i)
            expected << expectedRow(simOutput_[i]);
        QCOMPARE(storedRows(path_), expected);
        QCOMPARE(rowCount(path_, "BUFFER"), 0);
        // The terminal holds the table while it reads: the library's per-line close never
        // checkpoints and deletes the log (three more disk flushes a line), nor does ours.
        QVERIFY(QFile::exists(QDir(path_).filePath(QStringLiteral("Base/DIAL.DAT-wal"))));
    }
};

QTEST_MAIN(TermEndToEndTest)
#include "tst_term_e2e.moc"
