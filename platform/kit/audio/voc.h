// Creative Voice File reader: the sound of a whole image, decoded over a bounded byte span.
#pragma once
#include <cstddef>
#include <vector>

enum class VocResult { ok, not_voice_file, no_sound };

struct VocSound {
    std::vector<float> samples;  // mono, about -1..1
    int rate_hz = 0;             // the rate of the first block of sound data
};

// At most this many samples come out of one image, however its repeat blocks multiply it.
constexpr std::size_t voc_max_samples = std::size_t{1} << 22;

// Decodes the image's sound data. first_block_only: stops after the first block of sound data
// and the continuation blocks that directly follow it.
VocResult voc_decode(const unsigned char* data, std::size_t size, bool first_block_only,
                     VocSound* out);
