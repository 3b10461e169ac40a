// The main window and the shell's dialogs against a real program directory: connection, menus,
// read-only mode, call tables, the error journal, settings, period and About.
#include "active_table.h"
#include "admin_fixture.h"
#include "ini_file.h"
#include "query_model.h"
#include "routines.h"
#include "tfabout.h"
#include "tfbuffer.h"
#include "tfedial.h"
#include "tfmain.h"
#include "tfnastroi.h"
#include "tfperiod.h"
#include "tfselecttable.h"
#include "window_fixture.h"
#include "wiring.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <dlfcn.h>

using namespace kvo::admin;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;
using kvo::admintest::screenshotPath;
using namespace kvo::admintest::windows;

namespace {

// Reads one key from Kvo_main.ini in the program directory through a fresh kvo::IniFile on every
// call, so it sees what the code under test wrote to disk and not a value held in program(). A
// missing key gives an empty string through the "" default.
QString iniValue(const ProgramDir &dir, const char *section, const char *key) {
    return QString::fromStdString(
        kvo::IniFile(dir.file("Kvo_main.ini").toStdString()).readString(section, key, ""));
}

// Gathers the text of column col from every top-level row, in display order, so a whole table list
// can be compared in one QCOMPARE. An empty tree gives an empty list.
QStringList column(QTreeWidget *list, int col) {
    QStringList r;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        r << list->topLevelItem(i)->text(col);
    return r;
}

// The call-table list inside a TFSelectTable dialog, found by its object name LView1.
QTreeWidget *tableList(QObject *dialog) {
    return child<QTreeWidget>(dialog, "LView1");
}

} // namespace

// Each test slot runs against its own ProgramDir made in init and dropped in cleanup. A test also
// fails when a message reached the default answerer without an InfoAnswerer of its own to take it.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once for the whole class. It pins the locale and today's date to 15.02.2024 so that
    // date texts such as the status date and the period dialog's default month stay stable, then
    // installs the answerer that collects unclaimed messages.
    void initTestCase() {
        kvo::admintest::pinRussianLocale();
        setTodayForTests(QDate(2024, 2, 15));
        kvo::admintest::installDefaultAnswerer();
    }
    // A new program directory per test, so tables, ini values and logs written by one test cannot
    // reach the next.
    void init() {
        dir_ = std::make_unique<ProgramDir>();
        QVERIFY(dir_->ok());
    }
    // Fails the test when any message box text went unclaimed during it, listing the texts joined
    // by "; ".
    void cleanup() {
        dir_.reset();
        const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
    }

    void startConnectsOnFirstTick();
    void disconnectLeavesOnlyConnect();
    void missingDatabaseFolderShowsEngineError();
    void readOnlyOnlyAsExactFirstArgument_data();
    void readOnlyOnlyAsExactFirstArgument();
    void callDetailOnCurrentSearchRow();
    void exportGoesToTheActiveChildOnly();
    void helpOpensTheHelpFile();
    void callTables();
    void damagedCallTableCountsZero();
    void aFileThatIsNoPlainTableNameIsNoTable();
    void callTableSizeCountsItsLog();
    void activeTableIsCheckedBeforeAStatementNamesIt();
    void selectedTableReceivesTheNextCall();
    void journal();
    void journalReadOnly();
    void settings();
    void settingsReadOnly();
    void period();
    void aboutMemory();
    void screenshots();

private:
    // Owned per test; init creates it and cleanup destroys it.
    std::unique_ptr<ProgramDir> dir_;
};

// Checks the state of the main window at start and after its first timer tick: the title, the
// status panels, the enabled menus, and the tooltip and geometry of each toolbar button.
void ShellTest::startConnectsOnFirstTick() {
    auto w = startMain();
    QCOMPARE(w->windowTitle(), QString("KVO Администратор 3.9"));
    QCOMPARE(w->statusPanel(3)->text(), QString("DIAL"));
    QCOMPARE(w->Pdate->text(), QString("15.02.2024"));
    QCOMPARE(w->statusPanel(2)->text(), QString("База:  "));
    // Right after startMain the data module is not yet connected; the connection comes from the
    // first tick of Tim1, which connectedShown then observes.
    QVERIFY(!w->data().connected());
    QVERIFY(connectedShown(*w));
    QCOMPARE(w->statusPanel(4)->text(), dir_->base());
    QCOMPARE(w->Tim1->interval(), 600);
    // Panel 1 holds the date until a tick replaces it with the time, so the QTRY below waits for
    // an HH:MM text.
    QCOMPARE(w->statusPanel(1)->text(), QString("15.02.2024")); // until the next tick
    QTRY_VERIFY(QRegularExpression("^\\d\\d:\\d\\d$").match(w->statusPanel(1)->text()).hasMatch());
    for (const char *m : {"Справочники", "Поиск", "Отчеты"})
        QVERIFY(w->menu(m)->menuAction()->isEnabled());
    for (int i = 0; i < 9; ++i)
        QVERIFY(w->toolButton(i)->isEnabled());
    const QStringList hints = {"Помощь",          "Внутренние абоненты",  "Внешние линии",
                               "Записная книжка", "Городской справочник", "Поисковая система",
                               "Тарификация",     "Экспорт в Excel",      "Статистика"};
    // Left edges of the nine 28x26 buttons at y 3. The step is 30 or 31 pixels, with wider gaps
    // after the first and the fifth button.
    const int xs[] = {5, 46, 76, 106, 136, 178, 209, 240, 270};
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(w->toolButton(i)->toolTip(), hints[i]);
        QCOMPARE(w->toolButton(i)->geometry(), QRect(xs[i], 3, 28, 26));
    }
    // The L_www label keeps 30 pixels from the right edge and follows a resize; at width 700 its x
    // is 700 minus its width minus 30.
    QCOMPARE(w->L_www->x(), w->width() - w->L_www->width() - 30);
    w->resize(700, 500);
    QCOMPARE(w->L_www->x(), 700 - w->L_www->width() - 30);
}

// Checks which actions, menus and toolbar buttons stay usable after a disconnect, and that
// connecting again restores the status text.
void ShellTest::disconnectLeavesOnlyConnect() {
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    QMenu *base = w->menu("База");
    // The Base menu sets its actions' enabled state on aboutToShow, so the signal is emitted by
    // hand before each check.
    emit base->aboutToShow();
    QVERIFY(!w->action("_Connect")->isEnabled());
    QVERIFY(w->action("_Disconnect")->isEnabled());
    QVERIFY(w->action("_SetBase")->isEnabled());

    w->action("_Disconnect")->trigger();
    emit base->aboutToShow();
    QVERIFY(w->action("_Connect")->isEnabled());
    QVERIFY(!w->action("_Disconnect")->isEnabled());
    QVERIFY(!w->action("_SetBase")->isEnabled());
    QVERIFY(w->action("_Exit")->isEnabled());
    // After the disconnect, panel 0 is empty and only the first button, help, stays enabled. The
    // others are disabled but keep autoRaise.
    QCOMPARE(w->statusPanel(0)->text(), QString());
    QVERIFY(w->toolButton(0)->isEnabled());
    for (int i = 1; i < 9; ++i) {
        QVERIFY(!w->toolButton(i)->isEnabled());
        QVERIFY(w->toolButton(i)->autoRaise());
    }
    for (const char *m : {"Справочники", "Поиск", "Отчеты"})
        QVERIFY(!w->menu(m)->menuAction()->isEnabled());
    // Windows that need the database do nothing now.
    w->openItem("_Buffer");
    QVERIFY(w->mdi()->subWindowList().isEmpty());

    w->action("_Connect")->trigger();
    QVERIFY(w->data().connected());
    QCOMPARE(w->statusPanel(0)->text(), QString("соединение"));
}

// Removing the base folder makes the connection on the first tick fail. The test waits with QTRY
// because the error appears from the timer, not from startMain.
void ShellTest::missingDatabaseFolderShowsEngineError() {
    InfoAnswerer info;
    QVERIFY(QDir(dir_->base()).removeRecursively());
    auto w = startMain();
    QTRY_COMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown[0].caption, QString("Ошибка"));
    QVERIFY(info.shown[0].text.contains(dir_->base()));
    QCOMPARE(w->statusPanel(0)->text(), QString());
    QCOMPARE(w->statusPanel(4)->text(), dir_->base());
    QVERIFY(w->action("_Connect")->isEnabled());
    // The failed first tick ends by writing the date into the clock panel, so the time there
    // shows that a later tick ran; it did not try again.
    QTRY_VERIFY(QRegularExpression("^\\d\\d:\\d\\d$").match(w->statusPanel(1)->text()).hasMatch());
    // Still exactly one message once the clock shows a time: a failed connection is not retried on
    // later ticks.
    QCOMPARE(info.shown.size(), 1);
}

// Only the exact lower-case word "readonly" given as the first argument turns read-only mode on;
// other letter case or another position does not.
void ShellTest::readOnlyOnlyAsExactFirstArgument_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("first") << QStringList{"readonly"} << true;
    QTest::newRow("first, more follow") << QStringList{"readonly", "x"} << true;
    QTest::newRow("upper case") << QStringList{"READONLY"} << false;
    QTest::newRow("second") << QStringList{"x", "readonly"} << false;
}

// In read-only mode the table dialog disables select, create and delete, while refresh and cancel
// stay enabled in both modes.
void ShellTest::readOnlyOnlyAsExactFirstArgument() {
    QFETCH(QStringList, args);
    QFETCH(bool, readOnly);
    InfoAnswerer info;
    auto w = startMain(args);
    QVERIFY(connectedShown(*w));
    QCOMPARE(program().readOnly, readOnly);
    auto *tables = new TFSelectTable(w.get());
    tables->show();
    QCOMPARE(button(tables, "Bselect")->isEnabled(), !readOnly);
    QCOMPARE(button(tables, "Bcreate")->isEnabled(), !readOnly);
    QCOMPARE(button(tables, "Bdelete")->isEnabled(), !readOnly);
    QVERIFY(button(tables, "Brefresh")->isEnabled());
    QVERIFY(button(tables, "Bcancel")->isEnabled());
    tables->close();
}

// Seeds extension 101, one call from it and a phone-book entry for the dialled number, so the
// detail dialog can fill the name and info fields from the other tables.
void ShellTest::callDetailOnCurrentSearchRow() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
    dir_->exec("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
               "('2024-02-10', '09:15:00', 101, '02', '2345678', '00:03:20', 'NA')");
    dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES "
               "('2345678', 'Аптека', 'Сидоров', 'Тверь', 'Мира', '1', '2')");
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    QMenu *search = w->menu("Поиск");
    emit search->aboutToShow();
    // _dial is enabled only when QuD is open and has a current row; at this point the query has
    // not been opened.
    QVERIFY(!w->action("_dial")->isEnabled()); // not opened yet

    Query &d = w->data().QuD;
    // The appended condition leaves the result empty, which still keeps the action disabled.
    d.SQL.append("WHERE D.AVT > 5");
    QVERIFY(w->data().QueryOpen(d));
    emit search->aboutToShow();
    QVERIFY(!w->action("_dial")->isEnabled()); // empty result

    // Dropping the condition brings the seeded row back and enables the action.
    d.SQL.removeLast();
    QVERIFY(w->data().QueryOpen(d));
    emit search->aboutToShow();
    QVERIFY(w->action("_dial")->isEnabled());

    // The detail is read and closed inside its modal loop; the checks follow once it is gone.
    QStringList fields;
    bool wasDetail = false;
    // trigger blocks in the detail dialog's modal loop, so a zero-delay timer reads the dialog
    // from inside that loop. It copies the fields, saves a screenshot and closes it with Escape.
    // Any other modal widget is closed so that the test cannot hang.
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *d = qobject_cast<TFeDial *>(modal)) {
            wasDetail = true;
            for (QLineEdit *e : {d->Edat_ring, d->Etim_ring, d->Eext, d->Ename, d->Edial,
                                 d->Eduration, d->Eco, d->Ecd, d->Einfo})
                fields << e->text();
            d->grab().save(screenshotPath("call_detail"));
            QTest::keyClick(d, Qt::Key_Escape);
        } else if (modal) {
            modal->close();
        }
    });
    w->action("_dial")->trigger();
    QVERIFY(wasDetail);
    // The date is shown as dd.MM.yyyy, the name comes from EXT, and the info field joins office,
    // name, locality, street, house and flat from PHONE.
    QCOMPARE(fields, (QStringList{"10.02.2024", "09:15:00", "101", "Бухгалтерия", "2345678",
                                  "00:03:20", "02", "NA", "Аптека Сидоров Тверь, Мира, 1, 2"}));
    QVERIFY(info.shown.isEmpty());
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    // A statement without EXT (the tariffication list) gives no detail.
    d.SQL = {"SELECT AVT, CO FROM DIAL"};
    QVERIFY(w->data().QueryOpen(d));
    w->dialClick();
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Checks that export reaches only a suitable active child window, reached through the Excel
// action, the toolbar and the journal's popup.
void ShellTest::exportGoesToTheActiveChildOnly() {
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    QStringList exported;
    // The handler replaces the real export and records the caption of each window exported.
    w->setExportHandler([&](const QString &caption) { exported << caption; });
    w->action("_Excel")->trigger(); // no child window
    QVERIFY(exported.isEmpty());

    auto *other = new QWidget;
    // A plain QWidget child under another caption does not export.
    w->addChild(other, "городской справочник");
    w->action("_Excel")->trigger();
    QVERIFY(exported.isEmpty());

    // The subwindow count is waited on because, per the call's comment, opening the journal first
    // closes the other child.
    w->action("_Buffer")->trigger(); // closes the other child first
    QTRY_COMPARE(w->mdi()->subWindowList().size(), 1);
    QCOMPARE(w->activeChildCaption(), QString("журнал ошибок"));
    // Button 7 is the Excel export button from the tooltip list above.
    w->toolButton(7)->click();
    auto *journal = w->mdi()->findChild<TFbuffer *>();
    QVERIFY(journal);
    journal->Pexcel->trigger(); // the journal's popup does the same
    QCOMPARE(exported, (QStringList{"журнал ошибок", "журнал ошибок"}));
}

// Checks that each of three help entries opens Kvo_help.html through the replaceable URL opener.
void ShellTest::helpOpensTheHelpFile() {
    QList<QUrl> opened;
    auto saved = TFmain::urlOpener;
    // The static hook is swapped for a recorder. It is restored before any QCOMPARE, because a
    // failing compare returns at once and would otherwise leave a lambda that refers to the local
    // list.
    TFmain::urlOpener = [&](const QUrl &u) {
        opened << u;
        return true;
    };
    auto w = startMain();
    // Three sources: toolbar button 0, the help menu action, and a click on the maker label.
    w->toolButton(0)->click();
    w->action("_help_system")->trigger();
    QTest::mouseClick(w->L_www, Qt::LeftButton);
    TFmain::urlOpener = saved;
    QCOMPARE(opened.size(), 3);
    QCOMPARE(opened[0].toLocalFile(), dir_->file("Kvo_help.html"));
    QCOMPARE(opened[1], opened[0]);
    // No maker's address is known: the maker label falls back to the help page.
    QCOMPARE(opened[2],
             *TFmain::kMakerSite ? QUrl(QString::fromLatin1(TFmain::kMakerSite)) : opened[0]);
}

// Checks listing, creating and deleting call tables in the selection dialog, and that the active
// table is protected.
void ShellTest::callTables() {
    InfoAnswerer info;
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    // DIAL1 and DIAL3 get the same columns as DIAL, and DIAL3 gets two rows, so the list shows
    // gaps in the numbering and differing row counts.
    dir_->exec("CREATE TABLE DIAL1 (\nAVT AUTOINC, DAT_RING DATE, TIM_RING TIME, EXT SMALLINT,\n"
               "CO VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5)\n"
               "UNIQUE PRIMARY KEY (AVT))");
    dir_->exec("CREATE TABLE DIAL3 (\nAVT AUTOINC, DAT_RING DATE, TIM_RING TIME, EXT SMALLINT,\n"
               "CO VARCHAR(5), DIAL VARCHAR(28), DURATION TIME, CD VARCHAR(5)\n"
               "UNIQUE PRIMARY KEY (AVT))");
    dir_->exec("INSERT INTO DIAL3 (EXT) VALUES (1)");
    dir_->exec("INSERT INTO DIAL3 (EXT) VALUES (2)");

    auto *t = new TFSelectTable(w.get());
    QPointer<TFSelectTable> guard(t);
    t->show();
    // Rows are sorted by name. Column 1 marks the active table with "A", column 2 is the file's
    // date as dd.MM.yy, column 3 the size in Kb and column 4 the row count.
    QCOMPARE(column(tableList(t), 0), (QStringList{"DIAL", "DIAL1", "DIAL3"}));
    QCOMPARE(column(tableList(t), 1), (QStringList{"A", "", ""}));
    QCOMPARE(column(tableList(t), 4), (QStringList{"0", "0", "2"}));
    QVERIFY(column(tableList(t), 3)[0].endsWith(" Kb"));
    QCOMPARE(column(tableList(t), 2)[0],
             QFileInfo(dir_->base() + "DIAL.DAT").lastModified().toString("dd.MM.yy"));
    QCOMPARE(t->selectedTable(), QString("DIAL"));

    // Create takes the lowest free number: DIAL1 and DIAL3 exist, so DIAL2 is made.
    button(t, "Bcreate")->click();
    QVERIFY(QFile::exists(dir_->base() + "DIAL2.DAT"));
    QCOMPARE(column(tableList(t), 0), (QStringList{"DIAL", "DIAL1", "DIAL2", "DIAL3"}));
    QCOMPARE(program().activeTable, QString("DIAL")); // the new table is not made active

    // The active table cannot be deleted, whatever its letter case.
    program().activeTable = "dial";
    button(t, "Bdelete")->click();
    QCOMPARE(info.texts(), QStringList{"Нельзя удалить активную таблицу!"});
    QCOMPARE(info.shown[0].mode, int(InfoNotice));
    QVERIFY(QFile::exists(dir_->base() + "DIAL.DAT"));
    program().activeTable = "DIAL";

    // Another one goes after a "yes", not after a "no".
    tableList(t)->setCurrentItem(tableList(t)->topLevelItem(1));
    // The first click is answered "no" and keeps the file; the second, answered "yes", deletes it
    // after naming the table.
    info.sayYes = false;
    button(t, "Bdelete")->click();
    QVERIFY(QFile::exists(dir_->base() + "DIAL1.DAT"));
    info.sayYes = true;
    button(t, "Bdelete")->click();
    QCOMPARE(info.shown.last().text, QString("Удалить таблицу: DIAL1"));
    QVERIFY(!QFile::exists(dir_->base() + "DIAL1.DAT"));
    QCOMPARE(column(tableList(t), 0), (QStringList{"DIAL", "DIAL2", "DIAL3"}));
    // With DIAL1 gone it is again the lowest free number.
    button(t, "Bcreate")->click(); // the freed number is used again
    QVERIFY(QFile::exists(dir_->base() + "DIAL1.DAT"));

    // Choosing the active table leaves the dialog open.
    tableList(t)->setCurrentItem(tableList(t)->topLevelItem(0));
    button(t, "Bselect")->click();
    QVERIFY(guard && guard->isVisible());
    // Three messages so far: the notice and two questions. Choosing the already active table adds
    // none.
    QCOMPARE(info.shown.size(), 3);
    t->close();
}

// Checks that an unreadable call file is listed with zero size and zero rows, and that an empty
// base folder gives an empty list.
void ShellTest::damagedCallTableCountsZero() {
    InfoAnswerer info;
    {
        QFile f(dir_->base() + "DIAL5.DAT");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1023 bytes of text are no valid database file; 1023 divided by 1024 shows as "0 Kb", and
        // its failed count shows 0.
        f.write(QByteArray(1023, 'x'));
    }
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    auto *t = new TFSelectTable(w.get());
    t->show();
    QCOMPARE(column(tableList(t), 0), (QStringList{"DIAL", "DIAL5"}));
    QCOMPARE(tableList(t)->topLevelItem(1)->text(3), QString("0 Kb"));
    QCOMPARE(tableList(t)->topLevelItem(1)->text(4), QString("0"));
    // The failure is shown once and the failing statement is written to the error log.
    QCOMPARE(info.shown.size(), 1); // reported once per rebuild
    QVERIFY(dir_->errorLog().contains("SELECT COUNT(AVT) FROM DIAL5"));
    t->close();

    // An empty database folder: an empty list with no selection.
    for (const QString &f : QDir(dir_->base()).entryList(QDir::Files))
        QFile::remove(dir_->base() + f);
    auto *empty = new TFSelectTable(w.get());
    empty->show();
    QCOMPARE(tableList(empty)->topLevelItemCount(), 0);
    QCOMPARE(empty->selectedTable(), QString());
    button(empty, "Bselect")->click();
    button(empty, "Bdelete")->click();
    QCOMPARE(info.shown.size(), 1);
    empty->close();
}

// File names with extra dots, spaces or suffixes are ignored, and deleting a real table leaves
// them and DIAL untouched.
void ShellTest::aFileThatIsNoPlainTableNameIsNoTable() {
    // Copies kept beside the table ("DIAL.old.DAT" once listed as a second DIAL row whose
    // deletion dropped the real table): not listed, counted, chosen or deleted.
    InfoAnswerer info;
    dir_->exec("INSERT INTO DIAL (EXT) VALUES (1)");
    for (const char *copy : {"DIAL.old.DAT", "DIAL (копия).DAT", "DIAL2.bak.DAT"})
        QVERIFY(QFile::copy(dir_->base() + "DIAL.DAT", dir_->base() + copy));
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    auto *t = new TFSelectTable(w.get());
    t->show();
    QCOMPARE(column(tableList(t), 0), QStringList{"DIAL"});
    QCOMPARE(column(tableList(t), 4), QStringList{"1"});
    // Creating and deleting DIAL1 must leave DIAL and each copy in place, with DIAL still holding
    // its one row.
    button(t, "Bcreate")->click(); // DIAL2.bak.DAT does not hold DIAL2
    QCOMPARE(column(tableList(t), 0), (QStringList{"DIAL", "DIAL1"}));
    tableList(t)->setCurrentItem(tableList(t)->topLevelItem(1));
    info.sayYes = true;
    button(t, "Bdelete")->click();
    QCOMPARE(column(tableList(t), 0), QStringList{"DIAL"});
    for (const char *copy : {"DIAL.DAT", "DIAL.old.DAT", "DIAL (копия).DAT", "DIAL2.bak.DAT"})
        QVERIFY2(QFile::exists(dir_->base() + copy), copy);
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM DIAL"), QString("1"));
    t->close();
}

// Checks that the size shown for a call table includes rows still held in its write-ahead log.
void ShellTest::callTableSizeCountsItsLog() {
    // Recent calls sit in the write-ahead log until a checkpoint: the size shown includes it.
    InfoAnswerer info;
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    // The window's connection keeps DIAL open, so the log outlives the writer's connection.
    w->data().Qu.SQL = QStringList{"SELECT COUNT(*) FROM DIAL"};
    QVERIFY(w->data().QueryOpen(w->data().Qu));
    // The recursive CTE inserts 5000 rows, enough to grow the log past 100 KB.
    dir_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)\n"
               "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, CD, DURATION)\n"
               "SELECT '2026-12-01', '10:00:00', 101, '01', '8916' || i, 'NA', '00:01:00' FROM n");
    const qint64 wal = QFileInfo(dir_->base() + "DIAL.DAT-wal").size();
    QVERIFY(wal > 100 * 1024);
    auto *t = new TFSelectTable(w.get());
    t->show();
    // chopped(3) removes " Kb". The number times 1024 must be at least the log's size, so the
    // shown size counts the -wal file too.
    const qint64 shownKb = column(tableList(t), 3)[0].chopped(3).toLongLong();
    QVERIFY2(shownKb * 1024 >= wal, qPrintable(column(tableList(t), 3)[0]));
    // The query opened on the window's connection is closed before the test ends.
    w->data().Qu.close();
    t->close();
}

// activeTableForStatement gives the upper-case name only when the active name is an existing call
// table; otherwise it gives "" and shows one error message.
void ShellTest::activeTableIsCheckedBeforeAStatementNamesIt() {
    InfoAnswerer info;
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    dir_->exec("CREATE TABLE BOOK2 (\nDIAL VARCHAR(28))");
    // clang-format off
    const struct { const char *active; const char *result; } cases[] = {
        {"DIAL",                   "DIAL"},
        {"dial",                   "DIAL"},
        {"DIAL7",                  ""},   // no such table
        {"BOOK2",                  ""},   // a table, but no call table
        {"DIAL D; DROP TABLE EXT", ""},
        {"../DIAL",                ""},
        {"",                       ""},
    };
    // clang-format on
    int failures = 0;
    // failures counts the rejected cases so far. With five rejected cases the message count ends
    // at 5, and it rises by one exactly on each "" result.
    for (const auto &c : cases) {
        program().activeTable = QString::fromUtf8(c.active);
        QCOMPARE(activeTableForStatement(), QString::fromUtf8(c.result));
        if (!*c.result)
            ++failures;
        QCOMPARE(info.texts().count("Ошибка выполнения запроса! Отправьте Error.log разработчику."),
                 failures);
    }
    // The rejected text with a statement in it reaches the error log, and EXT.DAT still exists
    // afterwards.
    QVERIFY(dir_->errorLog().contains("DIAL D; DROP TABLE EXT"));
    QVERIFY(QFile::exists(dir_->base() + "EXT.DAT"));
    // Restores the active table so later code in this test sees DIAL again.
    program().activeTable = "DIAL";
}

// Checks that a table chosen in the dialog becomes the active one and that the capture library
// writes the next call into it. This needs the KVO_DLL build macro holding the capture library's
// path; without it the test is skipped.
void ShellTest::selectedTableReceivesTheNextCall() {
#ifndef KVO_DLL
    QSKIP("the capture library is not built");
#else
    InfoAnswerer info;
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    auto *t = new TFSelectTable(w.get());
    QPointer<TFSelectTable> guard(t);
    t->show();
    button(t, "Bcreate")->click();
    tableList(t)->setCurrentItem(tableList(t)->topLevelItem(1));
    QCOMPARE(t->selectedTable(), QString("DIAL1"));
    // Choosing closes the dialog and writes the choice to MAIN/Active, program().activeTable and
    // status panel 3.
    button(t, "Bselect")->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(iniValue(*dir_, "MAIN", "Active"), QString("DIAL1"));
    QCOMPARE(program().activeTable, QString("DIAL1"));
    QCOMPARE(w->statusPanel(3)->text(), QString("DIAL1"));

    // The library is loaded privately and given one raw call line through AddToDBI. The row must
    // land in DIAL1 and none in DIAL.
    void *lib = dlopen(KVO_DLL, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lib, dlerror());
    auto add = reinterpret_cast<void (*)(const char *)>(dlsym(lib, "AddToDBI"));
    QVERIFY(add);
    add("12/11/26 10:15AM   101 01 89161234567                    00:01'23            NA");
    dlclose(lib);
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM DIAL1"), QString("1"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM DIAL"), QString("0"));
    QVERIFY(info.shown.isEmpty());
#endif
}

// Checks the error journal window: its columns, deleting one or all lines, refresh, and its state
// after a disconnect.
void ShellTest::journal() {
    InfoAnswerer info;
    for (const char *line : {"первая", "вторая", "третья"})
        dir_->exec(QString("INSERT INTO BUFFER (SREAD) VALUES ('%1')").arg(line));
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    w->action("_Buffer")->trigger();
    auto *j = w->mdi()->findChild<TFbuffer *>();
    QVERIFY(j);
    QCOMPARE(j->windowTitle(), QString("журнал ошибок"));
    QAbstractItemModel *m = j->Grid1->model();
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString("N"));
    QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QString("Получено из АТС"));
    QCOMPARE(m->index(0, 1).data().toString(), QString("первая"));
    QCOMPARE(m->index(2, 1).data().toString(), QString("третья"));
    // The line column takes the grid width less 60 and 38.
    QCOMPARE(j->Grid1->columnWidth(1), j->Grid1->width() - 60 - 38);

    // Delete in the middle: asked, deleted, the first row current again.
    j->Grid1->setCurrentIndex(m->index(1, 0));
    info.sayYes = false;
    QTest::keyClick(j->Grid1, Qt::Key_Delete);
    QCOMPARE(m->rowCount(), 3);
    info.sayYes = true;
    QTest::keyClick(j->Grid1, Qt::Key_Delete);
    QCOMPARE(info.texts(),
             (QStringList{"Удалить выделенную запись?", "Удалить выделенную запись?"}));
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->index(1, 1).data().toString(), QString("третья"));
    QCOMPARE(j->Grid1->currentIndex().row(), 0);
    QCOMPARE(w->data().QuS.FieldStr("SREAD"), QString("первая"));

    // The popup sets the enabled state of its items on aboutToShow, so the signal is emitted by
    // hand.
    emit j->Popup1->aboutToShow();
    QVERIFY(j->PdeleteOne->isEnabled() && j->PdeleteAll->isEnabled());
    j->BdeleteAll->click();
    QCOMPARE(info.shown.last().text, QString("Удалить все записи из журнала?"));
    QCOMPARE(m->rowCount(), 0);
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM BUFFER"), QString("0"));
    emit j->Popup1->aboutToShow();
    QVERIFY(!j->PdeleteOne->isEnabled() && !j->PdeleteAll->isEnabled());

    // Nothing current: Delete asks nothing; F5 shows lines that arrived meanwhile.
    const int asked = info.shown.size();
    QTest::keyClick(j->Grid1, Qt::Key_Delete);
    QCOMPARE(info.shown.size(), asked);
    dir_->exec("INSERT INTO BUFFER (SREAD) VALUES ('новая')");
    QTest::keyClick(j->Grid1, Qt::Key_F5);
    QCOMPARE(m->rowCount(), 1);

    // Disconnecting empties the list but the line column still fills the window.
    w->action("_Disconnect")->trigger();
    QCOMPARE(m->rowCount(), 0);
    QCOMPARE(j->Grid1->columnWidth(1), j->Grid1->width() - 60 - 38);

    // Escape closes the journal's subwindow, and closing it also closes QuS.
    QTest::keyClick(j->Grid1, Qt::Key_Escape);
    QTRY_VERIFY(w->mdi()->subWindowList().isEmpty());
    QVERIFY(!w->data().QuS.isOpen());
}

// Read-only mode disables every way of deleting a journal line. Pressing Delete and calling
// deleteAll directly ask nothing and keep the row, while Excel and refresh stay available.
void ShellTest::journalReadOnly() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO BUFFER (SREAD) VALUES ('строка')");
    auto w = startMain({"readonly"});
    QVERIFY(connectedShown(*w));
    w->action("_Buffer")->trigger();
    auto *j = w->mdi()->findChild<TFbuffer *>();
    QVERIFY(j);
    QVERIFY(!j->Bdelete->isEnabled() && !j->BdeleteAll->isEnabled());
    QVERIFY(j->Brefresh->isEnabled() && j->Bclose->isEnabled());
    emit j->Popup1->aboutToShow();
    QVERIFY(!j->PdeleteOne->isEnabled() && !j->PdeleteAll->isEnabled());
    QVERIFY(j->Pexcel->isEnabled());
    QTest::keyClick(j->Grid1, Qt::Key_Delete);
    j->deleteAll();
    QVERIFY(info.shown.isEmpty());
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM BUFFER"), QString("1"));
}

// Checks that the settings dialog shows the values held in program() when opened and that saving
// writes them to the ini file and to program().
void ShellTest::settings() {
    InfoAnswerer info;
    auto w = startMain();
    program().delayYes = true;
    program().delaySec = 15;
    program().mkod = "8";
    auto *s = new TFNastroi(w.get());
    QPointer<TFNastroi> guard(s);
    s->show();
    QVERIFY(s->Cdelay->isChecked());
    QCOMPARE(s->Sdelay->value(), 15);
    QVERIFY(s->Sdelay->isEnabled());
    QVERIFY(s->Cbycntr->isChecked() && !s->Cbycntr->isEnabled());
    QCOMPARE(s->GBcommon->toolTip(), QString("В разработке"));
    QCOMPARE(s->Sdelay->maximum(), 1000);

    // Unticking disables the seconds box and its label but keeps 15. Saving therefore writes
    // DelayYes 0 with DelaySec 15.
    s->Cdelay->click(); // unticked: the seconds box is disabled but keeps its value
    QVERIFY(!s->Sdelay->isEnabled() && !s->Lsec->isEnabled());
    QCOMPARE(s->Sdelay->value(), 15);
    s->Emkod->setText("9");
    s->Bsave->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(iniValue(*dir_, "Tarifikator", "DelayYes"), QString("0"));
    QCOMPARE(iniValue(*dir_, "Tarifikator", "DelaySec"), QString("15"));
    QCOMPARE(iniValue(*dir_, "Tarifikator", "Mkod"), QString("9"));
    QCOMPARE(program().delayYes, false);
    QCOMPARE(program().mkod, QString("9"));

    // A refused write: the failure is shown and the dialog stays open.
    QVERIFY(QFile::remove(dir_->file("Kvo_main.ini")));
    QVERIFY(QDir(dir_->path()).mkdir("Kvo_main.ini"));
    auto *s2 = new TFNastroi(w.get());
    QPointer<TFNastroi> guard2(s2);
    s2->show();
    s2->Bsave->click();
    QCOMPARE(info.shown.size(), 1);
    QVERIFY(info.shown[0].text.contains("Kvo_main.ini"));
    QVERIFY(guard2 && guard2->isVisible());
    s2->close();
}

// Values stored before startMain are shown in read-only mode. Calling BsaveClick directly writes
// nothing, so DelaySec stays 5.
void ShellTest::settingsReadOnly() {
    kvo::IniFile(dir_->file("Kvo_main.ini").toStdString())
        .writeString("Tarifikator", "DelaySec", "5");
    auto w = startMain({"readonly"});
    auto *s = new TFNastroi(w.get());
    s->show();
    QCOMPARE(s->Sdelay->value(), 5); // shows the stored values
    QVERIFY(!s->GBcommon->isEnabled() && !s->GBdelay->isEnabled() && !s->Bsave->isEnabled());
    QVERIFY(s->Bcancel->isEnabled());
    s->BsaveClick();
    QCOMPARE(iniValue(*dir_, "Tarifikator", "DelaySec"), QString("5"));
    s->close();
}

// TFperiod defaults to the whole month of the pinned date, 01.02 to 29.02, since 2024 is a leap
// year. Opening it clears any period chosen before.
void ShellTest::period() {
    InfoAnswerer info;
    program().periodBegin = "01.01.2024";
    program().periodEnd = "31.01.2024";
    auto *p = new TFperiod;
    QPointer<TFperiod> guard(p);
    p->show();
    QCOMPARE(child<QLineEdit>(p, "Sdate1")->text(), QString("01.02.2024"));
    QCOMPARE(child<QLineEdit>(p, "Sdate2")->text(), QString("29.02.2024"));
    QVERIFY(program().periodBegin.isEmpty() && program().periodEnd.isEmpty());

    // Enter moves on to the next control.
    child<QLineEdit>(p, "Sdate1")->setFocus();
    QTest::keyClick(child<QLineEdit>(p, "Sdate1"), Qt::Key_Return);
    QVERIFY(!child<QLineEdit>(p, "Sdate1")->hasFocus());

    // An end date before the start shows one message, and the dialog stays open with no period.
    child<QLineEdit>(p, "Sdate1")->setText("10.03.2024");
    child<QLineEdit>(p, "Sdate2")->setText("09.03.2024");
    button(p, "Bselect")->click();
    QCOMPARE(info.texts(), QStringList{"Конечная дата не может быть ранее начальной!"});
    QVERIFY(guard && guard->isVisible());
    QVERIFY(program().periodBegin.isEmpty());

    // A field holding only its input mask gives no message and no period, so the message count
    // stays at 1.
    child<QLineEdit>(p, "Sdate2")->clear(); // only its mask: no message, no period
    button(p, "Bselect")->click();
    QCOMPARE(info.shown.size(), 1);
    QVERIFY(guard);

    // 31.02 is rejected as a calendar date, which brings the message count to 2.
    child<QLineEdit>(p, "Sdate2")->setText("31.02.2024"); // not a calendar date
    button(p, "Bselect")->click();
    QCOMPARE(info.shown.size(), 2);
    QVERIFY(guard && program().periodBegin.isEmpty());

    // Start and end may be the same day. Return on the focused select button chooses and closes.
    child<QLineEdit>(p, "Sdate2")->setText("10.03.2024"); // a one-day period
    // Enter on the focused button chooses (it once did nothing).
    button(p, "Bselect")->setFocus();
    QTest::keyClick(button(p, "Bselect"), Qt::Key_Return);
    QTRY_VERIFY(!guard);
    QCOMPARE(program().periodBegin, QString("10.03.2024"));
    QCOMPARE(program().periodEnd, QString("10.03.2024"));

    // Cancel closes the dialog and leaves the period empty.
    auto *c = new TFperiod;
    QPointer<TFperiod> cg(c);
    c->show();
    button(c, "Bcancel")->click();
    QTRY_VERIFY(!cg);
    QVERIFY(program().periodBegin.isEmpty() && program().periodEnd.isEmpty());
}

// freePercent comes from MemAvailable, not MemFree: 2012275 out of 8049100 kB is exactly 25, while
// MemFree would give about 11.
void ShellTest::aboutMemory() {
    const MemoryStatus s = parseMeminfo("MemTotal:        8049100 kB\n"
                                        "MemFree:          900000 kB\n"
                                        "MemAvailable:    2012275 kB\n");
    QVERIFY(s.ok);
    QCOMPARE(s.totalKb, 8049100ULL);
    QCOMPARE(s.freePercent, 25); // 75 % of the memory is not available
    QVERIFY(!parseMeminfo("garbage").ok);
    // The About dialog shows the total with the locale's group separator and " KB", and the free
    // share with " %".
    TFAbout a;
    const QString total = a.Ltotal->text();
    QVERIFY(total.endsWith(" KB"));
    QVERIFY(total.contains(QLocale().groupSeparator()));
    QVERIFY(a.Lfree->text().endsWith(" %"));
}

void ShellTest::screenshots() {
    InfoAnswerer info;
    // Seeds four journal lines whose minutes run 11 to 14. The doubled quote escapes a quote
    // inside the SQL literal.
    for (int i = 1; i <= 4; ++i)
        dir_->exec(QString("INSERT INTO BUFFER (SREAD) VALUES ('12/11/26 10:%1AM   101 01 "
                           "8916123456%1 00:01''23 NA')")
                       .arg(10 + i));
    auto w = startMain();
    QVERIFY(connectedShown(*w));
    w->resize(1024, 700);
    QVERIFY(w->grab().save(screenshotPath("main_window")));
    w->action("_Buffer")->trigger();
    QApplication::processEvents();
    QVERIFY(w->grab().save(screenshotPath("error_journal")));

    // Each dialog is shown and events are processed so it lays out and paints before the grab. The
    // dialogs are parented to the main window, so they are destroyed with it.
    auto shoot = [](QWidget *d, const char *name) {
        d->show();
        QApplication::processEvents();
        QVERIFY(d->grab().save(screenshotPath(name)));
        d->close();
    };
    shoot(new TFSelectTable(w.get()), "call_tables");
    shoot(new TFNastroi(w.get()), "settings");
    shoot(new TFperiod(w.get()), "period");
    shoot(new TFAbout(w.get()), "about");
}

// The test class is declared in this .cpp file, so its moc output is included here.
QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
