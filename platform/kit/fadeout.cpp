// The dissolve: the screen fills with the current colour piece by piece in the kit's
// pseudo-random order, paced to about one second and shown frame by frame.
#include <algorithm>
#include <cstring>

#include "platform/fg.h"
#include "platform/kit/backend.h"
#include "platform/kit/screen_internal.h"
#include "platform/machine.h"

namespace {

constexpr std::int64_t kPauseUnitUs = kDissolveUs;  // each unit of delay adds one second
// A frame due this long ago means the machine was held up (the process stopped, a laptop's
// lid closed, a long stall): the rest of the dissolve goes on at its pace from there instead
// of all in the next frame. Frames a little late (a busy machine) are caught up as they come.
constexpr std::int64_t kHeldUpUs = 250000;

// Lets time pass up to due_us while keeping the window alive. A key that is waiting must not
// turn this into a spin, so the wait is by the clock, not by the key queue.
void wait_until(std::int64_t due_us) {
    for (;;) {
        machine_pump(0);
        const std::int64_t left = due_us - machine_now_us();
        if (left <= 0) return;
        machine().wait_us(left);
    }
}

}  // namespace

int dissolve_piece_pixels(int mode) {
    switch (mode) {
        case 19:
            return 2;
        case 22:
            return 4;
        default:
            return 32;
    }
}

unsigned dissolve_next(unsigned seed) {
    const unsigned t = seed ^ (seed >> 7);
    return (t ^ (t << 8)) & 0x7FFFu;
}

void dissolve_paint(unsigned* seed, int step, int target) {
    ScreenState& s = screen_state();
    const int k = dissolve_piece_pixels(s.mode);
    const int total_pixels = s.width * s.height;
    for (; step < target; ++step) {
        *seed = dissolve_next(*seed);
        const int first = k * static_cast<int>(*seed - 1);
        if (first + k > total_pixels) continue;
        std::memset(s.pixels + first, s.color, static_cast<std::size_t>(k));
        const int x = first % s.width;
        const int y = first / s.width;
        if (x + k <= s.width)
            screen_changed(x, y, x + k, y + 1);
        else  // a piece that runs on into the next row
            screen_changed(0, y, s.width, std::min(y + 1 + (x + k - 1) / s.width, s.height));
    }
}

void fg_fadeout(int delay) {
    if (!screen_state().graphics) return;
    const std::int64_t total_us = kDissolveUs + (delay > 0 ? delay * kPauseUnitUs : 0);
    const std::int64_t frames = std::max<std::int64_t>(total_us / kDissolveFrameUs, 1);
    std::int64_t start_us = machine_now_us();

    unsigned seed = kDissolveSeed;
    int step = 0;
    for (std::int64_t frame = 1; frame <= frames; ++frame) {
        const int target = static_cast<int>(kDissolveSteps * frame / frames);
        dissolve_paint(&seed, step, target);
        step = target;
        const std::int64_t late_us = machine_now_us() - (start_us + total_us * frame / frames);
        if (late_us > kHeldUpUs) start_us += late_us;
        wait_until(start_us + total_us * frame / frames);
    }
}
