// The share of one core that waiting costs on the real machine without a window: a loop that
// only polls the key test, a long fg_waitfor, and a plain sleep of the same length as the
// reference. Counters: cpu_share (CPU time / wall time) and polls per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"

namespace {

constexpr auto kSpan = std::chrono::seconds(2);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs body, reports the CPU share it took of the wall time.
template <typename Body>
void measure(benchmark::State& state, Body body) {
    machine_start_real();
    double cpu = 0, wall = 0, polls = 0;
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        polls += body();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds() - cpu_start;
    }
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
    state.counters["polls_per_s"] = wall > 0 ? polls / wall : 0;
}

void KeyTestLoop(benchmark::State& state) {
    measure(state, [] {
        double polls = 0;
        const auto end = std::chrono::steady_clock::now() + kSpan;
        while (std::chrono::steady_clock::now() < end) {
            benchmark::DoNotOptimize(con_kbhit());
            ++polls;
        }
        return polls;
    });
}

void ClockWait(benchmark::State& state) {
    measure(state, [] {
        fg_waitfor(36);  // about two seconds
        return 0.0;
    });
}

void PlainSleep(benchmark::State& state) {
    measure(state, [] {
        std::this_thread::sleep_for(kSpan);
        return 0.0;
    });
}

}  // namespace

BENCHMARK(PlainSleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyTestLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ClockWait)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
