// The MIDI sequencer in front of the OPL2: plays an event list on the 9 melodic voices, with
// time kept in output samples. It only writes registers through a sink, so it can be driven
// and inspected without a synthesiser.
#pragma once
#include <cstdint>

#include "platform/kit/audio/rate.h"
#include "platform/kit/fm/patches.h"
#include "platform/kit/fm/smf.h"

constexpr int kFmVoices = 9;
constexpr int kFmNativeRate_hz = 49716;  // the OPL2's sample clock: 14.31818 MHz / 288
constexpr int kMinTempo_us = 1000;       // faster tempos (also 0) are played at this one
constexpr int kMinLoopPass_ms = 50;     // a looped pass never lasts less: an empty piece can't spin
constexpr int kLoopEventsPerMs = 20;    // nor less than 1 ms per 20 events: nor can a dense one
constexpr int kReleaseTail_ms = 5000;   // after a piece ends its last notes ring this long
constexpr int kFmNoParameter = 0x3FFF;  // the null registered parameter (127, 127)

// F-number and block of a pitch in semitones (69 = A4 = 440 Hz), the finest block that holds it:
// fnum = freq * 2^(20 - block) / 49716.
struct FmPitch {
    int fnum = 0;
    int block = 0;
};
FmPitch fm_pitch(double semitones);
// Carrier total level (0 loud .. 63 quiet) of an instrument level at a velocity, channel
// volume and expression (each 0-127), on the curve 40 log10(x / 127) dB.
int fm_total_level(int patch_tl, int velocity, int volume, int expression);

using FmWrite = void (*)(void* ctx, int reg, int value);
using FmRender = void (*)(void* ctx, int offset, int frames);

struct FmVoice {
    bool used = false;       // has played since the last reset
    bool on = false;         // key held
    bool sustained = false;  // key released while the channel's sustain pedal is down
    int channel = 0;
    int note = 0;  // the MIDI key
    int velocity = 0;
    double pitch = 0;   // semitones the voice sounds at, before pitch bend
    int patch_id = -1;  // program, or kFmPrograms + drum patch; -1: registers unknown
    const FmPatch* patch = nullptr;
    std::uint32_t stamp = 0;  // order of the last key-on or key-off
};

struct FmChannel {
    int program = 0;
    int volume = 127;            // controller 7
    int expression = 127;        // controller 11
    int bend = 8192;             // 14 bits, centre 8192, +-bend_range_cents at the ends
    int bend_range_cents = 200;  // registered parameter 0: data entry MSB semitones, LSB cents
    int rpn = kFmNoParameter;    // registered parameter selected by controllers 101 and 100
    bool sustain = false;        // controller 64
};

struct FmSequencer {
    FmWrite write = nullptr;  // null: registers go nowhere
    void* write_ctx = nullptr;
    const FmPatch* bank = fm_builtin_bank;  // 128 melodic instruments, not owned
    int rate_hz = kDeviceRate_hz;

    const SmfSong* song = nullptr;  // not owned; null: nothing plays
    bool playing = false;
    bool loop = false;
    std::size_t next = 0;         // next event to play
    std::int64_t now = 0;         // samples since this pass began
    std::int64_t total = 0;       // samples rendered since the sequencer was made
    std::uint64_t base_tick = 0;  // tick and sample of the last tempo change
    std::int64_t base_sample = 0;
    std::uint32_t tempo_us = 500000;
    std::int64_t passes = 0;     // passes begun since PlayMIDBlock
    bool quiet = true;           // every voice silenced: the chip has nothing to say
    std::int64_t tail_left = 0;  // samples the released notes may still ring after the end

    int kit_volume[16] = {127, 127, 127, 127, 127, 127, 127, 127,
                          127, 127, 127, 127, 127, 127, 127, 127};  // SetChannelVolume
    FmChannel channels[16];
    FmVoice voices[kFmVoices];
    std::uint32_t stamp = 0;
};

// Puts the chip into the state the sequencer expects (waveforms enabled, melodic mode, all
// voices silent) and forgets every voice.
void fmseq_reset(FmSequencer& s);
// Plays song from its beginning; an invalid or null song plays nothing.
void fmseq_start(FmSequencer& s, const SmfSong* song);
// All sound off; the song is no longer used.
void fmseq_stop(FmSequencer& s);
void fmseq_set_channel_volume(FmSequencer& s, int channel, int volume);
// A new melodic bank: voices reload their registers at their next note.
void fmseq_set_bank(FmSequencer& s, const FmPatch* bank);
// Advances frames samples: plays each event at its sample, calling render for the stretches
// between them (offset counted from the start of this call). render may be null.
void fmseq_render(FmSequencer& s, int frames, FmRender render, void* ctx);
// Nothing plays and nothing rings: rendering the chip can be skipped.
bool fmseq_idle(const FmSequencer& s);
// a * b / c rounded down, exact for any 64-bit a, b and c > 0; a larger quotient gives most.
std::uint64_t fm_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t most);
// Sample of an event tick under the tempo in force, counted like the pass's `now`.
std::int64_t fmseq_sample_of(const FmSequencer& s, std::uint64_t tick);
