#include "active_table.h"

#include "data_module.h"
#include "database.h"
#include "installation.h"
#include "program_state.h"

namespace kvo::admin {

QString activeTableForStatement() {
    const QString setting = QStringLiteral("[MAIN] Active=") + program().activeTable;
    DataModule &d = dm();
    if (d.Base1.connected()) {
        try {
            // A manager's directory names the table of every office: the first one vouches.
            kvo::Database &db =
                d.Base1.spansOffices() ? d.Base1.officeDatabase(0) : d.Base1.database();
            if (const auto table = checkedCallTable(db, program().activeTable))
                return *table;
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
