// The board's own ALSA output, where SDL would play through ALSA itself, on the real machine:
// ALSA's file plugin writes what is played into a file. Its null slave does not keep time (a
// write returns at once), so nothing here depends on pacing.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "devicefile.h"
#include "helpers.h"
#include "platform/alsa/output.h"
#include "platform/alsa/pace.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A thread of this process by its name: CPU nanoseconds and context switches so far.
struct ThreadUse {
    bool found = false;
    long long ns = 0;
    long long switches = 0;
    int nice = 0;
};
ThreadUse thread_use(const std::string& name) {
    ThreadUse use;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = read_all(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm != name) continue;
        use.found = true;
        use.ns = std::atoll(read_all(task.path() / "schedstat").c_str());
        const std::string stat = read_all(task.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
            if (i == 16) use.nice = std::atoi(field.c_str());  // the 19th of the line
        }
        const std::string status = read_all(task.path() / "status");
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const std::size_t at = status.find(key);
            if (at != std::string::npos)
                use.switches += std::atoll(status.c_str() + at + std::strlen(key));
        }
    }
    return use;
}

class AlsaOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("marvilon-alsa-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("SDL_AUDIODRIVER", "alsa", 1);
    }
    void TearDown() override {
        CloseWorx();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("AUDIODEV");
        unsetenv("ALSA_CONFIG_PATH");
        fs::remove_all(dir_);
    }
    // The kit started on the real machine; false (the test skipped) where SDL has no ALSA.
    bool start_real() {
        machine_start_real();
        testing::internal::CaptureStderr();
        StartWorx();
        said_ = testing::internal::GetCapturedStderr();
        return said_.find("marvilon: no audio device (") == std::string::npos;
    }
    std::string dir_;
    std::string said_;
};

// An ALSA configuration of the system's with one more device, `name`, defined by `body`.
void write_alsa_config(const std::string& conf, const std::string& name, const std::string& body) {
    std::ofstream out(conf);
    out << "</usr/share/alsa/alsa.conf>\npcm." << name << " {\n" << body << "}\n";
}

// ALSA's file plugin behind `multi` with one binding a channel: a card that plays exactly that
// many channels, into the file `raw`.
std::string channels_into_file(int channels, const std::string& raw) {
    std::string body = "type multi\nslaves.a.pcm { type file slave.pcm null file \"" + raw +
                       "\" format raw }\nslaves.a.channels " + std::to_string(channels) + "\n";
    for (int c = 0; c < channels; ++c) {
        body += "bindings." + std::to_string(c) + ".slave a\nbindings." + std::to_string(c) +
                ".channel " + std::to_string(c) + "\n";
    }
    return body;
}

// The cue as the mixer renders it, on the test machine.
std::vector<float> rendered_by_the_mixer(const std::string& voc, int frames) {
    tm_start();
    StartWorx();
    char* image = LoadOneShot(voc.c_str());
    EXPECT_NE(image, nullptr);
    PlayVOCBlock(image);
    std::vector<float> out(static_cast<std::size_t>(frames));
    ta_render(out.data(), frames);
    CloseWorx();
    tm_stop();
    std::free(image);
    return out;
}

std::size_t first_sound(const std::vector<float>& s) {
    std::size_t i = 0;
    while (i < s.size() && std::fabs(s[i]) < 1e-6f) ++i;
    return i;
}

// In silence the output's thread is not woken at all (SDL's ALSA driver had a thread of its own
// that woke ten times a second); a cue after it reaches the device whole, sample for sample as
// the mixer rendered it, in float where the device takes float and in S16 on two channels where
// it takes only that.
TEST_F(AlsaOutputTest, SilenceWakesNothingAndTheCueAfterItIsWritten) {
    const std::string voc = dir_ + "/cue.voc";
    ASSERT_TRUE(write_file(voc, Voc().sound(131, sine8(1600, 400, 8000)).end().b));  // 0.2 s
    constexpr int kFrames = 48000 / 2;
    const std::vector<float> mixer = rendered_by_the_mixer(voc, kFrames);
    const std::size_t from = first_sound(mixer);
    std::size_t to = mixer.size();
    while (to > from && std::fabs(mixer[to - 1]) < 1e-6f) --to;
    ASSERT_GT(to - from, 9000u) << "a cue of 0.2 s at 48000 Hz";

    const struct {
        const char* what;
        bool s16;
        int channels;
    } devices[] = {{"float mono (file plugin)", false, 1}, {"S16 stereo", true, 2}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.what);
        const std::string raw = dir_ + "/out.raw";
        fs::remove(raw);
        if (d.s16) {
            // As a hw: device: `linear` refuses float, and two channels only.
            const std::string conf = dir_ + "/asound.conf";
            write_alsa_config(conf, "marvilon_s16_stereo",
                              "type linear\nslave { format S16_LE pcm {\n" +
                                  channels_into_file(2, raw) + "} }\n");
            setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
            setenv("AUDIODEV", "marvilon_s16_stereo", 1);
        } else {
            setenv("AUDIODEV", ("file:" + raw + ",raw").c_str(), 1);
        }
        if (!start_real()) GTEST_SKIP() << "SDL has no ALSA here: " << said_;
        ASSERT_TRUE(audio_is_open()) << said_;
        pump_for(200000);  // the thread has started and waits (SDL's name theirs as they start)
        EXPECT_FALSE(thread_use("SDLHotplugALSA").found) << "SDL's audio is not running";
        // (Until the mixer is open the device gets silence at once, which the file may hold.)
        const long written = heard(raw);
        const ThreadUse before = thread_use("marvilon-alsa");
        ASSERT_TRUE(before.found);
        if (geteuid() == 0) {
            EXPECT_EQ(before.nice, -20) << "SDL's priority for audio threads";
        }
        pump_for(1000000);
        const ThreadUse after = thread_use("marvilon-alsa");
        EXPECT_EQ(after.ns, before.ns) << "the output's thread ran in silence";
        EXPECT_EQ(after.switches, before.switches);
        EXPECT_EQ(heard(raw), written);

        char* image = LoadOneShot(voc.c_str());
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(PlayVOCBlock(image), 0);
        pump_for(500000);
        CloseWorx();
        std::free(image);
        unsetenv("ALSA_CONFIG_PATH");

        // The file, as mono float; both channels the same.
        const std::string bytes = read_all(raw);
        const std::size_t frame_bytes = static_cast<std::size_t>(d.channels) * (d.s16 ? 2 : 4);
        ASSERT_EQ(bytes.size() % frame_bytes, 0u);
        std::vector<float> file(bytes.size() / frame_bytes);
        for (std::size_t i = 0; i < file.size(); ++i) {
            float channel[2] = {};
            for (int c = 0; c < d.channels; ++c) {
                const char* at =
                    bytes.data() + i * frame_bytes + static_cast<std::size_t>(c) * (d.s16 ? 2 : 4);
                if (d.s16) {
                    std::int16_t v;
                    std::memcpy(&v, at, 2);
                    channel[c] = static_cast<float>(v) / 32767.0f;
                } else {
                    std::memcpy(&channel[c], at, 4);
                }
            }
            if (d.channels == 2 && channel[0] != channel[1]) {
                ADD_FAILURE() << "the channels differ at frame " << i;
                break;
            }
            file[i] = channel[0];
        }
        const std::size_t start = first_sound(file);
        ASSERT_GE(file.size(), start + (to - from)) << "the cue is cut off";
        const float tolerance = d.s16 ? 1.5f / 32767.0f : 1e-6f;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < to - from; ++i) {
            if (std::fabs(file[start + i] - mixer[from + i]) > tolerance) ++differ;
        }
        EXPECT_EQ(differ, 0u) << "of " << (to - from) << " frames";
    }
}

// A card that plays only four channels takes nothing the board's output gives: SDL's own ALSA
// driver plays on it, and converts.
TEST_F(AlsaOutputTest, DeviceTheOutputCannotPlayIsLeftToSdl) {
    const std::string raw = dir_ + "/out.raw";
    const std::string conf = dir_ + "/asound.conf";
    write_alsa_config(conf, "marvilon_four", channels_into_file(4, raw));
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("AUDIODEV", "marvilon_four", 1);
    const std::string voc = dir_ + "/cue.voc";
    ASSERT_TRUE(write_file(voc, Voc().sound(131, sine8(1600, 400, 8000)).end().b));
    char* image = LoadOneShot(voc.c_str());
    ASSERT_NE(image, nullptr);
    if (!start_real()) GTEST_SKIP() << "SDL has no ALSA here: " << said_;
    EXPECT_TRUE(audio_is_open());
    EXPECT_EQ(said_, "");
    EXPECT_FALSE(thread_use("marvilon-alsa").found) << "SDL's ALSA driver plays";
    ASSERT_EQ(PlayVOCBlock(image), 0);
    pump_for(500000);
    CloseWorx();
    std::free(image);
    const std::string bytes = read_all(raw);
    EXPECT_EQ(bytes.size() % 16, 0u) << "four channels of float";
    EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos) << "the cue reached the card";
}

// A device that goes away during the run (a card unplugged: here a file that may grow no
// further, on which ALSA's write fails with an I/O error no recovery mends): the board says so
// in its own line, ALSA says nothing, and it plays on the device again once it is back.
TEST_F(AlsaOutputTest, DeviceThatWentAwayIsOpenedAgainOnceItIsBack) {
    const std::string raw = dir_ + "/out.raw";
    const std::string voc = dir_ + "/cue.voc";
    ASSERT_TRUE(write_file(voc, Voc().sound(131, sine8(1600, 400, 8000)).end().b));
    char* image = LoadOneShot(voc.c_str());
    ASSERT_NE(image, nullptr);
    setenv("AUDIODEV", ("file:" + raw + ",raw").c_str(), 1);
    testing::internal::CaptureStderr();
    machine_start_real();
    StartWorx();
    ASSERT_TRUE(audio_is_open());
    {
        FileSizeLimit full(4096);  // one buffer of float
        ASSERT_EQ(PlayVOCBlock(image), 0);
        pump_for(1500000);  // looked at within a second
    }
    pump_for(3000000);  // looked for again two seconds after it was found gone
    EXPECT_TRUE(audio_is_open()) << "the kit goes on as before";
    const long reopened = heard(raw);
    ASSERT_EQ(PlayVOCBlock(image), 0);
    pump_for(300000);
    EXPECT_GT(heard(raw), reopened) << "plays on the device again";
    CloseWorx();
    const std::string said = testing::internal::GetCapturedStderr();
    std::free(image);
    if (said.find("marvilon: no audio device (") != std::string::npos) {
        GTEST_SKIP() << "SDL has no ALSA here: " << said;
    }
    const std::size_t gone =
        said.find("marvilon: the audio device went away; running silent until it is back\n");
    ASSERT_NE(gone, std::string::npos) << said;
    EXPECT_NE(said.find("marvilon: the audio device is back\n", gone), std::string::npos) << said;
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
}

// A device that keeps no time (the file plugin's null slave takes each write at once) gets no
// more than the clock plays: sound that never ends (music) no longer renders as fast as the
// machine can, a core busy for as long as it plays.
TEST_F(AlsaOutputTest, DeviceThatKeepsNoTimeIsWrittenAtThePaceOfTheClock) {
    static std::atomic<long long> asked{0};
    asked = 0;
    const std::string device = "file:" + dir_ + "/out.raw,raw";
    std::string why;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(alsa_output_open(device.c_str(), 48000, 1024,
                               [](float* out, int n) {
                                   std::fill_n(out, n, 0.25f);
                                   asked += n;
                               },
                               nullptr, &why),
              AlsaOpened::yes)
        << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long asked_then = asked;
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    alsa_output_close();
    EXPECT_GT(asked_then, 0);
    // What the clock played, the device's buffer and the write under way.
    EXPECT_LE(asked_then, static_cast<long long>(seconds.count() * 48000) + 48000 / 2 + 2 * 1024);
}

// A sound card keeps its own time, a little faster or slower than the machine's clock, and a
// weak or busy machine may take more than half a write's time to render it. Ten minutes of such
// a card (2048 frames of buffer, writes of 1024 at 48 kHz, 15 ms of rendering a write) never
// runs dry after its first write. Held to the machine's clock, a card 0.1 % fast ran dry within
// a minute, one 0.01 % fast within eight, and then again and again, the music stuttering for
// the rest of the run.
TEST(AlsaPace, DeviceThatKeepsTimeIsNeverHeldToTheClock) {
    constexpr int kRate = 48000;
    constexpr int kFrames = 1024;
    constexpr double kBuffer = 2048;
    for (const double speed : {0.999, 0.9999, 1.0, 1.0001, 1.001}) {
        SCOPED_TRACE(speed);
        AlsaPace pace;
        double now_us = 0;
        double level = 0;  // frames the card holds
        bool playing = false;
        int ran_dry = 0;
        const auto play = [&](double us) {
            now_us += us;
            level -= us * kRate * speed / 1e6;
            if (level < 0) {
                ran_dry += playing ? 1 : 0;
                level = 0;
            }
        };
        while (now_us < 600e6) {
            play(15000);  // the fill
            // A blocking write: the card takes it once it has room.
            if (level + kFrames > kBuffer)
                play((level + kFrames - kBuffer) * 1e6 / (kRate * speed));
            level += kFrames;
            playing = true;
            const std::int64_t wait_us =
                alsa_pace(&pace, static_cast<std::int64_t>(now_us), kFrames, kRate,
                          static_cast<std::int64_t>(kBuffer), static_cast<std::int64_t>(level));
            play(static_cast<double>(wait_us) + 60);  // the sleep, and what it oversleeps
        }
        EXPECT_EQ(ran_dry, 0);
    }
}

// A machine at its limit of threads (a control group's, an account's): the output cannot start
// its thread, and says there is no device for now, as SDL does for its own thread, so the board
// plays on silent and looks again later. It used to end the run.
TEST_F(AlsaOutputTest, NoThreadToBeHadIsNoDeviceForNow) {
    const std::string group = "/sys/fs/cgroup/pids/marvilon-alsa-" + std::to_string(getpid());
    if (mkdir(group.c_str(), 0755) != 0) GTEST_SKIP() << "no control group of threads here";
    const std::string device = "file:" + dir_ + "/out.raw,raw";
    const pid_t child = fork();
    if (child == 0) {
        // This process alone, and no thread more.
        const bool limited = std::ofstream(group + "/pids.max") << 1 &&
                             std::ofstream(group + "/cgroup.procs") << getpid();
        std::string why;
        const AlsaOpened got = alsa_output_open(
            device.c_str(), 48000, 1024, [](float* out, int n) { std::fill_n(out, n, 0.0f); },
            nullptr, &why);
        if (got == AlsaOpened::yes) alsa_output_close();
        std::_Exit(!limited ? 3 : got == AlsaOpened::no_device && !why.empty() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(group.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "no thread limit to set";
    ASSERT_TRUE(WIFEXITED(status)) << "the process ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no device for now";
}

}  // namespace
