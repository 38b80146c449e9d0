// The note file's safe save: a note that cannot be saved is kept for the replay, and a save cut
// short never spoils the note file already there.
#include "postit/notefile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "marvilon/getmess.h"
#include "notes_fixture.h"
#include "platform/test/testmachine.h"
#include "postit/postit.h"
#include "synced.h"

namespace notes_test {
namespace {

constexpr int kEscape = 27;

class NotefileTest : public NotesTest {
protected:
    // A visitor types text and presses Escape: note num.
    void leave_note(int num, const char* text) {
        start_graphics();
        tm_type(text);
        tm_key(kEscape);
        postit(num);
        tm_stop();
    }

    // The replay of notes 0 .. n - 1 as the terminal's standard output and text grid show it.
    static std::string replay_text(int n) {
        tm_start();
        getmess(n);
        std::string all;
        for (int row = 1; row <= 25; ++row) all += tm_text_row(row) + "|";
        tm_stop();
        return all;
    }

    static bool temp_files_left() {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            if (entry.path().extension() == ".tmp") return true;
        }
        return false;
    }
};

TEST_F(NotefileTest, ReplacesAnOlderNoteFileWhole) {
    write_file("mess0.txt", std::string(5000, 'z'));
    leave_note(0, "new");
    EXPECT_EQ(read_file("mess0.txt"), "new  9: 5\r\n");
    EXPECT_EQ(postit_unsaved(0), nullptr);
    EXPECT_FALSE(temp_files_left());
}

// A power cut right after the save leaves the whole note: its bytes are on the disk before it
// takes the name, and the new name is on the disk after.
TEST_F(NotefileTest, NoteIsOnTheDiskBeforeItTakesItsName) {
    const std::string dir = std::filesystem::current_path().filename().string();
    clear_synced_names();
    leave_note(0, "");  // nothing typed: no recovery file is written nor removed
    EXPECT_EQ(read_file("mess0.txt"), "  9: 5\r\n");
    EXPECT_EQ(synced_names(), (std::vector<std::string>{"mess0.txt.tmp", dir}));
}

// However the save fails, the note stays in memory, nothing half-written is left behind and
// the replay shows the note with a word that it is not on the disk.
TEST_F(NotefileTest, NoteThatCannotBeSavedIsKeptAndReplayed) {
    struct Case {
        const char* what;
        void (*arrange)();
    };
    const Case cases[] = {
        {"a write fails", [] { notefile_set_fault(NotefileFault::write_fails); }},
        {"the note file's name is taken by a directory",
         [] { std::filesystem::create_directory("mess0.txt"); }},
        {"the temporary file's name is taken by a directory",
         [] { std::filesystem::create_directory("mess0.txt.tmp"); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        std::string own = "case" + std::to_string(number++);
        std::filesystem::create_directory(own);
        std::filesystem::current_path(own);
        c.arrange();
        leave_note(0, "Call me back");
        ASSERT_NE(postit_unsaved(0), nullptr) << c.what;
        EXPECT_STREQ(postit_unsaved(0), "Call me back  9: 5\r\n") << c.what;
        EXPECT_FALSE(std::filesystem::is_regular_file("mess0.txt")) << c.what;
        EXPECT_FALSE(std::filesystem::is_regular_file("mess0.txt.tmp")) << c.what;
        std::string shown = replay_text(1);
        EXPECT_NE(shown.find("MESSAGE #1:"), std::string::npos) << c.what;
        EXPECT_NE(shown.find("Call me back  9: 5"), std::string::npos) << c.what;
        EXPECT_NE(shown.find("(This note could not be saved as mess0.txt.)"), std::string::npos)
            << c.what;
        notefile_set_fault(NotefileFault::none);
        notefile_forget(0);
        std::filesystem::current_path("..");
    }
}

// A board ended from outside before its replay still gives the owner the note it could not
// save, on standard error as it exits; a note the replay showed is not written again.
TEST_F(NotefileTest, UnsavedNoteNeverReplayedIsWrittenAtExit) {
    EXPECT_EXIT(
        {
            notefile_set_fault(NotefileFault::write_fails);
            leave_note(0, "Call me back");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "note 0 could not be saved as mess0.txt; it read:\nCall me back  9: 5");
    EXPECT_EXIT(
        {
            notefile_set_fault(NotefileFault::write_fails);
            leave_note(0, "Call me back");
            replay_text(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(NotefileTest, UnsavedNoteIsShownInsteadOfAnOlderFile) {
    write_file("mess1.txt", "From last week\r\n 8: 0\r\n");
    notefile_set_fault(NotefileFault::write_fails);
    leave_note(1, "Today");
    EXPECT_EQ(read_file("mess1.txt"), "From last week\r\n 8: 0\r\n");
    std::string shown = replay_text(2);
    EXPECT_EQ(shown.find("From last week"), std::string::npos);
    EXPECT_NE(shown.find("Today  9: 5"), std::string::npos);
    EXPECT_NE(shown.find("MESSAGE #2:"), std::string::npos);
}

TEST_F(NotefileTest, SaveCutShortLeavesThePreviousFileWhole) {
    write_file("mess0.txt", "old note\r\n 1: 2\r\n");
    notefile_set_fault(NotefileFault::stop_before_rename);
    leave_note(0, "new note");
    EXPECT_EQ(read_file("mess0.txt"), "old note\r\n 1: 2\r\n");
    EXPECT_EQ(read_file("mess0.txt.tmp"), "new note  9: 5\r\n");

    // The next save over the left-over temporary file goes through and forgets the copy.
    notefile_set_fault(NotefileFault::none);
    leave_note(0, "newer");
    EXPECT_EQ(read_file("mess0.txt"), "newer  9: 5\r\n");
    EXPECT_EQ(postit_unsaved(0), nullptr);
    EXPECT_FALSE(temp_files_left());
}

TEST_F(NotefileTest, TemporaryFileLinkIsNotFollowed) {
    write_file("victim", "keep me");
    std::filesystem::create_symlink("victim", "mess0.txt.tmp");
    leave_note(0, "note");
    EXPECT_EQ(read_file("victim"), "keep me");
    EXPECT_EQ(read_file("mess0.txt"), "note  9: 5\r\n");
}

// A real full disk: a tiny tmpfs filled to the last block. Needs the right to mount.
TEST_F(NotefileTest, FullDiskKeepsTheNote) {
    std::filesystem::create_directory("small");
    if (mount("tmpfs", "small", "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    std::filesystem::current_path("small");
    {
        std::FILE* fill = std::fopen("fill", "wb");
        ASSERT_NE(fill, nullptr);
        std::string block(1024, 'f');
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
        // Whatever is left of the last block goes too.
        std::FILE* rest = std::fopen("rest", "wb");
        if (rest != nullptr) {
            while (std::fputc('r', rest) != EOF && std::fflush(rest) == 0) {
            }
            std::fclose(rest);
        }
    }
    leave_note(0, "Disk full");
    bool saved = std::filesystem::exists("mess0.txt");
    std::filesystem::current_path("..");
    umount("small");
    EXPECT_FALSE(saved);
    ASSERT_NE(postit_unsaved(0), nullptr);
    EXPECT_STREQ(postit_unsaved(0), "Disk full  9: 5\r\n");
}

// Run by SaveOnADiskThatFailsACall in a child of this program with the failing disk loaded
// (tests/tools/failing_io.cpp): a note saved in the folder it names, and whether it had to be
// kept in memory.
TEST_F(NotefileTest, NoteOnAFailingDisk) {
    const char* folder = std::getenv("NOTES_ON_FAILING_DISK");
    if (folder == nullptr) GTEST_SKIP() << "run by SaveOnADiskThatFailsACall";
    std::filesystem::current_path(folder);
    leave_note(0, "Call me back");
    write_file("kept", postit_unsaved(0) != nullptr ? "in memory" : "saved");
}

// The note's save on a disk that fails one kind of call on the note's temporary file: a write
// cut short, or cut by a signal, still saves the note whole; a write, flush, close or rename
// that fails keeps it in memory, and in its recovery file, whole, for the next start.
TEST_F(NotefileTest, SaveOnADiskThatFailsACall) {
    struct Case {
        const char* disk;
        bool saved;
    };
    const Case cases[] = {
        {"FAIL_CALL=write FAIL_SHORT=1 FAIL_ALL=1", true},
        {"FAIL_CALL=write FAIL_ERRNO=4", true},
        {"FAIL_CALL=write FAIL_ERRNO=28 FAIL_ALL=1", false},
        {"FAIL_CALL=fsync", false},
        {"FAIL_CALL=close FAIL_ERRNO=122", false},
        {"FAIL_CALL=rename", false},
    };
    const std::string note = "Call me back  9: 5\r\n";
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        const std::string folder = dir_.string() + "/" + std::to_string(round++);
        std::filesystem::create_directory(folder);
        const std::string command =
            "NOTES_ON_FAILING_DISK='" + folder +
            "' ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 LD_PRELOAD=" FAILING_IO
            " FAIL_NAME=mess0.txt " +
            c.disk + " /proc/" + std::to_string(getpid()) +
            "/exe --gtest_filter=NotefileTest.NoteOnAFailingDisk >'" + folder +
            "/said' 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(folder + "/said");
        EXPECT_EQ(read_file(folder + "/kept"), c.saved ? "saved" : "in memory");
        if (c.saved) {
            EXPECT_EQ(read_file(folder + "/mess0.txt"), note);
            EXPECT_FALSE(std::filesystem::exists(folder + "/mess0.rec"));
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder + "/mess0.txt"));
            EXPECT_EQ(read_file(folder + "/mess0.rec"), note);
        }
    }
}

}  // namespace
}  // namespace notes_test
