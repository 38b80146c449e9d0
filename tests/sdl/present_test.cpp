// Scaling the screen into the window's letter box: what a changed rectangle becomes in the
// box, checked pixel by pixel against the plain nearest-neighbour rule, in the 32-bit pixels
// of most displays and the 16-bit ones of a display of depth 16.
#include "platform/sdl/present.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kUntouched = 0x12345678u;

// A box of pixels of 4 or 2 bytes, every one kUntouched (its low half in 16 bits) at first.
struct Box {
    int w, h, bytes;
    std::vector<unsigned char> px;
    Box(int width, int height, int pixel_bytes = 4)
        : w(width),
          h(height),
          bytes(pixel_bytes),
          px(static_cast<std::size_t>(width * height * pixel_bytes)) {
        for (int i = 0; i < w * h; ++i)
            std::memcpy(&px[static_cast<std::size_t>(i * bytes)], &kUntouched,
                        static_cast<std::size_t>(bytes));
    }
    std::uint32_t at(int x, int y) const {
        std::uint32_t v = 0;
        std::memcpy(&v, &px[static_cast<std::size_t>((y * w + x) * bytes)],
                    static_cast<std::size_t>(bytes));
        return v;
    }
    std::uint32_t untouched() const { return bytes == 2 ? kUntouched & 0xFFFFu : kUntouched; }
    std::uint32_t pixel(std::uint32_t lut_value) const {
        return bytes == 2 ? lut_value & 0xFFFFu : lut_value;
    }
    void scale(const DisplayScale& s, const unsigned char* screen, const std::uint32_t* lut,
               const ScreenRect& r) {
        display_scale_rect(s, screen, lut, r, px.data(), w * bytes, bytes);
    }
};

// Every colour index is its own pixel value, so a wrong source pixel shows.
std::vector<std::uint32_t> identity_lut() {
    std::vector<std::uint32_t> lut(256);
    for (int i = 0; i < 256; ++i)
        lut[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i);
    return lut;
}

ScreenRect rect(int x0, int y0, int x1, int y1) {
    return ScreenRect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                      static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1)};
}

TEST(WindowScaling, ChangedRectanglesLandWhereNearestNeighbourPutsThem) {
    struct Case {
        int src_w, src_h, box_w, box_h;
    };
    // Up by odd factors (tall pixels of 320 x 200 too), exactly 1:1, and down.
    const Case cases[] = {{320, 200, 1024, 768}, {320, 240, 1440, 1080}, {640, 480, 1024, 768},
                          {640, 480, 640, 480},  {640, 480, 300, 225},   {7, 5, 13, 11}};
    const std::vector<std::uint32_t> lut = identity_lut();
    for (const int bytes : {4, 2})
        for (const Case& c : cases) {
            std::vector<unsigned char> screen(static_cast<std::size_t>(c.src_w * c.src_h));
            for (std::size_t i = 0; i < screen.size(); ++i)
                screen[i] =
                    static_cast<unsigned char>(i * 7 + i / static_cast<std::size_t>(c.src_w));
            DisplayScale scale;
            display_scale_setup(&scale, c.src_w, c.src_h, c.box_w, c.box_h);
            // A rectangle in the middle, one at the far corner, one row and one pixel.
            const ScreenRect parts[] = {
                rect(c.src_w / 4, c.src_h / 3, c.src_w / 2 + 1, c.src_h / 2),
                rect(c.src_w - 3, c.src_h - 2, c.src_w, c.src_h), rect(0, 1, c.src_w, 2),
                rect(1, 0, 2, 1)};
            Box box(c.box_w, c.box_h, bytes);
            for (const ScreenRect& r : parts) box.scale(scale, screen.data(), lut.data(), r);
            int wrong = 0, outside = 0;
            for (int y = 0; y < c.box_h; ++y) {
                for (int x = 0; x < c.box_w; ++x) {
                    // The source pixel under the centre of the box pixel.
                    const int sx = (2 * x + 1) * c.src_w / (2 * c.box_w);
                    const int sy = (2 * y + 1) * c.src_h / (2 * c.box_h);
                    bool inside = false;
                    for (const ScreenRect& r : parts)
                        inside |= sx >= r.x0 && sx < r.x1 && sy >= r.y0 && sy < r.y1;
                    const std::uint32_t want =
                        inside ? box.pixel(lut[screen[static_cast<std::size_t>(sy * c.src_w + sx)]])
                               : box.untouched();
                    wrong += box.at(x, y) != want;
                    // What was written lies within the part of the box the rectangles cover.
                    bool covered = false;
                    for (const ScreenRect& r : parts) {
                        const DisplayBoxRect cov = display_scale_cover(scale, r);
                        covered |=
                            x >= cov.x && x < cov.x + cov.w && y >= cov.y && y < cov.y + cov.h;
                    }
                    outside += box.at(x, y) != box.untouched() && !covered;
                }
            }
            EXPECT_EQ(wrong, 0) << c.src_w << " x " << c.src_h << " in " << c.box_w << " x "
                                << c.box_h << ", " << bytes << "-byte pixels";
            EXPECT_EQ(outside, 0) << c.src_w << " x " << c.src_h << " in " << c.box_w << " x "
                                  << c.box_h << ", " << bytes << "-byte pixels";
        }
}

TEST(WindowScaling, RectanglesOffTheScreenWriteNothingOutside) {
    DisplayScale scale;
    display_scale_setup(&scale, 8, 4, 16, 8);
    std::vector<unsigned char> screen(32, 3);
    const std::vector<std::uint32_t> lut = identity_lut();
    Box box(16, 8);
    // Reaching past every edge, and empty or inverted: clipped to the screen, never beyond.
    for (const ScreenRect& r :
         {rect(-5, -5, 2, 1), rect(6, 3, 400, 300), rect(5, 2, 3, 1), rect(-32768, 0, 32767, 0)})
        box.scale(scale, screen.data(), lut.data(), r);
    int written = 0;
    for (int y = 0; y < box.h; ++y)
        for (int x = 0; x < box.w; ++x) written += box.at(x, y) != kUntouched;
    EXPECT_EQ(written, 2 * 4 + 2 * 4);  // two screen pixels at each of two corners, 2 x 2 apiece
    const DisplayBoxRect cov = display_scale_cover(scale, rect(6, 3, 400, 300));
    EXPECT_EQ(cov.x + cov.w, 16);
    EXPECT_EQ(cov.y + cov.h, 8);
}

}  // namespace
