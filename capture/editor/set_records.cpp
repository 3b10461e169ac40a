// Kvo_edit.so's one export: the record layout editor, opened modally for SetRecords of
// Kvo_dll.so. The contract is in editor_library.h.
#include "display_probe.h"
#include "editor_library.h"
#include "qt_russian.h"
#include "tf_set_records.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

int refuse(const std::string &why) {
    std::fprintf(stderr, "SetRecords (Kvo_edit.so): the record layout editor cannot be shown: %s\n",
                 why.c_str());
    return 1;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int KvoEditSetRecords(const char *programDir) {
    try {
        // A host with a widgets application shares it with the editor; a host without any gets
        // one for the time the editor is open.
        std::unique_ptr<QApplication> own;
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (!qobject_cast<QApplication *>(app))
                return refuse("the host's Qt application cannot show widgets");
        } else {
            if (const std::string why = kvo::editor::whyNoWindows(); !why.empty())
                return refuse(why);
            static int argc = 1;
            static char name[] = "Kvo_edit";
            static char *argv[] = {name, nullptr};
            own = std::make_unique<QApplication>(argc, argv);
            kvo::installRussianQt(*own);
        }
        kvo::editor::runSetRecords(QString::fromUtf8(programDir ? programDir : ""));
        return 0;
    } catch (const std::exception &e) {
        return refuse(e.what());
    } catch (...) {
        return refuse("unexpected failure");
    }
}
