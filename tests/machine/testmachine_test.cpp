// The test machine as other tests use it: a fresh machine at every start, the screen seen
// through it, and the PNG dump.
#include "platform/test/testmachine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"

namespace {

// Checks what other tests rely on: tm_start wipes the state of an earlier run, the probes see the
// graphics screen, and options hold as given. The machine is shared by the whole process, so each
// test starts it and stops it again.
TEST(TestMachine, StartGivesAFreshMachine) {
    TmOptions options;
    options.start_tick = 5000;
    tm_start(options);
    fg_setmode(19);
    fg_waitfor(100);
    tm_type("left over");
    tm_line("a line");
    con_printf("output");
    con_textbackground(4);
    // Started again with no tm_stop in between: clock, queued keys and lines, captured output and
    // video mode must all be reset by the start itself.
    tm_start();
    EXPECT_EQ(fg_getclock(), 0);
    EXPECT_EQ(machine_now_us(), 0);
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(con_kbhit(), 0);
    EXPECT_EQ(tm_stdout(), "");
    EXPECT_EQ(fg_getmode(), 3);
    EXPECT_EQ(tm_window_opens(), 0);
    char line[8];
    EXPECT_EQ(con_gets(line, sizeof line), nullptr);
    // Clearing fills with the current background, so this shows whether the colour 4 set before
    // the restart survived.
    con_clrscr();
    EXPECT_EQ(tm_text_bg(1, 1), 0);
    tm_stop();
    EXPECT_FALSE(tm_active());
}

TEST(TestMachine, SeesTheScreenAndCountsGraphicsModes) {
    tm_start();
    fg_setmode(19);
    fg_setcolor(12);
    // The arguments are minimum x, maximum x, minimum y, maximum y, so the box covers x 10-20 and
    // y 30-40, and pixel (21, 30) is one column outside.
    fg_rect(10, 20, 30, 40);
    EXPECT_EQ(tm_width(), 320);
    EXPECT_EQ(tm_height(), 200);
    EXPECT_EQ(tm_pixel(10, 30), 12);
    EXPECT_EQ(tm_pixel(21, 30), 0);
    EXPECT_EQ(tm_pixel(-1, 500), 0);  // outside: no read out of bounds
    EXPECT_EQ(tm_window_opens(), 1);
    fg_waitfor(1);
    fg_setmode(3);
    fg_waitfor(1);
    // Going back to text mode in between makes this a second opening, hence the count of 2.
    fg_setmode(25);
    EXPECT_EQ(tm_window_opens(), 2);

    const std::string path = ::testing::TempDir() + "machine_dump.png";
    ASSERT_TRUE(tm_dump_png(path.c_str()));
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // The height field ends at byte 23, so the indexing below needs at least 24 bytes. The low two
    // bytes of each size are enough: 640 is 2 * 256 + 128.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // IHDR width and height, big-endian.
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]) * 256 + static_cast<unsigned char>(bytes[19]),
              640);
    EXPECT_EQ(static_cast<unsigned char>(bytes[22]) * 256 + static_cast<unsigned char>(bytes[23]),
              480);
    std::remove(path.c_str());
    tm_stop();
}

TEST(TestMachine, OptionsAreThoseGivenAtStart) {
    TmOptions options;
    options.display = false;
    options.fm = false;
    tm_start(options);
    EXPECT_FALSE(tm_options().display);
    EXPECT_FALSE(tm_options().fm);
    // A field left alone keeps its default, here true.
    EXPECT_TRUE(tm_options().audio);
    EXPECT_EQ(fg_testmode(19, 1), 0);  // no window can be made
    tm_stop();
}

}  // namespace
