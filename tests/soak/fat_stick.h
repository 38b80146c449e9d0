// A FAT USB stick for the tests: an image made with mkfs.vfat and mounted through fusefat, as a
// desktop without the kernel's FAT driver mounts one. It has no hard links, no rename that
// refuses to replace on request, no permissions to change, and names that ignore case; with
// fusefat 0.3 (Debian 13, Ubuntu 24.04) a plain rename does not replace a file either. mount() is
// false where the tools, FUSE or the right to mount are missing (the test is then skipped).
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class FatStick {
public:
    FatStick() = default;
    FatStick(const FatStick&) = delete;
    FatStick& operator=(const FatStick&) = delete;
    ~FatStick() {
        if (mounted_) {
            // fusermount3 with FUSE 3 (fusefat of Debian 13 and Ubuntu 24.04), fusermount with
            // FUSE 2, umount as root.
            const std::string unmount = "fusermount3 -u '" + dir_ +
                                        "' 2>/dev/null || fusermount -u '" + dir_ +
                                        "' 2>/dev/null || umount '" + dir_ + "'";
            if (std::system(unmount.c_str()) != 0)
                std::fprintf(stderr, "cannot unmount %s\n", dir_.c_str());
        }
        if (!dir_.empty()) rmdir(dir_.c_str());
        if (!image_.empty()) unlink(image_.c_str());
    }

    bool mount() {
        if (access("/dev/fuse", R_OK | W_OK) != 0 ||
            std::system("command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null") != 0)
            return false;
        char dir[] = "/tmp/marvilon-fat-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        dir_ = dir;
        image_ = dir_ + ".img";
        const std::string make = "truncate -s 8M '" + image_ + "' && mkfs.vfat '" + image_ +
                                 "' >/dev/null && fusefat -o rw+ '" + image_ + "' '" + dir_ +
                                 "' >/dev/null 2>&1";
        mounted_ = std::system(make.c_str()) == 0;
        return mounted_;
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string image_;
    bool mounted_ = false;
};
