// What the note tests share: a fresh temporary directory to run in, the test machine in
// mode 25 with a palette whose note and ink colours are known, and file helpers.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "postit/notefile.h"

namespace notes_test {

constexpr int kPaper = 14;  // the only yellow entry of the test palette
constexpr int kInk = 7;     // the only dark one
// The note's origin in 640 x 480.
constexpr int kX = 219;
constexpr int kY = 139;

// The first tick of the given time of day plus a few seconds.
inline std::int32_t tick_at(int hour, int minute) {
    std::int64_t second = hour * 3600 + minute * 60 + 5;
    return static_cast<std::int32_t>((second * 1193180 + 65535) / 65536);
}

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
}

// While it lives, the process may open no file more (a descriptor limit at the lowest free
// one): opening a directory or a note fails as after days of leaking, or as on some disk errors.
class NoFileLeft {
public:
    NoFileLeft() {
        getrlimit(RLIMIT_NOFILE, &old_);
        const int lowest_free = dup(0);
        if (lowest_free < 0) return;
        close(lowest_free);
        rlimit none = old_;
        none.rlim_cur = static_cast<rlim_t>(lowest_free);
        limited_ = setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~NoFileLeft() {
        if (limited_) setrlimit(RLIMIT_NOFILE, &old_);
    }
    NoFileLeft(const NoFileLeft&) = delete;
    NoFileLeft& operator=(const NoFileLeft&) = delete;
    bool limited() const { return limited_; }

private:
    rlimit old_{};
    bool limited_ = false;
};

class NotesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/marvilon-notes-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        for (int num = 0; num < 8; ++num) notefile_forget(num);
        notefile_set_fault(NotefileFault::none);
        notefile_unprotect_all();
    }

    void TearDown() override {
        postit_set_view_hook(nullptr);
        postit_set_recovery_hook(nullptr);
        notefile_set_fault(NotefileFault::none);
        notefile_unprotect_all();
        for (int num = 0; num < 8; ++num) notefile_forget(num);
        if (tm_active()) tm_stop();
        std::filesystem::current_path(old_dir_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The machine in 640 x 480; every entry grey but one yellow and one near-black.
    void start_graphics(std::int32_t start_tick = tick_at(9, 5)) {
        TmOptions options;
        options.start_tick = start_tick;
        tm_start(options);
        fg_setmode(25);
        std::vector<unsigned char> rgb(768, 40);
        rgb[kPaper * 3 + 0] = 63;
        rgb[kPaper * 3 + 1] = 63;
        rgb[kPaper * 3 + 2] = 0;
        rgb[kInk * 3 + 0] = 2;
        rgb[kInk * 3 + 1] = 2;
        rgb[kInk * 3 + 2] = 2;
        fg_setdacs(rgb.data());
    }

    std::filesystem::path dir_;
    std::filesystem::path old_dir_;
};

}  // namespace notes_test
