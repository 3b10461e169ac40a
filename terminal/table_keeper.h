#pragma once
// Holds the active call table open while a source is read. The capture library opens and
// closes the table for every line; as the table's last user, each close would checkpoint the
// write-ahead log into the table and delete it, and the next line would create it again: three
// more disk flushes per line. Held open here, the log stays between lines and SQLite
// checkpoints it as it grows. Nothing is read or written through this connection, and no
// transaction stays open on it, so it never holds up a writer or a checkpoint.
#include <memory>
#include <string>

namespace kvo {
class Database;
}

namespace kvo::term {

class TableKeeper {
public:
    TableKeeper();
    ~TableKeeper();
    TableKeeper(const TableKeeper &) = delete;
    TableKeeper &operator=(const TableKeeper &) = delete;

    // The active table of programDir's settings (SQLite only). Never throws: without it capture
    // only runs slower.
    void hold(const std::string &programDir);
    void release();
    bool holding() const { return db_ != nullptr; }

private:
    std::unique_ptr<kvo::Database> db_;
};

} // namespace kvo::term
