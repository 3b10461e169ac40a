/*
 * Builds and runs the main MDI window: a toolbar strip, a menu bar built from the menuDefs table,
 * an MDI area, and a five-panel status bar with an alarm count. Menu entries and toolbar buttons
 * both go through openItem by item name. openItem handles the built-in items itself and opens
 * every other window through an opener registered with setOpener, first closing the other children
 * when the item asks for it. A timer connects to the database on its first tick, then keeps the
 * clock and the alarm count current. updateControls enables or disables menus and buttons to match
 * the connection, and instance() reaches the window from anywhere.
 */
#include "tfmain.h"

#include "child_window.h"

#include "gradient_panel.h"

#include "call_list.h"
#include "database.h"
#include "database_place.h"
#include "installation.h"
#include "program_state.h"
#include "routines.h"
#include "tfedial.h"
#include "tfinfo.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace kvo::admin {

// Replaceable, so the help page and the maker link can be opened by something other than the
// desktop services.
std::function<bool(const QUrl &)> TFmain::urlOpener = [](const QUrl &u) {
    return QDesktopServices::openUrl(u);
};
// The maker's web address is not known. Set it here; while it is empty the maker label opens
// the program's own help page instead.
const char *const TFmain::kMakerSite = "";

namespace {

// Set by the constructor. Because it is a QPointer, instance() returns null once that window is
// destroyed.
QPointer<TFmain> mainWindow;

struct MenuEntry {
    const char *name; // empty: separator
    const char *caption;
    // True when the item closes every child window before opening its own.
    bool closesChildren;
    // True when the item does nothing while no database is connected.
    bool onlyConnected;
};

struct MenuDef {
    const char *title;
    const char *objectName;
    std::vector<MenuEntry> entries;
};

// Function-local static: the table is built once, on first use, and lives until exit.
const std::vector<MenuDef> &menuDefs() {
    static const std::vector<MenuDef> defs = {
        {"База",
         "mBase",
         {{"_Connect", "соединение", false, false},
          {"_SetBase", "настройки базы", false, false},
          {"_Disconnect", "отключение", false, false},
          {"", "", false, false},
          {"_Exit", "завершение работы", false, false}}},
        {"Справочники",
         "mSprav",
         {{"_CNTR", "операторы связи", true, false},
          {"_CO", "внешние линии", true, false},
          {"", "", false, false},
          {"_Tarif", "зоны тарификации", true, false},
          {"", "", false, false},
          {"_Ext", "внутренние абоненты", true, false},
          {"_Book", "записная книжка", true, false},
          {"_gorod", "городской справочник", true, false}}},
        {"Поиск",
         "mPoisk",
         {{"_FindSystem", "поисковая система", false, true},
          {"_Analiz", "тарификация", true, true},
          {"_dial", "подробно", false, false},
          {"", "", false, false},
          {"_Buffer", "журнал ошибок", true, true}}},
        {"Сервис",
         "mService",
         {{"_Nastroi", "настройки программы", true, false},
          {"_Alerts", "оповещения", false, true}}},
        {"Отчеты",
         "mReports",
         {{"_Excel", "экспорт в excel", false, false}, {"_stat", "статистика", true, true}}},
        {"Окна",
         "mWindows",
         {{"_cascade", "каскад", false, false}, {"_tile", "мозаика", false, false}}},
        {"Помощь",
         "mHelp",
         {{"_help_system", "справочная система", false, false},
          {"_About", "о программе", false, false}}},
    };
    return defs;
}

struct ToolDef {
    // Left edge of the button on the toolbar strip, in pixels.
    int x;
    const char *hint;
    // Name of the menu item the button opens through openItem, matching a name in menuDefs.
    const char *item;
    QStyle::StandardPixmap glyph;
};

// The first entry, help, stays enabled without a connection, because updateControls only switches
// buttons from index 1 on.
const ToolDef kTools[] = {
    {5, "Помощь", "_help_system", QStyle::SP_DialogHelpButton},
    {46, "Внутренние абоненты", "_Ext", QStyle::SP_FileDialogDetailedView},
    {76, "Внешние линии", "_CO", QStyle::SP_DriveNetIcon},
    {106, "Записная книжка", "_Book", QStyle::SP_FileDialogContentsView},
    {136, "Городской справочник", "_gorod", QStyle::SP_DirHomeIcon},
    {178, "Поисковая система", "_FindSystem", QStyle::SP_FileDialogInfoView},
    {209, "Тарификация", "_Analiz", QStyle::SP_ComputerIcon},
    {240, "Экспорт в Excel", "_Excel", QStyle::SP_DialogSaveButton},
    {270, "Статистика", "_stat", QStyle::SP_FileDialogListView},
};

} // namespace

TFmain *TFmain::instance() {
    return mainWindow.data();
}

TFmain::TFmain(const QStringList &args) {
    mainWindow = this;
    setObjectName(QStringLiteral("TFmain"));
    setWindowTitle(QStringLiteral("KVO Администратор 3.9"));
    setFont(uiFont());

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    P_tool = new GradientPanel(QColor(250, 250, 247), QColor(220, 217, 204), QColor(172, 168, 153),
                               GradientPanel::Edge::Bottom, central);
    P_tool->setFixedHeight(32);
    layout->addWidget(P_tool);
    mdi_ = new QMdiArea(central);
    mdi_->setBackground(QColor(171, 171, 171));
    layout->addWidget(mdi_, 1);
    setCentralWidget(central);

    buildMenus();
    buildToolbar();
    buildStatusBar();

    // Runs before any connection exists, so the menus and buttons that need the database start
    // disabled.
    updateControls();
    // Read-only mode comes only from a first argument equal to "readonly".
    program().readOnly = !args.isEmpty() && args.first() == QLatin1String("readonly");
    // The window covers the primary screen, starting at its top-left corner.
    if (QScreen *s = QGuiApplication::primaryScreen())
        setGeometry(QRect(QPoint(0, 0), s->size()));
    // The active table and the pricing settings from one reading of Kvo_main.ini.
    Installation(program().programDir).makeCurrent();
    setActiveTablePanel(program().activeTable);
    Pdate->setText(dayText(today()));

    QPalette tip = QToolTip::palette();
    tip.setColor(QPalette::ToolTipBase, QColor(181, 239, 255));
    tip.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tip);

    Tim1 = new QTimer(this);
    // An interval of 1 makes the first tick come as soon as the event loop runs, after the window
    // is up. Tim1Timer then slows the timer to 600 ms.
    Tim1->setInterval(1);
    connect(Tim1, &QTimer::timeout, this, &TFmain::Tim1Timer);
    Tim1->start();
}

TFmain::~TFmain() {
    // Children first: their close handlers still use the queries.
    for (QMdiSubWindow *w : mdi_->subWindowList())
        delete w;
}

void TFmain::buildMenus() {
    for (const MenuDef &def : menuDefs()) {
        QMenu *m = menuBar()->addMenu(QString::fromUtf8(def.title));
        m->setObjectName(QString::fromUtf8(def.objectName));
        menus_.append(m);
        for (const MenuEntry &e : def.entries) {
            // An empty name marks a separator, as it does in menuDefs.
            if (!*e.name) {
                m->addSeparator();
                continue;
            }
            const QString name = QString::fromUtf8(e.name);
            QAction *a = m->addAction(QString::fromUtf8(e.caption));
            a->setObjectName(name);
            actions_.insert(name, a);
            // items_ keeps the caption and flags that openItem needs. The caption later becomes
            // the child's title, which ExcelClick matches against its export list.
            items_.insert(name, {QString::fromUtf8(e.caption), e.closesChildren, e.onlyConnected});
            connect(a, &QAction::triggered, this, [this, name] { openItem(name); });
        }
    }
    // Menus are looked up by their visible titles, so renaming one in menuDefs means changing it
    // here and in updateControls too.
    connect(menu(QStringLiteral("База")), &QMenu::aboutToShow, this, &TFmain::BaseMenuPopup);
    connect(menu(QStringLiteral("Поиск")), &QMenu::aboutToShow, this, &TFmain::SearchMenuPopup);
}

void TFmain::buildToolbar() {
    for (const ToolDef &t : kTools) {
        auto *b = new QToolButton(P_tool);
        b->setGeometry(t.x, 3, 28, 26);
        b->setAutoRaise(true);
        b->setIcon(style()->standardIcon(t.glyph));
        b->setIconSize(QSize(18, 18));
        b->setToolTip(QString::fromUtf8(t.hint));
        const QString item = QString::fromUtf8(t.item);
        // The object name is "SB" followed by the item name, for example "SB_Ext".
        b->setObjectName(QStringLiteral("SB") + item);
        connect(b, &QToolButton::clicked, this, [this, item] { openItem(item); });
        buttons_.append(b);
    }
    Pdate = new QLabel(P_tool);
    Pdate->setObjectName(QStringLiteral("Pdate"));
    Pdate->setGeometry(322, 5, 116, 22);
    Pdate->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Pdate->setAlignment(Qt::AlignCenter);
    Pdate->setAutoFillBackground(true);
    QPalette blue = Pdate->palette();
    blue.setColor(QPalette::Window, QColor(149, 207, 255));
    Pdate->setPalette(blue);
    Pdate->setToolTip(QStringLiteral("Сегодня"));

    L_www = new QLabel(QStringLiteral("ZORVA SOFT"), P_tool);
    L_www->setObjectName(QStringLiteral("L_www"));
    QPalette grey = L_www->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    L_www->setPalette(grey);
    QFont f = uiFont();
    f.setBold(true);
    L_www->setFont(f);
    L_www->adjustSize();
    L_www->setCursor(Qt::PointingHandCursor);
    // The filter turns a click on the label into opening the maker's site or the help page.
    L_www->installEventFilter(this);
    placeMakerLabel();
}

void TFmain::buildStatusBar() {
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("Status1"));
    bar->setSizeGripEnabled(false);
    bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
    // Panels: 0 connection state, 1 time of day, 2 the "База:" caption, 3 active table, 4 database
    // place. Only panel 4 stretches, and it keeps at least 200 pixels.
    const int widths[5] = {100, 90, 60, 60, 200};
    const Qt::Alignment align[5] = {Qt::AlignCenter, Qt::AlignCenter,
                                    Qt::AlignRight | Qt::AlignVCenter, Qt::AlignCenter,
                                    Qt::AlignLeft | Qt::AlignVCenter};
    for (int i = 0; i < 5; ++i) {
        auto *l = new QLabel(bar);
        l->setObjectName(QStringLiteral("Status1_%1").arg(i));
        l->setAlignment(align[i]);
        // Panel 2 is a caption for panel 3, so it gets no frame.
        if (i != 2)
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 4)
            l->setMinimumWidth(widths[i]);
        else
            l->setFixedWidth(widths[i]);
        bar->addWidget(l, i == 4 ? 1 : 0);
        panels_[i] = l;
    }
    panels_[2]->setText(QStringLiteral("База:  "));
    alarms_ = new QLabel(bar);
    alarms_->setObjectName(QStringLiteral("Status1_alarms"));
    alarms_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    alarms_->setAlignment(Qt::AlignCenter);
    alarms_->setToolTip(QStringLiteral("Непросмотренные тревоги (Сервис - оповещения)"));
    QPalette red = alarms_->palette();
    red.setColor(QPalette::WindowText, QColor(170, 0, 0));
    alarms_->setPalette(red);
    bar->addPermanentWidget(alarms_);
    // Hidden until refreshAlarmCount finds unseen alarms.
    alarms_->hide();
}

void TFmain::refreshAlarmCount() {
    long long unseen = 0;
    // Without a connection or a registered counter, the count stays 0 and the panel is hidden.
    if (data_.connected() && alarmCounter_) {
        try {
            unseen = alarmCounter_(data_.Base1.database());
        } catch (const std::exception &) {
            // A status-bar count is no reason for a notice every few seconds: the windows
            // report the database's failures.
            unseen = 0;
        }
    }
    alarms_->setText(QStringLiteral("Тревог: %1").arg(unseen));
    alarms_->setVisible(unseen > 0);
}

// Returns null for a name that buildMenus did not create.
QAction *TFmain::action(const QString &itemName) const {
    return actions_.value(itemName);
}

QMenu *TFmain::menu(const QString &title) const {
    for (QMenu *m : menus_)
        if (m->title() == title)
            return m;
    return nullptr;
}

// Returns null for an index outside the buttons built.
QToolButton *TFmain::toolButton(int index) const {
    return buttons_.value(index);
}

void TFmain::setOpener(const QString &itemName, Opener opener) {
    // Registering the same item again replaces the earlier opener.
    openers_.insert(itemName, std::move(opener));
}

void TFmain::setExportHandler(std::function<void(const QString &)> handler) {
    exportHandler_ = std::move(handler);
}

// The built-in items are handled first and never reach items_ or the openers.
void TFmain::openItem(const QString &name) {
    if (name == QLatin1String("_Connect"))
        return ConnectClick();
    if (name == QLatin1String("_Disconnect"))
        return DisconnectClick();
    if (name == QLatin1String("_Exit")) {
        close();
        return;
    }
    if (name == QLatin1String("_Excel"))
        return ExcelClick();
    if (name == QLatin1String("_dial"))
        return dialClick();
    if (name == QLatin1String("_help_system"))
        return helpClick();
    if (name == QLatin1String("_cascade"))
        return mdi_->cascadeSubWindows();
    if (name == QLatin1String("_tile"))
        return mdi_->tileSubWindows();

    // A name that is not in items_ finds no opener below, so it does nothing.
    const Item item = items_.value(name);
    if (item.onlyConnected && !data_.connected())
        return;
    const Opener opener = openers_.value(name);
    if (!opener)
        return; // the window of this item is not part of the program yet
    // Children are closed only once an opener exists, so an item without a window leaves the open
    // ones alone.
    if (item.closesChildren)
        CloseChildren();
    // A null widget from the opener opens nothing, but the children have already been closed by
    // then.
    if (QWidget *w = opener())
        addChild(w, item.caption);
}

QMdiSubWindow *TFmain::addChild(QWidget *w, const QString &caption) {
    w->setWindowTitle(caption);
    w->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow *sub = mdi_->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // A child with the kvoNormalChild property gets a framed, normal sub-window. Any other child
    // fills the MDI area, frameless and maximised.
    if (w->property("kvoNormalChild").toBool()) {
        sub->show();
    } else {
        sub->setWindowFlags(Qt::FramelessWindowHint);
        sub->showMaximized();
    }
    mdi_->setActiveSubWindow(sub);
    return sub;
}

QString TFmain::activeChildCaption() const {
    // Falls back to activeSubWindow when there is no current one. An empty caption means there is
    // no child.
    QMdiSubWindow *sub = mdi_->currentSubWindow();
    if (!sub)
        sub = mdi_->activeSubWindow();
    return sub && sub->widget() ? sub->widget()->windowTitle() : QString();
}

void TFmain::closeChildWindow(QWidget *w) {
    admin::closeChildWindow(w);
}

void TFmain::setActiveTablePanel(const QString &name) {
    panels_[3]->setText(name);
}

void TFmain::Tim1Timer() {
    // Cadence: the first tick comes at once and sets 600 ms. From then on, alarmTicks_ % 16
    // refreshes the count on every 16th tick, that is every 16 × 600 = 9600 ms.
    const bool first = firstTick_;
    firstTick_ = false;
    if (first)
        Tim1->setInterval(600);
    // The time replaces the date that updateControls last wrote into panel 1.
    panels_[1]->setText(QTime::currentTime().toString(QStringLiteral("HH:mm")));
    if (first)
        ConnectClick();
    // The capture raises alarms meanwhile: the count follows every ten seconds or so.
    if (first || ++alarmTicks_ % 16 == 0)
        refreshAlarmCount();
}

void TFmain::ConnectClick() {
    // When already connected, only the controls are refreshed.
    if (!data_.connected()) {
        // The configured place is shown before connecting, so it stays visible after a failed
        // connection.
        panels_[4]->setText(configuredPlace(program().baseDir));
        try {
            data_.connectBase();
        } catch (const std::exception &e) {
            // Controls are updated before the notice, so the menus already show the disconnected
            // state while it is open.
            updateControls();
            showAppError(QString::fromStdString(e.what()));
            return;
        }
        try {
            // On success, the configured place is replaced by the place the database itself
            // reports.
            panels_[4]->setText(databasePlace(data_.Base1.database(), data_.Base1.offices()));
        } catch (const kvo::DbError &) {
            // The server went away at once: the next statement reports it; the place stays.
        }
    }
    updateControls();
}

void TFmain::DisconnectClick() {
    data_.disconnectBase();
    updateControls();
}

void TFmain::updateControls() {
    const bool on = data_.connected();
    // Only these three menus depend on the connection; Base, Service, Windows and Help stay
    // enabled.
    for (const char *t : {"Справочники", "Поиск", "Отчеты"})
        if (QMenu *m = menu(QString::fromUtf8(t)))
            m->menuAction()->setEnabled(on);
    // Index 0, the help button, is left enabled.
    for (int i = 1; i < buttons_.size(); ++i)
        buttons_[i]->setEnabled(on);
    // Also sets the Base menu's entries, so they are right before that menu is ever opened.
    BaseMenuPopup();
    panels_[0]->setText(on ? QStringLiteral("соединение") : QString());
    // Panel 1 shows the date until the next timer tick writes the time over it.
    panels_[1]->setText(dayText(today()));
}

void TFmain::BaseMenuPopup() {
    const bool on = data_.connected();
    action(QStringLiteral("_Connect"))->setEnabled(!on);
    action(QStringLiteral("_Disconnect"))->setEnabled(on);
    action(QStringLiteral("_SetBase"))->setEnabled(on);
}

void TFmain::SearchMenuPopup() {
    // The detail entry is on only when the query the detail would read is open and its current row
    // has an AVT.
    Query &calls = detailCalls();
    action(QStringLiteral("_dial"))
        ->setEnabled(calls.isOpen() && !calls.FieldStr(QStringLiteral("AVT")).isEmpty());
}

void TFmain::CloseChildren() {
    // The list is copied first, because each sub-window closed with WA_DeleteOnClose leaves the
    // area's list.
    const QList<QMdiSubWindow *> subs = mdi_->subWindowList();
    for (QMdiSubWindow *s : subs)
        s->close();
}

void TFmain::ExcelClick() {
    static const QStringList exported = {
        QStringLiteral("тарификация"),         QStringLiteral("поисковая система"),
        QStringLiteral("зоны тарификации"),    QStringLiteral("внешние линии"),
        QStringLiteral("внутренние абоненты"), QStringLiteral("записная книжка"),
        QStringLiteral("операторы связи"),     QStringLiteral("журнал ошибок")};
    const QString caption = activeChildCaption();
    // Only a child whose caption is in this list is exported, and only when a handler is set. The
    // captions are the menu captions that addChild set as window titles.
    if (caption.isEmpty() || !exported.contains(caption) || !exportHandler_)
        return;
    exportHandler_(caption);
}

// A CallList child supplies its own calls. Any other child, or no child at all, falls back to the
// shared QuD.
Query &TFmain::detailCalls() {
    QMdiSubWindow *sub = mdi_->currentSubWindow();
    if (!sub)
        sub = mdi_->activeSubWindow();
    if (auto *list = sub ? dynamic_cast<CallList *>(sub->widget()) : nullptr)
        return list->calls();
    return data_.QuD;
}

void TFmain::dialClick() {
    showCallDetail(detailCalls());
}

void TFmain::showCallDetail(Query &q) {
    // No detail is shown for a closed query, one without an EXT field, or a row whose EXT is
    // empty.
    if (!q.isOpen() || q.fieldIndex(QStringLiteral("EXT")) < 0 ||
        q.FieldStr(QStringLiteral("EXT")).isEmpty())
        return;
    auto *d = new TFeDial(this);
    d->fill(q.FieldStr(QStringLiteral("DAT_RING")), q.FieldStr(QStringLiteral("TIM_RING")),
            q.FieldStr(QStringLiteral("EXT")), q.FieldStr(QStringLiteral("NAME")),
            q.FieldStr(QStringLiteral("DIAL")), q.FieldStr(QStringLiteral("DURATION")),
            q.FieldStr(QStringLiteral("CO")), q.FieldStr(QStringLiteral("CD")));
    const QString dial = q.FieldStr(QStringLiteral("DIAL"));
    // Across offices the row's own office: each may keep a phone book of its own.
    const QString office = q.acrossOffices() ? q.FieldStr(QStringLiteral("OFFICE")) : QString();
    // The phone book is asked first; the city directory is asked only when the book gives nothing.
    QString info = data_.BookInfo(dial, office);
    if (info.isEmpty())
        info = data_.CityInfo(dial, office);
    d->Einfo->setText(info);
    // Modal. TFeDial sets WA_DeleteOnClose, so the dialog is deleted once closed and d must not be
    // used afterwards.
    d->exec();
}

void TFmain::helpClick() {
    // The help page is Kvo_help.html in the program directory, opened through urlOpener so that it
    // can be replaced.
    urlOpener(QUrl::fromLocalFile(program().programDir + QStringLiteral("Kvo_help.html")));
}

void TFmain::placeMakerLabel() {
    // Keeps the label 30 pixels from the window's right edge, centred vertically in the 32-pixel
    // toolbar strip. Resizing calls this again.
    if (L_www)
        L_www->move(width() - L_www->width() - 30, (32 - L_www->height()) / 2);
}

void TFmain::resizeEvent(QResizeEvent *e) {
    QMainWindow::resizeEvent(e);
    placeMakerLabel();
}

bool TFmain::eventFilter(QObject *o, QEvent *e) {
    if (o == L_www && e->type() == QEvent::MouseButtonRelease) {
        if (*kMakerSite)
            urlOpener(QUrl(QString::fromLatin1(kMakerSite)));
        else
            helpClick();
        // The click is consumed whichever target it opens.
        return true;
    }
    return QMainWindow::eventFilter(o, e);
}

} // namespace kvo::admin
