// Voice cues: the file checks, the card and the speaker, keys that cut cues short and stay
// waiting, and memory after many cues.
#include "marvilon/playvoc.h"

#include <malloc.h>

#include "helpers.h"
#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"

namespace {

using PlayvocTest = AudioTest;

// A cue of `seconds` at 8000 Hz, padded with a text block to exactly `size` bytes when given.
Bytes cue(double seconds, std::size_t size = 0) {
    Voc v;
    v.sound(131, sine8(static_cast<int>(seconds * 8000), 300, 8000));
    if (size != 0) {
        std::size_t pad = size - v.b.size() - 4 - 1;
        v.block(5, Bytes(pad, 'x'));
    }
    return v.end().b;
}

double seconds_of(const char* file, int sbflag) {
    std::int64_t t0 = machine_now_us();
    playvoc(file, sbflag);
    return static_cast<double>(machine_now_us() - t0) / 1e6;
}

TEST_F(PlayvocTest, CuePlaysToItsEndOnTheCardAndTheSpeaker) {
    start();
    ASSERT_TRUE(write_file("hello.voc", cue(0.5)));
    EXPECT_NEAR(seconds_of("hello.voc", 1), 0.5, 0.01);
    EXPECT_EQ(VOCPlaying(), 0);
    EXPECT_NEAR(seconds_of("hello.voc", 0), 0.5, 0.01);
    EXPECT_EQ(PWMPlaying(), 0);
}

// On a machine too busy for its sound the device renders slower than the clock: the cue
// still plays to its end, taking longer. Only a device that renders nothing any more ends it by
// the clock, a second after its length.
TEST_F(PlayvocTest, CueOnADeviceFallingBehindPlaysWholeAndOneThatStoppedEndsByTheClock) {
    start();
    ASSERT_TRUE(write_file("comingup.voc", cue(1.0)));
    const int rate = audio_rate_hz();
    for (int sbflag : {1, 0}) {
        SCOPED_TRACE(sbflag ? "card" : "speaker");
        ta_set_pace(40);
        ta_clear_captured();
        ta_capture(true);
        EXPECT_NEAR(seconds_of("comingup.voc", sbflag), 2.5, 0.1);
        ta_capture(false);
        const std::vector<float>& heard = ta_captured();
        ASSERT_GE(heard.size(), static_cast<std::size_t>(rate));
        // Its last tenth of a second, as loud as its first.
        EXPECT_GT(peak(heard, rate * 9 / 10, rate * 98 / 100), 0.5f * peak(heard, 0, rate / 10));

        ta_set_pace(0);
        EXPECT_NEAR(seconds_of("comingup.voc", sbflag), 2.0, 0.1);
        ta_set_pace(100);
        fg_waitfor(10);  // the speaker's cue left sounding ends
    }
}

TEST_F(PlayvocTest, FilesOfTheLimitPlayAndLargerOrEmptyOnesAreSkipped) {
    start();
    ASSERT_TRUE(write_file("limit.voc", cue(0.5, 64000)));
    ASSERT_TRUE(write_file("over.voc", cue(0.5, 64001)));
    ASSERT_TRUE(write_file("empty.voc", {}));
    ASSERT_TRUE(write_file("junk.voc", Bytes(300, 'j')));
    struct Case {
        const char* file;
        double seconds;
    } cases[] = {
        {"limit.voc", 0.5}, {"over.voc", 0}, {"empty.voc", 0}, {"missing.voc", 0}, {"junk.voc", 0}};
    for (int sbflag : {1, 0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (sbflag ? " card" : " speaker"));
            EXPECT_NEAR(seconds_of(c.file, sbflag), c.seconds, 0.01);
        }
    }
    // Every file was closed again: only the standard streams are open.
    int open_files = 0;
    for (int fd = 3; fd < 256; ++fd) {
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        char target[512];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (std::string(target).find(dir_) == 0) ++open_files;
        }
    }
    EXPECT_EQ(open_files, 0);
}

// A rate no card could play (1 Hz would make hours of the largest cue) sounds at the card's
// slowest: the board waits no longer than 16 seconds for a cue, on the card as on the speaker.
TEST_F(PlayvocTest, CueAtARateNoCardPlaysEndsWithinSixteenSeconds) {
    start();
    Voc v;
    Bytes block;
    put32(block, 1);  // 1 Hz, 8 bits, mono, PCM
    block.insert(block.end(), {8, 1, 0, 0, 0, 0, 0, 0});
    block.resize(12 + 63900, 200);
    ASSERT_TRUE(write_file("slow.voc", v.block(9, block).end().b));
    for (int sbflag : {1, 0}) {
        SCOPED_TRACE(sbflag ? "card" : "speaker");
        EXPECT_NEAR(seconds_of("slow.voc", sbflag), 63900 / 4000.0, 0.05);
    }
}

TEST_F(PlayvocTest, WaitingKeyStopsACardCueAndStaysWaiting) {
    start();
    ASSERT_TRUE(write_file("tankyou.voc", cue(1.0)));
    tm_key('x');
    EXPECT_LT(seconds_of("tankyou.voc", 1), 0.01);
    EXPECT_EQ(VOCPlaying(), 0);
    EXPECT_NE(con_kbhit(), 0);
    EXPECT_EQ(con_getch(), 'x');
}

TEST_F(PlayvocTest, KeyDuringACardCueStopsItThere) {
    start();
    ASSERT_TRUE(write_file("message.voc", cue(2.0)));
    tm_key('y', 0, tm_ticks() + 9);
    double s = seconds_of("message.voc", 1);
    EXPECT_NEAR(s, 9 / 18.2065, 0.06);
    EXPECT_EQ(VOCPlaying(), 0);
    EXPECT_EQ(con_getch(), 'y');
}

TEST_F(PlayvocTest, WaitingKeyLeavesASpeakerCueSoundingInTheBackground) {
    start();
    ASSERT_TRUE(write_file("tankyou.voc", cue(1.0)));
    ASSERT_TRUE(write_file("mailbox.voc", cue(0.3)));
    tm_key(27, 1);
    EXPECT_LT(seconds_of("tankyou.voc", 0), 0.01);
    EXPECT_NE(PWMPlaying(), 0);
    // The same key ends the next wait at once; the new cue cuts off what was left.
    EXPECT_LT(seconds_of("mailbox.voc", 0), 0.01);
    EXPECT_NE(con_kbhit(), 0);
    fg_waitfor(7);  // 0.38 s: past the end of the second cue, not of the first
    EXPECT_EQ(PWMPlaying(), 0);
    EXPECT_EQ(con_getch(), 27);
}

TEST_F(PlayvocTest, OneKeyDuringTheThankYouCutsBothCardCuesAndStaysWaiting) {
    start();
    ASSERT_TRUE(write_file("tankyou.voc", cue(1.0)));
    ASSERT_TRUE(write_file("mailbox.voc", cue(1.0)));
    tm_key(27, 1, tm_ticks() + 4);
    EXPECT_NEAR(seconds_of("tankyou.voc", 1), 4 / 18.2065, 0.06);
    EXPECT_LT(seconds_of("mailbox.voc", 1), 0.01);  // stopped as soon as it started
    EXPECT_EQ(VOCPlaying(), 0);
    EXPECT_NE(con_kbhit(), 0);
    EXPECT_EQ(con_getch(), 27);
}

TEST_F(PlayvocTest, MemoryInUseIsUnchangedAfterAThousandCues) {
    start();
    ASSERT_TRUE(write_file("short.voc", cue(0.02)));
    auto cues = [](int n) {
        for (int i = 0; i < n; ++i) {
            playvoc("short.voc", 1);
            playvoc("short.voc", 0);
        }
    };
    cues(5);
    std::size_t before = mallinfo2().uordblks;
    cues(500);
    EXPECT_EQ(mallinfo2().uordblks, before);

    tm_key('k');  // with a key waiting speaker cues sound on after playvoc returns
    cues(5);
    before = mallinfo2().uordblks;
    cues(500);
    EXPECT_EQ(mallinfo2().uordblks, before);
}

}  // namespace
