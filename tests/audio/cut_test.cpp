// A sound cut off while it sounds (a cue stopped by a key or by the next cue, the music
// stopped at the end of a run) goes quiet within a few milliseconds, not in one step from its
// level to silence: that step is the click a listener hears.
#include <algorithm>
#include <cmath>
#include <functional>

#include "helpers.h"
#include "platform/fg.h"

namespace {

using CutTest = AudioTest;

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// One organ note held for four seconds at 120 beats a minute, 480 ticks a beat.
const Bytes kHeldNote = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0, 1,
                         0x01, 0xE0, 'M',  'T',  'r',  'k',  0,    0,    0,    16,   0x00,
                         0xC0, 19,   0x00, 0x90, 69,   110,  0x9E, 0x00, 0x80, 69,   0, 0x00,
                         0xFF, 0x2F, 0x00};

TEST_F(CutTest, ACueOrTheMusicCutOffFadesOutInsteadOfStoppingDead) {
    ASSERT_TRUE(write_file("cue.voc", Voc().sound(131, sine8(16000, 500, 8000)).end().b));  // 2 s
    ASSERT_TRUE(write_file("held.mid", kHeldNote));
    const struct {
        const char* what;
        std::function<void(char*)> play;
        std::function<void()> cut;
    } sounds[] = {
        {"voice cue stopped by a key", [](char* i) { PlayVOCBlock(i); }, [] { StopVOC(); }},
        {"voice cue closed", [](char* i) { PlayVOCBlock(i); }, [] { DSPClose(); }},
        {"music stopped", [](char* i) { PlayMIDBlock(i); }, [] { StopSequence(); }},
    };
    for (const auto& s : sounds) {
        start();
        char* image = LoadOneShot(std::string(s.what).find("music") == 0 ? "held.mid" : "cue.voc");
        ASSERT_NE(image, nullptr) << s.what;
        // Cut at a few points of the wave (a tick is not a whole number of its periods), so
        // no lucky phase hides a step.
        for (int cut = 0; cut < 4; ++cut) {
            s.play(image);
            ta_capture(true);
            tm_advance_ticks(4 + cut);
            audio_catch_up();
            const std::size_t at = ta_captured().size();
            s.cut();
            tm_advance_ticks(2);
            audio_catch_up();
            ta_capture(false);
            const std::vector<float>& heard = ta_captured();
            const int ms = audio_rate_hz() / 1000;
            ASSERT_GT(heard.size(), at + 20u * ms) << s.what;
            const double before = rms(heard, at - 20u * ms, at);
            ASSERT_GT(before, 0.02) << s.what;
            EXPECT_GT(rms(heard, at, at + ms), before * 0.5)
                << s.what << ": stopped dead at cut " << cut;
            EXPECT_LT(rms(heard, at + 10u * ms, at + 20u * ms), 1e-4)
                << s.what << ": still sounds 10 ms after cut " << cut;
            ta_clear_captured();
        }
        CloseWorx();
        tm_stop();
        std::free(image);
    }
}

// The next cue cuts the one before off the same way, on the card and on the speaker: around
// the cut the wave moves no faster than while it sounds.
TEST_F(CutTest, TheNextCueCutsTheOneBeforeWithAFade) {
    ASSERT_TRUE(write_file("a.voc", Voc().sound(131, sine8(16000, 500, 8000)).end().b));
    const struct {
        const char* what;
        int (*play)(char*);
    } players[] = {{"card", PlayVOCBlock}, {"speaker", PlayPWMBlock}};
    for (const auto& p : players) {
        start();
        char* first = LoadOneShot("a.voc");
        char* second = LoadOneShot("a.voc");
        ASSERT_EQ(p.play(first), 0) << p.what;
        ta_capture(true);
        tm_advance_ticks(5);  // the first is near a crest of its wave
        audio_catch_up();
        const std::size_t at = ta_captured().size();
        ASSERT_EQ(p.play(second), 0) << p.what;
        tm_advance_ticks(2);
        audio_catch_up();
        ta_capture(false);
        const std::vector<float>& heard = ta_captured();
        auto fastest = [&heard](std::size_t from, std::size_t to) {
            float step = 0;
            for (std::size_t i = from; i < to; ++i)
                step = std::max(step, std::fabs(heard[i + 1] - heard[i]));
            return step;
        };
        const float steady = fastest(at - 2400, at - 480);
        ASSERT_GT(steady, 0.005f) << p.what;
        EXPECT_LT(fastest(at - 480, at + 480), steady * 1.5f) << p.what << ": a step at the cut";
        CloseWorx();
        tm_stop();
        ta_clear_captured();
        std::free(first);
        std::free(second);
    }
}

}  // namespace
