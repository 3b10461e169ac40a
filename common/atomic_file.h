#pragma once
// Replacing a file as a whole: the new contents go to a temporary file beside the target, and
// only when every write, the fsync and the close have succeeded is it renamed over the target.
// So a reader sees the old file or the complete new one, and a full disk, a quota or an I/O
// error leaves the old file byte for byte and no temporary file behind. The checks are our
// own: QSaveFile of Qt 6.4 renames a file whose buffered flush failed.
//
// Plain C++, no Qt: the capture library, the windows and the tools all write through here.
//
// Contract:
// - The target is the file the path names; a symbolic link (or a chain of them, dangling or
//   not) is followed, and the temporary file and the rename live in the final target's folder,
//   so the link stays a link.
// - Mode: a file that existed keeps its permission bits and, where the writer may set them, its
//   owner and group; a new file gets newFileMode less the umask (0666 & ~umask by default), as
//   a file created in place would. An explicit `mode` replaces both (not filtered by the umask).
// - An existing target that is not a regular file, or that the writer may not write, is
//   refused with EISDIR / EACCES as opening it for writing would be. The folder is never
//   created.
// - Errors throw FileWriteError, naming the target path (as given) and the system's reason.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kvo {

class FileWriteError : public std::runtime_error {
public:
    // what(): "cannot write PATH: REASON".
    FileWriteError(const std::string &path, int error);
    const std::string &path() const { return path_; }
    int error() const { return error_; }
    // The system's reason alone ("No space left on device").
    std::string reason() const;

private:
    std::string path_;
    int error_;
};

struct AtomicFileOptions {
    std::optional<mode_t> mode; // forced permission bits, old file or not
    mode_t newFileMode = 0666;  // for a file that did not exist, before the umask
};

class AtomicFile {
public:
    // Creates the temporary file. Throws FileWriteError.
    explicit AtomicFile(std::string path, AtomicFileOptions options = {});
    // Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Every byte or an exception: a short write is retried, an error (ENOSPC, EDQUOT, EIO)
    // throws FileWriteError and the file can then only be abandoned.
    void write(std::string_view bytes);
    // fsync, close, rename over the target, fsync of the folder. Throws FileWriteError (the old
    // file stays and the temporary file is removed).
    void commit();
    // Removes the temporary file; the target stays as it was. Never throws.
    void cancel() noexcept;

    const std::string &path() const { return path_; }     // as given
    const std::string &target() const { return target_; } // after following links

private:
    [[noreturn]] void fail(int error);

    std::string path_, target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// One call: the whole contents through an AtomicFile. Throws FileWriteError.
void writeFileAtomically(const std::string &path, std::string_view bytes,
                         AtomicFileOptions options = {});

// The file a path names after following symbolic links, as AtomicFile replaces it. Throws
// FileWriteError (ELOOP, or a link that cannot be read).
std::string resolveLinks(const std::string &path);

} // namespace kvo
