// A host that links Qt but has no application object, as a program using Kvo_dll.so for storing
// lines might: SetRecords must make its own application for the editor, show the editor, and
// leave no application behind. Run off screen; the exit status says what went wrong.
//
//   own_application_host KVO_DLL
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <dlfcn.h>

namespace {

QStringList captions;

// Runs in every application object's constructor: answers the editor once it is up.
void answerTheEditor() {
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (QWidget *dialog = QApplication::activeModalWidget(); dialog && dialog->isVisible()) {
            poll->stop();
            captions << dialog->windowTitle();
            dialog->close();
        }
    });
    poll->start(20);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    qAddPreRoutine(answerTheEditor);
    for (int round = 0; round < 2; ++round) {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        auto setRecords =
            library ? reinterpret_cast<void (*)()>(dlsym(library, "SetRecords")) : nullptr;
        if (!setRecords) {
            std::fprintf(stderr, "no SetRecords in %s\n", argv[1]);
            return 3;
        }
        setRecords();
        dlclose(library);
        if (QCoreApplication::instance()) {
            std::fprintf(stderr, "the editor left its application object behind\n");
            return 4;
        }
    }
    if (captions != QStringList(2, QStringLiteral("Настройка фильтра"))) {
        std::fprintf(stderr, "editor captions seen: %s\n", qPrintable(captions.join(", ")));
        return 5;
    }
    return 0;
}
