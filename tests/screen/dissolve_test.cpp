// The dissolve: its order covers every pixel of each mode exactly once, it ends with the whole
// screen in the colour, and it takes about a second of machine time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/fg.h"
#include "platform/kit/screen_internal.h"
#include "platform/machine.h"
#include "platform/test/testmachine.h"

namespace {

TEST(Dissolve, PaintsEveryPixelOnce) {
    const struct {
        int mode, pixels;
    } modes[] = {{19, 320 * 200}, {22, 320 * 240}, {25, 640 * 480}};
    for (const auto& m : modes) {
        const int k = dissolve_piece_pixels(m.mode);
        std::vector<int> paints(static_cast<std::size_t>(m.pixels), 0);
        unsigned seed = kDissolveSeed;
        for (int step = 0; step < kDissolveSteps; ++step) {
            seed = dissolve_next(seed);
            ASSERT_GE(seed, 1u);
            const int first = k * static_cast<int>(seed - 1);
            if (first + k > m.pixels) continue;
            for (int i = 0; i < k; ++i) ++paints[static_cast<std::size_t>(first + i)];
        }
        int wrong = 0;
        for (int n : paints) wrong += n != 1;
        EXPECT_EQ(wrong, 0) << "mode " << m.mode;
    }
}

TEST(Dissolve, LeavesTheScreenInTheColourInAboutASecond) {
    tm_start();
    const int modes[] = {19, 22, 25};
    for (int mode : modes) {
        fg_setmode(mode);
        for (int y = 0; y <= fg_getmaxy(); ++y) {  // a busy picture
            fg_setcolor(y % 200 + 1);
            fg_rect(0, fg_getmaxx(), y, y);
        }
        tm_key(13);  // a waiting key must not stop the clock nor the dissolve
        fg_setcolor(77);
        const std::int64_t start = machine_now_us();
        fg_fadeout(0);
        const std::int64_t took = machine_now_us() - start;
        EXPECT_GE(took, 950000) << mode;
        EXPECT_LE(took, 1100000) << mode;
        const unsigned char* px = tm_framebuffer();
        int other = 0;
        for (int i = 0; i < tm_width() * tm_height(); ++i) other += px[i] != 77;
        EXPECT_EQ(other, 0) << mode;
    }
    // Each unit of delay adds a second.
    const std::int64_t start = machine_now_us();
    fg_fadeout(2);
    EXPECT_NEAR(static_cast<double>(machine_now_us() - start), 3e6, 1e5);
    tm_stop();
}

}  // namespace
