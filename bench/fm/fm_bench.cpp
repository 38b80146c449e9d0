// The cost of the background music: the demo piece rendered offline through the sequencer, the
// OPL2 core and the resampler, side by side with the core alone rendering as many chip samples.
// Both report "x_realtime", seconds of music per second of CPU; their ratio is the overhead of
// everything around the emulator.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/fm/offline.h"

namespace {

constexpr int kRate_hz = 48000;
constexpr int kSeconds = 10;

std::vector<unsigned char> demo_bytes() {
    std::vector<unsigned char> data;
    std::FILE* f = std::fopen(DEMO_MID, "rb");
    if (!f) return data;
    unsigned char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

void BM_DemoThroughSequencerEmulatorResampler(benchmark::State& state, OplCore core) {
    std::vector<unsigned char> bytes = demo_bytes();
    SmfSong song = smf_parse(bytes.data(), bytes.size());
    if (!song.valid) {
        state.SkipWithError("demo.mid missing: build the demo target first");
        return;
    }
    std::vector<float> out(1024);
    for (auto _ : state) {
        FmOffline r;
        fm_offline_start(r, song, nullptr, kRate_hz, core);
        for (int done = 0; done < kRate_hz * kSeconds; done += 1024) {
            fm_offline_render(r, out.data(), 1024);
            benchmark::DoNotOptimize(out.data());
        }
        opl2_close(r.chip);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EmulatorAlone(benchmark::State& state, OplCore core) {
    // Four voices held, so the core works as it does for music.
    const int chip_samples = static_cast<int>(static_cast<long>(kFmNativeRate_hz) * kSeconds);
    short out[Opl2::kChunk];
    for (auto _ : state) {
        Opl2 chip;
        opl2_open(chip, kRate_hz, core);
        for (int v = 0; v < 4; ++v) {
            const FmPatch& p = fm_builtin_bank[v * 8];
            int m = v;  // voices 0-3 use modulators 0, 1, 2, 8
            if (v == 3) m = 8;
            for (int i = 0; i < 8; ++i)
                opl2_write(chip, (0x20 + 0x20 * (i / 2)) + m + 3 * (i % 2), p.reg[i]);
            opl2_write(chip, 0xA0 + v, 0x44);
            opl2_write(chip, 0xB0 + v, 0x30 + v);
        }
        for (int done = 0; done < chip_samples; done += Opl2::kChunk) {
            opl2_render_native(chip, out, Opl2::kChunk);
            benchmark::DoNotOptimize(out);
        }
        opl2_close(chip);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_DemoThroughSequencerEmulatorResampler, nuked, OplCore::nuked)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmulatorAlone, nuked, OplCore::nuked)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DemoThroughSequencerEmulatorResampler, woody, OplCore::woody)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmulatorAlone, woody, OplCore::woody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
