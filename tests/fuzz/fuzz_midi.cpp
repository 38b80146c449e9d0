// The MIDI reader and sequencer: the input is a MIDI file, read and checked for the order the
// sequencer relies on, then played in loop mode for two seconds by the sequencer alone, and
// once through for as long again and its release tail, each register it writes checked to be
// one of the OPL2's. Synthesising those two seconds took nine tenths of the time of an input,
// and the chip's cores take any register value (the bank's target drives the default one with
// any operator values), so the sound itself is rendered only for a moment: the file loaded and
// played through the kit, on the lighter OPL core, then stopped while it sounds.
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/fm/sequencer.h"
#include "platform/kit/fm/smf.h"
#include "platform/soundkit.h"

namespace {

// Registers an OPL2 has: test and waveform enable, timers' control, rhythm, and the operator
// (0x20-0x95, 0xE0-0xF5) and channel (0xA0-0xC8) banks, with their holes.
bool opl2_register(int reg) {
    if (reg == 0x01 || reg == 0x08 || reg == 0xBD) return true;
    if ((reg >= 0x20 && reg <= 0x95) || (reg >= 0xE0 && reg <= 0xF5)) {
        int op = reg & 0x1F;
        return op <= 0x15 && (op & 7) <= 5;
    }
    if ((reg >= 0xA0 && reg <= 0xA8) || (reg >= 0xB0 && reg <= 0xB8) ||
        (reg >= 0xC0 && reg <= 0xC8))
        return true;
    return false;
}

void check_write(void*, int reg, int value) {
    if (!opl2_register(reg) || value < 0 || value > 0xFF) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    setenv("MARVILON_OPL", "woody", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Events in time order, none after the end of the piece, and never more than the bytes
    // could hold: the sequencer plays them in this order and ends the pass at end_tick.
    SmfSong song = smf_parse(data, size);
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        if (song.events[i].tick > song.end_tick) std::abort();
        if (i > 0 && song.events[i].tick < song.events[i - 1].tick) std::abort();
    }
    if (song.events.size() > size) std::abort();

    // Two seconds in the device's buffers, looped as the board plays its music.
    {
        static FmSequencer seq;
        seq = FmSequencer{};
        seq.write = check_write;
        seq.loop = true;
        fmseq_reset(seq);
        fmseq_start(seq, &song);
        if (seq.playing != song.valid) std::abort();
        const std::int64_t frames = 2 * std::int64_t{seq.rate_hz};
        while (seq.total < frames) fmseq_render(seq, 1024, nullptr, nullptr);
        if (song.valid && !seq.playing) std::abort();  // a looped piece never ends by itself
        fmseq_stop(seq);
        if (!fmseq_idle(seq)) std::abort();

        // Once through (loop mode off): a piece that ends rings for its release tail and is
        // then silent.
        seq = FmSequencer{};
        seq.write = check_write;
        fmseq_reset(seq);
        fmseq_start(seq, &song);
        const std::int64_t tail = std::int64_t{seq.rate_hz} * kReleaseTail_ms / 1000;
        std::int64_t ended_at = -1;
        while (seq.total < frames + tail + 4096) {
            fmseq_render(seq, 1024, nullptr, nullptr);
            if (ended_at < 0 && !seq.playing) ended_at = seq.total;
            if (ended_at >= 0 && seq.total > ended_at + tail + 2048 && !fmseq_idle(seq))
                std::abort();
        }
    }

    std::string path = fuzz::as_file(data, size);
    tm_start();
    StartWorx();
    AdlibDetect();
    char* image = LoadOneShot(path.c_str());
    for (int channel = 0; channel < 16; ++channel) SetChannelVolume(channel, 127);
    SetLoopMode(1);
    if (image != nullptr) {
        PlayMIDBlock(image);
        tm_advance_ticks(1);
        audio_catch_up();
        StopSequence();
    }
    CloseWorx();
    std::free(image);
    tm_stop();
    return 0;
}
