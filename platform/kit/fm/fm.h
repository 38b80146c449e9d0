// The FM source as the mixer sees it: an emulated OPL2 with the MIDI sequencer in front of it,
// a music channel (SetAudioMode(1) silences it).
#pragma once

#include "platform/kit/audio/mixer.h"

extern const MixerChannel fm_channel;
