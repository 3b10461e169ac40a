#pragma once
// Holds the active call table open while a source is read. The capture library opens and
// closes the table for every line; as the table's last user, each close would checkpoint the
// write-ahead log into the table and delete it, and the next line would create it again: three
// more disk flushes per line. Held open here, the log stays between lines and SQLite
// checkpoints it as it grows. Nothing is read or written through this connection, and no
// transaction stays open on it, so it never holds up a writer or a checkpoint.
#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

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
    // At most once a second: holds the active table again when the settings name another one or
    // its file was replaced (deleted and made anew), so an old table is never kept alive.
    void follow(const std::string &programDir);
    void release();
    bool holding() const { return db_ != nullptr; }

private:
    std::unique_ptr<kvo::Database> db_;
    std::string table_; // upper case
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::chrono::steady_clock::time_point checked_;
};

} // namespace kvo::term
