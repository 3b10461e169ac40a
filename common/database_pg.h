#pragma once
// The PostgreSQL backend of the engine (libpq); only database.cpp uses it.
#include "database.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

struct PgConnection; // a libpq connection with what it has learnt of the schema

namespace detail {
struct IndexDef {
    const char *suffix;  // the index is named TABLE_SUFFIX
    const char *columns; // quoted column list; "%C" stands for " COLLATE <order collation>"
    bool unique;
};
// The indexes the readers of a table need, on either engine.
std::vector<IndexDef> indexesOf(const std::string &table);
// Directory text sorts by the order collation; call tables and the journal keep plain rules.
bool isDirectoryTable(const std::string &table);
// The folder above Base/, with a trailing "/".
std::string programDirOf(const std::string &baseDir);
} // namespace detail

// A result the cursor moves over: read whole inside a transaction, else streamed row by row
// from a connection of its own that goes back to the pool after the last row.
struct PgResult {
    void *res = nullptr; // PGresult*: the whole result, or a stream's current row
    int row = -1;
    int rows = 0;
    std::vector<char> kinds; // per column: 'D' date, 'T' time, 'C' another table column,
                             // 'E' an expression
    std::unique_ptr<PgConnection> stream; // while a stream's rows are still to come
    std::string connection;               // the pool the stream's connection goes back to
    ~PgResult();
    const char *value(int col) const;
    bool next(); // throws DbError for a row that fails
};

struct PgImpl {
    PgImpl(std::string connection, std::string base, int statementTimeoutMs);
    ~PgImpl();

    int exec(std::string_view sql);
    std::unique_ptr<PgResult> query(std::string_view sql);
    std::vector<std::string> tableNames();
    bool tableExists(std::string_view name);
    TableFileInfo tableFileInfo(std::string_view name);
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;
    void useRussianRules();

    std::string connection;
    std::string base;
    std::string orderCollation;
    bool russianLike = false;
    int statementTimeoutMs = 0; // 0: wait as long as the server takes
    std::unique_ptr<PgConnection> c;
};

namespace pgdetail {
ColumnKind kindOf(const PgResult &r, int col);
std::string rawText(const PgResult &r, int col);
std::string text(const PgResult &r, int col);
int columnCount(const PgResult &r);
std::string columnName(const PgResult &r, int col);
} // namespace pgdetail

} // namespace kvo
