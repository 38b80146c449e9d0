// What showing a frame and dissolving the screen cost, each beside a reference run: a plain
// memcpy of the same 640 x 480 bytes, a memset of the whole screen, and, for one frame of the
// dissolve shown in a window, converting and writing only the pixels that changed.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fg.h"
#include "platform/kit/screen.h"
#include "platform/kit/screen_internal.h"
#include "platform/sdl/present.h"
#include "platform/sdl/window.h"
#include "platform/test/testmachine.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

std::vector<unsigned char> frame() {
    std::vector<unsigned char> px(kW * kH);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 31 + i / kW);
    return px;
}

void BM_ReferenceMemcpyFrame(benchmark::State& state) {
    const std::vector<unsigned char> src = frame();
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_ReferenceMemcpyFrame);

void BM_ConvertFrame(benchmark::State& state) {
    const std::vector<unsigned char> src = frame();
    unsigned char pal[768];
    screen_default_palette(pal);
    std::vector<std::uint32_t> out(src.size());
    for (auto _ : state) {
        std::uint32_t lut[256];
        display_palette_lut(pal, lut);
        display_convert(src.data(), kW, kH, lut, out.data(), kW * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}
BENCHMARK(BM_ConvertFrame);

// The window's path without a window: SDL's software renderer drawing into a surface of a
// 1280 x 960 window, the frame converted into a streaming texture and scaled up.
void BM_ConvertAndUploadFrame(benchmark::State& state) {
    const std::vector<unsigned char> src = frame();
    unsigned char pal[768];
    screen_default_palette(pal);
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormat(0, 1280, 960, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, kW, kH)
                                    : nullptr;
    if (!texture) {
        state.SkipWithError("no SDL software renderer");
        return;
    }
    for (auto _ : state) {
        std::uint32_t lut[256];
        display_palette_lut(pal, lut);
        void* dst = nullptr;
        int pitch = 0;
        SDL_LockTexture(texture, nullptr, &dst, &pitch);
        display_convert(src.data(), kW, kH, lut, dst, pitch);
        SDL_UnlockTexture(texture);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
}
BENCHMARK(BM_ConvertAndUploadFrame);

// The dissolve's reference: the same screen filled at once.
void BM_ReferenceMemsetScreen(benchmark::State& state) {
    std::vector<unsigned char> screen(kW * kH);
    int color = 0;
    for (auto _ : state) {
        std::memset(screen.data(), ++color & 0xFF, screen.size());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(screen.size()));
}
BENCHMARK(BM_ReferenceMemsetScreen);

// The whole dissolve on the test machine, whose clock is virtual: only the painting counts.
void BM_Dissolve(benchmark::State& state) {
    tm_start();
    fg_setmode(static_cast<int>(state.range(0)));
    int color = 0;
    for (auto _ : state) {
        fg_setcolor(++color & 0xFF);
        fg_fadeout(0);
    }
    state.SetBytesProcessed(state.iterations() * (fg_getmaxx() + 1) * (fg_getmaxy() + 1));
    tm_stop();
}
BENCHMARK(BM_Dissolve)->Arg(19)->Arg(25);

}  // namespace

// ---- one frame of the dissolve shown in a real window ----
//
// Needs an X display (the process benchmark gives it its Xvfb); skipped without one. The
// window covers a 1024 x 768 screen, as the board's does there. Only this thread's CPU time
// counts: the display server's work is measured apart by the process benchmark.

namespace {

constexpr int kWindowW = 1024;
constexpr int kWindowH = 768;

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// With pace, frames come as the board paints them, a sleep of a dissolve frame's time
// between; without, back to back. Asleep, the machine lets the pixels go cold.
void pace(benchmark::State& state) {
    if (state.range(2) == 0) return;
    const timespec pause{0, static_cast<long>(kDissolveFrameUs * 1000)};
    nanosleep(&pause, nullptr);
}
// Ten dissolves, at the board's pace about ten seconds.
constexpr int kPacedFrames = 10 * kDissolveFrames;

// The dissolve painted frame by frame, over and over in a new colour each time.
struct DissolveFrames {
    unsigned seed = kDissolveSeed;
    int frame = 0;
    int color = 1;
    void paint_next() {
        if (frame == kDissolveFrames) {
            frame = 0;
            seed = kDissolveSeed;
            fg_setcolor(++color & 0xFF);
        }
        const int step = kDissolveSteps * frame / kDissolveFrames;
        ++frame;
        dissolve_paint(&seed, step, kDissolveSteps * frame / kDissolveFrames);
    }
};

void busy_picture() {
    for (int y = 0; y <= fg_getmaxy(); ++y) {
        fg_setcolor(y % 251 + 1);
        fg_rect(0, fg_getmaxx(), y, y);
    }
    fg_setcolor(0);
}

// Modes 19 and 25 (the largest and the smallest pieces); the path: 0 the board's own choice,
// 1 SDL's software renderer, 2 SDL's OpenGL renderer (software GL under Xvfb); the third
// argument 1: at the board's pace.
void BM_PresentDissolveFrame(benchmark::State& state) {
    const char* drivers[] = {"", "software", "opengl"};
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, drivers[state.range(1)]);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no X display");
        return;
    }
    SDL_Window* window =
        SDL_CreateWindow("present", 0, 0, kWindowW, kWindowH, SDL_WINDOW_BORDERLESS);
    tm_start();
    fg_setmode(static_cast<int>(state.range(0)));
    busy_picture();
    if (!window || !present_start(window, fg_getmaxx() + 1, fg_getmaxy() + 1)) {
        state.SkipWithError("no window");
        tm_stop();
        if (window) SDL_DestroyWindow(window);
        return;
    }
    present_frame(true);
    DissolveFrames dissolve;
    for (auto _ : state) {
        dissolve.paint_next();
        const double t0 = thread_cpu_s();
        present_frame(true);
        state.SetIterationTime(thread_cpu_s() - t0);
        pace(state);
    }
    state.SetLabel(present_path());
    present_stop();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    tm_stop();
}
BENCHMARK(BM_PresentDissolveFrame)
    ->Args({19, 0, 0})
    ->Args({25, 0, 0})
    ->Args({25, 1, 0})
    ->Args({25, 2, 0})
    ->UseManualTime();
BENCHMARK(BM_PresentDissolveFrame)
    ->Args({19, 0, 1})
    ->Args({25, 0, 1})
    ->Iterations(kPacedFrames)
    ->UseManualTime();

// Only the pixels that changed, converted through the palette and written at the window's
// scale into a buffer of the window's size. With the second argument 0 the reference, one window
// pixel at a time; with 1 the window's own conversion, before anything reaches the display. The
// third: 1 at the board's pace.
void BM_ChangedPixelsOnly(benchmark::State& state) {
    tm_start();
    fg_setmode(static_cast<int>(state.range(0)));
    const bool own = state.range(1) != 0;
    busy_picture();
    const int w = fg_getmaxx() + 1;
    const int h = fg_getmaxy() + 1;
    int box_x = 0, box_y = 0, box_w = 0, box_h = 0;
    display_letterbox(kWindowW, kWindowH, &box_x, &box_y, &box_w, &box_h);
    DisplayScale scale;
    display_scale_setup(&scale, w, h, box_w, box_h);
    std::vector<std::uint32_t> window(static_cast<std::size_t>(kWindowW) * kWindowH);
    std::uint32_t* box = window.data() + box_y * kWindowW + box_x;
    std::uint32_t lut[256];
    display_palette_lut(tm_palette(), lut);
    const unsigned char* screen = tm_framebuffer();
    screen_clear_changes();
    DissolveFrames dissolve;
    for (auto _ : state) {
        dissolve.paint_next();
        const double t0 = thread_cpu_s();
        const ScreenChanges& c = screen_changes();
        for (int i = 0; i < c.count; ++i) {
            const ScreenRect& r = c.rects[i];
            if (own) {
                display_scale_rect(scale, screen, lut, r, box, kWindowW * 4);
                continue;
            }
            // The window pixels whose centres lie over the rectangle.
            auto first = [](int v, int src, int out) {
                return std::max(0, (2 * out * v - src + 2 * src - 1) / (2 * src));
            };
            const int ox0 = first(r.x0, w, box_w), ox1 = first(r.x1, w, box_w);
            const int oy0 = first(r.y0, h, box_h), oy1 = first(r.y1, h, box_h);
            for (int oy = oy0; oy < oy1; ++oy) {
                const unsigned char* row = screen + (2 * oy + 1) * h / (2 * box_h) * w;
                for (int ox = ox0; ox < ox1; ++ox)
                    box[oy * kWindowW + ox] = lut[row[(2 * ox + 1) * w / (2 * box_w)]];
            }
        }
        screen_clear_changes();
        benchmark::ClobberMemory();
        state.SetIterationTime(thread_cpu_s() - t0);
        pace(state);
    }
    tm_stop();
}
BENCHMARK(BM_ChangedPixelsOnly)
    ->Args({19, 0, 0})
    ->Args({25, 0, 0})
    ->Args({19, 1, 0})
    ->Args({25, 1, 0})
    ->UseManualTime();
BENCHMARK(BM_ChangedPixelsOnly)
    ->Args({19, 0, 1})
    ->Args({25, 0, 1})
    ->Iterations(kPacedFrames)
    ->UseManualTime();

}  // namespace
