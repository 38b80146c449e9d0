// The image library on the test machine: lookups and the index cache, member reads, the PCX
// display, and libraries or pictures that are broken on purpose.
#include "imagelib/fgi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/fgi_internal.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "tests/imagelib/fixtures.h"

namespace {

// Fixture for the library tests: it starts the test machine, writes each library into a temporary
// directory and keeps the open handles so that TearDown can close what a test left open.
class ImageLib : public ::testing::Test {
protected:
    void SetUp() override {
        tm_start();
        // The image buffer is state that outlives a fixture, so one set by an earlier test is
        // dropped here. Otherwise the counts of data reads would depend on the order of the tests.
        fg_imagebuf(nullptr, 0);
    }
    void TearDown() override {
        for (int h : handles) fgi_close(h);
        tm_stop();
    }
    // Writes the bytes as a file and opens it; the result of fgi_open comes back unchanged, 0 for
    // a failure. Handles above 0 are recorded for TearDown, so a test that closes one itself must
    // also take it off the list, or it would be closed twice.
    int open_lib(const Bytes& file, const char* name = "lib.fgi") {
        std::string path = dir.file(name, file);
        int h = fgi_open(path.c_str());
        if (h > 0) handles.push_back(h);
        return h;
    }
    TempDir dir;
    std::vector<int> handles;
};

// Member i is called Mi and holds i + 1 bytes of value i, so a size alone tells which member a
// lookup found: M5 gives 6, M31 gives 32.
std::vector<LibMember> numbered_members(int count) {
    std::vector<LibMember> members;
    for (int i = 0; i < count; ++i) {
        members.push_back({"M" + std::to_string(i), Bytes(std::size_t(i + 1), std::uint8_t(i)), 0});
    }
    return members;
}

// ---- lookups ----

TEST_F(ImageLib, NamesMatchInAnyCaseButLowerCaseSlotsAreNeverFound) {
    Bytes file = raw_library({{"TALVIR0.PCX", 11}, {"lower.sng", 22}, {"TALVIR10.PCX", 33}});
    int h = open_lib(file);
    ASSERT_GT(h, 0);
    for (const char* name : {"talvir0.pcx", "TALVIR0.PCX", "TaLvIr0.pCx"}) {
        EXPECT_EQ(fgi_filesize(name, h), 11) << name;
    }
    // The name asked for is compared in upper case, so a slot stored as lower.sng matches neither
    // spelling.
    EXPECT_EQ(fgi_filesize("lower.sng", h), -2);
    EXPECT_EQ(fgi_filesize("LOWER.SNG", h), -2);
    // A 12-character name fills its slot with no NUL.
    EXPECT_EQ(fgi_filesize("talvir10.pcx", h), 33);
    // Only the first 12 characters of a longer name count, and fgi_name is not overrun.
    EXPECT_EQ(fgi_filesize("talvir10.pcx.old", h), 33);
    EXPECT_EQ(fgi_name[12], '\0');
    // A name that merely begins like a stored one, here TALVIR10.PCX, is no match.
    EXPECT_EQ(fgi_filesize("talvir1", h), -2);
    EXPECT_EQ(fgi_filesize("", h), -2);
}

// The two slots of one name differ in size: member 3 has 4 bytes and member 35 has 36. An answer
// of 36 would mean that the slot in the second block was taken.
TEST_F(ImageLib, FirstSlotInChainOrderWins) {
    std::vector<LibMember> members = numbered_members(40);
    members[3].name = "DUP";
    // The tool refuses duplicates, so the second-block slot gets its name in the bytes.
    members[35].name = "DUQ";
    Bytes file;
    ASSERT_TRUE(build(members, &file));
    // An index block is 33 slots of 24 bytes, 792 in all, and 32 of them hold members. Member 35
    // is therefore slot 3 of the second block, at 792 + 72 = 864, and its third letter is at 866.
    std::size_t second_block_slot = 792 + 3 * 24;
    ASSERT_EQ(file[second_block_slot + 2], 'Q');
    file[second_block_slot + 2] = 'P';
    int h = open_lib(file);
    EXPECT_EQ(fgi_filesize("dup", h), 4);
}

// Follows the one cached index block through a chain of two. fgi_index_reads counts the blocks
// read, fgi_handle names the library whose block is cached and fgi_first tells whether that is the
// first block. Each expected count builds on the lookups before it, so the order of the steps
// matters.
TEST_F(ImageLib, FirstBlockStaysCachedAndAChainedLookupDropsIt) {
    Bytes file;
    ASSERT_TRUE(build(numbered_members(40), &file));  // 32 in the first block, 8 in the second
    int reads = fgi_index_reads;
    int h = open_lib(file);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fgi_index_reads, reads + 1);
    EXPECT_EQ(fgi_filesize("m5", h), 6);
    EXPECT_EQ(fgi_filesize("m31", h), 32);
    EXPECT_EQ(fgi_index_reads, reads + 1) << "members of the cached first block read no index";

    // M35 is not among the 32 members of the cached block, so the lookup goes on to the second
    // block, which takes the place of the first in the cache.
    EXPECT_EQ(fgi_filesize("m35", h), 36);
    EXPECT_EQ(fgi_index_reads, reads + 2) << "the second block is read, the first is still cached";
    EXPECT_EQ(fgi_first, 0);

    EXPECT_EQ(fgi_filesize("m5", h), 6);
    EXPECT_EQ(fgi_index_reads, reads + 3) << "the first block is read again from offset 0";
    EXPECT_EQ(fgi_first, 1);

    // The first block is cached again by the lookup of M5, so a name found nowhere costs one read,
    // that of the second block.
    EXPECT_EQ(fgi_filesize("nothere", h), -2);
    EXPECT_EQ(fgi_index_reads, reads + 4);

    // Another library takes the cache; the first one's block is read again when it is used.
    int h2 = open_lib(file, "other.fgi");
    EXPECT_EQ(fgi_handle, h2);
    // The sixth read: opening the second library was the fifth, and going back to the first one
    // loads its block again.
    EXPECT_EQ(fgi_filesize("m5", h), 6);
    EXPECT_EQ(fgi_handle, h);
    EXPECT_EQ(fgi_index_reads, reads + 6);

    // Closing the library that owns the cache must clear fgi_handle. M5 lies in the cached block,
    // so a stale cache could still answer for the closed handle.
    EXPECT_EQ(fgi_close(h), 0);
    EXPECT_EQ(fgi_handle, 0);
    EXPECT_EQ(fgi_filesize("m5", h), -1) << "a closed library is a file error";
    EXPECT_EQ(fgi_showpcx("m5", 2, h), -1);
    EXPECT_EQ(fgi_close(h2), 0);
    // Both libraries are closed by now, so TearDown must not close their numbers again.
    handles.clear();
}

TEST_F(ImageLib, OpenNeedsAWholeFirstIndexBlock) {
    EXPECT_EQ(fgi_open((dir.path + "/missing.fgi").c_str()), 0);
    // On Linux a directory can be opened for reading and it is the read that fails, so a
    // successful open alone does not prove a library.
    EXPECT_EQ(fgi_open(dir.path.c_str()), 0) << "a directory is no library";
    // One byte short of the 792 that a whole index block takes.
    EXPECT_EQ(open_lib(Bytes(791, 0xFF)), 0);
    Bytes empty = raw_library({});
    ASSERT_EQ(empty.size(), 792u);
    int h = open_lib(empty);
    EXPECT_GT(h, 0);
    EXPECT_EQ(fgi_filesize("a", h), -2);
}

// With descriptor 0 closed, the next open gets 0, the value fgi_open returns for a failure. The
// library must end up on a higher number and leave 0 free. The check runs in a child so that the
// test program keeps its own standard input.
TEST(ImageLibOpen, HandleIsNeverZeroWhenStandardInputIsClosed) {
    TempDir dir;
    std::string path = dir.file("lib.fgi", raw_library({{"A", 1}}));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        int h = fgi_open(path.c_str());
        bool zero_free = fcntl(0, F_GETFD) == -1;  // the console must not read the library
        bool ok = h > 0 && zero_free && fgi_filesize("a", h) == 1;
        // The result travels in the exit status, since a failed expectation in the child would not
        // reach the parent's report. _exit skips the destructors and exit handlers that the child
        // copied from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- broken index chains ----

struct ChainCase {
    const char* what;
    Bytes file;
    const char* name;
    // The size fgi_filesize must give, or its negative error. fgi_showpcx must pass the same error
    // on, and gives -3 where the member is found, as none of these is a picture.
    int expected;
};

TEST_F(ImageLib, BrokenChainsEndTheLookup) {
    // A first block of 33 member slots and no terminator.
    Bytes full(792 + 40, 0);
    // 33 slots of 24 bytes fill the 792 bytes of the block to the end, so the search has to stop
    // at the block's size. N32 sits in the last slot, at 768.
    for (int s = 0; s < 33; ++s)
        put_slot(full, std::size_t(s) * 24, ("N" + std::to_string(s)).c_str(), 792, 7);

    // The second block lies at 792 and names 792 as its next block, which is itself.
    Bytes self_loop = raw_library({{"A", 1}}, 792);
    append_block(self_loop, {{"B", 2}}, 792);

    // The blocks at 792 and 1584 name each other. The first block is outside the loop, so a check
    // for a return to the start of the file would not end this search.
    Bytes two_loop = raw_library({{"A", 1}}, 792);
    append_block(two_loop, {{"B", 2}}, 1584);
    append_block(two_loop, {{"C", 3}}, 792);

    // The second block ends after two whole slots and ten bytes of a third, which names C.
    Bytes cut = raw_library({{"A", 1}}, 792);
    // The slots of B, D and C start at 792, 816 and 840. Cutting the file at 850 leaves C's name
    // but not its size, so the matching name must not count.
    append_block(cut, {{"B", 2}, {"D", 4}, {"C", 3}}, 0);
    cut.resize(792 + 2 * 24 + 10);

    Bytes far_block = raw_library({{"A", 1}}, 100000);

    const ChainCase cases[] = {
        {"slot 33 of a block without terminator", full, "n32", 7},
        {"block without terminator", full, "x", -2},
        {"chain back to the same block", self_loop, "x", -2},
        {"member before the loop", self_loop, "b", 2},
        {"chain of two blocks in a loop", two_loop, "x", -2},
        {"member in the looping chain", two_loop, "c", 3},
        {"slot that arrived whole", cut, "d", 4},
        {"slot cut short", cut, "c", -2},
        {"next block past the end", far_block, "x", -2},
    };
    for (const ChainCase& c : cases) {
        // Opening succeeds in every case because the first block is whole; the damage shows in the
        // lookup.
        int h = open_lib(c.file, "chain.fgi");
        ASSERT_GT(h, 0) << c.what;
        int reads = fgi_index_reads;
        EXPECT_EQ(fgi_filesize(c.name, h), c.expected) << c.what;
        // The first block is cached from the open, and the longest chain has two blocks after it,
        // so a third read would mean going round the loop.
        EXPECT_LE(fgi_index_reads - reads, 2) << c.what << ": each block is read at most once";
        EXPECT_EQ(fgi_showpcx(c.name, 2, h), c.expected < 0 ? c.expected : -3) << c.what;
        fgi_close(h);
        handles.pop_back();
    }
}

// ---- member reads ----

TEST_F(ImageLib, ReadNextGivesTheMemberAndReportsShortReads) {
    Bytes song = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes last = {0xAA, 0xBB, 0xCC};
    Bytes file;
    ASSERT_TRUE(build({{"MUSIC1.SNG", song, 0}, {"LAST", last, 0}}, &file));
    int h = open_lib(file);

    // The lookup also sets the read position to the start of the member, which is why each series
    // of reads begins with fgi_filesize.
    ASSERT_EQ(fgi_filesize("music1.sng", h), 10);
    Bytes got(10, 0);
    EXPECT_EQ(fgi_readnext(got.data(), 10, h), 0);
    EXPECT_EQ(got, song);

    // Each read goes on where the previous one stopped.
    ASSERT_EQ(fgi_filesize("music1.sng", h), 10);
    Bytes a(4, 0), b(6, 0);
    EXPECT_EQ(fgi_readnext(a.data(), 4, h), 0);
    EXPECT_EQ(fgi_readnext(b.data(), 6, h), 0);
    EXPECT_EQ(a, Bytes(song.begin(), song.begin() + 4));
    EXPECT_EQ(b, Bytes(song.begin() + 4, song.end()));

    ASSERT_EQ(fgi_filesize("last", h), 3);
    Bytes more(8, 0);
    // A short read still delivers what is there: the 3 bytes of LAST arrive in the buffer although
    // the call reports -2.
    EXPECT_EQ(fgi_readnext(more.data(), 8, h), -2) << "fewer bytes than asked are left";
    EXPECT_EQ(Bytes(more.begin(), more.begin() + 3), last);
    EXPECT_EQ(fgi_readnext(more.data(), 0, h), 0);
    EXPECT_EQ(fgi_readnext(more.data(), 4, -5), -1);
    EXPECT_EQ(fgi_readnext(more.data(), 4, 0), -1) << "0 is never an open library";
}

// ---- display ----

class Display : public ImageLib {
protected:
    // A library of one picture member; returns the handle.
    int lib_with(const Bytes& picture, int type = 1) {
        Bytes file;
        // The second member is an 8-byte song of type 0, for tests that need something other than
        // a picture. The check is an EXPECT because a gtest ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(build({{"PIC.PCX", picture, type}, {"MUSIC1.SNG", Bytes(8, 1), 0}}, &file));
        return open_lib(file);
    }
    // Gives the screen a known background, so that pixels left alone differ from pixels drawn. It
    // needs the graphics mode set first, as the extents come from that mode, and it leaves the
    // current colour at 0.
    void fill_screen(int color) {
        fg_setcolor(color);
        fg_rect(0, fg_getmaxx(), 0, fg_getmaxy());
        fg_setcolor(0);
    }
    // A copy, one byte a pixel and row by row, so it can be compared after further drawing.
    Bytes framebuffer() const {
        return Bytes(tm_framebuffer(), tm_framebuffer() + tm_width() * tm_height());
    }
    // 256 entries of red, green and blue; the screen keeps 6 bits of each component, 0 to 63.
    Bytes palette() const { return Bytes(tm_palette(), tm_palette() + 768); }
};

TEST_F(Display, PictureAtThePositionInTheLargeModeLiesWhollyOnScreen) {
    PcxImage pic = pattern_picture(320, 200);
    int h = lib_with(pcx_encode(pic));
    fg_setmode(25);
    fg_setcolor(77);
    // 320 + 320 = 640 and 280 + 200 = 480, so the last pixel of the picture lands exactly in the
    // screen's corner.
    fg_move(320, 280);
    ASSERT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            int want = (x >= 320 && y >= 280) ? pattern(x - 320, y - 280) : 0;
            ASSERT_EQ(tm_pixel(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(palette(), shifted(pic.palette));
    // Showing a picture must leave the caller's position and colour as they were.
    EXPECT_EQ(fg_getxpos(), 320);
    EXPECT_EQ(fg_getypos(), 280);
    EXPECT_EQ(fg_getcolor(), 77);
}

TEST_F(Display, PictureFillsTheSmallModeAndAPictureReachingPastTheEdgesIsCut) {
    PcxImage pic = pattern_picture(320, 200);
    int h = lib_with(pcx_encode(pic));
    fg_setmode(19);
    ASSERT_EQ(fgi_showpcx("PIC.PCX", 2, h), 0);
    EXPECT_EQ(framebuffer(), pic.pixels);

    fill_screen(9);
    // At 300, 190 a part of 20 x 10 pixels is visible; everything outside it must keep colour 9.
    fg_move(300, 190);
    int reads = fgi_data_reads;
    // Flag 3 is 2 for the current position plus 1 to leave the palette alone. Without the palette
    // no read is needed for the trailer at the picture's end.
    ASSERT_EQ(fgi_showpcx("PIC.PCX", 3, h), 0);
    // Ten rows of 320 uncoded bytes fit one read of the 4096-byte buffer: the rows below the
    // screen are never decoded.
    EXPECT_EQ(fgi_data_reads, reads + 1);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            int want = (x >= 300 && y >= 190) ? pattern(x - 300, y - 190) : 9;
            ASSERT_EQ(tm_pixel(x, y), want) << x << "," << y;
        }
    }
}

TEST_F(Display, WithoutFlagTwoThePictureGoesWhereItsHeaderSays) {
    RawPcx raw;
    raw.xmin = 10;
    raw.ymin = 20;
    raw.xmax = 13;
    raw.ymax = 21;
    raw.bytes_per_line = 4;
    // Row 0 is four single bytes. 0xC4 is a run of 4, so 0xC4, 5 fills row 1 with colour 5.
    raw.data = {1, 2, 3, 4, 0xC4, 5};
    int h = lib_with(raw.bytes());
    fg_setmode(19);
    fg_move(100, 100);
    ASSERT_EQ(fgi_showpcx("pic.pcx", 0, h), 0);
    EXPECT_EQ(tm_pixel(10, 20), 1);
    EXPECT_EQ(tm_pixel(13, 20), 4);
    EXPECT_EQ(tm_pixel(10, 21), 5);
    EXPECT_EQ(tm_pixel(13, 21), 5);
    EXPECT_EQ(tm_pixel(14, 21), 0);
    EXPECT_EQ(tm_pixel(100, 100), 0);
}

// A scan line has 4 bytes for 3 pixels. The fourth must be taken from the data, or every later row
// would shift by one, but it must not reach the screen: column 3 keeps the background colour 1.
TEST_F(Display, RunsGoOnIntoTheNextScanLineAndPaddingIsNotDrawn) {
    RawPcx raw;
    raw.xmax = 2;  // 3 pixels shown of 4-byte scan lines
    raw.ymax = 2;
    raw.bytes_per_line = 4;
    // Row 0: 7 7 7 |7; row 1: 7 8 9 |9; row 2: 3 3 3 |3 from a run across two lines.
    raw.data = {0xC5, 7, 8, 0xC2, 9, 0xC4, 3};
    int h = lib_with(raw.bytes());
    fg_setmode(19);
    fill_screen(1);
    ASSERT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    const int want[3][4] = {{7, 7, 7, 1}, {7, 8, 9, 1}, {3, 3, 3, 1}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(tm_pixel(x, y), want[y][x]) << x << "," << y;
}

// Whether the palette is loaded must not affect the pixels, so each case also checks that the run
// of two pixels of colour 42 is drawn. Version byte 0x85 is -123 as a signed number and so counts
// as below 5.
TEST_F(Display, PaletteTrailerIsLoadedOnlyFromVersionFiveWithoutFlagOneAndWithItsMarker) {
    struct Case {
        const char* what;
        int version;
        int flags;
        std::uint8_t marker;
        bool loaded;
    };
    const Case cases[] = {
        {"version 5", 5, 2, 0x0C, true},
        {"version 6", 6, 0, 0x0C, true},
        {"version 4", 4, 2, 0x0C, false},
        {"version byte read as signed", 0x85, 2, 0x0C, false},
        {"flag 1 keeps the palette", 5, 3, 0x0C, false},
        {"trailer without its marker", 5, 2, 0x0B, false},
    };
    for (const Case& c : cases) {
        RawPcx raw;
        raw.version = c.version;
        raw.xmax = 1;
        raw.ymax = 0;
        raw.bytes_per_line = 2;
        raw.data = {0xC2, 42};
        raw.trailer = true;
        raw.marker = c.marker;
        int h = lib_with(raw.bytes());
        fg_setmode(19);
        // Taken after the mode is set, so that any difference found later comes from the picture
        // and not from the mode.
        Bytes before = palette();
        ASSERT_EQ(fgi_showpcx("pic.pcx", c.flags, h), 0) << c.what;
        EXPECT_EQ(tm_pixel(0, 0), 42) << c.what;
        EXPECT_EQ(tm_pixel(1, 0), 42) << c.what;
        EXPECT_EQ(palette(), c.loaded ? shifted(raw.palette) : before) << c.what;
        fgi_close(h);
        handles.pop_back();
    }
}

TEST_F(Display, UnreadablePicturesDrawNothingAndKeepThePalette) {
    // A picture that would show: 4 x 2 pixels, one run of eight bytes of colour 5 and a palette.
    // Each case below spoils one thing, so the refusal can have no other cause.
    auto valid = [] {
        RawPcx raw;
        raw.xmax = 3;
        raw.ymax = 1;
        raw.bytes_per_line = 4;
        raw.data = {0xC8, 5};
        raw.trailer = true;
        return raw;
    };
    struct Case {
        const char* what;
        Bytes member;
        int type;
    };
    std::vector<Case> cases;
    {
        Bytes b = valid().bytes();
        b[0] = 0x0B;
        cases.push_back({"manufacturer byte not 0x0A", b, 1});
    }
    {
        RawPcx r = valid();
        r.xmin = 5;
        // The width is xmax - xmin + 1, here 4 - 5 + 1 = 0.
        r.xmax = 4;
        cases.push_back({"width 0", r.bytes(), 1});
    }
    {
        RawPcx r = valid();
        r.ymin = 3;
        // The height is 1 - 3 + 1 = -1.
        r.ymax = 1;
        cases.push_back({"height below 1", r.bytes(), 1});
    }
    {
        RawPcx r = valid();
        r.xmin = -32768;
        // 32767 + 32768 + 1 = 65536, one more than 16 bits can hold.
        r.xmax = 32767;  // the width wraps to 0 in 16 bits
        cases.push_back({"width wrapping to 0", r.bytes(), 1});
    }
    {
        RawPcx r = valid();
        r.bytes_per_line = 3;
        cases.push_back({"scan line shorter than the width", r.bytes(), 1});
    }
    {
        RawPcx r = valid();
        r.planes = 0;
        cases.push_back({"no planes", r.bytes(), 1});
    }
    {
        Bytes b = valid().bytes();
        // A PCX header takes 128 bytes, so 100 bytes cannot hold one.
        b.resize(100);
        cases.push_back({"member shorter than its header", b, 1});
    }
    cases.push_back({"member type not 1", valid().bytes(), 0});
    cases.push_back({"member type 2", valid().bytes(), 2});

    for (const Case& c : cases) {
        int h = lib_with(c.member, c.type);
        fg_setmode(19);
        fill_screen(9);
        Bytes before = palette();
        EXPECT_EQ(fgi_showpcx("pic.pcx", 2, h), -3) << c.what;
        // 320 x 200 pixels, all still the background: a refusal must come before the first pixel
        // or palette entry is written.
        EXPECT_EQ(framebuffer(), Bytes(64000, 9)) << c.what;
        EXPECT_EQ(palette(), before) << c.what;
        fgi_close(h);
        handles.pop_back();
    }
}

TEST_F(Display, SongsAreNoPicturesAndMissingMembersAreReported) {
    int h = lib_with(pcx_encode(pattern_picture(8, 8)));
    fg_setmode(19);
    // A member that exists but is no picture gives -3, a name that is not in the index gives -2.
    EXPECT_EQ(fgi_showpcx("music1.sng", 2, h), -3);
    EXPECT_EQ(fgi_filesize("music1.sng", h), 8);
    EXPECT_EQ(fgi_showpcx("talvir3.pcx", 2, h), -2);
    EXPECT_EQ(fgi_filesize("talvir3.pcx", h), std::int32_t(-2));
}

TEST_F(Display, DataThatEndEarlyLeaveTheRemainingRowsAndNothingAfterTheMemberIsDrawn) {
    RawPcx raw;
    raw.version = 4;
    raw.xmax = 3;
    raw.ymax = 9;
    raw.bytes_per_line = 4;
    // 0xCA is a run of 10: rows 0 and 1 take 4 pixels each and row 2 gets 2 of its 4.
    raw.data = {0xCA, 6};  // two and a half rows
    Bytes file;
    // The bytes after the picture would decode as whole rows of colour 5.
    ASSERT_TRUE(build({{"PIC.PCX", raw.bytes(), 1}, {"NEXT", Bytes(64, 0xC4), 0}}, &file));
    int h = open_lib(file);
    fg_setmode(19);
    fill_screen(9);
    // Data that stop early are no error: the rows that arrived are shown and the result is 0.
    ASSERT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(tm_pixel(x, 0), 6);
        EXPECT_EQ(tm_pixel(x, 1), 6);
        EXPECT_EQ(tm_pixel(x, 2), 9) << "an unfinished row is not drawn";
        for (int y = 3; y < 10; ++y) EXPECT_EQ(tm_pixel(x, y), 9);
    }
}

TEST_F(Display, HugeScanLinesAndOffScreenPositionsStayWithinBounds) {
    RawPcx raw;
    raw.xmax = 3;
    raw.ymax = 2;
    raw.planes = 255;
    // 255 planes of 65535 bytes make 16,711,425 bytes a line. The data decode to 4 + 63 + 63 = 130
    // of them, so the line never ends, but its 4 visible pixels are there and row 0 is drawn. Row
    // 1 is not reached.
    raw.bytes_per_line = 65535;  // a scan line of 16 MB: only what is shown is kept
    raw.data = {1, 2, 3, 4, 0xFF, 0, 0xFF, 0};
    int h = lib_with(raw.bytes());
    fg_setmode(19);
    ASSERT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    EXPECT_EQ(tm_pixel(0, 0), 1);
    EXPECT_EQ(tm_pixel(3, 0), 4);
    EXPECT_EQ(tm_pixel(0, 1), 0);

    fill_screen(9);
    // Each position starts outside the 320 x 200 screen. At -1, 0 three of the four columns would
    // fall on it, yet nothing is drawn: a picture starting left of or above the screen is left out
    // whole, and the result is still 0.
    for (auto [x, y] : {std::pair{320, 0}, {0, 200}, {-1, 0}, {0, -4}, {5000, 5000}}) {
        fg_move(x, y);
        EXPECT_EQ(fgi_showpcx("pic.pcx", 2, h), 0) << x << "," << y;
        EXPECT_EQ(framebuffer(), Bytes(64000, 9)) << x << "," << y;
    }
}

// In text mode the lookup and the check of the member type still run, so -2 and -3 are reported as
// usual, but a picture that is found gives 0 without a read of its data.
TEST_F(Display, TextModeLooksTheMemberUpAndDrawsNothing) {
    PcxImage pic = pattern_picture(16, 16);
    int h = lib_with(pcx_encode(pic));
    ASSERT_EQ(fg_getmode(), 3);
    Bytes before = palette();
    int reads = fgi_data_reads;
    EXPECT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    EXPECT_EQ(fgi_data_reads, reads);
    EXPECT_EQ(palette(), before);
    EXPECT_EQ(fgi_showpcx("nothing.pcx", 2, h), -2);
    EXPECT_EQ(fgi_showpcx("music1.sng", 2, h), -3);
}

TEST_F(Display, PicturesAreReadInPiecesOfTheImageBufferUntilTheModeChanges) {
    PcxImage pic = pattern_picture(320, 200);  // 64000 uncoded bytes and the trailer
    int h = lib_with(pcx_encode(pic));
    // Static because the library goes on using the buffer after the call that hands it over, and
    // nothing takes it back before the next SetUp.
    static unsigned char buffer[20000];
    // Shows the picture, checks every pixel and returns how many data reads it took.
    auto show = [&] {
        int reads = fgi_data_reads;
        EXPECT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
        EXPECT_EQ(framebuffer(), pic.pixels);
        return fgi_data_reads - reads;
    };
    fg_setmode(19);
    // Header, rows and trailer are 128 + 64000 + 769 = 64897 bytes: 15.8 pieces of 4096, so 16
    // reads, and 3.2 pieces of 20000, so 4 reads below.
    EXPECT_EQ(show(), 16);
    // This is the size of the buffer in use, not the length of the last piece, which is shorter.
    EXPECT_EQ(fgi_last_data_read, 4096u);

    EXPECT_EQ(fg_imagebuf(buffer, sizeof buffer), 0);
    EXPECT_EQ(show(), 4);
    EXPECT_EQ(fgi_last_data_read, 20000u);
    EXPECT_EQ(show(), 4) << "the buffer stays until the mode changes";

    fg_setmode(19);
    EXPECT_EQ(show(), 16);
    EXPECT_EQ(fgi_last_data_read, 4096u);

    fg_imagebuf(buffer, sizeof buffer);
    // Size 0 gives the buffer up without a change of mode.
    EXPECT_EQ(fg_imagebuf(buffer, 0), 0);
    EXPECT_EQ(show(), 16);
    EXPECT_EQ(fgi_last_data_read, 4096u);

    // The size is a 16-bit count: a larger buffer is used up to 65535 bytes, never wrapped.
    static unsigned char large[70000];
    fg_imagebuf(large, sizeof large);
    // All 64897 bytes fit one read of 65535. If 70000 wrapped in 16 bits it would become 4464 and
    // the picture would take 15 reads.
    EXPECT_EQ(show(), 1);
    EXPECT_EQ(fgi_last_data_read, 65535u);
    EXPECT_EQ(fg_imagebuf(nullptr, 500), 0);
    EXPECT_EQ(show(), 16) << "no buffer: the kit's own";
}

TEST_F(Display, DemoPicturesFillTheSmallModeWithPalettesTheCaptionAndNoteCanUse) {
    int h = fgi_open(DEMO_LIBRARY);
    if (h <= 0) GTEST_SKIP() << "no demo library was built";
    // This library was not opened through open_lib, so it is put on the list here for TearDown to
    // close.
    handles.push_back(h);
    std::vector<Bytes> shown;
    for (int i = 0; i <= 10; ++i) {
        std::string name = "talvir" + std::to_string(i) + ".pcx";
        fg_setmode(19);
        fill_screen(255);
        ASSERT_EQ(fgi_showpcx(name.c_str(), 2, h), 0) << name;
        Bytes screen = framebuffer();
        Bytes pal = palette();
        // Brightness of a palette entry as the sum of its three components, from 0 to 3 x 63 =
        // 189.
        auto sum = [&](int e) { return pal[e * 3] + pal[e * 3 + 1] + pal[e * 3 + 2]; };
        EXPECT_EQ(sum(0), 0) << name << ": slides dissolve to colour 0";
        // The caption scans from an entry up to 127 on: the brightest and a dark entry must lie
        // above it. The note takes the most yellow entry.
        int brightest = 0, darkest = 189, yellowness = 0;
        for (int e = 128; e < 256; ++e) {
            brightest = std::max(brightest, sum(e));
            darkest = std::min(darkest, sum(e));
        }
        // Red plus green minus blue: pure yellow gives 63 + 63 - 0 = 126, white gives 63.
        for (int e = 0; e < 256; ++e)
            yellowness = std::max(yellowness, pal[e * 3] + pal[e * 3 + 1] - pal[e * 3 + 2]);
        EXPECT_GE(brightest, 170) << name;
        EXPECT_LE(darkest, 30) << name << ": white text needs a dark box";
        EXPECT_GE(yellowness, 100) << name;
        std::array<bool, 256> used{};
        for (std::uint8_t p : screen) used[p] = true;
        EXPECT_GE(std::count(used.begin(), used.end(), true), 64) << name << ": a varied picture";
        // Each picture is compared with all those shown before it, so no two slides may be the
        // same.
        for (const Bytes& other : shown) EXPECT_NE(screen, other) << name;
        shown.push_back(screen);
    }
}

TEST_F(Display, ShowPcxStepAlone) {
    // The display step reads from wherever the library stands and reports 2 for no picture.
    PcxImage pic = pattern_picture(4, 2);
    Bytes member = pcx_encode(pic);
    int h = lib_with(member);
    fg_setmode(19);
    ASSERT_EQ(fgi_filesize("pic.pcx", h), std::int32_t(member.size()));
    // The display step takes the member's length from two 16-bit halves, which the test fills in
    // here because it bypasses fgi_showpcx. The high half is 0 since this small picture is far
    // below 65536 bytes.
    fgi_len_lo = std::uint16_t(member.size());
    fgi_len_hi = 0;
    EXPECT_EQ(fg_show_pcx(h, 2), 0);
    EXPECT_EQ(tm_pixel(3, 1), pattern(3, 1));
    ASSERT_EQ(fgi_filesize("music1.sng", h), 8);
    EXPECT_EQ(fg_show_pcx(h, 2), 2);
    EXPECT_EQ(fg_show_pcx(-1, 2), 2);
}

}  // namespace
