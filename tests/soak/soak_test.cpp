// Days of an unattended board in seconds: whole runs of marvilon_main on the test machine's
// virtual clock with thousands of slides and hundreds of visitors. Memory in use must stay
// flat, every note must be on disk and in the replay, and no file may stay open.
//     MARVILON_SOAK_SLIDES, MARVILON_SOAK_NOTES scale the long run (10000 and 300; a third of
//     that in a sanitizer build, whose slides cost some twenty times as much).
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marvilon/run.h"
#include "marvilon/slide.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"
#include "tests/fuzz/fixtures.h"
#include "tests/soak/files.h"

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_ASAN 1
#endif
#endif
#ifdef SOAK_ASAN
// From the sanitizer runtime (its header ships with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using soak_files::read_file;
using soak_files::write_file;

#ifdef SOAK_ASAN
constexpr int default_slides = 3000;
constexpr int default_notes = 90;
#else
constexpr int default_slides = 10000;
constexpr int default_notes = 300;
#endif

std::size_t heap_in_use() {
#ifdef SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int open_fds() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n - 1;  // the directory stream itself
}

int env_count(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::string note_text(int number) { return "visitor " + std::to_string(number) + " was here"; }

// The run's script. Visitors come every `every` slides until `notes` were left: either keys
// pushed from the slide hook as the slides go by, or (upfront) all due at ticks planned from
// the slide's fixed length, so that the key script is complete before memory is first
// measured. After `slides` slides the owner's key ends the run, with a key for each prompt.
struct Script {
    int slides = 0;
    int notes = 0;
    int every = 0;
    bool upfront = false;
    int seen = 0;
    int left = 0;
    int sample_at = 0;  // the slide whose memory in use is the baseline
    std::size_t baseline = 0;
    std::size_t last = 0;
};
Script script;

// A slide with the pause as its interval: ten waits of 9 ticks and the one-second dissolve.
constexpr int pause_slide_ticks = 108;
// The clock's count restarts at midnight, which a board left on for days passes every night:
// each run starts shortly before it.
constexpr std::int32_t ticks_per_day = 1573040;

void visitor(int number, std::int32_t at_tick) {
    tm_key(27, 0, at_tick);
    tm_type(note_text(number).c_str(), at_tick);
    tm_key(27, 0, at_tick);
}

void on_slide() {
    ++script.seen;
    // The test machine logs every speaker change for tests to read; that log is not the board's.
    ta_clear_speaker_log();
    if (script.seen == script.sample_at) script.baseline = heap_in_use();
    if (script.seen == script.slides) {
        script.last = heap_in_use();
        tm_key('q');
        for (int i = 1; i < script.notes; ++i) tm_key(' ');
        return;
    }
    if (!script.upfront && script.left < script.notes && script.seen % script.every == 0) {
        visitor(script.left++, -1);
    }
}

class Soak : public testing::Test {
protected:
    void SetUp() override {
        setenv("MARVILON_AUDIO_RATE", "8000", 1);
        char dir[] = "/tmp/marvilon-soak-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        std::vector<fixtures::Member> members;
        for (int i = 0; i <= 10; ++i) {
            members.push_back({"TALVIR" + std::to_string(i) + ".PCX", fixtures::pcx(320, 200), 1});
        }
        for (int i = 1; i <= 5; ++i) {
            members.push_back({"MUSIC" + std::to_string(i) + ".SNG",
                               fixtures::song({{440 + 100 * i, 3}, {3000, 2}, {3660, 5}}), 2});
        }
        write_file("marvilon.fgi", fixtures::library(members));
        for (const char* cue :
             {"message.voc", "comingup.voc", "tankyou.voc", "mailbox.voc", "bye.voc"}) {
            write_file(cue, fixtures::voc(1600));
        }
        write_file("KAP.IBK", fixtures::ibk());
        write_file("soak.mid", fixtures::smf_tune());
    }
    void TearDown() override {
        slide_set_dissolve_hook(nullptr);
        tm_stop();
        std::string command = "rm -rf '" + dir_ + "'";
        if (chdir("/") == 0 && std::system(command.c_str()) != 0)
            std::fprintf(stderr, "%s: failed\n", command.c_str());
    }

    // One whole run; its exit status.
    int run(std::vector<std::string> args, int slides, int notes, const TmOptions& options,
            bool upfront) {
        script = Script{};
        script.slides = slides;
        script.notes = notes;
        script.every = notes > 0 ? slides / (notes + 1) : slides + 1;
        script.upfront = upfront;
        script.sample_at = slides / 10;
        tm_start(options);
        tm_key('n');  // no owner message
        if (upfront) {
            // Half way into the pause of every `every`-th slide; a note takes a few ticks, so
            // the visits drift a little later, well before the last slide.
            for (int i = 0; i < notes; ++i) {
                visitor(i, options.start_tick + (i + 1) * script.every * pause_slide_ticks + 50);
            }
            script.left = notes;
        }
        slide_set_dissolve_hook(on_slide);
        std::string program = "marvilon";
        std::vector<char*> argv = {program.data()};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return marvilon_main(static_cast<int>(argv.size()) - 1, argv.data());
    }

    // Every note on disk as typed, with its stamp line, and a header for each in the replay in
    // order; the last note's text is still on the screen under the trailer.
    void check_notes(int notes) {
        const std::string& out = tm_stdout();
        std::size_t at = 0;
        for (int i = 0; i < notes; ++i) {
            std::string file = read_file("mess" + std::to_string(i) + ".txt");
            ASSERT_EQ(file.rfind(note_text(i), 0), 0u) << "mess" << i << ".txt: " << file;
            ASSERT_EQ(file.size(), note_text(i).size() + 8) << "mess" << i << ".txt: " << file;
            ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
            std::string header = "MESSAGE #" + std::to_string(i + 1) + ":";
            at = out.find(header, at);
            ASSERT_NE(at, std::string::npos) << header << " missing from the replay";
        }
        EXPECT_EQ(read_file("mess" + std::to_string(notes) + ".txt"), "");
        std::string screen;
        for (int row = 1; row <= 25; ++row) screen += tm_text_row(row) + "\n";
        EXPECT_NE(screen.find(note_text(notes - 1)), std::string::npos) << screen;
        EXPECT_NE(screen.find("TALVIR MultiMedia"), std::string::npos) << screen;
    }

    std::string dir_;
};

// The long run: the slides and notes of weeks at a reception desk, with a MIDI argument (so the
// slide interval is the pause). Without an audio device here: rendering seventeen hours of
// sound would take hours, so the cues go to the speaker as on a PC without a sound card, and
// the shorter runs below render music and cues.
TEST_F(Soak, TenThousandSlidesAndThreeHundredNotesKeepMemoryFlat) {
    const int slides = env_count("MARVILON_SOAK_SLIDES", default_slides);
    const int notes = env_count("MARVILON_SOAK_NOTES", default_notes);
    TmOptions options;
    options.audio = false;
    options.start_tick = ticks_per_day - 65543;  // an hour before midnight
    const int fds = open_fds();
    ASSERT_EQ(run({"/v", "soak.mid"}, slides, notes, options, true), 0);
    EXPECT_EQ(script.seen, slides);
    EXPECT_EQ(script.left, notes);
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
    // Allocator noise is a few kilobytes; a leak of even 8 bytes a slide would show here.
    EXPECT_LT(static_cast<long>(script.last) - static_cast<long>(script.baseline), 64 * 1024)
        << "memory in use grew from " << script.baseline << " to " << script.last;
    check_notes(notes);
    EXPECT_EQ(open_fds(), fds) << "a file descriptor was left open";
}

// Cues and music sounding: the FM synthesiser renders the looping MIDI file and the cues play
// on the Sound Blaster; in the second run, without FM, the speaker songs fill the slide
// interval and the cues play on the speaker.
TEST_F(Soak, RunsWithMusicAndCuesRenderedKeepMemoryFlat) {
    struct Variant {
        std::vector<std::string> args;
        TmOptions options;
    };
    TmOptions no_fm;
    no_fm.fm = false;
    no_fm.start_tick = ticks_per_day - 1092;  // a minute before midnight
    TmOptions fm;
    fm.start_tick = no_fm.start_tick;
    const Variant variants[] = {{{"soak.mid"}, fm}, {{"/v"}, no_fm}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.args[0]);
        const int fds = open_fds();
        ASSERT_EQ(run(v.args, 100, 8, v.options, false), 0);
        EXPECT_EQ(script.left, 8);
        EXPECT_EQ(tm_keys_left(), 0);
        EXPECT_LT(static_cast<long>(script.last) - static_cast<long>(script.baseline), 64 * 1024);
        check_notes(8);
        slide_set_dissolve_hook(nullptr);
        tm_stop();
        EXPECT_EQ(open_fds(), fds);
        for (int i = 0; i < 8; ++i) std::remove(("mess" + std::to_string(i) + ".txt").c_str());
    }
}

}  // namespace
