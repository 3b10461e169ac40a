#pragma once
// One program directory as every front end sees it: its folder, Kvo_main.ini read once, its
// database, the active call table checked before any statement names it, and the pricing
// settings. The administrator program and every command-line tool take these from here, so the
// rules below are written once.
//
// Contract: no widgets (Qt Core only). Kvo_main.ini is read when the object is made; a missing
// file gives the programs' defaults. The database opens on first use with the administrator's
// text rules. Errors throw: kvo::DbError from the engine, ActiveTableError for an active table
// that is not a call table.
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Core (no Qt)
#include "ini_file.h"

namespace kvo {
class Database;
}

namespace kvo::admin {

// [Tarifikator] of Kvo_main.ini: the long-distance prefix and the free seconds of a call.
// Frozen keys: Mkod, DelayYes, DelaySec.
struct TarifSettings {
    QString mkod = QStringLiteral("8");
    bool delayYes = false;
    int delaySec = 0; // clamped to 0..1000 wherever it is used
};

TarifSettings readTarifSettings(const kvo::IniContents &ini);
// [MAIN] Active, "DIAL" when it is not set.
QString readActiveTable(const kvo::IniContents &ini);

// The name as statements may use it (upper case) when `name` is a plain name of an existing
// call table; nullopt otherwise. The name comes from a hand-editable file, hence the check.
// Throws kvo::DbError when the engine cannot be asked (a server that is down).
std::optional<QString> checkedCallTable(kvo::Database &db, const QString &name);

struct ActiveTableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The database cannot be opened and there is no Kvo_main.ini either.
struct NotAProgramDirectory : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Installation {
public:
    // `dir`: the program directory (relative or absolute, with or without the trailing "/").
    // A Kvo_main.ini that is missing or unreadable gives the programs' defaults, as it does
    // for the programs.
    explicit Installation(const QString &dir);
    ~Installation();
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    const QString &programDir() const { return programDir_; } // absolute, with a trailing "/"
    QString baseDir() const { return programDir_ + QStringLiteral("Base/"); }
    QString mainIniFile() const { return programDir_ + QStringLiteral("Kvo_main.ini"); }
    const kvo::IniContents &settings() const { return settings_; }
    QString activeTableSetting() const { return readActiveTable(settings_); }
    TarifSettings tarif() const { return readTarifSettings(settings_); }

    // Throws kvo::DbError, or NotAProgramDirectory when the folder has no Kvo_main.ini either.
    kvo::Database &database();

    // Several offices on one PostgreSQL server. The offices a company-wide run covers: those
    // of [Database] offices= (empty when there is none). Throws kvo::DbError for a name that
    // is not plain.
    std::vector<std::string> companyOffices() const;
    // From now on database() is the named office's (its schema, the shared one of this
    // directory's settings) instead of the one [Database] office= names; the database open
    // is closed. The active table is this directory's [MAIN] Active for every office. Throws
    // kvo::DbError for a name that is not plain or a directory that is not on PostgreSQL.
    void useOffice(const std::string &office);
    // The office database() opens: useOffice's, else [Database] office=, else "".
    std::string office() const;
    // The checked active table (upper case); throws ActiveTableError naming the setting.
    QString activeTable();

    // The program-wide state the administrator's cores still read (directories, active table,
    // pricing settings), set from this installation.
    void makeCurrent() const;

private:
    QString programDir_;
    kvo::IniContents settings_;
    std::unique_ptr<kvo::Database> db_;
    std::string office_; // useOffice's choice
};

} // namespace kvo::admin
