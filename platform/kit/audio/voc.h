// Creative Voice File reader: the sound of a whole image, decoded over a bounded byte span.
#pragma once
#include <cstddef>
#include <vector>

enum class VocResult { ok, not_voice_file, no_sound };

struct VocSound {
    std::vector<float> samples;  // mono, about -1..1
    int rate_hz = 0;             // the rate of the first block of sound data
};

// The rates the card plays: sound data at a rate outside them sounds at the nearest one.
constexpr int voc_card_min_hz = 4000;
constexpr int voc_card_max_hz = 44100;
// However its repeat and silence blocks multiply it, a cue lasts at most as long as the largest
// cue, 64000 bytes, at the card's slowest rate: no cue holds the board longer than that.
constexpr int voc_max_seconds = 16;
constexpr std::size_t voc_max_samples = std::size_t{voc_max_seconds} * voc_card_max_hz;

// Decodes the image's sound data. first_block_only: stops after the first block of sound data
// and the continuation blocks that directly follow it.
VocResult voc_decode(const unsigned char* data, std::size_t size, bool first_block_only,
                     VocSound* out);
