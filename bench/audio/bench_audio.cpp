// The cost of mixing one second of output (a speaker tone and a Sound Blaster voice at once),
// against clearing and copying the same buffer: the "cpu_s_per_audio_s" counters compare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fg.h"
#include "platform/kit/audio/audio.h"
#include "platform/soundkit.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"

namespace {

constexpr int kRate = kDeviceRate_hz;

void per_audio_second(benchmark::State& state) {
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ClearAndCopyOneSecond(benchmark::State& state) {
    std::vector<float> out(kRate), src(kRate, 0.25f);
    for (auto _ : state) {
        std::memset(out.data(), 0, out.size() * sizeof(float));
        std::memcpy(out.data(), src.data(), out.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_audio_second(state);
}

// A voice file of 5 s of 8-bit noise at 11025 Hz, long enough for every iteration to hear it.
char* voice_image() {
    std::vector<unsigned char> b;
    const char sig[] = "Creative Voice File\x1A";
    b.assign(sig, sig + 20);
    auto put16 = [&](unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    put16(26);
    put16(0x010A);
    put16((~0x010Au + 0x1234u) & 0xFFFF);
    unsigned n = 60000;
    b.push_back(1);
    b.push_back(static_cast<unsigned char>((n + 2) & 0xFF));
    b.push_back(static_cast<unsigned char>(((n + 2) >> 8) & 0xFF));
    b.push_back(static_cast<unsigned char>((n + 2) >> 16));
    b.push_back(165);  // about 11 kHz
    b.push_back(0);
    for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(std::rand()));
    b.push_back(0);
    const char* path = "/tmp/marvilon-bench-voice.voc";
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return nullptr;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    char* image = LoadOneShot(path);
    std::remove(path);
    return image;
}

void BM_MixOneSecond(benchmark::State& state) {
    tm_start();
    StartWorx();
    char* image = voice_image();
    std::vector<float> out(static_cast<std::size_t>(audio_rate_hz()));
    fg_sound(440, 0);  // the tone stays on
    for (auto _ : state) {
        state.PauseTiming();
        PlayVOCBlock(image);
        state.ResumeTiming();
        ta_render(out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    per_audio_second(state);
    CloseWorx();
    tm_stop();
    std::free(image);
}

}  // namespace

BENCHMARK(BM_ClearAndCopyOneSecond);
BENCHMARK(BM_MixOneSecond)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
