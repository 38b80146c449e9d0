// The host's own clocks, for the machines that run on them: monotonic time since the first
// call, the local time of day and the calendar.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/kit/machine_internal.h"

namespace {

constexpr std::int64_t kUsPerSecond = 1000000;

std::chrono::steady_clock::time_point start_time() {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// The PC's time zone, looked at again: the owner setting it, or a laptop taken to another one,
// changes the local time of a run that has lasted for days, as setting the clock does;
// localtime_r alone keeps the zone it found first for the whole run. A zone named in TZ is
// looked at again each time (a compare of the name). The system's zone, /etc/localtime, costs a
// stat of the file at each look, a few microseconds, so it is looked at no more than every
// few seconds: the clock is read at each wake-up of a wait.
void look_at_time_zone() {
    constexpr std::int64_t kZoneFileLookUs = 5 * kUsPerSecond;
    static std::atomic<std::int64_t> next_file_look_us{0};
    const std::int64_t now_us = host_now_us();
    if (std::getenv("TZ") == nullptr) {
        if (now_us < next_file_look_us.load(std::memory_order_relaxed)) return;
        next_file_look_us.store(now_us + kZoneFileLookUs, std::memory_order_relaxed);
    }
    tzset();
}

// Local wall-clock time: microseconds since local midnight and the calendar seconds.
void local_now(std::int64_t* us_since_midnight, std::int64_t* calendar_seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    look_at_time_zone();
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::int64_t second_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (us_since_midnight) *us_since_midnight = second_of_day * kUsPerSecond + now.tv_nsec / 1000;
    if (calendar_seconds) *calendar_seconds = now.tv_sec;
}

}  // namespace

std::int64_t host_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start_time())
        .count();
}

std::int64_t host_since_midnight_us() {
    std::int64_t us = 0;
    local_now(&us, nullptr);
    return us;
}

timespec host_timespec_of_us(std::int64_t us) {
    if (us < 0) us = 0;
    return timespec{static_cast<time_t>(us / kUsPerSecond),
                    static_cast<long>(us % kUsPerSecond) * 1000L};
}

std::int64_t host_calendar_seconds() {
    std::int64_t seconds = 0;
    local_now(nullptr, &seconds);
    return seconds;
}
