// The tariff zone edit window with prices at and past what the amount column gives back
// exactly: 99999999999999,9999 was saved and came back as 100000000000000. A price past the
// limit keeps the dialog open with the focus on it and writes nothing, as any invalid price.
#include "admin_fixture.h"
#include "window_fixture.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "twcombo.h"

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

class TariffAmountsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { startTestProgram(); }
    void init() { startCase(dir_, main_); }
    void cleanup() {
        kvo::admintest::pinRussianLocale();
        endCase(dir_, main_);
    }

    void saveTakesAPriceWholeOrKeepsTheFocusOnIt_data();
    void saveTakesAPriceWholeOrKeepsTheFocusOnIt();

private:
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
};

void TariffAmountsTest::saveTakesAPriceWholeOrKeepsTheFocusOnIt_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // the engine's text; empty: refused
    // clang-format off
    QTest::newRow("fifteen digits")       << "99999999999,9999"    << "99999999999.9999";
    QTest::newRow("largest whole amount") << "922337203685477"     << "922337203685477";
    QTest::newRow("sixteen digits")       << "999999999999,9999"   << "";
    QTest::newRow("the reported amount")  << "99999999999999,9999" << "";
    QTest::newRow("past the money type")  << "922337203685478"     << "";
    // clang-format on
}

void TariffAmountsTest::saveTakesAPriceWholeOrKeepsTheFocusOnIt() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    InfoAnswerer info;
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (1, 'Северный')");
    main_->action(QStringLiteral("_Tarif"))->trigger();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    QVERIFY(sub);
    bool stayedOpen = false;
    EditAnswerer ans([&](DirectoryEdit &d) {
        auto *c = child<TWCombo>(&d, "Ccntr");
        c->setCurrentIndex(0);
        emit c->activated(0);
        type(child<QLineEdit>(&d, "Esign"), "8495");
        type(child<QLineEdit>(&d, "Ezone"), "Москва");
        type(child<QLineEdit>(&d, "Ets"), typed);
        button(&d, "Bsave")->click();
        stayedOpen = d.isVisible();
        if (stayedOpen)
            QCOMPARE(d.focusWidget(), child<QLineEdit>(&d, "Ets"));
    });
    button(sub->widget(), "Badd")->click();
    QCOMPARE(ans.opened, 1);
    QCOMPARE(stayedOpen, stored.isEmpty());
    QCOMPARE(dir_->value("SELECT COUNT(*) FROM TARIF WHERE SIGN='8495'"),
             QString(stored.isEmpty() ? "0" : "1"));
    if (!stored.isEmpty())
        QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='8495'"), stored);
    QVERIFY(info.shown.isEmpty()); // an invalid price moves the focus without a message
}

QTEST_MAIN(TariffAmountsTest)
#include "tst_tariff_amounts.moc"
