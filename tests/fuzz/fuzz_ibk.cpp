// The instrument bank reader: the input is KAP.IBK; a note is then played with its instruments.
#include <cstdint>
#include <cstdlib>

#include "fixtures.h"
#include "fuzz_support.h"
#include "platform/kit/audio/audio.h"
#include "platform/soundkit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The tune is fixed, so only the bank varies between inputs; being static, it is built once,
    // on the first input.
    static const fixtures::Bytes tune = fixtures::smf_tune();
    // The bank takes slot 0 and the tune slot 1, because as_file empties and rewrites the slot it
    // is given.
    std::string bank = fuzz::as_file(data, size, 0);
    std::string music = fuzz::as_file(tune.data(), tune.size(), 1);
    tm_start();
    StartWorx();
    AdlibDetect();
    // The result is ignored on purpose: the tune is played after a refused bank too.
    LoadIBKFile(bank.c_str());
    char* image = LoadOneShot(music.c_str());
    if (image != nullptr) {
        PlayMIDBlock(image);
        tm_advance_ticks(5);
        audio_catch_up();
        StopSequence();
    }
    CloseWorx();
    std::free(image);
    tm_stop();
    return 0;
}
