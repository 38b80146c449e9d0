// The slide step on the test machine: the random picks, the picture and caption placement,
// the caption colours, the caption box, the interval and the dissolve.
#include "marvilon/slide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imagelib/fgi.h"
#include "marvilon/random.h"
#include "msgbox2/msgbox2.h"
#include "platform/console.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "tests/marvilon/fixture.h"

namespace {

constexpr int kFore = 200;  // the brightest and the darkest entry of caption_palette
constexpr int kBack = 150;

// The smallest r for which random_in(n_max) gives value.
int r_for(int value, int n_max) { return (value * 32767 + n_max - 1) / n_max; }

// One picture of the machine, taken while the slide is still on screen. The tests read this copy
// because the framebuffer holds nothing but zeros once slide() has returned.
struct Seen {
    int calls = 0;
    std::int32_t tick = 0;
    int width = 0;
    std::vector<unsigned char> frame;
};
Seen seen;

// Runs inside slide() as its dissolve hook, after the pause. The pixels are copied, one byte each,
// because the dissolve that follows wipes the original. calls tells a test whether the slide got
// this far.
void look_at_slide() {
    ++seen.calls;
    seen.tick = tm_ticks();
    seen.width = tm_width();
    seen.frame.assign(tm_framebuffer(), tm_framebuffer() + tm_width() * tm_height());
}

// Rows follow each other without padding, so pixel (x, y) is at y * width + x. There is no range
// check: the hook must have run, and the point must lie on the screen of that mode.
unsigned char seen_pixel(int x, int y) {
    return seen.frame[static_cast<std::size_t>(y) * seen.width + x];
}

TEST(RandomTest, RandomInReachesNOnlyAtTheTopValue) {
    struct Case {
        int r, n, expected;
    };
    // The result is r * n / 32767, cut to a whole number. With n 10, 3276 gives 32760 / 32767 = 0
    // and 3277 gives 32770 / 32767 = 1; n itself needs r = 32767.
    const Case cases[] = {
        {0, 10, 0},        {32766, 10, 9},    {32767, 10, 10}, {3276, 10, 0},    {3277, 10, 1},
        {32767, 320, 320}, {32766, 320, 319}, {32767, 0, 0},   {16384, 127, 63}, {32767, 359, 359},
    };
    for (const Case& c : cases) {
        random_inject(c.r);
        EXPECT_EQ(random_in(c.n), c.expected) << "r " << c.r << " n " << c.n;
    }
}

TEST(RandomTest, SeededSequenceRepeatsAndStaysInRange) {
    // Injected values left in the queue would be handed out in place of the seeded ones.
    random_clear_injected();
    random_seed(12345);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i) first.push_back(random_next());
    random_seed(12345);
    for (int i = 0; i < 1000; ++i) {
        int r = random_next();
        ASSERT_EQ(r, first[i]);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
    random_seed(12346);
    EXPECT_NE(random_next(), first[0]);
}

class SlideTest : public ::testing::Test {
protected:
    void SetUp() override {
        tm_start();
        random_clear_injected();
        seen = Seen{};
        slide_set_dissolve_hook(look_at_slide);
    }
    // The hook goes first so that nothing later can call it. A handle of 0 means no library was
    // opened. Leftover picks are dropped because the queue outlives the fixture and would shift
    // the picks of the next test.
    void TearDown() override {
        slide_set_dissolve_hook(nullptr);
        if (handle != 0) fgi_close(handle);
        random_clear_injected();
        tm_stop();
    }
    // The library holds pictures 0 to last_picture, so with 9 a pick of 10 finds no picture.
    void open_library(int last_picture) {
        write_file("test.fgi", make_library(picture_members(0, last_picture)));
        handle = fgi_open("test.fgi");
        ASSERT_NE(handle, 0);
    }
    // The picks of one slide: picture, px, py, cx, cy, the start of the colour scan.
    void inject(std::vector<int> values) {
        // The values are used up in the order given, so a test must list them in the order in
        // which slide() asks.
        for (int r : values) random_inject(r);
    }
    // The mode is set first because the screen limits passed to slide() are read back from it.
    // Text is 8 rows high in mode 19 and 16 in the others.
    int run_slide(int mode, int messflag = 0, const char* message = "") {
        fg_setmode(mode);
        int textht = mode == 19 ? 8 : 16;
        return slide(handle, fg_getmaxx(), fg_getmaxy(), textht, messflag, message, 0, &museindex,
                     &oldpic, &fore, &back);
    }

    ScratchDir dir;
    int handle = 0;
    std::int16_t museindex = 1;
    // Lies outside the picks 0 to 10, so the first pick is accepted whatever it is.
    int oldpic = 99;
    int fore = -1;
    int back = -1;
};

// A box of colour kBack with its corners at (x, y) and (x + width, y + height), and not wider.
void expect_box(int x, int y, int width, int height) {
    EXPECT_EQ(seen_pixel(x, y), kBack) << "top left " << x << "," << y;
    EXPECT_EQ(seen_pixel(x + width, y + height), kBack) << "bottom right";
    // Corners are inclusive, so the box covers width + 1 columns. With x 39 and width 280 the last
    // column is 319, and on a screen 320 wide there is no pixel to its right to check.
    if (x + width + 1 < seen.width) {
        EXPECT_NE(seen_pixel(x + width + 1, y + height), kBack) << "right of the box";
    }
    if (x > 0) {
        EXPECT_NE(seen_pixel(x - 1, y), kBack) << "left of the box";
    }
}

TEST_F(SlideTest, PictureAndCaptionLandWhereThePicksPutThem) {
    struct Case {
        int mode;
        int r_px, r_py, r_cx, r_cy;
        int px, py, cx, cy;
    };
    // The picks 13926 and 14043 give py 119 and 120, and 28085 and 28086 give 239 and 240: both
    // sides of the two points where the range for cy changes. On a screen 320 wide px is 0 even
    // for 32767, since the picture fills the width.
    const Case cases[] = {
        // 640 x 480: the caption avoids the picture's part of the screen.
        {25, 0, 0, 0, 0, 0, 0, 0, 295},
        {25, 0, 13926, 0, 32767, 0, 119, 0, 414},
        {25, 0, 14043, 0, 0, 0, 120, 0, 0},
        {25, 0, 28085, 0, 32767, 0, 239, 0, 119},
        {25, 0, 28086, 0, 32767, 0, 240, 0, 239},
        {25, 32767, 32767, 32767, 32767, 320, 280, 79, 239},
        // 320 x 240 and 320 x 200: the caption always in the lower part.
        {22, 32767, 32767, 32767, 0, 0, 40, 39, 115},
        {22, 0, 0, 0, 32767, 0, 0, 0, 174},
        {19, 32767, 32767, 0, 0, 0, 0, 0, 85},
        {19, 0, 0, 32767, 32767, 0, 0, 39, 134},
    };
    open_library(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " py " << c.py);
        inject({r_for(4, 10), c.r_px, c.r_py, c.r_cx, c.r_cy, 0});
        seen = Seen{};
        // Each case picks picture 4 again. Without this reset the second case would count it as a
        // repeat and take the px value as another picture pick.
        oldpic = 99;
        ASSERT_EQ(run_slide(c.mode), 0);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(oldpic, 4);
        // The test pictures are filled with colour number + 10, so picture 4 shows as 14.
        EXPECT_EQ(seen_pixel(c.px + 319, c.py + 199), 14) << "picture's far corner";
        if (c.px > 0) {
            EXPECT_NE(seen_pixel(c.px - 1, c.py), 14);
        }
        if (c.py > 0) {
            EXPECT_NE(seen_pixel(c.px, c.py - 1), 14);
        }
        int textht = c.mode == 19 ? 8 : 16;
        expect_box(c.cx, c.cy, 280, textht * 2);
        EXPECT_EQ(fore, kFore);
        EXPECT_EQ(back, kBack);
        // Each pick was used, even px where it can only be 0. One pick more or less would shift
        // those that follow.
        EXPECT_EQ(random_injected_left(), 0);
    }
}

TEST_F(SlideTest, OwnerBoxSitsUnderTheCaptionWithTheMessageWidth) {
    struct Case {
        const char* message;
        int width;
    };
    const Case cases[] = {{"", 32}, {"Back at 3", 9 * 8 + 32}};
    open_library(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The caption starts at x 10, not 0, so that expect_box can also check the pixel to its
        // left.
        inject({0, 0, 0, r_for(10, 79), 0, 0});
        oldpic = 99;
        ASSERT_EQ(run_slide(25, 1, c.message), 0);
        expect_box(10, 295, 280, 32);
        // The caption box starts at 295 and is 32 high, so the owner box starts at 327 and its
        // last row is 359. "Back at 3" has 9 characters: 9 * 8 + 32 = 104.
        expect_box(10, 327, c.width, 32);
        EXPECT_NE(seen_pixel(10, 360), kBack) << "below the owner box";
    }
}

TEST_F(SlideTest, SamePictureIsDrawnAgainUntilItDiffers) {
    open_library(9);
    oldpic = 3;
    // The first two picks match oldpic and are thrown away, and 5 is taken. A repeat costs just
    // the picture pick; px, py, cx, cy and the colour start follow once.
    inject({r_for(3, 10), r_for(3, 10), r_for(5, 10), 0, 0, 0, 0, 0});
    ASSERT_EQ(run_slide(19), 0);
    EXPECT_EQ(oldpic, 5);
    EXPECT_EQ(seen_pixel(0, 0), 15);
    EXPECT_EQ(random_injected_left(), 0);
}

TEST_F(SlideTest, PictureTenOnlyAtTheTopValueAndItsAbsenceEndsTheSlide) {
    open_library(9);
    inject({32766, 0, 0, 0, 0, 0});
    ASSERT_EQ(run_slide(19), 0);
    EXPECT_EQ(oldpic, 9);

    random_clear_injected();
    seen = Seen{};
    // 32767 is the one value that picks picture 10, which the library lacks. Three picks are
    // enough because the slide ends before it asks for the caption's. oldpic is still set to 10.
    inject({32767, 0, 0});
    EXPECT_NE(run_slide(19), 0);
    EXPECT_EQ(oldpic, 10);
    EXPECT_EQ(seen.calls, 0) << "no caption, no interval";
    EXPECT_EQ(random_injected_left(), 0);
}

TEST_F(SlideTest, PauseIsTenWaitsAndTheDissolveFollows) {
    open_library(9);
    inject({0, 0, 0, 0, 0, 0});
    std::int32_t start = tm_ticks();
    ASSERT_EQ(run_slide(19), 0);
    // Ten waits of 9 ticks make 90; the upper bound leaves a little room for the steps around
    // them.
    EXPECT_GE(seen.tick - start, 90);
    EXPECT_LT(seen.tick - start, 93);
    for (int i = 0; i < 320 * 200; ++i) ASSERT_EQ(tm_framebuffer()[i], 0) << "pixel " << i;
}

TEST_F(SlideTest, KeyDuringThePauseEndsItWithinOneWaitAndStaysWaiting) {
    open_library(9);
    inject({0, 0, 0, 0, 0, 0});
    std::int32_t start = tm_ticks();
    // The key arrives during the third wait, between ticks 18 and 27. The bound below lets a wait
    // already begun run to its end.
    tm_key('x', 0, start + 20);
    ASSERT_EQ(run_slide(19), 0);
    EXPECT_GE(seen.tick - start, 20);
    EXPECT_LE(seen.tick - start, 20 + 9);
    for (int i = 0; i < 320 * 200; ++i) ASSERT_EQ(tm_framebuffer()[i], 0) << "pixel " << i;
    // The pause notices the key without reading it, so it is still there for whoever reads next.
    EXPECT_EQ(con_kbhit(), 1);
    EXPECT_EQ(con_getch(), 'x');
}

// getcolors on palettes made for the purpose; fore and back start as -1 and -2.
TEST(GetcolorsTest, BrightestAndDarkestFromTheRandomStart) {
    struct Case {
        const char* what;
        void (*paint)(Palette6&);
        int r;
        int bright, dark;
    };
    // Entries are compared by the sum of red, green and blue. Bright must exceed 0 and dark must
    // be under 120, so 40 + 40 + 40 = 120 sets no dark entry and an all-black palette sets no
    // bright one.
    const Case cases[] = {
        {"every entry 120 or more leaves dark alone", [](Palette6& p) { p.fill(40); }, 0, 0, -2},
        {"every entry black leaves bright alone", [](Palette6& p) { p.fill(0); }, 0, -1, 0},
        {"ties go to the lowest entry",
         [](Palette6& p) {
             // From 127 on, entries 130 and 140 tie at 189, and 135 and 145 at 0. The first one
             // met is kept.
             p.fill(20);
             for (int e : {130, 140}) p[e * 3] = p[e * 3 + 1] = p[e * 3 + 2] = 63;
             for (int e : {135, 145}) p[e * 3] = p[e * 3 + 1] = p[e * 3 + 2] = 0;
         },
         32767, 130, 135},
        {"entries below the start are never looked at",
         [](Palette6& p) {
             // The sums are 103 for entry 10, 90 for 200, 0 for 5 and 40 for 250, against 60
             // elsewhere. A start at 127 therefore finds 200 and 250.
             p.fill(20);
             p[10 * 3] = 63;       // brightest overall, below the start
             p[200 * 3 + 1] = 50;  // brightest from 127 on
             p[5 * 3 + 2] = 0;     // darkest overall, below the start
             p[5 * 3] = p[5 * 3 + 1] = 0;
             p[250 * 3] = 0;  // darkest from 127 on
         },
         32767, 200, 250},
        {"the same palette from entry 0", nullptr, 0, 10, 5},
    };
    tm_start();
    fg_setmode(19);
    // Declared outside the loop because the last case has no paint function and reuses the palette
    // of the case before it; the order of those two matters.
    Palette6 palette{};
    for (const Case& c : cases) {
        if (c.paint != nullptr) c.paint(palette);
        fg_setdacs(palette.data());
        random_inject(c.r);
        int bright = -1;
        int dark = -2;
        getcolors(&bright, &dark);
        EXPECT_EQ(bright, c.bright) << c.what;
        EXPECT_EQ(dark, c.dark) << c.what;
    }
    random_clear_injected();
    tm_stop();
}

TEST(Msgbox2Test, BoxIsTextWidthPlus32AndTextSitsCentredInside) {
    struct Case {
        const char* text;
        int height;
    };
    const Case cases[] = {{"", 16}, {"AB", 16}, {"HELLO", 32}};
    tm_start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fg_setmode(19);
        int length = static_cast<int>(std::string(c.text).size());
        // The font is half the box height, and must be set before msgbox2 draws with it.
        fg_fontsize(c.height / 2);
        msgbox2(c.text, 10, 20, c.height, kFore, kBack);
        int right = 10 + length * 8 + 32;
        int ink = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x) {
                unsigned char p = tm_pixel(x, y);
                bool inside = x >= 10 && x <= right && y >= 20 && y <= 20 + c.height;
                if (!inside) {
                    ASSERT_EQ(p, 0) << x << "," << y;
                } else if (p == kFore) {
                    ++ink;
                    // 16 pixels of box either side; rows centred on the box's middle.
                    ASSERT_GE(x, 10 + 16);
                    ASSERT_LT(x, 10 + 16 + length * 8);
                    // For height 16 the middle is row 28 and ink may lie in rows 25 to 32; for
                    // height 32 it is row 36 and rows 29 to 44. Either way that is one font
                    // height.
                    int mid = 20 + c.height / 2;
                    ASSERT_GT(y, mid - c.height / 4);
                    ASSERT_LE(y, mid + c.height / 4);
                } else {
                    ASSERT_EQ(p, kBack) << x << "," << y;
                }
            }
        }
        // The loop would also pass for a box with no text drawn, so ink must appear exactly when
        // there is text.
        EXPECT_EQ(ink > 0, length > 0);
    }
    tm_stop();
}

}  // namespace
