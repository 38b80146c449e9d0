// The sound kit's FM operations and the background music on the test machine: detection, banks,
// playing, looping and stopping, heard in the rendered output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marvilon/playmidi.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/fm/patches.h"
#include "platform/soundkit.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"
#include "tests/fm/smf_builder.h"

namespace {

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files. Within one process the same name gives the same path.
std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/fm_kit_test_" + std::to_string(::getpid()) + "_" +
           name;
}

// A file that can't be opened is not reported here: the path is returned anyway, and the test
// fails when it loads it. Empty input still creates a file, of zero length.
std::string write_file(const char* name, const Bytes& bytes) {
    std::string path = temp_path(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

class Kit : public ::testing::Test {
protected:
    // The machine must run before the kit starts on it, and capture begins last, so a test's
    // recording holds nothing from before the kit was up.
    void SetUp() override {
        tm_start();
        StartWorx();
        ta_capture(true);
    }
    // Undoes SetUp in reverse: the music stops while the kit is still open, and the files go last,
    // when nothing can be playing from them.
    void TearDown() override {
        if (mid) stopmidi();
        CloseWorx();
        ta_capture(false);
        ta_clear_captured();
        tm_stop();
        for (const std::string& p : files) std::remove(p.c_str());
    }
    // Writes the file and notes its path for TearDown to remove. Reusing a name overwrites the
    // earlier file; the path is then listed twice, and the second removal merely fails.
    std::string file(const char* name, const Bytes& bytes) {
        files.push_back(write_file(name, bytes));
        return files.back();
    }
    // Loudness of the output rendered over the next `ticks` clock ticks.
    double listen(int ticks) {
        // Output already due is rendered first, so that it falls before `from` and doesn't count
        // towards this window.
        audio_catch_up();
        std::size_t from = ta_captured().size();
        tm_advance_ticks(ticks);
        audio_catch_up();
        const std::vector<float>& s = ta_captured();
        double sum = 0;
        for (std::size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
        // The root mean square of the window; one without samples gives 0 instead of dividing by
        // zero.
        return s.size() > from ? std::sqrt(sum / static_cast<double>(s.size() - from)) : 0;
    }
    std::vector<std::string> files;
};

// Half a second of notes, the end at one second.
Bytes tune() {
    return smf(
        1, 480,
        {TrackBody{}.tempo(0, 500000).end(),
         TrackBody{}.on(0, 0, 60, 120).on(0, 0, 64, 120).off(480, 0, 60).off(0, 0, 64).end(480)});
}

// Not on the fixture, because each case starts the machine with its own options.
TEST(KitDetect, AnswersWhenTheDeviceIsOpenAndFmIsThere) {
    struct Case {
        bool audio;
        bool fm;
        int want;
    };
    for (Case c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
        TmOptions o;
        o.audio = c.audio;
        o.fm = c.fm;
        tm_start(o);
        StartWorx();
        EXPECT_EQ(AdlibDetect() != 0, c.want != 0) << c.audio << c.fm;
        CloseWorx();
        tm_stop();
    }
}

TEST_F(Kit, LoadIbkRefusesMissingShortAndUnsignedBanks) {
    Bytes good = {'I', 'B', 'K', 0x1A};
    // The size is the minimum plus 128 names of nine bytes, so cutting back to the minimum later
    // removes just the names.
    good.resize(kIbkMinBytes + 128 * 9, 0);
    Bytes short_bank(good.begin(), good.begin() + kIbkMinBytes - 1);
    Bytes unsigned_bank = good;
    // Only the last signature byte differs, so the length can't be the reason for the refusal.
    unsigned_bank[3] = 0x1B;
    EXPECT_LT(LoadIBKFile(temp_path("missing.ibk").c_str()), 0);
    EXPECT_LT(LoadIBKFile(file("short.ibk", short_bank).c_str()), 0);
    EXPECT_LT(LoadIBKFile(file("bad.ibk", unsigned_bank).c_str()), 0);
    EXPECT_LT(LoadIBKFile(file("empty.ibk", {}).c_str()), 0);
    EXPECT_EQ(LoadIBKFile(file("good.ibk", good).c_str()), 0);
    // Records only, without the names, is enough.
    Bytes records_only(good.begin(), good.begin() + kIbkMinBytes);
    EXPECT_EQ(LoadIBKFile(file("records.ibk", records_only).c_str()), 0);
}

TEST_F(Kit, ALoadedBankServesTheProgramsAndAFailedLoadKeepsTheOldOne) {
    std::string song = file("tune.mid", tune());
    ASSERT_EQ(playmidi(song.c_str(), 1), 1);
    double builtin = listen(9);
    EXPECT_GT(builtin, 0.02);
    // A bank of silent instruments (both operators at full attenuation, CON 0).
    Bytes silent = {'I', 'B', 'K', 0x1A};
    for (int n = 0; n < kFmPrograms; ++n) {
        // The eight bytes not listed are zero.
        const std::uint8_t rec[16] = {0x21, 0x21, 0x3F, 0x3F, 0xF0, 0xF0, 0x0F, 0x0F};
        silent.insert(silent.end(), rec, rec + 16);
    }
    ASSERT_EQ(LoadIBKFile(file("silent.ibk", silent).c_str()), 0);
    listen(18);  // the piece loops; the next pass uses the bank
    EXPECT_LT(listen(9), builtin * 0.02);
    EXPECT_LT(LoadIBKFile(file("broken.ibk", Bytes(10, 0)).c_str()), 0);
    // Eighteen ticks are 0.99 s, nearly a whole pass, so the window is sure to include notes.
    EXPECT_LT(listen(18), builtin * 0.02) << "the bank from before stays";
}

TEST_F(Kit, MusicLoopsUntilStoppedThenIsSilent) {
    std::string song = file("tune.mid", tune());
    ASSERT_EQ(playmidi(song.c_str(), 1), 1);
    ASSERT_NE(mid, nullptr);
    // A pass of the loop takes 18 ticks, 0.99 s against the tune's 1 s, so the windows slip only
    // about 0.01 s per pass and stay on the notes and the rest.
    for (int pass = 0; pass < 3; ++pass) {
        double notes = listen(8);  // 0.44 s of the 0.5 s of notes
        double rest = listen(10);  // released, fading
        EXPECT_GT(notes, 0.02) << "pass " << pass;
        // The rest window opens at 0.44 s and so catches the last 0.06 s of the notes. Over its
        // 0.55 s that alone gives about sqrt(0.06 / 0.55) = 0.33 of their loudness, hence a limit
        // of half and not near silence.
        EXPECT_LT(rest, notes * 0.5) << "pass " << pass;
    }
    stopmidi();
    EXPECT_EQ(mid, nullptr);
    listen(1);
    // Long enough to reach the notes of another pass if the loop were still running.
    EXPECT_LT(listen(18), 1e-4);
}

TEST_F(Kit, WithoutLoopModeThePieceEndsOnce) {
    std::string song = file("tune.mid", tune());
    ASSERT_EQ(playmidi(song.c_str(), 0), 1);
    double notes = listen(8);
    EXPECT_GT(notes, 0.02);
    // Now 20 ticks, 1.1 s, have gone by and the piece is over; a second pass would sound in the
    // next window.
    listen(12);
    EXPECT_LT(listen(18), notes * 0.01);
}

TEST_F(Kit, StopCutsANoteShort) {
    // At the default tempo 9600 ticks last 10 s, and the note has no note-off, so silence after
    // half a second can only come from the stop.
    std::string song =
        file("tune.mid", smf(0, 480, {TrackBody{}.ev(0, {0xC0, 19}).on(0, 0, 60).end(9600)}));
    ASSERT_EQ(playmidi(song.c_str(), 1), 1);
    EXPECT_GT(listen(9), 0.02);
    StopSequence();
    listen(1);
    EXPECT_LT(listen(9), 1e-4);
}

TEST_F(Kit, ChannelVolumeSoftensTheMusic) {
    std::string song = file("tune.mid", tune());
    ASSERT_EQ(playmidi(song.c_str(), 1), 1);
    double full = listen(8);
    // Completes the 18 ticks of a pass, so that `soft` covers the same notes as `full` and differs
    // only in volume.
    listen(10);
    SetChannelVolume(0, 40);
    double soft = listen(8);
    EXPECT_LT(soft, full * 0.5);
    // Softer must not mean muted.
    EXPECT_GT(soft, 0.0);
}

TEST_F(Kit, DamagedFilesPlayWhatTheyHoldAndFilesThatAreNotMidiStaySilent) {
    Bytes cut = tune();
    cut.resize(cut.size() - 5);  // inside the last note-off, without End of Track
    Bytes stray_message = smf(0, 480,
                              {TrackBody{}
                                   .ev(0, {0xF4})
                                   .on(0, 0, 60, 120)
                                   .ev(0, {0xF2, 0x01, 0x02})
                                   .off(480, 0, 60)
                                   .end(480)});
    // `heard` decides the expected return value, whether `mid` is set and which loudness limit
    // applies.
    struct Case {
        const char* name;
        Bytes file;
        bool heard;
    };
    const Case cases[] = {{"cut short", cut, true},
                          {"undefined system messages", stray_message, true},
                          {"not MIDI", Bytes{'h', 'e', 'l', 'l', 'o'}, false}};
    for (const Case& c : cases) {
        std::string path = file("case.mid", c.file);
        // A file that is no MIDI file at all is said to be so, and released.
        ASSERT_EQ(playmidi(path.c_str(), 1), c.heard ? 1 : -1) << c.name;
        EXPECT_EQ(mid != nullptr, c.heard) << c.name;
        if (c.heard)
            EXPECT_GT(listen(8), 0.02) << c.name;
        else
            EXPECT_LT(listen(18), 1e-4) << c.name;
        stopmidi();
        listen(18);  // the last notes fade out
    }
    // A missing file gives 0, unlike the -1 for a file that is there but isn't MIDI.
    EXPECT_EQ(playmidi(temp_path("none.mid").c_str(), 1), 0);
    EXPECT_EQ(mid, nullptr);
    // Not an image of the kit: nothing is read.
    char stray[4] = {'M', 'T', 'h', 'd'};
    EXPECT_EQ(PlayMIDBlock(stray), -2);
    EXPECT_LT(listen(9), 1e-4);
    EXPECT_EQ(PlayMIDBlock(nullptr), -1);
}

}  // namespace
