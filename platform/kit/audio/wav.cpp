// A mono 16-bit WAV file writer, for listening checks and the offline renderer.
#include "platform/kit/audio/wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/files.h"

bool wav_write_mono16(const char* path, const std::vector<float>& samples, int rate_hz) {
    // The whole file is made first and written with one check of every write: a write that
    // failed once in the middle (stdio's buffer lost with it) must not end as a file that
    // looks whole.
    std::string bytes;
    bytes.reserve(44 + samples.size() * 2);
    auto put = [&](const char* text) { bytes.append(text, 4); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](unsigned v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8 & 0xFF);
    };
    auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    put("RIFF");
    u32(36 + data_bytes);
    put("WAVE");
    put("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate_hz));
    u32(static_cast<std::uint32_t>(rate_hz) * 2);
    u16(2);
    u16(16);
    put("data");
    u32(data_bytes);
    for (float s : samples) {
        float c = std::clamp(s, -1.0f, 1.0f);
        u16(static_cast<unsigned>(static_cast<std::int16_t>(std::lround(c * 32767.0f))) & 0xFFFF);
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = file_write_all(fd, bytes.data(), bytes.size());
    return (close(fd) == 0) && written;
}
