#pragma once
// One reader per source across programs: the terminal and kvo-capture both take this lock
// before they open a source, so two of them never store the same exchange's lines twice. The
// lock is an flock on a file in the system temporary directory named after the source; the
// kernel drops it when the holder ends, however it ends.
#include <string>

namespace kvo::term {

struct SourceAddress;

class SourceLock {
public:
    SourceLock() = default;
    ~SourceLock();
    SourceLock(const SourceLock &) = delete;
    SourceLock &operator=(const SourceLock &) = delete;

    // False when another process (or another lock in this one) holds the source, or the lock
    // file cannot be made.
    bool acquire(const SourceAddress &source);
    void release();
    bool held() const { return fd_ >= 0; }
    // The lock file of a source.
    static std::string pathFor(const SourceAddress &source);

private:
    int fd_ = -1;
};

} // namespace kvo::term
