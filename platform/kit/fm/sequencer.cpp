// MIDI sequencer for the OPL2: tempo map in samples, channel state, and the allocation of the
// 9 melodic voices. Runs in the audio callback: no allocation, no locks, no I/O.
#include "platform/kit/fm/sequencer.h"

#include <algorithm>
#include <cmath>

// OPL2 channel registers, at 0xA0 + voice, 0xB0 + voice, 0xC0 + voice:
//
//   register     7    6    5    4    3    2    1    0
//   0xA0       |            F-number bits 7-0              |
//   0xB0       |         | KON|    BLOCK     | FNUM 9-8|
//   0xC0       |                   |     FB       | CON|
//
// Operator registers are at base + the operator's offset; voice v uses the modulator at
// kModulator[v] and the carrier 3 above it.
namespace {

constexpr int kModulator[kFmVoices] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr int kDrumChannel = 9;

void out(FmSequencer& s, int reg, int value) {
    if (s.write) s.write(s.write_ctx, reg, value & 0xFF);
}

double bend_semitones(const FmChannel& c) {
    return (c.bend - 8192) * (c.bend_range_cents / 100.0) / 8192.0;
}

void write_levels(FmSequencer& s, int v) {
    FmVoice& voice = s.voices[v];
    const FmPatch& p = *voice.patch;
    const FmChannel& c = s.channels[voice.channel];
    int m = kModulator[v];
    int car = p.reg[car_level];
    int tl = fm_total_level(car & 0x3F, voice.velocity, c.volume, c.expression);
    out(s, 0x43 + m, (car & 0xC0) | tl);
    // With CON set both operators are heard, so both follow the loudness.
    int mod = p.reg[mod_level];
    if (p.reg[feedback] & 1)
        out(s, 0x40 + m,
            (mod & 0xC0) | fm_total_level(mod & 0x3F, voice.velocity, c.volume, c.expression));
    else
        out(s, 0x40 + m, mod);
}

void write_patch(FmSequencer& s, int v) {
    const FmPatch& p = *s.voices[v].patch;
    int m = kModulator[v];
    out(s, 0x20 + m, p.reg[mod_char]);
    out(s, 0x23 + m, p.reg[car_char]);
    out(s, 0x60 + m, p.reg[mod_ad]);
    out(s, 0x63 + m, p.reg[car_ad]);
    out(s, 0x80 + m, p.reg[mod_sr]);
    out(s, 0x83 + m, p.reg[car_sr]);
    out(s, 0xE0 + m, p.reg[mod_wave]);
    out(s, 0xE3 + m, p.reg[car_wave]);
    out(s, 0xC0 + v, p.reg[feedback]);
}

void write_frequency(FmSequencer& s, int v, bool key_on) {
    FmVoice& voice = s.voices[v];
    double pitch = voice.pitch;
    if (voice.channel != kDrumChannel) pitch += bend_semitones(s.channels[voice.channel]);
    FmPitch f = fm_pitch(pitch);
    out(s, 0xA0 + v, f.fnum & 0xFF);
    out(s, 0xB0 + v, (key_on ? 0x20 : 0) | (f.block << 2) | ((f.fnum >> 8) & 3));
}

void key_off(FmSequencer& s, int v) {
    FmVoice& voice = s.voices[v];
    if (!voice.on) return;
    voice.on = false;
    voice.sustained = false;
    voice.stamp = ++s.stamp;
    write_frequency(s, v, false);
}

// Key off and both operators at full attenuation: silent at once. The frequency goes to 0
// too, since an attenuated operator still toggles its lowest output bit at its own pitch.
void silence(FmSequencer& s, int v) {
    key_off(s, v);
    out(s, 0xA0 + v, 0);
    out(s, 0xB0 + v, 0);
    out(s, 0x43 + kModulator[v], 0x3F);
    out(s, 0x40 + kModulator[v], 0x3F);
    out(s, 0x83 + kModulator[v], 0x0F);
    out(s, 0x80 + kModulator[v], 0x0F);
    s.voices[v].patch_id = -1;
}

int pick_voice(FmSequencer& s) {
    int best = -1;
    for (int v = 0; v < kFmVoices; ++v)
        if (!s.voices[v].used) return v;
    for (int v = 0; v < kFmVoices; ++v)  // released the longest ago
        if (!s.voices[v].on && (best < 0 || s.voices[v].stamp < s.voices[best].stamp)) best = v;
    if (best >= 0) return best;
    for (int v = 0; v < kFmVoices; ++v)  // all keys held: the oldest note gives way
        if (best < 0 || s.voices[v].stamp < s.voices[best].stamp) best = v;
    key_off(s, best);
    return best;
}

void note_off(FmSequencer& s, int ch, int note) {
    for (int v = 0; v < kFmVoices; ++v) {
        FmVoice& voice = s.voices[v];
        if (!voice.on || voice.channel != ch || voice.note != note || voice.sustained) continue;
        if (s.channels[ch].sustain)
            voice.sustained = true;
        else
            key_off(s, v);
    }
}

void note_on(FmSequencer& s, int ch, int note, int velocity) {
    if (velocity == 0) {
        note_off(s, ch, note);
        return;
    }
    const FmPatch* patch = nullptr;
    int id = 0;
    double pitch = note;
    if (ch == kDrumChannel) {
        FmDrum d = fm_drum(note);
        if (!d.patch) return;
        patch = d.patch;
        id = d.id;
        pitch = d.note;
    } else {
        id = s.channels[ch].program;
        patch = &s.bank[id];
    }
    // The same key struck again before its release takes over its own voice.
    int v = -1;
    for (int i = 0; i < kFmVoices && v < 0; ++i)
        if (s.voices[i].on && s.voices[i].channel == ch && s.voices[i].note == note) v = i;
    if (v >= 0)
        key_off(s, v);
    else
        v = pick_voice(s);
    FmVoice& voice = s.voices[v];
    voice.used = true;
    voice.on = true;
    voice.sustained = false;
    voice.channel = ch;
    voice.note = note;
    voice.velocity = velocity;
    voice.pitch = pitch;
    voice.patch = patch;
    voice.stamp = ++s.stamp;
    s.quiet = false;
    if (voice.patch_id != id) {
        write_patch(s, v);
        voice.patch_id = id;
    }
    write_levels(s, v);
    write_frequency(s, v, true);
}

void each_voice_of(FmSequencer& s, int ch, void (*f)(FmSequencer&, int)) {
    for (int v = 0; v < kFmVoices; ++v)
        if (s.voices[v].used && s.voices[v].channel == ch) f(s, v);
}

void release_sustained(FmSequencer& s, int ch) {
    for (int v = 0; v < kFmVoices; ++v)
        if (s.voices[v].on && s.voices[v].sustained && s.voices[v].channel == ch) key_off(s, v);
}

void update_levels(FmSequencer& s, int ch) {
    for (int v = 0; v < kFmVoices; ++v)
        if (s.voices[v].on && s.voices[v].channel == ch) write_levels(s, v);
}

void bend_voices(FmSequencer& s, int ch) {
    for (int v = 0; v < kFmVoices; ++v)
        if (s.voices[v].on && s.voices[v].channel == ch) write_frequency(s, v, true);
}

// Data entry for the selected registered parameter: only 0, the pitch-bend range, is followed.
void data_entry(FmSequencer& s, int ch, int semitones, int cents) {
    FmChannel& c = s.channels[ch];
    if (c.rpn != 0) return;
    if (semitones < 0) semitones = c.bend_range_cents / 100;
    if (cents < 0) cents = c.bend_range_cents % 100;
    c.bend_range_cents = semitones * 100 + std::min(cents, 99);
    if (c.bend != 8192) bend_voices(s, ch);
}

void controller(FmSequencer& s, int ch, int number, int value) {
    FmChannel& c = s.channels[ch];
    switch (number) {
        case 6:
            data_entry(s, ch, value, -1);
            break;
        case 38:
            data_entry(s, ch, -1, value);
            break;
        case 98:  // a non-registered parameter: data entry no longer goes to a registered one
        case 99:
            c.rpn = kFmNoParameter;
            break;
        case 100:
            c.rpn = (c.rpn & 0x3F80) | value;
            break;
        case 101:
            c.rpn = (value << 7) | (c.rpn & 0x7F);
            break;
        case 7:
            c.volume = value;
            update_levels(s, ch);
            break;
        case 11:
            c.expression = value;
            update_levels(s, ch);
            break;
        case 64:
            c.sustain = value >= 64;
            if (!c.sustain) release_sustained(s, ch);
            break;
        case 120:  // all sound off
            each_voice_of(s, ch, silence);
            break;
        case 121:  // reset all controllers: volume is left as it is
            c.expression = 127;
            c.bend = 8192;
            c.bend_range_cents = FmChannel{}.bend_range_cents;
            c.rpn = kFmNoParameter;
            c.sustain = false;
            release_sustained(s, ch);
            for (int v = 0; v < kFmVoices; ++v)
                if (s.voices[v].on && s.voices[v].channel == ch) {
                    write_levels(s, v);
                    write_frequency(s, v, true);
                }
            break;
        case 123:  // all notes off
            each_voice_of(s, ch, key_off);
            break;
        default:
            break;
    }
}

void play(FmSequencer& s, const SmfEvent& e) {
    if (e.kind == SmfKind::tempo) {
        s.base_sample = fmseq_sample_of(s, e.tick);
        s.base_tick = e.tick;
        s.tempo_us = std::max<std::uint32_t>(e.tempo_us, kMinTempo_us);
        return;
    }
    int ch = e.status & 0x0F;
    switch (e.status & 0xF0) {
        case 0x80:
            note_off(s, ch, e.data1);
            break;
        case 0x90:
            note_on(s, ch, e.data1, e.data2);
            break;
        case 0xB0:
            controller(s, ch, e.data1, e.data2);
            break;
        case 0xC0:
            s.channels[ch].program = e.data1;
            break;
        case 0xE0:
            s.channels[ch].bend = e.data1 | (e.data2 << 7);
            bend_voices(s, ch);
            break;
        default:
            break;
    }
}

// A pass begins: the channels as at the start, the tempo map from the top.
void begin_pass(FmSequencer& s) {
    for (int ch = 0; ch < 16; ++ch) {
        s.channels[ch] = FmChannel{};
        s.channels[ch].volume = s.kit_volume[ch];
    }
    s.next = 0;
    s.now = 0;
    s.base_tick = 0;
    s.base_sample = 0;
    s.tempo_us = 500000;
    ++s.passes;
}

void all_notes_off(FmSequencer& s) {
    for (int v = 0; v < kFmVoices; ++v) key_off(s, v);
}

std::int64_t pass_end(const FmSequencer& s) {
    std::int64_t end = fmseq_sample_of(s, s.song->end_tick);
    if (s.loop) {
        // A piece of thousands of events in no time at all would replay them all every pass.
        const std::int64_t least_ms = std::max<std::int64_t>(
            kMinLoopPass_ms, static_cast<std::int64_t>(s.song->events.size()) / kLoopEventsPerMs);
        end = std::max<std::int64_t>(end, std::int64_t{s.rate_hz} * least_ms / 1000);
    }
    return end;
}

void silence_all(FmSequencer& s) {
    for (int v = 0; v < kFmVoices; ++v) silence(s, v);
    s.quiet = true;
}

}  // namespace

FmPitch fm_pitch(double semitones) {
    double freq = 440.0 * std::pow(2.0, (semitones - 69.0) / 12.0);
    FmPitch p;
    for (int block = 0; block < 8; ++block) {
        double fnum = freq * std::ldexp(1.0, 20 - block) / kFmNativeRate_hz;
        long n = std::lround(fnum);
        if (n <= 1023 || block == 7) {
            p.block = block;
            p.fnum = static_cast<int>(std::clamp(n, 0L, 1023L));
            return p;
        }
    }
    return p;
}

int fm_total_level(int patch_tl, int velocity, int volume, int expression) {
    if (velocity <= 0 || volume <= 0 || expression <= 0) return 63;
    double db = -40.0 * (std::log10(std::min(velocity, 127) / 127.0) +
                         std::log10(std::min(volume, 127) / 127.0) +
                         std::log10(std::min(expression, 127) / 127.0));
    int tl = patch_tl + static_cast<int>(std::lround(db / 0.75));
    return std::clamp(tl, 0, 63);
}

bool fmseq_idle(const FmSequencer& s) { return !s.playing && s.quiet; }

std::uint64_t fm_mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t most) {
    // The product a * b in two 64-bit halves, from 32-bit pieces (no 128-bit type on a 32-bit
    // PC or a 32-bit Raspberry Pi).
    constexpr std::uint64_t kLow = 0xFFFFFFFFu;
    const std::uint64_t a0 = a & kLow, a1 = a >> 32, b0 = b & kLow, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & kLow) + (p10 & kLow);
    const std::uint64_t lo = (middle << 32) | (p00 & kLow);
    const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    if (hi >= c) return most;  // the quotient has more than 64 bits
    // Long division of hi:lo by c, a bit at a time; the remainder stays below c.
    std::uint64_t rem = hi;
    std::uint64_t q = 0;
    for (int bit = 63; bit >= 0; --bit) {
        const bool carry = (rem >> 63) != 0;
        rem = (rem << 1) | ((lo >> bit) & 1u);
        q <<= 1;
        if (carry || rem >= c) {
            rem -= c;
            q |= 1u;
        }
    }
    return std::min(q, most);
}

std::int64_t fmseq_sample_of(const FmSequencer& s, std::uint64_t tick) {
    if (!s.song || tick <= s.base_tick) return s.base_sample;
    const std::uint64_t dt = tick - s.base_tick;
    const auto rate = static_cast<std::uint64_t>(static_cast<unsigned>(s.rate_hz));
    std::uint64_t per_tick = 0;  // samples per tick are per_tick / den
    std::uint64_t den = 0;
    if (s.song->ticks_per_quarter > 0) {
        per_tick = std::uint64_t{s.tempo_us} * rate;
        den = static_cast<std::uint64_t>(s.song->ticks_per_quarter) * 1000000u;
    } else if (s.song->smpte_fps == 29) {  // 29.97 frames per second
        per_tick = rate * 100u;
        den = 2997u * static_cast<std::uint64_t>(static_cast<unsigned>(s.song->ticks_per_frame));
    } else {
        per_tick = rate;
        den = static_cast<std::uint64_t>(static_cast<unsigned>(s.song->smpte_fps)) *
              static_cast<unsigned>(s.song->ticks_per_frame);
    }
    // Ages beyond any run are held at kFar, so that sums of them cannot overflow.
    constexpr std::int64_t kFar = std::int64_t{1} << 61;
    const std::uint64_t samples = fm_mul_div(dt, per_tick, den, kFar);
    return std::min(s.base_sample + static_cast<std::int64_t>(samples), kFar);
}

void fmseq_reset(FmSequencer& s) {
    out(s, 0x01, 0x20);  // waveform select enabled, as MIDI drivers for the OPL2 do
    out(s, 0x08, 0x00);
    out(s, 0xBD, 0x00);  // melodic mode, no deep tremolo or vibrato
    for (int v = 0; v < kFmVoices; ++v) {
        s.voices[v].on = true;  // so that silence() writes the key-off
        silence(s, v);
        s.voices[v] = FmVoice{};
    }
    s.quiet = true;
}

void fmseq_start(FmSequencer& s, const SmfSong* song) {
    silence_all(s);
    for (FmVoice& voice : s.voices) voice.used = false;
    s.song = (song && song->valid) ? song : nullptr;
    s.playing = s.song != nullptr;
    s.passes = 0;
    begin_pass(s);
}

void fmseq_stop(FmSequencer& s) {
    silence_all(s);
    s.song = nullptr;
    s.playing = false;
}

void fmseq_set_channel_volume(FmSequencer& s, int channel, int volume) {
    if (channel < 0 || channel > 15) return;
    volume = std::clamp(volume, 0, 127);
    s.kit_volume[channel] = volume;
    s.channels[channel].volume = volume;
    update_levels(s, channel);
}

void fmseq_set_bank(FmSequencer& s, const FmPatch* bank) {
    s.bank = bank ? bank : fm_builtin_bank;
    for (FmVoice& voice : s.voices)
        if (voice.patch_id >= 0 && voice.patch_id < kFmPrograms) voice.patch_id = -1;
}

void fmseq_render(FmSequencer& s, int frames, FmRender render, void* ctx) {
    int done = 0;
    while (done < frames) {
        std::int64_t until = std::int64_t{frames - done};
        if (s.playing) {
            const auto& events = s.song->events;
            while (s.next < events.size() && fmseq_sample_of(s, events[s.next].tick) <= s.now)
                play(s, events[s.next++]);
            if (s.next < events.size()) {
                until = std::min(until, fmseq_sample_of(s, events[s.next].tick) - s.now);
            } else {
                std::int64_t end = pass_end(s);
                if (s.now >= end) {
                    all_notes_off(s);
                    if (s.loop) {
                        begin_pass(s);
                    } else {
                        s.playing = false;
                        s.tail_left = std::int64_t{s.rate_hz} * kReleaseTail_ms / 1000;
                        for (int ch = 0; ch < 16; ++ch) {
                            s.channels[ch] = FmChannel{};
                            s.channels[ch].volume = s.kit_volume[ch];
                        }
                    }
                    continue;  // the next pass's first events sound at this same sample
                }
                until = std::min(until, end - s.now);
            }
        }
        if (!s.playing && !s.quiet) {
            // The last notes ring out; then the voices are silenced and the chip may rest.
            if (s.tail_left <= 0) {
                silence_all(s);
            } else {
                until = std::min(until, s.tail_left);
                s.tail_left -= until;
            }
        }
        int n = static_cast<int>(until);
        if (render) render(ctx, done, n);
        done += n;
        s.now += n;
        s.total += n;
    }
}
