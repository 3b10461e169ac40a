#pragma once
// Statements straight on a SQLite connection, past the engine's dialect: the upkeep of what a
// call table's file holds beside its rows (summaries, number index, change queue).
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace kvo::sqlite_raw {

// Runs sql (one statement or more); throws std::runtime_error with SQLite's message.
void run(sqlite3 *db, const std::string &sql);
// Every row of a query, each column as text ("" for NULL); throws std::runtime_error.
std::vector<std::vector<std::string>> rows(sqlite3 *db, const std::string &sql);
// Whether the attached database schema holds every object of objects (name, and the text SQLite
// keeps in sqlite_master for it) with exactly that text; throws std::runtime_error.
bool holdsObjects(sqlite3 *db, const std::string &schema,
                  const std::vector<std::pair<std::string, std::string>> &objects);

} // namespace kvo::sqlite_raw
