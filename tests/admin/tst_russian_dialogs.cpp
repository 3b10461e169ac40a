// Qt's own dialogs and menus as the programs show them: in Russian, with whole columns.
#include "qt_russian.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>

// Every case opens dialogs on the same temporary folder, filled once in initTestCase with three
// equal-sized files and one subfolder.
class RussianDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fileDialogSpeaksRussian();
    void fileDialogColumnsShowTheirWholeText();
    void textFieldContextMenuSpeaksRussian();

private:
    QTemporaryDir folder_;
};

namespace {

// A file dialog as the tariff windows open it, on a folder of reports, shown and listed.
std::unique_ptr<QFileDialog> shownDialog(const QString &path) {
    // The non-native dialog is needed: only Qt's own dialog has the child widgets the cases find
    // by object name.
    auto d = std::make_unique<QFileDialog>(nullptr, QStringLiteral("Выбор файла"), path);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setViewMode(QFileDialog::Detail);
    d->show();
    if (!QTest::qWaitForWindowExposed(d.get()))
        return nullptr;
    auto *view = d->findChild<QTreeView *>(QStringLiteral("treeView"));
    // QFileSystemModel lists a folder in the background; the dialog is returned only after all
    // four entries (three files and Архив) appear, and null is returned if that takes longer than
    // five seconds.
    if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 4; }, 5000))
        return nullptr;
    return d;
}

} // namespace

void RussianDialogsTest::initTestCase() {
    // The system assumes Russian regional settings: dates and file types are shown in Russian.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // installRussianQt reports whether the translations could be installed; without them every
    // text comparison below would fail.
    QVERIFY(kvo::installRussianQt(*qApp));
    QVERIFY(folder_.isValid());
    for (const char *name : {"Тарифы МГТС на 2024 год.txt", "Book1.html", "Отчёт.ods"}) {
        QFile f(folder_.filePath(QString::fromUtf8(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The files get content of a fixed size so that the size column has something to show.
        f.write(QByteArray(150000, 'x'));
    }
    QVERIFY(QDir(folder_.path()).mkdir(QStringLiteral("Архив")));
}

void RussianDialogsTest::fileDialogSpeaksRussian() {
    auto d = shownDialog(folder_.path());
    QVERIFY(d);
    auto *box = d->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(d->findChild<QLabel *>(QStringLiteral("fileNameLabel"))->text(),
             QStringLiteral("&Имя файла:"));
    auto *view = d->findChild<QTreeView *>(QStringLiteral("treeView"));
    QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Имя"));
    auto *files = qobject_cast<QFileSystemModel *>(view->model());
    QVERIFY(files);
    const QModelIndex folder =
        files->index(folder_.filePath(QStringLiteral("Архив"))).siblingAtColumn(2);
    QCOMPARE(folder.data().toString(), QStringLiteral("Папка"));
}

void RussianDialogsTest::fileDialogColumnsShowTheirWholeText() {
    auto d = shownDialog(folder_.path());
    QVERIFY(d);
    auto *view = d->findChild<QTreeView *>(QStringLiteral("treeView"));
    QHeaderView *header = view->header();
    // Every size, type and date cell and its title fit their column.
    auto cut = [&] {
        QStringList cut;
        const QFontMetrics fm(view->font());
        // A title is counted as cut when the header would need more width for it than the section
        // has.
        for (int column = 1; column < header->count(); ++column) {
            const int width = header->sectionSize(column);
            if (header->sectionSizeHint(column) > width)
                cut << view->model()->headerData(column, Qt::Horizontal).toString();
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex i = view->model()->index(row, column, view->rootIndex());
                const QString text = i.data().toString();
                // The view elides a text that leaves less than its margins (3 pixels a side).
                if (fm.horizontalAdvance(text) + 6 > width)
                    cut << QStringLiteral("%1 (%2 in %3)")
                               .arg(text)
                               .arg(fm.horizontalAdvance(text))
                               .arg(width);
            }
        }
        if (header->length() > view->viewport()->width())
            cut << QStringLiteral("columns scroll out of view");
        // The places at the left ("Компьютер") are not cut either.
        auto *places = d->findChild<QListView *>(QStringLiteral("sidebar"));
        if (places->sizeHintForColumn(0) > places->viewport()->width())
            cut << QStringLiteral("places");
        return cut;
    };
    // Columns settle only after the listing is complete, so the check is retried for up to five
    // seconds; on failure, cut runs again to name what is still cut.
    QVERIFY2(QTest::qWaitFor([&] { return cut().isEmpty(); }, 5000), qPrintable(cut().join("; ")));
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    // The picture of the dialog is saved for a person to look at, next to the checks above.
    QVERIFY(d->grab().save(QStringLiteral(SCREENSHOT_DIR "/file_dialog.png")));
}

void RussianDialogsTest::textFieldContextMenuSpeaksRussian() {
    QLineEdit edit;
    // The standard menu is created without a parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text().section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(texts.mid(0, 5), QStringList({"&Отменить действие", "&Повторить действие", "&Вырезать",
                                           "&Копировать", "В&ставить"}));
}

// A main of its own instead of QTEST_MAIN, so that LC_ALL is set before QApplication is built and
// reads the locale.
int main(int argc, char **argv) {
    // A Russian desktop: sizes and dates of the file list follow the system's settings.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    QApplication app(argc, argv);
    RussianDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_russian_dialogs.moc"
