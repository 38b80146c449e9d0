// Keys pressed in the window as the emulated PC's key queue sees them.
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/core/sdl_keys.h"

namespace {

TEST(WindowKeys, KeyDownsThatAreKeysByThemselves) {
    // In each case one of ascii and scan is zero: a key gives either a character or a scan code,
    // as Tab gives 9 and Shift+Tab scan code 15.
    struct Case {
        int sym, mod;
        int ascii, scan;
    };
    // Ctrl with a letter gives its place in the alphabet, C 3 and Z 26, with or without Shift. The
    // keypad without KMOD_NUM acts as the cursor keys, so 4 gives the 75 of Left.
    const Case cases[] = {
        {SDLK_ESCAPE, 0, 27, 0},        {SDLK_RETURN, 0, 13, 0},       {SDLK_KP_ENTER, 0, 13, 0},
        {SDLK_BACKSPACE, 0, 8, 0},      {SDLK_TAB, 0, 9, 0},           {SDLK_TAB, KMOD_LSHIFT, 0, 15},
        {SDLK_LEFT, 0, 0, 75},          {SDLK_RIGHT, 0, 0, 77},        {SDLK_UP, 0, 0, 72},
        {SDLK_DOWN, 0, 0, 80},          {SDLK_HOME, 0, 0, 71},         {SDLK_END, 0, 0, 79},
        {SDLK_PAGEUP, 0, 0, 73},        {SDLK_PAGEDOWN, 0, 0, 81},     {SDLK_INSERT, 0, 0, 82},
        {SDLK_DELETE, 0, 0, 83},        {SDLK_F1, 0, 0, 59},           {SDLK_F10, 0, 0, 68},
        {SDLK_F12, 0, 0, 134},          {SDLK_LEFT, KMOD_LSHIFT, 0, 75},
        {SDLK_c, KMOD_LCTRL, 3, 0},     {SDLK_a, KMOD_RCTRL, 1, 0},    {SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, 26, 0},
        {SDLK_KP_4, 0, 0, 75},          {SDLK_KP_0, 0, 0, 82},
    };
    for (const Case& c : cases) {
        // No case expects 99, so a field left unwritten is caught.
        Key key{99, 99};
        ASSERT_TRUE(sdl_key_to_dos(c.sym, c.mod, &key)) << SDL_GetKeyName(c.sym);
        EXPECT_EQ(key.ascii, c.ascii) << SDL_GetKeyName(c.sym);
        EXPECT_EQ(key.scan, c.scan) << SDL_GetKeyName(c.sym);
    }
}

// Letters, digits and the space arrive as text as well, so a key from the key down would enter
// them twice. Right Alt with left Ctrl is how AltGr can arrive: Q must then not become Ctrl+Q, 17.
TEST(WindowKeys, TextKeysAndModifiersGiveNoKeyDown) {
    const int cases[][2] = {
        {SDLK_a, 0},           {SDLK_a, KMOD_LSHIFT},         {SDLK_SPACE, 0},
        {SDLK_1, 0},           {SDLK_KP_4, KMOD_NUM},         {SDLK_q, KMOD_RALT | KMOD_LCTRL},
        {SDLK_LSHIFT, KMOD_LSHIFT}, {SDLK_RCTRL, KMOD_RCTRL}, {SDLK_LALT, KMOD_LALT},
        {SDLK_CAPSLOCK, 0},    {SDLK_LGUI, 0},                {SDLK_MODE, 0},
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
    // The letter's two UTF-8 bytes give no key at all, so x lands in keys[0] and the count is 1.
    EXPECT_EQ(sdl_text_to_dos("\xC3\xA9x", keys, 8), 1);  // an accented letter is dropped
    EXPECT_EQ(keys[0].ascii, 'x');
    // The array has room for eight, so it is the 3 passed in that has to stop it.
    EXPECT_EQ(sdl_text_to_dos("abcdef", keys, 3), 3);     // never past the room given
}

}  // namespace
