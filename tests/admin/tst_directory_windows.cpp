// The five directory windows as a user sees and drives them: the row indicator beside the
// current row and no row numbers, titles centred over cells aligned per column, money with two
// decimals, Enter round the fields and buttons of every edit window with a visible focus mark,
// and the grid's keys working again once a dialog opened from the list has closed.
#include "admin_fixture.h"
#include "window_fixture.h"

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "query_model.h"
#include "tariff_find.h"

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// clang-format off
// Menu item, list window, the columns' cell alignment (C centred, L left, R right, - hidden).
const struct Directory { const char *menu, *window, *cells; } kDirectories[] = {
    {"_CNTR",  "TFsCNTR",  "CCLLC"},
    {"_CO",    "TFsCO",    "CCL"},
    {"_Tarif", "TFsTarif", "LCLR"},
    {"_Ext",   "TFsExt",   "CL--"},
    {"_Book",  "TFsBook",  "CLLLCC"},
};
// clang-format on

char alignmentLetter(const QVariant &v) {
    // Only the horizontal bits count. AlignRight|AlignVCenter gives 'R', and no alignment at all
    // (0) falls through to 'L'.
    const auto a = Qt::Alignment(v.toInt()) & Qt::AlignHorizontal_Mask;
    return a == Qt::AlignHCenter ? 'C' : a == Qt::AlignRight ? 'R' : 'L';
}

// Pixels darker than the header's face inside r: the indicator's mark, or text.
int darkPixels(const QImage &img, const QRect &r) {
    // Both edges of r are included. A gray level below 80 counts as dark, so the header's lighter
    // face adds nothing.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 80)
                ++n;
    return n;
}

// Runs act once a widget that pick finds is shown, from inside whatever modal loop runs then.
void whenShown(std::function<QWidget *()> pick, std::function<void(QWidget *)> act,
               int msLeft = 5000) {
    // Polls every 10 ms with single-shot timers that reschedule themselves; these timers also fire
    // inside a nested modal or popup loop. With the default 5000 this is about 500 retries, after
    // which it stops without calling act.
    QTimer::singleShot(10, [pick, act, msLeft] {
        if (QWidget *w = pick(); w && w->isVisible())
            act(w);
        else if (msLeft > 0)
            whenShown(pick, act, msLeft - 10);
    });
}

} // namespace

class DirectoryWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    // Every case starts with the same seeded rows in all five directories.
    void init() {
        startCase(dir_, main_);
        seed();
    }
    void cleanup() { endCase(dir_, main_); }

    void gridsMarkTheCurrentRowAndCentreTheirTitles();
    void tariffGridShowsMoneyWithTwoDecimals();
    void enterGoesRoundFieldsAndButtonsWithAFocusMark_data();
    void enterGoesRoundFieldsAndButtonsWithAFocusMark();
    void gridKeysWorkAgainAfterADialogCloses();
    void screenshots();

private:
    // The third tariff, 12345.6789, exercises both the group separator and rounding to two
    // decimals.
    void seed() {
        for (const char *sql : {
                 "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE) VALUES (1, 'Северный', "
                 "'ООО Северный телеком', 'ул. Ленина, 1', '5551000')",
                 "INSERT INTO CONTRA (CNTR, NAME) VALUES (2, 'Альфа')",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', '5550101', 1)",
                 "INSERT INTO CO (CO, NAME, CNTR) VALUES ('02', '5550202', 2)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES "
                 "('00000', 1, 'Местные соединения', 0.6, 1)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES "
                 "('8495', 1, 'Москва', 1.2, 0)",
                 "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES "
                 "('8812', 2, 'Санкт-Петербург', 12345.6789, 0)",
                 "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
                 "INSERT INTO EXT (EXT, NAME) VALUES (102, 'Отдел кадров')",
                 "INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES "
                 "('5552233', 'Иванов И.И.', 'Северск', 'Лесная', '12', '5')",
                 "INSERT INTO BOOK (DIAL, FIO) VALUES ('5554455', 'Петров П.П.')",
             })
            dir_->exec(sql);
        // Enough phone book rows that row numbers would need two digits.
        for (int i = 10; i < 16; ++i)
            dir_->exec(
                QString("INSERT INTO BOOK (DIAL, FIO) VALUES ('55560%1', 'Абонент %1')").arg(i));
    }
    // Triggers a menu action and returns the widget of the MDI sub-window that is then active, or
    // null.
    QWidget *open(const char *item) {
        main_->action(QString::fromLatin1(item))->trigger();
        QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

// For each directory, it builds a string of cell alignments from row 0, using '-' for hidden
// columns, and compares it with the table. It also requires every header title to be centred.
void DirectoryWindowsTest::gridsMarkTheCurrentRowAndCentreTheirTitles() {
    for (const Directory &d : kDirectories) {
        QWidget *list = open(d.menu);
        QVERIFY(list);
        QCOMPARE(list->objectName(), QString(d.window));
        auto *grid = child<QTableView>(list, "Grid1");
        QAbstractItemModel *m = grid->model();
        QVERIFY2(m->rowCount() >= 2, d.window);

        QString cells;
        for (int c = 0; c < m->columnCount(); ++c) {
            if (grid->isColumnHidden(c)) {
                cells += '-';
                continue;
            }
            cells += alignmentLetter(m->data(m->index(0, c), Qt::TextAlignmentRole));
            QVERIFY2(alignmentLetter(m->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole)) ==
                         'C',
                     qPrintable(m->headerData(c, Qt::Horizontal).toString()));
        }
        QCOMPARE(cells, QString(d.cells));

        // The indicator: a narrow column, a mark beside the current row only, no numbers.
        QHeaderView *rows = grid->verticalHeader();
        QVERIFY(rows->isVisible());
        // The vertical header must be exactly RowIndicator::kWidth wide and must return no text
        // for any row.
        QCOMPARE(rows->width(), RowIndicator::kWidth);
        for (int r = 0; r < m->rowCount(); ++r)
            QVERIFY(m->headerData(r, Qt::Vertical, Qt::DisplayRole).toString().isEmpty());
        // The grid needs the focus for the key clicks to move its current row.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentIndex().row(), 1);
        // Gives the pixel rectangle of a row's header section within the header viewport, so its
        // pixels can be counted in the grabbed image.
        auto section = [&](int row) {
            return QRect(0, rows->sectionViewportPosition(row), rows->width(),
                         rows->sectionSize(row));
        };
        QImage shown = rows->viewport()->grab().toImage();
        // More than 8 dark pixels counts as a mark. Every other row must have none, which also
        // rules out drawn row numbers.
        QVERIFY2(darkPixels(shown, section(1)) > 8, d.window);
        for (int r = 0; r < m->rowCount(); ++r)
            if (r != 1)
                QVERIFY2(darkPixels(shown, section(r)) == 0, qPrintable(QString::number(r)));
        QTest::keyClick(grid, Qt::Key_Up); // the mark follows the cursor
        shown = rows->viewport()->grab().toImage();
        QVERIFY(darkPixels(shown, section(0)) > 8);
        QCOMPARE(darkPixels(shown, section(1)), 0);
    }
}

// Column 2 is the zone and column 3 the cost. Under the pinned locale, 12345.6789 shows as 12
// 345,68, with a comma and a no-break space.
void DirectoryWindowsTest::tariffGridShowsMoneyWithTwoDecimals() {
    QWidget *list = open("_Tarif");
    QAbstractItemModel *m = child<QTableView>(list, "Grid1")->model();
    QStringList shown;
    for (int r = 0; r < m->rowCount(); ++r)
        shown << m->data(m->index(r, 2)).toString() + "|" + m->data(m->index(r, 3)).toString();
    // System rows first, then by zone.
    QCOMPARE(shown, QStringList({"Местные соединения|0,60", "Москва|1,20",
                                 "Санкт-Петербург|12\u00a0345,68"}));
}

// The first entry of chain is where the focus sits after typing, before any Enter; each later
// entry is the focus after one more Return.
void DirectoryWindowsTest::enterGoesRoundFieldsAndButtonsWithAFocusMark_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("key");           // Insert: a new row; F2: a change of the first row
    QTest::addColumn<QString>("typeIn");    // a field whose change enables "Сохранить"
    QTest::addColumn<QStringList>("chain"); // focus after each Enter, from the focused field
    // clang-format off
    QTest::newRow("carriers, new")       << "_CNTR"  << int(Qt::Key_Insert) << "Ename"
        << QStringList{"Ename", "Elongname", "Eadres", "Ephone", "Bsave", "Bcancel", "Ecntr", "Ename"};
    QTest::newRow("lines, change")       << "_CO"    << int(Qt::Key_F2)     << "Ename"
        << QStringList{"Ename", "Ccntr", "Bsave", "Bcancel", "Ename"};
    QTest::newRow("tariffs, new")        << "_Tarif" << int(Qt::Key_Insert) << "Esign"
        << QStringList{"Ccntr", "Esign", "Ezone", "Ets", "Bsave", "Bcancel", "Ccntr"};
    QTest::newRow("subscribers, new")    << "_Ext"   << int(Qt::Key_Insert) << "Ename"
        << QStringList{"Eext", "Ename", "Bsave", "Bcancel", "Eext"};
    QTest::newRow("phone book, change")  << "_Book"  << int(Qt::Key_F2)     << "Eul"
        << QStringList{"Efio", "Enp", "Eul", "Edom", "Ekv", "Bsave", "Bcancel", "Efio"};
    // clang-format on
}

void DirectoryWindowsTest::enterGoesRoundFieldsAndButtonsWithAFocusMark() {
    QFETCH(QString, menu);
    QFETCH(int, key);
    QFETCH(QString, typeIn);
    QFETCH(QStringList, chain);
    QWidget *list = open(qPrintable(menu));
    QStringList went;
    bool stayedOpen = true;
    QImage saveFocused, saveUnfocused;
    // After the loop the focus is back on a field, so the second grab shows Save unfocused. The
    // focused grab is taken only when Save had the focus at a Return.
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *changed = child<QLineEdit>(&d, qPrintable(typeIn));
        // Typing "7" enables Save without moving the focus, so the chain starts from that field.
        typeText(changed, "7"); // enables "Сохранить" without moving the focus
        went << QApplication::focusWidget()->objectName();
        for (int i = 1; i < chain.size(); ++i) {
            QWidget *f = QApplication::focusWidget();
            if (f->objectName() == "Bsave")
                saveFocused = f->grab().toImage();
            QTest::keyClick(f, Qt::Key_Return);
            went << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                 : QString("(none)"));
            stayedOpen = stayedOpen && d.isVisible();
        }
        saveUnfocused = button(&d, "Bsave")->grab().toImage();
    });
    // Insert opens a new row and F2 opens the current one, which is row 0 here.
    QTest::keyClick(child<QTableView>(list, "Grid1"), Qt::Key(key));
    QCOMPARE(ans.opened, 1);
    QCOMPARE(went, chain);
    QVERIFY(stayedOpen); // Enter on "Сохранить" or "Отмена" presses neither
    QVERIFY(!saveFocused.isNull());
    QVERIFY2(saveFocused != saveUnfocused, "the focused button looks as when it is not");
}

// Four rounds show that the grid's keys keep working after each import dialog closes, not just
// after the first. In each round the F3 and Insert dialogs must also give the focus back to the
// grid.
void DirectoryWindowsTest::gridKeysWorkAgainAfterADialogCloses() {
    InfoAnswerer info;
    QWidget *list = open("_Tarif");
    auto *grid = child<QTableView>(list, "Grid1");
    auto *bmenu = child<QToolButton>(list, "Bmenu");
    QVERIFY(QTest::qWaitForWindowActive(main_.get()));
    // Clicking a cell gives the grid the focus, which the checks in each round then expect to
    // return.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 2)).center());
    QCOMPARE(QApplication::focusWidget(), grid);

    for (int round = 0; round < 4; ++round) {
        // "..." opens the menu; "Импорт данных" the import window, which Esc closes.
        bool imported = false;
        whenShown([] { return QApplication::activePopupWidget(); },
                  [&](QWidget *popup) {
                      auto *menu = qobject_cast<QMenu *>(popup);
                      QAction *item = nullptr;
                      for (QAction *a : menu->actions())
                          if (a->text() == "Импорт данных")
                              item = a;
                      whenShown([] { return QApplication::activeModalWidget(); },
                                [&](QWidget *dialog) {
                                    imported = dialog->objectName() == "TFimport";
                                    QTest::keyClick(dialog, Qt::Key_Escape);
                                });
                      // The inner poll was scheduled first, so it fires inside the modal import
                      // dialog that this click opens.
                      QTest::mouseClick(menu, Qt::LeftButton, {},
                                        menu->actionGeometry(item).center());
                  });
        // The outer poll fires inside the popup's own loop, which this click starts.
        QTest::mouseClick(bmenu, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return imported && !QApplication::activeModalWidget(); }));
        QVERIFY(QTest::qWaitForWindowActive(main_.get()));
        QCOMPARE(QApplication::focusWidget(), grid);

        // F3 and Insert act from the keyboard at once, without a click on the grid.
        int found = 0;
        // The hook runs with the find dialog that F3 opens. It is cleared right after, so later
        // key presses do not trigger it.
        TFsTarFind::testHook = [&](TFsTarFind &d) {
            ++found;
            QTest::keyClick(&d, Qt::Key_Escape);
        };
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        TFsTarFind::testHook = nullptr;
        QCOMPARE(found, 1);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        EditAnswerer edit([](DirectoryEdit &d) { QTest::keyClick(&d, Qt::Key_Escape); });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
        QCOMPARE(edit.opened, 1);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
    }
    QVERIFY(info.shown.isEmpty());
}

// For each directory: moves to row 1, saves the list, then opens row 1 with F2. The first editable
// field gets "1" so that Save is enabled before it takes the focus for the edit-window screenshot.
void DirectoryWindowsTest::screenshots() {
    const struct {
        const char *menu, *name;
    } windows[] = {{"_CNTR", "carriers"},
                   {"_CO", "lines"},
                   {"_Tarif", "tariffs"},
                   {"_Ext", "subscribers"},
                   {"_Book", "phone_book"}};
    for (const auto &w : windows) {
        QWidget *list = open(w.menu);
        auto *grid = child<QTableView>(list, "Grid1");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QVERIFY(shoot(main_.get(), QString("directory_%1_list").arg(w.name)));
        EditAnswerer edit([&](DirectoryEdit &d) {
            // The focus on "Сохранить", as Enter leaves it after the last field.
            for (QLineEdit *e : d.findChildren<QLineEdit *>())
                if (e->isEnabled() && !e->isReadOnly()) {
                    typeText(e, "1");
                    break;
                }
            button(&d, "Bsave")->setFocus();
            QVERIFY(shoot(&d, QString("directory_%1_edit").arg(w.name)));
        });
        QTest::keyClick(grid, Qt::Key_F2);
        QCOMPARE(edit.opened, 1);
    }
}

QTEST_MAIN(DirectoryWindowsTest)
#include "tst_directory_windows.moc"
