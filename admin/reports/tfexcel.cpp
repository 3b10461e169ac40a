/*
 * Offers two picture buttons that export the active child window's rows as a report file and then
 * open it. A click first writes the rows into an HTML file under the program's Temp directory,
 * using a line function from the xls library and showing progress on Bar1. It then opens that file
 * in LibreOffice Calc or through the desktop's URL opener. Rows come from re-running the statement
 * behind the child window's query (on each office in turn for a cross-office search) or from the
 * cell texts of the tariffication list. installExport ties the main window's export action to one
 * modal dialog per export. The static hooks let tests replace the program start and act from
 * inside the modal loop.
 */
#include "tfexcel.h"

#include "report_export.h"
#include "report_rows.h"
#include "watched_start.h"

#include "call_list.h" // admin/shell
#include "data_module.h"
#include "tfmain.h"

#include "call_list_model.h" // admin/tariffication
#include "tfanaliz.h"

#include "program_state.h" // admin/common
#include "tfinfo.h"

#include "database.h" // common

#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <memory>

namespace kvo::admin {

using namespace report;

// Unset, openReport starts the spreadsheet program through startWatched instead.
std::function<bool(const QString &, const QStringList &)> TFexcel::launcher;
std::function<void(TFexcel &)> TFexcel::testHook;

namespace {

const QString kAttention = QStringLiteral("Внимание");
// The program name passed, with "--calc" and the report path, to launcher or startWatched.
const QString kSpreadsheet = QStringLiteral("libreoffice");

// A spreadsheet program that ends with a failure this soon never showed the report.
constexpr std::chrono::seconds kEarlyFailure{5};

// Shown in two cases: when the program does not start, and when the watched program ends with a
// failure within kEarlyFailure.
void spreadsheetNotice(const QString &path) {
    showInfo(kAttention,
             QStringLiteral("Отчет записан в файл %1, но LibreOffice Calc не запускается.\n"
                            "Установите пакет libreoffice-calc.")
                 .arg(QDir::toNativeSeparators(path)),
             InfoModalNotice);
}

// A sheet with a green title row and a grid.
QIcon spreadsheetIcon() {
    // Drawn at 48x48, the same as the icon size pictureButton sets, so nothing is scaled.
    QPixmap p(48, 48);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 110, 50), 2));
    g.setBrush(Qt::white);
    g.drawRoundedRect(QRectF(5, 5, 38, 38), 3, 3);
    g.fillRect(QRectF(6, 6, 36, 9), QColor(40, 150, 70));
    g.setPen(QPen(QColor(120, 160, 130), 1));
    // Grid lines below the green band (which ends at 15): rows at y = 23, 31, 39 and, in the loop
    // after, columns at x = 17, 29, 41.
    for (int y = 23; y < 43; y += 8)
        g.drawLine(6, y, 42, y);
    for (int x = 17; x < 43; x += 12)
        g.drawLine(x, 15, x, 42);
    return QIcon(p);
}

// A globe.
QIcon browserIcon() {
    QPixmap p(48, 48);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF r(5, 5, 38, 38);
    g.setPen(QPen(QColor(20, 70, 150), 2));
    g.setBrush(QColor(120, 180, 240));
    g.drawEllipse(r);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(QColor(20, 70, 150), 1.5));
    g.drawEllipse(QRectF(16, 5, 16, 38));
    g.drawLine(QPointF(24, 5), QPointF(24, 43));
    g.drawLine(QPointF(5, 24), QPointF(43, 24));
    g.drawLine(QPointF(9, 14), QPointF(39, 14));
    g.drawLine(QPointF(9, 34), QPointF(39, 34));
    return QIcon(p);
}

// The tag property is read back by the clicked lambda in the constructor to choose how the report
// is opened.
QPushButton *pictureButton(const char *name, const QIcon &icon, const QString &hint, int tag,
                           QWidget *parent) {
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(icon);
    b->setIconSize(QSize(48, 48));
    b->setFixedSize(96, 80);
    b->setToolTip(hint);
    b->setProperty("tag", tag);
    return b;
}

// The tariffication list as the window shows it: the text of each list cell.
class ListRows : public RowSource {
public:
    explicit ListRows(const CallListModel &m) : m_(m) {}
    // Each call yields one row with every one of the kColumns cells as display text. row_ only
    // moves forward, so once it reaches rowCount the source stays exhausted.
    bool next(QStringList &values) override {
        if (row_ >= m_.rowCount())
            return false;
        values.clear();
        for (int c = 0; c < CallListModel::kColumns; ++c)
            values << m_.data(m_.index(row_, c)).toString();
        ++row_;
        return true;
    }

private:
    const CallListModel &m_;
    int row_ = 0;
};

// The statement whose rows the report holds; empty when there is nothing to export.
QStringList statementOf(Kind kind, QWidget *child) {
    DataModule &d = dm();
    switch (kind) {
    case Kind::Search:
        // A search window that is a CallList gives its last good statement; any other child falls
        // back to QuD's statement.
        if (auto *calls = dynamic_cast<CallList *>(child))
            return calls->lastGoodStatement();
        return d.QuD.SQL;
    case Kind::TariffZones:
    case Kind::ErrorJournal:
        // A closed query yields an empty statement, which exportReport treats as nothing to
        // export.
        return d.QuS.isOpen() ? d.QuS.SQL : QStringList();
    case Kind::ExternalLines:
        return d.QuCo.isOpen() ? d.QuCo.SQL : QStringList();
    case Kind::Subscribers:
        return d.QuExt.isOpen() ? d.QuExt.SQL : QStringList();
    case Kind::PhoneBook:
        return d.QuBook.isOpen() ? d.QuBook.SQL : QStringList();
    case Kind::Carriers:
        return d.QuCntr.isOpen() ? d.QuCntr.SQL : QStringList();
    // The tariffication rows come from the list model rather than a statement, so this case gives
    // an empty list.
    case Kind::Tariffication:
        break;
    }
    return {};
}

} // namespace

TFexcel::TFexcel(const QString &caption, QWidget *child, QWidget *parent)
    : QDialog(parent), caption_(caption), child_(child) {
    setObjectName(QStringLiteral("TFexcel"));
    setWindowTitle(QStringLiteral("Выберете приложение"));
    // The dialog deletes itself once exec returns, so installExport's new needs no matching
    // delete.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());

    Bexcel = pictureButton("Bexcel", spreadsheetIcon(), QStringLiteral("Excel"), 1, this);
    Bexplorer = pictureButton("Bexplorer", browserIcon(), QStringLiteral("Браузер"), 2, this);
    Bcancel = new QPushButton(QStringLiteral("Отмена"), this);
    Bcancel->setObjectName(QStringLiteral("Bcancel"));
    Bar1 = new QProgressBar(this);
    Bar1->setObjectName(QStringLiteral("Bar1"));
    Bar1->setTextVisible(false);
    Bar1->setFixedHeight(14);
    Bar1->hide();

    auto *pictures = new QHBoxLayout;
    pictures->setSpacing(16);
    pictures->addStretch();
    pictures->addWidget(Bexcel);
    pictures->addWidget(Bexplorer);
    pictures->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Bcancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(pictures);
    layout->addWidget(Bar1);
    layout->addLayout(bottom);
    // The bar shows without the window growing: its row is kept from the start.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Two 96-pixel buttons plus the 16-pixel spacing: 2*96 + 16 = 208.
    Bar1->setMinimumWidth(2 * 96 + 16);
    QSizePolicy keep = Bar1->sizePolicy();
    // While hidden, the bar still holds its row; with SetFixedSize, showing it later does not
    // resize the window.
    keep.setRetainSizeWhenHidden(true);
    Bar1->setSizePolicy(keep);

    for (QPushButton *b : {Bexcel, Bexplorer})
        connect(b, &QPushButton::clicked, this,
                [this, b] { BexcelClick(b->property("tag").toInt()); });
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFexcel::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // The zero-delay timer runs the hook only after exec's event loop is running. The hook is
    // checked again because it may be cleared before the timer fires.
    if (testHook)
        QTimer::singleShot(0, this, [this] {
            if (testHook)
                testHook(*this);
        });
}

void TFexcel::BexcelClick(int tag) {
    QString path;
    // False means a message was already shown.
    if (!exportReport(path))
        return; // the window stays: the user may try again or cancel
    // An empty path means there was nothing to write: the window closes and nothing is opened.
    if (!path.isEmpty())
        openReport(tag, path);
    accept();
}

// False when the window should stay open; path stays empty when there was nothing to write.
bool TFexcel::exportReport(QString &path) {
    const KindLayout *kind = kindForCaption(caption_);
    // An unknown caption counts as nothing to export, not as a failure.
    if (!kind)
        return true;
    // The name first: a report still open in LibreOffice is never the one replaced.
    const QString target = reportPath(program().programDir + QStringLiteral("Temp/"));
    const XlsLibrary library(program().programDir);
    const LineFunction f = library.function(kind->function);
    // Without the line function nothing can be written, so the window stays open.
    if (!f) {
        showInfo(kAttention,
                 QStringLiteral("Не найдена библиотека \"%1\"!")
                     .arg(QString::fromLatin1(XlsLibrary::kFileName)),
                 InfoModalNotice);
        return false;
    }
    // Resets progress left over from an earlier attempt that failed in this same window.
    Bar1->setValue(0);

    const KindLayout *layout = kind;
    // Declared in this frame so that layout can point at it until writeReport has finished.
    KindLayout officeLayout{};
    std::unique_ptr<RowSource> rows;
    long long count = 0;
    Heading heading;
    DataModule &d = dm();
    if (kind->kind == Kind::Tariffication) {
        auto *w = qobject_cast<TFanaliz *>(child_);
        if (!w)
            return true;
        count = w->list().rowCount();
        rows = std::make_unique<ListRows>(w->list());
        // Only the tariffication report gets a heading; every other kind keeps the default.
        heading = {w->runSubscriber(), w->runPeriod()};
    } else {
        const QStringList statement = statementOf(kind->kind, child_);
        // A list across offices is exported as the window ran it: on each office in turn, the
        // office after the report's own cells.
        auto *list = dynamic_cast<CallList *>(child_);
        // Example: a search whose calls span offices gets an extra office cell per row, and its
        // count and rows are gathered from every office database.
        const bool across = kind->kind == Kind::Search && list && list->calls().acrossOffices();
        if (across) {
            officeLayout = withOfficeCell(*kind);
            layout = &officeLayout;
        }
        if (!statement.isEmpty()) {
            // Qu is given the statement so that its text is available for the failure reports here
            // and at the read failure after writing.
            d.Qu.close();
            d.Qu.setSql(statement);
            const QString text = d.Qu.text();
            try {
                if (across) {
                    std::vector<OfficeSource> offices;
                    const QStringList &names = d.Base1.offices();
                    for (int i = 0; i < names.size(); ++i)
                        offices.push_back({names.at(i), &d.Base1.officeDatabase(i)});
                    // Counting comes first: with no rows, no row source is created and the export
                    // ends without a file.
                    count = countRows(offices, {text});
                    if (count > 0)
                        rows = std::make_unique<OfficeRows>(std::move(offices), QStringList{text},
                                                            *layout);
                } else {
                    // On the connection beside Qu, which keeps the report's statement for a
                    // failure's report.
                    DatabaseRunner db(d.Base1.database());
                    count = countRows(db, {text});
                    if (count > 0)
                        rows = std::make_unique<CursorRows>(db, QStringList{text}, *kind);
                }
            } catch (const std::exception &e) {
                // Any failure while counting or opening cursors is reported together with the
                // statement, and the window stays open.
                DataModule::reportFailure(QString::fromStdString(e.what()), text);
                return false;
            }
        }
    }
    if (count <= 0)
        return true; // nothing to export: no file, no message

    // QProgressBar takes an int, so a larger count is clamped to INT_MAX, and the callback keeps
    // each value within that maximum.
    Bar1->setMaximum(static_cast<int>(std::min<long long>(count, INT_MAX)));
    Bar1->show();
    const WriteResult w = writeReport(target, *layout, f, *rows, heading, [this](int n) {
        Bar1->setValue(std::min(n, Bar1->maximum()));
    });
    // A failure while reading rows is a database failure and is reported with the statement. Any
    // other failure is a write error and is reported with the target path.
    if (!w.ok && w.readFailed) {
        Bar1->hide();
        DataModule::reportFailure(w.error, d.Qu.text());
        return false;
    }
    if (!w.ok) {
        Bar1->hide();
        showInfo(kAttention,
                 QStringLiteral("Не удалось записать отчет %1:\n%2")
                     .arg(QDir::toNativeSeparators(target), w.error),
                 InfoModalNotice);
        return false;
    }
    path = target;
    return true;
}

void TFexcel::openReport(int tag, const QString &path) {
    // Tag 2 goes to the URL opener; every other tag is treated as the spreadsheet button.
    if (tag == 2) {
        TFmain::urlOpener(QUrl::fromLocalFile(path));
        return;
    }
    const QStringList args{QStringLiteral("--calc"), path};
    const bool started = launcher ? launcher(kSpreadsheet, args)
                                  : startWatched(kSpreadsheet, args, kEarlyFailure,
                                                 [path] { spreadsheetNotice(path); });
    // A program that did not start at all gets the same notice at once.
    if (!started)
        spreadsheetNotice(path);
}

void installExport(TFmain &main) {
    main.setExportHandler([&main](const QString &caption) {
        // The current sub-window is tried first, then the active one. With neither, the dialog
        // gets a null child.
        QMdiSubWindow *sub = main.mdi()->currentSubWindow();
        if (!sub)
            sub = main.mdi()->activeSubWindow();
        auto *w = new TFexcel(caption, sub ? sub->widget() : nullptr, &main);
        // Modal for a single export; after exec returns, w has already been deleted and must not
        // be used.
        w->exec();
    });
}

} // namespace kvo::admin
