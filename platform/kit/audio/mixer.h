// The mixer: the sound sources register with it as channels, and the machine's audio device
// renders them through it. It knows no source by name.
#pragma once
#include <cstdint>

// One sound source as the mixer sees it. Every function but opened and closed is called with
// the audio lock held.
struct MixerChannel {
    void (*opened)(int rate_hz);  // the device opened at this rate
    void (*closed)();             // the kit closes: silent, buffers given back
    // Adds frames mono samples (about -1..1 full scale) at the device rate to out.
    void (*render_add)(float* out, int frames);
    bool (*idle)();  // renders only zeros: the mixer skips it
    // The device's render is about to ask for frames at machine time now_us; may be null.
    void (*sync)(std::int64_t now_us, int frames);
    bool music;  // silenced by SetAudioMode(1)
};

// Adds a channel once (a second time does nothing); channels are mixed in the order added.
void mixer_add_channel(const MixerChannel* channel);

// For the audio device: mixes frames of every channel into out (zeros until the kit is ready).
void mixer_render(float* out, int frames);
// For a device clocked by hardware, as each of its renders begins.
void mixer_sync(std::int64_t now_us, int frames);
// The device sleeps: every channel was idle when its last render ended, and none has been
// changed since. A sleeping device need not render, nor run at all: the first audio_unlock
// after a change that gives a channel something to say wakes it, and the sound then starts
// with the next buffer, from silence.
bool mixer_asleep();
void mixer_skip_to(std::int64_t frames);  // frames rendered so far, made at least this many

// For the sound kit.
bool mixer_open();   // false: no device, the kit runs silent
void mixer_close();  // channels closed; the device, if any, too
void mixer_mute_music(bool mute);
