// The dissolve: its order covers every pixel of each mode exactly once, it ends with the whole
// screen in the colour, and it takes about a second of machine time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/fg.h"
#include "platform/kit/screen.h"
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

// What a window polling the machine would be given to show, frame by frame.
struct Shown {
    std::vector<ScreenRect> parts;
    int frames = 0;
    int whole = 0;  // polls that had to show everything
};
Shown shown;

void take_changes() {
    const ScreenChanges& c = screen_changes();
    if (c.all) ++shown.whole;
    if (!c.all && c.count > 0) {
        shown.parts.insert(shown.parts.end(), c.rects, c.rects + c.count);
        ++shown.frames;
    }
    screen_clear_changes();
}

TEST(Dissolve, IsShownPieceByPieceInTheKitsOrderFrameByFrame) {
    for (int mode : {19, 22, 25}) {
        tm_start();
        fg_setmode(mode);
        screen_clear_changes();
        shown = Shown{};
        tm_on_poll(take_changes);
        fg_setcolor(77);
        const std::int64_t start = machine_now_us();
        fg_fadeout(0);
        const std::int64_t took = machine_now_us() - start;
        tm_on_poll(nullptr);

        // The pieces the window is given, in order, are the kit's, each once.
        const int w = tm_width();
        const int total = w * tm_height();
        const int k = dissolve_piece_pixels(mode);
        std::vector<ScreenRect> want;
        unsigned seed = kDissolveSeed;
        for (int step = 0; step < kDissolveSteps; ++step) {
            seed = dissolve_next(seed);
            const int first = k * static_cast<int>(seed - 1);
            if (first + k > total) continue;
            want.push_back(ScreenRect{static_cast<std::int16_t>(first % w),
                                      static_cast<std::int16_t>(first / w),
                                      static_cast<std::int16_t>(first % w + k),
                                      static_cast<std::int16_t>(first / w + 1)});
        }
        ASSERT_EQ(shown.parts.size(), want.size()) << mode;
        int out_of_order = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const ScreenRect& a = shown.parts[i];
            const ScreenRect& b = want[i];
            out_of_order += a.x0 != b.x0 || a.y0 != b.y0 || a.x1 != b.x1 || a.y1 != b.y1;
        }
        EXPECT_EQ(out_of_order, 0) << mode;
        EXPECT_EQ(static_cast<int>(want.size()) * k, total) << mode;
        // Spread over the frames of a second, never the whole screen at once.
        EXPECT_EQ(shown.whole, 0) << mode;
        EXPECT_EQ(shown.frames, kDissolveFrames) << mode;
        EXPECT_GE(took, 950000) << mode;
        EXPECT_LE(took, 1100000) << mode;
        tm_stop();
    }
}

// The machine held up in the middle of the dissolve (a laptop's lid closed, the process
// stopped, a long stall): the rest goes on frame by frame at its pace, not all in one frame.
int held_up_at_frame = 0;
std::int32_t held_up_ticks = 0;
std::int64_t held_up_us = 0;
void take_changes_and_hold_up() {
    take_changes();
    if (shown.frames == held_up_at_frame && held_up_ticks > 0) {
        const std::int64_t before = machine_now_us();
        tm_advance_ticks(held_up_ticks);
        held_up_us = machine_now_us() - before;
        held_up_ticks = 0;
    }
}

TEST(Dissolve, GoesOnAtItsPaceAfterTheMachineWasHeldUp) {
    for (std::int32_t ticks : {91, 1092, 10920}) {  // 5 s, a minute, ten minutes
        tm_start();
        fg_setmode(19);
        screen_clear_changes();
        shown = Shown{};
        held_up_at_frame = kDissolveFrames / 3;
        held_up_ticks = ticks;
        held_up_us = 0;
        tm_on_poll(take_changes_and_hold_up);
        fg_setcolor(77);
        const std::int64_t start = machine_now_us();
        fg_fadeout(0);
        const std::int64_t took = machine_now_us() - start - held_up_us;
        tm_on_poll(nullptr);
        EXPECT_EQ(shown.whole, 0) << ticks;
        EXPECT_GE(took, 900000) << ticks;  // the frame the hold fell in is cut short
        EXPECT_LE(took, 1100000) << ticks;
        int other = 0;
        for (int i = 0; i < tm_width() * tm_height(); ++i) other += tm_framebuffer()[i] != 77;
        EXPECT_EQ(other, 0) << ticks;
        tm_stop();
    }
}

// A busy machine: every seventh frame comes three ticks late (less than a hold-up). The frames
// after it catch up, so the dissolve still takes about a second.
int late_frame = 0;
void take_changes_some_late() {
    take_changes();
    if (shown.frames % 7 == 5 && shown.frames != late_frame) {
        late_frame = shown.frames;
        tm_advance_ticks(3);
    }
}

TEST(Dissolve, FramesALittleLateAreCaughtUp) {
    tm_start();
    fg_setmode(19);
    screen_clear_changes();
    shown = Shown{};
    late_frame = 0;
    tm_on_poll(take_changes_some_late);
    fg_setcolor(77);
    const std::int64_t start = machine_now_us();
    fg_fadeout(0);
    const std::int64_t took = machine_now_us() - start;
    tm_on_poll(nullptr);
    EXPECT_EQ(shown.frames, kDissolveFrames);
    EXPECT_LE(took, 1100000);
    tm_stop();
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
