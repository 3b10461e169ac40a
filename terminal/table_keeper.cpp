#include "table_keeper.h"

#include "database.h"
#include "ini_file.h"
#include "schema.h"

#include <exception>

namespace kvo::term {

TableKeeper::TableKeeper() = default;
TableKeeper::~TableKeeper() = default;

void TableKeeper::hold(const std::string &programDir) {
    release();
    try {
        const IniContents ini = IniFile(programDir + "Kvo_main.ini").load();
        const DatabaseSettings settings = databaseSettingsFrom(ini);
        if (settings.engine != Engine::Sqlite)
            return;
        const std::string table = ini.readString("MAIN", "Active", "DIAL");
        if (!isPlainTableName(table))
            return;
        auto db = std::make_unique<Database>(programDir + "Base/", settings);
        if (!db->tableExists(table))
            return;
        // Reading the schema attaches the file and opens its log.
        db->queryValue("SELECT COUNT(*) FROM " + table + " WHERE 1=0");
        db_ = std::move(db);
    } catch (const std::exception &) {
        // Capture goes on without it, one flush slower per line.
    }
}

void TableKeeper::release() {
    db_.reset();
}

} // namespace kvo::term
