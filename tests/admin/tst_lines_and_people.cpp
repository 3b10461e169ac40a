// External lines, internal subscribers and the phone book against a real program directory:
// the statements as text, what a save refuses (duplicates above all) and what it leaves in the
// tables, the fields that enable "Сохранить", and a change whose row is gone.
#include "admin_fixture.h"
#include "lines.h"
#include "phone_book.h"
#include "subscribers.h"
#include "twcombo.h"
#include "window_fixture.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// Expected message whenever a save finds the key already in its table.
const QString kNotUnique = QStringLiteral("Не уникальное значение поля!");

// Shorthand for finding a named line edit inside a dialog or window.
QLineEdit *edit(QObject *d, const char *name) {
    return child<QLineEdit>(d, name);
}

// Picks a carrier as a user does, with the arrow key, so the choice counts as a change.
void choose(TWCombo *c, int index) {
    c->setFocus();
    // Presses Down until the index reaches the target; from an empty choice (-1) index 0 takes one
    // press. It never moves up, so a target below the current index changes nothing.
    while (c->currentIndex() < index)
        QTest::keyClick(c, Qt::Key_Down);
}

// What the grid shows in a cell.
QString shown(QWidget *list, int row, int col) {
    // Reads the model's display text, so the test sees what the grid shows rather than what the
    // table holds.
    auto *grid = child<QTableView>(list, "Grid1");
    return grid->model()->index(row, col).data().toString();
}

} // namespace

class LinesAndPeopleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    void init() { startCase(dir_, main_); }
    void cleanup() { endCase(dir_, main_); }

    void statementText_data();
    void statementText();
    void lineCodeIsUniqueTextOfUpToFiveDigits();
    void lineEditRules();
    void changedLineKeepsItsCode();
    void subscriberSaveNeedsTheDepartmentAndAFreeNumber();
    void phoneBookSaveIsEnabledByEveryField_data();
    void phoneBookSaveIsEnabledByEveryField();
    void phoneBookEntryIsUniqueTrimmedAndListsApostrophes();
    void deleteAsksThenRemovesTheRow_data();
    void deleteAsksThenRemovesTheRow();
    void changeOfADeletedRowIsNotASuccess_data();
    void changeOfADeletedRowIsNotASuccess();
    void screenshots();

private:
    // Triggers the main window's action by name; returns the active subwindow's widget, or null if
    // none is active.
    QWidget *open(const QString &item) {
        main_->action(item)->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }
    void twoCarriers() {
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Телеком')");
        // The doubled quote stores a single apostrophe in the name, used to check quoting and
        // display later.
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'O''Key Связь')");
    }
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// Each row pairs a builder's output, its lines joined with '\n', with the exact SQL expected. Line
// codes and phone numbers are quoted, while the carrier and subscriber numbers are not: the line
// {"01", "5550101", "2"} gives CNTR=2 and the subscriber "101" gives EXT=101.
void LinesAndPeopleTest::statementText_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("text");
    const ExternalLine line{"01", "5550101", "2"};
    const Subscriber sub{"101", "O'Key отдел"};
    const BookEntry full{"84955550101", "Иванов И.И.", "Москва", "Ленина", "1а", "15"};
    const BookEntry bare{"5550101", "O'Key", "", "", "", ""};
    // text joins a multi-line statement; one passes a single-line one through unchanged.
    auto text = [](const QStringList &lines) { return lines.join('\n'); };
    auto one = [](const QString &line) { return line; };
    // clang-format off
    QTest::newRow("lines: list") << text(lines::listStatement())
        << "SELECT E.CO, E.NAME, C.CNTR, C.NAME CNAME FROM CO E, CONTRA C\nWHERE E.CNTR=C.CNTR\nORDER BY CO";
    QTest::newRow("lines: unique") << one(lines::uniqueStatement("01")) << "SELECT COUNT(*) FROM CO WHERE CO='01'";
    // An empty code yields CO=NULL, a comparison SQL never counts as true, so the count is 0 and
    // the uniqueness check passes; lineEditRules relies on this.
    QTest::newRow("lines: unique of nothing") << one(lines::uniqueStatement("")) << "SELECT COUNT(*) FROM CO WHERE CO=NULL";
    QTest::newRow("lines: carriers") << text(lines::carrierChoiceStatement()) << "SELECT CNTR, NAME FROM CONTRA\nORDER BY CNTR";
    QTest::newRow("lines: insert") << text(lines::insertStatement(line))
        << "INSERT INTO CO\n(CO, NAME, CNTR)\nVALUES ('01', '5550101', 2)";
    QTest::newRow("lines: update") << text(lines::updateStatement(line))
        << "UPDATE CO\nSET NAME='5550101', CNTR=2\nWHERE CO='01'";
    QTest::newRow("lines: delete") << text(lines::deleteStatement("01")) << "DELETE FROM CO\nWHERE CO='01'";
    QTest::newRow("subscribers: list") << text(subscribers::listStatement()) << "SELECT EXT, NAME, DATN, DATK FROM EXT\nORDER BY EXT";
    QTest::newRow("subscribers: unique") << one(subscribers::uniqueStatement("101")) << "SELECT COUNT(*) FROM EXT WHERE EXT=101";
    QTest::newRow("subscribers: insert") << text(subscribers::insertStatement(sub))
        << "INSERT INTO EXT\n(EXT, NAME)\nVALUES (101, 'O''Key отдел')";
    QTest::newRow("subscribers: update") << text(subscribers::updateStatement(sub))
        << "UPDATE EXT\nSET NAME='O''Key отдел'\nWHERE EXT=101";
    QTest::newRow("subscribers: delete") << text(subscribers::deleteStatement("101")) << "DELETE FROM EXT\nWHERE EXT=101";
    QTest::newRow("book: list") << text(phonebook::listStatement()) << "SELECT DIAL, FIO, NP, UL, DOM, KV FROM BOOK\nORDER BY DIAL";
    QTest::newRow("book: unique") << one(phonebook::uniqueStatement("5550101")) << "SELECT COUNT(*) FROM BOOK WHERE DIAL='5550101'";
    QTest::newRow("book: insert") << text(phonebook::insertStatement(full))
        << "INSERT INTO BOOK\n(DIAL, FIO, NP, UL, DOM, KV)\nVALUES ('84955550101', 'Иванов И.И.', 'Москва', 'Ленина', '1а', '15')";
    // Empty optional fields become NULL, not empty strings, and the apostrophe in 'O''Key' is
    // doubled.
    QTest::newRow("book: insert, optional fields empty") << text(phonebook::insertStatement(bare))
        << "INSERT INTO BOOK\n(DIAL, FIO, NP, UL, DOM, KV)\nVALUES ('5550101', 'O''Key', NULL, NULL, NULL, NULL)";
    QTest::newRow("book: update") << text(phonebook::updateStatement(full))
        << "UPDATE BOOK\nSET FIO='Иванов И.И.', NP='Москва', UL='Ленина', DOM='1а', KV='15'\nWHERE DIAL='84955550101'";
    QTest::newRow("book: delete") << text(phonebook::deleteStatement("5550101")) << "DELETE FROM BOOK\nWHERE DIAL='5550101'";
    // clang-format on
}

void LinesAndPeopleTest::statementText() {
    QFETCH(QString, built);
    QFETCH(QString, text);
    QCOMPARE(built, text);
}

void LinesAndPeopleTest::lineCodeIsUniqueTextOfUpToFiveDigits() {
    InfoAnswerer info;
    twoCarriers();
    // Carrier 9 is not in CONTRA, so the join in the list statement drops this line even though
    // the row is in the table.
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('09', '5550909', 9)"); // carrier gone
    QWidget *list = open("_CO");
    QVERIFY(list);
    QCOMPARE(list->objectName(), QString("TFsCO"));
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("внешние линии"));
    QCOMPARE(main_->data().QuCo.recordCount(), 0); // a line without its carrier is not listed

    // clang-format off
    const struct { const char *co, *number; int carrier; bool saved; } adds[] = {
        {"01", "5550101", 0, true},
        {"01", "5550102", 1, false},  // the same code again
        {"1", "5550103", 1, true},    // another code: "1" is not "01"
        {"00001", "5550104", 0, true}, // as wide as the exchange prints it
    };
    // clang-format on
    for (const auto &a : adds) {
        // Reset for each add, so every iteration is judged on its own dialog.
        bool stillOpen = false, focusOnCode = false;
        info.shown.clear();
        // The lambda acts on the edit dialog that Badd opens; opened counts how many dialogs it
        // received.
        EditAnswerer ans([&](DirectoryEdit &d) {
            type(edit(&d, "Eco"), a.co);
            type(edit(&d, "Ename"), a.number);
            // Combo indexes follow CNTR order, so index 0 saves carrier 1 and index 1 saves
            // carrier 2, as the table dump below shows.
            choose(child<TWCombo>(&d, "Ccntr"), a.carrier);
            button(&d, "Bsave")->click();
            stillOpen = d.isVisible();
            focusOnCode = d.focusWidget() == edit(&d, "Eco");
        });
        button(list, "Badd")->click();
        QCOMPARE(ans.opened, 1);
        QCOMPARE(stillOpen, !a.saved);
        if (a.saved) {
            QVERIFY(info.shown.isEmpty());
            // After a save the list query moves to the new row.
            QCOMPARE(main_->data().QuCo.FieldStr("CO"), QString(a.co)); // the saved row is current
        } else {
            QCOMPARE(info.texts(), QStringList{kNotUnique});
            QVERIFY(focusOnCode);
        }
    }
    // Text ordering puts '00001' < '01' < '09' < '1'; the rejected duplicate is absent and the
    // line without a carrier is still stored.
    QCOMPARE(dir_->value("SELECT GROUP_CONCAT(CO || '=' || NAME || '/' || CNTR, ' ') FROM "
                         "(SELECT * FROM CO ORDER BY CO)"),
             QString("00001=5550104/1 01=5550101/1 09=5550909/9 1=5550103/2"));
    // The list shows the carrier's name, an apostrophe in it included.
    QCOMPARE(main_->data().QuCo.recordCount(), 3);
    QCOMPARE(shown(list, 0, 0), QString("00001"));
    QCOMPARE(shown(list, 1, 2), QString("Телеком"));
    QCOMPARE(shown(list, 2, 0), QString("1"));
    QCOMPARE(shown(list, 2, 2), QString("O'Key Связь"));
}

void LinesAndPeopleTest::lineEditRules() {
    InfoAnswerer info;
    twoCarriers();
    QWidget *list = open("_CO");
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *co = edit(&d, "Eco");
        auto *number = edit(&d, "Ename");
        auto *carrier = child<TWCombo>(&d, "Ccntr");
        QCOMPARE(carrier->count(), 2);
        QCOMPARE(carrier->currentIndex(), -1); // nothing preselected when adding
        // HideItems holds the CNTR keys behind the names shown.
        QCOMPARE(carrier->HideItems(), (QStringList{"1", "2"}));
        QVERIFY(!button(&d, "Bsave")->isEnabled());
        // Digits only, typed or pasted; five at most.
        type(co, "1a-2'3 456");
        QCOMPARE(co->text(), QString("12345"));
        co->clear();
        // A pasted text with a single bad character is refused whole rather than filtered, leaving
        // the field empty.
        co->insert("12x");
        QCOMPARE(co->text(), QString(""));
        // The field can still be emptied with Backspace after a digit is typed.
        typeText(co, "7");
        QTest::keyClick(co, Qt::Key_Backspace);
        QCOMPARE(co->text(), QString(""));
        // The number field keeps digits too: "555-01б" becomes "55501".
        type(number, "555-01б");
        QCOMPARE(number->text(), QString("55501"));
        // Any edit enables Save, even while the code and carrier are empty.
        QVERIFY(button(&d, "Bsave")->isEnabled());
        // Each missing field stops the save with the focus on it and no message, the empty
        // code after its uniqueness count found nothing.
        button(&d, "Bsave")->click();
        QVERIFY(co->hasFocus());
        // The checks run in order code, carrier, number: each save stops at the first empty field.
        type(co, "02");
        button(&d, "Bsave")->click();
        QVERIFY(carrier->hasFocus());
        number->clear();
        choose(carrier, 1);
        button(&d, "Bsave")->click();
        QVERIFY(number->hasFocus());
        QVERIFY(d.isVisible());
        // The labels: all three required, in the normal colour.
        for (QLabel *l : d.findChildren<QLabel *>())
            QCOMPARE(l->palette().color(QPalette::WindowText),
                     d.palette().color(QPalette::WindowText));
    });
    button(list, "Badd")->click();
    QCOMPARE(ans.opened, 1);
    QVERIFY(info.shown.isEmpty());
    // None of the refused saves wrote a row.
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CO"), QString("0"));
}

void LinesAndPeopleTest::changedLineKeepsItsCode() {
    InfoAnswerer info;
    twoCarriers();
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5550101', 1)");
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', '5550202', 2)");
    QWidget *list = open("_CO");
    EditAnswerer ans([&](DirectoryEdit &d) {
        // A changed line keeps its code: the field is disabled and shows row 1, which is '02' in
        // code order.
        QVERIFY(!edit(&d, "Eco")->isEnabled());
        QCOMPARE(edit(&d, "Eco")->text(), QString("02"));
        auto *carrier = child<TWCombo>(&d, "Ccntr");
        QCOMPARE(carrier->currentText(), QString("O'Key Связь")); // the line's own carrier
        QVERIFY(!button(&d, "Bsave")->isEnabled());
        carrier->setFocus();
        // Up moves from index 1 (carrier 2) to index 0 (carrier 1), hence CNTR 1 in the stored
        // row.
        QTest::keyClick(carrier, Qt::Key_Up);
        QVERIFY(button(&d, "Bsave")->isEnabled()); // a carrier choice is a change
        type(edit(&d, "Ename"), "5550999");
        button(&d, "Bsave")->click();
    });
    doubleClickRow(child<QTableView>(list, "Grid1"), 1);
    QCOMPARE(ans.opened, 1);
    QCOMPARE(dir_->value("SELECT NAME || '/' || CNTR FROM CO WHERE CO='02'"), QString("5550999/1"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM CO"), QString("2"));
    // The list stays on the changed row, whose carrier column now shows the new name.
    QCOMPARE(main_->data().QuCo.currentRow(), 1);
    QCOMPARE(shown(list, 1, 2), QString("Телеком"));
}

void LinesAndPeopleTest::subscriberSaveNeedsTheDepartmentAndAFreeNumber() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
    QWidget *list = open("_Ext");
    QCOMPARE(list->objectName(), QString("TFsExt"));
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("внутренние абоненты"));
    auto *grid = child<QTableView>(list, "Grid1");
    // Columns 2 and 3 hold DATN and DATK from the list statement.
    QVERIFY(grid->isColumnHidden(2) && grid->isColumnHidden(3)); // the two dates

    // step++ == 0 lets the add steps run only on the first call; step is set to 1 before the
    // change dialog opens, so any later call runs only the checks above it.
    int step = 0;
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *ext = edit(&d, "Eext");
        auto *name = edit(&d, "Ename");
        QVERIFY(!edit(&d, "Edatn")->isEnabled() && !edit(&d, "Edatk")->isEnabled());
        for (QLabel *l : d.findChildren<QLabel *>()) // the dates' labels greyed, not teal
            if (l->buddy() == edit(&d, "Edatn") || l->buddy() == edit(&d, "Edatk"))
                QVERIFY(!l->isEnabled() &&
                        l->palette().color(QPalette::Disabled, QPalette::WindowText) ==
                            d.palette().color(QPalette::Disabled, QPalette::WindowText));
        if (step++ == 0) {
            // A number alone is not a change; letters and the minus sign do not get in.
            type(ext, "-1a01");
            QCOMPARE(ext->text(), QString("101"));
            QVERIFY(!button(&d, "Bsave")->isEnabled());
            type(name, "  Склад ");
            QVERIFY(button(&d, "Bsave")->isEnabled());
            // 101 already exists, so the save shows kNotUnique and puts the focus back on the
            // number.
            button(&d, "Bsave")->click(); // 101 is listed already
            QVERIFY(d.isVisible() && d.focusWidget() == ext);
            // An empty number is refused with the focus on it and without a message, even with the
            // focus in the name.
            ext->clear();
            name->setFocus();
            button(&d, "Bsave")->click();
            QVERIFY(d.isVisible() && d.focusWidget() == ext);
            // With a number but no department, the focus goes to the department.
            type(ext, "007");
            name->clear();
            button(&d, "Bsave")->click();
            QVERIFY(d.isVisible() && d.focusWidget() == name);
            type(name, "  Склад ");
            // The department is stored as "Склад" without its spaces, and "007" is stored as the
            // number 7.
            button(&d, "Bsave")->click(); // saved without leaving the field: trimmed still
        }
    });
    button(list, "Badd")->click();
    QCOMPARE(info.texts(), QStringList{kNotUnique});
    QCOMPARE(dir_->value("SELECT GROUP_CONCAT(EXT || '=' || NAME, ';') FROM "
                         "(SELECT * FROM EXT ORDER BY EXT)"),
             QString("7=Склад;101=Бухгалтерия"));
    QCOMPARE(main_->data().QuExt.FieldStr("EXT"), QString("7")); // "007" found as the number

    // A change writes the department only, under the same number.
    step = 1;
    EditAnswerer change([&](DirectoryEdit &d) {
        QVERIFY(!edit(&d, "Eext")->isEnabled());
        QCOMPARE(edit(&d, "Eext")->text(), QString("101"));
        type(edit(&d, "Ename"), "O'Key");
        // Leaving the field turns the apostrophe into a space, so "O'Key" is stored as "O Key".
        QTest::keyClick(edit(&d, "Ename"), Qt::Key_Tab); // leaving cleans the apostrophe
        button(&d, "Bsave")->click();
    });
    // Rows are 7 and 101, so row 1 is 101; F2 on the grid opens the change dialog for it.
    main_->data().QuExt.setCurrentRow(1);
    QTest::keyClick(grid, Qt::Key_F2);
    QCOMPARE(change.opened, 1);
    QCOMPARE(dir_->value("SELECT NAME FROM EXT WHERE EXT=101"), QString("O Key"));
    QCOMPARE(main_->data().QuExt.currentRow(), 1);
}

// One row per field of the phone book dialog.
void LinesAndPeopleTest::phoneBookSaveIsEnabledByEveryField_data() {
    QTest::addColumn<QString>("field");
    for (const char *f : {"Edial", "Efio", "Enp", "Eul", "Edom", "Ekv"})
        QTest::newRow(f) << QString(f);
}

void LinesAndPeopleTest::phoneBookSaveIsEnabledByEveryField() {
    QFETCH(QString, field);
    InfoAnswerer info;
    QWidget *list = open("_Book");
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("записная книжка"));
    bool before = true, after = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        before = button(&d, "Bsave")->isEnabled();
        // Object names are ASCII, so toLatin1 is enough to get the name.
        type(edit(&d, field.toLatin1().constData()), "5");
        after = button(&d, "Bsave")->isEnabled();
    });
    button(list, "Badd")->click();
    QCOMPARE(ans.opened, 1);
    // Save starts disabled, and any one field alone enables it.
    QVERIFY(!before);
    QVERIFY(after);
}

void LinesAndPeopleTest::phoneBookEntryIsUniqueTrimmedAndListsApostrophes() {
    InfoAnswerer info;
    // Another program wrote a name with an apostrophe.
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP) VALUES ('5550101', 'O''Key', 'Тула')");
    QWidget *list = open("_Book");
    // The apostrophe written by another program is shown unchanged in the grid.
    QCOMPARE(shown(list, 0, 1), QString("O'Key"));

    int step = 0;
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *dial = edit(&d, "Edial");
        auto *fio = edit(&d, "Efio");
        if (step == 0) {
            // Teal labels for the four optional fields.
            const QColor normal = d.palette().color(QPalette::WindowText);
            QStringList teal;
            for (QLabel *l : d.findChildren<QLabel *>())
                if (l->palette().color(QPalette::WindowText) != normal)
                    teal << l->buddy()->objectName();
            teal.sort();
            QCOMPARE(teal, (QStringList{"Edom", "Ekv", "Enp", "Eul"}));
            // Spaces and letters are dropped from the number.
            type(dial, "555 0101x");
            QCOMPARE(dial->text(), QString("5550101"));
            // A missing subscriber name stops the save with the focus on it and no message.
            button(&d, "Bsave")->click(); // no subscriber yet
            QVERIFY(d.isVisible() && fio->hasFocus());
            type(fio, "Петров");
            // 5550101 is already listed, so the save shows kNotUnique and moves the focus to the
            // number.
            button(&d, "Bsave")->click(); // the number is listed already
            QVERIFY(d.isVisible() && d.focusWidget() == dial);
            type(dial, "5550102");
            // The spaces are trimmed, as the check "Петров/Тула" below shows.
            type(edit(&d, "Enp"), "  Тула  ");
            button(&d, "Bsave")->click();
        } else {
            // The name comes as it was written; passing through the field cleans it, as it
            // would clean a typed apostrophe.
            QVERIFY(!dial->isEnabled());
            QCOMPARE(fio->text(), QString("O'Key"));
            type(edit(&d, "Ekv"), "12");
            button(&d, "Bsave")->click();
        }
    });
    button(list, "Badd")->click();
    QCOMPARE(info.texts(), QStringList{kNotUnique});
    QCOMPARE(dir_->value("SELECT FIO || '/' || NP FROM BOOK WHERE DIAL='5550102'"),
             QString("Петров/Тула"));
    QCOMPARE(main_->data().QuBook.FieldStr("DIAL"), QString("5550102"));

    step = 1;
    // Rows in DIAL order are '5550101' then '5550102', so row 0 is the entry from another program.
    main_->data().QuBook.setCurrentRow(0);
    button(list, "Bedit")->click();
    // The same answerer handles both dialogs, with step choosing the branch.
    QCOMPARE(ans.opened, 2);
    QCOMPARE(dir_->value("SELECT FIO || '/' || NP || '/' || KV FROM BOOK WHERE DIAL='5550101'"),
             QString("O Key/Тула/12"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM BOOK"), QString("2"));
    QCOMPARE(main_->data().QuBook.FieldStr("DIAL"), QString("5550101"));
}

void LinesAndPeopleTest::deleteAsksThenRemovesTheRow_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");
    // Each case gives two rows, so deleting one leaves exactly one; lines also need their carrier
    // to be listed.
    QTest::newRow("line") << "_CO"
                          << "CO"
                          << QStringList{"INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Т')",
                                         "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5', 1)",
                                         "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', '6', 1)"};
    QTest::newRow("subscriber") << "_Ext"
                                << "EXT"
                                << QStringList{"INSERT INTO EXT (EXT, NAME) VALUES (101, 'А')",
                                               "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Б')"};
    QTest::newRow("phone book") << "_Book"
                                << "BOOK"
                                << QStringList{
                                       "INSERT INTO BOOK (DIAL, FIO) VALUES ('5550101', 'O''Key')",
                                       "INSERT INTO BOOK (DIAL, FIO) VALUES ('5550102', 'Б')"};
}

void LinesAndPeopleTest::deleteAsksThenRemovesTheRow() {
    QFETCH(QString, item);
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    InfoAnswerer info;
    for (const QString &r : rows)
        dir_->exec(r);
    QWidget *list = open(item);
    auto *grid = child<QTableView>(list, "Grid1");
    DirectoryList *dl = qobject_cast<DirectoryList *>(list);
    QVERIFY(dl);
    // The second row is selected and its key recorded, to check afterwards that this is the one
    // removed.
    dl->query().setCurrentRow(1);
    const QString second = dl->currentKey();
    // The Delete key asks first; answering No must leave both rows.
    info.sayYes = false;
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(info.texts(), QStringList{"Удалить выделенную запись?"});
    QCOMPARE(info.shown.first().caption, QString("Внимание"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM " + table), QString("2"));
    info.sayYes = true;
    // The Bdel button with Yes removes the row, and the list is read again with the remaining row
    // current.
    button(list, "Bdel")->click();
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM " + table), QString("1"));
    QCOMPARE(dl->query().recordCount(), 1);
    QCOMPARE(dl->query().currentRow(), 0);
    QVERIFY(dl->currentKey() != second);
}

// Each case names the field typed into, so Save is enabled for the change.
void LinesAndPeopleTest::changeOfADeletedRowIsNotASuccess_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("field");
    QTest::newRow("line") << "_CO"
                          << "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5', 1)"
                          << "CO"
                          << "Ename";
    QTest::newRow("subscriber") << "_Ext"
                                << "INSERT INTO EXT (EXT, NAME) VALUES (101, 'А')"
                                << "EXT"
                                << "Ename";
    QTest::newRow("phone book") << "_Book"
                                << "INSERT INTO BOOK (DIAL, FIO) VALUES ('5550101', 'А')"
                                << "BOOK"
                                << "Efio";
}

void LinesAndPeopleTest::changeOfADeletedRowIsNotASuccess() {
    QFETCH(QString, item);
    QFETCH(QString, row);
    QFETCH(QString, table);
    QFETCH(QString, field);
    InfoAnswerer info;
    // The carrier is needed only for the line to be listed; the other cases ignore it.
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Т')");
    dir_->exec(row);
    QWidget *list = open(item);
    auto *dl = qobject_cast<DirectoryList *>(list);
    QCOMPARE(dl->query().recordCount(), 1);
    bool stillOpen = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        // The rows vanish after the dialog is open, so the save's update finds nothing to change.
        dir_->exec("DELETE FROM " + table); // another program, meanwhile
        type(edit(&d, field.toLatin1().constData()), "7");
        button(&d, "Bsave")->click();
        stillOpen = d.isVisible();
    });
    button(list, "Bedit")->click();
    QCOMPARE(ans.opened, 1);
    QVERIFY(stillOpen);
    // The dialog stays open with the kRowGone message rather than reporting success.
    QCOMPARE(info.texts(), QStringList{kRowGone});
    // The list holds no rows, since the table it reads was emptied.
    QCOMPARE(dl->query().fetchedRows(), 0); // the list was read again
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM " + table), QString("0"));
}

// For each window, takes images of the list, the change dialog for the current row and the dialog
// for a new row; shoot returns false when an image is not taken.
void LinesAndPeopleTest::screenshots() {
    InfoAnswerer info;
    twoCarriers();
    dir_->exec("INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '84955550101', 1), "
               "('00002', '84955550202', 2)");
    dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия'), (102, 'Отдел кадров')");
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES "
               "('84955550101', 'Иванов Иван Иванович', 'Москва', 'Ленинский пр-т', '12к3', "
               "'145'), ('5550102', 'O''Key', 'Тула', NULL, NULL, NULL)");
    // clang-format off
    const struct { const char *item, *name; } windows[] = {
        {"_CO", "lines"}, {"_Ext", "subscribers"}, {"_Book", "phone_book"},
    };
    // clang-format on
    for (const auto &w : windows) {
        QWidget *list = open(w.item);
        QVERIFY(list);
        QVERIFY(shoot(main_.get(), QString(w.name) + "_list"));
        EditAnswerer ans([&](DirectoryEdit &d) { QVERIFY(shoot(&d, QString(w.name) + "_edit")); });
        button(list, "Bedit")->click();
        QCOMPARE(ans.opened, 1);
        EditAnswerer add([&](DirectoryEdit &d) { QVERIFY(shoot(&d, QString(w.name) + "_new")); });
        button(list, "Badd")->click();
        QCOMPARE(add.opened, 1);
    }
}

QTEST_MAIN(LinesAndPeopleTest)
#include "tst_lines_and_people.moc"
