/*
 * Copies a program directory's SQLite tables and its other files into a new folder, and puts such
 * a copy back. backupSqlite builds the copy under dest plus ".part" and renames it to dest only
 * after everything is copied, so a failed run leaves nothing under the final name. Each table is
 * first attached through Database and then copied with SQLite's online backup API in copyDatabase.
 * restoreSqlite copies each table file in the copy's Base/ back the same way, then the other
 * files, keeping lost-line logs the target already has. pgDumpCommand only builds a pg_dump
 * argument list.
 */
#include "backup.h"

#include "atomic_file.h"
#include "database.h"
#include "schema.h"

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kvo::backup {
namespace {

// Throws both when the file cannot be opened and when reading fails partway, rather than returning
// partial text.
std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("cannot read " + p.string());
    return s.str();
}

// Copies schema `from` of connection `source` into the main database of `destPath` in one step
// (one read transaction on the source, one write transaction on the destination).
void copyDatabase(sqlite3 *source, const char *from, const std::string &destPath, int flags) {
    sqlite3 *dest = nullptr;
    int rc = sqlite3_open_v2(destPath.c_str(), &dest, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(dest, Database::kLockRetries * Database::kLockRetryMs * 10);
        sqlite3_backup *b = sqlite3_backup_init(dest, "main", source, from);
        if (!b) {
            rc = sqlite3_errcode(dest);
        } else {
            // Busy or locked: the source or the destination is being written; wait as a writer.
            for (int tries = 0;; ++tries) {
                // A step of -1 copies all pages at once, so the destination receives one
                // consistent snapshot.
                rc = sqlite3_backup_step(b, -1);
                // Busy or locked steps are retried up to 200 times with kLockRetryMs between them;
                // any other code ends the loop.
                if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries >= 200)
                    break;
                sqlite3_sleep(Database::kLockRetryMs);
            }
            // finish is always called to release the backup object. Its result replaces rc only
            // after a complete copy, so an earlier step error is the one reported.
            const int finish = sqlite3_backup_finish(b);
            if (rc == SQLITE_DONE)
                rc = finish;
        }
    }
    // The message is taken before sqlite3_close, since it belongs to the handle. Without a handle,
    // the text comes from the result code.
    const std::string message = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close(dest);
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error("cannot copy into " + destPath + ": " + message);
}

// Settings, layouts and lost lines: the files of a program directory besides its tables.
std::vector<std::string> otherFiles(const fs::path &dir) {
    std::vector<std::string> files;
    if (fs::exists(dir / "Kvo_main.ini"))
        files.push_back("Kvo_main.ini");
    for (const char *sub : {"Filters", "Temp"}) {
        std::error_code ec;
        // The error_code overload makes a missing Filters or Temp folder yield no entries instead
        // of throwing.
        for (const auto &e : fs::directory_iterator(dir / sub, ec)) {
            const std::string name = e.path().filename().string();
            // Filters contributes every regular file. Temp contributes only names starting with
            // "Lost" and ending in ".log": "Lost1.log" is taken, "Lost1.txt" is not.
            const bool wanted = std::string(sub) == "Filters"
                                    ? e.is_regular_file()
                                    : name.rfind("Lost", 0) == 0 && e.path().extension() == ".log";
            if (wanted)
                files.push_back(std::string(sub) + "/" + name);
        }
    }
    return files;
}

// The whole file is read before the write starts, and the write goes through writeFileAtomically.
void copyFile(const fs::path &from, const fs::path &to) {
    writeFileAtomically(to.string(), readAll(from));
}

} // namespace

Report backupSqlite(const std::string &dir, const std::string &dest) {
    const fs::path source(dir), target(dest), part(dest + ".part");
    // An existing folder is refused, so an earlier copy is never merged into or overwritten.
    if (fs::exists(target))
        throw std::runtime_error(dest + " exists already: name a new folder");
    std::error_code ec;
    // A ".part" left by an interrupted run is removed first; only the creation error is checked.
    fs::remove_all(part, ec);
    fs::create_directories(part / "Base", ec);
    if (ec)
        throw std::runtime_error("cannot create " + (part / "Base").string() + ": " + ec.message());
    Report report;
    Database db((source / "Base").string());
    auto *handle = static_cast<sqlite3 *>(db.nativeHandle());
    for (const auto &table : db.tableNames()) {
        // Attaches the table file under the table's name; the backup then reads that schema.
        db.queryValue("SELECT COUNT(*) FROM " + table);
        // Only the file name is kept, so each table file sits under the same name in the copy's
        // Base/.
        const std::string file = fs::path(db.tableFile(table)).filename().string();
        copyDatabase(handle, table.c_str(), (part / "Base" / file).string(),
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        report.tables.push_back(table);
    }
    for (const auto &f : otherFiles(source)) {
        fs::create_directories((part / f).parent_path());
        copyFile(source / f, part / f);
        report.files.push_back(f);
    }
    fs::rename(part, target, ec);
    if (ec)
        throw std::runtime_error("cannot rename " + part.string() + " to " + dest + ": " +
                                 ec.message());
    return report;
}

Report restoreSqlite(const std::string &backupDir, const std::string &dir) {
    const fs::path from(backupDir), target(dir);
    if (!fs::is_directory(from / "Base"))
        throw std::runtime_error(backupDir + " is not a copy made by kvo-backup (no Base/)");
    Report report;
    for (const char *sub : {"Base", "Filters", "Temp"}) {
        std::error_code ec;
        fs::create_directories(target / sub, ec);
        if (ec)
            throw std::runtime_error("cannot create " + (target / sub).string() + ": " +
                                     ec.message());
    }
    for (const auto &e : fs::directory_iterator(from / "Base")) {
        // Files whose names give no table name are skipped.
        const std::string table = tableNameOfFile(e.path().filename().string());
        if (table.empty())
            continue;
        sqlite3 *source = nullptr;
        // The copy's files are opened read-only.
        if (sqlite3_open_v2(e.path().c_str(), &source, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            const std::string message = sqlite3_errmsg(source);
            sqlite3_close(source);
            throw std::runtime_error("cannot read " + e.path().string() + ": " + message);
        }
        // The catch closes the source handle before the error travels on.
        try {
            copyDatabase(source, "main", (target / "Base" / e.path().filename()).string(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        } catch (...) {
            sqlite3_close(source);
            throw;
        }
        sqlite3_close(source);
        report.tables.push_back(table);
    }
    for (const auto &f : otherFiles(from)) {
        // Files under Temp/ are lost-line logs. A log of the same name already in the target is
        // kept, while settings and Filters files are overwritten.
        const bool lost = f.rfind("Temp/", 0) == 0;
        if (lost && fs::exists(target / f))
            continue;
        copyFile(from / f, target / f);
        report.files.push_back(f);
    }
    return report;
}

// Returns the arguments without running anything: custom format, limited to one schema, with the
// connection passed as --dbname.
std::vector<std::string> pgDumpCommand(const std::string &connection, const std::string &schema,
                                       const std::string &file) {
    return {"pg_dump", "--format=custom", "--schema=" + schema, "--file=" + file,
            "--dbname=" + connection};
}

} // namespace kvo::backup
