// The real audio device played into a file: SDL's disk driver, or ALSA's file plugin behind the
// board's own ALSA output. What reached the device is what the file holds, and a file that may
// grow no further is a device gone away.
#pragma once
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

inline long heard(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// The largest file this process may write; beyond it a write fails (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t most) {
        getrlimit(RLIMIT_FSIZE, &before_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit now = before_;
        now.rlim_cur = most;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    void (*old_handler_)(int) = nullptr;
};
