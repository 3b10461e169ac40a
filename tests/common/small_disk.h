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
    // On a fresh folder of its own.
    explicit SmallDisk(std::size_t bytes) : SmallDisk(bytes, std::string()) {}
    // Over an existing folder (a program directory's Temp/), hiding what it held until the end.
    SmallDisk(std::size_t bytes, const std::string &over)
        : point_(over.empty() ? dir_.str() + "disk" : over) {
        if (over.empty())
            ::mkdir(point_.c_str(), 0755);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small tmpfs (") + std::strerror(errno) +
                   "); run as root to test a full disk";
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(point_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    // The mounted folder, with a trailing "/".
    std::string str() const { return point_ + "/"; }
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
        const off_t keep = size > static_cast<off_t>(left) ? size - static_cast<off_t>(left) : 0;
        if (::ftruncate(fd, keep) != 0) {
            // the disk stays full: a test that needed room fails on its own check
        }
        ::close(fd);
    }
    // Frees what fillLeaving() took.
    void free() { ::unlink((str() + ".filler").c_str()); }

private:
    TempDir dir_;
    std::string point_;
    bool mounted_ = false;
    std::string why_;
};
