// Background music: the MIDI file named on the command line, looping through the FM
// synthesiser behind the whole run.
#include "marvilon/playmidi.h"

#include <cstdlib>

#include "platform/soundkit.h"

char* mid = nullptr;

int playmidi(const char* music, int loop) {
    for (int channel = 0; channel < 16; ++channel) SetChannelVolume(channel, 127);
    SetLoopMode(loop);
    mid = LoadOneShot(music);
    if (mid == nullptr) return 0;
    if (PlayMIDBlock(mid) != 0) {
        stopmidi();
        return -1;
    }
    return 1;
}

void stopmidi() {
    // The kit reads the image until the sequence has stopped; only then is it released.
    StopSequence();
    std::free(mid);
    mid = nullptr;
}
