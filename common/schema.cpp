#include "schema.h"

#include "database.h"
#include "sql_dialect.h"
#include "sqlite_raw.h"
#include "text_util.h"

#include <sqlite3.h>

#include <algorithm>

namespace kvo {

std::string callTableCreateStatement(std::string_view name) {
    return "CREATE TABLE " + std::string(name) +
           " (\n"
           "AVT AUTOINC, DAT_RING DATE, TIM_RING TIME, EXT SMALLINT,\n"
           "CO VARCHAR(" +
           std::to_string(kCallLineWidth) + "), DIAL VARCHAR(" + std::to_string(kCallNumberWidth) +
           "), DURATION TIME, CD VARCHAR(" + std::to_string(kCallCdWidth) +
           ")\n"
           "UNIQUE PRIMARY KEY (AVT))";
}

const std::vector<TableDefinition> &installationTables() {
    static const std::vector<TableDefinition> tables = {
        {"DIAL", callTableCreateStatement("DIAL")},
        // A raw exchange line may be of any length.
        {"BUFFER", "CREATE TABLE BUFFER (\nAVT AUTOINC, SREAD MEMO\nUNIQUE PRIMARY KEY (AVT))"},
        {"EXT", "CREATE TABLE EXT (\nEXT INTEGER, NAME VARCHAR(30), DATN DATE, DATK DATE)"},
        // A line code as wide as the call tables store it.
        {"CO", "CREATE TABLE CO (\nCO VARCHAR(" + std::to_string(kCallLineWidth) +
                   "), NAME VARCHAR(15), CNTR INTEGER)"},
        {"CONTRA", "CREATE TABLE CONTRA (\nCNTR INTEGER, NAME VARCHAR(20), LONGNAME "
                   "VARCHAR(50),\nADRES VARCHAR(50), PHONE VARCHAR(15), KF INTEGER)"},
        {"TARIF", "CREATE TABLE TARIF (\nSIGN VARCHAR(20), CNTR INTEGER, ZONE VARCHAR(40),\nTS "
                  "MONEY, SYS SMALLINT)"},
        {"BOOK", "CREATE TABLE BOOK (\nDIAL VARCHAR(28), FIO VARCHAR(40), NP VARCHAR(20),\nUL "
                 "VARCHAR(20), DOM VARCHAR(10), KV VARCHAR(5))"},
        {"PHONE", "CREATE TABLE PHONE (\nPHONE VARCHAR(20), OFFICE VARCHAR(100), FIO "
                  "VARCHAR(60),\nNP VARCHAR(40), UL VARCHAR(40), DOM VARCHAR(10), KV "
                  "VARCHAR(10))"},
        // Alerts of the call-watch rules: when raised, which rule, how grave, the call (its
        // table and record number, and its values, so a dropped table keeps the detail), and
        // whether the administrator has seen it.
        {"ALERTS", "CREATE TABLE ALERTS (\nAVT AUTOINC, DAT DATE, TIM TIME, RULE VARCHAR(40), "
                   "LVL VARCHAR(6),\nTABL VARCHAR(40), CALLN INTEGER, DAT_RING DATE, TIM_RING "
                   "TIME, EXT SMALLINT,\nCO VARCHAR(" +
                       std::to_string(kCallLineWidth) + "), DIAL VARCHAR(" +
                       std::to_string(kCallNumberWidth) + "), DURATION TIME, CD VARCHAR(" +
                       std::to_string(kCallCdWidth) +
                       "), COST MONEY,\nSEEN SMALLINT\nUNIQUE PRIMARY KEY (AVT))"},
    };
    return tables;
}

void createInstallationTables(Database &db) {
    for (const auto &t : installationTables())
        if (!db.tableExists(t.name))
            db.exec(t.createStatement);
}

const std::vector<TableDefinition> &ratingTables() {
    // DFROM NULL: the price holds from the beginning. Blocks, fee and minimum NULL: not set.
    // TFROM and TTO are seconds of the day, DAYS a set of weekdays (bit 0 Monday).
    static const std::vector<TableDefinition> tables = {
        {"TARIFP", "CREATE TABLE TARIFP (\nSIGN VARCHAR(20), CNTR INTEGER, DFROM DATE, TS MONEY,\n"
                   "BLK1 INTEGER, BLKN INTEGER, FEE MONEY, MINC MONEY)"},
        {"TARIFT", "CREATE TABLE TARIFT (\nSIGN VARCHAR(20), CNTR INTEGER, DFROM DATE, DAYS "
                   "INTEGER,\nTFROM INTEGER, TTO INTEGER, TS MONEY)"},
        {"HOLIDAY", "CREATE TABLE HOLIDAY (\nDAT DATE)"},
    };
    return tables;
}

void createRatingTables(Database &db) {
    for (const auto &t : ratingTables())
        if (!db.tableExists(t.name))
            db.exec(t.createStatement);
}

namespace {

// The rebuild needs DDL the dialect keeps away from statements (a second table in a table's
// file, DROP without deleting the file), so it runs on the connection itself, inside the
// engine's transaction.
void runRaw(sqlite3 *db, const std::string &sql) {
    try {
        sqlite_raw::run(db, sql);
    } catch (const std::runtime_error &e) {
        throw DbError(std::string(e.what()) + " (" + sql + ")");
    }
}

std::vector<std::vector<std::string>> rawRows(sqlite3 *db, const std::string &sql) {
    try {
        return sqlite_raw::rows(db, sql);
    } catch (const std::runtime_error &e) {
        throw DbError(std::string(e.what()) + " (" + sql + ")");
    }
}

std::string quoted(const std::string &name) {
    return "\"" + name + "\"";
}

std::string compactUpper(const std::string &text) {
    std::string r;
    for (char c : upperAscii(text))
        if (c != ' ')
            r += c;
    return r;
}

// Rebuilds table (a plain name) by its current create statement when its column's declared
// type is oldType; true when it did.
bool rebuildIfDeclared(Database &db, const std::string &table, const std::string &column,
                       const std::string &oldType) {
    const TableDefinition *def = nullptr;
    for (const auto &t : installationTables())
        if (t.name == table)
            def = &t;
    // PostgreSQL installations began with the current statements.
    if (!def || db.engine() != Engine::Sqlite || !db.tableExists(table))
        return false;
    auto *native = static_cast<sqlite3 *>(db.nativeHandle());
    Transaction tx(db);
    db.queryValue("SELECT COUNT(*) FROM " + table); // attaches the file inside the transaction
    const std::string schema = quoted(table);
    std::vector<std::string> columns;
    bool old = false;
    for (const auto &row : rawRows(native, "PRAGMA " + schema + ".table_info(" + schema + ")")) {
        columns.push_back(quoted(row.at(1)));
        if (upperAscii(row.at(1)) == column && compactUpper(row.at(2)) == oldType)
            old = true;
    }
    if (!old)
        return false;
    // The indexes go with the old table: note them to make them again.
    std::vector<std::string> indexes;
    for (const auto &idx : rawRows(native, "PRAGMA " + schema + ".index_list(" + schema + ")")) {
        if (idx.at(3) != "c")
            continue; // made by a constraint; the new table brings its own
        std::string cols;
        for (const auto &c :
             rawRows(native, "PRAGMA " + schema + ".index_info(" + quoted(idx.at(1)) + ")"))
            cols += (cols.empty() ? "" : ", ") + quoted(c.at(2));
        indexes.push_back(std::string("CREATE ") + (idx.at(2) == "1" ? "UNIQUE " : "") + "INDEX " +
                          schema + "." + quoted(idx.at(1)) + " ON " + schema + " (" + cols + ")");
    }
    const std::string &create = def->createStatement;
    const std::size_t open = create.find('('), close = create.rfind(')');
    const std::string fresh = table + "_UPGRADE";
    runRaw(native, sql::createTableSql(
                       table, fresh, std::string_view(create).substr(open + 1, close - open - 1)));
    std::string list;
    for (const auto &c : columns)
        list += (list.empty() ? "" : ", ") + c;
    runRaw(native, "INSERT INTO " + schema + "." + quoted(fresh) + " (" + list + ") SELECT " +
                       list + " FROM " + schema + "." + schema);
    runRaw(native, "DROP TABLE " + schema + "." + schema);
    runRaw(native, "ALTER TABLE " + schema + "." + quoted(fresh) + " RENAME TO " + schema);
    for (const auto &sql : indexes)
        runRaw(native, sql);
    tx.commit();
    return true;
}

} // namespace

std::vector<std::string> upgradeInstallationTables(Database &db) {
    std::vector<std::string> rebuilt;
    if (rebuildIfDeclared(db, "CO", "CO", "VARCHAR(3)"))
        rebuilt.push_back("CO");
    return rebuilt;
}

bool isCallTableName(std::string_view name) {
    return name.size() >= 4 && equalsNoCase(name.substr(0, 4), "DIAL");
}

bool isPlainTableName(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9'))
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

std::string tableNameOfFile(std::string_view fileName) {
    if (fileName.size() <= 4 || !equalsNoCase(fileName.substr(fileName.size() - 4), ".DAT"))
        return {};
    std::string_view stem = fileName.substr(0, fileName.size() - 4);
    return isPlainTableName(stem) ? upperAscii(stem) : std::string();
}

std::string nextCallTableName(const std::vector<std::string> &existing) {
    for (int n = 1;; ++n) {
        std::string candidate = "DIAL" + std::to_string(n);
        if (std::none_of(existing.begin(), existing.end(),
                         [&](const std::string &e) { return equalsNoCase(e, candidate); }))
            return candidate;
    }
}

// Call tables keep the name their DAT_RING index always had.
std::vector<IndexDef> indexesOf(const std::string &table) {
    if (isCallTableName(table))
        return {{"EXT_DAT_RING", "\"EXT\", \"DAT_RING\"", false},
                {"DAT_RING", "\"DAT_RING\"", false},
                {"CO", "\"CO\"", false}};
    if (table == "TARIF")
        return {{"CNTR_SYS_SIGN", "\"CNTR\", \"SYS\", \"SIGN\"", true}};
    if (table == "CO")
        return {{"CO", "\"CO\"", true}};
    if (table == "EXT")
        return {{"EXT", "\"EXT\"", true}};
    if (table == "BOOK")
        return {{"DIAL", "\"DIAL\"", true}};
    if (table == "PHONE")
        return {
            {"PHONE", "\"PHONE\"", false}, // a directory bought as it is
                                           // The address sort orders by the connection's collation;
                                           // only an index with the same collation serves it.
            {"NP_UL_DOM_KV", "\"NP\"%C, \"UL\"%C, \"DOM\"%C, \"KV\"%C", false}};
    return {};
}

bool isDirectoryTable(const std::string &table) {
    return !isCallTableName(table) && table != "BUFFER";
}

} // namespace kvo
