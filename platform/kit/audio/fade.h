// The end of a sound that is cut off while it sounds (a cue stopped by a key, the music
// stopped): its next few milliseconds, taken when it is cut and faded to silence, are played
// in place of the rest. A sound that stopped dead mid-wave would jump from its level to
// silence, and the listener hears the jump as a click.
#pragma once
#include <algorithm>

struct FadeTail {
    static constexpr int kFade_ms = 5;
    static constexpr int kMostFrames = 2048;  // 5 ms up to a device rate of 192000 Hz

    float frames[kMostFrames] = {};
    int length = 0;
    int pos = 0;

    static int frames_at(int rate_hz) {
        return std::clamp(rate_hz * kFade_ms / 1000, 1, kMostFrames);
    }
    bool sounding() const { return pos < length; }

    // Takes the next n frames of the sound that is cut off from next_frame() (each its
    // sample at the device rate) and fades them out; what is left of an earlier tail is
    // kept under them.
    template <class NextFrame>
    void cut(int n, NextFrame next_frame) {
        n = std::clamp(n, 1, kMostFrames);
        float mixed[kMostFrames] = {};
        const int left = length - pos;
        for (int i = 0; i < left && i < n; ++i) mixed[i] = frames[pos + i];
        const int total = std::max(n, left);
        for (int i = n; i < total; ++i) mixed[i] = frames[pos + i];
        for (int i = 0; i < n; ++i) {
            const float gain = static_cast<float>(n - 1 - i) / static_cast<float>(n);
            mixed[i] += gain * next_frame();
        }
        std::copy(mixed, mixed + total, frames);
        length = total;
        pos = 0;
    }

    void render_add(float* out, int frames_wanted) {
        const int n = std::min(frames_wanted, length - pos);
        for (int i = 0; i < n; ++i) out[i] += frames[pos + i];
        pos += std::max(n, 0);
    }
    float take() { return pos < length ? frames[pos++] : 0.0f; }  // the next frame, one by one
    void clear() { length = pos = 0; }
};
