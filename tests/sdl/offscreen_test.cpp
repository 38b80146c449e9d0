// The window's whole path, drawn by SDL's offscreen video driver so no display is needed: what
// it shows of the screen, when it draws again, and that a palette change shows at once.
#include <SDL.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/fg.h"
#include "platform/kit/backend.h"
#include "platform/kit/keyboard.h"
#include "platform/kit/screen_internal.h"
#include "platform/machine.h"
#include "platform/sdl/present.h"
#include "platform/sdl/window.h"

namespace {

// The frame limit must have passed for the next present to draw.
void next_frame() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

Uint32 rgb_at(SDL_Surface* s, int x, int y) {
    const auto* row = static_cast<const unsigned char*>(s->pixels) + y * s->pitch;
    Uint32 v = 0;
    std::memcpy(&v, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(v, s->format, &r, &g, &b);
    return (Uint32{r} << 16) | (Uint32{g} << 8) | b;
}

// The real machine, its screen in mode 19 talking to a window of SDL's offscreen driver.
class WindowOffscreen : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        machine_start_real();
        setenv("MARVILON_WINDOW", "1", 1);
        if (!display_can_open()) GTEST_SKIP() << "SDL has no offscreen video driver here";
        fg_setmode(19);
        ASSERT_TRUE(display_is_open());
    }
    void TearDown() override {
        fg_setmode(3);
        EXPECT_FALSE(display_is_open());
        unsetenv("MARVILON_WINDOW");
    }
};

TEST_F(WindowOffscreen, ShowsTheScreenScaledWithItsPalette) {
    SDL_Window* window = display_sdl_window();
    ASSERT_NE(window, nullptr);
    fg_setcolor(1);
    fg_rect(0, 319, 0, 199);
    fg_setcolor(15);
    fg_rect(0, 0, 0, 0);
    next_frame();
    display_present();

    SDL_Surface* s = SDL_GetWindowSurface(window);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w, 640);  // twice the width, at 4:3: the 200 rows are stretched to 480
    ASSERT_EQ(s->h, 480);
    EXPECT_EQ(rgb_at(s, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(s, 1, 1), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(s, 2, 0), 0x0000AAu);  // entry 1 of the default palette
    EXPECT_EQ(rgb_at(s, 0, 3), 0x0000AAu);
    EXPECT_EQ(rgb_at(s, 639, 479), 0x0000AAu);

    // Nothing changed: the window is not drawn again (a mark made in it stays).
    next_frame();
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 255, 0));
    display_present();
    EXPECT_EQ(rgb_at(s, 100, 100), 0x00FF00u);

    // A palette change alone is shown at the next frame.
    unsigned char dacs[768] = {};
    dacs[3] = 63;  // entry 1 red
    fg_setdacs(dacs);
    next_frame();
    std::int64_t before_shown = machine_now_us();
    display_present();
    EXPECT_EQ(rgb_at(s, 100, 100), 0xFF0000u);

    // Within the same frame a further change waits for the next one. A machine too busy to
    // make the two presents within one frame tells nothing of that: it is tried again, from
    // black to red the next time.
    const Uint32 colour[2] = {0x000000u, 0xFF0000u};  // entries 0 and 1
    int from = 1;
    bool within_a_frame = false;
    for (int attempt = 0; attempt < 20 && !within_a_frame; ++attempt, from = 1 - from) {
        if (attempt > 0) {
            fg_setcolor(from);
            fg_rect(0, 319, 0, 199);
            next_frame();
            before_shown = machine_now_us();
            display_present();
            ASSERT_EQ(rgb_at(s, 100, 100), colour[from]);
        }
        fg_setcolor(1 - from);
        fg_rect(0, 319, 0, 199);
        display_present();
        within_a_frame = machine_now_us() - before_shown < kScreenFrameUs / 2;
        if (within_a_frame) {
            EXPECT_EQ(rgb_at(s, 100, 100), colour[from]);
        }
        next_frame();
        display_present();
        EXPECT_EQ(rgb_at(s, 100, 100), colour[1 - from]);
    }
    EXPECT_TRUE(within_a_frame) << "no two presents within one frame in 20 tries";
}

// How long the host held the board up: each time it went without running the board while the
// board had work, or let a wait of the machine go on past its time. (The board's own work, the
// time its thread ran, is not counted.) The window keeps a display frame between two presents,
// so a hold-up shorter than the rest of a dissolve frame costs no frame; a longer one may cost
// one, and one more for every further dissolve frame it lasts.
struct HostDelays {
    static inline MachineBackend table{};
    static inline MachineBackend real{};
    static inline std::int64_t mark_us = 0;      // on the machine's clock
    static inline std::int64_t mark_cpu_us = 0;  // on the thread's own
    static inline std::int64_t longest_us = 0;
    static inline int frames = 0;  // dissolve frames the hold-ups may have cost

    static void install() {
        real = machine();
        table = real;
        table.poll = poll;
        table.wait_us = wait_us;
        machine_install(&table);
    }
    static std::int64_t cpu_us() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
    }
    static void start() {
        longest_us = 0;
        frames = 0;
        mark_us = real.now_us();
        mark_cpu_us = cpu_us();
    }
    // Since the last mark, which meant to sleep for slept_us.
    static void mark(std::int64_t slept_us) {
        const std::int64_t now = real.now_us(), cpu = cpu_us();
        const std::int64_t held_us = now - mark_us - (cpu - mark_cpu_us) - slept_us;
        longest_us = std::max(longest_us, held_us);
        if (held_us >= kDissolveFrameUs - kScreenFrameUs)
            frames += static_cast<int>(held_us / kDissolveFrameUs) + 1;
        mark_us = now;
        mark_cpu_us = cpu;
    }
    static void poll() {
        mark(0);
        real.poll();
        mark(0);
    }
    static void wait_us(std::int64_t us) {
        mark(0);
        real.wait_us(us);
        mark(us);
    }
};

// Each frame of the dissolve reaches the window, on the host's own clock, where a wait ends a
// little early or late. A frame the machine was too busy to show in time goes with the next:
// the frames the host's hold-ups may have cost are not asked for.
TEST_F(WindowOffscreen, ShowsEveryFrameOfTheDissolve) {
    HostDelays::install();
    fg_setcolor(9);
    next_frame();
    const std::uint64_t before = present_frames_shown();
    HostDelays::start();
    const std::int64_t start = machine_now_us();
    fg_fadeout(0);
    const std::int64_t took = machine_now_us() - start;
    const auto shown = static_cast<int>(present_frames_shown() - before);
    const std::string host = "the host held the board up for " +
                             std::to_string(HostDelays::longest_us / 1000) + " ms at most";
    EXPECT_LE(shown, kDissolveFrames);
    EXPECT_GE(shown, kDissolveFrames - 3 - HostDelays::frames) << host;
    EXPECT_GE(took, kDissolveUs);
    EXPECT_LT(took, kDissolveUs + kDissolveUs / 2 + HostDelays::longest_us) << host;
}

// A paste: far more text events than the key queue holds, all waiting in SDL at once. Every
// character reaches the board, in order, however slowly it reads them.
TEST_F(WindowOffscreen, PastedTextLosesNoKey) {
    kbd_clear();
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        SDL_Event ev{};
        ev.type = SDL_TEXTINPUT;
        ev.text.text[0] = static_cast<char>('a' + i % 26);
        ev.text.text[1] = '\0';
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
        sent += ev.text.text[0];
    }
    std::string got;
    Key key;
    for (int round = 0; round < 1000 && got.size() < sent.size(); ++round) {
        display_poll_events();
        for (int read = 0; read < 5 && kbd_pop(&key); ++read) got += static_cast<char>(key.ascii);
    }
    EXPECT_EQ(got, sent);
}

}  // namespace
