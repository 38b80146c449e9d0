// The ALSA output's writes held to the clock on a device that keeps no time.
#pragma once

#include <cstdint>

// Frames written since since_us, the last time the count began again.
struct AlsaPace {
    std::int64_t since_us = 0;
    std::int64_t frames = 0;
};

// After a write of `frames` frames at now_us: how long the thread waits before its next fill,
// in microseconds. `held` is what the device says it still holds to play right after the write
// (snd_pcm_delay), or -1 when it cannot say.
//
// A device that keeps no time (ALSA's null device, the file plugin on a null slave) takes each
// write at once and holds nothing; the thread would render sound as fast as the machine can, a
// core busy for as long as music plays. Its writes are held to the clock: never more than the
// buffer ahead of the time since the count began. A device that holds what was written keeps
// time of its own and makes the writes wait once its buffer is full: it is never held here,
// since its clock runs a little faster or slower than the machine's, and holding it to the
// machine's would empty its buffer bit by bit into an underrun at every write.
std::int64_t alsa_pace(AlsaPace* pace, std::int64_t now_us, int frames, int rate_hz,
                       std::int64_t buffer_frames, std::int64_t held);
