// The MIDI reader and sequencer: the input is a MIDI file, read and checked for the order the
// sequencer relies on, then played in loop mode for two seconds. It plays on the lighter OPL
// core: four times as many files a second as on the default core, and the lighter core is
// fuzzed too (the bank's target drives the default one with any operator values).
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/fm/smf.h"
#include "platform/soundkit.h"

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
    std::string path = fuzz::as_file(data, size);
    tm_start();
    StartWorx();
    AdlibDetect();
    char* image = LoadOneShot(path.c_str());
    for (int channel = 0; channel < 16; ++channel) SetChannelVolume(channel, 127);
    SetLoopMode(1);
    if (image != nullptr) {
        PlayMIDBlock(image);
        for (int i = 0; i < 4; ++i) {
            tm_advance_ticks(9);
            audio_catch_up();
        }
        StopSequence();
    }
    CloseWorx();
    std::free(image);
    tm_stop();
    return 0;
}
