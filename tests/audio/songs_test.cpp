// Speaker songs from a library built in the test: the frequency codes, detached notes and
// rests, keys between notes, the order of the songs, and damaged members.
#include "marvilon/songs.h"

#include "helpers.h"
#include "imagelib/fgi.h"
#include "platform/console.h"
#include "platform/fg.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

Bytes song(const Pairs& pairs) {
    Bytes b;
    for (auto [f, d] : pairs) {
        put16(b, static_cast<unsigned>(f) & 0xFFFF);
        put16(b, static_cast<unsigned>(d) & 0xFFFF);
    }
    return b;
}

// What the speaker did: (divisor, ticks on) for each tone, (0, ticks) for each silence between.
using Steps = std::vector<std::pair<int, int>>;

class SongTest : public AudioTest {
protected:
    void library(const std::vector<Member>& members) {
        ASSERT_TRUE(write_file("lib.fgi", make_library(members)));
        handle_ = fgi_open("lib.fgi");
        ASSERT_NE(handle_, 0);
    }
    void TearDown() override {
        if (handle_ != 0) fgi_close(handle_);
        AudioTest::TearDown();
    }
    // Plays one song from the start of a tick and reads back the speaker's steps.
    Steps play(std::int16_t* index) {
        ta_clear_speaker_log();
        fg_waitfor(1);
        audio_catch_up();
        std::int64_t from = ta_frames_rendered();
        playsong(handle_, index, buffer_);
        Steps steps;
        std::int64_t at = from;
        for (const TaSpeakerChange& c : ta_speaker_log()) {
            int ticks = static_cast<int>(std::lround(frames_to_ticks(c.frame - at)));
            if (c.on && ticks > 0) steps.push_back({0, ticks});
            if (!c.on) steps.push_back({c.divisor, ticks});
            at = c.frame;
        }
        return steps;
    }
    int handle_ = 0;
    std::int16_t buffer_[200] = {};
};

TEST_F(SongTest, CodesPlayTonesDetachedNotesAndRests) {
    start();
    library(
        {{"music1.sng", song({{3000, 4}, {2999, 2}, {3440, 10}, {3440, 3}, {-7, 2}, {500, 1}})}});
    std::int16_t index = 1;
    Steps steps = play(&index);
    // 3000: rest 4; 2999: a tone; 3440 d 10: 440 Hz for 8, rest 2; d 3: 2 and rest 1 (0.6 is
    // raised to 1); a negative code rests.
    Steps want = {{0, 4}, {397, 2}, {2711, 8}, {0, 2}, {2711, 2}, {0, 1 + 2}, {2386, 1}};
    EXPECT_EQ(steps, want);
    EXPECT_EQ(index, 2);
}

TEST_F(SongTest, ToneWithoutDurationSoundsOnThroughRests) {
    start();
    library({{"music1.sng", song({{500, 0}, {3000, 5}, {3001, 1}, {3000, 3}})},
             {"music2.sng", song({{600, 4}})}});
    std::int16_t index = 1;
    std::int32_t t0 = tm_ticks();
    playsong(handle_, &index, buffer_);
    // d 0 keeps 500 Hz on; the detached d 1 sounds 0.8 -> 0 ticks: 1 Hz (divisor 65535) stays
    // on through its rest and the next.
    EXPECT_EQ(tm_ticks() - t0, 5 + 1 + 3);
    EXPECT_TRUE(ta_speaker_on());
    EXPECT_EQ(ta_speaker_divisor(), 65535);
    playsong(handle_, &index, buffer_);
    EXPECT_FALSE(ta_speaker_on());  // a later tone with a duration ends it
}

TEST_F(SongTest, KeyDuringAToneEndsTheSongAfterThatToneAndStaysWaiting) {
    start();
    library({{"music1.sng", song({{440, 10}, {660, 10}, {880, 10}})}});
    std::int16_t index = 1;
    tm_key('q', 0, tm_ticks() + 3);
    std::int32_t t0 = tm_ticks();
    playsong(handle_, &index, buffer_);
    EXPECT_EQ(tm_ticks() - t0, 10);
    EXPECT_EQ(ta_speaker_log().size(), 2u);
    EXPECT_NE(con_kbhit(), 0);
    EXPECT_EQ(con_getch(), 'q');
}

TEST_F(SongTest, SongsPlayInTurnAndMissingOnesAreSkipped) {
    start();
    std::vector<Member> members;
    for (int n : {1, 2, 3, 5})
        members.push_back({"music" + std::to_string(n) + ".sng", song({{100 * n, 1}})});
    library(members);
    std::int16_t index = 1;
    std::vector<int> divisors;
    for (int i = 0; i < 6; ++i) {
        std::int32_t t0 = tm_ticks();
        ta_clear_speaker_log();
        playsong(handle_, &index, buffer_);
        if (ta_speaker_log().empty()) {
            EXPECT_EQ(tm_ticks(), t0);  // song 4 is missing: no time, no sound
            divisors.push_back(0);
        } else {
            divisors.push_back(ta_speaker_log()[0].divisor);
        }
    }
    EXPECT_EQ(divisors, (std::vector<int>{11931, 5965, 3977, 0, 2386, 11931}));
    EXPECT_EQ(index, 2);
}

TEST_F(SongTest, LibraryErrorsGiveNoMusicAndTheSlideGoesOn) {
    start();
    // The member claims 40 bytes, but the library ends after 8 of them.
    Bytes lib = make_library({{"music1.sng", song(Pairs(10, {440, 5}))}});
    lib.resize(lib.size() - 32);
    ASSERT_TRUE(write_file("cut.fgi", lib));
    int cut = fgi_open("cut.fgi");
    ASSERT_NE(cut, 0);
    struct Case {
        const char* what;
        int handle;
    } cases[] = {{"member cut short by the library's end", cut}, {"library not open", 0}};
    std::int16_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ta_clear_speaker_log();
        std::int32_t t0 = tm_ticks();
        index = 1;
        playsong(c.handle, &index, buffer_);
        EXPECT_TRUE(ta_speaker_log().empty());
        EXPECT_EQ(tm_ticks(), t0);
        EXPECT_EQ(index, 2);
    }
    fgi_close(cut);
}

TEST_F(SongTest, LongSongsAreCutToAHundredPairsAndAnOddWordIsIgnored) {
    start();
    Pairs many(120, {1000, 1});
    Bytes odd = song({{1000, 1}, {1000, 1}});
    put16(odd, 2000);
    library({{"music1.sng", song(many)}, {"music2.sng", odd}, {"music3.sng", {}}});
    std::int16_t index = 1;
    EXPECT_EQ(play(&index).size(), 100u);  // one tone after the other, no rests
    EXPECT_EQ(play(&index).size(), 2u);
    EXPECT_TRUE(play(&index).empty());
    EXPECT_EQ(index, 4);
}

}  // namespace
