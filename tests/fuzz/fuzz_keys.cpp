// The terminal's byte decoder: the input is what a terminal sent, read once straight through
// and once with the Escape timeout falling after every byte. A read takes only as many bytes as
// the key queue has room for, so a stretch of bytes never gives more keys than it has bytes.
#include <cstdint>
#include <cstdlib>

#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"

namespace {

// Extended keys the decoder knows: arrows, Home, End, Page keys, Insert, Delete, F1-F12 and
// Shift-Tab; and 0, the NUL byte (Ctrl-@) as it comes.
bool known_scan(unsigned scan) {
    return scan == 0 || scan == 15 || (scan >= 59 && scan <= 68) ||
           (scan >= 71 && scan <= 83 && scan != 74 && scan != 76 && scan != 78) || scan == 133 ||
           scan == 134;
}

void check(const Key* keys, int n, int most) {
    if (n < 0 || n > most) std::abort();
    for (int i = 0; i < n; ++i)
        if (keys[i].ascii == 0 ? !known_scan(keys[i].scan) : keys[i].scan != 0) std::abort();
}

void check_state(const TermDecoder& d) {
    if (d.length < 0 || d.length > static_cast<int>(sizeof d.pending)) std::abort();
    if (d.utf8_left < 0 || d.utf8_left > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int flush_each = 0; flush_each < 2; ++flush_each) {
        TermDecoder d;
        std::size_t keys = 0;
        for (std::size_t i = 0; i < size; ++i) {
            Key out[2];
            int n = term_decode_byte(&d, data[i], out);
            check(out, n, 2);
            check_state(d);
            keys += static_cast<std::size_t>(n);
            if (flush_each || i + 1 == size) {
                n = term_decode_flush(&d, out);
                check(out, n, 1);
                keys += static_cast<std::size_t>(n);
                if (term_decode_pending(&d)) std::abort();
            }
            if (keys > i + 1) std::abort();
        }
    }
    return 0;
}
