// The window's pure parts: keys pressed in it as the key queue sees them, and the screen as
// 32-bit pixels.
#include "platform/sdl/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <tuple>

namespace {

// Checks the conversions between SDL and the emulated machine as plain function calls, without
// opening a window. Typing is split in two: sdl_key_to_dos handles keys that produce no text, and
// sdl_text_to_dos takes the characters, so a letter must be refused by the first or it would
// arrive twice. For the picture, a palette first becomes a table of 256 ARGB values, which
// display_convert then looks up for each pixel. The last test covers where the picture sits in the
// output.
TEST(WindowKeys, KeyDownsThatAreKeysByThemselves) {
    struct Case {
        int sym, mod;
        int ascii, scan;
    };
    // Each row has either a character code or a scan code, the other being 0. Ctrl with a letter
    // gives its place in the alphabet, so c is 3 and z is 26, with or without Shift.
    const Case cases[] = {
        {SDLK_ESCAPE, 0, 27, 0},
        {SDLK_RETURN, 0, 13, 0},
        {SDLK_KP_ENTER, 0, 13, 0},
        {SDLK_BACKSPACE, 0, 8, 0},
        {SDLK_TAB, 0, 9, 0},
        {SDLK_TAB, KMOD_LSHIFT, 0, 15},
        {SDLK_LEFT, 0, 0, 75},
        {SDLK_RIGHT, 0, 0, 77},
        {SDLK_UP, 0, 0, 72},
        {SDLK_DOWN, 0, 0, 80},
        {SDLK_HOME, 0, 0, 71},
        {SDLK_END, 0, 0, 79},
        {SDLK_PAGEUP, 0, 0, 73},
        {SDLK_PAGEDOWN, 0, 0, 81},
        {SDLK_INSERT, 0, 0, 82},
        {SDLK_DELETE, 0, 0, 83},
        {SDLK_F1, 0, 0, 59},
        {SDLK_F10, 0, 0, 68},
        {SDLK_F11, 0, 0, 133},
        {SDLK_F12, 0, 0, 134},
        {SDLK_LEFT, KMOD_LSHIFT, 0, 75},
        {SDLK_c, KMOD_LCTRL, 3, 0},
        {SDLK_a, KMOD_RCTRL, 1, 0},
        {SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, 26, 0},
        // The keypad without Num Lock: the cursor block.
        {SDLK_KP_4, 0, 0, 75},
        {SDLK_KP_6, 0, 0, 77},
        {SDLK_KP_8, 0, 0, 72},
        {SDLK_KP_2, 0, 0, 80},
        {SDLK_KP_7, 0, 0, 71},
        {SDLK_KP_1, 0, 0, 79},
        {SDLK_KP_9, 0, 0, 73},
        {SDLK_KP_3, 0, 0, 81},
        {SDLK_KP_0, 0, 0, 82},
        {SDLK_KP_PERIOD, 0, 0, 83},
    };
    for (const Case& c : cases) {
        // Preset to values no case expects, so a field left unwritten shows up, even where 0 is
        // wanted.
        Key key{99, 99};
        ASSERT_TRUE(sdl_key_to_dos(c.sym, c.mod, &key)) << SDL_GetKeyName(c.sym);
        EXPECT_EQ(key.ascii, c.ascii) << SDL_GetKeyName(c.sym);
        EXPECT_EQ(key.scan, c.scan) << SDL_GetKeyName(c.sym);
    }
}

TEST(WindowKeys, TextKeysAndModifiersGiveNoKeyDown) {
    // Num Lock turns keypad 4 from cursor left into a digit, which arrives as text. Right Alt with
    // left Ctrl is how AltGr can be reported, so q with both must not be taken for Ctrl+Q.
    const int cases[][2] = {
        {SDLK_a, 0},
        {SDLK_a, KMOD_LSHIFT},
        {SDLK_SPACE, 0},
        {SDLK_1, 0},
        {SDLK_KP_4, KMOD_NUM},
        {SDLK_q, KMOD_RALT | KMOD_LCTRL},
        {SDLK_LSHIFT, KMOD_LSHIFT},
        {SDLK_RCTRL, KMOD_RCTRL},
        {SDLK_LALT, KMOD_LALT},
        {SDLK_CAPSLOCK, 0},
        {SDLK_LGUI, 0},
        {SDLK_MODE, 0},
    };
    for (const auto& c : cases) {
        Key key;
        EXPECT_FALSE(sdl_key_to_dos(c[0], c[1], &key)) << SDL_GetKeyName(c[0]);
    }
}

TEST(WindowKeys, TextKeepsPrintableAscii) {
    Key keys[8];
    ASSERT_EQ(sdl_text_to_dos("a Z~", keys, 8), 4);
    EXPECT_EQ(keys[0].ascii, 'a');
    EXPECT_EQ(keys[1].ascii, ' ');
    EXPECT_EQ(keys[3].ascii, '~');
    EXPECT_EQ(keys[3].scan, 0);
    // Both UTF-8 bytes of the letter are skipped without using up a slot, so x lands in keys[0].
    EXPECT_EQ(sdl_text_to_dos("\xC3\xA9x", keys, 8), 1);  // an accented letter is dropped
    EXPECT_EQ(keys[0].ascii, 'x');
    EXPECT_EQ(sdl_text_to_dos("abcdef", keys, 3), 3);  // never past the room given
}

}  // namespace

namespace {

TEST(WindowPixels, PaletteAndIndicesBecomeArgb) {
    unsigned char pal[768] = {};
    const unsigned char entries[][4] = {{1, 0, 0, 42}, {15, 63, 63, 63}, {200, 8, 21, 1}};
    // The palette holds three bytes per entry, red first, so entry 200 fills bytes 600 to 602.
    for (const auto& e : entries)
        for (int k = 0; k < 3; ++k) pal[e[0] * 3 + k] = e[1 + k];
    std::uint32_t lut[256];
    display_palette_lut(pal, lut);
    EXPECT_EQ(lut[0], 0xFF000000u);
    EXPECT_EQ(lut[1], 0xFF0000AAu);  // 42 -> 170, as the VGA's DAC shows it
    EXPECT_EQ(lut[15], 0xFFFFFFFFu);
    // Six bits widen to eight so that 63 reaches 255: here 8 becomes 32, 21 becomes 85 and 1
    // becomes 4.
    EXPECT_EQ(lut[200], 0xFF205504u);

    // Rows land pitch bytes apart; the padding after each row is left alone.
    const unsigned char px[6] = {1, 15, 200, 0, 1, 15};
    // One column wider than the 3-pixel picture, so the fourth value of each row is padding that
    // must keep its marker.
    std::uint32_t out[2][4];
    for (auto& row : out)
        for (auto& v : row) v = 0x12345678u;
    display_convert(px, 3, 2, lut, out, sizeof out[0]);
    EXPECT_EQ(out[0][2], lut[200]);
    // The source rows are packed without padding: the second starts at px[3], whatever the output
    // pitch.
    EXPECT_EQ(out[1][0], lut[0]);
    EXPECT_EQ(out[1][2], lut[15]);
    EXPECT_EQ(out[0][3], 0x12345678u);
    EXPECT_EQ(out[1][3], 0x12345678u);
}

}  // namespace

namespace {

TEST(WindowPixels, EveryModeIsShownAtFourToThree) {
    struct Case {
        int out_w, out_h, x, y, w, h;
    };
    // The tighter side decides: 1080 rows allow 1440 columns, leaving 240 on the left, while 1280
    // columns allow 960 rows, leaving 32 above. Fractions are dropped, so 641 wide gives x = 0,
    // and 3 wide gives 2.25, hence 2 rows. An empty output gives an empty box.
    const Case cases[] = {
        {1024, 768, 0, 0, 1024, 768},   {1920, 1080, 240, 0, 1440, 1080},
        {1280, 1024, 0, 32, 1280, 960}, {641, 480, 0, 0, 640, 480},
        {3, 1000, 0, 499, 3, 2},        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int x = -1, y = -1, w = -1, h = -1;
        display_letterbox(c.out_w, c.out_h, &x, &y, &w, &h);
        EXPECT_EQ(std::make_tuple(x, y, w, h), std::make_tuple(c.x, c.y, c.w, c.h))
            << c.out_w << " x " << c.out_h;
    }
}

}  // namespace
