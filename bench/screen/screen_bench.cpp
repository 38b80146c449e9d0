// What showing a frame and dissolving the screen cost, each beside a reference run: a plain
// memcpy of the same 640 x 480 bytes, and a memset of the whole screen.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fg.h"
#include "platform/kit/screen_internal.h"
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
