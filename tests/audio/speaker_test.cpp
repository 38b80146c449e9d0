// The PC speaker on the test machine: fg_sound's divisor and timing, the sound it renders,
// and speaker samples.
#include "helpers.h"
#include "platform/fg.h"
#include "platform/kit/audio/sources.h"
#include "platform/machine.h"

namespace {

using SpeakerTest = AudioTest;

TEST_F(SpeakerTest, DivisorAndRenderedFrequency) {
    struct Case {
        int f;
        int divisor;
    };
    const Case cases[] = {{100, 11931}, {440, 2711}, {1000, 1193}, {2999, 397},
                          {18, 65535},  {0, 65535},  {-5, 65535},  {19, 62798}};
    start();
    ta_capture(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        ta_clear_captured();
        ta_clear_speaker_log();
        fg_sound(c.f, 20);  // about 1.1 s
        ASSERT_EQ(ta_speaker_log().size(), 2u);
        EXPECT_TRUE(ta_speaker_log()[0].on);
        EXPECT_EQ(ta_speaker_log()[0].divisor, c.divisor);
        EXPECT_FALSE(ta_speaker_log()[1].on);
        const std::vector<float>& s = ta_captured();
        double want_hz = 1193180.0 / c.divisor;
        if (want_hz > 60 && want_hz < 5000) {
            EXPECT_NEAR(measured_hz(s, 4800, s.size() - 100, audio_rate_hz()), want_hz,
                        want_hz * 0.002);
        }
    }
}

TEST_F(SpeakerTest, ToneLastsItsTicksAndEndsSilent) {
    start();
    ta_capture(true);
    std::int32_t t0 = tm_ticks();
    fg_sound(440, 18);
    EXPECT_EQ(tm_ticks() - t0, 18);
    EXPECT_FALSE(ta_speaker_on());
    const auto& log = ta_speaker_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NEAR(frames_to_ticks(log[1].frame - log[0].frame), 18.0, 0.01);

    fg_waitfor(2);  // let the ramp and the filters settle
    const std::vector<float>& s = ta_captured();
    auto on = static_cast<std::size_t>(log[0].frame);
    auto off = static_cast<std::size_t>(log[1].frame);
    float level = peak(s, on + 2400, off);
    EXPECT_GT(level, 0.1f);  // well under the voice and FM levels, and never clipped
    EXPECT_LT(level, 0.4f);
    EXPECT_LT(peak(s, on, on + 10), 0.06f);           // starts with a ramp, not a click
    EXPECT_LT(peak(s, off + 2400, s.size()), 1e-3f);  // and dies away after the end
}

TEST_F(SpeakerTest, ZeroOrNegativeTicksLeaveTheToneOnUntilALaterTone) {
    start();
    std::int32_t t0 = tm_ticks();
    fg_sound(500, 0);
    EXPECT_EQ(tm_ticks(), t0);
    EXPECT_TRUE(ta_speaker_on());
    fg_waitfor(5);
    fg_sound(700, -3);
    EXPECT_TRUE(ta_speaker_on());
    EXPECT_EQ(ta_speaker_divisor(), 1193180 / 700);
    fg_sound(300, 2);  // sounds its own tone, then ends them all
    EXPECT_FALSE(ta_speaker_on());
    ASSERT_EQ(ta_speaker_log().size(), 4u);
    EXPECT_NEAR(frames_to_ticks(ta_speaker_log()[1].frame - ta_speaker_log()[0].frame), 5.0, 0.01);
}

TEST_F(SpeakerTest, WithoutAnAudioDeviceTonesStillTakeTheirTime) {
    TmOptions silent;
    silent.audio = false;
    start(silent);
    EXPECT_FALSE(audio_is_open());
    std::int32_t t0 = tm_ticks();
    fg_sound(440, 7);
    EXPECT_EQ(tm_ticks() - t0, 7);
}

// A speaker cue: the first block of sound data only, and a later cue cuts an earlier off.
TEST_F(SpeakerTest, SpeakerSamplePlaysItsFirstBlockAndIsCutByTheNext) {
    start();
    Bytes cue = Voc()
                    .sound(131, sine8(800, 500, 8000))
                    .block(3, Bytes{0xFF, 0xFF, 131})
                    .sound(131, sine8(8000, 500, 8000))
                    .end()
                    .b;  // 0.1 s, silence, 1 s
    ASSERT_TRUE(write_file("cue.voc", cue));
    char* a = LoadOneShot("cue.voc");
    ASSERT_NE(a, nullptr);
    ta_capture(true);
    ASSERT_EQ(PlayPWMBlock(a), 0);
    std::int64_t t0 = machine_now_us();
    while (PWMPlaying() != 0) {
    }
    EXPECT_NEAR(static_cast<double>(machine_now_us() - t0) / 1e6, 0.1, 0.003);
    EXPECT_GT(peak(ta_captured(), 0, ta_captured().size()), 0.1f);

    ASSERT_EQ(PlayPWMBlock(a), 0);
    fg_waitfor(1);
    EXPECT_NE(PWMPlaying(), 0);
    Bytes empty = Voc().end().b;
    ASSERT_TRUE(write_file("empty.voc", empty));
    char* b = LoadOneShot("empty.voc");
    EXPECT_EQ(PlayPWMBlock(b), 0);  // holds no sound: plays nothing, but cuts the first off
    EXPECT_EQ(PWMPlaying(), 0);
    EXPECT_EQ(PlayPWMBlock(nullptr), -1);
    std::free(a);
    std::free(b);
}

}  // namespace

namespace {

// On the real device a tone change sounds at the time the program made it (a fixed latency
// later), not whenever the device's next callback happens to come.
TEST(SpeakerTiming, RealDeviceSoundsChangesAtTheTimeTheyWereMade) {
    ASSERT_FALSE(tm_active());
    constexpr int rate = 48000;
    speaker_device_opened(rate);
    speaker_sync(machine_now_us(), 1024);  // the device calls back: from now on changes wait
    std::int64_t on_us = machine_now_us();
    fg_sound(440, 2);  // on now, off at the second tick from now
    std::int64_t off_us = machine_now_us();
    EXPECT_FALSE(ta_speaker_on());  // nothing rendered yet: the change still waits

    // Rendered one frame at a time from where the callback began.
    float out[1];
    long first_on = -1, first_off = -1;
    for (long frame = 0; frame < rate && first_off < 0; ++frame) {
        out[0] = 0;
        speaker_render_add(out, 1);
        if (ta_speaker_on() && first_on < 0) first_on = frame;
        if (!ta_speaker_on() && first_on >= 0) first_off = frame;
    }
    speaker_reset();
    ASSERT_GE(first_on, 0);
    ASSERT_GE(first_off, 0);
    double want_frames = static_cast<double>(off_us - on_us) * rate / 1e6;
    EXPECT_NEAR(static_cast<double>(first_off - first_on), want_frames, 5.0);
    EXPECT_GT(want_frames, 0.9 * 65536 / 1193180.0 * rate);  // it did wait for the ticks
}

}  // namespace
