#pragma once
// A call table filled for a benchmark straight through SQLite, as fast as the disk allows.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// One statement (or several separated by ";") on a bare connection; the error on stderr.
inline bool sqliteExec(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Runs insert on db in one transaction with the table's indexes dropped before it and built
// again before the commit: kept up row by row they would take most of a minute.
inline bool insertWithoutIndexes(sqlite3 *db, const std::string &insert) {
    std::vector<std::string> indexes;
    std::string drops;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql NOT NULL",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        drops += "DROP INDEX \"" +
                 std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + "\";";
        indexes.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    bool ok = sqliteExec(db, "BEGIN IMMEDIATE;" + drops) && sqliteExec(db, insert);
    for (const auto &sql : indexes)
        ok = ok && sqliteExec(db, sql);
    return ok && sqliteExec(db, "COMMIT");
}

// The calls of DIAL in file in the order they happen: AVT, date and time rise together over
// days days from 2024-01-01. Numbers of 7 to 11 digits spread by a multiplicative hash, 200
// subscribers (100..299), 16 lines, a third of the calls unanswered.
inline bool fillCalls(const std::string &file, long rows, int days = 366) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        return false;
    const std::string perDay = std::to_string(std::max(1L, rows / days));
    const bool ok = insertWithoutIndexes(
        db, "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD)\n"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(rows - 1) +
                ")\n"
                "SELECT date('2024-01-01', '+' || (i / " +
                perDay + ") || ' days'), time((i % " + perDay + ") * 86399 / " + perDay +
                ", 'unixepoch'), 100 + (i * 7919) % 200, printf('%02d', i % 16), "
                "substr(CAST(10000000000 + (i * 2654435761 + 7) % 90000000000 AS TEXT), 1, 7 + "
                "(i * 13) % 5), time((i * 37) % 3600, 'unixepoch'), CASE WHEN i % 3 = 0 THEN "
                "'NA' ELSE 'A' END FROM n");
    sqlite3_close(db);
    return ok;
}
