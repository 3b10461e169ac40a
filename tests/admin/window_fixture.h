#pragma once
// Driving the administrator's windows in tests: the main window wired as the program wires it,
// controls found by their object names, screenshots.
#include "admin_fixture.h"
#include "directory_edit.h"
#include "tfmain.h"
#include "wiring.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>

namespace kvo::admintest::windows {

inline std::unique_ptr<admin::TFmain> startMain(const QStringList &args = {}) {
    auto w = std::make_unique<admin::TFmain>(args);
    admin::wireWindows(*w);
    w->show();
    return w;
}

inline bool connectedShown(admin::TFmain &w) {
    return QTest::qWaitFor([&] { return w.statusPanel(0)->text() == "соединение"; }, 5000);
}

// Once per test program: Russian settings, and message windows nobody expected recorded.
inline void startTestProgram() {
    pinRussianLocale();
    installDefaultAnswerer();
}

// Each test function gets a fresh program directory and a connected main window.
inline void startCase(std::unique_ptr<ProgramDir> &dir, std::unique_ptr<admin::TFmain> &main) {
    dir = std::make_unique<ProgramDir>();
    QVERIFY(dir->ok());
    main = startMain();
    QVERIFY(connectedShown(*main));
}

// Closes both and fails the test when a message window came up that nobody expected.
inline void endCase(std::unique_ptr<ProgramDir> &dir, std::unique_ptr<admin::TFmain> &main) {
    main.reset();
    dir.reset();
    const QStringList unexpected = takeUnexpectedInfos();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
}

// The control of that object name; a missing one ends the test run loudly.
template <class W> W *child(QObject *parent, const char *name) {
    W *w = parent->findChild<W *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

inline QPushButton *button(QObject *parent, const char *name) {
    return child<QPushButton>(parent, name);
}

// Types text as keys (QTest's own typing takes ASCII only).
inline void typeText(QWidget *w, const QString &text) {
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Saves what the widget shows under the test's screenshot folder.
inline bool shoot(QWidget *w, const QString &name) {
    QApplication::processEvents();
    return w->grab().save(screenshotPath(name));
}

// Runs the edit window a list opens: the hook acts on it from inside its modal loop.
struct EditAnswerer {
    std::function<void(admin::DirectoryEdit &)> act;
    int opened = 0;
    explicit EditAnswerer(std::function<void(admin::DirectoryEdit &)> a) : act(std::move(a)) {
        admin::DirectoryEdit::testHook = [this](admin::DirectoryEdit &d) {
            ++opened;
            // Leaving a field counts only in the active window.
            QApplication::setActiveWindow(&d);
            QVERIFY(QTest::qWaitForWindowActive(&d));
            act(d);
            if (d.isVisible())
                d.reject(); // an answer that left it open: close it so the test goes on
        };
    }
    ~EditAnswerer() { admin::DirectoryEdit::testHook = nullptr; }
};

inline void doubleClickRow(QTableView *grid, int row) {
    // A double click counts only on the row the press went to.
    const QPoint at = grid->visualRect(grid->model()->index(row, 1)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

inline void type(QLineEdit *e, const QString &text) {
    e->setFocus();
    e->selectAll();
    typeText(e, text);
}

} // namespace kvo::admintest::windows
