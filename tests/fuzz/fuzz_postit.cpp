// The note editor: the input is what a visitor types (a byte 0xE0 and the next byte: the
// extended key of that scan code; 0xE1 and the next byte: that many quarter seconds pass
// before the keys after it), then Escape. The note file it saves, and the recovery file it
// may leave, hold only characters 32-126 and CR LF line ends, no more than a note's 399
// characters and its time stamp.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/fg.h"
#include "postit/postit.h"

namespace {

void check_file(const char* name, bool must_exist) {
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        if (must_exist) std::abort();
        return;
    }
    std::string bytes;
    char chunk[1024];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    std::remove(name);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') std::abort();
            ++i;
        } else if (c < 32 || c > 126) {
            std::abort();
        }
        ++chars;
    }
    // The text, then " hh:mm" and its line end.
    if (chars > 399 + 7) std::abort();
    if (bytes.size() < 8 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tm_start();
    fg_setmode(25);
    std::int32_t at = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if ((data[i] == 0xE0 || data[i] == 0xE1) && i + 1 < size) {
            if (data[i] == 0xE0)
                tm_key(0, data[i + 1], at);
            else
                at += data[i + 1] * 18 / 4;
            ++i;
            continue;
        }
        tm_key(data[i], 0, at);
    }
    tm_key(27, 0, at);
    postit(0);
    tm_stop();
    check_file("mess0.txt", true);
    check_file("mess0.rec", false);
    return 0;
}
