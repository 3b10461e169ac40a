/*
 * Registers on the main window one opener per window name, the function that counts unseen alarms,
 * and the tariff import, tariff export and spreadsheet export. Openers of modal dialogs run the
 * dialog to its end and return null; the others create a new window, with no parent given here,
 * each time they are called.
 */
#include "wiring.h"

#include "alert_list.h" // alerts

#include "carriers.h"
#include "city.h"
#include "lines.h"
#include "phone_book.h"
#include "subscribers.h"
#include "tariff_io_windows.h"
#include "tariffs.h"
#include "tfabout.h"
#include "tfalerts.h"
#include "tfanaliz.h"
#include "tfbuffer.h"
#include "tfexcel.h"
#include "tffind.h"
#include "tfmain.h"
#include "tfnastroi.h"
#include "tfselecttable.h"
#include "tfstat.h"

namespace kvo::admin {

void wireWindows(TFmain &main) {
    // Modal dialogs run inside their opener and return no child.
    main.setOpener(QStringLiteral("_SetBase"), [&main]() -> QWidget * {
        (new TFSelectTable(&main))->exec();
        return nullptr;
    });
    main.setOpener(QStringLiteral("_Nastroi"), [&main]() -> QWidget * {
        (new TFNastroi(&main))->exec();
        return nullptr;
    });
    main.setOpener(QStringLiteral("_About"), [&main]() -> QWidget * {
        (new TFAbout(&main))->exec();
        return nullptr;
    });
    // Each call of these openers builds a fresh window; this code keeps no instance between calls.
    main.setOpener(QStringLiteral("_Buffer"), [] { return new TFbuffer; });
    main.setOpener(QStringLiteral("_CNTR"), [] { return new TFsCNTR; });
    main.setOpener(QStringLiteral("_CO"), [] { return new TFsCO; });
    main.setOpener(QStringLiteral("_Ext"), [] { return new TFsExt; });
    main.setOpener(QStringLiteral("_Book"), [] { return new TFsBook; });
    main.setOpener(QStringLiteral("_Tarif"), [] { return new TFsTarif; });
    main.setOpener(QStringLiteral("_gorod"), [] { return new TFgorod; });
    main.setOpener(QStringLiteral("_Analiz"), [] { return new TFanaliz; });
    main.setOpener(QStringLiteral("_FindSystem"), [] { return new TFFind; });
    main.setOpener(QStringLiteral("_stat"), [] { return new TFstat; });
    main.setOpener(QStringLiteral("_Alerts"), [] { return new TFalerts; });
    // unseenAlarms gives 0 when the database has no alerts table.
    main.setAlarmCounter(alerts::unseenAlarms);
    // The tariff list's import and export, and "экспорт в excel".
    installTariffExchange();
    installExport(main);
}

} // namespace kvo::admin
