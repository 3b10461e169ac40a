/*
 * The call search window: the constructor builds a title strip, a grid bound to the window's own
 * query calls_, a criteria panel and a button strip, and the first show fills the two combos and
 * runs a search. BfindClick turns the criteria, the active table and order_ into a statement,
 * opens calls_ behind a progress notice and, when it opens, keeps that statement and its count
 * statement. A title click changes order_, searches again and returns to the call that was
 * current. The lookups and the count share dm().Qu, closing it before and after use. Keys reach
 * handleKey through the window's event filter, installed on first show.
 */
#include "tffind.h"

// admin/common
#include "child_window.h"
#include "routines.h"
#include "tfinfo.h"
#include "twcombo.h"
// admin/shell
#include "active_table.h"
#include "data_module.h"
#include "query_model.h"
#include "tfmain.h"
// common
#include "database.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kvo::admin {

namespace {

// Colour of the title of the column the list is sorted by, set in titleClick.
const QColor kSortMark(0, 128, 0);
const QColor kSubscriberTitle(209, 209, 209);

// The subscriber's two columns carry a grey title.
class FindHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    // Looks the section's field up in the QueryModel's columns, so the grey follows EXT and NAME
    // even when OFFICE is prepended; any other model or an index past the columns gives an empty
    // field and the default colours.
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        // By field: a list across offices has the office's column in front.
        const auto *m = qobject_cast<const QueryModel *>(model());
        const QString field = m && logicalIndex < m->columns().size()
                                  ? m->columns().at(logicalIndex).field
                                  : QString();
        // Both palette roles are set so the grey shows whichever of the two the style fills the
        // section with.
        if (field == QLatin1String("EXT") || field == QLatin1String("NAME")) {
            option->palette.setColor(QPalette::Button, kSubscriberTitle);
            option->palette.setColor(QPalette::Window, kSubscriberTitle);
        }
    }
};

// Titles are read as UTF-8 because they are Cyrillic; fields are plain Latin-1. Left-aligned cells
// are also centred vertically to match the centred ones.
GridColumn column(const char *field, const char *title, int width, bool centred) {
    GridColumn c;
    c.field = QString::fromLatin1(field);
    c.title = QString::fromUtf8(title);
    c.width = width;
    c.alignment = centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
    return c;
}

// A masked box of the criteria panel, empty until something is typed.
QLineEdit *maskedBox(const char *name, const char *mask, int maxLength, int width,
                     QWidget *parent) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setInputMask(QString::fromLatin1(mask));
    e->setMaxLength(maxLength);
    e->setFixedWidth(width);
    return e;
}

} // namespace

// calls_ reads through dm().Base1 and stays this window's own, so another search window never
// replaces its list.
TFFind::TFFind(QWidget *parent) : QWidget(parent), calls_(dm().Base1, QStringLiteral("QuFind")) {
    setObjectName(QStringLiteral("TFFind"));
    // Closing destroys the window, and the destructor then closes calls_.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());
    setMinimumSize(720, 400);
    // A row that fails while the grid reads ahead is reported like a failing statement, and a
    // disconnected database leaves the list empty as it does every other window's.
    connect(&calls_, &Query::failed, &dm(), &DataModule::reportFailure);
    // With this as the context object, the connection ends when the window is destroyed.
    connect(&dm(), &DataModule::disconnected, this, [this] { calls_.close(); });

    const TitleStrip strip =
        makeTitleStrip(this, QStringLiteral("Panel1"), QStringLiteral("Поисковая система"));
    Panel1 = strip.strip;
    Bmax = strip.Bmax;

    Grid1 = new QueryGrid(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    auto *header = new FindHeader(Qt::Horizontal, Grid1);
    Grid1->setHorizontalHeader(header);
    header->setDefaultAlignment(Qt::AlignCenter);
    // Titles must be clickable for sectionClicked to reach titleClick.
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    Grid1->verticalHeader()->setDefaultSectionSize(20);
    // Inactive highlight copies the active one, so the current call stays marked while the focus
    // is in the criteria panel or another window.
    QPalette gp = Grid1->palette();
    gp.setColor(QPalette::Inactive, QPalette::Highlight,
                gp.color(QPalette::Active, QPalette::Highlight));
    gp.setColor(QPalette::Inactive, QPalette::HighlightedText,
                gp.color(QPalette::Active, QPalette::HighlightedText));
    Grid1->setPalette(gp);
    QList<GridColumn> columns = {column("DAT_RING", "Дата", 90, true),
                                 column("TIM_RING", "Время", 90, true),
                                 column("EXT", "Внутр. номер", 103, true),
                                 column("NAME", "Внутренний абонент", 233, false),
                                 column("DIAL", "Внешний номер", 195, false),
                                 column("DURATION", "Продолжительность", 148, true),
                                 column("CO", "CO", 60, true),
                                 column("CD", "CD", 60, true)};
    // A manager's directory lists the calls of every office it names, each with its office.
    calls_.setAcrossOffices(true);
    // Prepending shifts every column index by one; FindHeader and titleClick go by field, not by
    // position.
    if (dm().Base1.spansOffices())
        columns.prepend(column("OFFICE", "Офис", 100, false));
    Grid1->bind(&calls_, columns);
    connect(header, &QHeaderView::sectionClicked, this, &TFFind::titleClick);
    connect(Grid1, &QAbstractItemView::doubleClicked, this, [this] { BdialClick(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *detail = PopupMenu1->addAction(QStringLiteral("Подробно"));
    detail->setObjectName(QStringLiteral("_dial"));
    connect(detail, &QAction::triggered, this, &TFFind::BdialClick);
    QAction *count = PopupMenu1->addAction(QStringLiteral("Статистика"));
    count->setObjectName(QStringLiteral("_Stat"));
    connect(count, &QAction::triggered, this, &TFFind::StatClick);
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The context-menu position comes in viewport coordinates, hence the mapping through the
    // viewport.
    connect(Grid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(Grid1->viewport()->mapToGlobal(at)); });

    Pfind = new QWidget(this);
    Pfind->setObjectName(QStringLiteral("Pfind"));
    // Without autofill the panel's Window colour would not be painted.
    Pfind->setAutoFillBackground(true);
    QPalette fp = Pfind->palette();
    fp.setColor(QPalette::Window, QColor(211, 207, 199));
    Pfind->setPalette(fp);

    Cext = new TWCombo(Pfind);
    Cext->setObjectName(QStringLiteral("Cext"));
    Cext->setMaxVisibleItems(24);
    Cext->setMinimumWidth(260);
    Cco = new TWCombo(Pfind);
    Cco->setObjectName(QStringLiteral("Cco"));
    Cco->setMaxVisibleItems(16);
    Edial = new QLineEdit(Pfind);
    Edial->setObjectName(QStringLiteral("Edial"));
    Edial->setMaxLength(28);
    // Digits, and "I" and "n" for the "In" an incoming call's number begins with; typed or
    // pasted alike.
    Edial->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9In]*")), Edial));
    Cdial = new QCheckBox(QStringLiteral("Полностью"), Pfind);
    Cdial->setObjectName(QStringLiteral("Cdial"));
    Ecd = new QLineEdit(Pfind);
    Ecd->setObjectName(QStringLiteral("Ecd"));
    Ecd->setMaxLength(5);
    Ecd->setFixedWidth(70);
    Ecd->setToolTip(QStringLiteral("Тип соединения"));
    // The date masks take the same day.month.year form showEvent writes into Edatn; the time masks
    // are hours:minutes and the duration hours:minutes:seconds.
    Edatn = maskedBox("Edatn", "99.99.9999; ", 10, 90, Pfind);
    Edatk = maskedBox("Edatk", "99.99.9999; ", 10, 90, Pfind);
    Etimn = maskedBox("Etimn", "99:99; ", 5, 60, Pfind);
    Etimk = maskedBox("Etimk", "99:99; ", 5, 60, Pfind);
    Edurat = maskedBox("Edurat", "99:99:99; ", 8, 90, Pfind);

    // A new label per call, since one widget can fill only one layout cell.
    auto dash = [this] {
        auto *l = new QLabel(QStringLiteral("—"), Pfind);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    auto *left = new QGridLayout;
    left->setHorizontalSpacing(8);
    left->setColumnStretch(1, 1);
    left->addWidget(new QLabel(QStringLiteral("Внутренний номер: Абонент"), Pfind), 0, 0);
    // The subscriber and line combos span both columns; on the middle row the number box and the
    // "whole" check box share them.
    left->addWidget(Cext, 0, 1, 1, 2);
    left->addWidget(new QLabel(QStringLiteral("Внешний номер"), Pfind), 1, 0);
    left->addWidget(Edial, 1, 1);
    left->addWidget(Cdial, 1, 2);
    left->addWidget(new QLabel(QStringLiteral("CO: внешняя линия"), Pfind), 2, 0);
    left->addWidget(Cco, 2, 1, 1, 2);

    auto *divider = new QFrame(Pfind);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *right = new QGridLayout;
    right->setHorizontalSpacing(8);
    // Column 4 stays empty; the stretch on column 5 takes the slack so the boxes keep their fixed
    // widths and stay left.
    right->setColumnStretch(5, 1);
    right->addWidget(new QLabel(QStringLiteral("Период"), Pfind), 0, 0);
    right->addWidget(Edatn, 0, 1);
    right->addWidget(dash(), 0, 2);
    right->addWidget(Edatk, 0, 3);
    right->addWidget(new QLabel(QStringLiteral("Интервал"), Pfind), 1, 0);
    right->addWidget(Etimn, 1, 1, Qt::AlignLeft);
    right->addWidget(dash(), 1, 2);
    right->addWidget(Etimk, 1, 3, Qt::AlignLeft);
    right->addWidget(new QLabel(QStringLiteral("Продолжительность больше"), Pfind), 2, 0);
    right->addWidget(Edurat, 2, 1);
    right->addWidget(new QLabel(QStringLiteral("CD"), Pfind), 2, 2, Qt::AlignRight);
    right->addWidget(Ecd, 2, 3, Qt::AlignLeft);

    auto *fl = new QHBoxLayout(Pfind);
    fl->setContentsMargins(10, 8, 10, 8);
    fl->setSpacing(14);
    // The criteria take three parts of the width to the period side's two.
    fl->addLayout(left, 3);
    fl->addWidget(divider);
    fl->addLayout(right, 2);

    Pbuttons = makeButtonStrip(this, QStringLiteral("Pbuttons"));
    auto *bl = new QHBoxLayout(Pbuttons);
    bl->setContentsMargins(8, 0, 10, 0);
    bl->setSpacing(7);
    auto button = [this](const char *text, const char *name) {
        QPushButton *b =
            makeStripButton(Pbuttons, QString::fromUtf8(text), QString::fromLatin1(name));
        b->setFocusPolicy(Qt::NoFocus); // Enter steps through the criteria, never presses
        return b;
    };
    Bclear = button("Очистка", "Bclear");
    Bfind = button("Поиск", "Bfind");
    Bdial = button("Подробно", "Bdial");
    Bclose = button("Закрыть", "Bclose");
    // Each of the first three buttons is followed by its key hint; Close sits at the far right
    // after the Esc hint.
    for (auto [b, key] : {std::pair{Bclear, "F2"}, {Bfind, "F3"}, {Bdial, "F4"}}) {
        bl->addWidget(b);
        bl->addWidget(boldLabel(QString::fromLatin1(key), Pbuttons));
        bl->addSpacing(18);
    }
    bl->addStretch();
    bl->addWidget(boldLabel(QStringLiteral("Esc"), Pbuttons));
    bl->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(Panel1);
    // Only the grid stretches, so extra height goes to the list and the panels keep their size.
    v->addWidget(Grid1, 1);
    v->addWidget(Pfind);
    v->addWidget(Pbuttons);

    // Tab follows the same sequence as Enter, ending on the grid.
    enterChain_ = {Cext, Edial, Cdial, Cco, Edatn, Edatk, Etimn, Etimk, Edurat, Ecd, Grid1};
    for (int i = 0; i + 1 < enterChain_.size(); ++i)
        setTabOrder(enterChain_.at(i), enterChain_.at(i + 1));

    connect(Bclear, &QPushButton::clicked, this, &TFFind::BclearClick);
    connect(Bfind, &QPushButton::clicked, this, &TFFind::BfindClick);
    connect(Bdial, &QPushButton::clicked, this, &TFFind::BdialClick);
    connect(Bclose, &QPushButton::clicked, this, &TFFind::closeWindow);
}

TFFind::~TFFind() {
    calls_.close();
}

// A combo at index -1 (nothing chosen, as after clearing or filling) leaves its criterion at its
// default; otherwise the hidden value, the bare number stored by addBoth, is used rather than the
// shown text. Text boxes are passed as typed.
CallCriteria TFFind::criteria() const {
    CallCriteria c;
    if (Cext->currentIndex() >= 0)
        c.ext = Cext->selectedHidden();
    if (Cco->currentIndex() >= 0)
        c.co = Cco->selectedHidden();
    c.dateFrom = Edatn->text();
    c.dateTo = Edatk->text();
    c.timeFrom = Etimn->text();
    c.timeTo = Etimk->text();
    c.longerThan = Edurat->text();
    c.cd = Ecd->text();
    c.dial = Edial->text();
    c.dialWhole = Cdial->isChecked();
    return c;
}

void TFFind::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Only the first show sets up the window; later shows keep the criteria and the list.
    if (shown_)
        return;
    shown_ = true;
    // The window sees keys before its controls, whichever of them has the focus.
    previewKeys(this);
    // The day part is the literal 01, so the period starts on the first of today's month.
    Edatn->setText(today().toString(QStringLiteral("01.MM.yyyy")));
    Cext->setFocus();
    // If either lookup fails to open, no search runs and the list stays empty.
    if (fillLookups())
        BfindClick();
}

void TFFind::closeEvent(QCloseEvent *e) {
    calls_.close();
    QWidget::closeEvent(e);
}

bool TFFind::fillLookups() {
    DataModule &d = dm();
    d.Qu.close();
    // Across offices: every office's subscribers and lines, each entry once.
    const Query::AcrossOffices across(d.Qu, calls_.acrossOffices());
    d.Qu.setSql({QStringLiteral("SELECT EXT, NAME FROM EXT"), QStringLiteral("ORDER BY EXT")});
    if (!d.QueryOpen(d.Qu))
        return false;
    Cext->clearBoth();
    QHash<QString, bool> seen;
    // operator[] inserts false for a new text and exchange returns it, so only the first of equal
    // texts is added: two offices that both list "101 - Reception" give one entry. The same number
    // under two names gives two.
    for (int row = 0, n = d.Qu.recordCount(); row < n; ++row)
        if (const QString t = d.Qu.value(row, 0) + QStringLiteral(" - ") + d.Qu.value(row, 1);
            !std::exchange(seen[t], true))
            Cext->addBoth(t, d.Qu.value(row, 0));
    Cext->setCurrentIndex(-1);
    d.Qu.close();
    d.Qu.setSql({QStringLiteral("SELECT CO, NAME FROM CO")});
    if (!d.QueryOpen(d.Qu))
        return false;
    Cco->clearBoth();
    seen.clear();
    for (int row = 0, n = d.Qu.recordCount(); row < n; ++row)
        if (const QString t = d.Qu.value(row, 0) + QStringLiteral(":  ") + d.Qu.value(row, 1);
            !std::exchange(seen[t], true))
            Cco->addBoth(t, d.Qu.value(row, 0));
    Cco->setCurrentIndex(-1);
    d.Qu.close();
    return true;
}

void TFFind::BfindClick() {
    // Closing first means a refused or failed search leaves an empty list, not the previous
    // result.
    calls_.close();
    const QString table = activeTableForStatement(); // a refusal is reported there
    if (table.isEmpty())
        return;
    const CallCriteria c = criteria();
    // Stays default-constructed across offices, and when asking for it fails.
    search::Access access;
    try {
        // Across offices each office's table answers the plain statement.
        if (!calls_.acrossOffices())
            access = search::accessFor(dm().Base1.database(), table, c, order_);
    } catch (const kvo::DbError &) {
        // The statement itself meets the failure and reports it.
    }
    const QStringList lines = search::statement(table, c, order_, access);
    calls_.setSql(lines);
    // The notice goes once the statement is done, whether it worked or was reported.
    QPointer<TFinfo> notice =
        new TFinfo(QStringLiteral("Внимание"), QStringLiteral("Выполняется запрос в базу данных.."),
                   InfoProgress);
    notice->show();
    if (TFinfo::testHook)
        TFinfo::testHook(*notice);
    // Lets the notice paint before the open blocks the event loop.
    QCoreApplication::processEvents();
    const bool opened = dm().QueryOpen(calls_);
    if (notice)
        notice->close();
    // Only a search that opened replaces the kept statement and count; a failed one leaves them as
    // they were.
    if (opened) {
        lastGood_ = lines;
        lastGoodCount_ = search::countStatement(table, c, access);
    }
}

void TFFind::BclearClick() {
    for (QLineEdit *e : {Edatn, Edatk, Etimn, Etimk, Edurat, Edial, Ecd})
        e->clear();
    Cext->setCurrentIndex(-1);
    Cco->setCurrentIndex(-1);
    Cdial->setChecked(false);
}

void TFFind::BdialClick() {
    // With no main window the click does nothing.
    if (TFmain *main = TFmain::instance())
        main->showCallDetail(calls_);
}

void TFFind::StatClick() {
    // Needs an open list, so the count always belongs to a search that opened.
    if (!calls_.isOpen())
        return;
    DataModule &d = dm();
    d.Qu.close();
    d.Qu.setSql(lastGoodCount_);
    // Across offices each office answers with its own count row: 120 and 35 show as "Выбрано: 155
    // записей." For one database the first row's text is shown as it came.
    const Query::AcrossOffices across(d.Qu, calls_.acrossOffices()); // a count per office, summed
    if (!d.QueryOpen(d.Qu))
        return;
    long long total = 0;
    for (int row = 0, count = d.Qu.recordCount(); row < count; ++row)
        total += d.Qu.value(row, 0).toLongLong();
    const QString n = calls_.acrossOffices() ? QString::number(total) : d.Qu.value(0, 0);
    d.Qu.close();
    showInfo(QStringLiteral("Внимание"),
             QStringLiteral("Выбрано: ") + n + QStringLiteral(" записей."), InfoNotice);
}

void TFFind::titleClick(int column) {
    if (!calls_.isOpen())
        return;
    const QList<GridColumn> &cols = Grid1->queryModel()->columns();
    Q_ASSERT(column >= 0 && column < cols.size());
    if (cols.at(column).field == QLatin1String("OFFICE"))
        return; // the rows come office by office
    // Read before BfindClick closes calls_; an empty AVT, when there is no current row, makes
    // returnTo do nothing.
    const QString avt = calls_.FieldStr(QStringLiteral("AVT"));
    const QString office = calls_.FieldStr(QStringLiteral("OFFICE")); // record numbers repeat
    order_ = search::sortOrderFor(cols.at(column).field);
    // If this search fails, calls_ stays closed and returnTo returns at once.
    BfindClick();
    returnTo(avt, office);
    QueryModel *m = Grid1->queryModel();
    // Clears every title's mark so only the clicked column is green.
    for (int i = 0; i < cols.size(); ++i)
        m->setTitleColor(i, QColor());
    m->setTitleColor(column, kSortMark);
}

void TFFind::returnTo(const QString &avt, const QString &office) {
    if (avt.isEmpty() || !calls_.isOpen())
        return;
    // officeCol is negative when the result has no OFFICE column, and AVT alone then identifies
    // the call.
    const int col = calls_.fieldIndex(QStringLiteral("AVT"));
    const int officeCol = calls_.fieldIndex(QStringLiteral("OFFICE"));
    for (int row = 0; row < kReturnLimit; ++row) {
        if (row >= calls_.fetchedRows()) {
            int got = 0;
            try {
                // Reads ahead in batches of at most 8192 rows and never past the limit: at row
                // 98304 the batch is min(8192, 1696) = 1696.
                got = calls_.fetchMore(std::min(8192, kReturnLimit - row));
            } catch (const kvo::DbError &e) {
                // The failure is reported with the statement, and the current row stays where it
                // was.
                DataModule::reportFailure(QString::fromStdString(e.what()), calls_.text());
                return;
            }
            // No more rows: the call is not in the new result and the current row is left
            // unchanged.
            if (got == 0)
                return;
        }
        if (calls_.value(row, col) == avt &&
            (officeCol < 0 || calls_.value(row, officeCol) == office)) {
            calls_.setCurrentRow(row);
            return;
        }
    }
}

void TFFind::closeWindow() {
    closeChildWindow(this);
}

// Returns true when the key was used, so the filter swallows it; the F-keys match the hints on the
// button strip.
bool TFFind::handleKey(int key) {
    switch (key) {
    case Qt::Key_F2:
        BclearClick();
        return true;
    case Qt::Key_F3:
        BfindClick();
        return true;
    case Qt::Key_F4:
        BdialClick();
        return true;
    case Qt::Key_Escape:
        closeWindow();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextInChain(enterChain_);
        return true;
    default:
        return false;
    }
}

bool TFFind::eventFilter(QObject *o, QEvent *e) {
    // A nonzero key that handleKey takes is consumed before any control sees it; everything else
    // goes to the default filter.
    if (const int key = ownKeyPress(this, o, e); key && handleKey(key))
        return true;
    return QWidget::eventFilter(o, e);
}

} // namespace kvo::admin
