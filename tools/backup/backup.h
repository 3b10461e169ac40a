#pragma once
// A consistent copy of an installation, taken while its programs keep writing, and its return.
//
// On SQLite every table file of Base/ is copied with SQLite's online backup: each file is read
// in one read transaction, so the copy holds every call committed before that moment (rows
// still in the write-ahead log included) and a writer never waits for it. With the tables go
// Kvo_main.ini (through its link, if it is one), Filters/ and the Temp/Lost*.log files, whose
// lines no table holds yet. On PostgreSQL the tables are left to pg_dump (see below).
//
// Errors: std::runtime_error naming the path or table that failed; nothing half-written is left
// under the destination's name.
#include <string>
#include <vector>

namespace kvo::backup {

struct Report {
    std::vector<std::string> tables; // table names copied
    std::vector<std::string> files;  // other files copied, relative to the folder
};

// Writes the copy of program directory `dir` into `dest`, which must not exist yet: the copy is
// made in "dest.part" and renamed once whole. SQLite installations only.
Report backupSqlite(const std::string &dir, const std::string &dest);

// Puts a copy made by backupSqlite back into program directory `dir`: each table file is
// replaced through SQLite's backup in one write transaction (a reader sees the old table or the
// restored one), the settings and layouts are rewritten atomically, Lost logs are added where
// no file of that name is. Tables of `dir` the copy lacks are left as they are. Base/, Filters/
// and Temp/ are made when missing.
Report restoreSqlite(const std::string &backupDir, const std::string &dir);

// The command that dumps the installation's schema on PostgreSQL (argument list, no shell).
std::vector<std::string> pgDumpCommand(const std::string &connection, const std::string &schema,
                                       const std::string &file);

} // namespace kvo::backup
