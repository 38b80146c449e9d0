// The real audio device on a PulseAudio server of the test's own, whose outputs come and go.
// Skipped where pulseaudio and pactl are not installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "helpers.h"
#include "platform/machine.h"

namespace {

std::string found_in_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string file = dirs.substr(at, end - at) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return file;
        at = end + 1;
    }
    return "";
}

// pulseaudio refuses to run as root: as root the server runs as nobody. Its socket lets anyone
// in, so the test, root or not, is its client.
class PulseServer {
public:
    // later: the server's place is known (PULSE_SERVER names it) but it starts with start().
    explicit PulseServer(bool later = false) {
        binary_ = found_in_path("pulseaudio");
        pactl_ = found_in_path("pactl");
        if (binary_.empty() || pactl_.empty()) return;
        char dir[] = "/tmp/marvilon-pulse-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        chmod(dir, 0755);
        socket_ = dir_ + "/native";
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        if (!later) start();
    }
    void start() {
        const bool root = geteuid() == 0;
        if (dir_.empty() || (root && chown(dir_.c_str(), 65534, 65534) != 0)) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
            setenv("HOME", dir_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
            setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            const std::string unix_module =
                "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
            execl(binary_.c_str(), "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "-L", unix_module.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !answers(); ++i) usleep(50000);
    }
    bool installed() const { return !binary_.empty() && !pactl_.empty(); }
    ~PulseServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("PULSE_SERVER");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    bool answers() const { return pid_ > 0 && pactl("info >/dev/null 2>&1"); }
    bool pactl(const std::string& args) const {
        const std::string command = pactl_ + " -s unix:" + socket_ + " " + args;
        return std::system(command.c_str()) == 0;
    }
    std::string why_not() const {
        if (binary_.empty() || pactl_.empty()) return "pulseaudio or pactl is not installed";
        return "the PulseAudio server did not start";
    }

private:
    std::string binary_, pactl_, dir_, socket_;
    pid_t pid_ = -1;
};

// A cue of 5 s sounding; its image, for the caller to free (null where it cannot be written).
char* sound_a_long_cue(const PulseServer& server) {
    const std::string voc = server.dir() + "/long.voc";
    char* image = write_file(voc, Voc().sound(131, sine8(40000, 400, 8000)).end().b)
                      ? LoadOneShot(voc.c_str())
                      : nullptr;
    EXPECT_EQ(PlayVOCBlock(image), 0);
    return image;
}

// A long cue sounding, so that the device's thread is there to see its output go; then the
// server's only output removed, and seen gone. The cue's image, for the caller to free.
char* sound_then_lose_the_output(const PulseServer& server) {
    char* image = sound_a_long_cue(server);
    pump_for(300000);
    EXPECT_TRUE(server.pactl("unload-module module-null-sink"));
    pump_for(1200000);  // seen gone within a second
    return image;
}

// A server with no output at all (none yet, or its last one removed): the board runs silent
// and plays once an output is there, at the start as after one went away.
TEST(PulseAudio, ServerWithoutAnOutputIsWaitedForAtTheStartAndAfterALoss) {
    PulseServer server;
    if (!server.answers()) GTEST_SKIP() << server.why_not();
    machine_start_real();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    testing::internal::CaptureStderr();
    StartWorx();
    EXPECT_TRUE(audio_is_open()) << "the kit goes on as with a device";
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    pump_for(2500000);  // looked for again two seconds after the start
    char* image = sound_then_lose_the_output(server);
    ASSERT_NE(image, nullptr);
    pump_for(2500000);  // looked for again on the server that has no output
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    pump_for(4500000);  // and again, four seconds later
    EXPECT_TRUE(server.pactl("list short sink-inputs | grep -q ."))
        << "the board's stream is on the new output";
    CloseWorx();
    std::free(image);
    const std::string said = testing::internal::GetCapturedStderr();
    const char* lines[] = {
        "marvilon: no audio device yet (the sound server has no output); running silent until "
        "there is one\n",
        "marvilon: the audio device is there now\n",
        "marvilon: the audio device went away; running silent until it is back\n",
        "marvilon: the audio device is back\n",
    };
    std::size_t at = 0;
    for (const char* line : lines) {
        at = said.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "in:\n" << said;
    }
    unsetenv("SDL_AUDIODRIVER");
}

// SDL_AUDIODRIVER names the sound server's driver and the server comes up after the board (a
// session whose sound starts late): silent until then, not for the whole run.
TEST(PulseAudio, NamedDriverWhoseServerIsNotUpYetIsHeardOnceItIs) {
    PulseServer server(/*later=*/true);
    if (!server.installed()) GTEST_SKIP() << server.why_not();
    machine_start_real();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    testing::internal::CaptureStderr();
    StartWorx();
    EXPECT_TRUE(audio_is_open()) << "the kit goes on as with a device";
    server.start();
    if (!server.answers()) {
        CloseWorx();
        testing::internal::GetCapturedStderr();
        unsetenv("SDL_AUDIODRIVER");
        GTEST_SKIP() << server.why_not();
    }
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    pump_for(2500000);  // looked for again two seconds after the start
    EXPECT_TRUE(server.pactl("list short sink-inputs | grep -q ."))
        << "the board's stream is on the server";
    CloseWorx();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::size_t missing = said.find("marvilon: no audio device yet (");
    ASSERT_NE(missing, std::string::npos) << said;
    EXPECT_NE(said.find("marvilon: the audio device is there now\n", missing), std::string::npos)
        << said;
    unsetenv("SDL_AUDIODRIVER");
}

// A sound server that is stopped (or hung) while the board looks for its device: the board
// goes on without it, and plays on it once it answers again.
TEST(PulseAudio, StoppedServerDoesNotHoldTheBoardWhileItsDeviceIsLookedFor) {
    PulseServer server;
    if (!server.answers()) GTEST_SKIP() << server.why_not();
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    machine_start_real();
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    testing::internal::CaptureStderr();
    StartWorx();
    char* image = sound_then_lose_the_output(server);
    ASSERT_NE(image, nullptr);

    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    std::atomic<bool> continued{false};
    std::mutex lock;
    std::condition_variable done;
    bool pumped = false;
    std::thread waker([&] {  // so that a board the server holds ends the test all the same
        std::unique_lock<std::mutex> hold(lock);
        if (!done.wait_for(hold, std::chrono::seconds(20), [&] { return pumped; })) {
            continued = true;
            kill(server.pid(), SIGCONT);
        }
    });
    pump_for(3000000);  // looked for again two seconds after it went
    EXPECT_FALSE(continued) << "the board waited for the stopped server";
    {
        std::lock_guard<std::mutex> hold(lock);
        pumped = true;
    }
    done.notify_one();
    waker.join();
    kill(server.pid(), SIGCONT);

    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    pump_for(5000000);  // and again, four seconds later
    CloseWorx();
    std::free(image);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::size_t gone =
        said.find("marvilon: the audio device went away; running silent until it is back\n");
    ASSERT_NE(gone, std::string::npos) << said;
    EXPECT_NE(said.find("marvilon: the audio device is back\n", gone), std::string::npos) << said;
    unsetenv("SDL_AUDIODRIVER");
}

// SDL_AUDIODRIVER=alsa on a machine with a sound server, the server's ALSA plugin as the device:
// the board plays on its own ALSA output through the plugin. A cue of several seconds plays on,
// and the device is never taken for gone (a wait of the board's own before each write slept
// through the plugin's room and counted the device gone after a second).
TEST(PulseAudio, ItsAlsaPluginPlaysALongCueOnWithoutTheDeviceTakenForGone) {
    PulseServer server;
    if (!server.answers()) GTEST_SKIP() << server.why_not();
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=out >/dev/null"));
    machine_start_real();
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "pulse", 1);
    testing::internal::CaptureStderr();
    StartWorx();
    char* image = sound_a_long_cue(server);
    pump_for(3500000);
    const bool on_the_server = server.pactl("list short sink-inputs | grep -q .");
    CloseWorx();
    std::free(image);
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("AUDIODEV");
    if (said.find("marvilon: no audio device") != std::string::npos)
        GTEST_SKIP() << "no ALSA plugin for the sound server: " << said;
    EXPECT_TRUE(on_the_server) << "the board's stream is on the server";
    EXPECT_EQ(said.find("went away"), std::string::npos) << said;
}

}  // namespace
