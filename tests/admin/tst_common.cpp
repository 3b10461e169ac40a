// Literal writers, input tests, adjusters, the error log, Kvo_main.ini accessors, the message
// window and the combo box with hidden values.
#include "admin_fixture.h"
#include "codec.h"
#include "ini_file.h"
#include "routines.h"
#include "twcombo.h"

#include <QApplication>
#include <QRegularExpression>

using namespace kvo::admin;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

// The function under test is a column of the table, so a row cannot name a function that does
// not exist.
using LiteralWriter = QString (*)(const QString &);
using InputTest = bool (*)(const QString &);

// initTestCase pins the Russian locale and installs the fixture's default answerer. cleanup fails
// a test if any message window appeared that the test did not take back.
class CommonTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        kvo::admintest::pinRussianLocale();
        kvo::admintest::installDefaultAnswerer();
    }
    void cleanup() {
        const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
    }

    void literalWriters_data();
    void literalWriters();
    void dateAndTimeWritersRefuseBadText();
    void inputTests_data();
    void inputTests();
    void decimalSeparatorFollowsLocale();
    void adjusters();
    void pipeField_data();
    void pipeField();
    void errorLogEntries();
    void errorLogWithoutTempFolderFails();
    void configAccessors();
    void infoModes_data();
    void infoModes();
    void questionAnswers();
    void unansweredModalWindowDoesNotWait();
    void infoClosesWhenDeactivatedAndByCloseRoutine();
    void infoDragMovesWindow();
    void noticeOverModalDialogTakesClicks();
    void comboHiddenValues();
};

// sqlText quotes any non-empty text as it stands and doubles apostrophes, so injected quotes stay
// inside the literal. sqlRaw gives a trimmed signed number or NULL. sqlNumber drops grouping
// blanks and turns only the first comma into a point, as "1,2,3" becomes "1.2,3". sqlDate turns
// D.M.YYYY into a quoted ISO date, and sqlTime pads hh:mm with seconds. Empty masks give NULL.
void CommonTest::literalWriters_data() {
    QTest::addColumn<LiteralWriter>("writer");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("text empty")                     << &sqlText   << ""                 << "NULL";
    QTest::newRow("text blank")                     << &sqlText   << " "                << "' '";
    QTest::newRow("text untrimmed")                 << &sqlText   << " a b "            << "' a b '";
    QTest::newRow("text apostrophe doubled")        << &sqlText   << "O'Neil"           << "'O''Neil'";
    QTest::newRow("text injection stays a literal") << &sqlText   << "x' OR '1'='1"     << "'x'' OR ''1''=''1'";
    QTest::newRow("raw empty")                      << &sqlRaw    << ""                 << "NULL";
    QTest::newRow("raw integer")                    << &sqlRaw    << "42"               << "42";
    QTest::newRow("raw signed decimal")             << &sqlRaw    << "-3.25"            << "-3.25";
    QTest::newRow("raw statement refused")          << &sqlRaw    << "1 OR 1=1"         << "NULL";
    // What the count test accepts must not turn into NULL.
    QTest::newRow("raw blanks around")              << &sqlRaw    << " 12 "             << "12";
    QTest::newRow("raw leading blank")              << &sqlRaw    << " 5"               << "5";
    QTest::newRow("raw tab and blank")              << &sqlRaw    << "\t-7 "            << "-7";
    QTest::newRow("raw blanks only")                << &sqlRaw    << "   "              << "NULL";
    QTest::newRow("raw blank inside refused")       << &sqlRaw    << "1 2"              << "NULL";
    QTest::newRow("number grouped comma")           << &sqlNumber << "1 234,5"          << "1234.5";
    QTest::newRow("number first comma only")        << &sqlNumber << "1,2,3"            << "1.2,3";
    QTest::newRow("number empty")                   << &sqlNumber << ""                 << "NULL";
    QTest::newRow("number blanks only")             << &sqlNumber << "   "              << "NULL";
    QTest::newRow("number with statement")          << &sqlNumber << "1;DROP TABLE EXT" << "NULL";
    QTest::newRow("date filled")                    << &sqlDate   << "05.03.2009"       << "'2009-03-05'";
    QTest::newRow("date short day")                 << &sqlDate   << "5.3.2009"         << "'2009-03-05'";
    QTest::newRow("date empty mask")                << &sqlDate   << "  .  .    "       << "NULL";
    QTest::newRow("time full")                      << &sqlTime   << "14:07:09"         << "'14:07:09'";
    QTest::newRow("time hh:mm")                     << &sqlTime   << "9:05"             << "'09:05:00'";
    QTest::newRow("time empty mask")                << &sqlTime   << "  :  "            << "NULL";
    // clang-format on
}

void CommonTest::literalWriters() {
    QFETCH(LiteralWriter, writer);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The function under test comes from the row, so one test body covers every writer.
    QCOMPARE(writer(input), expected);
}

// An impossible date (31 February) or hour (25) throws invalid_argument instead of giving NULL.
void CommonTest::dateAndTimeWritersRefuseBadText() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sqlDate("31.02.2024"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sqlTime("25:00"));
}

// The isBad tests return true for bad input. A count accepts leading zeros and surrounding blanks
// but refuses negatives and 2147483648, one past the largest 32-bit int. An amount takes either
// separator and refuses negatives. isEmptyText is true only for "". A mask test is true once any
// digit is typed.
void CommonTest::inputTests_data() {
    QTest::addColumn<InputTest>("test");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("expected");
    // clang-format off
    QTest::newRow("empty: nothing")       << &isEmptyText    << ""             << true;
    QTest::newRow("empty: blank is text") << &isEmptyText    << " "            << false;
    QTest::newRow("date ok")              << &isBadDate      << " 29.02.2024 " << false;
    QTest::newRow("date not leap")        << &isBadDate      << "29.02.2023"   << true;
    QTest::newRow("date letters")         << &isBadDate      << "abc"          << true;
    QTest::newRow("time hh:mm:ss")        << &isBadTime      << "23:59:59"     << false;
    QTest::newRow("time hh:mm")           << &isBadTime      << "07:30"        << false;
    QTest::newRow("time bad")             << &isBadTime      << "24:00"        << true;
    QTest::newRow("count empty")          << &isBadCount     << ""             << true;
    QTest::newRow("count letters")        << &isBadCount     << "abc"          << true;
    QTest::newRow("count negative")       << &isBadCount     << "-5"           << true;
    QTest::newRow("count leading zeros")  << &isBadCount     << "007"          << false;
    QTest::newRow("count blanks around")  << &isBadCount     << " 12 "         << false;
    QTest::newRow("count beyond 32 bits") << &isBadCount     << "2147483648"   << true;
    QTest::newRow("amount with point")    << &isBadAmount    << "12.50"        << false;
    QTest::newRow("amount with comma")    << &isBadAmount    << "12,50"        << false;
    QTest::newRow("amount negative")      << &isBadAmount    << "-1"           << true;
    QTest::newRow("amount letters")       << &isBadAmount    << "1x"           << true;
    QTest::newRow("date mask untouched")  << &dateMaskFilled << "  .  .    "   << false;
    QTest::newRow("date mask with day")   << &dateMaskFilled << "12.  .    "   << true;
    QTest::newRow("time mask untouched")  << &timeMaskFilled << "  :  "        << false;
    QTest::newRow("time mask with hour")  << &timeMaskFilled << "10:  "        << true;
    // clang-format on
}

void CommonTest::inputTests() {
    QFETCH(InputTest, test);
    QFETCH(QString, input);
    QFETCH(bool, expected);
    QCOMPARE(test(input), expected);
}

// Under the Russian locale regionalDecimal trims the text and gives a comma; under the C locale it
// gives a point. isBadAmount still accepts a comma there. The default locale is process-wide, so
// it is pinned back to Russian at the end.
void CommonTest::decimalSeparatorFollowsLocale() {
    QVERIFY(decimalIsComma());
    QCOMPARE(regionalDecimal(" 12.50 "), QString("12,50"));
    QLocale::setDefault(QLocale::c());
    QVERIFY(!decimalIsComma());
    QCOMPARE(regionalDecimal("12,50"), QString("12.50"));
    QVERIFY(!isBadAmount("12,50"));
    kvo::admintest::pinRussianLocale();
}

void CommonTest::adjusters() {
    // Tabs, blanks and line ends are trimmed, inner apostrophes become blanks and the outer ones
    // go: "'O'Neil'" becomes "O Neil".
    QCOMPARE(cleanApostrophes("\t 'O'Neil' \r\n"), QString("O Neil"));
    QCOMPARE(dayText(QDate(2009, 3, 5)), QString("05.03.2009"));
}

// A field is text followed by '|', so text after the last bar is none. Field numbers 0 and 1 both
// mean the first field, and a field past the end or an empty one gives "". Fields are trimmed.
void CommonTest::pipeField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("third of three") << "a|b|c|" << 3 << "c";
    QTest::newRow("tail is no field") << "a|b|c" << 3 << "";
    QTest::newRow("zero is first") << " a |b|" << 0 << "a";
    QTest::newRow("one is first") << "a|b|" << 1 << "a";
    QTest::newRow("beyond the fields") << "a|b|" << 5 << "";
    QTest::newRow("empty field") << "a||c|" << 2 << "";
    QTest::newRow("trimmed") << "a|  b  |" << 2 << "b";
}

void CommonTest::pipeField() {
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(kvo::admin::pipeField(text, n), expected);
}

// Each entry is a stamp line "-- dd.mm.yy hh:mm --" followed by its text. Lines end in CR LF and
// the file is in CP1251. The CR LF inside the second entry makes it two lines: 1 + 1 + 1 + 2
// lines, plus the empty rest, gives 6.
void CommonTest::errorLogEntries() {
    ProgramDir dir;
    QVERIFY(dir.ok());
    writeErrorLog("Первая ошибка");
    writeErrorLog("Вторая\r\nSELECT * FROM X");
    const QString log = QString::fromStdString(kvo::cp1251ToUtf8(dir.errorLog().toStdString()));
    const QStringList lines = log.split("\r\n");
    QCOMPARE(lines.size(), 6); // five lines and the empty rest after the last CR LF
    static const QRegularExpression stamp("^-- \\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d --$");
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QCOMPARE(lines[1], QString("Первая ошибка"));
    QVERIFY(stamp.match(lines[2]).hasMatch());
    QCOMPARE(lines[3], QString("Вторая"));
    QCOMPARE(lines[4], QString("SELECT * FROM X"));
    // Both entries carry the same stamp only if the minute did not change between them, so the
    // test is skipped otherwise.
    if (lines[0] != lines[2])
        QSKIP("the minute turned between the two entries");
    QCOMPARE(lines[0], lines[2]);
}

void CommonTest::errorLogWithoutTempFolderFails() {
    ProgramDir dir;
    // The log is written under Temp, so without that folder writeErrorLog throws runtime_error.
    QVERIFY(QDir(dir.file("Temp")).removeRecursively());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeErrorLog("x"));
}

void CommonTest::configAccessors() {
    ProgramDir dir;
    // With no ini file the settings fall back to table DIAL, no delay, 0 seconds and code "8".
    QFile(dir.file("Kvo_main.ini")).remove();
    loadActiveTable();
    loadTarifSettings();
    QCOMPARE(program().activeTable, QString("DIAL"));
    QCOMPARE(program().delayYes, false);
    QCOMPARE(program().delaySec, 0);
    QCOMPARE(program().mkod, QString("8"));

    kvo::IniFile ini(dir.file("Kvo_main.ini").toStdString());
    ini.writeStrings({{"Tarifikator", "DelayYes", "1"},
                      {"Tarifikator", "DelaySec", "7"},
                      {"Tarifikator", "Mkod", "9"}});
    loadTarifSettings();
    QCOMPARE(program().delayYes, true);
    QCOMPARE(program().delaySec, 7);
    QCOMPARE(program().mkod, QString("9"));

    // saveActiveTable updates memory and writes MAIN/Active in the same file.
    saveActiveTable("DIAL4");
    QCOMPARE(program().activeTable, QString("DIAL4"));
    QCOMPARE(QString::fromStdString(ini.readString("MAIN", "Active", "")), QString("DIAL4"));

    // A refused write keeps the name in memory (a folder in the file's place refuses it,
    // even for root).
    QVERIFY(QFile::remove(dir.file("Kvo_main.ini")));
    QVERIFY(QDir(dir.path()).mkdir("Kvo_main.ini"));
    QVERIFY_THROWS_EXCEPTION(kvo::IniWriteError, saveActiveTable("DIAL5"));
    QCOMPARE(program().activeTable, QString("DIAL4"));
}

// For each mode: whether Ok and Yes/No show, whether the button strip shows, and which of the two
// pictures shows.
void CommonTest::infoModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("yesNo");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("rightPicture");
    QTest::newRow("progress") << int(InfoProgress) << false << false << false << false;
    QTest::newRow("notice") << int(InfoNotice) << true << false << true << false;
    QTest::newRow("modal notice") << int(InfoModalNotice) << true << false << true << false;
    QTest::newRow("question") << int(InfoQuestion) << false << true << true << true;
}

void CommonTest::infoModes() {
    QFETCH(int, mode);
    QFETCH(bool, ok);
    QFETCH(bool, yesNo);
    QFETCH(bool, strip);
    QFETCH(bool, rightPicture);
    TFinfo w("Заголовок", "Текст сообщения", mode);
    w.show();
    QCOMPARE(w.windowTitle(), QString("Информация"));
    QCOMPARE(w.BOk->isVisible(), ok);
    QCOMPARE(w.BYes->isVisible(), yesNo);
    QCOMPARE(w.BNo->isVisible(), yesNo);
    QCOMPARE(w.Pbuttons->isVisible(), strip);
    QCOMPARE(w.Ipicture2->isVisible(), rightPicture);
    QCOMPARE(w.Ipicture1->isVisible(), !rightPicture);
    QCOMPARE(w.width(), 370);
    // Only the progress form is lower than 191, since it has no button strip.
    QVERIFY(mode == InfoProgress ? w.height() < 191 : w.height() == 191);
    QCOMPARE(w.Lcaption->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(w.Lcaption->size(), QSize(234, 47));
    QCOMPARE(w.Ltext->size(), QSize(337, 85));
    // The default button is Yes for a question and Ok otherwise, so Enter answers Yes or closes a
    // notice.
    QVERIFY(w.BYes->isDefault() == (mode == InfoQuestion));
    QVERIFY(w.BOk->isDefault() == (mode != InfoQuestion));
    QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
    if (mode == InfoModalNotice || mode == InfoQuestion)
        w.grab().save(
            kvo::admintest::screenshotPath(mode == InfoQuestion ? "info_question" : "info_notice"));
    w.close();
}

// The hook acts on the window once it is shown. showInfo returns true only for Yes, by click or by
// Return on Yes. No, Escape, closing unanswered and a notice's Ok all give false.
void CommonTest::questionAnswers() {
    struct Case {
        const char *name;
        std::function<void(TFinfo &)> act;
        int mode;
        bool expected;
    };
    const QList<Case> cases = {
        {"yes", [](TFinfo &w) { w.BYes->click(); }, InfoQuestion, true},
        {"no", [](TFinfo &w) { w.BNo->click(); }, InfoQuestion, false},
        {"escape", [](TFinfo &w) { QTest::keyClick(&w, Qt::Key_Escape); }, InfoQuestion, false},
        {"enter is yes", [](TFinfo &w) { QTest::keyClick(w.BYes, Qt::Key_Return); }, InfoQuestion,
         true},
        {"closed unanswered", [](TFinfo &) {}, InfoQuestion, false},
        {"ok of a notice", [](TFinfo &w) { w.BOk->click(); }, InfoModalNotice, false},
    };
    for (const Case &c : cases) {
        TFinfo::testHook = c.act;
        const bool answer = showInfo("Внимание", "Вопрос?", c.mode);
        // The default answerer is put back before the comparison, so a failed case does not leave
        // its hook for the next one.
        kvo::admintest::installDefaultAnswerer();
        QCOMPARE(answer, c.expected);
    }
}

void CommonTest::unansweredModalWindowDoesNotWait() {
    // No answerer of the test's own: the fixture's default one closes the window and keeps it.
    QCOMPARE(showInfo("Внимание", "Вопрос?", InfoQuestion), false);
    // The default answerer records "caption: text". Taking the list empties it, so cleanup passes.
    QCOMPARE(kvo::admintest::takeUnexpectedInfos(), QStringList{"Внимание: Вопрос?"});
}

// A question that loses activation to another window closes and counts as "no".
void CommonTest::infoClosesWhenDeactivatedAndByCloseRoutine() {
    // A question loses the activation to another window: it closes, answered "no".
    QWidget other;
    other.resize(200, 100);
    TFinfo::testHook = [&other](TFinfo &w) {
        QVERIFY(QTest::qWaitForWindowActive(&w));
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!w.isVisible());
    };
    const bool answer = showInfo("Внимание", "Вопрос?", InfoQuestion);
    kvo::admintest::installDefaultAnswerer();
    QCOMPARE(answer, false);

    // The close routine takes the progress form created last away.
    InfoAnswerer info;
    // A progress form does not wait for an answer, so the test goes on while it is still shown.
    showInfo("Внимание", "Выполняется запрос в базу данных..", InfoProgress);
    QPointer<TFinfo> progress;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *i = qobject_cast<TFinfo *>(w); i && i->isVisible())
            progress = i;
    QVERIFY(progress);
    closeInfo();
    // The QPointer going null shows closeInfo deleted the form rather than hiding it. A second
    // call, with nothing left, must do nothing.
    QTRY_VERIFY(!progress);
    closeInfo(); // nothing left to close
}

void CommonTest::infoDragMovesWindow() {
    TFinfo w("Заголовок", "Текст", InfoNotice);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint before = w.pos();
    // The press at (10, 10) and the move to (50, 40) with the left button held should shift the
    // window by (40, 30).
    QTest::mousePress(w.Ltext, Qt::LeftButton, {}, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 40), w.Ltext->mapToGlobal(QPointF(50, 40)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(w.Ltext, &move);
    QTest::mouseRelease(w.Ltext, Qt::LeftButton, {}, QPoint(50, 40));
    QTRY_COMPARE(w.pos(), before + QPoint(40, 30));
}

void CommonTest::noticeOverModalDialogTakesClicks() {
    // A notice shown from a modal dialog (as the call tables show one) must not be blocked by
    // that dialog: its "Ok" is clicked through the window system, as a person would.
    QDialog modal;
    bool closedByClick = false;
    // The zero timer fires inside modal.exec(), so the notice is shown while the dialog is modal.
    QTimer::singleShot(0, &modal, [&] {
        TFinfo::testHook = [&](TFinfo &w) {
            QPointer<TFinfo> g(&w);
            // The click goes to the native window, so modal blocking would stop it as it would
            // stop a person's click.
            if (QTest::qWaitForWindowExposed(&w))
                QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {},
                                  w.BOk->mapTo(&w, w.BOk->rect().center()));
            // The click counts only if the notice is gone within one second. Otherwise the notice
            // is closed here so that showInfo returns and the dialog can end.
            closedByClick = QTest::qWaitFor([&] { return !g || !g->isVisible(); }, 1000);
            if (g)
                g->close();
        };
        showInfo("Внимание", "Нельзя удалить активную таблицу!", InfoNotice);
        kvo::admintest::installDefaultAnswerer();
        // Closing the dialog ends exec(), and the test then reads the flag.
        modal.close();
    });
    modal.exec();
    QVERIFY(closedByClick);
}

// Hidden values match items by index: item 2 "Зона тарификации" gives "ZONE". Index -1 gives "".
// Setting the property replaces the list; a list shorter than the items gives "" for index 2.
void CommonTest::comboHiddenValues() {
    TWCombo c;
    c.addItems({"Оператор связи", "Сигнатура", "Зона тарификации", "Стоимость"});
    const QStringList hidden = {"CNAME", "SIGN", "ZONE", "TS"};
    c.setHideItems(hidden);
    c.setHideItems(nullptr); // leaves the list as it is
    QCOMPARE(c.HideItems(), hidden);
    c.setCurrentIndex(-1);
    QCOMPARE(c.selectedHidden(), QString());
    c.setCurrentIndex(2);
    QCOMPARE(c.selectedHidden(), QString("ZONE"));
    c.setProperty("HideItems", QStringList{"A"});
    QCOMPARE(c.HideItems(), QStringList{"A"});
    QCOMPARE(c.selectedHidden(), QString()); // the lists are out of step: no value
}

QTEST_MAIN(CommonTest)
#include "tst_common.moc"
