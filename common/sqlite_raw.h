#pragma once
// Statements straight on a SQLite connection, past the engine's dialect: the upkeep of what a
// call table's file holds beside its rows (summaries, number index, change queue).
#include <functional>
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

// "CREATE KIND \"name\" ..." as made in the attached database schema.
std::string inSchema(const std::string &create, const std::string &schema);
// Runs work inside the savepoint name: kept when it returns, undone (and the exception passed
// on) when it throws.
void inSavepoint(sqlite3 *db, const std::string &name, const std::function<void()> &work);

} // namespace kvo::sqlite_raw
