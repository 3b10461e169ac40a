/*
 * A dialog listing the call tables of dm().Base1's database and letting the user create, drop,
 * refresh or choose the active one. Each showing disables the changing buttons in read-only mode
 * and reloads the list through BrefreshClick, which also reports the failures listCallTables
 * collected and selects the first row. Create and drop put a statement into dm().Qu.SQL, run it
 * through QueryExec and refresh only on success. Choosing saves the name with saveActiveTable,
 * updates the main window's table panel and closes the dialog; the active table can be neither
 * dropped nor chosen again.
 */
#include "tfselecttable.h"

#include "call_tables.h"
#include "data_module.h"
#include "database.h"
#include "program_state.h"
#include "schema.h"
#include "tfinfo.h"
#include "tfmain.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

namespace kvo::admin {

namespace {

// Column indices of LView1, in the order of the header labels set in the constructor.
enum Column { ColName, ColActive, ColDate, ColSize, ColCount };

// The table icon is drawn at run time: a frame with a header line and one divider on a transparent
// 16x16 pixmap.
QIcon tableIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(60, 90, 150));
    p.setBrush(QColor(200, 220, 250));
    p.drawRect(1, 2, 13, 11);
    p.drawLine(1, 6, 14, 6);
    p.drawLine(6, 6, 6, 13);
    return QIcon(pm);
}

} // namespace

TFSelectTable::TFSelectTable(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFSelectTable"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Выбор активной таблицы"));
    setFont(uiFont());
    setFixedSize(579, 326);

    // kPanel is the width of the right-hand button panel and kStrip the height of the bottom
    // strip; the list gets the rest, 579-150-8 = 421 by 326-40-6 = 280 pixels.
    constexpr int kPanel = 150, kStrip = 40;
    LView1 = new QTreeWidget(this);
    LView1->setObjectName(QStringLiteral("LView1"));
    LView1->setGeometry(4, 4, 579 - kPanel - 8, 326 - kStrip - 6);
    LView1->setRootIsDecorated(false);
    LView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    LView1->setSelectionMode(QAbstractItemView::SingleSelection);
    LView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LView1->setFont(monoFont());
    LView1->setHeaderLabels({QStringLiteral("Таблица"), QStringLiteral("А"), QStringLiteral("Дата"),
                             QStringLiteral("Размер файла"), QStringLiteral("Записей")});
    LView1->header()->setFont(uiFont());
    LView1->header()->setStretchLastSection(false);
    // The widths add up to 412, inside the list's 421 pixels; stretchLastSection is off, so they
    // stay as set.
    const int widths[] = {100, 20, 86, 116, 90};
    for (int i = 0; i < 5; ++i)
        LView1->setColumnWidth(i, widths[i]);
    LView1->headerItem()->setTextAlignment(ColActive, Qt::AlignCenter);
    LView1->headerItem()->setTextAlignment(ColDate, Qt::AlignCenter);
    LView1->headerItem()->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    LView1->headerItem()->setTextAlignment(ColCount, Qt::AlignRight | Qt::AlignVCenter);
    // Keep the selection visible when the list loses the focus.
    QPalette pal = LView1->palette();
    // Copies the active highlight colours into the inactive group, so a selected row looks the
    // same with or without focus.
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    LView1->setPalette(pal);

    auto *panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(579 - kPanel - 2, 4, kPanel, 326 - kStrip - 6);
    auto button = [](QWidget *parent, const char *text, const char *name) {
        auto *b = new QPushButton(QString::fromUtf8(text), parent);
        b->setObjectName(QString::fromLatin1(name));
        // With autoDefault off, no button becomes the default when it takes the focus, so Enter
        // presses none of them.
        b->setAutoDefault(false);
        return b;
    };
    Bcreate = button(panel, "Создать", "Bcreate");
    Bdelete = button(panel, "Удалить", "Bdelete");
    Brefresh = button(panel, "Обновить", "Brefresh");
    // Centres the 110-pixel buttons in the panel: (150-110)/2 = 20.
    const int bx = (kPanel - 110) / 2;
    Bcreate->setGeometry(bx, 12, 110, 26);
    Bdelete->setGeometry(bx, 44, 110, 26);
    Brefresh->setGeometry(bx, 76, 110, 26);
    auto *note = new QLabel(
        QStringLiteral("Информация из АТС пишется в активную таблицу. Будьте внимательны при "
                       "переключении!"),
        panel);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    QPalette green = note->palette();
    green.setColor(QPalette::WindowText, QColor(0, 128, 0));
    note->setPalette(green);
    // The panel's height is already 280 from its setGeometry, so the note occupies the bottom 90
    // pixels starting at y = 182.
    note->setGeometry(8, panel->height() - 98, kPanel - 16, 90);

    auto *strip = new QFrame(this);
    strip->setGeometry(0, 326 - kStrip, 579, kStrip);
    Bselect = button(strip, "Выбрать", "Bselect");
    Bcancel = button(strip, "Отмена", "Bcancel");
    // Bselect spans x 365 to 461 and Bcancel 473 to 569, leaving 12 pixels between them and 10 at
    // the right edge.
    Bselect->setGeometry(579 - 2 * 100 - 14, 7, 96, 26);
    Bcancel->setGeometry(579 - 100 - 6, 7, 96, 26);

    connect(Brefresh, &QPushButton::clicked, this, &TFSelectTable::BrefreshClick);
    connect(Bcreate, &QPushButton::clicked, this, &TFSelectTable::BcreateClick);
    connect(Bdelete, &QPushButton::clicked, this, &TFSelectTable::BdeleteClick);
    connect(Bselect, &QPushButton::clicked, this, &TFSelectTable::BselectClick);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFSelectTable::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    const bool ro = program().readOnly;
    Bselect->setEnabled(!ro);
    Bcreate->setEnabled(!ro);
    Bdelete->setEnabled(!ro);
    // The list is loaded at each showing rather than in the constructor, after the buttons are
    // enabled or disabled.
    BrefreshClick();
}

void TFSelectTable::BrefreshClick() {
    LView1->clear();
    const QIcon icon = tableIcon();
    // The active table's name is passed along; each row's active flag sets the "A" mark.
    const CallTableList list = listCallTables(dm().Base1.database(), program().activeTable);
    for (const CallTableRow &row : list.rows) {
        auto *item = new QTreeWidgetItem(LView1);
        item->setIcon(ColName, icon);
        item->setText(ColName, row.name);
        item->setText(ColActive, row.active ? QStringLiteral("A") : QString());
        item->setText(ColDate, row.date);
        item->setText(ColSize, row.size);
        item->setText(ColCount, row.count);
        item->setTextAlignment(ColActive, Qt::AlignCenter);
        item->setTextAlignment(ColDate, Qt::AlignCenter);
        item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(ColCount, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Failures are reported after the rows are added, one report each, so whatever rows were read
    // still appear.
    for (const CallTableFailure &f : list.failures)
        DataModule::reportFailure(f.message, f.statement);
    // Making the first row current also selects it, so Delete and Select act on it without a
    // click.
    if (LView1->topLevelItemCount() > 0)
        LView1->setCurrentItem(LView1->topLevelItem(0));
}

QString TFSelectTable::selectedTable() const {
    const QList<QTreeWidgetItem *> sel = LView1->selectedItems();
    // An empty string means nothing is selected; every caller returns early on it.
    return sel.isEmpty() ? QString() : sel.first()->text(ColName);
}

void TFSelectTable::BcreateClick() {
    QString name;
    try {
        // A DbError from choosing the new name is reported with kListingCallTables as its
        // statement, and nothing is created.
        name = nextCallTable(dm().Base1.database());
    } catch (const kvo::DbError &e) {
        DataModule::reportFailure(QString::fromStdString(e.what()), kListingCallTables);
        return;
    }
    DataModule &d = dm();
    // The create statement is split on newlines into the lines of Qu.SQL.
    d.Qu.SQL = QString::fromStdString(kvo::callTableCreateStatement(name.toStdString()))
                   .split(QLatin1Char('\n'));
    if (d.QueryExec())
        BrefreshClick();
}

void TFSelectTable::BdeleteClick() {
    const QString name = selectedTable();
    if (name.isEmpty())
        return;
    // The active table is refused before any confirmation is asked.
    if (sameCallTable(name, program().activeTable)) {
        showInfo(QStringLiteral("Внимание"), QStringLiteral("Нельзя удалить активную таблицу!"),
                 InfoNotice);
        return;
    }
    if (!showInfo(QStringLiteral("Внимание"), QStringLiteral("Удалить таблицу: ") + name,
                  InfoQuestion))
        return;
    DataModule &d = dm();
    // The name comes from the list's own rows, as returned by selectedTable.
    d.Qu.SQL = {QStringLiteral("DROP TABLE ") + name};
    if (d.QueryExec())
        BrefreshClick();
}

void TFSelectTable::BselectClick() {
    const QString name = selectedTable();
    // Choosing the table that is already active does nothing and leaves the dialog open.
    if (name.isEmpty() || sameCallTable(name, program().activeTable))
        return;
    try {
        // If saving throws, the error is shown and the dialog stays open with the main window's
        // panel unchanged.
        saveActiveTable(name);
    } catch (const std::exception &e) {
        showAppError(QString::fromStdString(e.what()));
        return;
    }
    // When instance() is null the panel update is skipped, but the dialog still closes.
    if (TFmain *m = TFmain::instance())
        m->setActiveTablePanel(name);
    close();
}

} // namespace kvo::admin
