// The audio device that every sound source renders into, as the sources see it. The sources
// run in the device's render; the main thread holds the lock only briefly to change their
// state. The mixer (mixer.cpp) keeps the device and answers all of these but
// audio_image_size, which is with the images LoadOneShot makes (audio.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/kit/audio/rate.h"

bool audio_is_open();
int audio_rate_hz();  // the device rate (kDeviceRate_hz unless MARVILON_AUDIO_RATE says)
void audio_lock();
void audio_unlock();
// Renders the sources up to the machine's present time on a device that is not clocked by
// hardware; nothing on one that is.
void audio_catch_up();
// Frames rendered since the device opened: the sample clock of the sources.
std::int64_t audio_frames_rendered();
// The size in bytes of a sound image made by LoadOneShot (the kit remembers it, since images
// are plain heap blocks the caller releases with free()); 0 for a pointer it did not make.
std::size_t audio_image_size(const char* image);
