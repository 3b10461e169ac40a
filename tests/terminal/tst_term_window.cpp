// The terminal window driven in this process against a real program directory, the real
// Kvo_dll.so and a pseudo-terminal.
#include "loopback.h"
#include "serial_port.h"
#include "term_fixture.h"
#include "term_window.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>
#include <memory>

using kvo::term::TermWindow;
using namespace kvo::termtest;

namespace {

// An 80-column call line in the shipped layout.
std::string callLine(int ext, const std::string &dial) {
    // Columns are 1-based in put, so put(1, ...) writes from index 0. replace overwrites exactly
    // as many characters as it inserts, so the line stays 80 long. The last field, "NA" at column
    // 78, ends at column 79.
    std::string line(80, ' ');
    auto put = [&](int col, const std::string &s) { line.replace(col - 1, s.size(), s); };
    put(1, "12/11/26");
    put(10, "10:15AM");
    put(20, std::to_string(ext));
    put(24, "01");
    put(27, dial);
    put(58, "00:01'23");
    put(78, "NA");
    return line;
}

// Reads the window's list widget list11 top to bottom into a QStringList, so tests can compare
// what is shown, in order.
QStringList listItems(TermWindow &w) {
    QStringList items;
    auto *list = w.findChild<QListWidget *>(QStringLiteral("list11"));
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// For QTRY_VERIFY, which looks at its condition once more after it held.
bool accepted(const Listener &exchange, int &conn) {
    // accept is tried only while conn is negative, so after the first success the held descriptor
    // is kept and later evaluations take no further connection. A negative result from accept
    // keeps the condition false, and the retry loop goes on polling.
    if (conn < 0)
        conn = exchange.accept();
    return conn >= 0;
}

// Looks the widget up by object name and uses the pointer without a check, so the name must exist
// in the window.
bool enabled(TermWindow &w, const char *name) {
    return w.findChild<QWidget *>(QString::fromLatin1(name))->isEnabled();
}

} // namespace

// Each slot gets a fresh program directory from init(), so a TermWindow built inside the slot
// takes its settings, database and library from there. dir_ owns that directory until the next
// init() replaces it.
class TermWindowTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;

    // Builds a new IniFile on the main ini of the current directory at each call. Values written
    // before a window is constructed are in place when it starts, and reads after close see what
    // it saved.
    kvo::IniFile ini() const { return kvo::IniFile(mainIni(path_)); }
    // Button states while reading: the five combos, button51 and button54 are disabled and
    // button52 is enabled; when stopped it is the other way round. button53 and button55 stay
    // enabled in both states, and pollingActive follows the reading flag.
    void checkReadingState(TermWindow &w, bool reading) {
        for (auto name : {"combo1", "combo2", "combo3", "combo4", "combo5", "button51", "button54"})
            QCOMPARE(enabled(w, name), !reading);
        QCOMPARE(enabled(w, "button52"), reading);
        QVERIFY(enabled(w, "button53") && enabled(w, "button55"));
        QCOMPARE(w.pollingActive(), reading);
    }

private slots:
    // QtTest calls init before every slot, so no ini value or database row carries over between
    // slots; reassigning dir_ deletes the previous temporary directory.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        path_ = dir_->path();
        QString error;
        QVERIFY2(installInto(path_, &error), qPrintable(error));
        // Most slots rely on this library; withoutTheLibraryNothingIsStoredOrSaved deletes it to
        // see the window run without it.
        QVERIFY(QFile::exists(QDir(path_).filePath(QStringLiteral("Kvo_dll.so"))));
        // Set after installation, so every window created later in the slot uses this directory.
        qputenv("KVO_PROGRAM_DIR", path_.toUtf8());
    }

    void startupShowsTheWindowAsStored() {
        ini().writeInteger("Terminal", "combo1", 7); // outside the list
        ini().writeString("Terminal", "combo3", "0x2");
        ini().writeInteger("Terminal", "combo5", 3);
        TermWindow w;
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("KVO Терминал 3.9"));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(w.statusText(), QString());
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("KVO Терминал 3.9"));

        // Each button is found by object name and checked for caption and exact pixel geometry;
        // button52 starts where button51 ends (4 + 90 = 94).
        struct Control {
            const char *name;
            QString text;
            QRect geometry;
        };
        const Control controls[] = {
            {"button51", QStringLiteral("Запись"), {4, 196, 90, 26}},
            {"button52", QStringLiteral("Стоп"), {94, 196, 90, 26}},
            {"button53", QStringLiteral("Свернуть"), {680, 4, 90, 26}},
            {"button54", QStringLiteral("Настройки"), {589, 196, 90, 26}},
            {"button55", QStringLiteral("Администр."), {679, 196, 90, 26}},
        };
        for (const auto &c : controls) {
            auto *b = w.findChild<QPushButton *>(QString::fromLatin1(c.name));
            QVERIFY(b);
            QCOMPARE(b->text(), c.text);
            QCOMPARE(b->geometry(), c.geometry);
        }
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("status34"))->geometry(),
                 QRect(205, 202, 380, 16));
        QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("combo5"))->pos(), QPoint(65, 6));
        QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("combo1"))->pos(), QPoint(200, 6));

        // Traced from the values stored above. combo1's 7 lies outside its list and leaves no
        // selection (-1), combo3's "0x2" is taken as index 2, and combo5 keeps 3. combo2 and
        // combo4, never written, start at 0.
        const int expectedIndex[5] = {-1, 0, 2, 0, 3};
        for (int i = 0; i < 5; ++i) {
            auto *c = w.findChild<QComboBox *>(QStringLiteral("combo%1").arg(i + 1));
            QStringList items;
            for (int k = 0; k < c->count(); ++k)
                items << c->itemText(k);
            // settingItems(i) is the item list of combo i+1; the two checks below pin sample
            // entries together with their leading padding.
            QCOMPARE(items, kvo::term::settingItems(i));
            QCOMPARE(c->currentIndex(), expectedIndex[i]);
        }
        QCOMPARE(kvo::term::settingItems(0).at(1), QStringLiteral("  9600 бит/сек"));
        QCOMPARE(kvo::term::settingItems(3).at(1), QStringLiteral(" 1.5 стоп.бит"));
        checkReadingState(w, false);

        // The painted frame around the button row, where no control covers it.
        const QImage image = w.grab().toImage();
        // Probes sit on the frame's outer grey line (y 193 and 223, x 3 and 769) and on the light
        // line just inside it (y 195 and 222, x 10). A mismatch reports the point and the colour
        // actually found.
        const QColor grey(127, 127, 127), light(204, 204, 204);
        const struct {
            QPoint at;
            QColor colour;
        } frame[] = {{{3, 193}, grey},    {{400, 193}, grey},  {{769, 193}, grey},
                     {{3, 210}, grey},    {{769, 210}, grey},  {{400, 223}, grey},
                     {{400, 195}, light}, {{400, 222}, light}, {{10, 195}, light}};
        for (const auto &f : frame)
            QVERIFY2(image.pixelColor(f.at) == f.colour,
                     qPrintable(QStringLiteral("%1,%2: %3")
                                    .arg(f.at.x())
                                    .arg(f.at.y())
                                    .arg(image.pixelColor(f.at).name())));
    }

    void readingStoresLinesAndKeepsTheListShort() {
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.show();
        w.findChild<QPushButton *>(QStringLiteral("button51"))->click();
        QCOMPARE(w.statusText(), QStringLiteral("Порт открыт: установка соединения"));
        checkReadingState(w, true);

        std::string bytes;
        // Thirteen well-formed lines for extensions 101 to 113, each with a distinct dial
        // "<I>0123" plus its number. Then a fourteenth whose extension field (index 19 to 21,
        // columns 20 to 22) reads "1O1" with a letter O.
        for (int n = 1; n <= 13; ++n)
            bytes += callLine(100 + n, "<I>0123" + std::to_string(n)) + "\r\n";
        bytes += callLine(0, "555").replace(19, 3, "1O1") + "\r\n"; // fourteenth, malformed
        bytes += "   \t \r\n";    // blank: neither shown nor stored
        bytes += "12/11/26 10:1"; // partial
        QVERIFY(pty.send(bytes));
        // One tick consumes everything sent so far; with lines written, the status shows the
        // database message.
        w.pollTick();
        QCOMPARE(w.statusText(), QStringLiteral("Запись в базу данных <<>>"));

        QStringList items = listItems(w);
        // Of the fourteen lines shown, 12 remain. The expected order keeps 101 and 102 first and
        // continues at 105, so 103 and 104 are the ones no longer listed, and the malformed line
        // is the last item.
        QCOMPARE(items.size(), 12);
        QCOMPARE(items[0], QString::fromStdString(callLine(101, "<I>01231")));
        QCOMPARE(items[1], QString::fromStdString(callLine(102, "<I>01232")));
        QCOMPARE(items[2], QString::fromStdString(callLine(105, "<I>01235")));
        QVERIFY(items[11].contains(QStringLiteral("1O1")));

        // DIAL holds the thirteen well-formed calls. BUFFER holds one row: the blank line is
        // ignored and the partial is still pending, so that row can only come from the malformed
        // line.
        QCOMPARE(rowCount(path_, "DIAL"), 13);
        QCOMPARE(rowCount(path_, "BUFFER"), 1);
        kvo::Database db(QDir(path_).filePath(QStringLiteral("Base")).toStdString());
        // Worked conversion of the 103 line: date 12/11/26 becomes 11.12.2026, 10:15AM becomes
        // 10:15:00, the dial's "<I>" becomes "In", and 00:01'23 becomes 00:01:23.
        auto rows = db.queryAll(
            "SELECT DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM DIAL WHERE EXT = 103");
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(rows[0][0] + "|" + rows[0][1] + "|" + rows[0][2] + "|" +
                                        rows[0][3] + "|" + rows[0][4] + "|" + rows[0][5] + "|" +
                                        rows[0][6]),
                 QStringLiteral("11.12.2026|10:15:00|103|01|In01233|00:01:23|NA"));

        // A tick without bytes only announces itself.
        w.pollTick();
        QCOMPARE(w.statusText(), QStringLiteral("Прием данных >>>"));

        // SCREENSHOT_DIR is a compile-time string macro; only the save's success is checked, not
        // the picture.
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/terminal.png")));

        // The partial line survives "Стоп" and "Запись" and is completed by what follows.
        w.findChild<QPushButton *>(QStringLiteral("button52"))->click();
        QCOMPARE(w.statusText(), QStringLiteral("Порт закрыт"));
        checkReadingState(w, false);
        // Stop leaves the 13 unterminated characters in the assembler instead of storing or
        // discarding them.
        QCOMPARE(QString::fromStdString(w.assembler().pending()), QStringLiteral("12/11/26 10:1"));
        w.pressRecord();
        // substr(13) sends a call line from column 14 on. Joined to the pending 13 characters, it
        // gives exactly callLine(120, "321"), and a lone "\r" is enough to end the line.
        QVERIFY(pty.send(callLine(120, "321").substr(13) + "\r"));
        w.pollTick();
        QCOMPARE(listItems(w).last(), QString::fromStdString(callLine(120, "321")));
        // 14 = the thirteen earlier calls plus the joined line.
        QCOMPARE(rowCount(path_, "DIAL"), 14);
    }

    // A serial driver drops unread input on the last close (a pseudo-terminal keeps it, so only
    // the timing shows here): what arrived since the last tick is read before "Стоп" closes the
    // port, and an unfinished line still waits for its end.
    void stopReadsWhatHasArrived() {
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.pressRecord();
        QVERIFY(w.portOpen());
        ::close(pty.slave); // the terminal is left the line's only holder
        pty.slave = -1;
        QVERIFY(pty.send(callLine(101, "321") + "\r\n12/11"));
        QTest::qWait(200); // the pseudo-terminal hands the bytes on asynchronously
        w.pressStop();
        QCOMPARE(w.statusText(), QStringLiteral("Порт закрыт"));
        // Exactly one item and one DIAL row, both the completed line; the trailing "12/11" had no
        // line end.
        QCOMPARE(listItems(w), QStringList{QString::fromStdString(callLine(101, "321"))});
        QCOMPARE(rowCount(path_, "DIAL"), 1);
        QCOMPARE(w.assembler().pending(), std::string("12/11"));
    }

    void openFailuresKeepTheClosedState() {
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow first;
        first.pressRecord();
        QVERIFY(first.portOpen());

        // A second copy on the same line, a missing device, and no port selected.
        TermWindow second;
        second.pressRecord();
        // The reason is the system's, in the user's words (it used to be missing).
        QCOMPARE(second.statusText(), QStringLiteral("Ошибка открытия порта: порт занят"));
        // A failed open leaves the window stopped, with no port and the controls as when idle.
        QVERIFY(!second.portOpen());
        checkReadingState(second, false);

        setDevice(path_, "/nonexistent/ttyS0");
        TermWindow missing;
        missing.pressRecord();
        QCOMPARE(missing.statusText(),
                 QStringLiteral("Ошибка открытия порта: нет такого устройства"));
        // openFailedStatus maps an errno value to the status text; EACCES is checked by calling it
        // directly, with no device opened.
        QCOMPARE(kvo::term::openFailedStatus(EACCES),
                 QStringLiteral("Ошибка открытия порта: нет прав доступа"));
        checkReadingState(missing, false);

        setDevice(path_, pty.path);
        // The first window releases the line before the last window tries, so the failure below
        // can only come from the cleared port choice.
        first.pressStop();
        TermWindow none;
        // Index -1 leaves no port chosen; the status is then the bare prefix with no reason after
        // it.
        none.findChild<QComboBox *>(QStringLiteral("combo5"))->setCurrentIndex(-1);
        none.pressRecord();
        QCOMPARE(none.statusText(), QStringLiteral("Ошибка открытия порта"));
        checkReadingState(none, false);
    }

    void closingWhileReadingSavesAndReleasesThePort() {
        Pty pty;
        setDevice(path_, pty.path);
        // 9 lies outside combo2's list; after close it is written back as -1, the no-selection
        // index.
        ini().writeInteger("Terminal", "combo2", 9);
        auto w = std::make_unique<TermWindow>();
        w->show();
        w->findChild<QComboBox *>(QStringLiteral("combo4"))->setCurrentIndex(2);
        w->pressRecord();
        QVERIFY(w->portOpen());
        // Closing while reading must emit finished once, close the port, stop polling and write
        // every combo's current index to the Terminal section.
        QSignalSpy finished(w.get(), &TermWindow::finished);
        QVERIFY(w->close());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!w->portOpen());
        QVERIFY(!w->pollingActive());
        // combo2's out-of-range 9 came back as -1, combo4's change to 2 was saved, and the rest
        // are 0. A default of 99 would show a key that was never written.
        const int expected[5] = {0, -1, 0, 2, 0};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ini().readInteger("Terminal", "combo" + std::to_string(i + 1), 99),
                     expected[i]);
        // Succeeds only if the closed window released the line; openFailuresKeepTheClosedState
        // shows that a held line is refused.
        kvo::term::SerialPort again;
        QVERIFY(again.open(pty.path, {}));
    }

    // Only lower-case words among the first two arguments act: "hide" hides, and "auto" opens the
    // port. Capitals, and "auto" as a third word, change nothing.
    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("hide auto") << QStringList{"hide", "auto"} << true << true;
        QTest::newRow("auto") << QStringList{"auto"} << true << false;
        QTest::newRow("capitals") << QStringList{"AUTO", "HIDE"} << false << false;
        QTest::newRow("third word") << QStringList{"x", "y", "auto"} << false << false;
    }
    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, opened);
        QFETCH(bool, hidden);
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.show();
        // Arguments are applied to a window that is already shown, so "hide" acts on a visible
        // window.
        w.applyArguments(args);
        QCOMPARE(w.portOpen(), opened);
        // Where the desktop has no tray the window is minimised rather than lost.
        QTRY_COMPARE(!w.isVisible() || w.isMinimized(), hidden);
    }

    // Trigger and Context restore a hidden window; DoubleClick does not.
    void trayClickRestores() {
        TermWindow w;
        w.show();
        for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
            w.pressHide();
            QTRY_VERIFY(!w.isVisible() || w.isMinimized());
            // The tray's activated signal is emitted from the test itself, so no real tray
            // interaction is needed.
            emit w.trayIcon()->activated(reason);
            QTRY_VERIFY(w.isVisible() && !w.isMinimized());
        }
        w.pressHide();
        emit w.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        // QTRY cannot wait for something not to happen, so a fixed 50 ms gives a queued restore
        // time to show before the negative check.
        QTest::qWait(50);
        QVERIFY(!w.isVisible() || w.isMinimized());
    }

    // The editor comes from the library, which is unloaded again after each call: reading must
    // go on unharmed afterwards.
    void settingsOpensTheLayoutEditor() {
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.show();
        // Two rounds show that the editor opens again after the first dialog is closed.
        for (int round = 0; round < 2; ++round) {
            QString caption;
            // The dialog's modal loop blocks inside click(), so the check runs from a 20 ms timer
            // in that nested loop. It records the first visible modal widget's title and presses
            // Escape, which lets click() return.
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, [&] {
                if (QWidget *dlg = QApplication::activeModalWidget(); dlg && dlg->isVisible()) {
                    poll.stop();
                    caption = dlg->windowTitle();
                    QTest::keyClick(dlg, Qt::Key_Escape);
                }
            });
            poll.start(20);
            w.findChild<QPushButton *>(QStringLiteral("button54"))->click();
            QCOMPARE(caption, QStringLiteral("Настройка фильтра"));
        }
        // A line stored after the two editor rounds shows that reading still works.
        w.pressRecord();
        QVERIFY(pty.send(callLine(101, "321") + "\r"));
        w.pollTick();
        QCOMPARE(rowCount(path_, "DIAL"), 1);
    }

    // "Администр." starts the administrator program of the program directory, from any state.
    void adminStartsTheAdministratorProgram() {
        // The installed KVO_view is replaced by a shell script that appends its argument count
        // ($#) to a marker file, so the test sees both that it started and with how many
        // parameters.
        const QString program = QDir(path_).filePath(QStringLiteral("KVO_view"));
        const QString marker = QDir(path_).filePath(QStringLiteral("started"));
        QFile::remove(program);
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$#\" >> '%1'\n").arg(marker).toUtf8());
        script.close();
        // Owner execute permission lets the window run the script.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.show();
        w.pressRecord();
        QVERIFY(w.portOpen());
        w.findChild<QPushButton *>(QStringLiteral("button55"))->click();
        QFile started(marker);
        // The script runs in a separate process, so the marker is awaited rather than checked at
        // once.
        QTRY_VERIFY(started.exists() && started.size() > 0);
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll(), QByteArray("0\n")); // no parameters
        // Starting the program leaves the open port and reading as they were.
        QVERIFY(w.portOpen());
    }

    // The exchange on the network: the port list shows the source, the line settings step
    // aside, the lines are stored as from the port, and a drop is said and retried.
    // A line the library can keep nowhere (no database, no Temp/ for Lost.log) is not dropped:
    // reading pauses and the line is tried again until it is kept, shown in the list once.
    void aLineKeptNowhereIsHeldAndTriedAgain() {
        Pty pty;
        setDevice(path_, pty.path);
        TermWindow w;
        w.pressRecord();
        QVERIFY(w.portOpen());
        QDir dir(path_);
        // Each folder is renamed to .away and replaced by an empty plain file of the same name, so
        // nothing can be created inside Base or Temp; the .away copies keep the installed
        // contents.
        for (const char *sub : {"Base", "Temp"}) {
            QVERIFY(dir.rename(QLatin1String(sub), QLatin1String(sub) + QStringLiteral(".away")));
            QFile blocker(dir.filePath(QLatin1String(sub))); // a file where the folder belongs
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Two lines are sent but only the first is listed: reading pauses on the line that cannot
        // be kept, so the second waits behind it.
        QVERIFY(pty.send(callLine(101, "321") + "\r\n" + callLine(102, "322") + "\r\n"));
        w.pollTick();
        QVERIFY2(w.statusText().startsWith(QStringLiteral("Ошибка записи: строка не сохранена")),
                 qPrintable(w.statusText()));
        QCOMPARE(listItems(w).size(), 1);
        QTest::qWait(700); // a retry or two while nothing can be kept
        // The blocking files are removed and the folders renamed back. The retry must then store
        // both lines in order, leave BUFFER empty and write no Lost.log.
        for (const char *sub : {"Base", "Temp"}) {
            QVERIFY(dir.remove(QLatin1String(sub)));
            QVERIFY(dir.rename(QLatin1String(sub) + QStringLiteral(".away"), QLatin1String(sub)));
        }
        // Up to 15 s for the retry to store both lines.
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), 2, 15000);
        QCOMPARE(listItems(w), (QStringList{QString::fromStdString(callLine(101, "321")),
                                            QString::fromStdString(callLine(102, "322"))}));
        QCOMPARE(rowCount(path_, "BUFFER"), 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Temp/Lost.log"))));
    }

    void networkSourceIsReadLikeThePort() {
        Listener exchange;
        const std::string address = "tcp://127.0.0.1:" + std::to_string(exchange.port);
        setDevice(path_, address);
        // device3 has no port number and device4 names a port nobody listens on; they become
        // entries 2 and 3 of combo5, used for the failure cases below.
        ini().writeString("Terminal", "device3", "tcp://pbx.office");
        ini().writeString("Terminal", "device4", "tcp://127.0.0.1:" + std::to_string(unusedPort()));
        TermWindow w;
        w.show();
        auto *ports = w.findChild<QComboBox *>(QStringLiteral("combo5"));
        // Entries carry a leading space. Entry 1 is a serial port, and choosing it enables the
        // line settings that a network source disables.
        QCOMPARE(ports->itemText(0), QString::fromStdString(" " + address));
        QCOMPARE(ports->itemText(1), QStringLiteral(" Порт COM2"));
        for (auto name : {"combo1", "combo2", "combo3", "combo4"})
            QVERIFY(!enabled(w, name));
        ports->setCurrentIndex(1);
        QVERIFY(enabled(w, "combo1"));
        ports->setCurrentIndex(0);

        w.pressRecord();
        checkReadingState(w, true);
        QCOMPARE(w.statusText(), QString::fromStdString("Соединение с " + address.substr(6) + "…"));
        int conn = -1;
        QTRY_VERIFY(accepted(exchange, conn));
        QTRY_VERIFY(
            w.statusText().startsWith(QStringLiteral("Соединение установлено: 127.0.0.1:")));
        std::string bytes;
        for (int n = 1; n <= 3; ++n)
            bytes += callLine(100 + n, "8916000000" + std::to_string(n)) + "\r\n";
        // Three full lines and the first 30 characters of a fourth, which stays unfinished until
        // the connection drops.
        QVERIFY(sendAll(conn, bytes + callLine(104, "555").substr(0, 30)));
        QTRY_COMPARE(rowCount(path_, "DIAL"), 3);
        QCOMPARE(listItems(w).size(), 3);
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QVERIFY(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/terminal_network.png")));

        // The half line sent before the drop is journalled alone, never glued to what follows.
        ::close(conn);
        // Closing the accepted socket is seen as a drop, and the status announces a retry after 1
        // s.
        QTRY_COMPARE(w.statusText(), QStringLiteral("Соединение разорвано; повтор через 1 с"));
        // Exactly one row appears in BUFFER: the unfinished 30 characters.
        QCOMPARE(rowCount(path_, "BUFFER"), 1);
        conn = -1;
        // The window reconnects without being asked; a new accept within 5 s proves the retry, and
        // the line sent over it becomes the fourth DIAL row.
        QTRY_VERIFY_WITH_TIMEOUT(accepted(exchange, conn), 5000);
        QVERIFY(sendAll(conn, callLine(105, "321") + "\r\n"));
        QTRY_COMPARE(rowCount(path_, "DIAL"), 4);
        ::close(conn);

        w.pressStop();
        QCOMPARE(w.statusText(), QStringLiteral("Порт закрыт"));
        // After Stop, the network source again keeps combo1 disabled, while the port choice and
        // button51 are available.
        QVERIFY(!enabled(w, "combo1") && enabled(w, "combo5") && enabled(w, "button51"));

        // A malformed source, a refused connection, and a source another reader holds.
        ports->setCurrentIndex(2);
        w.pressRecord();
        QCOMPARE(w.statusText(), QStringLiteral("Неверный адрес источника: tcp://pbx.office"));
        checkReadingState(w, false);
        ports->setCurrentIndex(3);
        w.pressRecord();
        // A refused connection is reported with the same 1 s retry suffix as a drop.
        QTRY_VERIFY(w.statusText().startsWith(QStringLiteral("Соединение отвергнуто: 127.0.0.1:")));
        QVERIFY(w.statusText().endsWith(QStringLiteral("; повтор через 1 с")));
        w.pressStop();
        ports->setCurrentIndex(0);
        w.pressRecord();
        TermWindow second;
        second.pressRecord();
        // The first window is reading the listener's address again, so a second window naming the
        // same source is refused and stays stopped.
        QCOMPARE(second.statusText(),
                 QString::fromStdString("Источник занят другой программой: " + address));
        QVERIFY(enabled(second, "button51") && !enabled(second, "button52"));
    }

    // A burst is stored in slices between the window's events, in order and whole.
    void burstKeepsTheWindowResponsive() {
        Listener exchange;
        setDevice(path_, "tcp://127.0.0.1:" + std::to_string(exchange.port));
        TermWindow w;
        w.show();
        w.pressRecord();
        int conn = -1;
        QTRY_VERIFY(accepted(exchange, conn));
        // 300 lines with extensions 100 + n % 400 (100 to 399) and dials 89160000000 + n, distinct
        // so the stored order can be checked row by row.
        const int lines = 300;
        std::string bytes;
        for (int n = 0; n < lines; ++n)
            bytes += callLine(100 + n % 400, std::to_string(89160000000LL + n)) + "\r\n";
        // A 20 ms timer counts how often the event loop gets to run while the burst is stored.
        int ticks = 0;
        QTimer clock;
        connect(&clock, &QTimer::timeout, this, [&] { ++ticks; });
        clock.start(20);
        QVERIFY(sendAll(conn, bytes));
        QTRY_COMPARE_WITH_TIMEOUT(rowCount(path_, "DIAL"), lines, 60000);
        // Far more than the one tick a window blocked for the whole burst would see.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        kvo::Database db(QDir(path_).filePath(QStringLiteral("Base")).toStdString());
        // Ordered by AVT, row n must hold dial 89160000000 + n, the order in which the lines were
        // sent.
        auto rows = db.queryAll("SELECT DIAL FROM DIAL ORDER BY AVT");
        for (int n = 0; n < lines; ++n)
            QCOMPARE(rows[n][0], std::to_string(89160000000LL + n));
        ::close(conn);
    }

    void withoutTheLibraryNothingIsStoredOrSaved() {
        QVERIFY(QFile::remove(QDir(path_).filePath(QStringLiteral("Kvo_dll.so"))));
        // Without the library, the stored 2 is not applied (the window starts at index 0) and is
        // still 2 after close.
        ini().writeInteger("Terminal", "combo1", 2);
        Pty pty;
        setDevice(path_, pty.path);
        {
            TermWindow w;
            QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("combo1"))->currentIndex(), 0);
            w.pressSettings(); // a silent no-op
            w.pressRecord();
            QVERIFY(pty.send(callLine(101, "321") + "\r"));
            w.pollTick();
            // The line is listed and the status reads as when storing, yet DIAL stays empty.
            QCOMPARE(listItems(w).size(), 1);
            QCOMPARE(w.statusText(), QStringLiteral("Запись в базу данных <<>>"));
            w.close();
        }
        QCOMPARE(rowCount(path_, "DIAL"), 0);
        QCOMPARE(ini().readInteger("Terminal", "combo1", 99), 2);
    }
};

// QTEST_MAIN builds the main() that creates a QApplication and runs every private slot, with init
// before each one.
QTEST_MAIN(TermWindowTest)
#include "tst_term_window.moc"
