// A whole demo song and a cue rendered as the board plays them: sane levels, no clipping.
// With MARVILON_LISTEN_DIR set the output is also written there as song.wav for listening.
#include <fstream>

#include "helpers.h"
#include "imagelib/fgi.h"
#include "marvilon/playvoc.h"
#include "marvilon/songs.h"
#include "platform/fg.h"
#include "platform/kit/audio/wav.h"

namespace {

using ListenTest = AudioTest;

// Runs the song compiler through the shell; a non-zero exit gives empty bytes, which the caller's
// assertion turns into a test failure.
Bytes compiled_demo_song(const std::string& dir) {
    std::string out = dir + "/music1.sng";
    std::string cmd =
        std::string(SONGC) + " '" + SOURCE_DIR + "/assets/songs/music1.txt' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(ListenTest, DemoSongThenACueOnCardAndSpeaker) {
    start();
    Bytes song = compiled_demo_song(dir_);
    ASSERT_FALSE(song.empty());
    ASSERT_TRUE(write_file("lib.fgi", make_library({{"music1.sng", song}})));
    // Time constant 165 means 1000000 / (256 - 165) = 10989 Hz, so 11000 samples last about one
    // second.
    ASSERT_TRUE(write_file("cue.voc", Voc().sound(165, sine8(11000, 220, 10989)).end().b));
    int handle = fgi_open("lib.fgi");
    ASSERT_NE(handle, 0);

    ta_capture(true);
    std::int16_t index = 1;
    std::int16_t buffer[200] = {};
    playsong(handle, &index, buffer);
    // The captured length after each call marks where one sound's frames end and the next one's
    // begin, so the order of the calls matters.
    std::size_t song_end = ta_captured().size();
    playvoc("cue.voc", 1);
    std::size_t card_end = ta_captured().size();
    playvoc("cue.voc", 0);
    // Two more ticks, about 0.11 s, are added to the speaker's part.
    fg_waitfor(2);
    fgi_close(handle);
    const std::vector<float>& s = ta_captured();

    double seconds = static_cast<double>(song_end) / audio_rate_hz();
    EXPECT_GT(seconds, 5.0);
    EXPECT_LT(seconds, 15.0);
    float song_peak = peak(s, 0, song_end);
    float card_peak = peak(s, song_end, card_end);
    float speaker_peak = peak(s, card_end, s.size());
    EXPECT_GT(song_peak, 0.1f);
    EXPECT_LT(song_peak, 0.5f);
    // The cue swings 100 of 128, about 0.78 of full scale, before mixing.
    EXPECT_GT(card_peak, 0.3f);
    EXPECT_LT(card_peak, 0.75f);  // under the knee of the clip
    EXPECT_GT(speaker_peak, 0.1f);
    EXPECT_LT(speaker_peak, 0.5f);

    // A relative path would land in the temporary directory that TearDown removes, as SetUp
    // changed into it.
    if (const char* out = std::getenv("MARVILON_LISTEN_DIR")) {
        EXPECT_TRUE(wav_write_mono16((std::string(out) + "/song.wav").c_str(), s, audio_rate_hz()));
    }
}

}  // namespace
