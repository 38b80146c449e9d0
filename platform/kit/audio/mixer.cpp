// The mixer: sums its channels into the device's buffer, skipping idle ones, and bends the
// sum softly below full scale.
#include "platform/kit/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/kit/audio/audio.h"
#include "platform/kit/backend.h"
#include "platform/kit/env.h"

namespace {

constexpr int kChunkFrames = 1024;
constexpr int kMaxChannels = 8;

struct Mixer {
    const MixerChannel* channels[kMaxChannels] = {};
    int count = 0;
    bool open = false;  // a device renders through the mixer
    int rate_hz = kDeviceRate_hz;
    std::int64_t rendered = 0;  // frames mixed since the device opened
    bool music_muted = false;   // SetAudioMode(1)
    bool asleep = false;        // every channel idle since the last render
    std::vector<float> music;   // a music channel's own buffer, so it can be muted
};
Mixer mixer;

int wanted_rate_hz() { return env_int("MARVILON_AUDIO_RATE", kDeviceRate_hz, 8000, 192000); }

// Above the knee the signal bends smoothly toward full scale instead of clipping hard.
float soft_clip(float x) {
    constexpr float knee = 0.75f;
    float a = std::fabs(x);
    if (a <= knee) return x;
    float y = knee + (1.0f - knee) * std::tanh((a - knee) / (1.0f - knee));
    return x < 0 ? -y : y;
}

// Every channel is idle: the device may sleep.
bool mixer_idle() {
    for (int c = 0; c < mixer.count; ++c) {
        if (!mixer.channels[c]->idle()) return false;
    }
    return true;
}

}  // namespace

void mixer_add_channel(const MixerChannel* channel) {
    for (int i = 0; i < mixer.count; ++i) {
        if (mixer.channels[i] == channel) return;
    }
    if (mixer.count < kMaxChannels) mixer.channels[mixer.count++] = channel;
}

void mixer_render(float* out, int frames) {
    if (!mixer.open) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    while (frames > 0) {
        const int n = std::min(frames, kChunkFrames);
        std::fill(out, out + n, 0.0f);
        for (int c = 0; c < mixer.count; ++c) {
            const MixerChannel& ch = *mixer.channels[c];
            if (ch.idle()) continue;
            if (!ch.music) {
                ch.render_add(out, n);
                continue;
            }
            std::fill(mixer.music.begin(), mixer.music.begin() + n, 0.0f);
            ch.render_add(mixer.music.data(), n);
            if (!mixer.music_muted) {
                for (int i = 0; i < n; ++i) out[i] += mixer.music[static_cast<std::size_t>(i)];
            }
        }
        for (int i = 0; i < n; ++i) out[i] = soft_clip(out[i]);
        mixer.rendered += n;
        out += n;
        frames -= n;
    }
    mixer.asleep = mixer_idle();
}

void mixer_sync(std::int64_t now_us, int frames) {
    for (int c = 0; c < mixer.count; ++c) {
        if (mixer.channels[c]->sync) mixer.channels[c]->sync(now_us, frames);
    }
}

bool mixer_asleep() { return mixer.open && mixer.asleep; }

void mixer_skip_to(std::int64_t frames) { mixer.rendered = std::max(mixer.rendered, frames); }

bool mixer_open() {
    if (mixer.open) return true;
    const int rate_hz = wanted_rate_hz();
    if (!machine().audio_open(rate_hz)) return false;
    // The device may already ask for frames: it gets silence until every channel is ready.
    machine().audio_lock();
    mixer.rate_hz = rate_hz;
    mixer.rendered = 0;
    mixer.music_muted = false;
    mixer.music.assign(kChunkFrames, 0.0f);
    for (int c = 0; c < mixer.count; ++c) mixer.channels[c]->opened(rate_hz);
    mixer.open = true;
    mixer.asleep = mixer_idle();
    machine().audio_unlock();
    return true;
}

void mixer_close() {
    if (mixer.open) {
        machine().audio_close();  // waits for a render still running
        mixer.open = false;
        std::vector<float>().swap(mixer.music);
    }
    for (int c = 0; c < mixer.count; ++c) mixer.channels[c]->closed();
}

void mixer_mute_music(bool mute) {
    if (!mixer.open) return;
    audio_catch_up();
    audio_lock();
    mixer.music_muted = mute;
    audio_unlock();
}

bool audio_is_open() { return mixer.open; }
int audio_rate_hz() { return mixer.open ? mixer.rate_hz : wanted_rate_hz(); }
std::int64_t audio_frames_rendered() { return mixer.open ? mixer.rendered : 0; }

void audio_lock() {
    if (mixer.open) machine().audio_lock();
}

void audio_unlock() {
    if (!mixer.open) return;
    // Whatever was changed under the lock may have given a channel something to say.
    if (mixer.asleep && !mixer_idle()) mixer.asleep = false;
    machine().audio_unlock();
}

void audio_catch_up() {
    if (mixer.open) machine().audio_catch_up();
}
