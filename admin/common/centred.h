#pragma once
// Centring a dialog on its screen once it has its real size: call it from the dialog's show
// event, when its layout has been applied and before the window is mapped. Placing it earlier
// uses the size of an empty dialog and lands it too low.
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace kvo::admin {

inline void centreOnScreen(QWidget &window) {
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace kvo::admin
