#pragma once
// What an engine behind Database does; only database.cpp and the two back ends see it. Each
// function keeps the contract of the Database, Transaction or Cursor function of the same name.
#include "database.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

// The rows of one result as a cursor moves over them.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int col) const = 0;
    virtual ColumnKind columnKind(int col) const = 0;
    virtual bool next() = 0;
    virtual std::string text(int col) const = 0;
    virtual std::string rawText(int col) const = 0;
    virtual bool isNull(int col) const = 0;
    virtual long long integer(int col) const = 0;
    virtual double real(int col) const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Engine kind() const = 0;

    virtual int exec(std::string_view sql) = 0;
    virtual std::unique_ptr<RowSource> query(std::string_view sql) = 0;
    // By default the values are written into the text as literals and the text is run.
    virtual std::unique_ptr<RowSource> queryWith(std::string_view sql,
                                                 const std::vector<SqlValue> &values);
    virtual int execWith(std::string_view sql, const std::vector<SqlValue> &values);

    virtual std::vector<std::string> tableNames() = 0;
    virtual bool tableExists(std::string_view name) = 0;
    virtual std::string tableFile(std::string_view name) = 0;
    virtual TableFileInfo tableFileInfo(std::string_view name) = 0;
    virtual std::vector<std::string> attachedTables() const = 0;

    virtual void *nativeHandle() = 0;
    virtual void useRussianRulesOnServer() = 0;
    virtual void setOrderCollation(std::string name) = 0;

    // A transaction: begin throws DbError when one cannot begin, commit when it fails (the
    // transaction then stays open); rollback never throws and does nothing when none is open.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
};

// baseDir ends with "/". Throw DbError as the Database constructor does.
// tendCallTables: DatabaseSettings::tendCallTables.
std::shared_ptr<Backend> openSqliteBackend(const std::string &baseDir, bool tendCallTables = true);
std::shared_ptr<Backend> openPostgresBackend(const std::string &baseDir,
                                             const DatabaseSettings &settings);

// The folder above Base/, with a trailing "/".
std::string programDirOf(const std::string &baseDir);

} // namespace kvo
