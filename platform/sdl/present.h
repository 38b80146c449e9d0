// Showing the screen in the window: only what changed is converted and sent, scaled
// nearest-neighbour into the 4:3 letter box. With a GPU the changed rows go into a texture the
// GPU scales; without one they are scaled into the window's own pixels and only those parts
// are sent to the display.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/kit/screen.h"

// Where each screen column and row lands in the box: source column x covers box columns
// col[x] .. col[x + 1] - 1, row y box rows row[y] .. row[y + 1] - 1. A box pixel shows the
// source pixel under its centre, floor((box coordinate + 0.5) * source size / box size), as
// SDL's nearest scaling samples.
struct DisplayScale {
    int src_w = 0;
    int src_h = 0;
    int box_w = 0;
    int box_h = 0;
    std::vector<int> col;  // src_w + 1 entries
    std::vector<int> row;  // src_h + 1 entries
};
void display_scale_setup(DisplayScale* scale, int src_w, int src_h, int box_w, int box_h);

// The part of the box a screen rectangle covers.
struct DisplayBoxRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};
DisplayBoxRect display_scale_cover(const DisplayScale& scale, const ScreenRect& r);

// Converts the screen rectangle r (pixels: src_w x src_h colour indices) through the table and
// writes it scaled into box, pixels of pixel_bytes (4 or 2: the table's values cut to 16 bits)
// in rows pitch_bytes apart, box's top-left at box.
void display_scale_rect(const DisplayScale& scale, const unsigned char* pixels,
                        const std::uint32_t* lut, const ScreenRect& r, void* box, int pitch_bytes,
                        int pixel_bytes = 4);

struct SDL_Window;
// How the window is drawn: "gpu" (SDL's accelerated renderer on a real GPU), "renderer" (a
// renderer named by SDL_RENDER_DRIVER), "surface" (the window's own pixels), or "" (none).
const char* present_path();
// Chooses the path for a new window showing a width x height mode; false: the window cannot
// be drawn.
bool present_start(SDL_Window* window, int width, int height);
void present_stop();
void present_abandon();     // the display is gone: forgotten without a call into SDL
void present_invalidate();  // exposed, resized, a device reset: everything is drawn again
bool present_pending();     // the screen changed since it was last shown
// Shows what changed; force: at once, else at most once per display frame.
void present_frame(bool force);
std::uint64_t present_frames_shown();  // since the window's path was chosen, for checks
