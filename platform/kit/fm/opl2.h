// An OPL2 over one of libadplug's emulator cores, heard as mono at the audio device's rate.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/kit/audio/rate.h"
#include "platform/kit/fm/sequencer.h"

class Copl;
struct OplCoreDelete {
    void operator()(Copl* core) const;
};

enum class OplCore { nuked, woody };

// The chip's output level, on the board as in an offline render. The cores mix the nine voices
// into 16 bits and saturate there: nine voices at full level reach it, one gives about an
// eighth of it. That whole range lands at 0.85 of full scale, the rest left for the overshoot
// of the resampler and the DC blocker, so the music never clips on its own; the mixer's soft
// clip is only the last guard for music and voice cues together.
constexpr float kOplOutputGain = 0.85f / 32768.0f;

struct Opl2 {
    std::unique_ptr<Copl, OplCoreDelete> core;
    bool stereo = false;          // the core writes left/right pairs
    std::uint8_t regs[256] = {};  // what the program wrote, before the OPL2 masking
    bool waveforms = false;       // register 0x01 bit 5
    int rate_hz = kDeviceRate_hz;
    // Resampler from 49716 Hz: a 4-point Hermite cubic over the last four chip samples, its
    // position kept exactly as acc / rate_hz chip samples past hist[1].
    std::int64_t acc = 0;
    float hist[4] = {};
    float gain = kOplOutputGain;
    float dc_in = 0.0f;  // DC blocker: the cores idle slightly off zero
    float dc_out = 0.0f;
    static constexpr int kChunk = 512;  // chip samples rendered per step
    short scratch[2 * kChunk] = {};
};

// The core from MARVILON_OPL ("woody" for the faster DOSBox core; Nuked OPL3 otherwise).
OplCore opl2_core_from_env();
void opl2_open(Opl2& chip, int rate_hz, OplCore core);
void opl2_close(Opl2& chip);
bool opl2_is_open(const Opl2& chip);
void opl2_write(Opl2& chip, int reg, int value);
// Adds frames samples at the device rate to out, about -1..1.
void opl2_render_add(Opl2& chip, float* out, int frames);
// Renders n chip samples at 49716 Hz, mono, into out (n <= kChunk): the core alone.
void opl2_render_native(Opl2& chip, short* out, int n);
// The sequencer's register sink for this chip (ctx: the Opl2).
void opl2_sink(void* ctx, int reg, int value);
