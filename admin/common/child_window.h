#pragma once
// What every child window of the main window's area shares: the title strip with its Bmax
// button, the strip of buttons at the foot, keys seen by the window before its controls, and
// Enter moving along a chain of controls. Frozen names: the strips' object names as each window
// gives them, and "Bmax".
#include <QList>
#include <QString>

class QEvent;
class QLabel;
class QObject;
class QPushButton;
class QToolButton;
class QWidget;

namespace kvo::admin {

struct TitleStrip {
    QWidget *strip;
    QLabel *title;
    QToolButton *Bmax;
};

// A 24-pixel strip: the title in bold at the left, Bmax 1 pixel from the right end. Bmax closes
// the window when it is maximised and maximises it otherwise.
TitleStrip makeTitleStrip(QWidget *window, const QString &objectName, const QString &title);
// The strip of buttons at a window's foot: a 41-pixel strip in colour 192,187,175 (the object
// name only when one is given), holding buttons of 96 x 27 pixels. The caller lays them out.
inline constexpr int kButtonStripHeight = 41;
inline constexpr int kStripButtonWidth = 96;
inline constexpr int kStripButtonHeight = 27;
QWidget *makeButtonStrip(QWidget *window, const QString &objectName = {});
// A 96 x 27 button on a strip. Enter presses it only while it has the focus (no auto-default).
// While it has the focus it shows the style's focus frame, however the focus came.
QPushButton *makeStripButton(QWidget *strip, const QString &text, const QString &objectName);

// Closes a child window together with its frame in the child area.
void closeChildWindow(QWidget *window);
// Closes a maximised child window, maximises it otherwise.
void maximiseOrClose(QWidget *window);
// A bold label, as the strips and key hints use.
QLabel *boldLabel(const QString &text, QWidget *parent);

// Makes window the event filter of itself and of every control it holds now, so that its
// filter sees keys first, whichever control has the focus.
void previewKeys(QWidget *window);
// The key of a key press meant for window's own controls, or 0 (popups and dialogs have
// windows of their own).
int ownKeyPress(const QWidget *window, QObject *o, QEvent *e);
// Moves the focus to the control after the focused one (or after its parent) in the chain.
void focusNextInChain(const QList<QWidget *> &chain);

} // namespace kvo::admin
