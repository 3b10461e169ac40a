#pragma once
// A real full disk for one test: a tmpfs of a few pages mounted on a fresh folder (needs root,
// or CAP_SYS_ADMIN), unmounted with the object. fillLeaving() takes all but a given number of
// bytes with a filler file, so a write of more than that meets ENOSPC.
#include "temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", mountPoint().c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small tmpfs (") + std::strerror(errno) +
                   "); run as root to test a full disk";
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(mountPoint().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    // The mounted folder, with a trailing "/".
    std::string str() const { return mountPoint() + "/"; }
    std::string operator/(const std::string &name) const { return str() + name; }

    // Fills the disk with ".filler" until `left` bytes (whole pages) stay free.
    void fillLeaving(std::size_t left) {
        const std::string filler = str() + ".filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        static const char block[4096] = {};
        off_t size = 0;
        ssize_t n;
        while ((n = ::write(fd, block, sizeof block)) > 0)
            size += n;
        ::ftruncate(fd, size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0);
        ::close(fd);
    }
    // Frees what fillLeaving() took.
    void free() { ::unlink((str() + ".filler").c_str()); }

private:
    std::string mountPoint() const { return dir_.str() + "disk"; }
    struct Folder {
        explicit Folder(const std::string &p) { ::mkdir(p.c_str(), 0755); }
    };
    TempDir dir_;
    Folder folder_{dir_.str() + "disk"};
    bool mounted_ = false;
    std::string why_;
};
