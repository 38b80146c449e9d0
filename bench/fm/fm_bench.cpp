// The cost of the background music: the demo piece rendered offline through the sequencer, the
// OPL2 core and the resampler, and through the whole sound kit with its mixer, side by side with
// the core alone rendering as many chip samples. All report "x_realtime", seconds of music per
// second of CPU; their ratios are the overhead of everything around the emulator.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/kit/audio/rate.h"
#include "platform/kit/fm/offline.h"
#include "platform/soundkit.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"

namespace {

constexpr int kRate_hz = kDeviceRate_hz;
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

// As the board plays it: the kit's own FM source in the mixer of the audio device, with the
// Sound Blaster and speaker sources and the output's soft clip (the test machine's device).
void BM_DemoThroughKitAndMixer(benchmark::State& state) {
    tm_start();
    StartWorx();
    char* image = LoadOneShot(DEMO_MID);
    if (image == nullptr || !AdlibDetect()) {
        state.SkipWithError("demo.mid missing or no FM: build the demo target first");
    } else {
        std::vector<float> out(1024);
        for (auto _ : state) {
            PlayMIDBlock(image);  // from its beginning each time
            for (int done = 0; done < kRate_hz * kSeconds; done += 1024) {
                ta_render(out.data(), 1024);
                benchmark::DoNotOptimize(out.data());
            }
            StopSequence();
        }
        state.counters["x_realtime"] = benchmark::Counter(
            static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
    }
    CloseWorx();
    std::free(image);
    tm_stop();
}

// The same offline render paced as the audio device asks for it: a buffer of 1024 frames, then
// a sleep for the time it plays. Its CPU per second of music is what the live path can cost on
// a machine whose idle cores wake slowly; counter core_pct: percent of one core. With a buffer
// of a second (48000 frames) it wakes once a second: what is left over the continuous render is
// the machine running work that comes in bursts slower, which no buffer size removes.
void BM_DemoPacedLikeTheDevice(benchmark::State& state) {
    std::vector<unsigned char> bytes = demo_bytes();
    SmfSong song = smf_parse(bytes.data(), bytes.size());
    if (!song.valid) {
        state.SkipWithError("demo.mid missing: build the demo target first");
        return;
    }
    const int kFrames = static_cast<int>(state.range(0));
    constexpr int kPacedSeconds = 5;
    std::vector<float> out(kFrames);
    double cpu_s = 0;
    for (auto _ : state) {
        FmOffline r;
        fm_offline_start(r, song, nullptr, kRate_hz, OplCore::nuked);
        for (int done = 0; done < kRate_hz * kPacedSeconds; done += kFrames) {
            timespec t0{}, t1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
            fm_offline_render(r, out.data(), kFrames);
            benchmark::DoNotOptimize(out.data());
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
            cpu_s += static_cast<double>(t1.tv_sec - t0.tv_sec) +
                     static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
            std::this_thread::sleep_for(std::chrono::microseconds(kFrames * 1000000LL / kRate_hz));
        }
        opl2_close(r.chip);
    }
    state.counters["core_pct"] =
        100.0 * cpu_s / (static_cast<double>(state.iterations()) * kPacedSeconds);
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
BENCHMARK(BM_DemoThroughKitAndMixer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoPacedLikeTheDevice)
    ->Arg(1024)
    ->Arg(kRate_hz)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DemoThroughSequencerEmulatorResampler, woody, OplCore::woody)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EmulatorAlone, woody, OplCore::woody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
