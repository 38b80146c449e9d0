// The Creative Voice File reader: the input is a cue played on the Sound Blaster and the speaker.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/kit/audio/audio.h"
#include "platform/soundkit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = fuzz::as_file(data, size);
    tm_start();
    StartWorx();
    char* image = LoadOneShot(path.c_str());
    DSPReset();
    if (PlayVOCBlock(image) == 0) {
        for (int i = 0; i < 20 && VOCPlaying(); ++i) {
            VOCPoll();
            tm_advance_ticks(1);
            audio_catch_up();
        }
        StopVOC();
    }
    DSPClose();
    SetAudioMode(1);
    if (PlayPWMBlock(image) == 0) {
        tm_advance_ticks(10);
        audio_catch_up();
    }
    CloseWorx();
    std::free(image);
    tm_stop();
    return 0;
}
