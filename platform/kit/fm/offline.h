// Offline rendering of a MIDI file through the same sequencer, OPL2 and resampler the audio
// device uses: for the listening tool, tests and benchmarks.
#pragma once
#include <vector>

#include "platform/kit/fm/opl2.h"
#include "platform/kit/fm/patches.h"
#include "platform/kit/fm/smf.h"

struct FmOffline {
    Opl2 chip;
    FmSequencer seq;
};

// Opens a chip at rate_hz, with bank (null: the built-in instruments), and starts song once.
void fm_offline_start(FmOffline& r, const SmfSong& song, const FmPatch* bank, int rate_hz,
                      OplCore core);
// Renders frames more samples, adding them to out.
void fm_offline_render(FmOffline& r, float* out, int frames);
// The whole song once, then tail_ms of release: mono samples at rate_hz.
std::vector<float> fm_render_song(const SmfSong& song, const FmPatch* bank, int rate_hz,
                                  int tail_ms, OplCore core);
