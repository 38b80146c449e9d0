// What a slide costs beyond its picture: one slide step in 640 x 480 (picture, caption colours,
// both caption boxes and the dissolve, with a key waiting so the interval ends at once) next to
// showing the same picture alone. Compare the two as a ratio.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imagelib/fgi.h"
#include "marvilon/slide.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "tests/marvilon/fixture.h"

namespace {

struct Board {
    ScratchDir dir;
    int handle = 0;
    Board() {
        tm_start();
        write_file("bench.fgi", make_library(picture_members(0, 10)));
        handle = fgi_open("bench.fgi");
        fg_setmode(25);
    }
    ~Board() {
        fgi_close(handle);
        tm_stop();
    }
};

void SlideStep(benchmark::State& state) {
    Board board;
    std::int16_t museindex = 1;
    int oldpic = 99, fore = 15, back = 1;
    tm_key('x');  // never read: the interval ends at once on every slide
    for (auto _ : state) {
        benchmark::DoNotOptimize(slide(board.handle, 639, 479, 16, 1, "Back at three", 0,
                                       &museindex, &oldpic, &fore, &back));
    }
}

void PictureOnly(benchmark::State& state) {
    Board board;
    fg_move(160, 140);
    for (auto _ : state) benchmark::DoNotOptimize(fgi_showpcx("talvir3.pcx", 2, board.handle));
}

BENCHMARK(SlideStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(PictureOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
