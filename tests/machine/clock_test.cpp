// Waits, the tick count and the time of day on the test machine's virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/kit/machine_internal.h"
#include "platform/machine.h"
#include "platform/test/testmachine.h"

namespace {

struct WaitCase {
    std::int32_t start_tick;
    int wait_ticks;
    std::int32_t clock_after;
};

class Waits : public ::testing::TestWithParam<WaitCase> {
protected:
    void TearDown() override { tm_stop(); }
};

TEST_P(Waits, ReturnOnceTheCountHasAdvanced) {
    TmOptions options;
    options.start_tick = GetParam().start_tick;
    tm_start(options);
    EXPECT_EQ(fg_getclock(), GetParam().start_tick);
    fg_waitfor(GetParam().wait_ticks);
    EXPECT_EQ(fg_getclock(), GetParam().clock_after);
}

INSTANTIATE_TEST_SUITE_P(Table, Waits,
                         ::testing::Values(WaitCase{0, 18, 18}, WaitCase{1000, 1, 1001},
                                           WaitCase{500, 0, 500}, WaitCase{500, -3, 500},
                                           // Across midnight the count wraps to 0.
                                           WaitCase{kTicksPerDay - 5, 10, 5},
                                           WaitCase{kTicksPerDay - 1, 1, 0}));

TEST(Clock, TickIsTheTimerRate) {
    tm_start();
    // 1193180 / 65536 ticks per second: 18.2 ticks in a second, 1092 in a minute.
    const std::int64_t us = machine_now_us();
    fg_waitfor(1092);
    const std::int64_t elapsed_us = machine_now_us() - us;
    EXPECT_NEAR(static_cast<double>(elapsed_us), 59.98e6, 0.01e6);
    tm_stop();
}

TEST(Clock, WaitsOfManyTicksDoNotDrift) {
    tm_start();
    for (int i = 0; i < 1000; ++i) fg_waitfor(1);
    EXPECT_EQ(fg_getclock(), 1000);
    tm_stop();
}

TEST(Clock, TimeOfDayAndCalendarFollowTheTicks) {
    TmOptions options;
    options.start_tick = 18 * 3600 * 10 + 100;  // a little after 9:59 in the morning
    tm_start(options);
    int h = -1, m = -1, s = -1;
    machine_time_of_day(&h, &m, &s);
    const std::int64_t seconds = (options.start_tick * 65536LL) / 1193180;
    EXPECT_EQ(h * 3600 + m * 60 + s, seconds);
    const std::int64_t calendar = machine_calendar_seconds();
    EXPECT_EQ(calendar % 86400, seconds);
    tm_advance_ticks(kTicksPerDay);  // one day later: the same time of day, the next date
    EXPECT_EQ(machine_calendar_seconds() / 86400, calendar / 86400 + 1);
    tm_stop();
}

TEST(Clock, KeyDueDuringAWaitDoesNotEndIt) {
    tm_start();
    tm_key('k', 0, 3);
    fg_waitfor(10);
    EXPECT_EQ(fg_getclock(), 10);
    EXPECT_EQ(con_kbhit(), 1);
    tm_stop();
}

// The host's time of day is the local time in the zone of the moment: a zone set during a run
// (the owner sets the PC's zone, a laptop is taken east) moves the note's time stamp at once,
// as setting the clock does.
TEST(HostClock, TimeOfDayFollowsAChangeOfTimeZone) {
    const char* was = std::getenv("TZ");
    const std::string saved = was != nullptr ? was : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    const std::int64_t utc_us = host_since_midnight_us();
    setenv("TZ", "IST-5:30", 1);  // five and a half hours east, no summer time
    const std::int64_t east_us = host_since_midnight_us();
    if (was != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    constexpr std::int64_t kDayUs = 86400LL * 1000000;
    const std::int64_t shift_us = ((east_us - utc_us) % kDayUs + kDayUs) % kDayUs;
    EXPECT_NEAR(static_cast<double>(shift_us), 5.5 * 3600e6, 1e6);
}

}  // namespace
