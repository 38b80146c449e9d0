// The sound kit's start and close: its sources become the mixer's channels, and the device
// opens (or the kit runs silent without one).
#include "platform/soundkit.h"

#include <cstdlib>

#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/mixer.h"
#include "platform/kit/audio/sources.h"
#include "platform/kit/fm/fm.h"

namespace {

bool kit_started = false;

}  // namespace

int StartWorx() {
    if (!kit_started) {
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(CloseWorx);
        }
    }
    if (audio_is_open()) return 0;
    kit_started = true;
    // Mixed in this order: the music, then the card, then the speaker.
    mixer_add_channel(&fm_channel);
    mixer_add_channel(&blaster_channel);
    mixer_add_channel(&speaker_channel);
    mixer_open();  // without a device the kit runs silent
    return 0;
}

void CloseWorx() {
    if (!kit_started) return;
    kit_started = false;
    audio_catch_up();  // a device rendered by the clock hears everything up to the close
    mixer_close();
}

void SetAudioMode(int mode) { mixer_mute_music(mode == 1); }
