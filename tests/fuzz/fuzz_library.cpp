// The library index: the input is a whole library file; members are looked up, read and shown.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "imagelib/fgi.h"
#include "platform/fg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char buffer[20000];
    std::string path = fuzz::as_file(data, size);
    tm_start();
    fg_setmode(25);
    fg_imagebuf(buffer, sizeof buffer);
    int handle = fgi_open(path.c_str());
    if (handle != 0) {
        std::int32_t length = fgi_filesize("music1.sng", handle);
        // An absent member or a negative size skips the read. The cap of 65536 bytes keeps a size
        // field that claims gigabytes from turning into an allocation of that size.
        if (length > 0 && length <= 65536) {
            std::vector<unsigned char> member(static_cast<std::size_t>(length));
            fgi_readnext(member.data(), static_cast<unsigned>(length), handle);
        }
        fg_move(320, 280);
        // The name is asked for in lower case here and in upper case below, and the first picture
        // again after a failed lookup, so that the search runs from different states of the same
        // handle.
        fgi_showpcx("talvir0.pcx", 2, handle);
        fgi_showpcx("TALVIR10.PCX", 2, handle);
        fgi_filesize("absent.xyz", handle);
        fgi_showpcx("talvir0.pcx", 2, handle);
        fgi_close(handle);
    }
    tm_stop();
    return 0;
}
