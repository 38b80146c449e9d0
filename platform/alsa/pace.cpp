#include "platform/alsa/pace.h"

std::int64_t alsa_pace(AlsaPace* pace, std::int64_t now_us, int frames, int rate_hz,
                       std::int64_t buffer_frames, std::int64_t held) {
    if (held != 0) {
        pace->since_us = now_us;
        pace->frames = 0;
        return 0;
    }
    pace->frames += frames;
    const std::int64_t due = (now_us - pace->since_us) * rate_hz / 1000000 + buffer_frames;
    // The source held the thread (silence) until the clock passed what was written: the count
    // starts again from here.
    if (pace->frames < due - buffer_frames) {
        pace->since_us = now_us;
        pace->frames = 0;
        return 0;
    }
    return pace->frames > due ? (pace->frames - due) * 1000000 / rate_hz : 0;
}
