// The PCX display: the input is one picture member, shown at its own place and at a slide's.
#include <cstdint>

#include "fixtures.h"
#include "fuzz_support.h"
#include "imagelib/fgi.h"
#include "platform/fg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char buffer[20000];
    fixtures::Bytes lib = fixtures::library({{"TALVIR0.PCX", fixtures::Bytes(data, data + size)}});
    std::string path = fuzz::as_file(lib.data(), lib.size());
    tm_start();
    int handle = fgi_open(path.c_str());
    if (handle != 0) {
        fg_setmode(25);
        fg_imagebuf(buffer, sizeof buffer);
        fgi_showpcx("talvir0.pcx", 0, handle);
        fg_move(320, 280);
        fgi_showpcx("talvir0.pcx", 2, handle);
        fg_setmode(19);  // the kit's own 4096-byte buffer
        fg_move(0, 0);
        fgi_showpcx("talvir0.pcx", 3, handle);
        fgi_close(handle);
    }
    tm_stop();
    return 0;
}
