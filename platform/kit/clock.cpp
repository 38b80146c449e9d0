// The PC's clock: the BIOS tick count since midnight, waits that keep the window alive, and
// the monotonic and calendar time of the machine (real or virtual).
#include <chrono>
#include <ctime>

#include "platform/kit/machine_internal.h"
#include "platform/fg.h"
#include "platform/machine.h"

namespace {

constexpr std::int64_t kTimerHz = 1193180;
constexpr std::int64_t kTickDivisor = 65536;
constexpr std::int64_t kUsPerSecond = 1000000;
// The longest single yield of a wait: a slide's pause then wakes a few times a second, not
// fifty.
constexpr std::int64_t kLongestYieldMs = 250;

std::chrono::steady_clock::time_point start_time() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// Local wall-clock time: microseconds since local midnight and the calendar seconds.
void local_now(std::int64_t* us_since_midnight, std::int64_t* calendar_seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::int64_t second_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (us_since_midnight) *us_since_midnight = second_of_day * kUsPerSecond + now.tv_nsec / 1000;
    if (calendar_seconds) *calendar_seconds = now.tv_sec;
}

// The test machine's calendar: a fixed date at its midnight, 2024-01-01 00:00:00 UTC.
constexpr std::int64_t kTestEpochSeconds = 1704067200;

}  // namespace

std::int64_t ticks_to_us(std::int64_t ticks) {
    return (ticks * kTickDivisor * kUsPerSecond + kTimerHz - 1) / kTimerHz;
}

std::int64_t us_to_ticks(std::int64_t us) { return us * kTimerHz / (kTickDivisor * kUsPerSecond); }

std::int64_t machine_now_us() {
    if (machine_is_test()) return tm_now_us();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start_time())
        .count();
}

std::int32_t fg_getclock() {
    if (machine_is_test()) return static_cast<std::int32_t>(tm_unwrapped_ticks() % kTicksPerDay);
    std::int64_t us = 0;
    local_now(&us, nullptr);
    const std::int64_t ticks = us_to_ticks(us);
    return static_cast<std::int32_t>(ticks < kTicksPerDay ? ticks : kTicksPerDay - 1);
}

void fg_waitfor(int ticks) {
    if (ticks <= 0) return;
    if (machine_is_test()) {
        tm_jump_to_tick(tm_unwrapped_ticks() + ticks);
        machine_pump(0);
        return;
    }
    // The count is compared as advanced since the start (it wraps at midnight). The time to
    // the tick that ends the wait is taken once from the wall clock and then counted on the
    // steady clock, so the wait ends on the tick and a change of the wall clock cannot
    // stretch it.
    std::int64_t wall_us = 0;
    local_now(&wall_us, nullptr);
    const std::int64_t start_tick = us_to_ticks(wall_us);
    const std::int32_t start =
        static_cast<std::int32_t>(start_tick < kTicksPerDay ? start_tick : kTicksPerDay - 1);
    const std::int64_t due_us = machine_now_us() + ticks_to_us(start_tick + ticks) - wall_us;
    const std::int64_t limit_us = due_us + ticks_to_us(1);
    for (;;) {
        machine_pump(0);
        const std::int32_t advanced = (fg_getclock() - start + kTicksPerDay) % kTicksPerDay;
        const std::int64_t now_us = machine_now_us();
        if (advanced >= ticks || now_us >= limit_us) return;
        const std::int64_t left_ms = due_us > now_us ? (due_us - now_us + 999) / 1000 : 1;
        // Sleeps to the tick in few yields; the bound keeps a quit from outside from waiting
        // long.
        machine_pump(static_cast<int>(left_ms < kLongestYieldMs ? left_ms : kLongestYieldMs));
    }
}

void machine_time_of_day(int* hour, int* minute, int* second) {
    std::int64_t second_of_day = 0;
    if (machine_is_test()) {
        const std::int64_t ticks = tm_unwrapped_ticks() % kTicksPerDay;
        second_of_day = ticks * kTickDivisor / kTimerHz;
    } else {
        std::int64_t us = 0;
        local_now(&us, nullptr);
        second_of_day = us / kUsPerSecond;
    }
    if (second_of_day >= 86400) second_of_day = 86399;
    if (hour) *hour = static_cast<int>(second_of_day / 3600);
    if (minute) *minute = static_cast<int>(second_of_day / 60 % 60);
    if (second) *second = static_cast<int>(second_of_day % 60);
}

std::int64_t machine_calendar_seconds() {
    if (machine_is_test()) {
        const std::int64_t ticks = tm_unwrapped_ticks();
        const std::int64_t days = ticks / kTicksPerDay;
        const std::int64_t second_of_day = (ticks % kTicksPerDay) * kTickDivisor / kTimerHz;
        return kTestEpochSeconds + days * 86400 + second_of_day;
    }
    std::int64_t seconds = 0;
    local_now(nullptr, &seconds);
    return seconds;
}
