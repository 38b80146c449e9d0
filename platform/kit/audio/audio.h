// The audio device that every sound source renders into. The sources run in the device's
// callback (or, on the test machine, when virtual time has advanced); the main thread holds
// the lock only briefly to change their state.
#pragma once

bool audio_is_open();
int audio_rate_hz();        // the device rate (48000 by default)
void audio_lock();
void audio_unlock();
// Renders the sources up to the machine's present time on the test machine; nothing on the
// real machine, where the device callback does it.
void audio_catch_up();
// The size in bytes of a sound image made by LoadOneShot (the kit remembers it, since images
// are plain heap blocks the caller releases with free()); 0 for a pointer it did not make.
#include <cstddef>
std::size_t audio_image_size(const char* image);
// The FM source may define `bool fm_is_idle()`: true while it has nothing to render (no
// sequence playing, every voice silent). The mixer then skips it, so an idle board costs
// almost nothing and the test machine passes silent spans at once. Without it FM is always
// rendered.
