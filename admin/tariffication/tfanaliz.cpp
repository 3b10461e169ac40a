/*
 * A child window that prices one chosen subscriber's calls for the program's period, shows the
 * priced list with its count and total, and can write the costs back. BanalizClick reads the list,
 * loads the rating book and checks the lines, then starts Tim1. Tim1Timer prices rows for up to
 * kSliceMs per tick and restarts the timer until the last row, then finish shows the totals and
 * enables Bstore. BstoreClick writes the costs using avts_ and runTable_, both captured at the
 * run. filling_ and the timer's active state keep a second run or a write from starting inside a
 * running one.
 */
#include "tfanaliz.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "active_table.h"
#include "call_list_model.h"
#include "child_window.h"
#include "data_module.h"
#include "money_format.h"
#include "program_state.h"
#include "stored_costs.h"
#include "subscriber_bill.h"
#include "tfinfo.h"
#include "tfmain.h"
#include "tfperiod.h"
#include "tfpodrob.h"
#include "twcombo.h"

// Core (no Qt)
#include "ini_file.h"

namespace kvo::admin {

namespace {

constexpr int kMinWidth = 640;
constexpr int kQuietRows = 50; // up to this many rows a new run shows no "please wait"

QString attention() {
    return QStringLiteral("Внимание");
}

// Read anew on every call; Tim1Timer calls it for each row, so settings in force at each row
// apply.
TarifSettings settingsInForce() {
    const ProgramState &p = program();
    return {p.mkod, p.delayYes, p.delaySec};
}

QLabel *sunkenPanel(const char *name, QWidget *parent, int width) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(width);
    return l;
}

// Auto-fill is what makes the palette's Window colour actually paint the strip.
QWidget *strip(const char *name, QWidget *parent, QColor colour, int height) {
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setFixedHeight(height);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    return w;
}

// Drawn at run time: a filled 16-pixel circle with one bold character centred on it.
QPixmap titlePicture() {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(255, 193, 7));
    g.setPen(QColor(160, 110, 0));
    g.drawEllipse(1, 1, 14, 14);
    g.setPen(QColor(90, 60, 0));
    QFont f = g.font();
    f.setPixelSize(11);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(0x20BD)));
    return p;
}

} // namespace

TFanaliz::TFanaliz(QWidget *parent)
    : QWidget(parent), calls_(dm().Base1, QStringLiteral("QuAnaliz")), run_(lookups_) {
    setObjectName(QStringLiteral("TFanaliz"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());
    setMinimumWidth(kMinWidth);

    // Title strip.
    P2 = strip("P2", this, QColor(212, 208, 200), 26);
    auto *picture = new QLabel(P2);
    picture->setPixmap(titlePicture());
    auto *title = new QLabel(QStringLiteral("Тарификация"), P2);
    QFont bold = uiFont();
    bold.setBold(true);
    title->setFont(bold);
    Pperiod = sunkenPanel("Pperiod", P2, 210);
    Pperiod->setFixedHeight(20);
    BDateBetween = new QToolButton(P2);
    BDateBetween->setObjectName(QStringLiteral("BDateBetween"));
    BDateBetween->setText(QStringLiteral("..."));
    BDateBetween->setToolTip(QStringLiteral("Выбрать период"));
    BDateBetween->setFixedSize(24, 20);
    BDateBetween->setFocusPolicy(Qt::NoFocus);
    Bar1 = new QProgressBar(P2);
    Bar1->setObjectName(QStringLiteral("Bar1"));
    Bar1->setFixedSize(220, 16);
    Bar1->setTextVisible(false);
    // A 0..1 range until a run sets the maximum to its row count.
    Bar1->setRange(0, 1);
    Bar1->setValue(0);
    Bmax = new QToolButton(P2);
    Bmax->setObjectName(QStringLiteral("Bmax"));
    Bmax->setAutoRaise(true);
    Bmax->setFixedSize(20, 20);
    Bmax->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    Bmax->setFocusPolicy(Qt::NoFocus);
    auto *tl = new QHBoxLayout(P2);
    tl->setContentsMargins(6, 1, 1, 1); // Bmax 1 pixel from the strip's right end
    tl->setSpacing(6);
    tl->addWidget(picture);
    tl->addWidget(title);
    tl->addSpacing(12);
    tl->addWidget(Pperiod);
    tl->addWidget(BDateBetween);
    tl->addSpacing(12);
    tl->addWidget(Bar1);
    tl->addStretch();
    tl->addWidget(Bmax);

    // The list.
    model_ = new CallListModel(this);
    LView1 = new QTableView(this);
    LView1->setObjectName(QStringLiteral("LView1"));
    LView1->setModel(model_);
    LView1->setShowGrid(true);
    LView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    LView1->setSelectionMode(QAbstractItemView::SingleSelection);
    LView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LView1->setWordWrap(false);
    LView1->verticalHeader()->setVisible(false);
    LView1->verticalHeader()->setDefaultSectionSize(19);
    LView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LView1->horizontalHeader()->setHighlightSections(false);
    LView1->setIconSize(QSize(16, 16));
    const QList<int> widths = CallListModel::widths();
    for (int i = 0; i < widths.size(); ++i)
        LView1->setColumnWidth(i, widths[i]);
    LView1->horizontalHeader()->setStretchLastSection(true);

    // Totals strip.
    P22 = strip("P22", this, QColor(224, 221, 214), 28);
    Pkolvo = sunkenPanel("Pkolvo", P22, 80);
    Pitogo = sunkenPanel("Pitogo", P22, 130);
    for (QLabel *l : {Pkolvo, Pitogo}) {
        l->setFixedHeight(20);
        l->setFont(bold);
    }
    auto *sl = new QHBoxLayout(P22);
    sl->setContentsMargins(8, 3, 10, 3);
    sl->addStretch();
    sl->addWidget(new QLabel(QStringLiteral("Количество записей:"), P22));
    sl->addWidget(Pkolvo);
    sl->addSpacing(16);
    sl->addWidget(new QLabel(QStringLiteral("Итого:"), P22));
    sl->addWidget(Pitogo);

    // Bottom strip.
    P1 = makeButtonStrip(this, QStringLiteral("P1"));
    Cext = new TWCombo(P1);
    Cext->setObjectName(QStringLiteral("Cext"));
    Cext->setMaxVisibleItems(32);
    Cext->setMinimumWidth(260);
    Banaliz = makeStripButton(P1, QStringLiteral("Выполнить"), QStringLiteral("Banaliz"));
    Bclose = makeStripButton(P1, QStringLiteral("Закрыть"), QStringLiteral("Bclose"));
    Bstore = makeStripButton(P1, QStringLiteral("Сохранить стоимость"), QStringLiteral("Bstore"));
    Bstore->setToolTip(QStringLiteral("Записать стоимость и зону каждого звонка списка в таблицу "
                                      "звонков"));
    // Enabled only by finish, after a complete run.
    Bstore->setEnabled(false);
    // Wider than the strip's usual buttons: its caption is longer.
    Bstore->setFixedWidth(Bstore->fontMetrics().horizontalAdvance(Bstore->text()) + 28);
    auto *f9 = new QLabel(QStringLiteral("F9"), P1);
    f9->setStyleSheet(QStringLiteral("color: #555"));
    auto *bl = new QHBoxLayout(P1);
    bl->setContentsMargins(8, 7, 10, 7); // "Закрыть" 10 pixels from the right end
    bl->addWidget(new QLabel(QStringLiteral("Абонент"), P1));
    bl->addWidget(Cext);
    bl->addSpacing(8);
    bl->addWidget(f9);
    bl->addWidget(Banaliz);
    bl->addSpacing(8);
    bl->addWidget(Bstore);
    bl->addStretch();
    bl->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(P2);
    v->addWidget(LView1, 1);
    v->addWidget(P22);
    v->addWidget(P1);

    Popup1 = new QMenu(this);
    Popup1->setObjectName(QStringLiteral("Popup1"));
    QAction *pRun = Popup1->addAction(QStringLiteral("Выполнить"));
    QAction *pExport = Popup1->addAction(QStringLiteral("Экспорт"));
    Popup1->addSeparator();
    QAction *pClose = Popup1->addAction(QStringLiteral("Закрыть"));
    LView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { Popup1->popup(LView1->viewport()->mapToGlobal(p)); });

    Tim1 = new QTimer(this);
    Tim1->setObjectName(QStringLiteral("Tim1"));
    // A one-millisecond interval lets slices follow each other almost at once while events are
    // handled between them.
    Tim1->setInterval(1);

    connect(Banaliz, &QPushButton::clicked, this, &TFanaliz::BanalizClick);
    connect(pRun, &QAction::triggered, this, &TFanaliz::BanalizClick);
    connect(pExport, &QAction::triggered, this, &TFanaliz::exportList);
    connect(pClose, &QAction::triggered, this, &TFanaliz::closeWindow);
    connect(Bclose, &QPushButton::clicked, this, &TFanaliz::closeWindow);
    connect(Bstore, &QPushButton::clicked, this, &TFanaliz::BstoreClick);
    connect(Bmax, &QToolButton::clicked, this, [this] { maximiseOrClose(this); });
    connect(BDateBetween, &QToolButton::clicked, this, &TFanaliz::BDateBetweenClick);
    connect(Tim1, &QTimer::timeout, this, &TFanaliz::Tim1Timer);
    connect(LView1, &QAbstractItemView::doubleClicked, this, &TFanaliz::LView1DblClick);

    showPeriod();
}

TFanaliz::~TFanaliz() = default;

// True only between slices: Tim1Timer stops the timer while a slice works.
bool TFanaliz::pricing() const {
    return Tim1->isActive();
}

// Runs once, on the first show; event filters go only on the children that exist at that point.
void TFanaliz::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    if (shown_)
        return;
    shown_ = true;
    // The window sees its keys before its controls.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    fillSubscribers();
    Cext->setFocus();
}

// Each entry shows "code - name" and hides the code. The index is left at -1, so BanalizClick
// demands a choice first.
void TFanaliz::fillSubscribers() {
    Cext->clearBoth();
    DataModule &d = dm();
    d.Qu.close();
    d.Qu.SQL = pricing::subscriberListStatement();
    if (d.QueryOpen(d.Qu)) {
        const int n = d.Qu.recordCount();
        for (int i = 0; i < n; ++i)
            Cext->addBoth(d.Qu.value(i, 0) + QStringLiteral(" - ") + d.Qu.value(i, 1),
                          d.Qu.value(i, 0));
    }
    d.Qu.close();
    Cext->setCurrentIndex(-1);
}

void TFanaliz::showPeriod() {
    const ProgramState &p = program();
    Pperiod->setText(periodText(p.periodBegin, p.periodEnd));
}

// The period dialog is modal; its result is shown once it closes.
void TFanaliz::BDateBetweenClick() {
    (new TFperiod(this))->exec();
    showPeriod();
}

// next_ 0 makes any stray tick stop at once through Tim1Timer's range check.
void TFanaliz::stopRun() {
    Tim1->stop();
    next_ = 0;
}

void TFanaliz::BanalizClick() {
    if (filling_)
        return; // a run is filling its list: a queued F9 must not start a second one inside it
    const QString ext = Cext->selectedHidden();
    // Both checks: a typed text with no entry chosen, or an entry whose hidden code is empty.
    if (Cext->currentIndex() < 0 || ext.isEmpty()) {
        showInfo(attention(), QStringLiteral("Необходимо выбрать абонента!"), InfoModalNotice);
        Cext->setFocus();
        return;
    }
    stopRun();
    Bstore->setEnabled(false);
    avts_.clear();
    filling_ = true;
    // Clears filling_ on every return below, including the early ones.
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{filling_};

    // Judged by the previous list's size, before the model is cleared.
    const bool notice = model_->rowCount() > kQuietRows;
    if (notice)
        showInfo(attention(), QStringLiteral("Выполняется запрос в базу данных.."), InfoProgress);
    model_->clear();
    Pitogo->clear();
    Pkolvo->clear();
    Bar1->setValue(0);
    run_.reset();
    // Lets the cleared list and the notice repaint without letting clicks or keys through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const QString table = activeTableForStatement();
    bool opened = false;
    if (!table.isEmpty()) {
        calls_.close();
        // The window's period is in force only with both days chosen ("период не выбран").
        const ProgramState &p = program();
        const bool period = !p.periodBegin.isEmpty() && !p.periodEnd.isEmpty();
        calls_.SQL = pricing::callListStatement(table, ext, period ? p.periodBegin : QString(),
                                                period ? p.periodEnd : QString());
        opened = dm().QueryOpen(calls_);
    }
    if (notice)
        closeInfo();
    if (!opened)
        return;

    // A list cut short by a failing row is reported (by the query's failed()) and not priced: a
    // bill without the calls after it would look complete.
    bool cut = false;
    // failed is watched only while recordCount fetches the rows; the connection is dropped right
    // after.
    const auto watch = connect(&calls_, &Query::failed, this,
                               [&cut](const QString &message, const QString &statement) {
                                   cut = true;
                                   DataModule::reportFailure(message, statement);
                               });
    const int n = calls_.recordCount();
    disconnect(watch);
    if (cut) {
        calls_.close();
        return;
    }
    // An empty record number in the first row is treated like an empty list.
    if (n == 0 || calls_.value(0, 0).isEmpty()) {
        calls_.close();
        showInfo(attention(), QStringLiteral("Не найдено ни одной записи!"), InfoModalNotice);
        return;
    }
    std::vector<CallRow> rows;
    rows.reserve(static_cast<std::size_t>(n));
    avts_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows.push_back(listedCall(calls_.value(i, 1), calls_.value(i, 2), calls_.value(i, 3),
                                  calls_.value(i, 4), calls_.value(i, 5)));
        avts_.push_back(calls_.value(i, 0));
    }
    // Kept for BstoreClick, so costs go back to the table these rows were read from.
    runTable_ = table;
    calls_.close(); // the rows are the window's now
    // The rating rules as they are now; a rule that cannot be read stops the run before any
    // call is priced.
    try {
        book_ = loadRatingBook(dm().Base1.database());
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), rating_statements::prices());
        return;
    }
    run_.setRatingBook(&book_, readRatingOptions(kvo::IniFile(mainIniFile().toStdString()).load()));
    // The list is shown even when lines are missing or the check failed, but nothing is priced and
    // Bstore stays disabled.
    const Tariffication::LinesCheck lines = run_.checkLines(rows);
    model_->setRows(std::move(rows));
    runSubscriber_ = Cext->currentText();
    runPeriod_ = Pperiod->text();
    Bar1->setMaximum(std::max(1, n));
    if (lines == Tariffication::LinesCheck::Failed)
        return; // reported; nothing is priced
    if (lines == Tariffication::LinesCheck::Missing) {
        showInfo(attention(), missingLineNotice(run_.lastMissingLine()), InfoModalNotice);
        return;
    }
    // next_ is one-based: row next_-1 is the next to price, and 0 means no run.
    next_ = 1;
    Tim1->start();
}

void TFanaliz::Tim1Timer() {
    // Off while this slice works: a failure's modal report must not let the next tick in.
    Tim1->stop();
    std::vector<CallRow> &rows = model_->rows();
    const int n = static_cast<int>(rows.size());
    // Guards against a tick after stopRun or after the list was replaced.
    if (next_ < 1 || next_ > n) {
        stopRun();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    const int first = next_ - 1;
    bool last = false;
    do {
        CallRow &row = rows[static_cast<std::size_t>(next_ - 1)];
        if (!run_.priceRow(row, settingsInForce())) {
            // The first failing look-up ends the run: reported once, no totals.
            stopRun();
            // Rows from the slice's first to the list's end are refreshed, since the failing slice
            // may have priced some of them.
            model_->rowsPriced(first, static_cast<int>(rows.size()) - 1);
            Bar1->setValue(0);
            return;
        }
        // With n=3 and next_=3, last becomes true and next_ 4; the bar then shows 3 and rows 0..2
        // are refreshed from first.
        last = next_ >= n;
        ++next_;
    } while (!last && slice.elapsed() < kSliceMs);
    // One step per call, shown once per slice: a progress bar repaints on every new value.
    Bar1->setValue(next_ - 1);
    // next_-2 is the index of the last row this slice priced.
    model_->rowsPriced(first, next_ - 2);
    if (last)
        finish();
    else
        Tim1->start();
}

void TFanaliz::finish() {
    stopRun();
    Pitogo->setText(formatCurrency(run_.total()));
    Pkolvo->setText(QString::number(model_->rowCount()));
    Bar1->setValue(0);
    // Writing is offered only when the program is not read-only.
    Bstore->setEnabled(!program().readOnly);
    if (run_.notPriced() > 0)
        showInfo(attention(), notPricedNotice(run_.notPriced()), InfoModalNotice);
}

void TFanaliz::BstoreClick() {
    const std::vector<CallRow> &rows = model_->rows();
    // rows and avts_ must pair one to one by index; an empty list or one differing in size is
    // never written.
    if (pricing() || filling_ || program().readOnly || rows.size() != avts_.size() || rows.empty())
        return;
    std::vector<StoredCost> costs;
    costs.reserve(rows.size());
    int priced = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows without a line code give a NULL cost and are not counted in `priced`.
        costs.push_back(stored_costs::of(avts_[i], rows[i]));
        priced += costs.back().cost ? 1 : 0;
    }
    dm().QuS.close();
    // A long list takes seconds to write: say so, as a long run's query does.
    const bool notice = static_cast<int>(rows.size()) > kQuietRows;
    if (notice) {
        showInfo(attention(), QStringLiteral("Выполняется запрос в базу данных.."), InfoProgress);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    QString statement;
    try {
        // statement is filled only when a batch fails, for the failure report.
        stored_costs::store(dm().Base1.database(), runTable_, costs, &statement);
    } catch (const kvo::DbError &e) {
        if (notice)
            closeInfo();
        DataModule::reportFailure(QString::fromUtf8(e.what()), statement);
        return;
    }
    if (notice)
        closeInfo();
    // A second click would write the same values again; a new run enables it once more.
    Bstore->setEnabled(false); // stored; a new run may store again
    // The count is of rows given a cost, not of rows the statements touched.
    showInfo(attention(), QStringLiteral("Стоимость сохранена для записей: %1").arg(priced),
             InfoModalNotice);
}

void TFanaliz::LView1DblClick() {
    const QModelIndex current = LView1->currentIndex();
    // A double click acts only on a current row that is also selected.
    if (model_->rowCount() == 0 || !current.isValid() ||
        !LView1->selectionModel()->isRowSelected(current.row(), {}))
        return;
    const CallRow row = model_->rows()[static_cast<std::size_t>(current.row())];
    QString carrier;
    // The carrier name stays empty when the look-up finds nothing.
    if (const auto r = lookups_.firstRow(LookupUse::Kept, pricing::carrierNameStatement(row.co)))
        carrier = r->value(0);
    auto *d = new TFpodrob(this);
    d->fill(row, carrier, delayText(program().delayYes, program().delaySec));
    d->exec();
}

void TFanaliz::exportList() {
    if (TFmain *m = TFmain::instance())
        m->ExcelClick();
}

void TFanaliz::closeWindow() {
    closeChildWindow(this);
}

void TFanaliz::closeEvent(QCloseEvent *e) {
    // Stopping first keeps a queued tick from pricing after the close, since the window is deleted
    // on close.
    stopRun();
    calls_.close();
    dm().QuS.close();
    QWidget::closeEvent(e);
}

bool TFanaliz::eventFilter(QObject *o, QEvent *e) {
    // ownKeyPress gives a non-zero key only for a key press meant for this window; F9 and Escape
    // are consumed, and other keys go on to the control.
    if (const int key = ownKeyPress(this, o, e)) {
        if (key == Qt::Key_F9) {
            BanalizClick();
            return true;
        }
        if (key == Qt::Key_Escape) {
            closeWindow();
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

} // namespace kvo::admin
