#include "installer.h"

#include "atomic_file.h"
#include "codec.h"
#include "database.h"
#include "ini_file.h"
#include "pg_rights.h"
#include "schema.h"
#include "secret_text.h"
#include "shipped_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kvo {
namespace {

// Shipped layouts installed unchanged, with a digest of what was written, so that a later
// run can tell a layout the user edited from one it may refresh.
constexpr const char *kManifest = "Filters/.kvo-shipped";

std::string digest(const std::string &bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

// Source text (UTF-8, LF) as the system stores its files: Windows-1251, CR LF.
std::string asInstalled(std::string_view source) {
    std::string crlf;
    for (char c : source) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return utf8ToCp1251(crlf);
}

std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A new file renamed over the old one: a running program keeps its old copy, a full disk keeps
// the old file. A file that was there keeps its mode; a new one gets newFileMode less the
// umask, as cp gives it.
void writeAtomically(const fs::path &p, const std::string &bytes, mode_t newFileMode = 0666) {
    AtomicFileOptions options;
    options.newFileMode = newFileMode;
    writeFileAtomically(p.string(), bytes, options);
}

void makeDir(const fs::path &p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec)
        throw std::runtime_error("Cannot create " + p.string() + ": " + ec.message());
}

// Takes read and write from others (and write from the group): the settings hold a password.
// Returns the mode left.
unsigned keepFromOthers(const fs::path &p) {
    std::error_code ec;
    const fs::perms now = fs::status(p, ec).permissions();
    const fs::perms kept =
        now & (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (!ec)
        fs::permissions(p, kept, ec);
    if (ec)
        throw std::runtime_error("Cannot restrict " + p.string() + ": " + ec.message());
    return static_cast<unsigned>(kept);
}

} // namespace

const std::vector<std::string> &programFiles() {
    // Kvo_edit.so is the layout editor that Kvo_dll.so loads for SetRecords. Every
    // command-line tool goes beside the programs, so cron finds them in the program directory;
    // pbx-sim, a simulated exchange for tests, stays out.
    static const std::vector<std::string> files = {
        "Kvo_term",   "KVO_view",   "Kvo_dll.so",  "Kvo_edit.so", "Kvo_xls.so", "kvo-alerts",
        "kvo-backup", "kvo-bill",   "kvo-capture", "kvo-import",  "kvo-ini",    "kvo-install",
        "kvo-rate",   "kvo-report", "kvo-sql",     "kvo-tariffs"};
    return files;
}

InstallReport install(const std::string &targetDir, const std::string &sourceDir,
                      const std::string &postgresConnection, const OfficeInstall &office) {
    const bool postgres = !postgresConnection.empty();
    InstallReport report;
    fs::path target(targetDir), source(sourceDir);
    makeDir(target);

    for (const auto &name : programFiles()) {
        fs::path from = source / name;
        if (!fs::exists(from) || fs::equivalent(from.parent_path(), target))
            continue;
        writeAtomically(target / name, readAll(from),
                        static_cast<mode_t>(fs::status(from).permissions() & fs::perms::all));
        report.installed.push_back(name);
    }

    makeDir(target / "Temp");
    makeDir(target / "Filters");
    if (postgres) {
        // The server's tables are made below, once Kvo_main.ini names the server.
    } else if (!fs::exists(target / "Base") || fs::is_empty(target / "Base")) {
        // An empty Base/ (the package's link to /var/opt/kvo/Base) gets its tables as a new one.
        makeDir(target / "Base");
        Database db((target / "Base").string());
        createInstallationTables(db);
        report.installed.push_back("Base/");
    } else {
        // The user's rows stay; only tables of an older shape are rebuilt around them.
        try {
            Database db((target / "Base").string());
            for (const auto &table : upgradeInstallationTables(db))
                report.upgraded.push_back("Base/" + table + ".DAT");
        } catch (const DbError &e) {
            throw std::runtime_error("Cannot upgrade the tables in " + (target / "Base").string() +
                                     ": " + e.what());
        }
    }

    IniFile manifest((target / kManifest).string());
    for (const auto &f : shippedFiles()) {
        std::string path(f.path);
        std::string bytes = asInstalled(f.content);
        fs::path dest = target / path;
        bool exists = fs::exists(dest);
        if (path == "Kvo_main.ini") {
            if (!exists) {
                writeAtomically(dest, bytes);
                report.installed.push_back(path);
            }
            continue;
        }
        if (path.rfind("Filters/", 0) == 0 && exists) {
            std::string current = digest(readAll(dest));
            std::string recorded = manifest.readString("Shipped", path, "");
            if (current != recorded && current != digest(bytes)) {
                report.kept.push_back(path);
                continue;
            }
        }
        writeAtomically(dest, bytes);
        if (path.rfind("Filters/", 0) == 0)
            manifest.writeString("Shipped", path, digest(bytes));
        report.installed.push_back(path);
    }
    const fs::path iniPath = target / "Kvo_main.ini";
    const IniFile mainIni(iniPath.string());
    // Restricted before the password is written, so that it never sits in a file others read.
    if (holdsPassword(postgres ? postgresConnection
                               : mainIni.readString("Database", "connection", ""))) {
        report.passwordKept = true;
        report.settingsMode = keepFromOthers(iniPath);
        warnPasswordInSettings(iniPath.string());
    }
    if (postgres) {
        mainIni.writeString("Database", "engine", "postgresql");
        mainIni.writeString("Database", "connection", postgresConnection);
        OfficeRoles roles;
        if (!office.office.empty()) {
            roles = officeRoles(office.office, office.shared, office.adminRole, office.captureRole);
            mainIni.writeString("Database", "office", office.office);
            if (!office.shared.empty())
                mainIni.writeString("Database", "shared", office.shared);
            runOnServer(postgresConnection, office.createRoles
                                                ? rolesStatements(roles)
                                                : schemaStatements(office.office, office.shared));
        } else if (office.createRoles) {
            throw std::runtime_error("Roles are made for an office: name it (--office)");
        }
        try {
            Database db((target / "Base").string());
            const auto before = db.tableNames();
            createInstallationTables(db);
            // The administrator's sort order, made now in case its users may not create it.
            db.useRussianRulesOnServer();
            for (const auto &t : installationTables())
                if (std::find(before.begin(), before.end(), t.name) == before.end())
                    report.installed.push_back("table " + t.name + " (PostgreSQL)");
            if (office.createRoles) {
                runOnServer(postgresConnection, tableRightsStatements(roles));
                report.installed.push_back("roles " + roles.adminRole + ", " + roles.captureRole);
            }
        } catch (const DbError &e) {
            throw std::runtime_error("Cannot make the tables in PostgreSQL (" +
                                     maskSecrets(postgresConnection) +
                                     "): " + maskSecrets(e.what(), postgresConnection));
        }
    }
    return report;
}

} // namespace kvo
