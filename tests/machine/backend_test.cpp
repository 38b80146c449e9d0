// A backend of the test's own, built on the bare machine: what the kit does reaches the
// machine only through the table installed, so a new backend needs nothing else.
#include "platform/kit/backend.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/kit/machine_internal.h"
#include "platform/kit/screen.h"
#include "platform/machine.h"

namespace {

// What the hooks below record. They are lambdas that capture nothing, so they can reach this state
// only because it lives at namespace scope.
struct Seen {
    std::int64_t now_us = 0;
    std::int64_t waited_us = 0;
    int opens = 0;
    int closes = 0;
    int width = 0;
    int height = 0;
    std::string direct;
    std::string out;
    int clears = 0;
};
Seen seen;

// Starts from the bare machine and replaces only some entries; the others keep the bare answers,
// which the tests below also check.
MachineBackend recording_machine() {
    MachineBackend b = bare_machine();
    // Both clocks read the same counter, which moves only when a wait adds to it or a test sets
    // it, so no real time has to pass.
    b.now_us = [] { return seen.now_us; };
    b.since_midnight_us = [] { return seen.now_us; };
    b.wait_us = [](std::int64_t us) {
        seen.now_us += us;
        seen.waited_us += us;
    };
    b.display_possible = [] { return true; };
    b.display_open = [](int w, int h) {
        ++seen.opens;
        seen.width = w;
        seen.height = h;
    };
    b.display_close = [] { ++seen.closes; };
    b.console_direct = [](const char* text, int, int) { seen.direct += text; };
    b.console_stdout = [](const char* bytes, int n) { seen.out.append(bytes, n); };
    b.console_clear = [](int, int) { ++seen.clears; };
    return b;
}

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before the install, so counts and time left by an earlier test don't carry over.
        seen = Seen{};
        machine_install(&table);
        screen_reset();
    }
    void TearDown() override {
        // Text mode is set while the table is still installed, so a display left open is closed
        // through it; the table is uninstalled before the fixture, which owns it, is destroyed.
        fg_setmode(3);
        machine_install(nullptr);
    }
    MachineBackend table = recording_machine();
};

TEST_F(Backend, ModesOpenAndCloseItsDisplay) {
    EXPECT_EQ(fg_testmode(19, 1), 1);
    EXPECT_EQ(fg_testmode(25, 1), 0);  // the bare machine's answer: no extended adapter
    fg_setmode(22);
    EXPECT_EQ(seen.opens, 1);
    EXPECT_EQ(seen.width, 320);
    EXPECT_EQ(seen.height, 240);
    fg_setmode(3);
    EXPECT_EQ(seen.closes, 1);
}

TEST_F(Backend, TheConsoleWritesThroughIt) {
    con_printf("line %d\n", 1);
    con_cputs("direct");
    con_clrscr();
    EXPECT_EQ(seen.out, "line 1\n");
    EXPECT_EQ(seen.direct, "direct");
    EXPECT_EQ(seen.clears, 1);
}

TEST_F(Backend, WaitsPassItsTimeAndReadsWithoutKeysAnswerEnter) {
    seen.now_us = ticks_to_us(100);
    fg_waitfor(18);
    EXPECT_EQ(fg_getclock(), 118);
    // The wait may overshoot by up to one tick: from tick 100, between 18 and 19 ticks' worth of
    // microseconds must pass.
    EXPECT_GE(seen.waited_us, ticks_to_us(118) - ticks_to_us(100));
    EXPECT_LE(seen.waited_us, ticks_to_us(119) - ticks_to_us(100));
    EXPECT_EQ(machine_now_us(), seen.now_us);
    EXPECT_EQ(con_getch(), 13);  // the bare machine: no key can ever come
}

}  // namespace
