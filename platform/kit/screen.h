// The screen of the emulated adapter as the machines that show it see it.
#pragma once
#include <cstdint>

int screen_width();  // of the current mode; 80 x 25 cells in text mode
int screen_height();
bool screen_is_graphics();
const unsigned char* screen_pixels();   // width * height colour indices
const unsigned char* screen_palette();  // 768 bytes, 6-bit
std::uint64_t screen_generation();      // changes whenever pixels or palette change
// The display's frame: a changed screen is shown at most this often.
constexpr std::int64_t kScreenFrameUs = 16667;

// What changed on the screen since the window last cleared it: a list of rectangles, or, when
// the list overflowed or a new mode was set, everything. The window converts and sends only
// these parts; a frame of the dissolve is a few hundred to about a thousand small pieces.
// Palette changes are not in it: the window compares the palette itself.
struct ScreenRect {
    std::int16_t x0 = 0;  // pixels x0 .. x1 - 1 of rows y0 .. y1 - 1
    std::int16_t y0 = 0;
    std::int16_t x1 = 0;
    std::int16_t y1 = 0;
};
constexpr int kScreenMaxChanges = 2048;
struct ScreenChanges {
    bool all = true;
    int count = 0;
    ScreenRect rects[kScreenMaxChanges];
};
const ScreenChanges& screen_changes();
void screen_clear_changes();
// Back to the state of a machine just switched on (text mode 3, default palette, no window);
// a fresh machine starts from it.
void screen_reset();
