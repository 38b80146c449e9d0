// fsync of the notes tests: the call of the C library goes through here, is noted with the
// file's name of the moment and then done, by the next fsync there is (a failing disk loaded
// with LD_PRELOAD, or the C library's).
#include "synced.h"

#include <dlfcn.h>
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
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}
