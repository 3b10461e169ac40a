/*
 * A statistics window that shows one bar chart at a time, chosen from drop-down menus on a top
 * strip, with a caption above the chart. The chart menus are filled from stat::chartItems(), and
 * each action passes its tag to N2Click. N2Click asks for a period if the item needs one, resolves
 * the active table, runs stat::build under a progress notice, and then adds the bars to Chart1.
 * The view menu toggles the chart's legend and 3D mode and prints the chart with the caption's
 * text. Escape, the close item and Bmax all route through the shell's window functions.
 */
#include "tfstat.h"

#include "chart_widget.h"
#include "stat_statement.h"
// admin/common
#include "program_state.h"
#include "tfinfo.h"
// admin/shell
#include "active_table.h"
#include "child_window.h"
#include "data_module.h"
#include "query_runner.h"
#include "tfmain.h"
#include "tfperiod.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kvo::admin {

// While this stays empty, printClick prints straight to the default printer when one exists.
std::function<void(QPrintDialog &)> TFstat::printDialogHook;

namespace {

// Builds a text-only button whose menu opens on the first press, with no separate arrow part to
// aim at; NoFocus keeps a click from taking keyboard focus.
QToolButton *dropButton(const QString &text, const char *name, QMenu *menu, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text + QStringLiteral("  ▾"));
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    // The arrow is part of the text: the style's own indicator sits in the button's corner.
    b->setStyleSheet(QStringLiteral("QToolButton { padding: 2px 10px; }"
                                    "QToolButton::menu-indicator { image: none; width: 0; }"));
    // 26 pixels plus the strip layout's 2-pixel top and bottom margins fills Ptop's fixed 30
    // pixels.
    b->setFixedHeight(26);
    return b;
}

} // namespace

TFstat::TFstat(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TFstat"));
    // Closing deletes the window, so each close builds a fresh TFstat next time.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());
    setMinimumSize(640, 420);

    Ptop = new QWidget(this);
    Ptop->setObjectName(QStringLiteral("Ptop"));
    Ptop->setFixedHeight(30);
    Ptop->setAutoFillBackground(true);
    QPalette tp = Ptop->palette();
    tp.setColor(QPalette::Window, QColor(212, 208, 200));
    Ptop->setPalette(tp);

    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    // The two checkable actions are kept as members so that Popup1Popup can set their checks from
    // the chart's state.
    legendItem_ = Popup1->addAction(QStringLiteral("легенда"));
    legendItem_->setObjectName(QStringLiteral("_legend"));
    legendItem_->setCheckable(true);
    threeDItem_ = Popup1->addAction(QStringLiteral("3D"));
    threeDItem_->setObjectName(QStringLiteral("_3d"));
    threeDItem_->setCheckable(true);
    QAction *print = Popup1->addAction(QStringLiteral("печать"));
    print->setObjectName(QStringLiteral("_print"));
    QAction *close = Popup1->addAction(QStringLiteral("закрыть"));
    close->setObjectName(QStringLiteral("N25"));
    connect(legendItem_, &QAction::triggered, this, &TFstat::legendClick);
    connect(threeDItem_, &QAction::triggered, this, &TFstat::threeDClick);
    connect(print, &QAction::triggered, this, &TFstat::printClick);
    connect(close, &QAction::triggered, this, &TFstat::N25Click);
    // Syncs the legend and 3D checks with the chart every time the view menu is about to open.
    connect(Popup1, &QMenu::aboutToShow, this, &TFstat::Popup1Popup);

    Popup2 = new QMenu(this);
    Popup2->setObjectName(QStringLiteral("Popup2"));
    Popup3 = new QMenu(this);
    Popup3->setObjectName(QStringLiteral("Popup3"));
    Popup4 = new QMenu(this);
    Popup4->setObjectName(QStringLiteral("Popup4"));
    Popup5 = new QMenu(this);
    Popup5->setObjectName(QStringLiteral("Popup5"));
    // stat::menuOf gives 0 to 3 for Popup2 to Popup5. placeIn counts each menu's items so far.
    // separate holds whether stat::separatorAfter asked for a break after that menu's last item.
    // The separator is added only when a next item arrives, so no menu ends with one. For example,
    // if separatorAfter(2) is true, the separator falls before that menu's fourth item.
    QMenu *const menus[] = {Popup2, Popup3, Popup4, Popup5};
    int placeIn[4] = {0, 0, 0, 0};
    bool separate[4] = {false, false, false, false}; // a separator before the next item
    for (const stat::ChartItem &item : stat::chartItems()) {
        const int m = stat::menuOf(item);
        QMenu *menu = menus[m];
        if (separate[m])
            menu->addSeparator();
        QAction *a = menu->addAction(QString::fromUtf8(item.caption));
        a->setObjectName(QStringLiteral("chart%1").arg(item.tag));
        a->setData(item.tag);
        const int tag = item.tag;
        // The tag is copied into the lambda because item refers to the loop's element.
        connect(a, &QAction::triggered, this, [this, tag] { N2Click(tag); });
        separate[m] = stat::separatorAfter(placeIn[m]++);
    }

    Bview = dropButton(QStringLiteral("Вид"), "Bview", Popup1, Ptop);
    Bcount = dropButton(QStringLiteral("Количество"), "Bcount", Popup2, Ptop);
    Bduration = dropButton(QStringLiteral("Продолжительность"), "Bduration", Popup3, Ptop);
    Bmoney = dropButton(QStringLiteral("Стоимость"), "Bmoney", Popup4, Ptop);
    Bdepartment = dropButton(QStringLiteral("По отделам"), "Bdepartment", Popup5, Ptop);
    Bmax = new QToolButton(Ptop);
    Bmax->setObjectName(QStringLiteral("Bmax"));
    Bmax->setAutoRaise(true);
    Bmax->setFixedSize(20, 20);
    Bmax->setFocusPolicy(Qt::NoFocus);
    // The button shows the title bar's close icon, but its click runs maximiseOrClose.
    Bmax->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    connect(Bmax, &QToolButton::clicked, this, &TFstat::BmaxClick);
    auto *tl = new QHBoxLayout(Ptop);
    tl->setContentsMargins(4, 2, 2, 2);
    tl->setSpacing(4);
    tl->addWidget(Bview);
    tl->addWidget(Bcount);
    tl->addWidget(Bduration);
    tl->addWidget(Bmoney);
    tl->addWidget(Bdepartment);
    // The stretch pushes Bmax to the strip's right edge.
    tl->addStretch();
    tl->addWidget(Bmax);

    Lcaption = new QLabel(this);
    Lcaption->setObjectName(QStringLiteral("Lcaption"));
    Lcaption->setAlignment(Qt::AlignCenter);
    Lcaption->setWordWrap(true);
    Lcaption->setContentsMargins(8, 6, 8, 2);
    Lcaption->setAutoFillBackground(true);
    QFont cf = uiFont(15);
    cf.setBold(true);
    Lcaption->setFont(cf);
    QPalette lp = Lcaption->palette();
    // The caption's background uses BarChart::kBackgroundTop, the same colour the chart names for
    // its top.
    lp.setColor(QPalette::Window, BarChart::kBackgroundTop);
    lp.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Lcaption->setPalette(lp);

    Chart1 = new BarChart(this);
    Chart1->setTitle(stat::kNoChartTitle);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Ptop);
    v->addWidget(Lcaption);
    // Stretch factor 1 gives the chart all the height the fixed strip and the caption leave.
    v->addWidget(Chart1, 1);
}

void TFstat::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // previewKeys runs only on the first show, so later show events do not repeat it.
    if (shown_)
        return;
    shown_ = true;
    previewKeys(this);
}

bool TFstat::choosePeriod() {
    ProgramState &p = program();
    // Clearing the period first means a dialog closed without a choice leaves both texts empty.
    // choosePeriod then returns false instead of reusing an earlier period.
    p.periodBegin.clear();
    p.periodEnd.clear();
    (new TFperiod(this))->exec();
    return !p.periodBegin.isEmpty() && !p.periodEnd.isEmpty();
}

void TFstat::N2Click(int tag) {
    const stat::ChartItem *item = stat::chartItem(tag);
    if (!item)
        return;
    // The caption and chart are reset before any question is asked. A cancelled period therefore
    // leaves an empty chart under the captionBefore text.
    Lcaption->clear();
    Lcaption->setText(stat::captionBefore(*item));
    Chart1->clear();
    Chart1->setTitle(stat::unitTitle(item->measure));
    // Money values show two decimals; counts and durations show whole numbers.
    Chart1->setValueDecimals(item->measure == stat::Measure::Money ? 2 : 0);

    stat::ChartRequest req;
    req.useSummary = true;
    if (item->needsPeriod) {
        if (!choosePeriod())
            return; // the chart stays empty
        req.begin = program().periodBegin;
        req.end = program().periodEnd;
    }
    Lcaption->setText(stat::caption(*item, req.begin, req.end));
    // repaint draws the caption at once, before the blocking query below holds up the event loop.
    Lcaption->repaint();

    req.table = activeTableForStatement(); // a refusal is reported there
    if (req.table.isEmpty())
        return;
    req.mkod = program().mkod;

    // Held by QPointer because the notice may be deleted while events are processed. The pointer
    // then reads null, and the close below is skipped.
    QPointer<TFinfo> notice =
        new TFinfo(QStringLiteral("Внимание"), QStringLiteral("Выполняется запрос в базу данных.."),
                   InfoProgress);
    notice->show();
    if (TFinfo::testHook)
        TFinfo::testHook(*notice);
    // Lets the notice paint while keys and clicks wait, so nothing in the window is run during the
    // query.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QueryRunner qu = scratchRunner();
    const stat::ChartOutcome out = stat::build(*item, req, qu);
    reportedFailure(out.failure, out.failed); // under the progress notice, as it always was
    if (notice)
        notice->close();
    // The bars read before a failure stay, as the days before a failing day do.
    for (const stat::Bar &b : out.bars)
        Chart1->addBar(b.label, b.value);
    // Each skipped item gets its own modal notice, shown after the bars are already on the chart.
    for (const QString &text : out.skipped)
        showInfo(QStringLiteral("Внимание"), text, InfoModalNotice);
}

void TFstat::legendClick() {
    // Each click flips the current state; Popup1Popup keeps the menu's check in step.
    Chart1->setLegendVisible(!Chart1->legendVisible());
}

void TFstat::threeDClick() {
    Chart1->set3D(!Chart1->is3D());
}

void TFstat::Popup1Popup() {
    legendItem_->setChecked(Chart1->legendVisible());
    threeDItem_->setChecked(Chart1->is3D());
}

void TFstat::printClick() {
    QPrinter printer(QPrinter::HighResolution);
    // Landscape suits the bar chart's wide layout.
    printer.setPageOrientation(QPageLayout::Landscape);
    const QPrinterInfo standard = QPrinterInfo::defaultPrinter();
    bool ok = false;
    // Printing goes straight to paper only with a default printer and no hook. Otherwise the
    // dialog chooses where the output goes.
    if (!standard.isNull() && !printDialogHook) {
        printer.setPrinterName(standard.printerName());
        ok = Chart1->print(printer, Lcaption->text());
    } else {
        // No printer to print on: the dialog offers printing to a PDF file instead.
        QPrintDialog dialog(&printer, this);
        if (printDialogHook)
            QTimer::singleShot(0, &dialog, [&dialog] { printDialogHook(dialog); });
        if (dialog.exec() != QDialog::Accepted)
            return;
        ok = Chart1->print(printer, Lcaption->text());
    }
    // The failure notice names the output file when printing to a file, else the printer.
    if (!ok)
        showInfo(QStringLiteral("Внимание"),
                 QStringLiteral("Не удалось напечатать диаграмму: ") +
                     (printer.outputFileName().isEmpty() ? printer.printerName()
                                                         : printer.outputFileName()),
                 InfoModalNotice);
}

void TFstat::N25Click() {
    // Shared by the close menu item and the Escape key.
    TFmain::closeChildWindow(this);
}

void TFstat::BmaxClick() {
    maximiseOrClose(this);
}

bool TFstat::eventFilter(QObject *o, QEvent *e) {
    // The filter consumes Escape by returning true, so it goes no further; every other event
    // passes to QWidget.
    if (ownKeyPress(this, o, e) == Qt::Key_Escape) {
        N25Click();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

} // namespace kvo::admin
