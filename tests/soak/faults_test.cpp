// The note's way to the disk when the disk says no: a directory that cannot be written, a
// full file system, and the program killed in the middle of a save. A note is never lost: it
// is saved whole, or kept and shown in the replay, and an older note file is never torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "marvilon/run.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "postit/notefile.h"
#include "postit/postit.h"
#include "tests/fuzz/fixtures.h"
#include "tests/soak/fat_stick.h"
#include "tests/soak/files.h"

namespace {

using soak_files::read_file;
using soak_files::write_file;

// A small board the run can use: eleven tiny pictures, no songs, an instrument bank.
void write_board() {
    std::vector<fixtures::Member> members;
    for (int i = 0; i <= 10; ++i) {
        members.push_back({"TALVIR" + std::to_string(i) + ".PCX", fixtures::pcx(16, 8), 1});
    }
    write_file("marvilon.fgi", fixtures::library(members));
    write_file("KAP.IBK", fixtures::ibk());
}

// A run with one visitor who types text; what the terminal shows at its end.
std::string run_one_note(const char* text) {
    tm_start();
    tm_key('n');
    tm_key(27, 0, 200);  // during the first slide
    tm_type(text, 210);
    tm_key(27, 0, 220);
    tm_key('q', 0, 400);
    char name[] = "marvilon";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(marvilon_main(1, argv), 0);
    EXPECT_EQ(tm_keys_left(), 0) << tm_stdout();
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += tm_text_row(row) + "\n";
    return screen;
}

// A directory on a tmpfs of its own (size_kb), made current; skipped where mounting is not
// allowed (not root, or in a container without the right).
class OwnFileSystem : public testing::Test {
protected:
    bool mount_tmpfs(int size_kb) {
        char dir[] = "/tmp/marvilon-faults-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        dir_ = dir;
        std::string options = "size=" + std::to_string(size_kb) + "k";
        if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted_ = true;
        return chdir(dir_.c_str()) == 0;
    }
    bool remount_read_only() {
        return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    void TearDown() override {
        tm_stop();
        if (chdir("/") != 0) return;
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    std::string dir_;
    bool mounted_ = false;
};

TEST_F(OwnFileSystem, ReadOnlyDirectoryKeepsTheNoteForTheReplay) {
    if (!mount_tmpfs(1024)) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    write_board();
    if (!remount_read_only()) GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
    std::string out = run_one_note("nowhere to write");
    EXPECT_EQ(read_file("mess0.txt"), "");
    ASSERT_NE(postit_unsaved(0), nullptr);
    std::size_t at = out.find("MESSAGE #1:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("nowhere to write", at), std::string::npos) << out;
}

TEST_F(OwnFileSystem, FullFileSystemKeepsTheNoteAndLeavesNoHalfFile) {
    if (!mount_tmpfs(64)) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    write_board();
    // Fill what is left, byte by byte at the end, so not even a short note fits.
    std::FILE* filler = std::fopen("filler", "wb");
    ASSERT_NE(filler, nullptr);
    std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    while (std::fputc('f', filler) != EOF && std::fflush(filler) == 0) {
    }
    std::fclose(filler);

    std::string out = run_one_note("the disk is full");
    EXPECT_EQ(read_file("mess0.txt"), "");
    EXPECT_EQ(read_file("mess0.txt.tmp"), "") << "a half-written note was left behind";
    ASSERT_NE(postit_unsaved(0), nullptr);
    std::size_t at = out.find("MESSAGE #1:");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("the disk is full", at), std::string::npos) << out;
}

// A kiosk directory on a FAT USB stick (tests/soak/fat_stick.h).
class OnAFatStick : public testing::Test {
protected:
    bool mount_stick() { return stick_.mount() && chdir(stick_.dir().c_str()) == 0; }
    void TearDown() override {
        tm_stop();
        notefile_unprotect_all();
        EXPECT_EQ(chdir("/"), 0);
    }
    FatStick stick_;
};

TEST_F(OnAFatStick, EveryRunSavesItsNotesAndKeepsTheEarlierOnes) {
    if (!mount_stick()) GTEST_SKIP() << "no FAT file system through FUSE here";
    write_board();
    write_file("MESS0.TXT", fixtures::Bytes{'D', 'O', 'S', '\r', '\n'});  // the DOS board's
    for (const char* text : {"first run", "second run"}) {
        SCOPED_TRACE(text);
        run_one_note(text);
        EXPECT_EQ(postit_unsaved(0), nullptr) << "the note was not saved";
        EXPECT_EQ(read_file("mess0.txt").rfind(text, 0), 0u);
    }
    std::string earlier;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("earlier-notes")) {
        if (entry.is_regular_file()) earlier += read_file(entry.path().string()).substr(0, 9);
    }
    // The DOS board's note and the first run's, each kept once.
    EXPECT_TRUE(earlier == "DOS\r\nfirst run" || earlier == "first runDOS\r\n") << earlier;
}

// The recovery file of a note being typed is written again and again: each write replaces the
// last, also where the stick's rename will not replace a file by itself.
TEST_F(OnAFatStick, RecoveryFileIsReplacedAtEachWrite) {
    if (!mount_stick()) GTEST_SKIP() << "no FAT file system through FUSE here";
    for (const char* text : {"Call me  9: 5\r\n", "Call me back  9: 5\r\n"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(notefile_save_recovery(0, text), 0);
        EXPECT_EQ(read_file("mess0.rec"), text);
        EXPECT_EQ(read_file("mess0.rec.tmp"), "");
    }
}

// A child saves note 0 over and over, alternating two long texts, and is killed with SIGKILL at
// a random moment; the note file left is always one of the two, whole.
TEST(KilledDuringSave, LeavesThePreviousNoteFileWhole) {
    char dir[] = "/tmp/marvilon-kill-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    const std::string texts[2] = {std::string(380, 'a'), std::string(380, 'b')};
    std::srand(12345);
    int whole = 0;
    // 25 rounds at random moments; on a disk whose flushes are slow, more rounds with longer
    // lives until at least one save has come through.
    for (int round = 0; round < 25 || (whole == 0 && round < 60); ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                tm_start();
                fg_setmode(19);
                tm_type(texts[i % 2].c_str());
                tm_key(27);
                postit(0);
                tm_stop();
            }
        }
        const int life_us = round < 25 ? 2000 + std::rand() % 40000 : 50000 * (round - 24);
        usleep(static_cast<useconds_t>(life_us));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::string file = read_file("mess0.txt");
        if (file.empty()) continue;  // killed before the first save ended
        ASSERT_EQ(file.size(), 380u + 8u) << "round " << round;
        std::string body = file.substr(0, 380);
        EXPECT_TRUE(body == texts[0] || body == texts[1]) << "round " << round << ": torn note";
        ++whole;
    }
    EXPECT_GT(whole, 0) << "the child never saved a note";
    std::string command = std::string("rm -rf '") + dir + "'";
    if (chdir("/") == 0 && std::system(command.c_str()) != 0)
        std::fprintf(stderr, "%s: failed\n", command.c_str());
}

#if defined(MARVILON_BINARY) && defined(FAILING_IO)
// The real board, with the note of an earlier run to be copied into earlier-notes/ (a rename
// that says the folder is on another disk, EXDEV, as where earlier-notes is a link to one),
// on a disk that fails the copy part way: the note stays whole where it was, no part of a
// copy is left, and the line on standard error says why. A write cut short is only slower.
// The board then ends for want of a display, having moved the notes first.
TEST(CopyOntoAFailingDisk, EarlierNoteStaysWholeWhereItWasOrMovesWhole) {
    struct Case {
        const char* copy_fault;  // the second rule of the failing disk, on the copy
        bool moved;
    };
    const Case cases[] = {
        {"FAIL2_CALL=write FAIL2_ALL=1", false},
        {"FAIL2_CALL=write FAIL2_NTH=1 FAIL2_SHORT=1", true},
        {"FAIL2_CALL=fsync", false},
        {"FAIL2_CALL=close", false},
        {"FAIL2_CALL=rename FAIL2_ERRNO=28", false},
    };
    const std::string note = "The earlier visitor\r\n 6:28\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy_fault);
        char dir[] = "/tmp/marvilon-copy-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string at = dir;
        ASSERT_EQ(chdir(dir), 0);
        write_board();
        write_file("mess0.txt", fixtures::Bytes(note.begin(), note.end()));
        const std::string command =
            "env -i PATH=/usr/bin:/bin SDL_VIDEODRIVER=none SDL_AUDIODRIVER=dummy "
            "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 UBSAN_OPTIONS=$UBSAN_OPTIONS "
            "LD_PRELOAD=" FAILING_IO " FAIL_NAME=mess0.txt FAIL_CALL=rename FAIL_ERRNO=18 "
            "FAIL2_NAME=.part " +
            std::string(c.copy_fault) + " " MARVILON_BINARY
            " --no-message </dev/null >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string said = read_file("err.txt");
        std::vector<std::string> copies;
        std::error_code ignored;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator("earlier-notes", ignored)) {
            if (e.is_regular_file()) copies.push_back(e.path().string());
        }
        if (c.moved) {
            ASSERT_EQ(copies.size(), 1u) << said;
            EXPECT_EQ(read_file(copies[0]), note);
            EXPECT_FALSE(std::filesystem::exists("mess0.txt"));
        } else {
            EXPECT_EQ(copies, std::vector<std::string>{}) << said;
            EXPECT_EQ(read_file("mess0.txt"), note);
            EXPECT_NE(said.find("marvilon: 1 note file of an earlier run could not be moved to "
                                "earlier-notes/ ("),
                      std::string::npos)
                << said;
        }
        ASSERT_EQ(chdir("/"), 0);
        std::filesystem::remove_all(at);
    }
}
#endif

}  // namespace
