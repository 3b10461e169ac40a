/*
 * Thin helpers over the SQLite C API that turn every failure into std::runtime_error carrying
 * SQLite's message. run executes statement text, and rows collects a query's results as text.
 * holdsObjects builds on rows to compare an attached schema's sqlite_master against expected
 * definitions, inSchema points a CREATE statement at such a schema, and inSavepoint keeps or
 * undoes a piece of work as one unit.
 */
#include "sqlite_raw.h"

#include <sqlite3.h>

#include <set>
#include <stdexcept>

namespace kvo::sqlite_raw {

void run(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    // sqlite3_exec may fail without filling err, so the connection's message is the fallback.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

std::vector<std::vector<std::string>> rows(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            row.emplace_back(t ? t : "");
        }
        out.push_back(std::move(row));
    }
    // The statement is finalized before the check, so it is released on both paths; any end other
    // than SQLITE_DONE is an error.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    return out;
}

bool holdsObjects(sqlite3 *db, const std::string &schema,
                  const std::vector<std::pair<std::string, std::string>> &objects) {
    std::string names;
    for (const auto &o : objects)
        names += (names.empty() ? "'" : ",'") + o.first + "'";
    std::set<std::pair<std::string, std::string>> present;
    for (const auto &row : rows(db, "SELECT name, sql FROM \"" + schema +
                                        "\".sqlite_master WHERE name IN (" + names + ")"))
        present.insert({row.at(0), row.at(1)});
    // Name and stored text must both match: an object present with different text counts as
    // absent.
    for (const auto &o : objects)
        if (!present.count(o))
            return false;
    return true;
}

std::string inSchema(const std::string &create, const std::string &schema) {
    const std::size_t at = create.find('"');
    // The schema goes before the first double quote: CREATE TABLE "X" (...) with schema S becomes
    // CREATE TABLE "S"."X" (...).
    return create.substr(0, at) + "\"" + schema + "\"." + create.substr(at);
}

void inSavepoint(sqlite3 *db, const std::string &name, const std::function<void()> &work) {
    run(db, "SAVEPOINT " + name);
    try {
        work();
        run(db, "RELEASE " + name);
    } catch (...) {
        // Failures while undoing are ignored so the work's own exception is the one passed on;
        // RELEASE follows because ROLLBACK TO leaves the savepoint open.
        sqlite3_exec(db, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace kvo::sqlite_raw
