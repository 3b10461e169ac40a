// The city directory: the search statement built from criteria and sort state (as text), and
// the search window against a real program directory: criteria, keys, sorting by column
// titles, the sort key kept for the program run, failures.
#include "admin_fixture.h"
#include "city.h"
#include "city_search.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// The text of the progress notice shown around each search. The tests count how often it appeared.
const QString kNotice = QStringLiteral("Выполняется запрос в базу данных..");

// A message window still on screen (the search notice must be gone after every search).
bool anyInfoVisible() {
    // Looks through every top-level widget for a message window that is still shown.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TFinfo *>(w) && w->isVisible())
            return true;
    return false;
}

// Collects one field's values in row order, from row 0 to recordCount() - 1, as the query returns
// them.
QStringList column(Query &q, const char *field) {
    QStringList out;
    const int n = q.recordCount();
    const int col = q.fieldIndex(QString::fromLatin1(field));
    for (int row = 0; row < n; ++row)
        out << q.value(row, col);
    return out;
}

} // namespace

// Each test opens the city window from a fresh program directory. qus() is the query that window
// searches with, so the tests read its statement text and rows there.
class CityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    void init() { startCase(dir_, main_); }
    void cleanup() { endCase(dir_, main_); }

    void statementForEachCriterionAndSort();
    void titleClicksToggleAndAddressColumnsShareOneKey();
    void searchFindsApostrophesAnyLetterCaseAndTypedPlaces();
    void presetListsAreReadOncePerProgramRun();
    void titleClickSortsAndTheKeyOutlivesTheWindow();
    void enterMovesOnAndNeverSearches();
    void clearEmptiesCriteriaAndKeepsTheList();
    void nameFieldTurnsTypedAndPastedLettersUpperCase();
    void failingSearchIsReportedAndTheNoticeCloses();
    void screenshotWithResults();

private:
    // Opens the directory from the main window's action. Returns the widget of the active MDI
    // subwindow, or null if none is active.
    QWidget *open() {
        main_->action(QStringLiteral("_gorod"))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }
    // The values are spliced into the statement as raw SQL, so a caller must double any apostrophe
    // itself, as 'ООО O''Key' does.
    void addRow(const QString &values) {
        dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) VALUES (" + values +
                   ")");
    }
    // Three rows are in Заречный and one is in Березовка. Rows 5550101 and 5550102 differ only in
    // flat (1 and 2), and 5550304 has no flat. The sort orders expected below follow from this
    // data.
    void addSampleRows() {
        addRow("'5550101', 'ООО O''Key', NULL, 'Заречный', 'Ленина', '1', '1'");
        addRow("'5550102', 'Телеком', 'ИВАНОВ И.И.', 'Заречный', 'Ленина', '1', '2'");
        addRow("'5550203', NULL, 'ПЕТРОВ П.П.', 'Березовка', 'Мира', '12', '7'");
        addRow("'5550304', 'Больница', 'СИДОРОВА А.А.', 'Заречный', 'Садовая', '3', NULL");
    }
    // Clicks the middle of a header section. sectionViewportPosition gives the section's place in
    // viewport coordinates, which is where the click is sent.
    void clickTitle(QWidget *w, int section) {
        QHeaderView *h = child<QTableView>(w, "Grid1")->horizontalHeader();
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2,
                        h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
    Query &qus() { return main_->data().QuS; }
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// searchStatement returns the statement as lines: SELECT, then an optional WHERE, then an optional
// ORDER BY. A criterion is whole (=) unless its flag says otherwise, and criteria are joined in a
// fixed order whatever is set. Apostrophes are doubled and blanks are kept. An empty sort adds no
// ORDER BY line.
void CityTest::statementForEachCriterionAndSort() {
    const QString select = "SELECT * FROM PHONE";
    // clang-format off
    const struct { const char *name; CityCriteria c; CitySort sort; QStringList lines; } cases[] = {
        {"no criterion lists the whole table", {}, {}, {select}},
        {"phone by part", {.phone = "123", .phoneWhole = false}, {}, {select, "WHERE PHONE LIKE '%123%'"}},
        {"phone whole", {.phone = "123"}, {}, {select, "WHERE PHONE='123'"}},
        {"office by part", {.office = "Тел", .officeWhole = false}, {}, {select, "WHERE OFFICE LIKE '%Тел%'"}},
        {"office whole", {.office = "Телеком"}, {}, {select, "WHERE OFFICE='Телеком'"}},
        {"name by part", {.fio = "ИВАН", .fioWhole = false}, {}, {select, "WHERE FIO LIKE '%ИВАН%'"}},
        {"name whole", {.fio = "ИВАНОВ И.И."}, {}, {select, "WHERE FIO='ИВАНОВ И.И.'"}},
        {"house", {.dom = "12"}, {}, {select, "WHERE DOM='12'"}},
        {"flat", {.kv = "7"}, {}, {select, "WHERE KV='7'"}},
        {"settlement as typed", {.np = "Заречный"}, {}, {select, "WHERE NP='Заречный'"}},
        {"street as typed", {.ul = "Ленина"}, {}, {select, "WHERE UL='Ленина'"}},
        {"whole phone and part of the name", {.phone = "5550102", .fio = "ИВАН", .fioWhole = false}, {},
         {select, "WHERE PHONE='5550102' AND FIO LIKE '%ИВАН%'"}},
        {"every criterion in the fixed order",
         {.phone = "1", .phoneWhole = false, .office = "О", .officeWhole = true, .fio = "Ф", .fioWhole = false,
          .dom = "2", .kv = "3", .np = "Н", .ul = "У"}, {},
         {select, "WHERE PHONE LIKE '%1%' AND OFFICE='О' AND FIO LIKE '%Ф%' AND DOM='2' AND KV='3' "
                  "AND NP='Н' AND UL='У'"}},
        {"apostrophe doubled by part", {.office = "O'Key", .officeWhole = false}, {},
         {select, "WHERE OFFICE LIKE '%O''Key%'"}},
        {"apostrophe doubled whole", {.fio = "O'KEY", .ul = "Д'Арк"}, {},
         {select, "WHERE FIO='O''KEY' AND UL='Д''Арк'"}},
        {"blanks kept as typed", {.phone = " 12 "}, {}, {select, "WHERE PHONE=' 12 '"}},
        {"sort by a field", {}, {"PHONE", city::kAscending}, {select, "ORDER BY PHONE ASCENDING"}},
        {"shared key descending", {}, {city::kSharedSortKey, city::kDescending},
         {select, "ORDER BY NP, UL, DOM, KV DESCENDING"}},
        {"criterion and sort", {.np = "Заречный"}, {"FIO", city::kDescending},
         {select, "WHERE NP='Заречный'", "ORDER BY FIO DESCENDING"}},
    };
    // clang-format on
    for (const auto &t : cases)
        QVERIFY2(
            city::searchStatement(t.c, t.sort) == t.lines,
            qPrintable(QString(t.name) + ": " + city::searchStatement(t.c, t.sort).join(" | ")));
}

// Clicking the current key again flips its direction, and a new key starts ascending. UL, KV and
// NP all map to the shared key, so KV after UL flips to descending, and NP flips it back.
void CityTest::titleClicksToggleAndAddressColumnsShareOneKey() {
    const QString shared = city::kSharedSortKey;
    // clang-format off
    const struct { const char *field; QString key; QString direction; } clicks[] = {
        {"PHONE", "PHONE", city::kAscending},
        {"PHONE", "PHONE", city::kDescending},
        {"PHONE", "PHONE", city::kAscending},
        {"UL", shared, city::kAscending},
        {"KV", shared, city::kDescending},   // another address column is the same key
        {"NP", shared, city::kAscending},
        {"FIO", "FIO", city::kAscending},
        {"OFFICE", "OFFICE", city::kAscending},
    };
    // clang-format on
    CitySort s;
    // One CitySort lives through all the clicks, so each expectation depends on the clicks before
    // it.
    for (const auto &c : clicks) {
        s.clickColumn(c.field);
        QVERIFY2(s.key == c.key && s.direction == c.direction,
                 qPrintable(QString("after %1: %2%3").arg(c.field, s.key, s.direction)));
    }
}

void CityTest::searchFindsApostrophesAnyLetterCaseAndTypedPlaces() {
    InfoAnswerer info;
    addSampleRows();
    QWidget *w = open();
    QVERIFY(w);
    QCOMPARE(w->objectName(), QString("TFgorod"));
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("городской справочник"));
    // Opening the window runs no query.
    QVERIFY(!qus().isOpen()); // no search until asked for

    auto *office = child<QComboBox>(w, "CBoffice");
    // Unticking the office box turns the office text into a part criterion (LIKE).
    child<QCheckBox>(w, "CHoffice")->setChecked(false);
    type(office->lineEdit(), "O'Key");
    QTest::keyClick(office->lineEdit(), Qt::Key_F3);
    QCOMPARE(qus().text(), QString("SELECT * FROM PHONE\nWHERE OFFICE LIKE '%O''Key%'"));
    QCOMPARE(column(qus(), "PHONE"), QStringList{"5550101"});
    // Exactly one message was shown, the progress notice, and it is gone once the search ends.
    QCOMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown.at(0).caption, QString("Внимание"));
    QCOMPARE(info.shown.at(0).text, kNotice);
    QCOMPARE(info.shown.at(0).mode, int(InfoProgress));
    QVERIFY(!anyInfoVisible());

    // Cyrillic letter case does not matter to a part criterion.
    type(office->lineEdit(), "телеКОМ");
    button(w, "Bsearch")->click();
    QCOMPARE(column(qus(), "PHONE"), QStringList{"5550102"});

    // A settlement typed that is no list item is still sought, together with the street.
    QTest::keyClick(w, Qt::Key_F2);
    auto *place = child<QComboBox>(w, "CBnp");
    QCOMPARE(place->findText("Малиновка"), -1);
    type(place->lineEdit(), "Малиновка");
    button(w, "Bsearch")->click();
    QCOMPARE(qus().text(), QString("SELECT * FROM PHONE\nWHERE NP='Малиновка'"));
    // No row has that settlement, so the result is empty rather than an error.
    QVERIFY(qus().isEmpty());
    // The index and the edit text are both set, so the settlement comes from an item of the list.
    place->setCurrentIndex(place->findText("Заречный"));
    place->setEditText("Заречный");
    child<QComboBox>(w, "CBul")->setEditText("Ленина");
    type(child<QLineEdit>(w, "Ekv"), "2");
    QTest::keyClick(w, Qt::Key_F3);
    // Заречный, Ленина and flat 2 leave only 5550102.
    QCOMPARE(column(qus(), "PHONE"), QStringList{"5550102"});
    // Four searches so far (two by office, Малиновка and this one) each showed the notice once.
    QCOMPARE(info.texts().count(kNotice), 4);
    QVERIFY(!info.texts().contains("Ошибка выполнения запроса! Отправьте Error.log разработчику."));
}

// The combo lists hold the distinct values of each column in sorted order. The NULL office of
// 5550203 is left out, and the settlement box starts with no text.
void CityTest::presetListsAreReadOncePerProgramRun() {
    InfoAnswerer info;
    addSampleRows();
    QWidget *w = open();
    auto items = [](QComboBox *c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    };
    QCOMPARE(items(child<QComboBox>(w, "CBoffice")),
             (QStringList{"Больница", "ООО O'Key", "Телеком"}));
    QCOMPARE(items(child<QComboBox>(w, "CBnp")), (QStringList{"Березовка", "Заречный"}));
    QCOMPARE(items(child<QComboBox>(w, "CBul")), (QStringList{"Ленина", "Мира", "Садовая"}));
    QCOMPARE(child<QComboBox>(w, "CBul")->maxVisibleItems(), 24);
    QCOMPARE(child<QComboBox>(w, "CBnp")->currentText(), QString());

    // A new settlement is added after the first opening. Reopening after Escape still shows the
    // old list, so the lists are not read again.
    addRow("'5559999', NULL, NULL, 'Малиновка', NULL, NULL, NULL");
    QTest::keyClick(w, Qt::Key_Escape);
    w = open();
    QCOMPARE(items(child<QComboBox>(w, "CBnp")), (QStringList{"Березовка", "Заречный"}));
}

// Sections 0, 2, 4 and 6 are phone, name, street and flat. FieldStr reads the first row of the
// result.
void CityTest::titleClickSortsAndTheKeyOutlivesTheWindow() {
    InfoAnswerer info;
    addSampleRows();
    QWidget *w = open();
    const QString select = "SELECT * FROM PHONE\n";

    clickTitle(w, 0); // "Телефон"
    QCOMPARE(qus().text(), select + "ORDER BY PHONE ASCENDING");
    QCOMPARE(qus().FieldStr("PHONE"), QString("5550101"));
    clickTitle(w, 0);
    QCOMPARE(qus().text(), select + "ORDER BY PHONE DESCENDING");
    QCOMPARE(qus().FieldStr("PHONE"), QString("5550304"));
    clickTitle(w, 4); // "Улица"
    QCOMPARE(qus().text(), select + "ORDER BY NP, UL, DOM, KV ASCENDING");
    // Ascending by settlement puts Березовка (5550203) first, then Заречный/Ленина with flats 1
    // and 2, then Садовая.
    QCOMPARE(column(qus(), "PHONE"), (QStringList{"5550203", "5550101", "5550102", "5550304"}));
    clickTitle(w, 6); // "Кв." shares the key: only the flat turns round
    QCOMPARE(qus().text(), select + "ORDER BY NP, UL, DOM, KV DESCENDING");
    // DESCENDING applies to KV alone, so only 5550101 and 5550102 swap places; the settlement
    // order stays.
    QCOMPARE(column(qus(), "PHONE"), (QStringList{"5550203", "5550102", "5550101", "5550304"}));

    // Criteria on screen take part in a title click's search.
    type(child<QLineEdit>(w, "Edom"), "1");
    clickTitle(w, 2);
    QCOMPARE(qus().text(), select + "WHERE DOM='1'\nORDER BY FIO ASCENDING");

    // Escape closes the window and its query together.
    QTest::keyClick(child<QLineEdit>(w, "Edom"), Qt::Key_Escape);
    QVERIFY(!qus().isOpen());
    QVERIFY(main_->mdi()->subWindowList().isEmpty());

    // Reopened: the key stays, the direction starts ascending, the list starts empty.
    clickTitle(w = open(), 2);
    QCOMPARE(qus().text(), select + "ORDER BY FIO DESCENDING");
    QTest::keyClick(w, Qt::Key_Escape);
    w = open();
    QVERIFY(!qus().isOpen());
    QCOMPARE(child<QTableView>(w, "Grid1")->model()->rowCount(), 0);
    QTest::keyClick(w, Qt::Key_F3);
    QCOMPARE(qus().text(), select + "ORDER BY FIO ASCENDING");
    clickTitle(w, 2);
    QCOMPARE(qus().text(), select + "ORDER BY FIO DESCENDING");
}

// Enter and Return alternate (odd steps use Return) and must walk the fields in this order, ending
// back at the phone. A combo's focus may sit in its line edit, which isAncestorOf accepts.
void CityTest::enterMovesOnAndNeverSearches() {
    QWidget *w = open();
    const char *chain[] = {"Ephone", "CHphone", "CBoffice", "CHoffice", "Efio",  "CHfio",
                           "CBnp",   "CBul",    "Edom",     "Ekv",      "Grid1", "Ephone"};
    auto *phone = child<QLineEdit>(w, "Ephone");
    phone->setFocus();
    type(phone, "555");
    child<QComboBox>(w, "CBnp")->setEditText("Новое место");
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        QWidget *from = QApplication::focusWidget();
        QVERIFY(from);
        QTest::keyClick(from, i % 2 ? Qt::Key_Return : Qt::Key_Enter);
        QWidget *expected = child<QWidget>(w, chain[i + 1]);
        QWidget *now = QApplication::focusWidget();
        QVERIFY2(now == expected || expected->isAncestorOf(now),
                 qPrintable(QString("Enter in %1 went to %2")
                                .arg(chain[i], now ? now->objectName() : "nothing")));
    }
    QVERIFY(!qus().isOpen());
    // This test adds no rows, so the list is empty; typing a settlement and pressing Enter added
    // nothing to it.
    QCOMPARE(child<QComboBox>(w, "CBnp")->count(), 0); // Enter added no list item
    QCOMPARE(child<QComboBox>(w, "CBnp")->currentText(), QString("Новое место"));
}

void CityTest::clearEmptiesCriteriaAndKeepsTheList() {
    InfoAnswerer info;
    addSampleRows();
    QWidget *w = open();
    QTest::keyClick(w, Qt::Key_F3);
    QCOMPARE(qus().recordCount(), 4);
    for (const char *name : {"Ephone", "Efio", "Edom", "Ekv"})
        type(child<QLineEdit>(w, name), "1");
    for (const char *name : {"CBoffice", "CBnp", "CBul"})
        child<QComboBox>(w, name)->setEditText("x");
    // Index 1 selects Заречный, so clearing must also drop a chosen item, not only typed text.
    child<QComboBox>(w, "CBnp")->setCurrentIndex(1);
    for (const char *name : {"CHphone", "CHoffice", "CHfio"})
        child<QCheckBox>(w, name)->setChecked(false);

    // F2 from the flat field empties every text and sets all three whole flags back on, while the
    // query keeps its four rows.
    QTest::keyClick(child<QLineEdit>(w, "Ekv"), Qt::Key_F2);
    const CityCriteria c = static_cast<TFgorod *>(w)->criteria();
    QVERIFY(c.phone.isEmpty() && c.office.isEmpty() && c.fio.isEmpty() && c.dom.isEmpty() &&
            c.kv.isEmpty() && c.np.isEmpty() && c.ul.isEmpty());
    QVERIFY(c.phoneWhole && c.officeWhole && c.fioWhole);
    QCOMPARE(qus().recordCount(), 4); // the list is not touched
    button(w, "Bclear")->click();     // the button does the same
    QCOMPARE(qus().recordCount(), 4);
}

void CityTest::nameFieldTurnsTypedAndPastedLettersUpperCase() {
    QWidget *w = open();
    auto *fio = child<QLineEdit>(w, "Efio");
    // Latin i and ё are turned to upper case as well.
    type(fio, "иванов i.ё.");
    QCOMPARE(fio->text(), QString("ИВАНОВ I.Ё."));
    fio->clear();
    fio->insert("петров п.п."); // what a paste does
    QCOMPARE(fio->text(), QString("ПЕТРОВ П.П."));
    QCOMPARE(static_cast<TFgorod *>(w)->criteria().fio, QString("ПЕТРОВ П.П."));
}

void CityTest::failingSearchIsReportedAndTheNoticeCloses() {
    InfoAnswerer info;
    // With the table file gone, every query on PHONE fails.
    QVERIFY(QFile::remove(dir_->base() + "PHONE.DAT"));
    QWidget *w = open(); // the preset lists cannot be read: reported once
    QCOMPARE(info.texts(),
             QStringList{"Ошибка выполнения запроса! Отправьте Error.log разработчику."});
    // The search shows the notice, then the error, and then closes the notice. It leaves the query
    // closed and the grid empty, and writes the statement to the error log.
    QTest::keyClick(w, Qt::Key_F3);
    QCOMPARE(info.texts(),
             (QStringList{"Ошибка выполнения запроса! Отправьте Error.log разработчику.", kNotice,
                          "Ошибка выполнения запроса! Отправьте Error.log разработчику."}));
    QVERIFY(!anyInfoVisible());
    QVERIFY(!qus().isOpen());
    QCOMPARE(child<QTableView>(w, "Grid1")->model()->rowCount(), 0);
    QVERIFY(dir_->errorLog().contains("SELECT * FROM PHONE"));
}

void CityTest::screenshotWithResults() {
    InfoAnswerer info;
    addSampleRows();
    // A fifth row with long values. The part criterion "555" matches all five phones.
    addRow("'5550405', 'Администрация городского округа', 'КУЗНЕЦОВА Е.В.', 'ГО 12', "
           "'Проспект Победы', '105А', '118'");
    QWidget *w = open();
    child<QCheckBox>(w, "CHfio")->setChecked(false);
    clickTitle(w, 4);
    type(child<QLineEdit>(w, "Ephone"), "555");
    child<QCheckBox>(w, "CHphone")->setChecked(false);
    QTest::keyClick(w, Qt::Key_F3);
    QCOMPARE(qus().recordCount(), 5);
    QVERIFY(shoot(main_.get(), "city_directory"));
}

QTEST_MAIN(CityTest)
#include "tst_city.moc"
