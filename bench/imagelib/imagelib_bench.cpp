// A picture member shown on the test machine's screen (lookup, palette, decode, draw), side by
// side with SDL2_image decoding the same PCX bytes into a surface and with a plain copy of as
// many pixels. All report bytes_per_second of pixels; their ratios are what to read.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagelib/fgi.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

namespace {

struct Size {
    int w, h, mode;
    const char* name;
};
const Size sizes[] = {{320, 200, 19, "SMALL.PCX"}, {640, 480, 25, "LARGE.PCX"}};

// Smooth bands with some noise: runs of a few pixels, as in drawn pictures.
std::vector<std::uint8_t> picture(const Size& s) {
    PcxImage img;
    img.width = s.w;
    img.height = s.h;
    for (int i = 0; i < 768; ++i) img.palette[std::size_t(i)] = std::uint8_t(i * 5);
    std::uint32_t seed = 1;
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            seed = seed * 1103515245u + 12345u;
            int noise = (seed >> 16) % 7 == 0 ? 1 : 0;
            img.pixels.push_back(std::uint8_t((x / 3 + y / 2 * 5 + noise) & 0xFF));
        }
    }
    return pcx_encode(img);
}

const std::string& library_path() {
    static std::string path;
    if (path.empty()) {
        std::vector<LibMember> members;
        for (const Size& s : sizes) members.push_back({s.name, picture(s), 1});
        std::vector<std::uint8_t> file;
        std::string error;
        library_build(members, &file, &error);
        path = "/tmp/marvilon-imagelib-bench.fgi";
        write_file(path, file);
    }
    return path;
}

void BM_ShowPcxMember(benchmark::State& state) {
    const Size& s = sizes[state.range(0)];
    tm_start();
    int h = fgi_open(library_path().c_str());
    fg_setmode(s.mode);
    static unsigned char buffer[20000];
    fg_imagebuf(buffer, sizeof buffer);
    for (auto _ : state) {
        if (fgi_showpcx(s.name, 2, h) != 0) state.SkipWithError("picture not shown");
        benchmark::ClobberMemory();
    }
    fgi_close(h);
    tm_stop();
    state.SetBytesProcessed(state.iterations() * s.w * s.h);
}

void BM_SdlImageLoadPcx(benchmark::State& state) {
    const Size& s = sizes[state.range(0)];
    std::vector<std::uint8_t> bytes = picture(s);
    for (auto _ : state) {
        SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
        SDL_Surface* surface = IMG_LoadPCX_RW(rw);
        SDL_RWclose(rw);
        if (!surface) state.SkipWithError("SDL2_image could not read the picture");
        benchmark::DoNotOptimize(surface);
        SDL_FreeSurface(surface);
    }
    state.SetBytesProcessed(state.iterations() * s.w * s.h);
}

void BM_PlainCopyOfThePixels(benchmark::State& state) {
    const Size& s = sizes[state.range(0)];
    std::vector<std::uint8_t> from(std::size_t(s.w) * std::size_t(s.h), 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * s.w * s.h);
}

BENCHMARK(BM_ShowPcxMember)->Arg(0)->Arg(1);
BENCHMARK(BM_SdlImageLoadPcx)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainCopyOfThePixels)->Arg(0)->Arg(1);

}  // namespace
