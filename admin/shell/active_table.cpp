#include "active_table.h"

#include "data_module.h"
#include "database.h"
#include "program_state.h"
#include "schema.h"
#include "text_util.h"

namespace kvo::admin {

QString activeTableForStatement() {
    const std::string name = program().activeTable.toStdString();
    DataModule &d = dm();
    if (kvo::isPlainTableName(name) && kvo::isCallTableName(name) && d.Base1.connected() &&
        d.Base1.database().tableExists(name))
        return QString::fromStdString(kvo::upperAscii(name));
    DataModule::reportFailure(QStringLiteral("Active table is not a call table: ") +
                                  program().activeTable,
                              QStringLiteral("[MAIN] Active=") + program().activeTable);
    return {};
}

} // namespace kvo::admin
