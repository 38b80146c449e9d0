// Text on the graphics screen: where each justification and character height puts it, and
// that only the glyph's own pixels change.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/fg.h"
#include "platform/kit/screen_internal.h"
#include "platform/test/testmachine.h"

namespace {

struct Bounds {
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN, count = 0;
};

Bounds painted(unsigned char color) {
    Bounds b;
    for (int y = 0; y < tm_height(); ++y)
        for (int x = 0; x < tm_width(); ++x)
            if (tm_pixel(x, y) == color) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
    return b;
}

class Print : public ::testing::Test {
protected:
    void SetUp() override {
        tm_start();
        fg_setmode(25);
    }
    void TearDown() override { tm_stop(); }
};

// CP437 219 is the full block: its cell shows exactly where the text lands.
TEST_F(Print, BlocksLandWhereTheJustificationSays) {
    struct Case {
        int xj, yj, height;
        int left, right, top, bottom;  // for two blocks at (100, 50)
    };
    const Case cases[] = {
        {-1, -1, 8, 100, 115, 43, 50},  {-1, -1, 14, 100, 115, 37, 50},
        {-1, -1, 16, 100, 115, 35, 50}, {-1, 0, 8, 100, 115, 47, 54},
        {-1, 0, 14, 100, 115, 44, 57},  {-1, 0, 16, 100, 115, 43, 58},
        {0, -1, 8, 92, 107, 43, 50},    {1, 1, 16, 85, 100, 50, 65},
    };
    for (const Case& c : cases) {
        fg_setcolor(0);
        fg_rect(0, fg_getmaxx(), 0, fg_getmaxy());
        fg_setcolor(12);
        fg_fontsize(c.height);
        fg_justify(c.xj, c.yj);
        fg_move(100, 50);
        fg_print("\xDB\xDB", 2);
        const Bounds b = painted(12);
        SCOPED_TRACE(testing::Message() << "xj " << c.xj << " yj " << c.yj << " h " << c.height);
        EXPECT_EQ(b.left, c.left);
        EXPECT_EQ(b.right, c.right);
        EXPECT_EQ(b.top, c.top);
        EXPECT_EQ(b.bottom, c.bottom);
        EXPECT_EQ(b.count, 16 * c.height);  // solid: 8 px apart, no gap, no overlap
        EXPECT_EQ(fg_getxpos(), 100);       // the position stays
        EXPECT_EQ(fg_getypos(), 50);
    }
}

TEST_F(Print, OnlyGlyphPixelsChange) {
    const int heights[] = {8, 14, 16};
    for (int h : heights) {
        fg_setcolor(9);
        fg_rect(0, fg_getmaxx(), 0, fg_getmaxy());
        fg_setcolor(14);
        fg_fontsize(h);
        fg_justify(-1, -1);
        fg_move(200, 100);
        fg_print("A", 1);
        const Bounds b = painted(14);
        EXPECT_GT(b.count, 10) << h;
        EXPECT_GE(b.left, 200);
        EXPECT_LE(b.right, 207);
        EXPECT_GE(b.top, 100 - h + 1);
        EXPECT_LE(b.bottom, 100);
        EXPECT_EQ(painted(9).count, 640 * 480 - b.count);  // the rest of the cell kept its colour
        // Each height has its own real glyphs: 'A' and 'B' differ, a space is blank.
        EXPECT_NE(std::memcmp(font_glyph(h, 'A'), font_glyph(h, 'B'), h), 0);
        for (int row = 0; row < h; ++row) EXPECT_EQ(font_glyph(h, ' ')[row], 0);
    }
}

TEST_F(Print, CountStopsAtTheStringAndTheScreen) {
    fg_setcolor(3);
    fg_fontsize(16);
    fg_move(0, 15);
    fg_print("\xDB", 50);  // asks for more than there is: the string's end stops it
    EXPECT_EQ(painted(3).count, 8 * 16);
    fg_print("\xDB", 0);
    fg_print("\xDB", -3);
    fg_print(nullptr, 4);
    EXPECT_EQ(painted(3).count, 8 * 16);

    // Text across every edge is cut silently.
    fg_setcolor(4);
    const int spots[][2] = {{-4, 5}, {636, 479}, {-20000, 100}, {300, 490}, {300, -3}};
    for (const auto& spot : spots) {
        fg_move(spot[0], spot[1]);
        fg_print("\xDB\xDB\xDB", 3);
    }
    const Bounds b = painted(4);
    EXPECT_EQ(b.count, 20 * 6 + 4 * 16 + 0 + 24 * 5 + 0);
}

}  // namespace
