// The note replay on the test machine: headers, the word wrap, the blue text, the key between
// notes, and note files that are missing or odd.
#include "marvilon/getmess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "notes_fixture.h"
#include "platform/console.h"
#include "platform/test/testmachine.h"

namespace notes_test {
namespace {

class GetmessTest : public NotesTest {
protected:
    void SetUp() override {
        NotesTest::SetUp();
        tm_start();
    }

    // The text grid's rows down to the last one written, each without trailing spaces.
    static std::string screen() {
        std::string all;
        std::string pending;
        for (int row = 1; row <= 25; ++row) {
            std::string line = tm_text_row(row);
            line.erase(line.find_last_not_of(' ') + 1);
            pending += line + "\n";
            if (!line.empty()) {
                all += pending;
                pending.clear();
            }
        }
        return all;
    }

    static int count(const std::string& text, const std::string& piece) {
        int found = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
            ++found;
        }
        return found;
    }
};

TEST_F(GetmessTest, OneNoteHasItsHeaderAndTextOnBlueAndNoPrompt) {
    write_file("mess0.txt", "Hello there\r\n 9: 5\r\n");
    getmess(1);
    EXPECT_EQ(tm_stdout(), "\nMESSAGE #1:\n\t\n\t\n\t");
    EXPECT_EQ(screen(), "\nMESSAGE #1:\n        Hello there\n         9: 5\n");
    EXPECT_EQ(tm_text_bg(9, 3), 1);
    EXPECT_EQ(tm_text_bg(19, 3), 1);
    EXPECT_EQ(tm_text_bg(1, 2), 0);
    // Background black again after the note.
    con_cputs("x");
    EXPECT_EQ(tm_text_bg(tm_cursor_column() - 1, tm_cursor_row()), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
}

TEST_F(GetmessTest, WaitsForOneKeyBetweenNotesButNotAfterTheLast) {
    // mess3.txt is no note of this run (one of an earlier run that could not be moved aside).
    for (int i = 0; i < 4; ++i) write_file("mess" + std::to_string(i) + ".txt", "n 9: 5\r\n");
    tm_key('a', 0, 500);
    tm_key(0, 75, 900);  // an arrow key is one key press, whatever it sends
    getmess(3);
    EXPECT_EQ(count(tm_stdout(), "\nPress key for next message...\n"), 2);
    EXPECT_EQ(count(tm_stdout(), "MESSAGE #"), 3);
    const std::string prompt = "\nPress key for next message...\n";
    EXPECT_EQ(tm_stdout().substr(tm_stdout().rfind(prompt) + prompt.size()),
              "\nMESSAGE #3:\n\t\n\t");
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
    EXPECT_GE(tm_ticks(), 900);
    EXPECT_EQ(con_kbhit(), 0);
}

TEST_F(GetmessTest, MissingNoteFileHasNoHeaderNorPrompt) {
    write_file("mess0.txt", "first 9: 5\r\n");
    std::filesystem::create_directory("mess1.txt");  // unreadable as a note
    write_file("mess3.txt", "fourth 9: 7\r\n");
    tm_key('a');
    getmess(4);
    EXPECT_EQ(count(tm_stdout(), "Press key"), 1);
    EXPECT_EQ(count(tm_stdout(), "MESSAGE #2"), 0);
    EXPECT_EQ(count(tm_stdout(), "MESSAGE #3"), 0);
    EXPECT_NE(tm_stdout().find("MESSAGE #4"), std::string::npos);
    EXPECT_EQ(tm_keys_left(), 0);
}

// A note file that is no file (a pipe, a device) would hold the replay for ever: skipped.
TEST_F(GetmessTest, NoteFileThatIsNoFileIsSkipped) {
    ASSERT_EQ(mkfifo("mess0.txt", 0600), 0);
    std::filesystem::create_symlink("/dev/zero", "mess1.txt");
    write_file("mess2.txt", "third 9: 7\r\n");
    getmess(3);
    EXPECT_EQ(count(tm_stdout(), "MESSAGE #"), 1);
    EXPECT_NE(tm_stdout().find("MESSAGE #3"), std::string::npos);
    EXPECT_EQ(count(tm_stdout(), "Press key"), 0);
}

TEST_F(GetmessTest, WrapsAtTheFirstSpaceAfterTwentyFiveCharacters) {
    struct Case {
        const char* what;
        std::string file;
        const char* shown;
    };
    const Case cases[] = {
        {"a word of 60 letters stays on one line",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh 9: 5\r\n",
         "\nMESSAGE #1:\n        abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh\n"
         "        9: 5\n"},
        {"short words break after 25", "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa 9: 5\r\n",
         "\nMESSAGE #1:\n        aaaa aaaa aaaa aaaa aaaa aaaa\n        aaaa aaaa 9: 5\n"},
        {"a line end keeps the count", "abcdefghijklmnopqrst\r\nuvwxy z more 9: 5\r\n",
         "\nMESSAGE #1:\n        abcdefghijklmnopqrst\n        uvwxy\n        z more 9: 5\n"},
        {"a lone LF or CR ends a line too", "one\ntwo\rthree 9: 5\r\n",
         "\nMESSAGE #1:\n        one\n        two\n        three 9: 5\n"},
        {"NUL, tab and escape bytes show as spaces", std::string("a\0b\tc\033[2Jd", 11),
         "\nMESSAGE #1:\n        a b c [2Jd\n"},
        // 0x9B is CSI to an 8-bit terminal, C2 9B the same to a UTF-8 one.
        {"C1 control bytes show as spaces", "a\2332Jb\302\233c\351",
         "\nMESSAGE #1:\n        a 2Jb\xc2 c\xe9\n"},
    };
    for (const Case& c : cases) {
        tm_stop();
        tm_start();
        write_file("mess0.txt", c.file);
        getmess(1);
        EXPECT_EQ(screen(), c.shown) << c.what;
    }
}

// A note file that is there but cannot be read (a disk error; here a plain file of the kernel
// whose every read fails), or opened (no descriptor left), is named under its number, not
// passed over as if there were none.
TEST_F(GetmessTest, NoteFileThatCannotBeReadIsNamed) {
    std::filesystem::create_symlink("/proc/self/mem", "mess0.txt");
    write_file("mess1.txt", "second 9: 7\r\n");
    tm_key('a');
    getmess(2);
    EXPECT_EQ(tm_stdout(),
              "\nMESSAGE #1:\n\t(This note could not be read from mess0.txt.)"
              "\nPress key for next message...\n\nMESSAGE #2:\n\t\n\t");
    EXPECT_EQ(tm_keys_left(), 0);

    tm_start();
    std::filesystem::remove("mess0.txt");
    write_file("mess0.txt", "first 9: 6\r\n");
    {
        const NoFileLeft no_file;
        ASSERT_TRUE(no_file.limited());
        getmess(1);
    }
    EXPECT_EQ(tm_stdout(), "\nMESSAGE #1:\n\t(This note could not be read from mess0.txt.)");
}

TEST_F(GetmessTest, LargeNoteFileIsReadToItsEnd) {
    std::string big;
    while (big.size() < 100000) big += std::string("word\0", 5);
    big += "END";
    write_file("mess0.txt", big);
    getmess(1);
    std::string last = tm_text_row(tm_cursor_row());
    EXPECT_NE(last.find("END"), std::string::npos) << last;
    EXPECT_EQ(count(tm_stdout(), "\n\t"), 1 + 100000 / 5 / 6);
}

}  // namespace
}  // namespace notes_test
