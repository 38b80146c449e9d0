// The real audio device path over SDL's dummy and missing drivers: no sound card needed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "devicefile.h"
#include "helpers.h"
#include "platform/machine.h"

namespace {

TEST(AudioDevice, MissingDriverRunsSilentThenTheDummyDevicePlaysAndCloses) {
    machine_start_real();  // its audio device is SDL's
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    StartWorx();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(audio_is_open());
    EXPECT_NE(said.find("marvilon: no audio device ("), std::string::npos) << said;
    EXPECT_NE(said.find("); running silent\n"), std::string::npos) << said;
    CloseWorx();

    setenv("SDL_AUDIODRIVER", "dummy", 1);
    StartWorx();
    ASSERT_TRUE(audio_is_open());
    char path[] = "/tmp/marvilon-device-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(write_file(path, Voc().sound(131, sine8(1600, 400, 8000)).end().b));  // 0.2 s
    char* image = LoadOneShot(path);
    std::remove(path);
    ASSERT_NE(image, nullptr);
    std::int64_t t0 = machine_now_us();
    ASSERT_EQ(PlayVOCBlock(image), 0);
    while (VOCPlaying() != 0 && machine_now_us() - t0 < 3000000) VOCPoll();
    double seconds = static_cast<double>(machine_now_us() - t0) / 1e6;
    EXPECT_GT(seconds, 0.15);
    EXPECT_LT(seconds, 1.0);
    DSPClose();
    ASSERT_EQ(PlayPWMBlock(image), 0);
    CloseWorx();  // with a speaker sample still sounding
    EXPECT_FALSE(audio_is_open());
    std::free(image);
    unsetenv("SDL_AUDIODRIVER");
}

// A machine without a sound card: ALSA's library has eight lines of its own for every look for
// the device, which would fill the journal over a day; the board's one line says it all.
TEST(AudioDevice, AlsaDeviceThatCannotBeOpenedGivesOnlyTheBoardsLine) {
    machine_start_real();
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "marvilon-no-such-device", 1);  // the ALSA device SDL opens
    testing::internal::CaptureStderr();
    StartWorx();
    pump_for(2500000);  // and the look two seconds later
    CloseWorx();
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("AUDIODEV");
    if (said.find("marvilon: no audio device (") != std::string::npos) {
        GTEST_SKIP() << "SDL has no ALSA here: " << said;
    }
    EXPECT_NE(said.find("marvilon: no audio device yet (ALSA"), std::string::npos) << said;
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
}

// A device that goes away during the run (a sound server restarted, speakers unplugged): the
// board says so, goes on without it, and plays on it again once it can be opened.
TEST(AudioDevice, DeviceThatWentAwayIsOpenedAgainOnceItIsBack) {
    machine_start_real();
    const std::string dir =
        std::filesystem::temp_directory_path() / ("marvilon-lost-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string sound = dir + "/sound";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
    const std::string voc = dir + "/long.voc";
    ASSERT_TRUE(write_file(voc, Voc().sound(131, sine8(40000, 400, 8000)).end().b));  // 5 s
    char* image = LoadOneShot(voc.c_str());
    ASSERT_NE(image, nullptr);

    testing::internal::CaptureStderr();
    StartWorx();
    ASSERT_TRUE(audio_is_open());
    ASSERT_EQ(PlayVOCBlock(image), 0);  // the device's thread writes while it sounds
    pump_for(300000);
    EXPECT_GT(heard(sound), 0);
    {
        // Gone: the next write fails and SDL stops the device. Looked at within a second.
        FileSizeLimit full(4096);
        pump_for(1500000);
    }
    // Looked for again two seconds after it was found gone: opened anew, from an empty file.
    pump_for(3000000);
    EXPECT_TRUE(audio_is_open()) << "the kit goes on as before";
    const long reopened = heard(sound);
    ASSERT_EQ(PlayVOCBlock(image), 0);
    pump_for(300000);
    EXPECT_GT(heard(sound), reopened) << "plays on the device again";
    CloseWorx();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::size_t gone =
        said.find("marvilon: the audio device went away; running silent until it is back\n");
    ASSERT_NE(gone, std::string::npos) << said;
    EXPECT_NE(said.find("marvilon: the audio device is back\n", gone), std::string::npos) << said;
    std::free(image);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(dir);
}

// Speakers unplugged or a sound server not up yet when the board starts: the kit runs as with a
// device, silent, and plays once the device is there.
TEST(AudioDevice, DeviceMissingAtTheStartIsOpenedOnceItIsThere) {
    machine_start_real();
    const std::string dir =
        std::filesystem::temp_directory_path() / ("marvilon-late-" + std::to_string(getpid()));
    const std::string sound = dir + "/sound";  // the folder is not there yet: no device
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
    testing::internal::CaptureStderr();
    StartWorx();
    EXPECT_TRUE(audio_is_open());

    std::filesystem::create_directories(dir);
    const std::string voc = dir + "/cue.voc";
    ASSERT_TRUE(write_file(voc, Voc().sound(131, sine8(40000, 400, 8000)).end().b));  // 5 s
    char* image = LoadOneShot(voc.c_str());
    ASSERT_NE(image, nullptr);
    pump_for(2500000);  // looked for again two seconds after the start
    ASSERT_EQ(PlayVOCBlock(image), 0);
    pump_for(300000);
    EXPECT_GT(heard(sound), 0) << "plays on the device once it is there";
    CloseWorx();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::size_t missing = said.find("marvilon: no audio device yet (");
    ASSERT_NE(missing, std::string::npos) << said;
    EXPECT_NE(said.find("); running silent until there is one\n", missing), std::string::npos)
        << said;
    EXPECT_NE(said.find("marvilon: the audio device is there now\n", missing), std::string::npos)
        << said;
    std::free(image);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove_all(dir);
}

}  // namespace
