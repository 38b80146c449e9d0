// The emulated VGA adapter: display modes, the indexed framebuffer, the 6-bit palette and the
// drawing state that the fg_* operations work on.
#include "platform/kit/screen.h"

#include <cstring>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/kit/backend.h"
#include "platform/kit/screen_internal.h"
#include "platform/machine.h"

namespace {

// Holds the one adapter that the functions below read and change, and that other kit files reach
// through screen_state(). A mode change rewrites the whole state, then calls the machine backend
// to open or close the display. Watchers notice a change by comparing the generation; the change
// list tells which pixels to convert, and it grows until screen_clear_changes() empties it. Code
// that paints into the pixels directly has to report it through screen_changed() or
// screen_touch().
ScreenState state;

struct ModeInfo {
    int mode;
    int width;
    int height;
    int font_height;  // the BIOS font of the mode's line count
};

constexpr ModeInfo kModes[] = {
    {19, 320, 200, 8},
    {22, 320, 240, 16},
    {25, 640, 480, 16},
};

// Text mode 3 is not in the table, so null means either text or an unknown mode; callers test for
// 3 themselves.
const ModeInfo* find_mode(int mode) {
    for (const ModeInfo& m : kModes)
        if (m.mode == mode) return &m;
    return nullptr;
}

// Asked of the installed backend on every call, so the answer follows machine_install(); the bare
// machine says no.
bool window_possible() { return machine().display_possible(); }
bool svga_possible() { return machine().svga_possible(); }

// One 24-colour hue wheel of the default table: blue, magenta, red, yellow, green, cyan and back
// towards blue, with the five component levels lo .. hi.
void hue_wheel(unsigned char* out, const unsigned char levels[5]) {
    const unsigned char lo = levels[0];
    const unsigned char hi = levels[4];
    int i = 0;
    auto put = [&](unsigned char r, unsigned char g, unsigned char b) {
        out[i * 3] = r;
        out[i * 3 + 1] = g;
        out[i * 3 + 2] = b;
        ++i;
    };
    // Six runs of four make the 24 entries. Rising runs stop short of hi and falling runs short of
    // lo, so no corner colour appears twice: with levels 0 16 31 47 63 the first run ends at (47,
    // 0, 63) and the second starts at (63, 0, 63).
    for (int k = 0; k < 4; ++k) put(levels[k], lo, hi);  // red rises
    for (int k = 4; k > 0; --k) put(hi, lo, levels[k]);  // blue falls
    for (int k = 0; k < 4; ++k) put(hi, levels[k], lo);  // green rises
    for (int k = 4; k > 0; --k) put(levels[k], hi, lo);  // red falls
    for (int k = 0; k < 4; ++k) put(lo, hi, levels[k]);  // blue rises
    for (int k = 4; k > 0; --k) put(lo, levels[k], hi);  // green falls
}

}  // namespace

ScreenState& screen_state() { return state; }

void screen_default_palette(unsigned char* rgb6) {
    static const unsigned char ega[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    static const unsigned char greys[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                            28, 32, 36, 40, 45, 50, 56, 63};
    // Three intensities, each at three saturations: the levels of one hue wheel.
    static const unsigned char wheels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
    };
    std::memcpy(rgb6, ega, sizeof ega);
    for (int i = 0; i < 16; ++i) std::memset(rgb6 + (16 + i) * 3, greys[i], 3);
    // Wheel w starts at entry 32 + 24w: wheel 3 at 104, with (0, 0, 28). The ninth ends at 247,
    // just below the black and white entries.
    for (int w = 0; w < 9; ++w) hue_wheel(rgb6 + (32 + w * 24) * 3, wheels[w]);
    for (int i = 248; i < 256; ++i) std::memset(rgb6 + i * 3, (i & 1) ? 63 : 0, 3);
}

int screen_width() { return state.width; }
int screen_height() { return state.height; }
bool screen_is_graphics() { return state.graphics; }
const unsigned char* screen_pixels() { return state.graphics ? state.pixels : nullptr; }
const unsigned char* screen_palette() { return state.palette; }
std::uint64_t screen_generation() { return state.generation; }

// The rectangles are dropped because the all flag already covers them.
void screen_touch() {
    ++state.generation;
    state.changes.all = true;
    state.changes.count = 0;
}

// The generation moves even for an empty rectangle or when everything is already marked.
void screen_changed(int x0, int y0, int x1, int y1) {
    ++state.generation;
    ScreenChanges& c = state.changes;
    if (c.all || x0 >= x1 || y0 >= y1) return;
    // The 2049th rectangle does not fit: the list collapses to "everything", which costs a full
    // conversion but loses no change.
    if (c.count == kScreenMaxChanges) {
        c.all = true;
        c.count = 0;
        return;
    }
    c.rects[c.count++] = ScreenRect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                                    static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1)};
}

const ScreenChanges& screen_changes() { return state.changes; }

void screen_clear_changes() {
    state.changes.all = false;
    state.changes.count = 0;
}

// Changes only the state: unlike fg_setmode(3), it makes no backend call and does not count as a
// mode change.
void screen_reset() {
    const std::uint64_t generation = state.generation;
    const std::uint32_t mode_changes = state.mode_changes;
    state.mode = 3;
    state.width = 80;
    state.height = 25;
    state.graphics = false;
    state.x = state.y = 0;
    state.color = 0;
    state.xjust = state.yjust = -1;
    state.font_height = 16;
    std::memset(state.pixels, 0, sizeof state.pixels);
    screen_default_palette(state.palette);
    // Counters only move forward, so a watcher never mistakes a fresh machine for no change.
    state.generation = generation;
    screen_touch();
    state.mode_changes = mode_changes;
}

int fg_getmode() { return state.mode; }

// Setting the current mode again still clears the pixels, restores the palette and counts as a
// change. Text mode keeps the previous font height.
void fg_setmode(int mode) {
    const ModeInfo* info = find_mode(mode);
    if (!info && mode != 3) return;  // a mode this adapter does not have: nothing changes
    state.mode = mode;
    state.graphics = info != nullptr;
    state.width = info ? info->width : 80;
    state.height = info ? info->height : 25;
    if (info) state.font_height = info->font_height;
    state.x = state.y = 0;
    state.color = 0;
    state.xjust = state.yjust = -1;
    std::memset(state.pixels, 0, sizeof state.pixels);
    screen_default_palette(state.palette);
    ++state.mode_changes;
    screen_touch();
    // The backend is called last, so a display that opens finds the new size, palette and cleared
    // pixels in place.
    if (info)
        machine().display_open(info->width, info->height);
    else
        machine().display_close();
}

int fg_svgainit(int method) { return method != 0 && svga_possible() ? 1 : 0; }

// Mode 3 has exactly one page; the graphics modes accept any count from 1 up and depend on the
// backend. Unknown modes give 0.
int fg_testmode(int mode, int pages) {
    if (pages < 1) return 0;
    if (mode == 3) return pages == 1 ? 1 : 0;
    if (mode == 25) return svga_possible() ? 1 : 0;
    return find_mode(mode) && window_possible() ? 1 : 0;
}

int fg_getmaxx() { return state.width - 1; }
int fg_getmaxy() { return state.height - 1; }

// Wraps to a palette index: 256 becomes 0 and -1 becomes 255.
void fg_setcolor(int color) { state.color = color & 0xFF; }
int fg_getcolor() { return state.color; }

// Stored unclipped, so the position may lie off the screen.
void fg_move(int x, int y) {
    state.x = x;
    state.y = y;
}
int fg_getxpos() { return state.x; }
int fg_getypos() { return state.y; }

// Other heights leave the font as it was, since font_glyph() has only these three.
void fg_fontsize(int height) {
    if (height == 8 || height == 14 || height == 16) state.font_height = height;
}

void fg_justify(int xjust, int yjust) {
    state.xjust = xjust < 0 ? -1 : (xjust > 0 ? 1 : 0);
    state.yjust = yjust < 0 ? -1 : (yjust > 0 ? 1 : 0);
}

void fg_getrgb(int color, int* red, int* green, int* blue) {
    const unsigned char* entry = state.palette + (color & 0xFF) * 3;
    if (red) *red = entry[0];
    if (green) *green = entry[1];
    if (blue) *blue = entry[2];
}

void fg_setdacs(const unsigned char* rgb6) {
    if (!rgb6) return;
    // Keeps the low six bits, so 64 becomes 0 rather than full brightness.
    for (int i = 0; i < 768; ++i) state.palette[i] = rgb6[i] & 63;
    ++state.generation;  // no pixel changed: the window compares the palette itself
}

std::uint32_t fg_setmode_count() { return state.mode_changes; }

// In a graphics mode this does nothing, and the picture stays.
void fg_reset() {
    if (!state.graphics) con_clrscr();
}
