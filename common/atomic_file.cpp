#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo {
namespace {

std::string folderOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, named ".<name>.<pid>.<n>" so that neither the layout list
// ("*.ini") nor a report name or a name lookup ever takes it for one of ours. O_EXCL: a file
// left behind by a crash, or planted there, is never opened. -1 with errno set on failure.
int createTemporary(const std::string &target, mode_t mode, std::string &temp) {
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // Room for the suffix within NAME_MAX.
    const std::string name =
        (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + "." + name + "." + std::to_string(::getpid()) + "." +
               std::to_string(counter++);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

FileWriteError::FileWriteError(const std::string &path, int error)
    : std::runtime_error("cannot write " + path + ": " + std::strerror(error)), path_(path),
      error_(error) {}

std::string FileWriteError::reason() const {
    return std::strerror(error_);
}

std::string resolveLinks(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current; // a file, something else, or nothing yet: it is the target
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            throw FileWriteError(path, errno);
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : folderOf(current) + "/" + link;
    }
    throw FileWriteError(path, ELOOP);
}

AtomicFile::AtomicFile(std::string path, AtomicFileOptions options)
    : path_(std::move(path)), target_(resolveLinks(path_)) {
    struct stat st {};
    const bool existed = ::stat(target_.c_str(), &st) == 0;
    if (existed) {
        if (!S_ISREG(st.st_mode))
            throw FileWriteError(path_, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        // Renaming over a file we may not write would bypass its protection.
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            throw FileWriteError(path_, errno);
    }
    const mode_t createMode = options.mode || existed ? 0600 : options.newFileMode;
    fd_ = createTemporary(target_, createMode, temp_);
    if (fd_ < 0)
        throw FileWriteError(path_, errno);
    if (existed) {
        // Owner first: changing it clears set-id bits that the mode then restores. Only root
        // may give a file away; a member of its group may still keep the group.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0 && ::fchown(fd_, -1, st.st_gid) != 0) {
            // the new file stays ours; its mode below still follows the old one
        }
    }
    if (options.mode || existed) {
        if (::fchmod(fd_, options.mode ? *options.mode : (st.st_mode & 07777)) != 0)
            fail(errno);
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        cancel();
}

void AtomicFile::fail(int error) {
    cancel();
    throw FileWriteError(path_, error);
}

void AtomicFile::cancel() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !committed_) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0)
        throw FileWriteError(path_, EBADF);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            fail(ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (fd_ < 0)
        throw FileWriteError(path_, EBADF);
    if (::fsync(fd_) != 0)
        fail(errno);
    const int fd = fd_;
    fd_ = -1;
    // NFS and some quota setups report a failed write-back only here.
    if (::close(fd) != 0)
        fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        fail(errno);
    committed_ = true;
    temp_.clear();
    // The new name must survive a power cut as well as the new contents. The file is in place
    // by now; a folder that cannot be synced is no reason to call the write failed.
    const int dirFd = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void writeFileAtomically(const std::string &path, std::string_view bytes,
                         AtomicFileOptions options) {
    AtomicFile file(path, options);
    file.write(bytes);
    file.commit();
}

} // namespace kvo
