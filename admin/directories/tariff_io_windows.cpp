/*
 * Implements the two tariff exchange dialogs, and installTariffExchange, which stores factories
 * for them in TFsTarif's static importHandler and exportHandler so the list's menu can open them.
 * Both dialogs read their carrier combo once, on first show, with no carrier preselected. Before
 * any work, both refuse to go on until a carrier is picked. Export sizes its progress bar from
 * tariff_files::count and writes into the file the list's save dialog already chose. Import
 * previews the chosen file, asks for confirmation, runs the import and reopens the list's query.
 * Both move Bar1 from the progress callback and report a thrown exception through
 * DataModule::reportFailure.
 */
#include "tariff_io_windows.h"

#include "query_runner.h"
#include "tariff_files.h"
#include "tariffs.h"

#include "data_module.h" // admin/shell

#include "program_state.h" // admin/common
#include "tfinfo.h"
#include "twcombo.h"

#include "database.h" // common

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kvo::admin {

namespace {

const QString kAttention = QStringLiteral("Внимание");
const QString kChooseCarrier = QStringLiteral("Необходимо выбрать оператора связи");

// Carriers in number order, nothing preselected.
void fillCarriers(TWCombo *c) {
    c->clearBoth();
    // A failed read has already been reported by reportedFailure and leaves the combo empty.
    QueryRunner db = scratchRunner();
    const Read<QList<Choice>> carriers = tariffs::carrierChoices(db);
    if (!reportedFailure(carriers))
        for (const Choice &choice : *carriers.value)
            c->addBoth(choice.text, choice.key);
    // Index -1 shows no carrier, so the Export and Import checks refuse until the user picks one.
    c->setCurrentIndex(-1);
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

QPushButton *button(const char *name, const QString &text, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setMinimumWidth(90);
    return b;
}

QString tempFolder() {
    // The folder name is appended directly to programDir, with no separator added here.
    return program().programDir + QStringLiteral("Temp");
}

} // namespace

// --- TFexport ---------------------------------------------------------------------------------

TFexport::TFexport(const QString &file, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFexport"));
    setWindowTitle(QStringLiteral("Экспорт данных"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());

    Ccntr = new TWCombo(this);
    Ccntr->setObjectName(QStringLiteral("Ccntr"));
    Ccntr->setMinimumWidth(300);
    Pinfo = new QLabel(this);
    Pinfo->setObjectName(QStringLiteral("Pinfo"));
    Pinfo->setFrameShape(QFrame::StyledPanel);
    Pinfo->setFrameShadow(QFrame::Sunken);
    Pinfo->setMinimumHeight(22);
    // The file comes from the list's save dialog; read-only, so this window cannot change it.
    Efile = new QLineEdit(file, this);
    Efile->setObjectName(QStringLiteral("Efile"));
    Efile->setReadOnly(true);
    Efile->setMinimumWidth(360);
    Bar1 = new QProgressBar(this);
    Bar1->setObjectName(QStringLiteral("Bar1"));
    Bar1->setTextVisible(false);
    Bar1->setFixedHeight(14);
    Bar1->setValue(0);
    Bexport = button("Bexport", QStringLiteral("Экспорт"), this);
    Bclose = button("Bclose", QStringLiteral("Закрыть"), this);

    auto *form = new QVBoxLayout(this);
    form->addWidget(caption(QStringLiteral("Выберите оператора связи"), this));
    form->addWidget(Ccntr);
    form->addWidget(Pinfo);
    form->addWidget(new QLabel(QStringLiteral("Файл"), this));
    form->addWidget(Efile);
    form->addWidget(Bar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Bexport);
    buttons->addWidget(Bclose);
    form->addLayout(buttons);
    form->setSizeConstraint(QLayout::SetFixedSize);

    // CcntrChange runs on every index change, including those caused by filling the combo; an
    // empty key makes it return at once.
    connect(Ccntr, &QComboBox::currentIndexChanged, this, &TFexport::CcntrChange);
    connect(Bexport, &QPushButton::clicked, this, &TFexport::BexportClick);
    connect(Bclose, &QPushButton::clicked, this, &QDialog::reject);
}

void TFexport::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // filled_ makes the carrier read happen only once, on first show, so a later show keeps the
    // user's choice.
    if (!filled_) {
        filled_ = true;
        fillCarriers(Ccntr);
        // Cleared after filling, because index changes during filling may already have run
        // CcntrChange and written a count for a carrier the user did not pick.
        Pinfo->clear();
    }
}

void TFexport::CcntrChange() {
    const QString cntr = Ccntr->selectedHidden();
    if (cntr.isEmpty())
        return;
    QueryRunner db = scratchRunner();
    const Read<QString> counted = tariff_files::count(db, cntr);
    if (reportedFailure(counted))
        return;
    const QString count = *counted.value;
    Pinfo->setText(QStringLiteral("Выбрано: ") + count + QStringLiteral(" записей"));
    // The maximum is at least 1: a count of "250" gives 250, while "0" or a text that toInt cannot
    // read gives 1.
    Bar1->setMaximum(std::max(1, count.toInt()));
}

void TFexport::BexportClick() {
    const QString cntr = Ccntr->selectedHidden();
    // Refused both when nothing is selected and when the selected item has an empty key.
    if (Ccntr->currentIndex() < 0 || cntr.isEmpty()) {
        showInfo(kAttention, kChooseCarrier, InfoModalNotice);
        Ccntr->setFocus();
        return;
    }
    Bar1->setValue(0);
    DataModule &d = dm();
    tariff_files::ExportResult r;
    try {
        r = tariff_files::exportZones(d.Base1.database(), cntr, Efile->text(), [this](int n) {
            // The callback receives the number of rows done; clamping keeps the value within the
            // bar's range when the count shown earlier is smaller than what is written.
            Bar1->setValue(std::min(n, Bar1->maximum()));
        });
    } catch (const std::exception &e) {
        // The report carries the export statement for this carrier, one statement per line.
        DataModule::reportFailure(QString::fromStdString(e.what()),
                                  tariff_files::exportStatement(cntr).join(QLatin1Char('\n')));
        return;
    }
    // The bar is reset after every run that returns, whatever the outcome.
    Bar1->setValue(0);
    if (!r.ok) {
        // The notice is the system's own; the file and the reason go to Error.log.
        try {
            writeErrorLog(tariff_files::kExportFailed + QStringLiteral(": ") + r.error);
        } catch (const std::exception &) {
            // the notice below still tells the user
        }
        showInfo(kAttention, tariff_files::kExportFailed, InfoModalNotice);
        return;
    }
    // Only success closes the dialog; a failure leaves it open with the same carrier and file for
    // another try.
    showInfo(kAttention, tariff_files::kExportDone, InfoModalNotice);
    accept();
}

// --- TFimport ---------------------------------------------------------------------------------

std::function<QString(QFileDialog &)> TFimport::openDialogHook;

TFimport::TFimport(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFimport"));
    setWindowTitle(QStringLiteral("Импорт данных"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(uiFont());

    Ccntr = new TWCombo(this);
    Ccntr->setObjectName(QStringLiteral("Ccntr"));
    Efile = new QLineEdit(this);
    Efile->setObjectName(QStringLiteral("Efile"));
    Efile->setReadOnly(true);
    Bselect = new QPushButton(QStringLiteral("..."), this);
    Bselect->setObjectName(QStringLiteral("Bselect"));
    Bselect->setToolTip(QStringLiteral("Выбор файла"));
    Bselect->setFixedWidth(32);
    LView1 = new QTableWidget(0, 3, this);
    LView1->setObjectName(QStringLiteral("LView1"));
    LView1->setToolTip(QStringLiteral("Предпросмотр"));
    LView1->setHorizontalHeaderLabels({QStringLiteral("Сигнатура"),
                                       QStringLiteral("Зона тарификации"),
                                       QStringLiteral("Стоимость")});
    LView1->setShowGrid(true);
    LView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    LView1->verticalHeader()->hide();
    LView1->verticalHeader()->setDefaultSectionSize(20);
    LView1->setColumnWidth(0, 100);
    LView1->setColumnWidth(1, 340);
    LView1->setColumnWidth(2, 90);
    // The fixed width is the three column widths (100+340+90=530) plus both frames plus 20; a
    // frame of 1 gives 552. The height is fixed at 250.
    LView1->setFixedSize(100 + 340 + 90 + 2 * LView1->frameWidth() + 20, 250);
    Bar1 = new QProgressBar(this);
    Bar1->setObjectName(QStringLiteral("Bar1"));
    Bar1->setTextVisible(false);
    Bar1->setFixedHeight(14);
    Bar1->setValue(0);
    Bimport = button("Bimport", QStringLiteral("Импорт"), this);
    Bclose = button("Bclose", QStringLiteral("Закрыть"), this);

    OpenDialog1 = new QFileDialog(this, QStringLiteral("Выбор файла"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    auto *form = new QVBoxLayout(this);
    form->addWidget(caption(QStringLiteral("Выберите оператора связи"), this));
    form->addWidget(Ccntr);
    form->addWidget(new QLabel(QStringLiteral("Файл"), this));
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(Efile);
    fileRow->addWidget(Bselect);
    form->addLayout(fileRow);
    form->addWidget(LView1);
    form->addWidget(Bar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Bimport);
    buttons->addWidget(Bclose);
    form->addLayout(buttons);
    form->setSizeConstraint(QLayout::SetFixedSize);

    connect(Bselect, &QPushButton::clicked, this, &TFimport::BselectClick);
    connect(Efile, &QLineEdit::textChanged, this, &TFimport::EfileChange);
    connect(Bimport, &QPushButton::clicked, this, &TFimport::BimportClick);
    connect(Bclose, &QPushButton::clicked, this, &QDialog::reject);
}

void TFimport::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    if (!filled_) {
        filled_ = true;
        fillCarriers(Ccntr);
    }
}

void TFimport::BselectClick() {
    // The Temp folder is set only before the first opening, marked by a dynamic property; the same
    // QFileDialog object is reused, so later openings start where the user last was.
    if (OpenDialog1->property("kvoFolderSet").isNull()) {
        OpenDialog1->setDirectory(tempFolder());
        OpenDialog1->setProperty("kvoFolderSet", true);
    }
    QString file;
    // With a hook set, the dialog is never executed; the hook returns the path, or "" for a
    // cancel.
    if (openDialogHook)
        file = openDialogHook(*OpenDialog1);
    else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty())
        file = OpenDialog1->selectedFiles().constFirst();
    // A cancel leaves the file name and the preview as they were; a new name reaches EfileChange
    // through textChanged.
    if (!file.isEmpty())
        Efile->setText(file);
}

void TFimport::EfileChange() {
    QFile in(Efile->text());
    // An empty or unreadable name leaves the previous preview and bar untouched.
    if (Efile->text().isEmpty() || !in.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = tariff_files::decodeLines(in.readAll());
    LView1->setRowCount(0);
    // Only the first kPreviewLines lines are shown; a file of 3 lines, with a limit above 3, gives
    // 3 rows.
    const int shown =
        static_cast<int>(std::min<qsizetype>(lines.size(), tariff_files::kPreviewLines));
    LView1->setRowCount(shown);
    for (int row = 0; row < shown; ++row) {
        // readFields splits a line into signature, zone and price; the cells show them as read,
        // with the price right-aligned.
        const tariff_files::FileLine f = tariff_files::readFields(lines.at(row));
        const QString cells[3] = {f.sign, f.zone, f.price};
        for (int col = 0; col < 3; ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            if (col == 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            LView1->setItem(row, col, item);
        }
    }
    Bar1->setValue(0);
    // The maximum counts every line of the file, not just the previewed ones, with at least 1.
    Bar1->setMaximum(std::max<int>(1, static_cast<int>(lines.size())));
}

void TFimport::BimportClick() {
    const QString cntr = Ccntr->selectedHidden();
    if (Ccntr->currentIndex() < 0 || cntr.isEmpty()) {
        showInfo(kAttention, kChooseCarrier, InfoModalNotice);
        Ccntr->setFocus();
        return;
    }
    // The file is checked again at import time, so a file removed after it was chosen is caught
    // here.
    if (Efile->text().isEmpty() || !QFileInfo(Efile->text()).isFile()) {
        showInfo(kAttention, QStringLiteral("Выберите файл для экспорта"), InfoModalNotice);
        Efile->setFocus();
        return;
    }
    // A "no" stops before anything is written; the question names the carrier as the combo shows
    // it.
    if (!showInfo(kAttention,
                  QStringLiteral("Импортировать данные для оператора связи: ") +
                      Ccntr->currentText(),
                  InfoQuestion))
        return;
    Bar1->setValue(0);
    DataModule &d = dm();
    tariff_files::ImportResult r;
    try {
        r = tariff_files::importZones(d.Base1.database(), cntr, Efile->text(), [this](int n) {
            Bar1->setValue(std::min(n, Bar1->maximum()));
        });
    } catch (const std::exception &e) {
        // There is no statement to show for an import, so the second argument is empty.
        DataModule::reportFailure(QString::fromStdString(e.what()), QString());
        return;
    }
    Bar1->setValue(0);
    // r.read false sends the user back to the file field with the same notice as a missing file.
    if (!r.read) {
        showInfo(kAttention, QStringLiteral("Выберите файл для экспорта"), InfoModalNotice);
        Efile->setFocus();
        return;
    }
    // The dialog stays open after the notice, so another carrier or file can be imported next.
    showInfo(kAttention, tariff_files::importNotice(r), InfoModalNotice);
    // The list's query is reopened, when open, so the list shows the imported rows.
    if (d.QuS.isOpen())
        d.QueryReopen(d.QuS);
}

void installTariffExchange() {
    // Both windows are created on the heap; exec blocks until they are closed, and
    // WA_DeleteOnClose, set in their constructors, has Qt delete them on close.
    TFsTarif::importHandler = [](QWidget *parent) { (new TFimport(parent))->exec(); };
    TFsTarif::exportHandler = [](QWidget *parent, const QString &file) {
        (new TFexport(file, parent))->exec();
    };
}

} // namespace kvo::admin
