// The demo music as the build writes it: the score and the bank table through our own writers;
// and render-midi, which plays a MIDI file into a WAV file to listen to.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/audio/wav.h"
#include "platform/kit/fm/sequencer.h"
#include "tests/fuzz/fixtures.h"

namespace {

// The process id keeps test programs that run side by side off each other's files. Within one
// process the name alone tells files apart, and the caller removes them.
std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/fm_demo_test_" + std::to_string(::getpid()) + "_" +
           name;
}

// A missing file and an empty one both give an empty vector. The render test relies on this to ask
// whether a WAV file was written.
std::vector<unsigned char> read_all(const std::string& path) {
    std::vector<unsigned char> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return data;
}

// Returns the status as std::system gives it, not an exit code: a tool that exits with 1 yields
// 256 on Linux. Callers should compare it with 0 and nothing else.
int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// The ASSERT leaves this helper, not the test that called it: the failure is recorded and the
// caller carries on.
void write_all(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string read_text(const std::string& path) {
    const std::vector<unsigned char> bytes = read_all(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads the low byte first and checks no bounds: at + 1 must lie inside the vector, so callers
// look at the size before they read.
unsigned le16(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | unsigned(b[at + 1]) << 8;
}
// The same for four bytes, up to at + 3: 22 56 00 00 in hex gives 0x5622, which is 22050.
unsigned le32(const std::vector<unsigned char>& b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

TEST(DemoMusic, TheScoreBecomesAMinuteOfFormat1WithDrumsOnChannel10) {
    std::string out = temp_path("demo.mid");
    ASSERT_EQ(run(std::string(MKMIDI) + " " + SOURCE_DIR "/assets/music/minuet.txt " + out), 0);
    std::vector<unsigned char> bytes = read_all(out);
    std::remove(out.c_str());
    ASSERT_LE(bytes.size(), 64000u);
    SmfSong song = smf_parse(bytes.data(), bytes.size());
    ASSERT_TRUE(song.valid) << song.error;
    EXPECT_EQ(song.format, 1);
    EXPECT_GE(song.tracks, 4);
    // Status 0x99 is a note-on for channel 10. One with velocity 0 is a note-off in MIDI, so it
    // isn't counted as a drum stroke.
    int drums = 0;
    for (const SmfEvent& e : song.events)
        if (e.kind == SmfKind::channel && e.status == 0x99 && e.data2 > 0) ++drums;
    EXPECT_GT(drums, 100);
    FmSequencer seq;
    // At 1000 frames a second, total counts milliseconds, so the bounds below are 50 and 75
    // seconds. The loop renders a second at a time and gives up after 600, so a score that doesn't
    // end fails the upper bound instead of hanging the test.
    seq.rate_hz = 1000;
    fmseq_start(seq, &song);
    while (seq.playing && seq.total < 1000 * 600) fmseq_render(seq, 1000, nullptr, nullptr);
    EXPECT_GT(seq.total, 50 * 1000);
    EXPECT_LT(seq.total, 75 * 1000);
}

TEST(DemoMusic, TheBankTableBecomesAnIbkBankOfItsOwnVoices) {
    std::string out = temp_path("KAP.IBK");
    ASSERT_EQ(run(std::string(MKIBK) + " " + SOURCE_DIR "/assets/bank/kap.txt " + out), 0);
    std::vector<unsigned char> bytes = read_all(out);
    std::remove(out.c_str());
    // A signature of 4 bytes, then 128 instruments of 16 bytes and 128 names of 9: 3204 bytes.
    EXPECT_EQ(bytes.size(), 4u + 128 * 16 + 128 * 9);
    FmPatch bank[kFmPrograms];
    ASSERT_TRUE(fm_parse_ibk(bytes.data(), bytes.size(), bank));
    // Counts instruments, not bytes: a patch adds 1 however many of its registers differ from the
    // built-in one.
    int differ = 0;
    for (int n = 0; n < kFmPrograms; ++n)
        differ += std::memcmp(bank[n].reg, fm_builtin_bank[n].reg, sizeof bank[n].reg) != 0;
    EXPECT_GT(differ, 64) << "loading the bank should be heard";
}

// Each source is fed to its writer as a file, and the writer must exit with a failure. The passage
// that names itself also shows that expansion ends.
TEST(DemoMusic, WritersRefuseBrokenSources) {
    struct Case {
        const char* tool;
        const char* text;
    };
    const Case cases[] = {
        {MKMIDI, "meter 3\ntrack t\n | C4/4 C4/4 | \nend\n"},  // a bar of two beats
        {MKMIDI, "track t\n C4/3\nend\n"},                     // no such length
        {MKMIDI, "track t\n H4/4\nend\n"},                     // no such note
        {MKMIDI, "track t\n C4/4\n"},                          // no end
        {MKMIDI, "define a a end\ntrack t\n a\nend\n"},        // endless passage
        {MKIBK, "piano 01 02 03\n"},                           // short record, one instrument
    };
    std::string src = temp_path("broken.txt");
    std::string out = temp_path("broken.out");
    for (const Case& c : cases) {
        // Opening with "w" empties the file, so nothing of a longer source before it is left at
        // the end.
        std::FILE* f = std::fopen(src.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::fclose(f);
        EXPECT_NE(run(std::string(c.tool) + " " + src + " " + out), 0) << c.text;
    }
    std::remove(src.c_str());
    std::remove(out.c_str());
}

// The samples as 16-bit words, rounded, and clipped at full scale rather than wrapped round.
TEST(RenderMidi, WavFileHoldsTheSamplesClippedAtFullScale) {
    const std::string out = temp_path("clip.wav");
    ASSERT_TRUE(wav_write_mono16(out.c_str(), {0.0f, 0.5f, -0.5f, 1.5f, -2.0f, 1.0f}, 22050));
    const std::vector<unsigned char> b = read_all(out);
    std::remove(out.c_str());
    // A 44-byte header and six samples of two bytes.
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the tag and the size field itself, 8 bytes: 56 - 8 = 48.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);     // the format chunk's size
    EXPECT_EQ(le16(b, 20), 1u);      // PCM
    EXPECT_EQ(le16(b, 22), 1u);      // mono
    EXPECT_EQ(le32(b, 24), 22050u);  // samples a second
    EXPECT_EQ(le32(b, 28), 44100u);  // bytes a second
    EXPECT_EQ(le16(b, 32), 2u);      // bytes a sample
    EXPECT_EQ(le16(b, 34), 16u);     // bits a sample
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 12u);
    // le16 gives unsigned words, so a negative sample appears as 0x10000 less its size. 0.5 *
    // 32767 = 16383.5 rounds to 16384, and -2.0 stops at -32767, the mirror of the positive limit,
    // not at -32768.
    const unsigned words[] = {0, 16384, 0x10000 - 16384, 32767, 0x10000 - 32767, 32767};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(le16(b, 44 + 2 * i), words[i]) << i;
    // A file that can't be opened must be reported through the return value.
    EXPECT_FALSE(wav_write_mono16("/nonexistent/clip.wav", {0.0f}, 22050));
}

TEST(RenderMidi, PlaysTheFileIntoAWavAndSaysWhatItCannotPlay) {
    const std::string tune = temp_path("tune.mid");
    const std::string cut = temp_path("cut.mid");
    const std::string page = temp_path("page.mid");
    const std::string bank = temp_path("bank.ibk");
    const std::string bad_bank = temp_path("bad.ibk");
    const std::string wav = temp_path("out.wav");
    const std::string said = temp_path("said.txt");
    // Four quarter notes at 120 a minute: one second, then two seconds of release.
    const fixtures::Bytes whole = fixtures::smf_tune();
    write_all(tune, whole);
    // Without its last 12 bytes the tune still has notes to play, so the tool must warn and write
    // the WAV file all the same.
    write_all(cut, fixtures::Bytes(whole.begin(), whole.end() - 12));
    write_all(page, {'<', 'h', 't', 'm', 'l', '>'});
    write_all(bank, fixtures::ibk());
    write_all(bad_bank, fixtures::Bytes(100, 'I'));
    // A note after a text event of 64050 bytes: past the 64000 the board plays.
    const std::string big = temp_path("big.mid");
    // A text event whose length is written in groups of seven bits: 3 * 16384 + 116 * 128 + 50 =
    // 64050. The resize below must add just that many bytes, or the note after them would be
    // misread.
    fixtures::Bytes events = {0x00, 0xFF, 0x01, 0x83, 0xF4, 0x32};
    events.resize(events.size() + 64050, 'x');
    events.insert(events.end(), {0x00, 0x90, 60, 0x64, 0x30, 0x80, 60, 0x00});
    write_all(big, fixtures::smf(events));
    // One run of render-midi: its arguments and what must come of it. A non-empty err needs to be
    // only a part of the message, while an empty one demands silence.
    struct Case {
        std::string args;
        int status;
        const char* err;  // on standard error: "" for nothing
        bool written;
        std::string disk = "";  // how the failing_io disk fails the WAV file: "" for not
    };
    const Case cases[] = {
        {tune + " " + wav, 0, "", true},
        {tune + " " + wav + " " + bank, 0, "", true},
        {cut + " " + wav, 0, ": damaged (", true},
        {big + " " + wav, 0, " bytes, more than the 64000 the board plays: it plays no music", true},
        {page + " " + wav, 1, ": not a MIDI file (", false},
        {temp_path("gone.mid") + " " + wav, 1, "render-midi: cannot read ", false},
        {tune + " " + wav + " " + bad_bank, 1, " is not an IBK bank", false},
        {tune + " /nonexistent/out.wav", 1, "render-midi: cannot write /nonexistent/out.wav",
         false},
        {tune + " /dev/full", 1, "render-midi: cannot write /dev/full", false},  // a full disk
        // A disk that fails one write in the middle, and one that writes half of it.
        {tune + " " + wav, 1, "render-midi: cannot write ", false, "FAIL_NTH=1"},
        {tune + " " + wav, 0, "", true, "FAIL_NTH=1 FAIL_SHORT=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " " + c.disk);
        // Clears the last run's output, or a run that writes nothing would seem to have written
        // it. Runs aimed at another path also find this file absent.
        std::remove(wav.c_str());
        // Shell assignments before the command, so they hold for this one run. AddressSanitizer
        // objects to a library loaded ahead of its runtime; the added option turns that check off
        // and keeps the options already set.
        const std::string disk =
            c.disk.empty() ? ""
                           : "ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0 "
                             "LD_PRELOAD=" FAILING_IO " FAIL_NAME=out.wav FAIL_CALL=write " +
                                 c.disk + " ";
        // Calls std::system directly because run() throws standard error away. The two streams go
        // to separate files: messages to said, the length to said.out.
        const int status = std::system((disk + RENDER_MIDI + " " + c.args + " >" + said +
                                        ".out 2>" + said)
                                           .c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const std::string err = read_text(said);
        if (*c.err == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        const std::vector<unsigned char> b = read_all(wav);
        // A failed run must leave no WAV file with content behind, even when the write broke off
        // midway. A write that was merely short has to be completed and counts as success.
        EXPECT_EQ(!b.empty(), c.written);
        if (!c.written || b.size() < 44) continue;
        ASSERT_EQ(le32(b, 40), b.size() - 44);
        const unsigned samples = le32(b, 40) / 2;
        EXPECT_EQ(le32(b, 24), 48000u);
        // A clean run lasts the full three seconds. One that gave a warning may fall short, but
        // must reach two.
        EXPECT_GE(samples, (c.status == 0 && c.err[0] == 0 ? 3u : 2u) * 48000u);
        // 480 samples, 10 ms, are allowed for rounding up.
        EXPECT_LE(samples, 3u * 48000u + 480u);
        // The notes sound: words far from silence.
        unsigned loud = 0;
        for (std::size_t at = 44; at + 1 < b.size(); at += 2) {
            // The cast brings back the sign: 0xFC18 becomes -1000. Without it, quiet negative
            // samples would pass for loud ones.
            const int v = static_cast<std::int16_t>(le16(b, at));
            if (v > 1000 || v < -1000) ++loud;
        }
        EXPECT_GT(loud, 1000u);
        // Standard output names the length it wrote.
        char length[32];
        // Built from the samples found in the file, so the printed length is checked against the
        // data: 144000 samples give "3.0 s".
        std::snprintf(length, sizeof length, "%.1f s\n", samples / 48000.0);
        EXPECT_NE(read_text(said + ".out").find(length), std::string::npos)
            << read_text(said + ".out");
    }
    for (const std::string& f : {tune, cut, page, bank, bad_bank, big, wav, said, said + ".out"})
        std::remove(f.c_str());
}

}  // namespace
