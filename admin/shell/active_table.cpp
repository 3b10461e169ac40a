#include "active_table.h"

#include "data_module.h"
#include "database.h"
#include "program_state.h"
#include "schema.h"
#include "text_util.h"

namespace kvo::admin {

QString activeTableForStatement() {
    const std::string name = program().activeTable.toStdString();
    const QString setting = QStringLiteral("[MAIN] Active=") + program().activeTable;
    DataModule &d = dm();
    if (kvo::isPlainTableName(name) && kvo::isCallTableName(name) && d.Base1.connected()) {
        try {
            if (d.Base1.database().tableExists(name))
                return QString::fromStdString(kvo::upperAscii(name));
        } catch (const kvo::DbError &e) {
            // Asking the server failed (it may be down): reported as the failed statement it
            // is, not as a wrong name.
            DataModule::reportFailure(QString::fromStdString(e.what()), setting);
            return {};
        }
    }
    DataModule::reportFailure(
        QStringLiteral("Active table is not a call table: ") + program().activeTable, setting);
    return {};
}

} // namespace kvo::admin
