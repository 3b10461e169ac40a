// The non-modal notice ("Выбрано: 26 записей.") takes the activation when it is shown, so Enter
// closes it, and it goes away when the user turns to another window.
#include "tfinfo.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using namespace kvo::admin;

class NoticeActivationTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void enterClosesTheShownNotice();
    void noticeClosesWhenAnotherWindowIsActivated();
    void noticeFromAPopUpMenuIsActive();

private:
    // Shows the notice over an active window and returns it once it is active.
    TFinfo *shownNotice();

    std::unique_ptr<QWidget> main_;
};

void NoticeActivationTest::init() {
    main_ = std::make_unique<QWidget>();
    main_->resize(800, 600);
    main_->show();
    main_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main_.get()));
}

void NoticeActivationTest::cleanup() {
    main_.reset();
}

TFinfo *NoticeActivationTest::shownNotice() {
    showInfo(QStringLiteral("Внимание"), QStringLiteral("Выбрано: 26 записей."), InfoNotice);
    TFinfo *notice = nullptr;
    if (!QTest::qWaitFor(
            [&] { return (notice = qobject_cast<TFinfo *>(QApplication::activeWindow())); }, 3000))
        return nullptr;
    return notice;
}

void NoticeActivationTest::enterClosesTheShownNotice() {
    QPointer<TFinfo> notice = shownNotice();
    QVERIFY2(notice, "the notice is not the active window");
    QCOMPARE(notice->Ltext->text(), QStringLiteral("Выбрано: 26 записей."));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(notice->BOk));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
}

void NoticeActivationTest::noticeClosesWhenAnotherWindowIsActivated() {
    QPointer<TFinfo> notice = shownNotice();
    QVERIFY2(notice, "the notice is not the active window");
    main_->activateWindow();
    QApplication::setActiveWindow(main_.get());
    QVERIFY(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
}

void NoticeActivationTest::noticeFromAPopUpMenuIsActive() {
    // As the search grid's "Статистика": the notice comes from a pop-up menu's item.
    QMenu menu(main_.get());
    QPointer<TFinfo> notice;
    menu.addAction(QStringLiteral("Статистика"), [&] {
        showInfo(QStringLiteral("Внимание"), QStringLiteral("Выбрано: 26 записей."), InfoNotice);
        notice = main_->findChild<TFinfo *>();
        if (!notice)
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *info = qobject_cast<TFinfo *>(w); info && info->isVisible())
                    notice = info;
    });
    menu.popup(main_->mapToGlobal(QPoint(100, 100)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !notice.isNull(); }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == notice; }, 3000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return notice.isNull(); }, 3000));
}

QTEST_MAIN(NoticeActivationTest)
#include "tst_notice_activation.moc"
