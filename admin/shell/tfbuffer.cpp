/*
 * Runs the error-journal window: a grid over the shared query QuS lists the table BUFFER, and
 * buttons, a context menu and keys refresh, delete one line, delete all, export or close. The list
 * is first opened when the window is first shown, and it is reopened after every delete. Deletes
 * run on the separate query Qu, so QuS keeps describing the list until that refresh. The second
 * column is refit to fill the grid whenever the window, the grid or the model changes. Closing the
 * window closes QuS.
 */
#include "tfbuffer.h"

#include "child_window.h"
#include "data_module.h"
#include "journal_statement.h"
#include "program_state.h"
#include "query_model.h"
#include "routines.h"
#include "tfinfo.h"
#include "tfmain.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kvo::admin {

namespace {
// Width of the "N" column. fitColumns gives the line column the rest of the grid's width, less
// kSlack pixels.
constexpr int kFirstColumn = 60;
constexpr int kSlack = 38;
} // namespace

TFbuffer::TFbuffer(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFbuffer"));
    setFont(uiFont());
    setMinimumSize(400, 200);

    const TitleStrip strip =
        makeTitleStrip(this, QStringLiteral("Ptitle"), QStringLiteral("Журнал ошибок"));
    Ptitle = strip.strip;
    Bmax = strip.Bmax;

    Grid1 = new QueryGrid(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setFont(monoFont());
    Grid1->horizontalHeader()->setFont(uiFont());
    QPalette gp = Grid1->palette();
    gp.setColor(QPalette::Base, QColor(235, 235, 235));
    Grid1->setPalette(gp);
    // Column 0 shows AVT under "N" and column 1 shows SREAD; fitColumns relies on this order.
    Grid1->bind(&dm().QuS,
                {{QStringLiteral("AVT"), QStringLiteral("N"), kFirstColumn, Qt::AlignCenter},
                 {QStringLiteral("SREAD"), QStringLiteral("Получено из АТС"), 300,
                  Qt::AlignLeft | Qt::AlignVCenter}});
    // Stretching is off because fitColumns sizes the last column itself.
    Grid1->horizontalHeader()->setStretchLastSection(false);
    // The filter lets key presses on the grid reach handleKey, and lets the grid's resizes refit
    // the columns.
    Grid1->installEventFilter(this);
    // A reset (a refresh, "отключение") puts the bound widths back; the line column keeps
    // filling the window.
    connect(Grid1->model(), &QAbstractItemModel::modelReset, this, &TFbuffer::fitColumns);

    P1 = new QWidget(this);
    P1->setFixedHeight(41);
    auto *bl = new QHBoxLayout(P1);
    bl->setContentsMargins(8, 7, 10, 7); // "Закрыть" keeps 10 pixels from the right edge
    auto button = [this](const char *text, const char *name) {
        return makeStripButton(P1, QString::fromUtf8(text), QString::fromLatin1(name));
    };
    Brefresh = button("Обновить", "Brefresh");
    Bdelete = button("Удалить", "Bdelete");
    BdeleteAll = button("Удалить все", "BdeleteAll");
    Bclose = button("Закрыть", "Bclose");
    bl->addWidget(Brefresh);
    bl->addWidget(Bdelete);
    bl->addWidget(BdeleteAll);
    bl->addStretch();
    bl->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Ptitle);
    v->addWidget(Grid1, 1);
    v->addWidget(P1);

    Popup1 = new QMenu(this);
    PdeleteOne = Popup1->addAction(QStringLiteral("Удалить"));
    PdeleteAll = Popup1->addAction(QStringLiteral("Удалить ВСЕ"));
    Popup1->addSeparator();
    Pexcel = Popup1->addAction(QStringLiteral("Отправить в Excel"));
    Popup1->addSeparator();
    Pexit = Popup1->addAction(QStringLiteral("Выход"));
    // Both delete entries are enabled or disabled afresh each time the menu opens.
    connect(Popup1, &QMenu::aboutToShow, this, &TFbuffer::PopupOpen);
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Grid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { Popup1->popup(Grid1->viewport()->mapToGlobal(p)); });

    connect(Brefresh, &QPushButton::clicked, this, &TFbuffer::refresh);
    connect(Bdelete, &QPushButton::clicked, this, &TFbuffer::deleteCurrent);
    connect(BdeleteAll, &QPushButton::clicked, this, &TFbuffer::deleteAll);
    connect(Bclose, &QPushButton::clicked, this, [this] { TFmain::closeChildWindow(this); });
    connect(PdeleteOne, &QAction::triggered, this, &TFbuffer::deleteCurrent);
    connect(PdeleteAll, &QAction::triggered, this, &TFbuffer::deleteAll);
    // Export is handed to the main window, which chooses what to export by the active child's
    // caption.
    connect(Pexcel, &QAction::triggered, this, [] {
        if (TFmain *m = TFmain::instance())
            m->ExcelClick();
    });
    connect(Pexit, &QAction::triggered, this, [this] { TFmain::closeChildWindow(this); });
}

void TFbuffer::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Only the first show sets the buttons and loads the list. Later shows leave the list as it
    // stands.
    if (shown_)
        return;
    shown_ = true;
    Bdelete->setEnabled(!program().readOnly);
    BdeleteAll->setEnabled(!program().readOnly);
    refresh();
}

void TFbuffer::closeEvent(QCloseEvent *e) {
    // QuS is shared through dm(); closing it here keeps the journal from staying open on it after
    // the window goes.
    dm().QuS.close();
    QWidget::closeEvent(e);
}

void TFbuffer::refresh() {
    DataModule &d = dm();
    d.QuS.SQL = journal::listStatement();
    d.QueryOpen(d.QuS);
    // The widths are refit after every reopen, not only on a reset signal.
    fitColumns();
}

void TFbuffer::deleteCurrent() {
    if (program().readOnly)
        return;
    DataModule &d = dm();
    // The key of the grid's current row. An empty value means there is no row to delete, so the
    // user is not asked.
    const QString avt = d.QuS.FieldStr(QStringLiteral("AVT"));
    if (avt.isEmpty())
        return;
    if (!showInfo(QStringLiteral("Внимание"), QStringLiteral("Удалить выделенную запись?"),
                  InfoQuestion))
        return;
    // The delete runs on Qu, not QuS, so the grid's query stays untouched until refresh reopens
    // it.
    d.Qu.SQL = {QStringLiteral("DELETE FROM BUFFER"), QStringLiteral("WHERE AVT=") + sqlRaw(avt)};
    d.QueryExec();
    refresh();
}

void TFbuffer::deleteAll() {
    if (program().readOnly)
        return;
    if (!showInfo(QStringLiteral("Внимание"), QStringLiteral("Удалить все записи из журнала?"),
                  InfoQuestion))
        return;
    DataModule &d = dm();
    // No WHERE clause: every line of the journal is removed.
    d.Qu.SQL = {QStringLiteral("DELETE FROM BUFFER")};
    d.QueryExec();
    refresh();
}

void TFbuffer::PopupOpen() {
    // Both entries use the same test: writable mode and a current row with an AVT. An empty list
    // therefore disables "Удалить ВСЕ" as well.
    const bool can = !program().readOnly && !dm().QuS.FieldStr(QStringLiteral("AVT")).isEmpty();
    PdeleteOne->setEnabled(can);
    PdeleteAll->setEnabled(can);
}

// Shared by the window's own key handler and by the grid's event filter. A return of true means
// the key was used.
bool TFbuffer::handleKey(int key) {
    switch (key) {
    case Qt::Key_F5:
        refresh();
        return true;
    case Qt::Key_Delete:
        deleteCurrent();
        return true;
    case Qt::Key_Escape:
        TFmain::closeChildWindow(this);
        return true;
    default:
        return false;
    }
}

void TFbuffer::keyPressEvent(QKeyEvent *e) {
    if (!handleKey(e->key()))
        QWidget::keyPressEvent(e);
}

bool TFbuffer::eventFilter(QObject *o, QEvent *e) {
    if (o == Grid1) {
        // A handled key is swallowed so the grid does not act on it as well; any other key goes on
        // to the grid.
        if (e->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(e)->key()))
            return true;
        // The resize is not consumed: the grid still handles it after the columns are refit.
        if (e->type() == QEvent::Resize)
            fitColumns();
    }
    return QWidget::eventFilter(o, e);
}

void TFbuffer::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    fitColumns();
}

void TFbuffer::fitColumns() {
    Grid1->setColumnWidth(0, kFirstColumn);
    // Example: a grid 500 pixels wide gives the line column 500 - 60 - 38 = 402. The floor of 50
    // keeps the column visible in narrow grids.
    Grid1->setColumnWidth(1, qMax(50, Grid1->width() - kFirstColumn - kSlack));
}

} // namespace kvo::admin
