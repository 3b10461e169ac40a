// The tariff zones directory against a real program directory: the statements as text, prices
// shown and read without losing a digit, the four sort orders, the system row's rules, the
// search dialog and the hand-overs of the context menu.
#include "admin_fixture.h"
#include "holidays.h"
#include "routines.h"
#include "schema.h"
#include "tariff_find.h"
#include "tariffs.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include "twcombo.h"

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::Money;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// Tests the tariff zones directory at two levels, and every window is checked against the rows it
// leaves in the directory. The data-driven slots call the tariffs helpers directly: statement
// builders, price formatting and reading, and search comparison. The other slots seed a fresh
// program directory, open the list from the main window and drive its modal edit, search and
// holiday windows through static hooks that act inside each window's own loop. Results are checked
// twice: in the directory, through SQL on dir_, and in the list, through the main window's QuS
// query, whose row order and cursor show what the grid shows. Each hook must be cleared when its
// test ends so that no later test runs a lambda that captures objects already gone.
QLineEdit *edit(QObject *d, const char *name) {
    return child<QLineEdit>(d, name);
}

// Builds a zone from UTF-8 literals and passes Money::tryParse's optional price straight through;
// sys defaults to "0", an ordinary row. For example, zoneOf("00000", "2", "Местные соединения",
// "1.50", "1") is carrier 2's system row, and its price prints back as 1.5.
TariffZone zoneOf(const char *sign, const char *cntr, const char *zone, const char *ts,
                  const char *sys = "0") {
    TariffZone z{QString::fromUtf8(sign), QString::fromUtf8(cntr), QString::fromUtf8(zone),
                 Money::tryParse(ts), QString::fromUtf8(sys)};
    return z;
}

// The exact warning the list shows when Delete is pressed on a system row; the tests compare
// against the whole text.
const QString kSystemOnly = QStringLiteral("Системная запись удаляется только при удалении "
                                           "оператора связи!");

// Runs the search dialog the list opens: the hook acts on it from inside its modal loop.
struct FindAnswerer {
    // Runs inside the search window while its modal loop is active, so it can type and press
    // buttons as a user would.
    std::function<void(TFsTarFind &)> act;
    // Counts how often the hook fired; each test expects 1, which proves that the key or menu item
    // really opened the window, and opened it only once.
    int opened = 0;
    explicit FindAnswerer(std::function<void(TFsTarFind &)> a) : act(std::move(a)) {
        // Captures this, so the answerer must outlive every search window that opens while it is
        // installed.
        TFsTarFind::testHook = [this](TFsTarFind &d) {
            ++opened;
            act(d);
            // If act neither found a row nor rejected the window, the window is still up, and
            // rejecting it ends the modal loop instead of leaving the test waiting forever.
            if (d.isVisible())
                d.reject();
        };
    }
    // Clears the static hook so that a later search window does not call into a destroyed
    // answerer.
    ~FindAnswerer() { TFsTarFind::testHook = nullptr; }
};

} // namespace

// Each test slot runs against its own program directory and main window, which init creates and
// cleanup tears down. The slots talk to the directory through dir_ and watch the list through
// main_'s query.
class TariffsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    // Hands both owners to startCase, which fills them for this case; every slot dereferences dir_
    // and main_ without setting them itself.
    void init() { startCase(dir_, main_); }
    void cleanup() {
        // Pinning the Russian locale comes first because priceFieldTurnsRussianCommaKeysIntoComma
        // switches the default locale to English; if one of its checks fails and returns early,
        // the next case would otherwise start with the wrong decimal separator.
        kvo::admintest::pinRussianLocale();
        endCase(dir_, main_);
    }

    // Each _data slot fills rows that Qt Test passes one by one to the slot of the same name.
    // These four check pure tariffs functions without opening a window.
    void statementsAreThoseOfTheDirectory_data();
    void statementsAreThoseOfTheDirectory();
    void pricesKeepFourDecimalsAndTheGridShowsTwo_data();
    void pricesKeepFourDecimalsAndTheGridShowsTwo();
    void priceReadingRefusesWhatIsNoPrice_data();
    void priceReadingRefusesWhatIsNoPrice();
    void searchComparisonIgnoresCyrillicCase_data();
    void searchComparisonIgnoresCyrillicCase();

    // From here on the slots drive the real windows against a seeded directory.
    void titleClickSortsAndTurnsTheTitleGreen();
    void systemRowCanOnlyBeGivenAPrice();
    void ordinaryRowSignedLikeTheSystemRowNeverTakesIt();
    void deleteAllKeepsExactlyTheSystemRows();
    void savedRowIsFirstWithItsSignatureAndPriceSurvivesExactly();
    void priceFieldTurnsRussianCommaKeysIntoComma();
    void newRowNeedsCarrierUniqueSignatureAndValidPrice();
    void changeOfADeletedRowIsNotASuccess();
    void aPriceFromADayKeepsTheOldOneForOlderCalls();
    void blocksFeeMinimumAndPeriodsAreEditedInTheirOwnGroup();
    void aNewZoneGetsItsRulesAndNoneLeftBehind();
    void holidaysAreAddedAndRemovedFromTheListsMenu();
    void searchFindsAsTheGridShowsAndStaysOpenOtherwise();
    void menuHandsOverAndRespectsReadOnly();
    void screenshots();

private:
    // The list is whatever MDI subwindow is active after the "_Tarif" action fires; returns
    // nullptr if no subwindow is active.
    QWidget *openList() {
        main_->action(QStringLiteral("_Tarif"))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }
    // Carriers 1 "Северный" and 2 "Альфа", each with its system row, and ordinary zones.
    void seed() {
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Северный')");
        dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Альфа')");
        // Each string is one VALUES list in the column order SIGN, CNTR, ZONE, TS, SYS. That gives
        // two system rows with signature 00000 and four ordinary zones. The prices 0 and
        // 12345.6789 test the edge of the price range and the fourth decimal.
        for (const char *row :
             {"'00000', 1, 'Местные соединения', 0.5, 1", "'00000', 2, 'Местные соединения', 0, 1",
              "'8495', 1, 'Москва', 3.2, 0", "'8812', 2, 'Санкт-Петербург', 2.75, 0",
              "'8495', 2, 'Москва (Альфа)', 12345.6789, 0", "'7', 1, 'Абакан', 9, 0"})
            dir_->exec(
                QString("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES (%1)").arg(row));
    }
    // Reads one field from every fetched row of the list's query, in the list's current order, so
    // a sort can be checked as one list of strings.
    QStringList column(const char *field) {
        Query &q = main_->data().QuS;
        QStringList r;
        const int rows = q.recordCount();
        for (int i = 0; i < rows; ++i)
            r << q.value(i, q.fieldIndex(field));
        return r;
    }
    // Declared before main_, so C++ destroys main_ first and the main window goes before the
    // directory it uses.
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

void TariffsTest::statementsAreThoseOfTheDirectory_data() {
    // built is a list so that statements of several lines compare as one text once they are joined
    // with '\n'; single statements are wrapped in one-element lists.
    QTest::addColumn<QStringList>("built");
    QTest::addColumn<QString>("expected");
    // The apostrophe in the zone name checks the quoting: it must come out doubled as 'Москва
    // ''Центр'''.
    const TariffZone ordinary = zoneOf("8495", "2", "Москва 'Центр'", "12345.6789");
    // The price "1.50" checks that trailing zeros are dropped: it prints as TS=1.5.
    const TariffZone system = zoneOf("00000", "2", "Местные соединения", "1.50", "1");
    // clang-format off
    QTest::newRow("initial list") << tariffs::listStatement(tariffs::initialOrder()) << "SELECT T.SIGN, T.CNTR, T.ZONE, T.TS, T.SYS, C.NAME CNAME FROM TARIF T, CONTRA C\nWHERE T.CNTR=C.CNTR\nORDER BY T.SYS DESCENDING, T.ZONE ASCENDING, T.CNTR, T.SIGN";
    QTest::newRow("by carrier number") << QStringList{tariffs::sortOrder(0)} << "T.CNTR, T.SIGN";
    QTest::newRow("by signature") << QStringList{tariffs::sortOrder(1)} << "T.SIGN";
    QTest::newRow("by zone") << QStringList{tariffs::sortOrder(2)} << "T.SYS DESCENDING, T.ZONE ASCENDING, T.CNTR, T.SIGN";
    QTest::newRow("by price") << QStringList{tariffs::sortOrder(3)} << "T.TS";
    QTest::newRow("carrier choice") << tariffs::carrierChoiceStatement() << "SELECT CNTR, NAME FROM CONTRA\nORDER BY CNTR";
    // The apostrophe in the signature is doubled inside the literal, in the same way as in zone
    // names.
    QTest::newRow("uniqueness") << QStringList{tariffs::uniqueStatement("84'95", "2")} << "SELECT COUNT(*) FROM TARIF WHERE SIGN='84''95' AND CNTR=2";
    QTest::newRow("uniqueness, no signature") << QStringList{tariffs::uniqueStatement("", "2")} << "SELECT COUNT(*) FROM TARIF WHERE SIGN=NULL AND CNTR=2";
    QTest::newRow("insert") << tariffs::insertStatement(ordinary) << "INSERT INTO TARIF\n(SIGN, CNTR, ZONE, TS, SYS)\nVALUES ('8495', 2, 'Москва ''Центр''', 12345.6789, 0)";
    // The WHERE clause carries the row's own SYS, so an ordinary row signed "00000" can never
    // update the system row of the same carrier.
    QTest::newRow("update names the row's SYS") << tariffs::updateStatement(ordinary) << "UPDATE TARIF\nSET ZONE='Москва ''Центр''', TS=12345.6789\nWHERE SIGN='8495' AND CNTR=2 AND SYS=0";
    QTest::newRow("update of the system row") << tariffs::updateStatement(system) << "UPDATE TARIF\nSET ZONE='Местные соединения', TS=1.5\nWHERE SIGN='00000' AND CNTR=2 AND SYS=1";
    // deleteStatement writes SYS=0 whatever the zone's own sys says, so handing it the system row
    // matches no row.
    QTest::newRow("delete of one row is of an ordinary row") << tariffs::deleteStatement(system) << "DELETE FROM TARIF\nWHERE SIGN='00000' AND CNTR=2 AND SYS=0";
    // Delete-all is bounded to ordinary rows in the same way, which keeps every carrier's system
    // row.
    QTest::newRow("delete all") << tariffs::deleteAllStatement() << "DELETE FROM TARIF\nWHERE SYS=0";
    // clang-format on
}

void TariffsTest::statementsAreThoseOfTheDirectory() {
    QFETCH(QStringList, built);
    QFETCH(QString, expected);
    // Joining with '\n' rebuilds the statement text that the list sends, one clause per line.
    QCOMPARE(built.join('\n'), expected);
}

void TariffsTest::pricesKeepFourDecimalsAndTheGridShowsTwo_data() {
    // engine is the text the database gives back; literal is amountLiteral for SQL; russian and
    // english are priceText in those locales; grid is what shownValue puts in the TS column.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<QString>("russian");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("grid"); // the grid's money: two decimals, halves to even
    // clang-format off
    QTest::newRow("four decimals")      << "12345.6789" << "12345.6789" << "12345,6789" << "12345.6789" << "12\u00a0345,68";
    QTest::newRow("trailing zeros")     << "1.50"       << "1.5"        << "1,5"        << "1.5"        << "1,50";
    QTest::newRow("whole")              << "3.0"        << "3"          << "3"          << "3"          << "3,00";
    QTest::newRow("zero")               << "0"          << "0"          << "0"          << "0"          << "0,00";
    QTest::newRow("cents")              << "0.6"        << "0.6"        << "0,6"        << "0.6"        << "0,60";
    // Rounding halves to even: 0.125 lies halfway between 0.12 and 0.13, and the even 2 wins,
    // giving 0,12.
    QTest::newRow("half to even")       << "0.125"      << "0.125"      << "0,125"      << "0.125"      << "0,12";
    // The row name refers to the literal and locale columns, which carry no separators; the grid
    // column still groups 1234567.01 as 1 234 567,01.
    QTest::newRow("no grouping")        << "1234567.01" << "1234567.01" << "1234567,01" << "1234567.01" << "1\u00a0234\u00a0567,01";
    // Exponent text from the engine parses to 0.0015, which keeps four decimals in the literal but
    // rounds to 0,00 on screen.
    QTest::newRow("engine's exponent")  << "1.5e-03"    << "0.0015"     << "0,0015"     << "0.0015"     << "0,00";
    // Money::tryParse accepts a fifth decimal but does not keep it: 0.00005 comes back as 0.
    // readPrice refuses the same input, as the row "fifth decimal" there shows.
    QTest::newRow("fifth decimal")      << "0.00005"    << "0"          << "0"          << "0"          << "0,00";
    // clang-format on
}

void TariffsTest::pricesKeepFourDecimalsAndTheGridShowsTwo() {
    QFETCH(QString, engine);
    QFETCH(QString, literal);
    QFETCH(QString, russian);
    QFETCH(QString, english);
    QFETCH(QString, grid);
    // tryParse takes a std::string, so the engine text is converted first; every row here must
    // parse, or the later comparisons would dereference an empty optional.
    const std::optional<Money> m = Money::tryParse(engine.toStdString());
    QVERIFY(m);
    QCOMPARE(tariffs::amountLiteral(*m), literal);
    QCOMPARE(tariffs::priceText(*m, QLocale(QLocale::Russian, QLocale::Russia)), russian);
    QCOMPARE(tariffs::priceText(*m, QLocale(QLocale::English, QLocale::UnitedStates)), english);
    QCOMPARE(tariffs::shownValue("TS", engine), grid);
    // Only the TS field is formatted; any other field name gets the value back unchanged.
    QCOMPARE(tariffs::shownValue("SIGN", engine), engine); // other fields as they come
}

// The rows pin down readPrice. It accepts a comma or a point and surrounding blanks, and it
// refuses empty input, a separator alone, a second separator, a sign, letters, more than four
// decimals and values outside Money's range.
void TariffsTest::priceReadingRefusesWhatIsNoPrice_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("read"); // "" for refused
    // clang-format off
    QTest::newRow("comma")              << "1,5"        << "1.5";
    QTest::newRow("point")              << "1.5"        << "1.5";
    QTest::newRow("four decimals")      << "12345,6789" << "12345.6789";
    QTest::newRow("blanks around")      << " 2,25 "     << "2.25";
    QTest::newRow("zero")               << "0"          << "0";
    QTest::newRow("empty")              << ""           << "";
    QTest::newRow("separator only")     << ","          << "";
    QTest::newRow("two separators")     << "1,2,3"      << "";
    QTest::newRow("negative")           << "-1"         << "";
    QTest::newRow("letters")            << "abc"        << "";
    QTest::newRow("fifth decimal")      << "0,12345"    << "";
    QTest::newRow("beyond the range")   << "99999999999999999" << "";
    // clang-format on
}

void TariffsTest::priceReadingRefusesWhatIsNoPrice() {
    QFETCH(QString, typed);
    QFETCH(QString, read);
    const std::optional<Money> m = tariffs::readPrice(typed);
    // A refusal is mapped to an empty QString so that one comparison covers both the accepted and
    // the refused rows.
    QCOMPARE(m ? tariffs::amountLiteral(*m) : QString(), read);
}

void TariffsTest::searchComparisonIgnoresCyrillicCase_data() {
    // shown is the text as the grid shows it; full chooses between the whole text and only its
    // beginning.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("match");
    // clang-format off
    QTest::newRow("whole, other case")        << "Москва" << "мОСКВА" << true  << true;
    QTest::newRow("whole needs all of it")    << "Москва" << "мос"    << true  << false;
    // With full false the value must match at the start of the text: "мОс" matches "Москва", but
    // "сква" in the next row does not.
    QTest::newRow("beginning, other case")    << "Москва" << "мОс"    << false << true;
    QTest::newRow("middle is no beginning")   << "Москва" << "сква"   << false << false;
    // Case folding covers ё and Ё as well, which some comparisons ignore because they sit outside
    // the main Cyrillic block.
    QTest::newRow("ё and Ё")                  << "Ёлкино" << "ёл"     << false << true;
    // Prices are compared as the grid shows them, with a comma, not as the stored "1.5".
    QTest::newRow("price as shown")           << "1,5"    << "1,5"    << true  << true;
    QTest::newRow("letters against a price")  << "1,5"    << "abc"    << false << false;
    // clang-format on
}

void TariffsTest::searchComparisonIgnoresCyrillicCase() {
    QFETCH(QString, shown);
    QFETCH(QString, value);
    QFETCH(bool, full);
    QFETCH(bool, match);
    QCOMPARE(tariffs::matches(shown, value, full), match);
}

void TariffsTest::titleClickSortsAndTurnsTheTitleGreen() {
    // The answerer records every message box, and the last check expects none from sorting.
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    QVERIFY(list);
    QCOMPARE(list->objectName(), QString("TFsTarif"));
    QCOMPARE(main_->mdi()->activeSubWindow()->windowTitle(), QString("зоны тарификации"));
    child<QWidget>(list, "P2");
    auto *grid = child<QTableView>(list, "Grid1");
    Query &q = main_->data().QuS;
    // System rows first, then by zone name in Russian order.
    QCOMPARE(column("ZONE"), QStringList({"Местные соединения", "Местные соединения", "Абакан",
                                          "Москва", "Москва (Альфа)", "Санкт-Петербург"}));

    QHeaderView *header = grid->horizontalHeader();
    // clang-format off
    const struct { int column; const char *order; const char *field; QStringList values; } sorts[] = {
        {0, "T.CNTR, T.SIGN", "CNAME", {"Северный", "Северный", "Северный", "Альфа", "Альфа", "Альфа"}},
        {1, "T.SIGN", "SIGN", {"00000", "00000", "7", "8495", "8495", "8812"}},
        {3, "T.TS", "TS", {"0", "0.5", "2.75", "3.2", "9", "12345.6789"}},
        {2, "T.SYS DESCENDING, T.ZONE ASCENDING, T.CNTR, T.SIGN", "SYS", {"1", "1", "0", "0", "0", "0"}},
    };
    // clang-format on
    for (const auto &s : sorts) {
        // The cursor is moved off the first row so that the check below proves the click puts it
        // back on row 0.
        q.setCurrentRow(4);
        // Clicks the middle of the section in viewport coordinates, which is where the header maps
        // a press to that column.
        const QPoint at(header->sectionViewportPosition(s.column) +
                            header->sectionSize(s.column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        // The last line of the statement sent is the ORDER BY, as statementsAreThoseOfTheDirectory
        // shows.
        QCOMPARE(q.SQL.last(), "ORDER BY " + QString::fromLatin1(s.order));
        QCOMPARE(column(s.field), s.values);
        QCOMPARE(q.currentRow(), 0);
        // Only the clicked title is green (0,128,0); every other title must have no foreground
        // data at all, which proves the previous green was cleared.
        for (int c = 0; c < 4; ++c) {
            const QVariant fg = grid->model()->headerData(c, Qt::Horizontal, Qt::ForegroundRole);
            if (c == s.column)
                QCOMPARE(fg.value<QBrush>().color(), QColor(0, 128, 0));
            else
                QVERIFY2(!fg.isValid(), qPrintable(QString("title %1 stays green").arg(c)));
        }
    }
    // The grid shows the price as money, two decimals, right-aligned.
    QCOMPARE(grid->model()->headerData(3, Qt::Horizontal).toString(), QString("Стоимость"));
    // After the zone sort, the first row is carrier 1's system row, whose price 0.5 shows as 0,50.
    QCOMPARE(grid->model()->data(grid->model()->index(0, 3)).toString(), QString("0,50"));
    QVERIFY(info.shown.isEmpty());
}

void TariffsTest::systemRowCanOnlyBeGivenAPrice() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *grid = child<QTableView>(list, "Grid1");
    Query &q = main_->data().QuS;
    // The list opens on a system row because system rows sort first.
    QCOMPARE(q.FieldStr("SYS"), QString("1"));
    const QString cntr = q.FieldStr("CNTR");

    // Delete on a system row only warns; both system rows are still in the table afterwards.
    QTest::keyClick(grid, Qt::Key_Delete);
    QCOMPARE(info.texts(), QStringList{kSystemOnly});
    QCOMPARE(info.shown.first().caption, QString("Внимание"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF WHERE SYS=1"), QString("2"));

    // In the edit window of a system row, zone, signature and carrier are locked and only the
    // price can change; the carrier combo still shows the row's own carrier.
    EditAnswerer ans([&](DirectoryEdit &d) {
        QVERIFY(!edit(&d, "Ezone")->isEnabled());
        QVERIFY(!edit(&d, "Esign")->isEnabled());
        QVERIFY(!child<TWCombo>(&d, "Ccntr")->isEnabled());
        QCOMPARE(child<TWCombo>(&d, "Ccntr")->selectedHidden(), cntr);
        QCOMPARE(edit(&d, "Ezone")->text(), QString("Местные соединения"));
        type(edit(&d, "Ets"), "1,25");
        button(&d, "Bsave")->click();
    });
    QTest::keyClick(grid, Qt::Key_F2);
    QCOMPARE(ans.opened, 1);
    // "1,25" typed in the window is stored as 1.25, and the zone is unchanged.
    QCOMPARE(dir_->value("SELECT ZONE || '|' || TS FROM TARIF WHERE SYS=1 AND CNTR=" + cntr),
             QString("Местные соединения|1.25"));
    // The only message in this test is the warning from the refused Delete.
    QCOMPARE(info.shown.size(), 1);
}

void TariffsTest::ordinaryRowSignedLikeTheSystemRowNeverTakesIt() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Северный')");
    // Adds a system row and an ordinary row with the same signature and carrier; only SYS tells
    // them apart.
    dir_->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES "
               "('00000', 1, 'Местные соединения', 0.5, 1)");
    dir_->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES "
               "('00000', 1, 'Нули', 7, 0)"); // as an import may leave it
    QWidget *list = openList();
    Query &q = main_->data().QuS;
    // Row 1 is the ordinary row, because system rows sort first.
    q.setCurrentRow(1);
    QCOMPARE(q.FieldStr("ZONE"), QString("Нули"));

    EditAnswerer ans([&](DirectoryEdit &d) {
        // Unlike the system row, the ordinary one keeps its zone editable even though it bears the
        // system signature.
        QVERIFY(edit(&d, "Ezone")->isEnabled());
        type(edit(&d, "Ezone"), "Нулевая");
        type(edit(&d, "Ets"), "8");
        button(&d, "Bsave")->click();
    });
    button(list, "Bedit")->click();
    QCOMPARE(ans.opened, 1);
    // Because the UPDATE names SYS=0, the system row keeps its zone and price and only the
    // ordinary row changes.
    QCOMPARE(dir_->value("SELECT ZONE || '|' || TS FROM TARIF WHERE SYS=1"),
             QString("Местные соединения|0.5"));
    QCOMPARE(dir_->value("SELECT ZONE || '|' || TS FROM TARIF WHERE SYS=0"), QString("Нулевая|8"));

    q.setCurrentRow(1); // the save left the cursor on the first "00000", the system row
    QCOMPARE(q.FieldStr("SYS"), QString("0"));
    // After the confirmation, only the ordinary row goes: one row is left, and it is the system
    // row, because deleteStatement always writes SYS=0.
    button(list, "Bdel")->click();
    QCOMPARE(info.texts(), QStringList{"Удалить выделенную запись?"});
    QCOMPARE(dir_->value("SELECT COUNT(*) || '|' || MAX(SYS) FROM TARIF"), QString("1|1"));
    // The list was read again after the delete, so it holds only the remaining row.
    QCOMPARE(q.fetchedRows(), 1);
}

void TariffsTest::aPriceFromADayKeepsTheOldOneForOlderCalls() {
    seed();
    QWidget *list = openList();
    Query &q = main_->data().QuS;
    // Finds the row signed "7" by scanning, since its position depends on the current order. In
    // each edit window, the history group opens unchecked with today as the starting day.
    auto change = [&](const char *price, std::optional<QDate> from) {
        for (int i = 0; i < q.recordCount(); ++i)
            if (q.value(i, q.fieldIndex("SIGN")) == "7")
                q.setCurrentRow(i);
        EditAnswerer ans([&](DirectoryEdit &d) {
            auto *group = child<QGroupBox>(&d, "Ghistory");
            QVERIFY(!group->isChecked());
            QCOMPARE(child<QDateEdit>(&d, "Edfrom")->date(), QDate::currentDate());
            if (from) {
                group->setChecked(true);
                child<QDateEdit>(&d, "Edfrom")->setDate(*from);
            }
            type(edit(&d, "Ets"), price);
            button(&d, "Bsave")->click();
        });
        button(list, "Bedit")->click();
        QCOMPARE(ans.opened, 1);
    };
    auto tarifp = [&](const char *where) {
        return dir_->value(QStringLiteral("SELECT TS FROM TARIFP WHERE SIGN='7' AND ") + where);
    };

    // A change without a starting day does not create the price history table's file at all.
    change("10", std::nullopt); // as always: no history kept
    QVERIFY(!QDir(dir_->base()).exists("TARIFP.DAT"));
    QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='7'"), QString("10"));

    // The first change from a past day writes two history rows: the old price 10 with no starting
    // day, for older calls, and 11 from that day. Since that day has passed, the list's price
    // becomes 11.
    change("11", QDate(2024, 5, 1));
    QCOMPARE(tarifp("DFROM IS NULL"), QString("10"));
    QCOMPARE(tarifp("DFROM='2024-05-01'"), QString("11"));
    QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='7'"), QString("11"));

    // A price from a day still to come leaves the list's price as it is.
    const QDate later = QDate::currentDate().addDays(30);
    // A third history row is added for the day 30 days ahead, but the list's price stays 11 until
    // that day comes.
    change("12", later);
    QCOMPARE(tarifp(qPrintable("DFROM='" + later.toString(Qt::ISODate) + "'")), QString("12"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIFP"), QString("3"));
    QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='7'"), QString("11"));
}

// Abakan (9 a minute) gets 60/60, a fee and a day price; the group shows them when the window
// opens again; with a new price from a day the rules go to that price; unchecked, the rules go.
void TariffsTest::blocksFeeMinimumAndPeriodsAreEditedInTheirOwnGroup() {
    seed();
    QWidget *list = openList();
    Query &q = main_->data().QuS;
    // Selects Абакан (signature "7", price 9) and runs act inside its edit window, which must open
    // exactly once.
    auto edit7 = [&](std::function<void(DirectoryEdit &)> act) {
        for (int i = 0; i < q.recordCount(); ++i)
            if (q.value(i, q.fieldIndex("SIGN")) == "7")
                q.setCurrentRow(i);
        EditAnswerer ans(std::move(act));
        button(list, "Bedit")->click();
        QCOMPARE(ans.opened, 1);
    };
    // Flattens the periods table row by row into its four cells: days, from, to and price.
    auto cells = [](DirectoryEdit &d) {
        auto *t = child<QTableWidget>(&d, "Tperiods");
        QStringList r;
        for (int row = 0; row < t->rowCount(); ++row)
            for (int c = 0; c < 4; ++c)
                r << t->item(row, c)->text();
        return r;
    };
    auto rows = [&](const char *sql) { return dir_->value(QString::fromUtf8(sql)); };

    InfoAnswerer info;
    edit7([&](DirectoryEdit &d) {
        auto *group = child<QGroupBox>(&d, "Grules");
        QVERIFY(!group->isChecked());
        group->setChecked(true);
        child<QSpinBox>(&d, "Eblk1")->setValue(60);
        child<QSpinBox>(&d, "Eblkn")->setValue(60);
        type(edit(&d, "Efee"), "0,1");
        QTest::keyClick(edit(&d, "Efee"), Qt::Key_Return); // moves on, never saves
        QVERIFY(d.isVisible());
        QVERIFY(d.focusWidget() != edit(&d, "Efee"));
        // A new period defaults to days "1-5", 08:00 to 20:00, at the zone's current price 9.
        button(&d, "Bperadd")->click();
        auto *t = child<QTableWidget>(&d, "Tperiods");
        QCOMPARE(cells(d), QStringList({"1-5", "08:00", "20:00", "9"}));
        // A period that is not one is named, and nothing is written.
        t->item(0, 0)->setText("9");
        button(&d, "Bsave")->click();
        QCOMPARE(info.texts(), QStringList{"Неверный период в строке 1"});
        QVERIFY(d.isVisible());
        QVERIFY(!QDir(dir_->base()).exists("TARIFP.DAT"));
        t->item(0, 0)->setText("1-5");
        t->item(0, 3)->setText("4,5");
        QVERIFY(shoot(&d, "tariffs_edit_rules"));
        button(&d, "Bsave")->click();
        QVERIFY(!d.isVisible());
    });
    // Blocks 60/60 and fee 0.1 go to the undated history row at price 9; no minimum was typed, so
    // MINC stays NULL.
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFP WHERE SIGN='7' AND DFROM IS NULL AND TS=9 AND "
                  "BLK1=60 AND BLKN=60 AND FEE=0.1 AND MINC IS NULL"),
             QString("1"));
    // Times are stored as seconds since midnight: 8×3600 = 28800 for 08:00 and 20×3600 = 72000 for
    // 20:00; the period price "4,5" is stored as 4.5.
    QCOMPARE(rows("SELECT DAYS || '|' || TFROM || '|' || TTO || '|' || TS FROM TARIFT"),
             QString("31|28800|72000|4.5"));

    // Shown again as saved; a price from a day takes the group's rules, the old price keeps its.
    edit7([&](DirectoryEdit &d) {
        QVERIFY(child<QGroupBox>(&d, "Grules")->isChecked());
        QCOMPARE(child<QSpinBox>(&d, "Eblk1")->value(), 60);
        QCOMPARE(edit(&d, "Efee")->text(), QString("0,1"));
        QCOMPARE(cells(d), QStringList({"1-5", "08:00", "20:00", "4,5"}));
        child<QGroupBox>(&d, "Ghistory")->setChecked(true);
        child<QDateEdit>(&d, "Edfrom")->setDate(QDate(2024, 5, 1));
        type(edit(&d, "Ets"), "11");
        type(edit(&d, "Eminc"), "0,5");
        button(&d, "Bsave")->click();
    });
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFP WHERE SIGN='7' AND DFROM='2024-05-01' AND TS=11 "
                  "AND BLK1=60 AND FEE=0.1 AND MINC=0.5"),
             QString("1"));
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFP WHERE SIGN='7' AND DFROM IS NULL AND MINC IS NULL"),
             QString("1"));
    // The periods are written again under the new starting day, next to the undated ones.
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFT WHERE DFROM='2024-05-01'"), QString("1"));
    QCOMPARE(rows("SELECT TS FROM TARIF WHERE SIGN='7'"), QString("11"));

    // Unchecked: the price in force today loses its rules and takes the new price.
    edit7([&](DirectoryEdit &d) {
        child<QGroupBox>(&d, "Grules")->setChecked(false);
        type(edit(&d, "Ets"), "12");
        button(&d, "Bsave")->click();
    });
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFP WHERE SIGN='7' AND DFROM='2024-05-01' AND TS=12 "
                  "AND BLK1 IS NULL AND FEE IS NULL AND MINC IS NULL"),
             QString("1"));
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFT WHERE DFROM='2024-05-01'"), QString("0"));
    QCOMPARE(rows("SELECT COUNT(*) FROM TARIFT"), QString("1"));
    // The invalid period at the start is the only message in the whole test.
    QCOMPARE(info.texts(), QStringList{"Неверный период в строке 1"});
}

// Zone 9 of carrier 1 was deleted and left a dated price behind; added anew with 30/6 and a
// minimum, it has exactly the price the window gave it.
void TariffsTest::aNewZoneGetsItsRulesAndNoneLeftBehind() {
    seed();
    {
        // The block scope closes this database connection before the list opens. The inserted
        // dated price for carrier 1's signature "9" stands for a row deleted earlier that left its
        // price behind.
        kvo::Database db(dir_->base().toStdString());
        kvo::createRatingTables(db);
        db.exec("INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS, BLK1) VALUES ('9', 1, '2020-01-01', 5, "
                "60)");
    }
    QWidget *list = openList();
    EditAnswerer ans([&](DirectoryEdit &d) {
        // A new zone's rules group starts unchecked; index 0 of the carrier combo is carrier 1.
        QVERIFY(!child<QGroupBox>(&d, "Grules")->isChecked());
        child<TWCombo>(&d, "Ccntr")->setCurrentIndex(0);
        type(edit(&d, "Esign"), "9");
        type(edit(&d, "Ezone"), "Девять");
        type(edit(&d, "Ets"), "1,5");
        child<QGroupBox>(&d, "Grules")->setChecked(true);
        child<QSpinBox>(&d, "Eblk1")->setValue(30);
        child<QSpinBox>(&d, "Eblkn")->setValue(6);
        type(edit(&d, "Eminc"), "0,5");
        button(&d, "Bsave")->click();
        QVERIFY(!d.isVisible());
    });
    // Insert on the grid opens the window for a new row.
    QTest::keyClick(child<QTableView>(list, "Grid1"), Qt::Key_Insert);
    QCOMPARE(ans.opened, 1);
    // Only one history row for "9" exists afterwards, so the dated leftover is gone and the new
    // undated row carries exactly the window's values.
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIFP WHERE SIGN='9'"), QString("1"));
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIFP WHERE SIGN='9' AND CNTR=1 AND DFROM IS NULL "
                         "AND TS=1.5 AND BLK1=30 AND BLKN=6 AND FEE IS NULL AND MINC=0.5"),
             QString("1"));
}

void TariffsTest::holidaysAreAddedAndRemovedFromTheListsMenu() {
    seed();
    QWidget *list = openList();
    auto *menu = child<QMenu>(list, "Popup1");
    // The holidays window is reached only through the context menu, so the action is found by its
    // text.
    QAction *holidays = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == QString("Праздничные дни"))
            holidays = a;
    QVERIFY(holidays);
    int opened = 0;
    QStringList shown;
    // Adds one day twice and another once. The list shows two entries in date order, so the
    // duplicate was not added. The hook then removes the first entry and closes the window.
    TFsHoliday::testHook = [&](TFsHoliday &d) {
        ++opened;
        auto *days = child<QDateEdit>(&d, "Edday");
        for (const QDate day : {QDate(2024, 5, 9), QDate(2024, 1, 1), QDate(2024, 5, 9)}) {
            days->setDate(day);
            button(&d, "Badd")->click();
        }
        auto *l = child<QListWidget>(&d, "Lholidays");
        for (int i = 0; i < l->count(); ++i)
            shown << l->item(i)->text();
        QVERIFY(shoot(&d, "tariffs_holidays"));
        l->setCurrentRow(0);
        button(&d, "Bremove")->click();
        button(&d, "Bclose")->click();
    };
    holidays->trigger();
    // Cleared right after the trigger so that no later holidays window runs this lambda.
    TFsHoliday::testHook = nullptr;
    QCOMPARE(opened, 1);
    QCOMPARE(shown, QStringList({"01.01.2024", "09.05.2024"}));
    // Only the later day is left in the HOLIDAY table after the removal.
    QCOMPARE(dir_->value("SELECT COUNT(*) || '|' || MAX(DAT) FROM HOLIDAY"),
             QString("1|2024-05-09"));
}

void TariffsTest::deleteAllKeepsExactlyTheSystemRows() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *menu = child<QMenu>(list, "Popup1");
    QAction *all = nullptr;
    for (QAction *a : menu->actions())
        if (a->text() == "Удалить ВСЕ")
            all = a;
    QVERIFY(all);
    // A snapshot of every row's key, used to prove that a refusal changes nothing.
    const QString before = dir_->value("SELECT group_concat(SIGN || CNTR || SYS) FROM TARIF");

    // Refusing the confirmation must leave every row as it was.
    info.sayYes = false;
    all->trigger();
    QCOMPARE(info.texts(), QStringList{"Удалить ВСЕ записи из таблицы?"});
    QCOMPARE(dir_->value("SELECT group_concat(SIGN || CNTR || SYS) FROM TARIF"), before);

    info.sayYes = true;
    all->trigger();
    // After agreeing, exactly the two system rows are left, with their prices, and the list shows
    // only them.
    QCOMPARE(dir_->value("SELECT group_concat(SIGN || '/' || CNTR || '/' || ZONE || '/' || TS, "
                         "';') FROM (SELECT * FROM TARIF ORDER BY CNTR)"),
             QString("00000/1/Местные соединения/0.5;00000/2/Местные соединения/0"));
    QCOMPARE(column("SYS"), QStringList({"1", "1"}));

    // Only system rows left: nothing more goes.
    all->trigger();
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF WHERE SYS=1"), QString("2"));
    QCOMPARE(column("SYS"), QStringList({"1", "1"}));
}

void TariffsTest::savedRowIsFirstWithItsSignatureAndPriceSurvivesExactly() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    Query &q = main_->data().QuS;
    // A new "7" of carrier 2 sorts after carrier 1's "Абакан" (same signature, earlier zone).
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *c = child<TWCombo>(&d, "Ccntr");
        // The carrier is chosen by its hidden value "2". activated is emitted by hand because
        // setCurrentIndex does not emit it, and the window reacts to activated.
        c->setCurrentIndex(c->HideItems().indexOf("2"));
        emit c->activated(c->currentIndex());
        type(edit(&d, "Esign"), "7");
        type(edit(&d, "Ezone"), "Яя последняя зона");
        // The price is typed with a point; moving the focus away rewrites it with the Russian
        // comma.
        type(edit(&d, "Ets"), "12345.6789");
        edit(&d, "Esign")->setFocus();
        QCOMPARE(edit(&d, "Ets")->text(), QString("12345,6789")); // made regional on leaving
        button(&d, "Bsave")->click();
    });
    button(list, "Badd")->click();
    QCOMPARE(ans.opened, 1);
    QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='7' AND CNTR=2"), QString("12345.6789"));
    // After the save, the cursor goes to the first list row with the saved signature. In zone
    // order that is carrier 1's "Абакан", not the new row.
    QCOMPARE(q.FieldStr("SIGN"), QString("7"));
    QCOMPARE(q.FieldStr("ZONE"), QString("Абакан")); // carrier 1's row, first with "7"

    // Opened and saved again, the price comes back unchanged.
    q.setCurrentRow(column("ZONE").indexOf("Яя последняя зона"));
    EditAnswerer again([&](DirectoryEdit &d) {
        QCOMPARE(edit(&d, "Ets")->text(), QString("12345,6789"));
        // end(false) puts the cursor after the text without selecting it, so " 2" is appended to
        // the zone name.
        edit(&d, "Ezone")->end(false);
        typeText(edit(&d, "Ezone"), " 2");
        button(&d, "Bsave")->click();
    });
    button(list, "Bedit")->click();
    QCOMPARE(again.opened, 1);
    // The price makes a round trip through the window and a second save with all four decimals
    // intact.
    QCOMPARE(dir_->value("SELECT ZONE || '|' || TS FROM TARIF WHERE SIGN='7' AND CNTR=2"),
             QString("Яя последняя зона 2|12345.6789"));
    auto *grid = child<QTableView>(list, "Grid1");
    const int row = column("ZONE").indexOf("Яя последняя зона 2");
    QCOMPARE(grid->model()->data(grid->model()->index(row, 3)).toString(),
             QString("12\u00a0345,68")); // two decimals on screen; the edit window has all four
    QVERIFY(info.shown.isEmpty());
}

void TariffsTest::priceFieldTurnsRussianCommaKeysIntoComma() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    // clang-format off
    const struct { QLocale locale; const char *keys; const char *typed; const char *left; const char *stored; } cases[] = {
        {QLocale(QLocale::Russian, QLocale::Russia), "1ю5", "1,5", "1,5", "1.5"},
        {QLocale(QLocale::Russian, QLocale::Russia), "2Б2x5", "2,25", "2,25", "2.25"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "1ю5", "1,5", "1.5", "1.5"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "3б0Ю", "3,0,", "3.0.", ""},
    };
    // clang-format on
    int n = 0;
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        // Each case gets its own signature, 900, 901 and so on, so the uniqueness check never
        // refuses a case.
        const QString sign = QString::number(900 + n++);
        bool open = false;
        EditAnswerer ans([&](DirectoryEdit &d) {
            auto *cntr = child<TWCombo>(&d, "Ccntr");
            cntr->setCurrentIndex(0);
            type(edit(&d, "Esign"), sign);
            type(edit(&d, "Ezone"), "Зона " + sign);
            type(edit(&d, "Ets"), QString::fromUtf8(c.keys));
            QCOMPARE(edit(&d, "Ets")->text(), QString::fromUtf8(c.typed));
            edit(&d, "Ezone")->setFocus();
            QCOMPARE(edit(&d, "Ets")->text(), QString::fromUtf8(c.left));
            button(&d, "Bsave")->click();
            // A refused price keeps the window open with the focus back on the price field.
            open = d.isVisible();
            if (open)
                QCOMPARE(d.focusWidget(), edit(&d, "Ets"));
        });
        button(list, "Badd")->click();
        QCOMPARE(ans.opened, 1);
        QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='" + sign + "'"),
                 QString::fromUtf8(c.stored));
        // The window stays open exactly in the case whose stored price is "", the one where no row
        // was written.
        QCOMPARE(open, *c.stored == '\0');
    }
    // Restores the locale at once, so that the rest of this test and later ones run in Russian.
    kvo::admintest::pinRussianLocale();

    // Pasted text obeys the same rules.
    EditAnswerer paste([&](DirectoryEdit &d) {
        QLineEdit *ts = edit(&d, "Ets");
        ts->setFocus();
        // Inserted text is filtered like typed text: "abc" leaves nothing, and "4ю75" becomes
        // "4,75".
        ts->insert("abc");
        QCOMPARE(ts->text(), QString());
        ts->insert("4ю75");
        QCOMPARE(ts->text(), QString("4,75"));
    });
    button(list, "Badd")->click();
    QCOMPARE(paste.opened, 1);
    QVERIFY(info.shown.isEmpty());
}

void TariffsTest::newRowNeedsCarrierUniqueSignatureAndValidPrice() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *grid = child<QTableView>(list, "Grid1");
    const QString before = dir_->value("SELECT COUNT(*) FROM TARIF");
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *c = child<TWCombo>(&d, "Ccntr");
        // No carrier is chosen in advance, and the combo lists both carriers by name, with their
        // numbers as hidden values.
        QCOMPARE(c->currentIndex(), -1); // nothing chosen for the user
        QCOMPARE(c->count(), 2);
        QCOMPARE(c->itemText(0), QString("Северный"));
        QCOMPARE(c->HideItems(), QStringList({"1", "2"}));
        // Save stays disabled until a signature is typed.
        QVERIFY(!button(&d, "Bsave")->isEnabled());
        type(edit(&d, "Esign"), "8495");
        QVERIFY(button(&d, "Bsave")->isEnabled());
        type(edit(&d, "Ezone"), "Москва");
        type(edit(&d, "Ets"), "2");
        // Without a carrier, the save moves the focus to the combo and shows no message.
        button(&d, "Bsave")->click();
        QCOMPARE(d.focusWidget(), c);
        QVERIFY(info.shown.isEmpty());

        // Carrier 1 already has "8495", so the uniqueness check refuses it and puts the focus on
        // the signature.
        c->setCurrentIndex(0); // carrier 1 has "8495" already
        button(&d, "Bsave")->click();
        QCOMPARE(info.texts(), QStringList{"Не уникальное значение поля!"});
        QCOMPARE(d.focusWidget(), edit(&d, "Esign"));

        // An apostrophe cannot be typed or pasted into the signature.
        type(edit(&d, "Esign"), "84'96");
        QCOMPARE(edit(&d, "Esign")->text(), QString("8496"));
        edit(&d, "Ezone")->clear();
        // An empty zone and then an empty price each pull the focus to their field without a
        // message; the row count stays as before.
        button(&d, "Bsave")->click();
        QCOMPARE(d.focusWidget(), edit(&d, "Ezone"));
        type(edit(&d, "Ezone"), "Москва-2");
        edit(&d, "Ets")->clear();
        button(&d, "Bsave")->click();
        QCOMPARE(d.focusWidget(), edit(&d, "Ets"));
        QVERIFY(d.isVisible());
        QCOMPARE(info.shown.size(), 1);
        QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF"), before);
        // Enter moves on and never saves.
        QTest::keyClick(edit(&d, "Ets"), Qt::Key_Return);
        QVERIFY(d.isVisible());
        // Zero is a valid price, and the row is saved as ordinary (SYS 0).
        type(edit(&d, "Ets"), "0");
        button(&d, "Bsave")->click();
    });
    QTest::keyClick(grid, Qt::Key_Insert);
    QCOMPARE(ans.opened, 1);
    QCOMPARE(dir_->value("SELECT ZONE || '|' || TS || '|' || SYS FROM TARIF WHERE SIGN='8496'"),
             QString("Москва-2|0|0"));
}

void TariffsTest::changeOfADeletedRowIsNotASuccess() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    Query &q = main_->data().QuS;
    // Row 2 in the opening order is "Абакан", the only row signed "7".
    q.setCurrentRow(2);
    const int rows = q.recordCount();
    bool stillOpen = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        // Deleting the row while its window is open makes the save find no row. The save reports
        // kRowGone, keeps the window open and reads the list again, which is one row shorter.
        dir_->exec("DELETE FROM TARIF WHERE SIGN='7'"); // another program, meanwhile
        type(edit(&d, "Ets"), "5");
        button(&d, "Bsave")->click();
        stillOpen = d.isVisible();
    });
    button(list, "Bedit")->click();
    QVERIFY(stillOpen);
    QCOMPARE(info.texts(), QStringList{kRowGone});
    QCOMPARE(q.recordCount(), rows - 1); // the list was read again
}

void TariffsTest::searchFindsAsTheGridShowsAndStaysOpenOtherwise() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *grid = child<QTableView>(list, "Grid1");
    Query &q = main_->data().QuS;

    // clang-format off
    const struct { const char *field; const char *value; bool full; const char *zone; } finds[] = {
        {"Зона тарификации", "мОсКВА",      true,  "Москва"},
        {"Зона тарификации", "мОсКВА (",    false, "Москва (Альфа)"},
        {"Стоимость",        "12345,6789",  true,  "Москва (Альфа)"},
        {"Стоимость",        "2.75",        true,  "Санкт-Петербург"},
        {"Стоимость",        "3,20",        true,  "Москва"},
        {"Стоимость",        "3,2",         false, "Москва"},
        {"Оператор связи",   "альфа",       true,  "Местные соединения"},
        {"Сигнатура",        "88",          false, "Санкт-Петербург"},
        {"Стоимость",        "abc",         false, nullptr},
        {"Зона тарификации", "Мос",         true,  nullptr},
    };
    // clang-format on
    for (const auto &f : finds) {
        // Starting on the last row means a find must move the cursor, and before lets a miss prove
        // the cursor stayed put.
        q.setCurrentRow(5);
        const QString before = q.FieldStr("ZONE") + q.FieldStr("CNTR");
        bool open = false;
        FindAnswerer ans([&](TFsTarFind &d) {
            QCOMPARE(d.windowTitle(), QString("Поиск"));
            auto *field = child<TWCombo>(&d, "Cfield");
            // The window always opens on the zone field with whole-text matching checked.
            QCOMPARE(field->currentText(), QString("Зона тарификации"));
            QVERIFY(child<QCheckBox>(&d, "CheckFull")->isChecked());
            field->setCurrentIndex(field->findText(QString::fromUtf8(f.field)));
            child<QCheckBox>(&d, "CheckFull")->setChecked(f.full);
            auto *value = edit(&d, "Evalue");
            value->setFocus();
            typeText(value, QString::fromUtf8(f.value));
            // Return in the value field moves on without searching; only the find button searches.
            QTest::keyClick(value, Qt::Key_Return); // moves on, does not search
            QVERIFY(d.isVisible());
            button(&d, "Bfind")->click();
            // A successful search closes the window; a miss leaves it open, and the answerer then
            // rejects it.
            open = d.isVisible();
        });
        QTest::keyClick(grid, Qt::Key_F3);
        QCOMPARE(ans.opened, 1);
        QCOMPARE(open, f.zone == nullptr);
        if (f.zone)
            QCOMPARE(q.FieldStr("ZONE"), QString::fromUtf8(f.zone));
        else
            QCOMPARE(q.FieldStr("ZONE") + q.FieldStr("CNTR"), before);
    }
    QVERIFY(info.shown.isEmpty());
}

void TariffsTest::menuHandsOverAndRespectsReadOnly() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *menu = child<QMenu>(list, "Popup1");
    QStringList items;
    for (QAction *a : menu->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    // The menu's items and separators in order, all compared in one go.
    QCOMPARE(items,
             QStringList({"Добавить запись", "Изменить запись", "Удалить запись", "Удалить ВСЕ",
                          "-", "Поиск", "-", "Отправить в Excel", "-", "Импорт данных",
                          "Экспорт данных", "-", "Праздничные дни", "-", "Закрыть"}));
    // The list's menu button opens this same context menu.
    QCOMPARE(child<QToolButton>(list, "Bmenu")->menu(), menu);
    auto item = [&](const char *text) {
        for (QAction *a : menu->actions())
            if (a->text() == QString::fromUtf8(text))
                return a;
        // qFatal ends the whole run, so a missing menu item fails loudly instead of returning
        // null.
        qFatal("no menu item %s", text);
    };

    QStringList exported;
    // Sending to Excel calls the main window's export handler with the list's caption.
    main_->setExportHandler([&](const QString &caption) { exported << caption; });
    item("Отправить в Excel")->trigger();
    QCOMPARE(exported, QStringList{"зоны тарификации"});

    int imports = 0;
    // Import hands over to this handler with the list as parent.
    TFsTarif::importHandler = [&](QWidget *parent) {
        QCOMPARE(parent, list);
        ++imports;
    };
    item("Импорт данных")->trigger();
    QCOMPARE(imports, 1);

    QStringList exportFiles;
    TFsTarif::exportHandler = [&](QWidget *, const QString &file) { exportFiles << file; };
    QString answer = dir_->file("Temp/zones.txt");
    QStringList dialogs;
    // Stands in for running the save dialog: it records the dialog's title, start folder and mode,
    // and returns answer as the chosen file.
    TFsTarif::saveDialogHook = [&](QFileDialog &d) {
        dialogs << d.windowTitle() + "|" + QDir(d.directory()).canonicalPath() + "|" +
                       (d.acceptMode() == QFileDialog::AcceptSave ? "save" : "open");
        return answer;
    };
    item("Экспорт данных")->trigger();
    // An empty answer counts as cancelled, so the second export never reaches exportHandler; both
    // runs still show the dialog starting in Temp in save mode.
    answer.clear(); // cancelled: no export window
    item("Экспорт данных")->trigger();
    const QString temp = QDir(dir_->file("Temp")).canonicalPath();
    QCOMPARE(dialogs, QStringList(2, "Сохранить в файл|" + temp + "|save"));
    QCOMPARE(exportFiles, QStringList{dir_->file("Temp/zones.txt")});

    // Read-only: the search and the spreadsheet stay, F3 included; nothing else changes data.
    main_.reset();
    main_ = startMain({"readonly"});
    QVERIFY(connectedShown(*main_));
    list = openList();
    menu = child<QMenu>(list, "Popup1");
    // The menu's items are enabled or disabled when it is about to show, so the signal is emitted
    // by hand to apply read-only mode.
    emit menu->aboutToShow();
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        const bool stays =
            QStringList({"Поиск", "Отправить в Excel", "Закрыть"}).contains(a->text());
        QVERIFY2(a->isEnabled() == stays, qPrintable(a->text()));
    }
    // F3 still opens the search window in read-only mode.
    FindAnswerer find([](TFsTarFind &d) { d.reject(); });
    QTest::keyClick(child<QTableView>(list, "Grid1"), Qt::Key_F3);
    QCOMPARE(find.opened, 1);
    // The counts below prove that neither import nor export ran: imports stays 1 and no third
    // dialog was recorded.
    item("Импорт данных")->trigger();
    item("Экспорт данных")->trigger();
    QCOMPARE(imports, 1);
    QCOMPARE(dialogs.size(), 2);
    // The static handlers and hooks are cleared so that no other test calls lambdas that capture
    // this test's locals.
    TFsTarif::importHandler = nullptr;
    TFsTarif::exportHandler = nullptr;
    TFsTarif::saveDialogHook = nullptr;
    QVERIFY(info.shown.isEmpty());
}

void TariffsTest::screenshots() {
    InfoAnswerer info;
    seed();
    QWidget *list = openList();
    auto *grid = child<QTableView>(list, "Grid1");
    QHeaderView *header = grid->horizontalHeader();
    // Clicks 20 pixels into the first title, which sorts by carrier, so the list's picture shows a
    // green title.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 20, header->height() / 2));
    main_->data().QuS.setCurrentRow(2);
    QVERIFY(shoot(main_.get(), "tariffs_list"));
    EditAnswerer ans([](DirectoryEdit &d) { QVERIFY(shoot(&d, "tariffs_edit")); });
    button(list, "Bedit")->click();
    QCOMPARE(ans.opened, 1);
    // Types a value so that the search window's picture is not empty; the answerer then rejects
    // the window.
    FindAnswerer find([](TFsTarFind &d) {
        typeText(child<QLineEdit>(&d, "Evalue"), "Моск");
        QVERIFY(shoot(&d, "tariffs_find"));
    });
    QTest::keyClick(grid, Qt::Key_F3);
    QCOMPARE(find.opened, 1);
}

QTEST_MAIN(TariffsTest)
#include "tst_tariffs.moc"
