/*
 * Starts the Qt application with Russian Qt texts, hands TFmain the arguments after the program
 * name, wires its windows and shows it maximized.
 */
#include "qt_russian.h"
#include "tfmain.h"
#include "wiring.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    kvo::installRussianQt(app);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    kvo::admin::TFmain main(args);
    kvo::admin::wireWindows(main);
    main.showMaximized();
    return app.exec();
}
