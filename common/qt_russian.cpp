/*
 * Loads Qt's Russian translation and keeps Qt's own file dialogs readable in it. An event filter
 * on the application sees each widget's Show event, and the first show of a Qt (non-native)
 * QFileDialog fits its columns. The dialog is fitted again after each folder listing finishes. A
 * small translator supplies four file-type texts the Russian file lacks.
 */
#include "qt_russian.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>
#include <utility>

namespace kvo {

namespace {

// A dynamic property set on a dialog once fitted, so later shows skip it.
constexpr const char *kFitted = "kvoColumnsFitted";

void fitColumns(QTreeView *view, QFileDialog *dialog) {
    if (!view->model())
        return;
    // Qt sizes them for English texts; the name column gives back what its names leave.
    for (int column = 0; column < view->model()->columnCount(); ++column)
        view->resizeColumnToContents(column);
    // The pixels the columns lack. For example, columns of 700, a scroll bar of 15 and a viewport
    // of 600 give 115.
    int missing = view->header()->length() + view->verticalScrollBar()->sizeHint().width() -
                  view->viewport()->width();
    // The places at the left get the width of their longest name.
    auto *places = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
    int placesWanted = 0;
    // Only a two-pane splitter is handled, with the places list as its first pane; the list's
    // shortfall is added to the width wanted.
    if (places && splitter && splitter->count() == 2) {
        placesWanted = places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                       places->verticalScrollBar()->sizeHint().width();
        missing += qMax(0, placesWanted - splitter->sizes().at(0));
    }
    // Grow the dialog rather than scroll, as far as the screen allows.
    if (missing > 0) {
        const QScreen *screen = dialog->screen();
        // Without a screen, room equals the width wanted, so the resize is not limited.
        const int room = screen ? screen->availableGeometry().width() : dialog->width() + missing;
        dialog->resize(qMin(dialog->width() + missing, room), dialog->height());
    }
    if (placesWanted > 0) {
        // The places pane gets its full width and the second pane the rest, so the splitter's
        // total stays the same.
        const QList<int> sizes = splitter->sizes();
        if (sizes.at(0) < placesWanted)
            splitter->setSizes({placesWanted, sizes.at(0) + sizes.at(1) - placesWanted});
    }
}

// Texts Qt's Russian translation lacks (the file dialog's type column says "Folder").
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // It loads no file, so it reports itself non-empty.
    bool isEmpty() const override { return false; }
    // An empty result outside this context, or for other sources, lets Qt use the next translator.
    QString translate(const char *context, const char *source, const char *, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const std::pair<const char *, const char *> texts[] = {{"Folder", "Папка"},
                                                                      {"Drive", "Диск"},
                                                                      {"Shortcut", "Ярлык"},
                                                                      {"Unknown", "Неизвестный"}};
        for (const auto &[english, russian] : texts)
            if (qstrcmp(source, english) == 0)
                return QString::fromUtf8(russian);
        return {};
    }
};

// Sees every widget shown; a Qt file dialog gets its columns fitted the first time.
class FileDialogWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<QFileDialog *>(watched);
                dialog && !dialog->property(kFitted).toBool())
                fitFileDialogColumns(*dialog);
        // Returning false lets the Show event reach its widget.
        return false;
    }
};

} // namespace

void fitFileDialogColumns(QFileDialog &dialog) {
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return; // a native dialog sizes itself
    // Set before fitting, so the watcher fits each dialog only on its first show.
    dialog.setProperty(kFitted, true);
    // A queued refit may arrive after the dialog is gone; the QPointer is then null and the refit
    // does nothing.
    QPointer<QFileDialog> guard(&dialog);
    auto refit = [view, guard] {
        if (guard)
            fitColumns(view, guard);
    };
    // Queued, so the fit runs after the model's new rows reach the view.
    if (auto *model = dialog.findChild<QFileSystemModel *>())
        QObject::connect(model, &QFileSystemModel::directoryLoaded, view, refit,
                         Qt::QueuedConnection);
    refit();
}

bool installRussianQt(QApplication &app) {
    // The filter on the application sees events of every object, and the application owns the
    // watcher.
    app.installEventFilter(new FileDialogWatcher(&app));
    auto *translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder)) {
        std::fprintf(stderr,
                     "%s: qtbase_ru.qm not found in %s: Qt's own dialogs stay in English "
                     "(install qt6-translations-l10n)\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(folder));
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    // Qt searches the newest translator first, so this one is asked before qtbase.
    app.installTranslator(new MissingQtTexts(&app));
    return true;
}

} // namespace kvo
