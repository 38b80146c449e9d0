// fsync of the notes tests: the call of the C library goes through here, is noted with the
// file's name of the moment and then done.
#include "synced.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace notes_test {
namespace {

std::vector<std::string>& names() {
    static std::vector<std::string> flushed;
    return flushed;
}

}  // namespace

const std::vector<std::string>& synced_names() { return names(); }
void clear_synced_names() { names().clear(); }

}  // namespace notes_test

extern "C" int fsync(int fd) {
    char link[64] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096] = {};
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        const std::string name(path, static_cast<std::size_t>(n));
        notes_test::names().push_back(name.substr(name.rfind('/') + 1));
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}
