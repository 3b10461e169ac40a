#include "table_keeper.h"

#include "database.h"
#include "ini_file.h"
#include "schema.h"

#include "text_util.h"

#include <exception>
#include <sys/stat.h>

namespace kvo::term {

namespace {

// The identity of a table's data file; false when it is missing.
bool fileOf(const std::string &programDir, const std::string &table, dev_t &device, ino_t &inode) {
    struct stat st {};
    if (::stat((programDir + "Base/" + table + ".DAT").c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

std::string activeTable(const IniContents &ini) {
    return upperAscii(ini.readString("MAIN", "Active", "DIAL"));
}

} // namespace

TableKeeper::TableKeeper() = default;
TableKeeper::~TableKeeper() = default;

void TableKeeper::hold(const std::string &programDir) {
    release();
    try {
        const IniContents ini = IniFile(programDir + "Kvo_main.ini").load();
        const DatabaseSettings settings = databaseSettingsFrom(ini);
        if (settings.engine != Engine::Sqlite)
            return;
        const std::string table = activeTable(ini);
        if (!isPlainTableName(table) || !fileOf(programDir, table, device_, inode_))
            return;
        auto db = std::make_unique<Database>(programDir + "Base/", settings);
        if (!db->tableExists(table))
            return;
        // Reading the schema attaches the file and opens its log.
        db->queryValue("SELECT COUNT(*) FROM " + table + " WHERE 1=0");
        db_ = std::move(db);
        table_ = table;
    } catch (const std::exception &) {
        // Capture goes on without it, one flush slower per line.
    }
}

void TableKeeper::follow(const std::string &programDir) {
    const auto now = std::chrono::steady_clock::now();
    if (now - checked_ < std::chrono::seconds(1))
        return;
    checked_ = now;
    try {
        dev_t device = 0;
        ino_t inode = 0;
        const std::string table = activeTable(IniFile(programDir + "Kvo_main.ini").load());
        if (db_ && table == table_ && fileOf(programDir, table, device, inode) &&
            device == device_ && inode == inode_)
            return;
    } catch (const std::exception &) {
        // an unreadable settings file: hold again, which finds out
    }
    hold(programDir);
}

void TableKeeper::release() {
    db_.reset();
    table_.clear();
}

} // namespace kvo::term
