#pragma once
#include <string>
#include <vector>

namespace kvo {

// Programs and libraries an installation carries, looked for beside the installer.
const std::vector<std::string> &programFiles();

struct InstallReport {
    std::vector<std::string> installed; // paths written, relative to the target
    std::vector<std::string> kept;      // shipped files left alone because the user changed them
    std::vector<std::string> upgraded;  // tables of an older shape rebuilt, rows kept
    // The connection in Kvo_main.ini holds a password: the file is then kept from others
    // (settingsMode, at most 0640) and a warning went to stderr.
    bool passwordKept = false;
    unsigned settingsMode = 0;
};

// Creates or refreshes a program directory. Programs, the help page and unchanged shipped
// layouts are refreshed; Kvo_main.ini and layouts the user changed are never touched, and the
// rows in Base/ are kept while tables of an older shape are rebuilt to the current one.
// sourceDir holds the built programs. Throws std::runtime_error with the failing path.
// With postgresConnection (a libpq connection string) the installation keeps its tables in that
// PostgreSQL database: [Database] of Kvo_main.ini gets engine=postgresql and the connection, and
// the installation tables missing there are created (rows already there are kept); no Base/.
// Messages never show a password of the connection.
// office (with postgresConnection): [Database] office= and shared= are written and the schemas
// made when missing (the office's tables go to its schema, the company's to the shared one).
// roles: run first the statements that make the office's roles and schemas, and once the
// tables are made those that grant the rights on them (pg_rights.h); needs a connection of a
// role that may create roles and schemas.
struct OfficeInstall {
    std::string office;
    std::string shared;
    bool createRoles = false;
    std::string adminRole, captureRole; // "" : the default names
};
InstallReport install(const std::string &targetDir, const std::string &sourceDir,
                      const std::string &postgresConnection = {}, const OfficeInstall &office = {});

} // namespace kvo
