#include "source_lock.h"

#include "source_address.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo::term {

SourceLock::~SourceLock() {
    release();
}

std::string SourceLock::directory() {
    if (const char *dir = std::getenv("KVO_LOCK_DIR"); dir && *dir)
        return dir;
    // Not /tmp: a service with a private /tmp would not see a desktop terminal's lock there.
    if (::access("/run/lock", F_OK) == 0)
        return "/run/lock/kvo";
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kvo-locks";
}

std::string SourceLock::pathFor(const SourceAddress &source) {
    std::string dir = directory();
    if (dir.back() != '/')
        dir += '/';
    return dir + "kvo-source-" + source.lockKey() + ".lock";
}

bool SourceLock::acquire(const SourceAddress &source) {
    release();
    // Shared by every user of the machine, as /tmp is: sticky and writable for all.
    const std::string dir = directory();
    if (::mkdir(dir.c_str(), 01777) == 0)
        ::chmod(dir.c_str(), 01777); // whatever the umask
    const std::string path = pathFor(source);
    // Another user's lock file in a sticky /tmp cannot be opened with O_CREAT (protected
    // regular files), but can be read: try that first. A read-only open is enough for flock.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            fchmod(fd, 0666); // whoever comes next, whatever the umask
        else if (errno == EEXIST)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SourceLock::release() {
    if (fd_ < 0)
        return;
    // The file stays: removing it could let a third program lock a new file under the old name
    // while a second one still waits on the old.
    ::close(fd_);
    fd_ = -1;
}

} // namespace kvo::term
