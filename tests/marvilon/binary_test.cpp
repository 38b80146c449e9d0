// The real board as a script, a unit or a login shell may start it: with some of its standard
// streams closed. It runs without a display here (SDL_VIDEODRIVER names one it cannot use), so
// it opens the library, takes the directory's lock, moves the notes of an earlier run and ends
// with status 1: all it does before the slides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct KioskDir {
    fs::path path;
    KioskDir() {
        char name[] = "/tmp/marvilon-binary-XXXXXX";
        path = mkdtemp(name);
        fs::copy_file(fs::path(DEMO_DIRECTORY) / "marvilon.fgi", path / "marvilon.fgi");
    }
    ~KioskDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    void file(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
};

// The board started in dir with the descriptors of `closed` closed and the others on
// /dev/null (standard error on dir's "stderr.txt"), at most `files` files open (0: as this
// process may), and DISPLAY set to display when given; its exit status.
int run_board(const KioskDir& dir, std::initializer_list<int> closed, rlim_t files = 0,
              const char* display = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 1; ++fd) dup2(null, fd);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (null > 2) close(null);
        if (err > 2) close(err);
        for (int fd : closed) close(fd);
        if (files > 0) {
            const rlimit limit{files, files};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        unsetenv("WAYLAND_DISPLAY");
        if (display != nullptr) {
            setenv("DISPLAY", display, 1);
            unsetenv("SDL_VIDEODRIVER");
        } else {
            unsetenv("DISPLAY");
            setenv("SDL_VIDEODRIVER", "x11", 1);
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(MARVILON_BINARY, MARVILON_BINARY, "--no-message", "gone.mid", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whatever it was started without, what the board says goes nowhere but to its standard
// streams: not into the lock file or the library, which would otherwise take their
// descriptors, nor into a note.
TEST(BoardBinary, ClosedStandardStreamsTakeNoFileInTheirPlace) {
    const std::string library = slurp(fs::path(DEMO_DIRECTORY) / "marvilon.fgi");
    for (const std::initializer_list<int>& closed : {std::initializer_list<int>{1, 2}, {0, 1, 2}}) {
        std::string which;
        for (int fd : closed) which += std::to_string(fd) + " ";
        KioskDir dir;
        // An earlier run's note to move, and a MIDI file that is not there: two lines on
        // standard error before the display is looked for.
        dir.file("mess0.txt", "an earlier note\r\n 9:15\r\n");
        EXPECT_EQ(run_board(dir, closed), 1) << "closed " << which;
        EXPECT_EQ(slurp(dir.path / ".marvilon.lock"), "") << "closed " << which;
        EXPECT_EQ(slurp(dir.path / "marvilon.fgi"), library) << "closed " << which;
        std::vector<fs::path> moved;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path / "earlier-notes"))
            if (entry.is_regular_file()) moved.push_back(entry.path());
        ASSERT_EQ(moved.size(), 1u) << "closed " << which;
        EXPECT_EQ(slurp(moved[0]), "an earlier note\r\n 9:15\r\n") << "closed " << which;
    }
}

// Allowed so few files that Xlib cannot open the display, the board says so, and not that
// the desktop session may not be running.
TEST(BoardBinary, DisplayThatCannotBeOpenedForWantOfFilesSaysSo) {
#ifdef BOARD_SANITIZED
    GTEST_SKIP() << "the sanitizers' checks need more files than the board is given here";
#endif
    KioskDir dir;
    EXPECT_EQ(run_board(dir, {}, 6, ":9"), 1);
    const std::string said = slurp(dir.path / "stderr.txt");
    EXPECT_NE(said.find("marvilon: no display: the X display \":9\" in DISPLAY cannot be opened "
                        "with the few files the board may open (ulimit -n 6)"),
              std::string::npos)
        << said;
}

}  // namespace
