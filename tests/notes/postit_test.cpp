// The note editor on the test machine: typing, wrapping, rubout, the limits, the colours and
// the note file it leaves.
#include "postit/postit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"
#include "platform/test/testmachine.h"
#include "postit/notefile.h"

namespace notes_test {
namespace {

// The screen as it was with the note finished, before the dissolve.
std::vector<unsigned char> seen;
void keep_screen() { seen.assign(tm_framebuffer(), tm_framebuffer() + tm_width() * tm_height()); }

constexpr int kBackspace = 8;
constexpr int kEscape = 27;
constexpr int kLeftScan = 75;

class PostitTest : public NotesTest {
protected:
    void SetUp() override {
        NotesTest::SetUp();
        seen.clear();
        postit_set_view_hook(keep_screen);
    }

    static unsigned char at(int px, int py) { return seen[py * 640 + px]; }

    // The ink pixels of a character cell, column and line counted from 0, as 64 bits.
    static std::uint64_t cell(int column, int line) {
        int xt = kX + 5 + column * 8;
        int yt = kY + 30 + line * 10;
        std::uint64_t bits = 0;
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                bits = bits << 1 | (at(xt + col, yt - 7 + row) == kInk ? 1u : 0u);
            }
        }
        return bits;
    }

    // The glyph the kit draws for c, printed alone on a clean note.
    static std::uint64_t glyph(char c) {
        std::vector<unsigned char> keep = seen;
        fg_setcolor(kPaper);
        fg_rect(0, 15, 0, 15);
        fg_setcolor(kInk);
        fg_justify(-1, -1);
        fg_move(0, 7);
        fg_print(&c, 1);
        std::uint64_t bits = 0;
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                bits = bits << 1 | (tm_pixel(col, row) == kInk ? 1u : 0u);
            }
        }
        seen = keep;
        return bits;
    }

    // Nothing was drawn outside the note: the screen there is still colour 0.
    static bool inside_note_only() {
        for (int py = 0; py < 480; ++py) {
            for (int px = 0; px < 640; ++px) {
                bool in = px >= kX && px <= kX + 200 && py >= kY && py <= kY + 200;
                if (!in && at(px, py) != 0) return false;
            }
        }
        return true;
    }

    static std::string stamp() { return "  9: 5\r\n"; }
};

TEST_F(PostitTest, EscapeAtOnceSavesOnlyTheTimeStamp) {
    struct Case {
        int hour, minute;
        const char* file;
    };
    for (Case c : {Case{9, 5, " 9: 5\r\n"}, Case{13, 45, "13:45\r\n"}, Case{0, 0, " 0: 0\r\n"},
                   Case{23, 59, "23:59\r\n"}}) {
        start_graphics(tick_at(c.hour, c.minute));
        tm_key(kEscape);
        postit(2);
        EXPECT_EQ(read_file("mess2.txt"), std::string(" ") + c.file) << c.hour << ":" << c.minute;
        tm_stop();
    }
}

TEST_F(PostitTest, DrawsTheNoteInThePaletteColoursAndDissolvesToInk) {
    start_graphics();
    tm_type("Hi");
    tm_key(kEscape);
    postit(0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(at(kX, kY), kPaper);
    EXPECT_EQ(at(kX + 199, kY + 199 - 30), kPaper);
    EXPECT_EQ(at(kX - 1, kY), 0);
    EXPECT_EQ(at(kX + 200, kY + 100), 0);
    // The turned-down corner, from (x + 180, y + 200) to (x + 200, y + 180).
    for (int d : {0, 10, 20}) EXPECT_EQ(at(kX + 180 + d, kY + 200 - d), kInk) << d;
    EXPECT_EQ(at(kX + 179, kY + 200), 0);
    // The dissolve leaves the whole screen in the ink colour.
    for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(tm_framebuffer()[i], kInk) << i;
    EXPECT_EQ(cell(0, 0), glyph('H'));
    EXPECT_EQ(cell(1, 0), glyph('i'));
    // The help lines stand on the two lines above the first line of text.
    const std::string help[2] = {"Press 'ESC' to return", "(5 min. time limit)"};
    for (int line = 0; line < 2; ++line) {
        for (int column = 0; column < static_cast<int>(help[line].size()); ++column) {
            EXPECT_EQ(cell(column, line - 2), glyph(help[line][column])) << line << column;
        }
    }
    EXPECT_TRUE(inside_note_only());
}

TEST_F(PostitTest, NoteStandsInTheMiddleOfEveryMode) {
    struct Case {
        int mode, x, y;
    };
    for (Case c : {Case{25, 219, 139}, Case{22, 59, 19}, Case{19, 59, 0}}) {
        start_graphics();
        fg_setmode(c.mode);
        std::vector<unsigned char> rgb(768, 40);
        rgb[kPaper * 3 + 2] = 0;
        fg_setdacs(rgb.data());  // only the paper is yellowish now
        tm_key(kEscape);
        postit(0);
        int width = tm_width();
        auto pixel = [&](int px, int py) { return seen[py * width + px]; };
        EXPECT_EQ(pixel(c.x, c.y), kPaper) << c.mode;
        EXPECT_EQ(pixel(c.x + 199, c.y + 150), kPaper) << c.mode;
        EXPECT_NE(pixel(c.x - 1, c.y + 100), kPaper) << c.mode;
        EXPECT_NE(pixel(c.x + 200, c.y + 100), kPaper) << c.mode;
        if (c.y > 0) {
            EXPECT_NE(pixel(c.x + 100, c.y - 1), kPaper) << c.mode;
        }
        if (c.y + 200 < tm_height()) {
            EXPECT_NE(pixel(c.x + 100, c.y + 200), kPaper) << c.mode;
        }
        tm_stop();
    }
}

TEST_F(PostitTest, FileHoldsTheTextWithCrLfWhereEnterWasPressed) {
    start_graphics();
    tm_type("Dear Bob,\r\rBack at 3. ~!");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "Dear Bob,\r\n\r\nBack at 3. ~!" + stamp());
}

TEST_F(PostitTest, OtherKeysAreIgnored) {
    start_graphics();
    tm_type("a");
    tm_key(0, 72);  // Up arrow
    tm_key(9);      // Tab
    tm_key(31);     // the last control code
    tm_key(127);    // Delete, no character of the note
    tm_key(200);
    tm_type("b");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "ab" + stamp());
    EXPECT_EQ(cell(1, 0), glyph('b'));
}

TEST_F(PostitTest, RuboutAtTheFirstColumnGoesToTheLastColumnOfTheLineAbove) {
    for (int scan : {0, kLeftScan}) {
        start_graphics();
        // Backspace on an empty note does nothing.
        scan ? tm_key(0, scan) : tm_key(kBackspace);
        tm_type("ab\r");
        scan ? tm_key(0, scan) : tm_key(kBackspace);  // rubs out the line end
        tm_type("c");  // lands in the last column of line 1, which is full: it wraps
        tm_key(kEscape);
        postit(0);
        EXPECT_EQ(read_file("mess0.txt"), "abc" + stamp()) << scan;
        EXPECT_EQ(cell(0, 0), glyph('a'));
        EXPECT_EQ(cell(1, 0), glyph('b'));
        EXPECT_EQ(cell(23, 0), 0u);
        EXPECT_EQ(cell(0, 1), glyph('c'));
        tm_stop();
    }
}

TEST_F(PostitTest, RuboutBlanksTheLastCellOfTheLineAbove) {
    start_graphics();
    tm_type("abcdefghijklmnopqrstuvwx");  // a word filling line 1 breaks there
    tm_key(kBackspace);
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "abcdefghijklmnopqrstuvw" + stamp());
    EXPECT_EQ(cell(22, 0), glyph('w'));
    EXPECT_EQ(cell(23, 0), 0u);
    EXPECT_EQ(cell(0, 1), 0u);
}

TEST_F(PostitTest, UnfinishedWordMovesToTheNextLine) {
    start_graphics();
    tm_type("aaaaaaaaaaaaaaaaaaaa bcd");  // "bcd" ends in the 24th column
    tm_type("e");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "aaaaaaaaaaaaaaaaaaaa bcde" + stamp());
    EXPECT_EQ(cell(19, 0), glyph('a'));
    for (int column = 20; column < 24; ++column) EXPECT_EQ(cell(column, 0), 0u) << column;
    EXPECT_EQ(cell(0, 1), glyph('b'));
    EXPECT_EQ(cell(1, 1), glyph('c'));
    EXPECT_EQ(cell(2, 1), glyph('d'));
    EXPECT_EQ(cell(3, 1), glyph('e'));
}

TEST_F(PostitTest, SpaceInTheLastColumnJustStartsTheNextLine) {
    start_graphics();
    tm_type("aaaaaaaaaaaaaaaaaaaaaaa b");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "aaaaaaaaaaaaaaaaaaaaaaa b" + stamp());
    EXPECT_EQ(cell(22, 0), glyph('a'));
    EXPECT_EQ(cell(0, 1), glyph('b'));
}

// A word as long as a line, or longer, is broken at the line's end and stays on the note.
TEST_F(PostitTest, LongWordsBreakAtTheEndOfTheLine) {
    struct Case {
        const char* text;
        int line, column;  // where its last character stands
    };
    for (Case c : {Case{"abcdefghijklmnopqrstuvwxyz1234", 1, 5},
                   Case{"aaaaaaaa abcdefghijklmnopqrstuvwxyz1234", 2, 5},
                   Case{"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", 2, 3}}) {
        start_graphics();
        tm_type(c.text);
        tm_key(kEscape);
        postit(0);
        EXPECT_EQ(read_file("mess0.txt"), c.text + stamp());
        std::string text = c.text;
        EXPECT_EQ(cell(c.column, c.line), glyph(text.back())) << text;
        EXPECT_EQ(cell(c.column + 1, c.line), 0u) << text;
        EXPECT_TRUE(inside_note_only()) << text;
        tm_stop();
    }
}

TEST_F(PostitTest, TheThreeHundredNinetyNinthCharacterEndsTheNote) {
    start_graphics();
    std::string text;
    for (int i = 0; i < 400; ++i) text += (i % 5 == 4) ? ' ' : static_cast<char>('a' + i % 7);
    tm_type(text.c_str());
    postit(0);
    EXPECT_NE(con_kbhit(), 0);  // the 400th key is still waiting
    EXPECT_EQ(read_file("mess0.txt"), text.substr(0, 399) + stamp());
    EXPECT_TRUE(inside_note_only());
}

TEST_F(PostitTest, LastLineTakesNoEnterAndOverwritesItsLastCell) {
    start_graphics();
    tm_type("\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r");  // to line 17
    tm_type("\rabcdefghijklmnopqrstuvwxyzQ\r");
    tm_key(kEscape);
    postit(0);
    std::string lines;
    for (int i = 0; i < 16; ++i) lines += "\r\n";
    EXPECT_EQ(read_file("mess0.txt"), lines + "abcdefghijklmnopqrstuvwxyzQ" + stamp());
    EXPECT_EQ(cell(22, 16), glyph('w'));
    // The last cell holds every glyph drawn over it and a piece of the turned-down corner;
    // each cursor drawn there and taken away again takes the box's pixels with it.
    std::uint64_t corner = 0;
    for (int col = 1; col < 8; ++col) corner |= 1ull << (63 - ((8 - col) * 8 + col));
    const std::uint64_t box = 0xFF000000000000FFull | 0x8080808080808080ull;
    EXPECT_EQ(cell(23, 16), (glyph('x') | glyph('y') | glyph('z') | glyph('Q') | corner) & ~box);
    EXPECT_TRUE(inside_note_only());
}

TEST_F(PostitTest, ClosesByItselfAfterAboutFiveMinutes) {
    // (clock - start) / 18 must pass 303: 304 * 18 ticks, also when midnight falls inside.
    struct Case {
        std::int32_t start;
        const char* typed;  // early in the note, or nothing at all
    };
    for (Case c : {Case{1000, "late"}, Case{1573040 - 2000, "late"}, Case{1000, ""},
                   Case{1573040 - 2000, ""}}) {
        std::int32_t start = c.start;
        start_graphics(start);
        tm_type(c.typed, start + 100);
        tm_key(kEscape, 0, start + 30000);  // ends a note whose limit never comes
        std::int32_t before = tm_ticks();
        postit(0);
        std::int32_t waited = tm_ticks() - before;
        EXPECT_GE(waited, 304 * 18) << start << c.typed;
        EXPECT_LE(waited, 304 * 18 + 40) << start << c.typed;
        std::string file = read_file("mess0.txt");
        EXPECT_EQ(file.substr(0, file.size() - 8), c.typed) << start;
        EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << start;
        tm_stop();
    }
}

// The machine held up while a note is open (the process stopped, a laptop's lid closed for a
// night): the keys typed meanwhile go into the note, and the time it stood still does not
// count towards the limit.
std::int32_t hold_from = 0;
std::int32_t hold_ticks = 0;
void hold_up_once() {
    if (hold_ticks > 0 && tm_ticks() >= hold_from) {
        const std::int32_t ticks = hold_ticks;
        hold_ticks = 0;
        tm_advance_ticks(ticks);
    }
}

TEST_F(PostitTest, TimeTheMachineWasHeldUpDoesNotCount) {
    for (std::int32_t hold : {1092, 10920, 9 * 65543}) {  // a minute, ten minutes, a night
        const std::int32_t start = 1000;
        start_graphics(start);
        tm_type("before", start + 100);
        tm_type(" during", start + 200);  // typed while the machine stood still
        tm_key(kEscape, 0, start + 30000 + hold);  // ends a note whose limit never comes
        hold_from = start + 150;
        hold_ticks = hold;
        tm_on_poll(hold_up_once);
        const std::int32_t before = tm_ticks();
        postit(0);
        const std::int32_t waited = tm_ticks() - before - hold;
        tm_on_poll(nullptr);
        const std::string file = read_file("mess0.txt");
        EXPECT_EQ(file.substr(0, file.size() - 8), "before during") << hold;
        EXPECT_GE(waited, 304 * 18) << hold;
        EXPECT_LE(waited, 304 * 18 + 40) << hold;
        EXPECT_EQ(tm_keys_left(), 1) << hold;  // only the Escape the limit made unneeded
        tm_stop();
    }
}

TEST_F(PostitTest, QuitFromOutsideSavesTheNoteBeingTyped) {
    EXPECT_EXIT(
        {
            start_graphics();
            machine_request_quit(0);
            postit(4);
            std::exit(3);  // not reached: the first key wait ends the program
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("mess4.txt"), stamp());
}

TEST_F(PostitTest, QuitAfterTheNoteSavesNothingMore) {
    EXPECT_EXIT(
        {
            start_graphics();
            tm_key(kEscape);
            postit(4);
            std::remove("mess4.txt");
            machine_request_quit(0);
            machine_pump(0);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists("mess4.txt"));
}

// colors over whole palettes; -1 shows an output that was not written.
TEST(Colors, PicksTheYellowestAndDarkestEntries) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::array<int, 3>>> entries;  // over a grey (40,40,40)
        int yellow, black;
    };
    const std::vector<Case> cases = {
        {"grey only: yellowness 40 beats 0 at entry 0, darkness 120 never beats 120", {}, 0, -1},
        {"yellow and black, ties go to the lowest entry",
         {{9, {63, 63, 0}}, {30, {63, 63, 0}}, {12, {0, 0, 0}}, {200, {0, 0, 0}}},
         9,
         12},
        {"yellowness is red + green - blue", {{5, {63, 0, 0}}, {6, {50, 50, 40}}}, 5, 5},
        {"darkness just under the start", {{77, {39, 40, 40}}}, 0, 77},
    };
    for (const Case& c : cases) {
        tm_start();
        fg_setmode(19);
        std::vector<unsigned char> rgb(768, 40);
        for (const auto& [entry, color] : c.entries) {
            for (int k = 0; k < 3; ++k) rgb[entry * 3 + k] = static_cast<unsigned char>(color[k]);
        }
        fg_setdacs(rgb.data());
        int yellow = -1;
        int black = -1;
        colors(&yellow, &black);
        EXPECT_EQ(yellow, c.yellow) << c.what;
        EXPECT_EQ(black, c.black) << c.what;
        tm_stop();
    }
}

TEST(Colors, BluePaletteLeavesTheYellowOutputUnwritten) {
    tm_start();
    fg_setmode(19);
    std::vector<unsigned char> rgb(768, 0);
    for (int entry = 0; entry < 256; ++entry) rgb[entry * 3 + 2] = 63;
    fg_setdacs(rgb.data());
    int yellow = -1;
    int black = -1;
    colors(&yellow, &black);
    EXPECT_EQ(yellow, -1);
    EXPECT_EQ(black, 0);
    tm_stop();
}

}  // namespace
}  // namespace notes_test
