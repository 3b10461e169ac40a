/*
 * Helpers shared by the child windows: builders for the title strip and the button strip, strip
 * buttons that draw their focus frame whenever they hold the focus, closing and maximising a
 * window together with its QMdiSubWindow frame, and key handling in which the window filters its
 * controls' events and Enter can walk a chain of controls. previewKeys covers only the children
 * present when it is called, so it belongs after the window's controls are made.
 */
#include "child_window.h"

#include "tfinfo.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>

namespace kvo::admin {

namespace {

// Styles draw the focus frame only after Tab; Enter and clicks move the focus too, and the
// user must see where it went.
class StripButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // After the normal paint, a focus rectangle is drawn over the button while it holds the focus;
    // the option copies the button's base fields, and State_KeyboardFocusChange makes the style
    // draw the frame as if the focus had come by keyboard.
    void paintEvent(QPaintEvent *e) override {
        QPushButton::paintEvent(e);
        if (!hasFocus())
            return;
        QStyleOptionButton button;
        initStyleOption(&button);
        QStyleOptionFocusRect mark;
        mark.QStyleOption::operator=(button);
        mark.state |= QStyle::State_KeyboardFocusChange;
        mark.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &button, this);
        mark.backgroundColor = palette().color(QPalette::Button);
        QStylePainter p(this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, mark);
    }
};

} // namespace

void closeChildWindow(QWidget *window) {
    // The frame in the child area goes with the window.
    if (auto *frame = qobject_cast<QMdiSubWindow *>(window->parentWidget()))
        frame->close();
    else
        window->close();
}

QLabel *boldLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    QFont f = uiFont();
    f.setBold(true);
    l->setFont(f);
    return l;
}

TitleStrip makeTitleStrip(QWidget *window, const QString &objectName, const QString &title) {
    auto *strip = new QWidget(window);
    strip->setObjectName(objectName);
    strip->setFixedHeight(24);
    strip->setAutoFillBackground(true);
    QPalette p = strip->palette();
    p.setColor(QPalette::Window, QColor(212, 208, 200));
    strip->setPalette(p);
    QLabel *label = boldLabel(title, strip);
    auto *bmax = new QToolButton(strip);
    bmax->setObjectName(QStringLiteral("Bmax"));
    bmax->setAutoRaise(true);
    bmax->setFixedSize(20, 20);
    // NoFocus keeps a click on Bmax from taking the focus away from the window's controls.
    bmax->setFocusPolicy(Qt::NoFocus);
    // Bmax shows the style's title-bar close icon even while it would maximise the window.
    bmax->setIcon(window->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    auto *l = new QHBoxLayout(strip);
    l->setContentsMargins(8, 1, 1, 1); // Bmax 1 pixel from the strip's right end
    l->addWidget(label);
    l->addStretch();
    l->addWidget(bmax);
    // The lambda has window as its context, so the connection ends when window is destroyed.
    QObject::connect(bmax, &QToolButton::clicked, window, [window] { maximiseOrClose(window); });
    return {strip, label, bmax};
}

QWidget *makeButtonStrip(QWidget *window, const QString &objectName) {
    auto *strip = new QWidget(window);
    if (!objectName.isEmpty())
        strip->setObjectName(objectName);
    strip->setFixedHeight(kButtonStripHeight);
    strip->setAutoFillBackground(true);
    QPalette p = strip->palette();
    p.setColor(QPalette::Window, QColor(192, 187, 175));
    strip->setPalette(p);
    return strip;
}

QPushButton *makeStripButton(QWidget *strip, const QString &text, const QString &objectName) {
    auto *b = new StripButton(text, strip);
    b->setObjectName(objectName);
    b->setFixedSize(kStripButtonWidth, kStripButtonHeight);
    b->setAutoDefault(false);
    return b;
}

// The maximised state is read from the QMdiSubWindow frame when there is one, otherwise from the
// window itself.
void maximiseOrClose(QWidget *window) {
    QWidget *frame = qobject_cast<QMdiSubWindow *>(window->parentWidget());
    if (!frame)
        frame = window;
    if (frame->isMaximized())
        closeChildWindow(window);
    else
        frame->showMaximized();
}

void previewKeys(QWidget *window) {
    window->installEventFilter(window);
    for (QWidget *w : window->findChildren<QWidget *>())
        w->installEventFilter(window);
}

// Comparing the top-level windows of both sides lets a control nested at any depth in window pass,
// while key presses in popups and dialogs, which have their own top-level window, give 0.
int ownKeyPress(const QWidget *window, QObject *o, QEvent *e) {
    if (e->type() != QEvent::KeyPress || !o->isWidgetType() ||
        static_cast<QWidget *>(o)->window() != window->window())
        return 0;
    return static_cast<QKeyEvent *>(e)->key();
}

// The last chain entry that is the focused widget or contains it gives the position, and the focus
// goes to the next entry, wrapping round: with three entries and the focus in entry 2, (2 + 1) % 3
// gives entry 0. With the focus outside the chain, at stays -1 and entry 0 gets it.
void focusNextInChain(const QList<QWidget *> &chain) {
    if (chain.isEmpty())
        return;
    QWidget *f = QApplication::focusWidget();
    int at = -1;
    for (int i = 0; i < chain.size(); ++i)
        if (f && (chain.at(i) == f || chain.at(i)->isAncestorOf(f)))
            at = i;
    chain.at((at + 1) % chain.size())->setFocus(Qt::TabFocusReason);
}

} // namespace kvo::admin
