// Waits and the tick count on the test machine's virtual clock.
#include <gtest/gtest.h>

#include "platform/fg.h"
#include "platform/machine.h"
#include "platform/testmachine.h"

TEST(Clock, WaitAdvancesTheCount) {
    tm_start();
    const std::int32_t start = fg_getclock();
    fg_waitfor(18);
    EXPECT_EQ(fg_getclock() - start, 18);
    tm_stop();
}
