// Loaded into a tool or the board with LD_PRELOAD: one kind of call on the files whose name
// holds FAIL_NAME fails, as a disk that is full or gives up fails it.
//   FAIL_NAME   part of the file's name (the name given to open, or either name of a rename)
//   FAIL_CALL   write, fsync, close, rename or read
//   FAIL_ERRNO  the error (a number; 5, EIO, when not set)
//   FAIL_NTH    the first call that fails, counted over the matching calls (1 when not set)
//   FAIL_ALL    set: that call and every later one fail; otherwise only that one
//   FAIL_SHORT  set: a write that would fail writes half its bytes and says so instead
// A second rule, the same names beginning FAIL2_ (FAIL2_NAME, FAIL2_CALL ...), fails another
// kind of call at the same time. Calls on other files, and every other call, go to the C
// library as they are.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMostFds = 4096;
constexpr int kRules = 2;
const char* const kPrefix[kRules] = {"FAIL_", "FAIL2_"};
// Per descriptor, the rules whose name it matches (bit r for rule r).
std::atomic<unsigned> watched[kMostFds];
std::atomic<int> calls[kRules];

const char* env(int rule, const char* name) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%s", kPrefix[rule], name);
    const char* v = std::getenv(key);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

bool name_matches(int rule, const char* path) {
    const char* part = env(rule, "NAME");
    return part != nullptr && path != nullptr && std::strstr(path, part) != nullptr;
}

unsigned rules_of(const char* path) {
    unsigned rules = 0;
    for (int r = 0; r < kRules; ++r) {
        if (name_matches(r, path)) rules |= 1u << r;
    }
    return rules;
}

void watch(int fd, const char* path) {
    if (fd >= 0 && fd < kMostFds) watched[fd].store(rules_of(path));
}

// Whether this call of the kind, on a file of these rules, fails now; errno is set when it
// does.
bool fails(unsigned rules, const char* kind) {
    for (int r = 0; r < kRules; ++r) {
        const char* call = env(r, "CALL");
        if ((rules & (1u << r)) == 0 || call == nullptr || std::strcmp(call, kind) != 0) continue;
        const char* nth_text = env(r, "NTH");
        const int nth = nth_text != nullptr ? std::atoi(nth_text) : 1;
        const int n = ++calls[r];
        if (n < nth || (n > nth && env(r, "ALL") == nullptr)) continue;
        const char* code = env(r, "ERRNO");
        errno = code != nullptr ? std::atoi(code) : EIO;
        return true;
    }
    return false;
}

bool short_writes(unsigned rules) {
    for (int r = 0; r < kRules; ++r) {
        if ((rules & (1u << r)) != 0 && env(r, "SHORT") != nullptr) return true;
    }
    return false;
}

unsigned fd_rules(int fd) { return fd >= 0 && fd < kMostFds ? watched[fd].load() : 0u; }

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    const int fd = next(path, flags, mode);
    watch(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    const int fd = next(path, flags, mode);
    watch(fd, path);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    const int fd = next(dir, path, flags, mode);
    watch(fd, path);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    const int fd = next(dir, path, flags, mode);
    watch(fd, path);
    return fd;
}

ssize_t write(int fd, const void* bytes, size_t size) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fails(fd_rules(fd), "write")) {
        // A write cut short still writes something: a single byte goes whole.
        if (short_writes(fd_rules(fd))) return next(fd, bytes, size > 1 ? size / 2 : size);
        return -1;
    }
    return next(fd, bytes, size);
}

ssize_t read(int fd, void* bytes, size_t size) {
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    if (fails(fd_rules(fd), "read")) return -1;
    return next(fd, bytes, size);
}

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    if (fails(fd_rules(fd), "fsync")) return -1;
    return next(fd);
}

int close(int fd) {
    static const auto next = real<int (*)(int)>("close");
    const bool fail = fails(fd_rules(fd), "close");
    if (fd >= 0 && fd < kMostFds) watched[fd].store(0u);
    // Linux lets the descriptor go also when close reports an error.
    const int result = next(fd);
    if (fail) return -1;
    return result;
}

int rename(const char* from, const char* to) {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (fails(rules_of(from) | rules_of(to), "rename")) return -1;
    return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (fails(rules_of(from) | rules_of(to), "rename")) return -1;
    return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static const auto next =
        real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (fails(rules_of(from) | rules_of(to), "rename")) return -1;
    return next(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
