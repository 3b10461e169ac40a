/*
 * Reads one program directory's settings and opens its database on demand. The ini contents are
 * loaded once in the constructor, and each reader (pricing, active table, offices) parses them
 * afresh from settings_. database() creates the kvo::Database on its first call and keeps it in
 * db_; useOffice resets db_ so that the next database() call opens the chosen office. makeCurrent
 * copies the directory, the active table setting and the pricing settings into the program-wide
 * ProgramState.
 */
#include "installation.h"

#include "program_state.h"

// Core (no Qt)
#include "database.h"
#include "russian_text.h"
#include "schema.h"
#include "text_util.h"

#include <QDir>

namespace kvo::admin {

// Missing keys give the defaults: prefix "8", no delay, 0 seconds.
TarifSettings readTarifSettings(const kvo::IniContents &ini) {
    TarifSettings s;
    s.mkod = QString::fromStdString(ini.readString("Tarifikator", "Mkod", "8"));
    s.delayYes = ini.readBool("Tarifikator", "DelayYes", false);
    s.delaySec = ini.readInteger("Tarifikator", "DelaySec", 0);
    return s;
}

QString readActiveTable(const kvo::IniContents &ini) {
    return QString::fromStdString(ini.readString("MAIN", "Active", "DIAL"));
}

std::optional<QString> checkedCallTable(kvo::Database &db, const QString &name) {
    const std::string n = name.toStdString();
    if (!kvo::isPlainTableName(n) || !kvo::isCallTableName(n) || !db.tableExists(n))
        return std::nullopt;
    return QString::fromStdString(kvo::upperAscii(n));
}

Installation::Installation(const QString &dir)
    : programDir_(QDir(dir).absolutePath() + QLatin1Char('/')),
      settings_(kvo::IniFile(mainIniFile().toStdString()).load()) {}

Installation::~Installation() = default;

kvo::Database &Installation::database() {
    if (!db_) {
        try {
            // With no office chosen by useOffice the database is opened from the base directory
            // alone; otherwise the ini's database settings are used with only the office replaced.
            if (office_.empty()) {
                db_ = std::make_unique<kvo::Database>(baseDir().toStdString());
            } else {
                kvo::DatabaseSettings s = kvo::databaseSettingsFrom(settings_);
                s.office = office_;
                db_ = std::make_unique<kvo::Database>(baseDir().toStdString(), s);
            }
        } catch (const kvo::DbError &e) {
            // A mistyped directory is the likely cause; say so rather than only what is missing.
            if (!settings_.found())
                throw NotAProgramDirectory(e.what() + std::string(": ") +
                                           programDir_.toStdString() +
                                           " is not a program directory (kvo-install DIR makes "
                                           "one)");
            throw;
        }
        // Runs only after a successful open, so each newly opened database, including the one
        // after useOffice resets db_, gets the rules once.
        kvo::installRussianTextRules(*db_);
    }
    return *db_;
}

std::vector<std::string> Installation::companyOffices() const {
    return kvo::databaseSettingsFrom(settings_).offices;
}

void Installation::useOffice(const std::string &office) {
    const kvo::DatabaseSettings s = kvo::databaseSettingsFrom(settings_);
    // Switching is refused unless the settings name PostgreSQL, and the office name is checked
    // before db_ is reset, so a refused call leaves the open database in place.
    if (s.engine != kvo::Engine::Postgresql)
        throw kvo::DbError("Offices are schemas of a PostgreSQL database: " +
                           mainIniFile().toStdString() + " names no PostgreSQL server");
    office_ = kvo::checkedOfficeName(office, "the office chosen");
    db_.reset();
}

std::string Installation::office() const {
    return office_.empty() ? kvo::databaseSettingsFrom(settings_).office : office_;
}

QString Installation::activeTable() {
    const QString setting = activeTableSetting();
    // Opens the database if it is not yet open, so this can throw DbError or NotAProgramDirectory
    // as well as ActiveTableError.
    if (const auto table = checkedCallTable(database(), setting))
        return *table;
    throw ActiveTableError(
        ("the active table is not a call table: " + setting + " ([MAIN] Active of Kvo_main.ini)")
            .toStdString());
}

void Installation::makeCurrent() const {
    ProgramState &p = program();
    p.programDir = programDir_;
    p.baseDir = baseDir();
    // Takes the unchecked setting rather than activeTable(), so this needs no database.
    p.activeTable = activeTableSetting();
    const TarifSettings t = tarif();
    p.mkod = t.mkod;
    p.delayYes = t.delayYes;
    p.delaySec = t.delaySec;
}

} // namespace kvo::admin
