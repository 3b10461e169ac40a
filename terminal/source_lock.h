#pragma once
// One reader per source across programs: the terminal and kvo-capture both take this lock
// before they open a source, so two of them never store the same exchange's lines twice. The
// lock is an flock on a file named after the source in /run/lock/kvo (KVO_LOCK_DIR when set;
// where there is no /run/lock, TMPDIR/kvo-locks), made sticky and writable for all when missing,
// so a desktop user's terminal and the capture service see each other's locks; the kernel drops
// it when the holder ends, however it ends.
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
    // The folder of the lock files.
    static std::string directory();

private:
    int fd_ = -1;
};

} // namespace kvo::term
