// The Sound Blaster channel and LoadOneShot's images on the test machine.
#include <sys/stat.h>

#include "helpers.h"
#include "platform/fg.h"
#include "platform/machine.h"

namespace {

using BlasterTest = AudioTest;

// Plays the image to its end and gives the seconds of machine time it took.
double play_to_end(char* image) {
    std::int64_t t0 = machine_now_us();
    // Starting must succeed before the loop, which then polls until the voice reports 0; the time
    // is read after that, so the result covers the whole sample.
    EXPECT_EQ(PlayVOCBlock(image), 0);
    while (VOCPlaying() != 0) VOCPoll();
    return static_cast<double>(machine_now_us() - t0) / 1e6;
}

TEST_F(BlasterTest, SamplePlaysForItsLengthAtItsPitch) {
    start();
    // In the VOC format the rate byte 131 means 1000000 / (256 - 131) = 8000 samples a second, so
    // these 8000 samples last one second.
    ASSERT_TRUE(write_file("a.voc", Voc().sound(131, sine8(8000, 500, 8000)).end().b));
    char* image = LoadOneShot("a.voc");
    ASSERT_NE(image, nullptr);
    DSPReset();
    ta_capture(true);
    EXPECT_NEAR(play_to_end(image), 1.0, 0.005);
    const std::vector<float>& s = ta_captured();
    int rate = audio_rate_hz();
    // The first and last tenth are left out, so the sample's onset and end don't disturb the
    // count: at 48000 Hz the window runs from 4800 to 43200.
    EXPECT_NEAR(measured_hz(s, rate / 10, rate * 9 / 10, rate), 500.0, 1.0);
    float level = peak(s, rate / 10, rate * 9 / 10);
    // 0.6 * 100 / 128 is about 0.47, so a peak from 0.42 to 0.52 passes.
    EXPECT_NEAR(level, 0.6f * 100 / 128, 0.05f);
    DSPClose();
    std::free(image);
}

TEST_F(BlasterTest, StopEndsAtOnceAndCloseIsSafe) {
    start();
    ASSERT_TRUE(write_file("a.voc", Voc().sound(131, sine8(8000, 500, 8000)).end().b));
    char* image = LoadOneShot("a.voc");
    ta_capture(true);
    ASSERT_EQ(PlayVOCBlock(image), 0);
    fg_waitfor(2);
    EXPECT_NE(VOCPlaying(), 0);
    StopVOC();
    EXPECT_EQ(VOCPlaying(), 0);
    std::size_t stopped_at = ta_captured().size();
    fg_waitfor(2);
    // The first 480 samples after the stop, 10 ms at 48000 Hz, are skipped because a cut sound
    // fades out rather than stopping in one step.
    EXPECT_LT(peak(ta_captured(), stopped_at + 480, ta_captured().size()), 1e-3f);
    DSPClose();
    DSPClose();
    EXPECT_EQ(PlayVOCBlock(nullptr), -1);
    char not_an_image[4] = {1, 2, 3, 4};
    EXPECT_EQ(PlayVOCBlock(not_an_image), 0);  // not made by LoadOneShot: nothing plays
    EXPECT_EQ(VOCPlaying(), 0);
    std::free(image);
}

TEST_F(BlasterTest, WithoutAnAudioDeviceSamplesStillTakeTheirTime) {
    TmOptions silent;
    silent.audio = false;
    start(silent);
    // 4000 samples at 8000 a second give the half second expected below; 128 is the midpoint of
    // unsigned 8-bit sound, so the sample itself is silent.
    ASSERT_TRUE(write_file("a.voc", Voc().sound(131, Bytes(4000, 128)).end().b));
    char* image = LoadOneShot("a.voc");
    EXPECT_NEAR(play_to_end(image), 0.5, 0.005);
    std::free(image);
}

TEST_F(BlasterTest, LoadOneShotTakesWholeFilesUnder64KiB) {
    start();
    struct Case {
        const char* name;
        long size;  // -1: no file
        bool loads;
    } cases[] = {{"missing.voc", -1, false},
                 {"empty.voc", 0, false},
                 {"one.voc", 1, true},
                 {"max.voc", 65535, true},
                 {"big.voc", 65536, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size >= 0) {
            Bytes data(static_cast<std::size_t>(c.size));
            // The pattern wraps at 256, so a load that stops short is seen at the last byte: for
            // 65535 bytes that is 65534 * 7 modulo 256, or 242.
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<unsigned char>(i * 7);
            ASSERT_TRUE(write_file(c.name, data));
        }
        char* image = LoadOneShot(c.name);
        EXPECT_EQ(image != nullptr, c.loads);
        if (image != nullptr) {
            EXPECT_EQ(audio_image_size(image), static_cast<std::size_t>(c.size));
            EXPECT_EQ(static_cast<unsigned char>(image[c.size - 1]),
                      static_cast<unsigned char>((c.size - 1) * 7));
        }
        // Refused files come here with a null pointer, which free accepts.
        std::free(image);
    }
    EXPECT_EQ(LoadOneShot(nullptr), nullptr);
    ASSERT_EQ(mkdir("adir", 0700), 0);
    EXPECT_EQ(LoadOneShot("adir"), nullptr);
    EXPECT_EQ(audio_image_size(nullptr), 0u);
}

TEST_F(BlasterTest, LoudestVoiceAndToneTogetherStayUnderFullScale) {
    start();
    Bytes square;
    // The level flips every 20 samples between the two extremes, a 200 Hz square wave at 8000
    // samples a second.
    for (int i = 0; i < 8000; ++i) square.push_back((i / 20) % 2 ? 255 : 0);
    ASSERT_TRUE(write_file("loud.voc", Voc().sound(131, square).end().b));
    char* image = LoadOneShot("loud.voc");
    ta_capture(true);
    fg_sound(330, 0);  // peaks of tone and voice meet now and then
    ASSERT_EQ(PlayVOCBlock(image), 0);
    ASSERT_EQ(PlayPWMBlock(image), 0);  // together well over full scale before the clip
    fg_waitfor(9);
    StopVOC();
    fg_sound(200, 1);
    float level = peak(ta_captured(), 0, ta_captured().size());
    // Without this lower bound a mix that was merely quiet would pass the full-scale check.
    EXPECT_GT(level, 0.75f);  // past the knee of the soft clip
    EXPECT_LT(level, 1.0f);
    std::free(image);
}

TEST_F(BlasterTest, CloseWorxIsIdempotentAndTheKitStartsAgain) {
    start();
    CloseWorx();
    CloseWorx();
    EXPECT_FALSE(audio_is_open());
    StartWorx();
    EXPECT_TRUE(audio_is_open());
    EXPECT_EQ(audio_rate_hz(), 48000);
}

}  // namespace
