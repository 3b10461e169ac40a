// The directory pattern on the carriers directory, against a real program directory: list and
// edit windows, keys, read-only mode, and what each save or delete leaves in the tables.
#include "admin_fixture.h"
#include "carriers.h"
#include "routines.h"
#include "schema.h"
#include "window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// Shorthand for finding one named line edit among the dialog's children.
QLineEdit *edit(QObject *d, const char *name) {
    return child<QLineEdit>(d, name);
}

} // namespace

// Each case runs against a fresh program directory and main window made by startCase and removed
// by endCase. Because of that, rows inserted by one case are never seen by another.
class DirectoriesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        startTestProgram();
        // A fixed "today" keeps date-dependent behaviour the same on every run.
        setTodayForTests(QDate(2024, 2, 15));
    }
    void init() { startCase(dir_, main_); }
    void cleanup() { endCase(dir_, main_); }

    void newCarrierIsWrittenWithItsLocalCallsRow();
    void nextNumberFollowsTheHighest();
    void failedTariffRowLeavesNoCarrier();
    void deleteIsRefusedWhileReferencedAndTakesTariffRows();
    void emptyListOffersOnlyAdd();
    void readOnlyListChangesNothing();
    void editWindowRules();
    void changeOfADeletedRowIsNotASuccess();
    void connectionSearchesAndSortsRussianText();
    void screenshots();

private:
    // Triggers the main window's menu action with the given object name. It returns the widget of
    // whichever MDI sub-window is then active, or null if none is.
    QWidget *open(const char *item) {
        main_->action(QString::fromLatin1(item))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// On an empty table the edit window proposes number 1. Leaving the long name field turns each
// apostrophe into a blank and trims the outer blanks: "  ООО 'Телеком'  " becomes "ООО  Телеком",
// with two inner spaces. Saving also writes the carrier's system local-calls tariff row (sign
// 00000, TS 0, SYS 1) and shows exactly one notice about it.
void DirectoriesTest::newCarrierIsWrittenWithItsLocalCallsRow() {
    InfoAnswerer info;
    QWidget *list = open("_CNTR");
    QVERIFY(list);
    QCOMPARE(list->objectName(), QString("TFsCNTR"));
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("операторы связи"));
    QString shownNumber;
    // The callback runs inside the edit window once it is shown; opened counts how many edit
    // windows appeared.
    EditAnswerer ans([&](DirectoryEdit &d) {
        shownNumber = edit(&d, "Ecntr")->text();
        type(edit(&d, "Ename"), "Телеком");
        type(edit(&d, "Elongname"), "  ООО 'Телеком'  ");
        edit(&d, "Eadres")->setFocus(); // leaving cleans the apostrophes and blanks
        button(&d, "Bsave")->click();
    });
    QTest::keyClick(child<QTableView>(list, "Grid1"), Qt::Key_Insert);
    QCOMPARE(ans.opened, 1);
    QCOMPARE(shownNumber, QString("1"));
    QCOMPARE(dir_->value("SELECT NAME || '|' || LONGNAME FROM CONTRA WHERE CNTR=1"),
             QString("Телеком|ООО  Телеком"));
    QCOMPARE(dir_->value("SELECT SIGN || '|' || ZONE || '|' || TS || '|' || SYS FROM TARIF "
                         "WHERE CNTR=1"),
             QString("00000|Местные соединения|0|1"));
    QCOMPARE(info.texts(), QStringList{"Добавлена запись \"Местные соединения\" в справочник "
                                       "\"Зоны тарификации\"! Не забудьте указать стоимость "
                                       "минуты!"});
    // After saving, the carriers query's current row is the new carrier.
    QCOMPARE(main_->data().QuCntr.FieldStr("NAME"), QString("Телеком"));
}

// With carriers 1, 2 and 7 present, the next number is the highest plus one, 8, rather than the
// gap at 3. The rating row left for a number 8 must be gone after the save, while carrier 7's row
// must remain.
void DirectoriesTest::nextNumberFollowsTheHighest() {
    InfoAnswerer info;
    for (int n : {1, 2, 7})
        dir_->exec(QString("INSERT INTO CONTRA (CNTR, NAME) VALUES (%1, 'К%1')").arg(n));
    // A carrier 8 deleted before left rating rules behind: the new one does not take them.
    {
        // Written through a separate Database whose lifetime ends at the block's close, before the
        // list window opens. createRatingTables makes TARIFP exist so the two inserts can run.
        kvo::Database db(dir_->base().toStdString());
        kvo::createRatingTables(db);
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, TS, BLK1) VALUES ('00000', 8, 5, 60)");
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, TS) VALUES ('00000', 7, 5)");
    }
    QWidget *list = open("_CNTR");
    QString shown;
    EditAnswerer ans([&](DirectoryEdit &d) {
        shown = edit(&d, "Ecntr")->text();
        type(edit(&d, "Ename"), "Восьмой");
        button(&d, "Bsave")->click();
    });
    button(list, "Badd")->click();
    QCOMPARE(shown, QString("8"));
    QCOMPARE(main_->data().QuCntr.FieldStr("CNTR"), QString("8")); // the saved row is current
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF WHERE CNTR=8 AND SYS=1"), QString("1"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIFP WHERE CNTR=8"), QString("0"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIFP WHERE CNTR=7"), QString("1"));
}

void DirectoriesTest::failedTariffRowLeavesNoCarrier() {
    // A local-calls row left behind for number 1 makes the second statement of the save fail
    // (the key of the tariff rows is unique): the carrier must not be written alone.
    InfoAnswerer info;
    dir_->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Старая', 0, 1)");
    QWidget *list = open("_CNTR");
    bool stillOpen = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        type(edit(&d, "Ename"), "Телеком");
        button(&d, "Bsave")->click();
        stillOpen = d.isVisible();
    });
    button(list, "Badd")->click();
    // The failed save is all-or-nothing. The window stays open, one error notice is shown, CONTRA
    // stays empty, and TARIF holds only the row inserted before.
    QVERIFY(stillOpen);
    QCOMPARE(info.texts(),
             QStringList{"Ошибка выполнения запроса! Отправьте Error.log разработчику."});
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CONTRA"), QString("0"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF"), QString("1"));
}

// Carrier 1 is used by a line, and carrier 2 by a non-system zone row. Carrier 3 has only its
// system local-calls row, so it can be deleted. Grid rows 0 to 2 follow those numbers.
void DirectoriesTest::deleteIsRefusedWhileReferencedAndTakesTariffRows() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Линейный')");
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Зональный')");
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (3, 'Свободный')");
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5551234', 1)");
    for (const char *row : {"'00000', 2, 'Местные соединения', 0, 1", "'8495', 2, 'Москва', 1, 0",
                            "'00000', 3, 'Местные соединения', 0, 1"})
        dir_->exec(QString("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES (%1)").arg(row));
    QWidget *list = open("_CNTR");
    auto *grid = child<QTableView>(list, "Grid1");
    Query &q = main_->data().QuCntr;

    // clang-format off
    const struct { int row; const char *notice; } refused[] = {
        {0, "Удаление не возможно! Имеется ссылка в справочнике \"Внешние линии\"!"},
        {1, "Удаление не возможно! Имеется ссылка в справочнике \"Зоны тарификации\"!"},
    };
    // clang-format on
    for (const auto &r : refused) {
        // The Delete key on the grid and the Bdel button both reach the same refusal and
        // confirmation path.
        q.setCurrentRow(r.row);
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(info.texts().last(), QString::fromUtf8(r.notice));
    }
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CONTRA"), QString("3"));

    q.setCurrentRow(2);
    // Answering no to the confirmation must leave all three carriers in place.
    info.sayYes = false;
    button(list, "Bdel")->click();
    QCOMPARE(info.texts().last(), QString("Удалить выделенную запись?"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CONTRA"), QString("3"));
    info.sayYes = true;
    button(list, "Bdel")->click();
    // Deleting carrier 3 also removes its tariff row, so TARIF drops from three rows to two, and
    // the cursor moves to the first row.
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CONTRA WHERE CNTR=3"), QString("0"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF WHERE CNTR=3"), QString("0"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF"), QString("2"));
    QCOMPARE(q.currentRow(), 0);
}

// With no rows, only the add item in the popup menu is enabled. Edit and delete, by key or by
// button, open nothing and show no message, while Insert still opens the edit window.
void DirectoriesTest::emptyListOffersOnlyAdd() {
    InfoAnswerer info;
    QWidget *list = open("_CNTR");
    auto *grid = child<QTableView>(list, "Grid1");
    auto *menu = child<QMenu>(list, "Popup1");
    // Emitting aboutToShow runs the menu's enabling logic without showing the popup.
    emit menu->aboutToShow();
    const QList<QAction *> items = menu->actions();
    QCOMPARE(items[0]->text(), QString("Добавить запись"));
    QVERIFY(items[0]->isEnabled() && !items[1]->isEnabled() && !items[2]->isEnabled());
    EditAnswerer ans([](DirectoryEdit &d) { d.reject(); });
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::keyClick(grid, Qt::Key_Delete);
    button(list, "Bedit")->click();
    button(list, "Bdel")->click();
    QCOMPARE(ans.opened, 0);
    QVERIFY(info.shown.isEmpty());
    QTest::keyClick(grid, Qt::Key_Insert);
    QCOMPARE(ans.opened, 1);
}

void DirectoriesTest::readOnlyListChangesNothing() {
    InfoAnswerer info;
    // The old main window is destroyed first, so that only the read-only one is connected.
    main_.reset();
    main_ = startMain({"readonly"});
    QVERIFY(connectedShown(*main_));
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Телеком')");
    QWidget *list = open("_CNTR");
    auto *grid = child<QTableView>(list, "Grid1");
    QCOMPARE(main_->data().QuCntr.FieldStr("CNTR"), QString("1"));
    EditAnswerer ans([](DirectoryEdit &d) { d.reject(); });
    // Every way of adding, editing or deleting (keys, buttons, double click and menu) must be
    // inert, with no window and no message.
    for (int key : {Qt::Key_Insert, Qt::Key_F2, Qt::Key_Delete})
        QTest::keyClick(grid, Qt::Key(key));
    for (const char *b : {"Badd", "Bedit", "Bdel"}) {
        QVERIFY(!button(list, b)->isEnabled());
        button(list, b)->click();
    }
    doubleClickRow(grid, 0);
    auto *menu = child<QMenu>(list, "Popup1");
    emit menu->aboutToShow();
    for (int i = 0; i < 3; ++i)
        QVERIFY(!menu->actions()[i]->isEnabled());
    QCOMPARE(ans.opened, 0);
    QVERIFY(info.shown.isEmpty());
    QTest::keyClick(grid, Qt::Key_Escape);
    // Polled because the sub-window closes after Esc is handled, not at once. Closing the window
    // must also close the carriers query.
    QTRY_VERIFY(main_->mdi()->subWindowList().isEmpty());
    QVERIFY(!main_->data().QuCntr.isOpen());
}

void DirectoriesTest::editWindowRules() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Телеком')");
    QWidget *list = open("_CNTR");
    auto *grid = child<QTableView>(list, "Grid1");
    EditAnswerer ans([&](DirectoryEdit &d) {
        QCOMPARE(d.windowTitle(), QString("Изменение справочника"));
        // Save starts disabled even when changing an existing row; only a real change of text
        // enables it.
        QVERIFY(!button(&d, "Bsave")->isEnabled()); // also in change mode
        QVERIFY(!edit(&d, "Ecntr")->isEnabled());
        QCOMPARE(edit(&d, "Ename")->text(), QString("Телеком"));
        // An apostrophe cannot be typed into the name, nor pasted.
        edit(&d, "Ename")->setFocus();
        edit(&d, "Ename")->end(false);
        typeText(edit(&d, "Ename"), "'");
        QCOMPARE(edit(&d, "Ename")->text(), QString("Телеком"));
        QVERIFY(!button(&d, "Bsave")->isEnabled());
        typeText(edit(&d, "Ename"), "-2");
        QVERIFY(button(&d, "Bsave")->isEnabled());
        // Enter in the last field moves on and never saves.
        edit(&d, "Ephone")->setFocus();
        QTest::keyClick(edit(&d, "Ephone"), Qt::Key_Return);
        QVERIFY(d.isVisible() && !edit(&d, "Ephone")->hasFocus());
        QCOMPARE(dir_->value("SELECT NAME FROM CONTRA"), QString("Телеком"));
        // An empty name keeps the window open with the focus there, without a message.
        edit(&d, "Ename")->clear();
        button(&d, "Bsave")->click();
        QVERIFY(d.isVisible() && edit(&d, "Ename")->hasFocus());
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
    });
    doubleClickRow(grid, 0);
    QCOMPARE(ans.opened, 1);
    QVERIFY(info.shown.isEmpty());
    QCOMPARE(dir_->value("SELECT NAME FROM CONTRA"), QString("Телеком"));
}

// The row is deleted behind the open edit window. Saving must report kRowGone, keep the window
// open, and re-read the list, which then has no rows.
void DirectoriesTest::changeOfADeletedRowIsNotASuccess() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Телеком')");
    QWidget *list = open("_CNTR");
    bool stillOpen = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        dir_->exec("DELETE FROM CONTRA"); // another program, meanwhile
        type(edit(&d, "Ename"), "Новое имя");
        button(&d, "Bsave")->click();
        stillOpen = d.isVisible();
    });
    button(list, "Bedit")->click();
    QVERIFY(stillOpen);
    QCOMPARE(info.texts(), QStringList{kRowGone});
    QCOMPARE(main_->data().QuCntr.fetchedRows(), 0); // the list was read again
}

// Checks that the connection matches and sorts Cyrillic without regard to case. '%телек%' matches
// ТЕЛЕКОМ and 'ё%' matches Ёлка, but not Ель, giving 2 rows. Plain code-point order would put Ёлка
// first and абонент last, unlike the expected list.
void DirectoriesTest::connectionSearchesAndSortsRussianText() {
    for (const char *name : {"Ёлка", "ТЕЛЕКОМ", "абонент", "Ель"})
        dir_->exec(QString("INSERT INTO CONTRA (CNTR, NAME) VALUES (%1, '%2')")
                       .arg(dir_->value("SELECT COUNT(*) + 1 FROM CONTRA"), QString(name)));
    Query &q = main_->data().Qu;
    q.SQL = QStringList{"SELECT NAME FROM CONTRA WHERE NAME LIKE '%телек%' OR NAME LIKE 'ё%'"};
    QVERIFY(main_->data().QueryOpen(q));
    QCOMPARE(q.recordCount(), 2);
    q.SQL = QStringList{"SELECT NAME FROM CONTRA ORDER BY NAME"};
    QVERIFY(main_->data().QueryOpen(q));
    QStringList names;
    for (int i = 0; i < q.recordCount(); ++i)
        names << q.value(i, 0);
    QCOMPARE(names, (QStringList{"абонент", "Ель", "Ёлка", "ТЕЛЕКОМ"}));
    q.close();
}

// Saves a screenshot of the list and one of the edit window opened on its single row.
void DirectoriesTest::screenshots() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE) VALUES "
               "(1, 'Телеком', 'ООО Телеком Плюс', 'ул. Ленина, 1', '5550101')");
    QWidget *list = open("_CNTR");
    QVERIFY(shoot(main_.get(), "carriers_list"));
    EditAnswerer ans([](DirectoryEdit &d) { QVERIFY(shoot(&d, "carriers_edit")); });
    button(list, "Bedit")->click();
    QCOMPARE(ans.opened, 1);
}

QTEST_MAIN(DirectoriesTest)
#include "tst_directories.moc"
