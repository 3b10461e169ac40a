// The drop-down lists open with the number of rows their window gives them, under the Fusion
// style too (which would otherwise lay every item over the grid): 24 subscribers and 16 lines
// in the search window, 32 subscribers in the tariffication window.
#include "window_fixture.h"

#include "twcombo.h"

#include <QAbstractItemView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyleFactory>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::ProgramDir;

class DropDownRowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsOpenWithTheirRowLimit_data();
    void listsOpenWithTheirRowLimit();

private:
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

void DropDownRowsTest::initTestCase() {
    startTestProgram();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

void DropDownRowsTest::init() {
    startCase(dir_, main_);
    main_->showMaximized();
    for (int i = 0; i < 60; ++i) {
        dir_->exec(
            QStringLiteral("INSERT INTO EXT (EXT, NAME) VALUES (%1, 'Отдел %1')").arg(101 + i));
        dir_->exec(QStringLiteral("INSERT INTO CO (CO, NAME, CNTR) VALUES ('%1', 'Линия', 1)")
                       .arg(i, 2, 10, QLatin1Char('0')));
    }
}

void DropDownRowsTest::cleanup() {
    endCase(dir_, main_);
}

void DropDownRowsTest::listsOpenWithTheirRowLimit_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("rows");
    // clang-format off
    QTest::newRow("search: subscribers")         << "_FindSystem" << "Cext" << 24;
    QTest::newRow("search: lines")               << "_FindSystem" << "Cco"  << 16;
    QTest::newRow("tariffication: subscribers")  << "_Analiz"     << "Cext" << 32;
    // clang-format on
}

void DropDownRowsTest::listsOpenWithTheirRowLimit() {
    QFETCH(QString, item);
    QFETCH(QString, combo);
    QFETCH(int, rows);
    kvo::admintest::InfoAnswerer answers; // the search tells of its first query
    main_->action(item)->trigger();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    QVERIFY(sub);
    QApplication::processEvents();
    auto *c = child<TWCombo>(sub->widget(), combo.toLatin1().constData());
    QCOMPARE(c->count(), 60);
    c->setCurrentIndex(30);
    c->showPopup();
    QAbstractItemView *list = c->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const int rowHeight = list->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    QCOMPARE(list->viewport()->height() / rowHeight, rows);
    QVERIFY(shoot(list->window(), QStringLiteral("drop_down_%1_%2").arg(item.mid(1), combo)));
    c->hidePopup();
}

QTEST_MAIN(DropDownRowsTest)
#include "tst_drop_down_rows.moc"
