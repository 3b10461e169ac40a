/*
 * Implements the list window shared by the directories. A DirectoryConfig supplies the query, key
 * field, title and columns; the grid binds to them and the subclass gives the statement through
 * listStatement(). The buttons, popup menu, double-click and keys all go through tryAdd, tryEdit
 * and tryDelete. These refuse in read-only mode and, for edit and delete, when there is no current
 * key, and otherwise call the subclass's addRecord, editRecord or deleteRecord. The first show
 * opens the list and starts watching the top-level window, so that the keys come back when a modal
 * dialog closes. Closing the window closes the shared query.
 */
#include "directory_list.h"

#include "child_window.h"
#include "data_module.h"
#include "program_state.h"
#include "tfinfo.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kvo::admin {

namespace {
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 200;
} // namespace

DirectoryList::DirectoryList(const DirectoryConfig &config, QWidget *parent)
    : QWidget(parent), config_(config) {
    // A null query is a setup error, caught only in debug builds.
    Q_ASSERT(config_.query);
    setObjectName(config_.objectName);
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());
    setMinimumSize(kMinWidth, kMinHeight);

    const TitleStrip strip = makeTitleStrip(this, config_.titleStripName, config_.title);
    Panel1 = strip.strip;
    title_ = strip.title;
    Bmax = strip.Bmax;

    Grid1 = new QueryGrid(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->horizontalHeader()->setSectionsClickable(true);
    Grid1->setShowGrid(true);
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->bind(config_.query, config_.columns)->setTitlesCentred(true);
    Grid1->showRowIndicator();
    // A negative width hides the column but keeps it bound, so its field stays in the model for
    // FieldStr and reopenAt.
    for (int i = 0; i < config_.columns.size(); ++i)
        if (config_.columns.at(i).width < 0)
            Grid1->setColumnHidden(i, true);

    P1 = makeButtonStrip(this, QStringLiteral("P1"));
    buttons_ = new QHBoxLayout(P1);
    buttons_->setContentsMargins(8, 7, 10, 7); // "Закрыть" 10 pixels from the right end
    auto button = [this](const char *text, const char *name) {
        QPushButton *b = makeStripButton(P1, QString::fromUtf8(text), QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus); // the grid keeps the keys
        return b;
    };
    Badd = button("Добавить", "Badd");
    Bedit = button("Изменить", "Bedit");
    Bdel = button("Удалить", "Bdel");
    Bclose = button("Закрыть", "Bclose");
    buttons_->addWidget(Badd);
    buttons_->addWidget(Bedit);
    buttons_->addWidget(Bdel);
    buttons_->addStretch();
    buttons_->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Panel1);
    v->addWidget(Grid1, 1);
    v->addWidget(P1);

    // closeSeparator_ is kept so that addMenuItem and addMenuSeparator insert subclass entries
    // above "Закрыть".
    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    Padd = Popup1->addAction(QStringLiteral("Добавить запись"));
    Pedit = Popup1->addAction(QStringLiteral("Изменить запись"));
    Pdel = Popup1->addAction(QStringLiteral("Удалить запись"));
    closeSeparator_ = Popup1->addSeparator();
    Pclose = Popup1->addAction(QStringLiteral("Закрыть"));
    connect(Popup1, &QMenu::aboutToShow, this, &DirectoryList::Popup1Popup);
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates and is mapped to global for the menu.
    connect(Grid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { Popup1->popup(Grid1->viewport()->mapToGlobal(p)); });

    connect(Badd, &QPushButton::clicked, this, &DirectoryList::tryAdd);
    connect(Bedit, &QPushButton::clicked, this, &DirectoryList::tryEdit);
    connect(Bdel, &QPushButton::clicked, this, &DirectoryList::tryDelete);
    connect(Bclose, &QPushButton::clicked, this, &DirectoryList::closeWindow);
    connect(Padd, &QAction::triggered, this, &DirectoryList::tryAdd);
    connect(Pedit, &QAction::triggered, this, &DirectoryList::tryEdit);
    connect(Pdel, &QAction::triggered, this, &DirectoryList::tryDelete);
    connect(Pclose, &QAction::triggered, this, &DirectoryList::closeWindow);
    connect(Grid1, &QAbstractItemView::doubleClicked, this, &DirectoryList::tryEdit);
    Grid1->installEventFilter(this);
}

DirectoryList::~DirectoryList() = default;

// An empty key is taken as "no row" by the popup and by tryEdit and tryDelete.
QString DirectoryList::currentKey() const {
    return config_.query->FieldStr(config_.keyField);
}

// Closed before setSql so the statement is never replaced under an open query. Returns QueryOpen's
// success.
bool DirectoryList::openList() {
    config_.query->close();
    config_.query->setSql(listStatement());
    return dm().QueryOpen(*config_.query);
}

// Reopens and then walks the rows through setCurrentRow until the given field holds value, leaving
// that row current. For example, after carrier "7" is added, the row with CNTR "7" is selected. An
// unknown field (index -1) or no match falls back to row 0.
void DirectoryList::reopenAt(const QString &field, const QString &value) {
    Query &q = *config_.query;
    dm().QueryReopen(q);
    const int col = q.fieldIndex(field);
    for (int row = 0; col >= 0 && q.setCurrentRow(row); ++row) {
        if (q.value(row, col) == value)
            return;
    }
    q.setCurrentRow(0);
}

QAction *DirectoryList::addMenuItem(const QString &text) {
    auto *a = new QAction(text, Popup1);
    Popup1->insertAction(closeSeparator_, a);
    return a;
}

void DirectoryList::addMenuSeparator() {
    Popup1->insertSeparator(closeSeparator_);
}

// Runs once per window, since opened_ stops a re-show from reopening the list. Read-only mode
// disables all three edit buttons; Close stays enabled.
void DirectoryList::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    if (opened_)
        return;
    opened_ = true;
    const bool ro = program().readOnly;
    Badd->setEnabled(!ro);
    Bedit->setEnabled(!ro);
    Bdel->setEnabled(!ro);
    previewKeys(this);
    // Told when a modal dialog over the main window has gone (see eventFilter).
    window()->installEventFilter(this);
    openList();
    Grid1->setFocus();
}

// The focus goes to the grid only when no control of this window already has it.
void DirectoryList::regainKeys() {
    if (!isAncestorOf(QApplication::focusWidget()))
        Grid1->setFocus(Qt::ActiveWindowFocusReason);
    // A window manager does not always hand the activation back when a dialog closes; without
    // it the list's keys reach nobody. Asked once the closing is over, and only when no other
    // dialog has come up meanwhile, which activation would take the keys from.
    QTimer::singleShot(0, this, [this] {
        if (isVisible() && !QApplication::activeModalWidget() &&
            !QApplication::activePopupWidget() && !window()->isActiveWindow())
            window()->activateWindow();
    });
}

void DirectoryList::closeEvent(QCloseEvent *e) {
    config_.query->close();
    QWidget::closeEvent(e);
}

// popupCheck runs after the row test but before the read-only pass, so in read-only mode the three
// standard actions end up disabled whatever the subclass set.
void DirectoryList::Popup1Popup() {
    const bool row = !currentKey().isEmpty();
    Pedit->setEnabled(row);
    Pdel->setEnabled(row);
    popupCheck();
    if (program().readOnly)
        for (QAction *a : {Padd, Pedit, Pdel})
            a->setEnabled(false);
}

void DirectoryList::closeWindow() {
    closeChildWindow(this);
}

// Each entry point repeats the read-only test, since menu actions, double-click and keys bypass
// the disabled buttons.
void DirectoryList::tryAdd() {
    if (!program().readOnly)
        addRecord();
}

void DirectoryList::tryEdit() {
    if (!program().readOnly && !currentKey().isEmpty())
        editRecord();
}

void DirectoryList::tryDelete() {
    if (!program().readOnly && !currentKey().isEmpty())
        deleteRecord();
}

// Default for keys a subclass does not add: not handled.
bool DirectoryList::extraKey(int) {
    return false;
}

// Esc closes even in read-only mode. Every other key, extraKey included, is ignored there so it
// can reach the grid.
bool DirectoryList::handleKey(int key) {
    if (key == Qt::Key_Escape) {
        closeWindow();
        return true;
    }
    if (program().readOnly)
        return false;
    switch (key) {
    case Qt::Key_Insert:
        tryAdd();
        return true;
    case Qt::Key_F2:
        tryEdit();
        return true;
    case Qt::Key_Delete:
        tryDelete();
        return true;
    default:
        return extraKey(key);
    }
}

// Keys this window does not handle go on to QWidget as usual.
void DirectoryList::keyPressEvent(QKeyEvent *e) {
    if (!handleKey(e->key()))
        QWidget::keyPressEvent(e);
}

// Events of the top-level window are only watched, never consumed. The o != this test keeps a list
// that is itself the top-level window on the key path. WindowUnblocked arrives when a modal dialog
// over that window has closed.
bool DirectoryList::eventFilter(QObject *o, QEvent *e) {
    if (o == window() && o != this) {
        if (e->type() == QEvent::WindowUnblocked && isVisible())
            regainKeys();
        return QWidget::eventFilter(o, e);
    }
    if (const int key = ownKeyPress(this, o, e); key && handleKey(key))
        return true;
    return QWidget::eventFilter(o, e);
}

} // namespace kvo::admin
