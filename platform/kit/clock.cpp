// The PC's clock: the BIOS tick count since midnight, waits that keep the window alive, and
// the time of day, all from the clock of the machine installed.
#include "platform/fg.h"
#include "platform/kit/backend.h"
#include "platform/kit/machine_internal.h"
#include "platform/machine.h"

namespace {

constexpr std::int64_t kTimerHz = 1193180;
constexpr std::int64_t kTickDivisor = 65536;
constexpr std::int64_t kUsPerSecond = 1000000;
// The longest single yield of a wait. A slide's pause is ten waits of 9 ticks (half a second
// each): each then passes in one yield, so the resting board wakes twice a second. A quit from
// outside (a signal) is taken within this bound.
constexpr std::int64_t kLongestYieldUs = 600000;

}  // namespace

std::int64_t ticks_to_us(std::int64_t ticks) {
    return (ticks * kTickDivisor * kUsPerSecond + kTimerHz - 1) / kTimerHz;
}

std::int64_t us_to_ticks(std::int64_t us) { return us * kTimerHz / (kTickDivisor * kUsPerSecond); }

std::int32_t fg_getclock() {
    return static_cast<std::int32_t>(us_to_ticks(machine().since_midnight_us()) % kTicksPerDay);
}

void fg_waitfor(int ticks) {
    if (ticks <= 0) return;
    // The count is compared as advanced since the start (it wraps at midnight). The time to
    // the tick that ends the wait is taken once from the time of day and then counted on the
    // monotonic clock, so the wait ends on the tick and a change of the wall clock cannot
    // stretch it.
    const MachineBackend& m = machine();
    const std::int64_t wall_us = m.since_midnight_us();
    const std::int64_t start_tick = us_to_ticks(wall_us);
    const std::int32_t start = static_cast<std::int32_t>(start_tick % kTicksPerDay);
    const std::int64_t due_us = m.now_us() + ticks_to_us(start_tick + ticks) - wall_us;
    const std::int64_t limit_us = due_us + ticks_to_us(1);
    for (;;) {
        machine_pump(0);
        const std::int32_t advanced = (fg_getclock() - start + kTicksPerDay) % kTicksPerDay;
        const std::int64_t now_us = m.now_us();
        if (advanced >= ticks || now_us >= limit_us) return;
        // Sleeps to the tick in few yields; the bound keeps a quit from outside from waiting
        // long.
        const std::int64_t left_us = due_us > now_us ? due_us - now_us : 1000;
        m.wait_us(left_us < kLongestYieldUs ? left_us : kLongestYieldUs);
    }
}

void machine_time_of_day(int* hour, int* minute, int* second) {
    const std::int64_t ticks = us_to_ticks(machine().since_midnight_us()) % kTicksPerDay;
    std::int64_t second_of_day = ticks * kTickDivisor / kTimerHz;
    if (second_of_day >= 86400) second_of_day = 86399;
    if (hour) *hour = static_cast<int>(second_of_day / 3600);
    if (minute) *minute = static_cast<int>(second_of_day / 60 % 60);
    if (second) *second = static_cast<int>(second_of_day % 60);
}

std::int64_t machine_calendar_seconds() { return machine().calendar_seconds(); }
