// The share of one core that waiting costs on the real machine without a window: a loop that
// only polls the key test, a long fg_waitfor, and a plain sleep of the same length as the
// reference. Counters: cpu_share (CPU time / wall time) and polls per second. And what the
// machine itself charges for waking up (WakeFromSleep).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// The rhythm of one-tick waits (the speaker songs): the intervals between the returns of
// back-to-back fg_waitfor(1) should each be one tick, 54.925 ms.
void TickWaitRhythm(benchmark::State& state) {
    machine_start_real();
    double worst_ms = 0, sum_ms = 0;
    int intervals = 0;
    for (auto _ : state) {
        fg_waitfor(1);
        std::int64_t last_us = machine_now_us();
        for (int i = 0; i < 36; ++i) {
            fg_waitfor(1);
            const std::int64_t now_us = machine_now_us();
            const double ms = static_cast<double>(now_us - last_us) / 1000.0;
            last_us = now_us;
            sum_ms += ms;
            worst_ms = std::max(worst_ms, std::abs(ms - 54.925));
            ++intervals;
        }
    }
    state.counters["mean_interval_ms"] = intervals ? sum_ms / intervals : 0;
    state.counters["worst_deviation_ms"] = worst_ms;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// This thread's CPU time per wake-up from a sleep of the argument's microseconds, with nothing
// done awake but one look at the terminal: the least any wait of the board can cost. The
// longer a core has idled, the more its wake-up costs: after a frame of the dissolve (33 ms)
// several times what it costs after 0.1 ms. Counter: cpu_us_per_wake.
void WakeFromSleep(benchmark::State& state) {
    const auto sleep = std::chrono::microseconds(state.range(0));
    const long wakes = std::clamp<long>(3'000'000 / state.range(0), 30, 3000);
    double cpu = 0;
    for (auto _ : state) {
        for (long i = 0; i < wakes; ++i) {
            const double start = thread_cpu_seconds();
            std::this_thread::sleep_for(sleep);
            pollfd terminal{0, POLLIN, 0};
            benchmark::DoNotOptimize(poll(&terminal, 1, 0));
            cpu += thread_cpu_seconds() - start;
        }
    }
    state.counters["cpu_us_per_wake"] =
        cpu * 1e6 / static_cast<double>(wakes * static_cast<long>(state.iterations()));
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
BENCHMARK(TickWaitRhythm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WakeFromSleep)->Arg(100)->Arg(33333)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
