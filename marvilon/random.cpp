// The classic linear congruential generator of the C library's example rand(), so a run's
// sequence depends only on its seed.
#include "marvilon/random.h"

#include <cstdint>

namespace {

std::uint32_t next_state = 1;

constexpr int injected_max = 4096;
int injected[injected_max] = {};
int injected_head = 0;
int injected_count = 0;

}  // namespace

void random_seed(unsigned seed) { next_state = seed; }

int random_next() {
    if (injected_count > 0) {
        int r = injected[injected_head];
        injected_head = (injected_head + 1) % injected_max;
        --injected_count;
        return r;
    }
    next_state = next_state * 1103515245u + 12345u;
    return static_cast<int>((next_state / 65536u) % 32768u);
}

int random_in(int n) {
    // The product of a 15-bit number and a 16-bit screen size fits 32 bits, as on the PC.
    std::int32_t product = static_cast<std::int32_t>(random_next()) * n;
    return static_cast<int>(product / 32767);
}

void random_inject(int r) {
    if (injected_count == injected_max) return;
    if (r < 0) r = 0;
    if (r > 32767) r = 32767;
    injected[(injected_head + injected_count) % injected_max] = r;
    ++injected_count;
}

void random_clear_injected() {
    injected_head = 0;
    injected_count = 0;
}

int random_injected_left() { return injected_count; }
