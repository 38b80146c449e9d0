// The speaker song player: the input is the member "music1.sng" of a library.
#include <cstdint>

#include "fixtures.h"
#include "fuzz_support.h"
#include "imagelib/fgi.h"
#include "marvilon/songs.h"
#include "platform/soundkit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fixtures::Bytes lib =
        fixtures::library({{"MUSIC1.SNG", fixtures::Bytes(data, data + size), 2}});
    std::string path = fuzz::as_file(lib.data(), lib.size());
    TmOptions options;
    options.audio = false;  // tones of half an hour are then only clock, not samples
    tm_start(options);
    StartWorx();
    int handle = fgi_open(path.c_str());
    if (handle != 0) {
        std::int16_t museindex = 1;
        std::int16_t musebuff[200] = {};
        playsong(handle, &museindex, musebuff);
        fgi_close(handle);
    }
    CloseWorx();
    tm_stop();
    return 0;
}
