// The text console on the test machine's grid, line input from the script, and the quit from
// outside.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/kit/machine_internal.h"
#include "platform/machine.h"
#include "platform/test/testmachine.h"

namespace {

// Writes text through the con_ calls and reads the outcome back through the tm_ probes: cell
// characters, cell colours, cursor position and captured standard output. The fixture starts a
// fresh machine before each case and stops it afterwards, so cases don't depend on one another.
// Columns and rows count from 1, while the string from tm_text_row is indexed from 0.
class Console : public ::testing::Test {
protected:
    void SetUp() override { tm_start(); }
    void TearDown() override { tm_stop(); }
};

TEST_F(Console, DirectOutputTakesTheColoursAtTheCursor) {
    con_textcolor(15);
    con_textbackground(0);
    con_clrscr();
    con_textbackground(1);
    con_gotoxy(20, 11);
    con_cputs("Do you want");
    // Column 20 is index 19 of the row string. The text is 11 characters long, so the cursor ends
    // at column 20 + 11 = 31.
    EXPECT_EQ(tm_text_row(11).substr(19, 11), "Do you want");
    EXPECT_EQ(tm_text_fg(20, 11), 15);
    EXPECT_EQ(tm_text_bg(20, 11), 1);
    EXPECT_EQ(tm_text_bg(19, 11), 0);
    EXPECT_EQ(tm_cursor_column(), 31);
    EXPECT_EQ(tm_cursor_row(), 11);
    EXPECT_EQ(tm_stdout(), "");  // direct output is not standard output
}

TEST_F(Console, ClearFillsTheBackgroundAndHomesTheCursor) {
    con_gotoxy(5, 5);
    con_cputs("x");
    con_textbackground(4);
    con_clrscr();
    EXPECT_EQ(tm_text_row(5), std::string(80, ' '));
    EXPECT_EQ(tm_text_bg(80, 25), 4);
    EXPECT_EQ(tm_cursor_column(), 1);
    EXPECT_EQ(tm_cursor_row(), 1);
}

TEST_F(Console, LineEndsTabsAndCarriageReturns) {
    con_clrscr();
    con_printf("\nMESSAGE #%d:\n\t", 1);
    // From row 1, the leading newline puts the message on row 2 and the last one moves to row 3,
    // where the tab goes from column 1 to 9.
    EXPECT_EQ(tm_text_row(2).substr(0, 11), "MESSAGE #1:");
    EXPECT_EQ(tm_cursor_row(), 3);
    EXPECT_EQ(tm_cursor_column(), 9);
    con_cputs("ab\tc");  // tab stops every 8 columns
    // "ab" fills columns 9 and 10, and the tab then jumps to the next stop, 17.
    EXPECT_EQ(tm_text_char(17, 3), 'c');
    con_cputs("\rZ");
    EXPECT_EQ(tm_text_char(1, 3), 'Z');
    EXPECT_EQ(tm_stdout(), "\nMESSAGE #1:\n\t");
}

TEST_F(Console, StandardOutputKeepsTheCellColours) {
    con_textbackground(1);
    con_gotoxy(14, 15);
    con_cputs("     ");
    con_gotoxy(14, 15);
    con_printf("hi");
    EXPECT_EQ(tm_text_char(14, 15), 'h');
    EXPECT_EQ(tm_text_bg(14, 15), 1);
}

TEST_F(Console, ScrollsAtTheBottomAndWrapsAtTheRightEdge) {
    con_clrscr();
    for (int i = 1; i <= 26; ++i) con_printf("line %d\n", i);
    // 26 lines and the cursor on a fresh line: lines 1-2 went off the top.
    EXPECT_EQ(tm_text_row(1).substr(0, 6), "line 3");
    EXPECT_EQ(tm_text_row(24).substr(0, 7), "line 26");
    EXPECT_EQ(tm_text_row(25), std::string(80, ' '));
    EXPECT_EQ(tm_cursor_row(), 25);
    // The first 80 characters fill row 25. The 81st needs a new line, so the full row scrolls up
    // to 24 and the last 'w' lands in column 1.
    con_cputs(std::string(81, 'w').c_str());
    EXPECT_EQ(tm_text_row(24), std::string(80, 'w'));
    EXPECT_EQ(tm_text_char(1, 25), 'w');
    EXPECT_EQ(tm_cursor_column(), 2);
}

TEST_F(Console, CursorMovesOutsideTheScreenAreIgnored) {
    con_gotoxy(10, 10);
    // Each of these three moves has one coordinate just outside 1-80 or 1-25 and the other valid,
    // so clamping or a half-applied move would show in the cursor.
    con_gotoxy(0, 5);
    con_gotoxy(81, 5);
    con_gotoxy(5, 26);
    EXPECT_EQ(tm_cursor_column(), 10);
    EXPECT_EQ(tm_cursor_row(), 10);
}

TEST_F(Console, LinesComeFromTheScriptWithEcho) {
    tm_line("hello there");
    tm_line("");
    char buf[6];
    ASSERT_NE(con_gets(buf, sizeof buf), nullptr);
    // Six bytes hold five characters and the terminator. The rest of the line is dropped: the next
    // read gives the empty line, not " there".
    EXPECT_STREQ(buf, "hello");  // kept within the buffer, always terminated
    char line[80];
    ASSERT_NE(con_gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(con_gets(line, sizeof line), nullptr);  // end of input
    // The echo carries the whole first line, although the buffer kept only part of it.
    EXPECT_EQ(tm_stdout(), "hello there\n\n");
}

TEST_F(Console, LongFormattedOutputIsWhole) {
    const std::string text(3000, 'n');
    EXPECT_EQ(con_printf("%s!", text.c_str()), 3001);
    EXPECT_EQ(tm_stdout(), text + "!");
}

void save_note() { std::fputs("note saved\n", stderr); }

TEST_F(Console, QuitRunsTheHookOnceThenExits) {
    // The block runs in a child process, so the hook and the quit request set there don't reach
    // this one. The hook's text is matched on the child's standard error.
    EXPECT_EXIT(
        {
            machine_set_quit_hook(save_note);
            machine_request_quit(143);
            machine_pump(0);
        },
        ::testing::ExitedWithCode(143), "note saved");
    machine_set_quit_hook(nullptr);
    machine_pump(0);  // nothing was requested here: goes on
    SUCCEED();
}

}  // namespace
