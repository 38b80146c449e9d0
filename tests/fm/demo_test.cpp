// The demo music as the build writes it: the score and the bank table through our own writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/fm/sequencer.h"

namespace {

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/fm_demo_test_" + std::to_string(::getpid()) + "_" +
           name;
}

std::vector<unsigned char> read_all(const std::string& path) {
    std::vector<unsigned char> data;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    return data;
}

int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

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
    int drums = 0;
    for (const SmfEvent& e : song.events)
        if (e.kind == SmfKind::channel && e.status == 0x99 && e.data2 > 0) ++drums;
    EXPECT_GT(drums, 100);
    FmSequencer seq;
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
    EXPECT_EQ(bytes.size(), 4u + 128 * 16 + 128 * 9);
    FmPatch bank[kFmPrograms];
    ASSERT_TRUE(fm_parse_ibk(bytes.data(), bytes.size(), bank));
    int differ = 0;
    for (int n = 0; n < kFmPrograms; ++n)
        differ += std::memcmp(bank[n].reg, fm_builtin_bank[n].reg, sizeof bank[n].reg) != 0;
    EXPECT_GT(differ, 64) << "loading the bank should be heard";
}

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
        std::FILE* f = std::fopen(src.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::fclose(f);
        EXPECT_NE(run(std::string(c.tool) + " " + src + " " + out), 0) << c.text;
    }
    std::remove(src.c_str());
    std::remove(out.c_str());
}

}  // namespace
