// The sound sources of the card and the speaker, and what they share. Every *_render_add is
// called with the audio lock held and adds `frames` mono samples at the device rate to out.
#pragma once
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "platform/kit/audio/mixer.h"
#include "platform/kit/audio/rate.h"

// The card and the speaker as channels of the mixer.
extern const MixerChannel blaster_channel;
extern const MixerChannel speaker_channel;

void speaker_device_opened(int rate_hz);
void speaker_render_add(float* out, int frames);
void speaker_reset();  // silent, no sample, buffers given back: the kit closes
bool speaker_idle();   // nothing sounding and the filters settled: renders only zeros
// Called by the real device as each callback starts, with the machine time and the frames it
// asks for: from then on tone changes sound at the time they were made, a little later.
void speaker_sync(std::int64_t now_us, int frames);

void blaster_device_opened(int rate_hz);
void blaster_render_add(float* out, int frames);
void blaster_reset();
bool blaster_idle();

// The tone the speaker renders now (on the real device a change sounds a little after it was
// made): on or off, and its timer divisor (1193180 / divisor Hz).
bool speaker_sounding_on();
int speaker_sounding_divisor();

// Second-order low-pass (Butterworth), the output filter of a card or of the speaker cone.
struct LowPass {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    void set(double cutoff_hz, double rate_hz) {
        double fc = std::fmin(cutoff_hz, rate_hz * 0.45);
        double w0 = 2.0 * std::numbers::pi * fc / rate_hz;
        double alpha = std::sin(w0) / (2.0 * 0.70710678118654752);
        double cw = std::cos(w0);
        double a0 = 1.0 + alpha;
        b0 = static_cast<float>((1.0 - cw) / 2.0 / a0);
        b1 = static_cast<float>((1.0 - cw) / a0);
        b2 = b0;
        a1 = static_cast<float>(-2.0 * cw / a0);
        a2 = static_cast<float>((1.0 - alpha) / a0);
        x1 = x2 = y1 = y2 = 0;
    }
    float run(float x) {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    bool settled() const {
        return std::fabs(x1) + std::fabs(x2) + std::fabs(y1) + std::fabs(y2) < 1e-7f;
    }
};

// A decoded sound played at the device rate, from a buffer the kit owns.
struct SamplePlayer {
    std::vector<float> samples;
    double pos = 0;
    double step = 1;  // source samples per device frame
    bool playing = false;
    std::int64_t silent_end_us = 0;  // when the sound ends by the machine's clock
    // Past that end: the frames the device had rendered at the last look, and since when.
    std::int64_t seen_rendered = -1;
    std::int64_t rendered_at_us = 0;
    LowPass filter;

    // Takes the samples (the old ones come back in `samples`, to be freed off the lock).
    void start(std::vector<float>& sound, int sound_rate_hz, int device_rate_hz, double cutoff_hz) {
        samples.swap(sound);
        pos = 0;
        seen_rendered = -1;
        rendered_at_us = 0;
        step = static_cast<double>(sound_rate_hz) / device_rate_hz;
        playing = !samples.empty();
        filter.set(cutoff_hz, device_rate_hz);
    }
    float next() {
        auto i = static_cast<std::size_t>(pos);
        if (i >= samples.size()) {
            playing = false;
            return filter.run(0.0f);
        }
        float a = samples[i];
        float b = i + 1 < samples.size() ? samples[i + 1] : 0.0f;
        float x = a + static_cast<float>(pos - static_cast<double>(i)) * (b - a);
        pos += step;
        if (static_cast<std::size_t>(pos) >= samples.size()) playing = false;
        return filter.run(x);
    }
};

// Whether a sample still sounds: by the device while it renders, by the clock without one.
// A device behind the clock (a machine too busy for its sound) plays the sample to its end,
// however long that takes; one that stopped calling back (a lost or suspended output) cannot
// hold a cue for ever: once it has rendered nothing for a second, past the sample's end by
// the clock, the sample counts as ended.
bool kit_sample_sounding(SamplePlayer& p);

// Decodes a LoadOneShot image; false when the image is unknown to the kit or holds no sound.
// first_block_only: only the first block of sound data and its continuations (the speaker).
bool kit_decode_image(const char* image, bool first_block_only, std::vector<float>* samples,
                      int* rate_hz);
