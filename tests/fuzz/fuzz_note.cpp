// The note replay: the input is the note file mess0.txt, replayed in the terminal.
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "marvilon/getmess.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen("mess0.txt", "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    tm_start();
    getmess(1);
    tm_stop();
    return 0;
}
