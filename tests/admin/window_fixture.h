#pragma once
// Driving the administrator's windows in tests: the main window wired as the program wires it,
// controls found by their object names, screenshots.
#include "admin_fixture.h"
#include "tfmain.h"
#include "wiring.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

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

} // namespace kvo::admintest::windows
