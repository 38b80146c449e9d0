// The screen's state shared by its files in platform/kit (modes, drawing, dissolve, window).
// Not for the core folders.
#pragma once
#include <cstdint>

#include "platform/kit/screen.h"

constexpr int kScreenMaxWidth = 640;
constexpr int kScreenMaxHeight = 480;

struct ScreenState {
    int mode = 3;
    int width = 80;  // pixels in a graphics mode; 80 x 25 cells in text mode
    int height = 25;
    bool graphics = false;
    int x = 0;  // the drawing position
    int y = 0;
    int color = 0;
    int xjust = -1;
    int yjust = -1;
    int font_height = 16;
    std::uint64_t generation = 0;
    ScreenChanges changes;
    std::uint32_t mode_changes = 0;
    unsigned char palette[768] = {};
    unsigned char pixels[kScreenMaxWidth * kScreenMaxHeight] = {};
};

ScreenState& screen_state();
// Everything on the screen may have changed (a new mode, a new palette).
void screen_touch();
// Pixels x0 .. x1 - 1 of rows y0 .. y1 - 1 changed; the caller has clipped them to the screen.
void screen_changed(int x0, int y0, int x1, int y1);

// The VGA's default 256-colour DAC table, except entries 248-255 alternately black and white.
void screen_default_palette(unsigned char* rgb6);

// The glyph rows of character code c (CP437) in the 8-wide font of the given height (8, 14 or
// 16): height bytes, the leftmost pixel in the top bit.
const unsigned char* font_glyph(int height, unsigned char c);

// The dissolve's order: from the seed, kDissolveSteps values of dissolve_next (1 .. 32767, the
// whole period, each once); value v paints piece v - 1 of dissolve_piece_pixels(mode) pixels.
constexpr unsigned kDissolveSeed = 15551;
constexpr int kDissolveSteps = 32767;
unsigned dissolve_next(unsigned seed);
int dissolve_piece_pixels(int mode);
// Its pace: about a second, in frames of two display frames (29 a second), each of them shown.
// A frame costs the board a wake-up and the window a conversion and a send however few its
// pieces are; at 29 a second the dissolve looks as even as at 59 for two thirds of the CPU.
constexpr std::int64_t kDissolveUs = 1000000;
constexpr std::int64_t kDissolveFrameUs = 2 * kScreenFrameUs;
constexpr int kDissolveFrames = static_cast<int>(kDissolveUs / kDissolveFrameUs);
// Paints the steps step .. target - 1 of the order in the current colour, the order carried on
// from *seed; one frame of the dissolve.
void dissolve_paint(unsigned* seed, int step, int target);
