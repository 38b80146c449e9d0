// Silence costs nothing: the audio device sleeps while nothing sounds, and the first sound
// after a long silence starts on time and whole, for every kind of sound the board makes.
#include <algorithm>
#include <cmath>
#include <functional>

#include "helpers.h"
#include "platform/fg.h"
#include "platform/kit/audio/mixer.h"

namespace {

class SleepTest : public AudioTest {};

// The images the kit plays from, given back once it is closed.
std::vector<char*> images;
char* load(const char* name) {
    images.push_back(LoadOneShot(name));
    return images.back();
}
void release_images() {
    for (char* image : images) std::free(image);
    images.clear();
}

// One note of half a second at 120 beats a minute, 480 ticks a beat.
const Bytes kOneNote = {'M',  'T',  'h',  'd', 0, 0, 0, 6,  0,    0,    0,  1,   0x01, 0xE0,
                        'M',  'T',  'r',  'k', 0, 0, 0, 13, 0x00, 0x90, 69, 100,  // note on, A4
                        0x83, 0x60, 0x80, 69,  0,  // off after 480 ticks
                        0x00, 0xFF, 0x2F, 0x00};   // end of track

TEST_F(SleepTest, TheFirstSoundAfterALongSilenceIsOnTimeAndWhole) {
    ASSERT_TRUE(write_file("cue.voc", Voc().sound(131, sine8(800, 400, 8000)).end().b));
    ASSERT_TRUE(write_file("tune.mid", kOneNote));
    const struct {
        const char* what;
        std::function<void()> play;
        std::function<void()> stop;  // ends a sound that does not end by itself
        int settle_ticks;            // then the mixer is idle again
    } sounds[] = {
        {"voice cue on the card", [] { PlayVOCBlock(load("cue.voc")); }, [] {}, 36},
        {"voice cue on the speaker", [] { PlayPWMBlock(load("cue.voc")); }, [] {}, 36},
        {"speaker tone", [] { fg_sound(880, 0); }, [] { fg_sound(880, 1); }, 36},
        {"music", [] { PlayMIDBlock(load("tune.mid")); }, [] {}, 18 * 8},
    };
    constexpr int kFrames = 4800;     // the first tenth of a second is compared
    constexpr int kOneBuffer = 1024;  // the device's buffer: the most a sound may come late
    for (const auto& s : sounds) {
        // The sound as a device that never slept renders it.
        start();
        s.play();
        std::vector<float> awake(kFrames);
        ta_render(awake.data(), kFrames);
        ASSERT_GT(peak(awake, 0, kFrames), 0.01f) << s.what;
        CloseWorx();
        tm_stop();
        release_images();

        start();
        tm_advance_ticks(18 * 600);  // ten minutes of nothing
        audio_catch_up();
        EXPECT_TRUE(mixer_asleep()) << s.what;
        ta_capture(true);
        s.play();
        tm_advance_ticks(4);
        audio_catch_up();
        ta_capture(false);
        const std::vector<float>& heard = ta_captured();
        int found = -1;
        for (int at = 0; at <= kOneBuffer && found < 0; ++at) {
            bool same = static_cast<int>(heard.size()) >= at + kFrames;
            for (int i = 0; same && i < kFrames; ++i)
                same = std::fabs(heard[static_cast<std::size_t>(at + i)] -
                                 awake[static_cast<std::size_t>(i)]) < 1e-5f;
            if (same) found = at;
        }
        EXPECT_GE(found, 0) << s.what << ": late by more than a buffer, or its start cut off";

        // Once it is over the device goes back to sleep.
        s.stop();
        tm_advance_ticks(s.settle_ticks);
        audio_catch_up();
        EXPECT_TRUE(mixer_asleep()) << s.what;
        CloseWorx();
        tm_stop();
        release_images();
        ta_clear_captured();
    }
}

}  // namespace
