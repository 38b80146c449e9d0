// FM instruments: the kit's built-in General-MIDI-like set, its percussion kit, and Creative
// IBK banks that replace the melodic set.
#pragma once
#include <cstddef>
#include <cstdint>

// One two-operator instrument as an IBK record holds it (layout in patches.cpp).
struct FmPatch {
    std::uint8_t reg[11] = {};
};

// clang-format off
enum FmPatchByte : int {
    mod_char = 0, car_char = 1,   // 0x20: AM VIB EG KSR MULT
    mod_level = 2, car_level = 3, // 0x40: KSL TL
    mod_ad = 4, car_ad = 5,       // 0x60: AR DR
    mod_sr = 6, car_sr = 7,       // 0x80: SL RR
    mod_wave = 8, car_wave = 9,   // 0xE0: WS
    feedback = 10,                // 0xC0: FB CON
};
// clang-format on

constexpr int kFmPrograms = 128;
extern const FmPatch fm_builtin_bank[kFmPrograms];

// A percussion key of MIDI channel 10: the patch and the note it is played at on a melodic voice.
struct FmDrum {
    const FmPatch* patch = nullptr;  // null: the key is silent
    int note = 0;
    int id = 0;  // distinct per patch, so voices can tell a patch change
};
FmDrum fm_drum(int key);

// Reads a Creative IBK bank from data[0, size): "IBK\x1A", 128 records of 16 bytes, then
// names (not needed). False when short or without the signature; out is untouched then.
bool fm_parse_ibk(const unsigned char* data, std::size_t size, FmPatch out[kFmPrograms]);
constexpr std::size_t kIbkRecordBytes = 16;
constexpr std::size_t kIbkMinBytes = 4 + kFmPrograms * kIbkRecordBytes;
