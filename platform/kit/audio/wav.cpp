// A mono 16-bit WAV file writer, for listening checks and the offline renderer.
#include "platform/kit/audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

bool wav_write_mono16(const char* path, const std::vector<float>& samples, int rate_hz) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    auto u32 = [&](std::uint32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [&](unsigned v) {
        unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate_hz));
    u32(static_cast<std::uint32_t>(rate_hz) * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data_bytes);
    for (float s : samples) {
        float c = std::clamp(s, -1.0f, 1.0f);
        u16(static_cast<unsigned>(static_cast<std::int16_t>(std::lround(c * 32767.0f))) & 0xFFFF);
    }
    return std::fclose(f) == 0;
}
