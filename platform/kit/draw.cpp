// Drawing on the emulated adapter's framebuffer: rectangles, outlines, lines, text in the
// 8-pixel-wide font and rows of the picture display. Nothing is ever written outside the
// framebuffer: what lies off the screen is left out.
#include <algorithm>
#include <cstring>

#include "platform/fg.h"
#include "platform/kit/screen_internal.h"

namespace {

// Coordinates are 16-bit values on the original; clamping keeps loops over them bounded.
int clamp16(int v) { return std::clamp(v, -32768, 32767); }

void plot(ScreenState& s, int x, int y) {
    if (x >= 0 && y >= 0 && x < s.width && y < s.height)
        s.pixels[y * s.width + x] = static_cast<unsigned char>(s.color);
}

// Clips the inclusive rectangle to the screen; false when nothing of it is left.
bool clip(const ScreenState& s, int& x1, int& x2, int& y1, int& y2) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, s.width - 1);
    y2 = std::min(y2, s.height - 1);
    return x1 <= x2 && y1 <= y2;
}

// The inclusive rectangle, clipped to the screen, is noted as changed.
void changed(const ScreenState& s, int x1, int x2, int y1, int y2) {
    if (clip(s, x1, x2, y1, y2)) screen_changed(x1, y1, x2 + 1, y2 + 1);
}

// Fills the inclusive rectangle, clipped to the screen.
void fill(ScreenState& s, int x1, int x2, int y1, int y2) {
    if (!clip(s, x1, x2, y1, y2)) return;
    for (int y = y1; y <= y2; ++y)
        std::memset(s.pixels + y * s.width + x1, s.color, static_cast<std::size_t>(x2 - x1 + 1));
    screen_changed(x1, y1, x2 + 1, y2 + 1);
}

}  // namespace

void fg_rect(int x1, int x2, int y1, int y2) {
    ScreenState& s = screen_state();
    if (!s.graphics) return;
    fill(s, x1, x2, y1, y2);
}

void fg_box(int x1, int x2, int y1, int y2) {
    ScreenState& s = screen_state();
    if (!s.graphics || x1 > x2 || y1 > y2) return;
    fill(s, x1, x2, y1, y1);
    fill(s, x1, x2, y2, y2);
    fill(s, x1, x1, y1, y2);
    fill(s, x2, x2, y1, y2);
}

void fg_draw(int x, int y) {
    ScreenState& s = screen_state();
    const int x0 = clamp16(s.x);
    const int y0 = clamp16(s.y);
    const int x1 = clamp16(x);
    const int y1 = clamp16(y);
    s.x = x;
    s.y = y;
    if (!s.graphics) return;
    // Bresenham's line with each point tested, so the visible part is exactly the pixels the
    // whole line would have.
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int px = x0;
    int py = y0;
    for (;;) {
        plot(s, px, py);
        if (px == x1 && py == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            px += sx;
        }
        if (e2 <= dx) {
            err += dx;
            py += sy;
        }
    }
    changed(s, std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1));
}

void fg_print(const char* text, int n) {
    ScreenState& s = screen_state();
    if (!s.graphics || !text || n <= 0) return;
    int count = 0;
    while (count < n && text[count] != '\0') ++count;  // never past the end of the string
    if (count == 0) return;
    const int h = s.font_height;
    const int width = count * 8;
    int left = clamp16(s.x);
    if (s.xjust == 0) left -= width / 2;
    if (s.xjust > 0) left -= width - 1;
    int top = clamp16(s.y);
    if (s.yjust < 0) top -= h - 1;       // bottom row at y
    if (s.yjust == 0) top -= h / 2 - 1;  // rows y - h/2 + 1 ... y + h/2
    for (int i = 0; i < count; ++i) {
        const unsigned char* glyph = font_glyph(h, static_cast<unsigned char>(text[i]));
        const int cx = left + i * 8;
        if (cx >= s.width) break;
        if (cx + 8 <= 0) continue;
        for (int row = 0; row < h; ++row) {
            const int py = top + row;
            if (py < 0 || py >= s.height) continue;
            const unsigned bits = glyph[row];
            for (int col = 0; col < 8; ++col)
                if (bits & (0x80u >> col)) plot(s, cx + col, py);
        }
    }
    changed(s, left, left + width - 1, top, top + h - 1);
}

void fg_putrow(const unsigned char* pixels, int n, int x, int y) {
    ScreenState& s = screen_state();
    if (!s.graphics || !pixels || n <= 0 || y < 0 || y >= s.height || x >= s.width) return;
    int skip = 0;
    if (x < 0) {
        if (static_cast<long long>(n) + x <= 0) return;  // wholly left of the screen
        skip = -x;
        x = 0;
    }
    const int count = std::min(n - skip, s.width - x);
    std::memcpy(s.pixels + y * s.width + x, pixels + skip, static_cast<std::size_t>(count));
    screen_changed(x, y, x + count, y + 1);
}
