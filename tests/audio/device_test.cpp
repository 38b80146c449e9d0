// The real audio device path over SDL's dummy and missing drivers: no sound card needed.
#include <cstdlib>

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

}  // namespace
