// Whole runs of the board on the test machine: command line, greeting, display mode, the slide
// loop with visitors, and the shutdown with its replay and trailer.
#include "marvilon/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "marvilon/playmidi.h"
#include "marvilon/random.h"
#include "marvilon/slide.h"
#include "marvilon_version.h"
#include "platform/fg.h"
#include "platform/kit/audio/audio.h"
#include "platform/machine.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"
#include "postit/earlier.h"
#include "tests/marvilon/fixture.h"

namespace {

constexpr int kBack = 150;  // the caption box colour with caption_palette

struct SlideSeen {
    std::int32_t tick = 0;  // when it dissolved
    int maxx = 0;
    int maxy = 0;
    bool midi = false;     // the MIDI image was loaded
    bool speaker = false;  // the speaker has sounded (a song)
    std::vector<unsigned char> frame;
};
std::vector<SlideSeen> slides;

void look_at_slide() {
    SlideSeen s;
    s.tick = tm_ticks();
    s.maxx = fg_getmaxx();
    s.maxy = fg_getmaxy();
    s.midi = mid != nullptr;
    for (const TaSpeakerChange& change : ta_speaker_log()) s.speaker = s.speaker || change.on;
    if (slides.empty())
        s.frame.assign(tm_framebuffer(), tm_framebuffer() + tm_width() * tm_height());
    slides.push_back(std::move(s));
}

unsigned char first_slide_pixel(int x, int y) {
    return slides.at(0).frame.at(static_cast<std::size_t>(y) * (slides[0].maxx + 1) + x);
}

// A Standard MIDI File of one note, padded to size bytes when size is given.
std::string midi_file(std::size_t size = 0) {
    std::string track = {'\x00', '\x90', '\x3C', '\x40', '\x60', '\x80',
                         '\x3C', '\x00', '\x00', '\xFF', '\x2F', '\x00'};
    std::string s = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" +
                    std::string("\0\0\0", 3) + static_cast<char>(track.size()) + track;
    if (size > s.size()) s.resize(size, '\0');
    return s;
}

// The library file is open in this process.
bool library_open() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored).filename() == "marvilon.fgi")
            return true;
    }
    return false;
}

std::string ibk_file() { return "IBK\x1A" + std::string(128 * 16 + 128 * 9, '\0'); }

// One tone of two ticks.
std::string song() { return std::string("\xB8\x01\x02\x00", 4); }

std::vector<Member> library_members() {
    std::vector<Member> members = picture_members(0, 9);
    for (int n = 1; n <= 5; ++n)
        members.push_back({"music" + std::to_string(n) + ".sng", song(), 0});
    return members;
}

// A Creative Voice File of a 4 kHz buzz at 8000 Hz lasting the given seconds.
std::string voc_file(double seconds) {
    std::string v = "Creative Voice File\x1A";
    v += std::string("\x1A\x00\x0A\x01\x29\x11", 6);
    const std::size_t samples = static_cast<std::size_t>(seconds * 8000);
    const std::size_t length = samples + 2;
    v += '\x01';
    v += static_cast<char>(length & 0xFF);
    v += static_cast<char>((length >> 8) & 0xFF);
    v += static_cast<char>((length >> 16) & 0xFF);
    v += static_cast<char>(131);  // time constant of 8000 Hz
    v += '\x00';
    for (std::size_t i = 0; i < samples; ++i) v += static_cast<char>(i % 2 == 0 ? 64 : 192);
    v += '\x00';
    return v;
}

// The folders of earlier-notes/, sorted.
std::vector<std::string> earlier_folders() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("earlier-notes", ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file("marvilon.fgi", make_library(library_members()));
        write_file("KAP.IBK", ibk_file());
        slide_set_dissolve_hook(look_at_slide);
    }
    void TearDown() override {
        slide_set_dissolve_hook(nullptr);
        random_clear_injected();
        tm_stop();
    }
    void start(const TmOptions& options = {}) {
        tm_stop();
        slides.clear();
        random_clear_injected();
        tm_start(options);
        ta_clear_speaker_log();
    }
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "marvilon");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return marvilon_main(static_cast<int>(args.size()), argv.data());
    }

    ScratchDir dir;
};

TEST_F(RunTest, CommandLineDecidesMusicAndSpeakerSongs) {
    write_file("tune.mid", midi_file());
    write_file("TUNE.MID", midi_file());
    write_file("exact.mid", midi_file(64000));
    write_file("big.mid", midi_file(64001));
    write_file("page.mid", "<!DOCTYPE html><html><body>Not found</body></html>\n");
    write_file("empty.mid", "");
    std::filesystem::create_directory("folder.mid");
    struct Case {
        std::vector<std::string> args;
        bool fm;
        bool midi, songs;
        const char* said = nullptr;  // on standard error, why a tune named does not play
    };
    // A path longer than a DOS name is taken; one longer than Linux opens is left out whole.
    std::filesystem::create_directories(std::string(200, 'd') + "/" + std::string(200, 'e'));
    const std::string deep_midi = std::string(200, 'd') + "/" + std::string(200, 'e') + "/t.mid";
    write_file(deep_midi, midi_file());
    const std::string long_midi = std::string(5000, 'x') + ".mid";
    const std::string long_said =
        std::string(60, 'x') + "... is longer than 4095 characters; left out";
    const Case cases[] = {
        {{}, true, false, true},
        {{"/s"}, true, false, false},
        {{"/S"}, true, false, true},
        {{"tune.mid"}, true, true, false},
        {{"/s", "tune.mid"}, true, true, false},
        {{"TUNE.MID"}, true, false, true},
        {{deep_midi}, true, true, false},
        {{long_midi}, true, false, true, long_said.c_str()},
        {{"gone.mid"}, true, false, false, "the music gone.mid cannot be opened; no music"},
        {{"exact.mid"}, true, true, false},
        {{"big.mid"},
         true,
         false,
         false,
         "the music big.mid is 64001 bytes, more than the 64000 the board plays; no music"},
        {{"page.mid"},
         true,
         false,
         false,
         "the music page.mid is not a MIDI file the board plays; no music"},
        {{"empty.mid"}, true, false, false, "the music empty.mid cannot be read; no music"},
        {{"folder.mid"}, true, false, false, "the music folder.mid cannot be opened; no music"},
        {{"big.mid", "tune.mid"}, true, true, false},
        {{"tune.mid"}, false, false, false},  // no synthesiser: no device (said so) or FM off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.args.empty() ? "(none)" : c.args.back().substr(0, 12))
                                        << " fm " << c.fm);
        TmOptions options;
        options.fm = c.fm;
        start(options);
        tm_key('n');
        tm_key('q', 0, 250);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.args), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.said != nullptr) {
            EXPECT_NE(err.find(std::string("marvilon: ") + c.said), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("the music"), std::string::npos) << err;
        }
        ASSERT_FALSE(slides.empty());
        EXPECT_EQ(slides[0].midi, c.midi);
        EXPECT_EQ(slides[0].speaker, c.songs);
        EXPECT_EQ(mid, nullptr) << "released at the end";
        EXPECT_EQ(tm_stdout().find("KAP.IBK"), std::string::npos);
    }
}

TEST_F(RunTest, LibraryThatCannotOpenEndsTheRunBeforeAnythingStarts) {
    write_file("other.fgi", make_library(library_members()));
    std::remove("marvilon.fgi");
    struct Case {
        std::vector<std::string> args;
        const char* name;
    };
    const Case cases[] = {
        {{}, "marvilon.fgi"},
        {{"nothere.fgi"}, "nothere.fgi"},
        {{"other.fgi", "nothere.fgi"}, "nothere.fgi"},
        {{std::string(5000, 'y') + ".fgi"}, "marvilon.fgi"},
        {{"other.FGI"}, "marvilon.fgi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        tm_key('n');
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(tm_stdout(), std::string("\nSorry, unable to locate or open ") + c.name + "\n");
        EXPECT_EQ(tm_window_opens(), 0);
        EXPECT_FALSE(audio_is_open());
        EXPECT_EQ(tm_keys_left(), 1) << "no key read";
    }

    start();
    tm_key('n');
    tm_key('q', 0, 250);
    EXPECT_EQ(run({"nothere.fgi", "other.fgi"}), 0);
    EXPECT_FALSE(slides.empty());
}

// The screen as the greeting's key read finds it, seen from a quit requested before the run:
// its first wait for the machine is that read. Exit 0 when the question stands alone, white on
// blue at column 20, row 11, on a black screen.
void check_greeting_screen() {
    const std::string question = "Do you want to leave a message? (y/n)";
    const int first = 20;
    const int last = first + static_cast<int>(question.size()) - 1;
    bool ok = tm_text_row(11).substr(first - 1, question.size()) == question;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            bool in_question = row == 11 && column >= first && column <= last;
            if (!in_question && tm_text_char(column, row) != ' ') ok = false;
            if (tm_text_bg(column, row) != (in_question ? 1 : 0)) ok = false;
            if (in_question && tm_text_fg(column, row) != 15) ok = false;
        }
    }
    std::fprintf(stderr, "row 11: [%s]\n", tm_text_row(11).c_str());
    remove_scratch_dir_here();
    std::_Exit(ok ? 0 : 1);
}

TEST_F(RunTest, GreetingAsksWhiteOnBlueAtColumn20Row11) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start();
            tm_key('n');
            machine_set_quit_hook(check_greeting_screen);
            machine_request_quit(2);
            run({});
            remove_scratch_dir_here();
            std::_Exit(3);  // the greeting never waited for its key
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(RunTest, OwnerMessageBoxFollowsTheAnswerAndKeepsAtMost31Characters) {
    struct Case {
        int answer;
        const char* line;  // null: none scripted
        int box_width;     // -1: no owner box
    };
    const Case cases[] = {
        {'y', "", 32},
        {'y', "Back at three", 13 * 8 + 32},
        {'y', "0123456789012345678901234567890123456789", 31 * 8 + 32},
        {'Y', "hello", -1},
        {'n', nullptr, -1},
        {'y', nullptr, -1},  // no line could be read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<char>(c.answer) << " " << (c.line ? c.line : "(no line)"));
        start();
        tm_key(c.answer);
        if (c.line != nullptr) tm_line(c.line);
        tm_key('q', 0, 50);
        for (int r : {0, 0, 0, 0, 0, 0}) random_inject(r);  // picture 0 at (0, 0), caption (0, 295)
        EXPECT_EQ(run({}), 0);
        ASSERT_FALSE(slides.empty());
        EXPECT_EQ(first_slide_pixel(280, 327), kBack) << "caption box";
        if (c.box_width < 0) {
            EXPECT_NE(first_slide_pixel(0, 328), kBack);
        } else {
            EXPECT_EQ(first_slide_pixel(0, 359), kBack);
            EXPECT_EQ(first_slide_pixel(c.box_width, 359), kBack);
            EXPECT_NE(first_slide_pixel(c.box_width + 1, 359), kBack);
            EXPECT_NE(first_slide_pixel(0, 360), kBack);
        }
    }
}

TEST_F(RunTest, DisplayModeIsTheBestTheMachineAndTheCommandLineAllow) {
    struct Case {
        bool svga;
        const char* arg;
        int maxx, maxy;
    };
    const Case cases[] = {
        {true, "", 639, 479},
        {false, "", 319, 239},
        {true, "/v", 319, 199},
        {false, "/v", 319, 199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "svga " << c.svga << " " << c.arg);
        TmOptions options;
        options.svga = c.svga;
        start(options);
        tm_key('n');
        tm_key('q', 0, 50);
        EXPECT_EQ(run({c.arg}), 0);
        ASSERT_FALSE(slides.empty());
        EXPECT_EQ(slides[0].maxx, c.maxx);
        EXPECT_EQ(slides[0].maxy, c.maxy);
        EXPECT_EQ(fg_getmode(), 3) << "text mode restored";
    }
}

TEST_F(RunTest, NoUsableModeEndsWithTheMessageAndTheSoundShutDown) {
    write_file("tune.mid", midi_file());
    TmOptions options;
    options.display = false;
    start(options);
    tm_key('n');
    EXPECT_EQ(run({"tune.mid"}), 1);
    const std::string message = "\nThis does not appear to be a standard VGA card.\n";
    const std::string& out = tm_stdout();
    ASSERT_GE(out.size(), message.size());
    EXPECT_EQ(out.substr(out.size() - message.size()), message);
    EXPECT_EQ(tm_window_opens(), 0);
    EXPECT_FALSE(audio_is_open());
    EXPECT_EQ(mid, nullptr);
    EXPECT_FALSE(library_open());
    EXPECT_TRUE(slides.empty());
}

struct Farewell {
    int calls = 0;
    int mode = -1;
    bool library = true;
    bool midi = true;
    bool kit = false;
};
Farewell farewell;

TEST_F(RunTest, FarewellCueComesInTextModeAfterTheMusicAndBeforeTheKitCloses) {
    write_file("tune.mid", midi_file());
    start();
    tm_key('n');
    tm_key('q', 0, 50);
    farewell = Farewell{};
    run_set_farewell_hook([] {
        ++farewell.calls;
        farewell.mode = fg_getmode();
        farewell.library = library_open();
        farewell.midi = mid != nullptr;
        farewell.kit = audio_is_open();
    });
    EXPECT_EQ(run({"tune.mid"}), 0);
    run_set_farewell_hook(nullptr);
    ASSERT_FALSE(slides.empty());
    EXPECT_TRUE(slides[0].midi);
    EXPECT_EQ(farewell.calls, 1);
    EXPECT_EQ(farewell.mode, 3);
    EXPECT_FALSE(farewell.library);
    EXPECT_FALSE(farewell.midi);
    EXPECT_TRUE(farewell.kit) << "the cue needs the kit";
    EXPECT_FALSE(audio_is_open());
}

TEST_F(RunTest, MissingBankPrintsTwoLinesAndTakesOneKeyOnlyWithFm) {
    std::remove("KAP.IBK");
    const std::string lines =
        "\nUnable to find KAP.IBK -- midi sounds better with this.\n\n"
        "   Press any key to continue.\n\n";
    for (bool fm : {true, false}) {
        SCOPED_TRACE(fm ? "fm" : "no fm");
        TmOptions options;
        options.fm = fm;
        start(options);
        if (fm) tm_key('x');  // taken by the bank message's key wait
        tm_key('y');
        tm_line("hi");
        tm_key('q', 0, 50);
        EXPECT_EQ(run({}), 0);
        EXPECT_EQ(tm_stdout().rfind(lines, 0) == 0, fm) << tm_stdout();
        EXPECT_NE(tm_stdout().find("hi\n"), std::string::npos) << "the greeting got the y";
        EXPECT_EQ(tm_keys_left(), 0);
        EXPECT_EQ(tm_starved_reads(), 0);
    }
}

TEST_F(RunTest, ExtendedKeyAtTheGreetingIsOneKeyAndTheSlidesRun) {
    start();
    tm_key(0, 75);  // Left arrow: "no"
    tm_key('q', 0, 250);
    EXPECT_EQ(run({}), 0);
    EXPECT_FALSE(slides.empty()) << "the arrow's scan code did not end the run";
    EXPECT_EQ(tm_keys_left(), 0);
}

TEST_F(RunTest, PictureThatCannotBeShownStopsTheSlidesUntilAKey) {
    start();
    tm_key('n');
    tm_key('q', 0, 500);
    random_inject(32767);  // picture 10, which the library lacks
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(slides.empty());
    EXPECT_GE(tm_ticks(), 500);
    EXPECT_EQ(tm_keys_left(), 0);
}

TEST_F(RunTest, EndFromOutsideExitsWithItsStatusOnceTheSoundIsClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the kit starts anew
    write_file("tune.mid", midi_file());
    EXPECT_EXIT(
        {
            start();
            tm_key('n');
            tm_key('q', 0, 5000);
            // Registered before the kit's own close, so it runs after it.
            std::atexit([] {
                remove_scratch_dir_here();
                if (audio_is_open()) std::_Exit(1);
            });
            slide_set_dissolve_hook([] {
                if (mid != nullptr && audio_is_open()) machine_request_quit(143);
            });
            run({"tune.mid"});
            std::exit(0);
        },
        testing::ExitedWithCode(143), "");
}

std::string trailer_line(const std::string& text) {
    std::string line = std::string(10, ' ') + text;
    line.resize(46, ' ');
    return line;
}

TEST_F(RunTest, VisitorsNotesAreReplayedThenTheTrailer) {
    start();
    tm_key('n');
    tm_key(27, 0, 200);
    tm_type("hello", 200);
    tm_key(27, 0, 200);
    tm_key(27, 0, 600);
    tm_type("second", 600);
    tm_key(27, 0, 600);
    tm_key(3, 0, 1000);    // Ctrl-C typed is a key like any other: it ends the run
    tm_key('k', 0, 1000);  // the replay's "next message" key
    EXPECT_EQ(run({}), 0);

    EXPECT_EQ(read_file("mess0.txt").rfind("hello", 0), 0u);
    EXPECT_EQ(read_file("mess1.txt").rfind("second", 0), 0u);
    EXPECT_FALSE(file_exists("mess2.txt"));
    const std::string& out = tm_stdout();
    std::size_t first = out.find("MESSAGE #1:");
    std::size_t prompt = out.find("Press key for next message...");
    std::size_t second = out.find("MESSAGE #2:");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, prompt);
    EXPECT_LT(prompt, second);
    EXPECT_EQ(out.find("Press key", prompt + 1), std::string::npos);
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
    EXPECT_EQ(fg_getmode(), 3);
    EXPECT_FALSE(audio_is_open());

    int row = 0;
    for (int r = 1; r <= 25; ++r) {
        if (tm_text_row(r).find("TALVIR MultiMedia") != std::string::npos) row = r;
    }
    ASSERT_GE(row, 3);
    ASSERT_LE(row + 3, 25);
    EXPECT_EQ(tm_text_row(row - 2).substr(0, 8), std::string(8, ' '));
    for (int column = 1; column <= 8; ++column) ASSERT_EQ(tm_text_bg(column, row - 2), 1);
    EXPECT_EQ(tm_text_row(row - 1).substr(0, 46), "     To order additional images call or write:");
    const char* contacts[] = {"TALVIR MultiMedia", "1 Example Street", "Sampletown",
                              "Tel. 000-000-0000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tm_text_row(row + i).substr(0, 46), trailer_line(contacts[i]));
        for (int column = 1; column <= 46; ++column) {
            ASSERT_EQ(tm_text_bg(column, row + i), 1) << "row " << row + i << " col " << column;
            ASSERT_EQ(tm_text_fg(column, row + i), 15);
        }
    }
    for (int column = 1; column <= 46; ++column) ASSERT_EQ(tm_text_bg(column, row - 1), 1);
    EXPECT_EQ(tm_cursor_row(), row + 4);
    EXPECT_EQ(tm_cursor_column(), 1);
}

// --help, --version and a wrong option end the program at once, whatever else the command line
// holds: nothing is opened, started or read.
TEST_F(RunTest, LongOptionsThatEndTheProgramAtOnce) {
    const std::string usage =
        "Usage: marvilon [--message=TEXT | --no-message] [/s] [/v] [MUSIC.mid] [LIBRARY.fgi]\n"
        "       marvilon --help | --version\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // standard output begins so ("": nothing)
        std::string err;  // standard error begins so ("": nothing)
    };
    const Case cases[] = {
        {{"--help"}, 0, usage + "\n", ""},
        {{"/s", "tune.mid", "--help"}, 0, usage, ""},
        {{"--version"}, 0, "marvilon " MARVILON_VERSION "\n", ""},
        {{"nothere.fgi", "--version"}, 0, "marvilon ", ""},
        {{"--x=a.fgi"}, 2, "", "marvilon: unknown option --x=a.fgi\n" + usage},
        {{"/v", "--Help"}, 2, "", "marvilon: unknown option --Help\n"},
        {{"--no-message=yes"}, 2, "", "marvilon: unknown option --no-message=yes\n"},
        {{"--message"}, 2, "", "marvilon: --message needs its text: --message=TEXT\n" + usage},
        {{"--bogus", "--help"}, 2, "", "marvilon: unknown option --bogus\n"},
        {{"--help", "--bogus"}, 0, usage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        start();
        tm_key('n');
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run(c.args);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
        EXPECT_EQ(out.empty(), c.out.empty()) << out;
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        EXPECT_EQ(err.empty(), c.err.empty()) << err;
        EXPECT_EQ(tm_stdout(), "") << "not even the library's message";
        EXPECT_EQ(tm_window_opens(), 0);
        EXPECT_FALSE(audio_is_open());
        EXPECT_EQ(tm_keys_left(), 1);
    }
    // The help names every argument the board takes.
    testing::internal::CaptureStdout();
    start();
    run({"--help"});
    const std::string help = testing::internal::GetCapturedStdout();
    for (const char* name : {"/s", "/v", "MUSIC.mid", "LIBRARY.fgi", "--message=TEXT", "--no-message",
                             "--help", "--version", "earlier-notes/"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

// --message and --no-message answer the greeting: the slides start without a key, with the
// message box or without; every other argument follows the DOS rules in any order, and no long
// option is taken for a file name.
TEST_F(RunTest, LongOptionsAnswerTheGreetingBesideTheDosArguments) {
    write_file("tune.mid", midi_file());
    struct Case {
        std::vector<std::string> args;
        int box_width;  // -1: no owner box
        int maxx;
        bool songs;
    };
    const std::string forty = "--message=0123456789012345678901234567890123456789";
    const Case cases[] = {
        {{"--no-message"}, -1, 639, true},
        {{"--message=Back at three"}, 13 * 8 + 32, 639, true},
        {{forty}, 31 * 8 + 32, 639, true},
        {{"--message="}, 32, 639, true},
        {{"--message=a\tb\x01"
          "c"},
         3 * 8 + 32,
         639,
         true},  // only characters, as typed
        // The command line's UTF-8 in the PC's characters: "ü" is one, the dash and the euro
        // sign, which the code page lacks, none.
        {{"--message=Zur\xc3\xbc" "ck \xe2\x80\x94 \xe2\x82\xac"}, 8 * 8 + 32, 639, true},
        {{"/v", "--no-message"}, -1, 319, true},
        {{"--no-message", "/v"}, -1, 319, true},
        {{"--message=hi", "/s", "/v"}, 2 * 8 + 32, 319, false},
        {{"--message=x", "--no-message"}, -1, 639, true},
        {{"--no-message", "--message=hi"}, 2 * 8 + 32, 639, true},
        {{"--message=tune.mid"}, 8 * 8 + 32, 639, true},
        {{"--message=x.fgi", "/v"}, 5 * 8 + 32, 319, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " ..." + std::to_string(c.args.size()));
        start();
        tm_key('q', 0, 250);
        tm_key('q', 0, 400);  // would end a run whose greeting took the first one
        for (int r : {0, 0, 0, 0, 0, 0}) random_inject(r);  // picture 0 at (0, 0)
        EXPECT_EQ(run(c.args), 0);
        ASSERT_FALSE(slides.empty());
        EXPECT_EQ(tm_keys_left(), 1) << "the greeting read no key";
        EXPECT_EQ(tm_starved_reads(), 0);
        EXPECT_EQ(slides[0].maxx, c.maxx);
        EXPECT_FALSE(slides[0].midi);
        EXPECT_EQ(slides[0].speaker, c.songs);
        const int caption_y = c.maxx == 639 ? 327 : 0;
        if (c.maxx != 639) continue;  // the box is measured in 640 x 480 only
        EXPECT_EQ(first_slide_pixel(280, caption_y), kBack) << "caption box";
        if (c.box_width < 0) {
            EXPECT_NE(first_slide_pixel(0, 328), kBack);
        } else {
            EXPECT_EQ(first_slide_pixel(c.box_width, 359), kBack);
            EXPECT_NE(first_slide_pixel(c.box_width + 1, 359), kBack);
        }
    }

    // A lone "--" ends the long options, as in every tool: what follows is for the DOS rules.
    write_file("--tune.mid", midi_file());
    start();
    tm_key('q', 0, 250);
    EXPECT_EQ(run({"--no-message", "--", "--tune.mid"}), 0);
    ASSERT_FALSE(slides.empty());
    EXPECT_TRUE(slides[0].midi);
    EXPECT_EQ(tm_keys_left(), 0);
    start();
    tm_key('n');  // "--no-message" after "--" is no answer: the greeting asks
    tm_key('q', 0, 250);
    EXPECT_EQ(run({"--", "--no-message"}), 0);
    EXPECT_FALSE(slides.empty());
    EXPECT_EQ(tm_keys_left(), 0);
    EXPECT_EQ(tm_starved_reads(), 0);
}

// Answered ahead, the greeting plays no cue, and the bank message waits for no key: nobody is
// at the keyboard. The two lines still say what is missing.
TEST_F(RunTest, AnsweredAheadTheBoardWaitsForNobody) {
    std::remove("KAP.IBK");
    write_file("message.voc", voc_file(3.0));
    struct Case {
        std::vector<std::string> args;
        bool asked;
    };
    const Case cases[] = {
        {{"/s"}, true},
        {{"/s", "--no-message"}, false},
        {{"/s", "--message=hi"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        start();
        if (c.asked) {
            tm_key('x');          // the bank message's key
            tm_key('n', 0, 100);  // the answer, once the cue has ended
        }
        tm_key('q', 0, 300);
        ta_capture(true);
        ta_clear_captured();
        EXPECT_EQ(run(c.args), 0);
        ta_capture(false);
        ASSERT_FALSE(slides.empty());
        EXPECT_EQ(tm_stdout().rfind("\nUnable to find KAP.IBK", 0), 0u);
        EXPECT_EQ(tm_keys_left(), 0);
        EXPECT_EQ(tm_starved_reads(), 0);
        float loudest = 0;
        for (float v : ta_captured()) loudest = std::max(loudest, std::abs(v));
        EXPECT_EQ(loudest > 0.1f, c.asked) << "the greeting's cue, the only sound of the run";
    }
    ta_clear_captured();
}

// A second run in the same directory moves the first run's notes, byte for byte, into a folder
// of earlier-notes/ and replays only its own; a third run in the same minute gets a folder of
// its own beside it.
TEST_F(RunTest, EachRunKeepsTheNotesOfTheRunsBefore) {
    auto one_run = [this](const char* text) {
        start();
        tm_key('n');
        tm_key(27, 0, 200);
        tm_type(text, 200);
        tm_key(27, 0, 200);
        tm_key('q', 0, 400);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run({}), 0);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(one_run("first run"), "");
    const std::string first = read_file("mess0.txt");
    ASSERT_EQ(first.rfind("first run", 0), 0u);

    const std::string said = one_run("second run");
    const std::vector<std::string> folders = earlier_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(said,
              "marvilon: 1 note of an earlier run moved to earlier-notes/" + folders[0] + "/\n");
    EXPECT_EQ(read_file("earlier-notes/" + folders[0] + "/mess0.txt"), first);
    const std::string second = read_file("mess0.txt");
    EXPECT_EQ(second.rfind("second run", 0), 0u);
    std::string replay;
    for (int row = 1; row <= 25; ++row) replay += tm_text_row(row);
    EXPECT_NE(replay.find("second run"), std::string::npos);
    EXPECT_EQ(replay.find("first run"), std::string::npos) << "replays this run's notes only";
    EXPECT_EQ(tm_stdout().find("MESSAGE #2"), std::string::npos);

    one_run("third run");
    const std::vector<std::string> after = earlier_folders();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(read_file("earlier-notes/" + folders[0] + "/mess0.txt"), first) << "not replaced";
    const std::string newer = after[0] == folders[0] ? after[1] : after[0];
    EXPECT_EQ(read_file("earlier-notes/" + newer + "/mess0.txt"), second);
}

// A second board started in the directory of a running one would take the first board's notes
// for an earlier run's and save its own under the same numbers: it ends at once instead,
// naming the board that runs, and touches nothing.
TEST_F(RunTest, SecondBoardInTheSameDirectoryEndsAndLeavesTheNotesAlone) {
    write_file("mess0.txt", "the running board's note  9: 5\r\n");
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {  // the running board, as far as the directory goes
        const char taken = notes_take_directory() == 0 ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        char ignored = 0;
        (void)!read(release[0], &ignored, 1);
        std::_Exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');

    start();
    tm_key('n');
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(tm_stdout(), "\nAnother board (process " + std::to_string(first) +
                               ") is running in this directory.\n");
    EXPECT_EQ(tm_window_opens(), 0);
    EXPECT_EQ(tm_keys_left(), 1) << "no key read";
    EXPECT_EQ(read_file("mess0.txt"), "the running board's note  9: 5\r\n");
    EXPECT_FALSE(std::filesystem::exists("earlier-notes"));

    // Once the first board has ended, the directory is the next board's.
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    start();
    tm_key('n');
    tm_key('q', 0, 250);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({}), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("1 note of an earlier run moved"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("mess0.txt"));
}

// A pipe, a folder or a device where the board expects a file counts as that file missing, at
// once: the run goes on, or ends with the library's message. (A pipe would hold open() for
// ever, a device would never end.)
TEST_F(RunTest, FileThatIsNoPlainFileCountsAsMissing) {
    write_file("tune.mid", midi_file());
    enum class Kind { pipe, folder, device };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"marvilon.fgi", Kind::pipe},   {"marvilon.fgi", Kind::folder},
        {"marvilon.fgi", Kind::device}, {"KAP.IBK", Kind::pipe},
        {"KAP.IBK", Kind::device},      {"tune.mid", Kind::pipe},
        {"tune.mid", Kind::folder},     {"tune.mid", Kind::device},
        {"message.voc", Kind::pipe},    {"comingup.voc", Kind::device},
        {"tankyou.voc", Kind::folder},  {"mailbox.voc", Kind::pipe},
        {"bye.voc", Kind::device},      {"mess0.txt", Kind::pipe},
    };
    const std::string library = make_library(library_members());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.kind)));
        const std::string keep = file_exists(c.name) ? read_file(c.name) : std::string();
        std::filesystem::remove_all(c.name);
        if (c.kind == Kind::pipe) {
            ASSERT_EQ(mkfifo(c.name, 0644), 0);
        }
        if (c.kind == Kind::folder) std::filesystem::create_directory(c.name);
        if (c.kind == Kind::device) std::filesystem::create_symlink("/dev/zero", c.name);
        const bool bank_missing = std::string(c.name) == "KAP.IBK";
        start();
        if (bank_missing) tm_key('x');  // for the bank message
        tm_key('n');
        tm_key(27, 0, 200);  // a note, so the replay reads mess0.txt back
        tm_key(27, 0, 200);
        tm_key('q', 0, 400);
        alarm(20);  // a board held in open() or read() fails here instead of hanging
        const int status = run({"tune.mid"});
        alarm(0);
        const bool library_missing = std::string(c.name) == "marvilon.fgi";
        EXPECT_EQ(status, library_missing ? 1 : 0);
        if (library_missing) {
            EXPECT_EQ(tm_stdout(), "\nSorry, unable to locate or open marvilon.fgi\n");
        } else {
            ASSERT_FALSE(slides.empty());
            EXPECT_EQ(slides[0].midi, std::string(c.name) != "tune.mid");
            EXPECT_EQ(tm_stdout().find("KAP.IBK") != std::string::npos, bank_missing);
            EXPECT_NE(tm_stdout().find("MESSAGE #1"), std::string::npos);
        }
        std::filesystem::remove_all(c.name);
        std::filesystem::remove_all("earlier-notes");
        std::filesystem::remove("mess0.txt");
        if (!keep.empty()) write_file(c.name, keep);
    }
}

}  // namespace
