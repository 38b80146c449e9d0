// An ALSA playback device of the board's own, for where SDL would play through ALSA itself.
// SDL's ALSA driver keeps a thread that wakes ten times a second to look for devices; this
// output has only the thread that writes, and that one waits in the source while it is silent.
#pragma once

#include <string>

// Gives `frames` mono float frames at the rate opened. The output's thread calls it before
// every write and may be held there as long as nothing sounds.
using AlsaFill = void (*)(float* out, int frames);
// Called on the output's thread before its first fill (to give the thread its priority).
using AlsaStarted = void (*)();

enum class AlsaOpened {
    yes,
    no_device,     // not there, busy or not allowed: may be there later (the reason is given)
    not_playable,  // there, but it takes neither mono nor stereo, float nor S16, at this rate
};

// Opens the PCM device `name` ("default", "hw:0", "plughw:1", a file plugin ...) at rate_hz
// with writes of `frames` frames, and starts its thread. Float, then S16; mono, then two
// channels, converted here.
AlsaOpened alsa_output_open(const char* name, int rate_hz, int frames, AlsaFill fill,
                            AlsaStarted started, std::string* why);
// The device went away (unplugged, its card gone): its thread has ended, silent. Underruns and
// a suspend are recovered without a word and are not a loss.
bool alsa_output_lost();
// Ends the thread and closes the device; what was written plays out first. A thread held in
// the fill must be let go by its source (the fill returns), and one in a write returns within
// a buffer.
void alsa_output_close();

// ALSA's library prints lines of its own for a device it cannot open (eight when the machine
// has no sound card); the board's one line says what they say.
void alsa_quiet();
