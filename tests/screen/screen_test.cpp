// Display modes, the default palette and the drawing operations of the emulated adapter, at
// the edges of each screen.
#include "platform/kit/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"

namespace {

// Exercises the fg_ calls on an emulated machine and checks what they leave behind by reading the
// framebuffer, text screen, palette and generation counter back. The fixture starts a new machine
// for each test and stops it afterwards, so no test depends on another's drawing. A test first
// picks a mode, as sizes and framebuffer follow from it, then draws and compares pixels or exact
// totals. Colour, position and earlier drawing carry over within a test, so the order of its steps
// matters.
class Screen : public ::testing::Test {
protected:
    void SetUp() override { tm_start(); }
    void TearDown() override { tm_stop(); }

    // Scans the whole screen, so an exact total also catches stray pixels far from the shape. It
    // needs a graphics mode: in mode 3 tm_framebuffer() is null.
    static int count(unsigned char color) {
        int n = 0;
        for (int i = 0; i < tm_width() * tm_height(); ++i) n += tm_framebuffer()[i] == color;
        return n;
    }
    // Leaves its colour as the current one, so a test must call fg_setcolor again before it draws.
    // fg_rect takes both x bounds, then both y bounds, all inclusive.
    static void fill(int color) {
        fg_setcolor(color);
        fg_rect(0, fg_getmaxx(), 0, fg_getmaxy());
    }
};

TEST_F(Screen, ModesHaveTheirSizes) {
    const std::tuple<int, int, int> modes[] = {{19, 320, 200}, {22, 320, 240}, {25, 640, 480}};
    for (auto [mode, w, h] : modes) {
        fg_setmode(mode);
        EXPECT_EQ(fg_getmode(), mode);
        EXPECT_EQ(fg_getmaxx(), w - 1);
        EXPECT_EQ(fg_getmaxy(), h - 1);
        EXPECT_TRUE(screen_is_graphics());
        ASSERT_NE(tm_framebuffer(), nullptr);
    }
    fg_setmode(3);
    EXPECT_EQ(fg_getmode(), 3);
    EXPECT_FALSE(screen_is_graphics());
    EXPECT_EQ(tm_framebuffer(), nullptr);
    fg_setmode(7);  // no such mode here: nothing changes
    EXPECT_EQ(fg_getmode(), 3);
}

// Screen, palette, position and justification are all disturbed in mode 19 first, so that the
// values found after the switch to mode 22 can only come from the switch.
TEST_F(Screen, SetModeStartsFresh) {
    fg_setmode(19);
    fill(9);
    unsigned char dacs[768];
    std::memset(dacs, 5, sizeof dacs);
    fg_setdacs(dacs);
    fg_move(10, 20);
    fg_justify(0, 0);
    // Read after the first fg_setmode, so the difference of 1 belongs to the second call alone.
    const std::uint32_t changes = fg_setmode_count();
    fg_setmode(22);
    EXPECT_EQ(fg_setmode_count(), changes + 1);
    EXPECT_EQ(count(0), 320 * 240);
    EXPECT_EQ(fg_getxpos(), 0);
    EXPECT_EQ(fg_getypos(), 0);
    EXPECT_EQ(fg_getcolor(), 0);
    int r = -1, g = -1, b = -1;
    fg_getrgb(15, &r, &g, &b);
    // White is 3 * 63 = 189. Had the loaded palette of fives survived, the sum would be 15.
    EXPECT_EQ(r + g + b, 189);
    // Justification back to (-1, -1): a block printed now has its bottom-left at the position.
    fg_setcolor(4);
    fg_fontsize(8);
    // With its bottom-left at (0, 7) the 8 x 8 block fills columns 0 to 7 and rows 0 to 7, so (8,
    // 7) is the first pixel beyond it.
    fg_move(0, 7);
    fg_print("\xDB", 1);
    EXPECT_EQ(tm_pixel(0, 0), 4);
    EXPECT_EQ(tm_pixel(7, 7), 4);
    EXPECT_EQ(tm_pixel(8, 7), 0);
}

TEST_F(Screen, DefaultPalette) {
    fg_setmode(25);
    struct Entry {
        int index, r, g, b;
    };
    // Samples of the palette with components from 0 to 63: greys climb from 16 to 31, and 32, 40
    // and 48 are pure blue, red and green with their mixtures in between.
    const Entry entries[] = {
        {0, 0, 0, 0},      {1, 0, 0, 42},     {6, 42, 21, 0},    {7, 42, 42, 42},
        {8, 21, 21, 21},   {15, 63, 63, 63},  {16, 0, 0, 0},     {23, 24, 24, 24},
        {31, 63, 63, 63},  {32, 0, 0, 63},    {36, 63, 0, 63},   {40, 63, 0, 0},
        {44, 63, 63, 0},   {48, 0, 63, 0},    {52, 0, 63, 63},   {55, 0, 16, 63},
        {56, 31, 31, 63},  {80, 45, 45, 63},  {104, 0, 0, 28},   {128, 14, 14, 28},
        {152, 20, 20, 28}, {176, 0, 0, 16},   {200, 8, 8, 16},   {224, 11, 11, 16},
        {247, 11, 12, 16}, {248, 0, 0, 0},    {249, 63, 63, 63}, {250, 0, 0, 0},
        {254, 0, 0, 0},    {255, 63, 63, 63},
    };
    for (const Entry& e : entries) {
        int r = -1, g = -1, b = -1;
        fg_getrgb(e.index, &r, &g, &b);
        EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(e.r, e.g, e.b)) << "entry " << e.index;
    }
}

TEST_F(Screen, AdapterAnswersFollowTheMachine) {
    EXPECT_NE(fg_svgainit(1), 0);
    EXPECT_NE(fg_testmode(22, 1), 0);
    EXPECT_NE(fg_testmode(19, 1), 0);
    // The fixture's machine is stopped before another starts with different options. The last one
    // started is left running for TearDown to stop.
    tm_stop();
    TmOptions no_svga;
    no_svga.svga = false;
    tm_start(no_svga);
    EXPECT_EQ(fg_svgainit(1), 0);
    // Without SVGA only the 640 x 480 mode is refused; 320 x 240 is still offered. Without a
    // display, further down, even mode 19 is refused.
    EXPECT_EQ(fg_testmode(25, 1), 0);
    EXPECT_NE(fg_testmode(22, 1), 0);
    tm_stop();
    TmOptions headless;
    headless.display = false;
    tm_start(headless);
    EXPECT_EQ(fg_svgainit(1), 0);
    EXPECT_EQ(fg_testmode(22, 1), 0);
    EXPECT_EQ(fg_testmode(19, 1), 0);
}

TEST_F(Screen, RectAndBoxClipAtEveryEdge) {
    const int modes[] = {19, 22, 25};
    for (int mode : modes) {
        fg_setmode(mode);
        const int maxx = fg_getmaxx(), maxy = fg_getmaxy();
        fg_setcolor(3);
        fg_rect(-5, 4, -5, 4);                                // top-left corner: 5 x 5 on screen
        fg_rect(maxx - 1, maxx + 100, maxy - 2, maxy + 100);  // bottom-right: 2 x 3
        fg_rect(-40000, -1, 0, maxy);                         // wholly off
        fg_rect(10, 9, 10, 20);                               // x1 > x2: empty
        // The two visible pieces do not overlap, so the total is 31 only if the off-screen and the
        // empty rectangle painted nothing.
        EXPECT_EQ(count(3), 25 + 6) << mode;
        EXPECT_EQ(tm_pixel(0, 0), 3);
        EXPECT_EQ(tm_pixel(maxx, maxy), 3);

        // Wipes the first rectangle, which covered (1, 1); that pixel must be 0 for the border
        // check below.
        fill(0);
        fg_setcolor(5);
        fg_box(-1, maxx + 1, -1, maxy + 1);  // every edge off the screen: nothing
        EXPECT_EQ(count(5), 0);
        fg_box(0, maxx, 0, maxy);  // the screen's border
        // The four corners belong to two edges each and are counted once: in mode 19 that is 640 +
        // 400 - 4 = 1036.
        EXPECT_EQ(count(5), 2 * (maxx + 1) + 2 * (maxy + 1) - 4);
        EXPECT_EQ(tm_pixel(1, 1), 0);
        // An edge beyond the screen is dropped, not pulled in to the last column. Column maxx
        // already holds colour 5 from the border above, so the checks stay to its left.
        fg_box(maxx - 3, maxx + 3, 10, 13);  // right edge off: top, bottom and left remain
        EXPECT_EQ(tm_pixel(maxx - 3, 11), 5);
        EXPECT_EQ(tm_pixel(maxx - 2, 11), 0);
        EXPECT_EQ(tm_pixel(maxx - 1, 10), 5);
        EXPECT_EQ(tm_pixel(maxx - 1, 13), 5);
    }
}

TEST_F(Screen, DrawClipsAndEndsAtTheTarget) {
    fg_setmode(19);
    fg_setcolor(7);
    fg_move(-100, 50);
    fg_draw(400, 50);  // across the whole width
    EXPECT_EQ(count(7), 320);
    // Clipping affects only the pixels: the position becomes the target as given, even at x = 400
    // on a screen 320 wide.
    EXPECT_EQ(fg_getxpos(), 400);
    EXPECT_EQ(fg_getypos(), 50);

    fill(0);
    fg_setcolor(2);
    fg_move(180, 200);  // the note's turned-down corner: a 45-degree line
    fg_draw(200, 180);
    // The line has 21 points, both ends included. The first, at y = 200, is clipped, which leaves
    // (181, 199) to (200, 180).
    EXPECT_EQ(count(2), 20);  // (180, 200) is just below the screen
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(tm_pixel(180 + i, 200 - i), 2) << i;

    fill(0);
    fg_setcolor(2);
    fg_move(5, 5);
    fg_draw(5, 5);  // a point
    EXPECT_EQ(count(2), 1);
    // No wipe is needed first: the point at (5, 5) lies on this diagonal, so the total is still
    // one pixel for each of the 200 rows.
    fg_move(-30000, -30000);
    fg_draw(30000, 30000);  // far off both ways: the diagonal through the screen
    EXPECT_EQ(tm_pixel(0, 0), 2);
    EXPECT_EQ(tm_pixel(199, 199), 2);
    EXPECT_EQ(count(2), 200);
}

TEST_F(Screen, PutRowAndDacs) {
    fg_setmode(22);
    unsigned char row[400];
    // Values run from 1 to 200 and are never 0, so count(0) below gives exactly the pixels no row
    // reached.
    for (int i = 0; i < 400; ++i) row[i] = static_cast<unsigned char>(1 + i % 200);
    fg_putrow(row, 10, -4, 0);               // starts left of the screen: six pixels land
    fg_putrow(row, 400, 0, 239);             // longer than the screen: cut at the right edge
    fg_putrow(row, 10, 0, 240);              // below: nothing
    fg_putrow(row, 10, 0, -1);               // above: nothing
    fg_putrow(row, 10, -2147483647 - 1, 5);  // far left: nothing, and no overflow
    fg_putrow(row, 10, 320, 5);              // right of the screen: nothing
    // The first four bytes fell off the left, so x = 0 shows row[4], which is 5, and x = 5 shows
    // row[9], which is 10.
    EXPECT_EQ(tm_pixel(0, 0), 5);
    EXPECT_EQ(tm_pixel(5, 0), 10);
    EXPECT_EQ(tm_pixel(6, 0), 0);
    EXPECT_EQ(tm_pixel(319, 239), row[319]);
    EXPECT_EQ(count(0), 320 * 240 - 6 - 320);

    unsigned char dacs[768];
    // The cast wraps at 256, so byte 300 holds 44. As 300 & 63 is 44 too, entry 100 reads back as
    // (44, 45, 46).
    for (int i = 0; i < 768; ++i) dacs[i] = static_cast<unsigned char>(i);
    const std::uint64_t before = screen_generation();
    fg_setdacs(dacs);
    EXPECT_NE(screen_generation(), before);
    int r = 0, g = 0, b = 0;
    fg_getrgb(100, &r, &g, &b);  // bytes 300, 301, 302 kept to 6 bits
    EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(300 & 63, 301 & 63, 302 & 63));
}

TEST_F(Screen, EveryChangeMovesTheGeneration) {
    fg_setmode(19);
    fg_setcolor(1);
    const std::function<void()> ops[] = {
        [] { fg_rect(0, 1, 0, 1); },
        [] { fg_box(0, 9, 0, 9); },
        [] {
            fg_move(0, 0);
            fg_draw(5, 5);
        },
        [] {
            fg_move(20, 20);
            fg_print("Hi", 2);
        },
        [] {
            const unsigned char px[3] = {1, 2, 3};
            fg_putrow(px, 3, 0, 0);
        },
        [] { fg_fadeout(0); },
        [] { fg_setmode(25); },
    };
    // The operations run in order on one screen. Only a difference is asked for, so an operation
    // may move the generation by more than one step.
    for (const auto& op : ops) {
        const std::uint64_t before = screen_generation();
        op();
        EXPECT_NE(screen_generation(), before);
    }
}

TEST_F(Screen, ResetClearsOnlyATextScreen) {
    con_gotoxy(1, 1);
    con_cputs("X");
    // Must hold before going on: without the X in place, the blank expected at the end would prove
    // nothing.
    ASSERT_EQ(tm_text_char(1, 1), 'X');
    fg_setmode(19);
    fg_setcolor(6);
    fg_rect(0, 3, 0, 3);
    // In a graphics mode the reset touches neither the picture nor the text kept behind it.
    fg_reset();
    EXPECT_EQ(tm_pixel(0, 0), 6);
    EXPECT_EQ(tm_text_char(1, 1), 'X');
    fg_setmode(3);
    fg_reset();
    EXPECT_EQ(tm_text_char(1, 1), ' ');
}

}  // namespace
