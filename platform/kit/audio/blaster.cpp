// The Sound Blaster's digital channel: one voice sample at a time, resampled to the device
// rate through a low-pass like the card's output filter.
#include <algorithm>

#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/fade.h"
#include "platform/kit/audio/sources.h"
#include "platform/machine.h"
#include "platform/soundkit.h"

namespace {

constexpr float voice_peak = 0.6f;

struct Blaster {
    int rate_hz = kDeviceRate_hz;
    SamplePlayer voice;
    FadeTail tail;  // a voice cut off while it sounded, fading out
};
Blaster sb;

void release(std::vector<float>& old) { std::vector<float>().swap(old); }

// Called with the audio lock held: a voice still sounding ends in a short fade, not dead.
void cut_voice() {
    SamplePlayer& v = sb.voice;
    if (!v.playing || !audio_is_open()) return;
    sb.tail.cut(FadeTail::frames_at(sb.rate_hz),
                [&] { return v.playing ? voice_peak * v.next() : 0.0f; });
}

void stop_voice() {
    std::vector<float> old;
    audio_lock();
    cut_voice();
    sb.voice.playing = false;
    sb.voice.silent_end_us = 0;
    old.swap(sb.voice.samples);
    audio_unlock();
    release(old);
}

}  // namespace

void blaster_device_opened(int rate_hz) {
    sb = Blaster{};
    sb.rate_hz = rate_hz;
}

void blaster_reset() {
    int rate = sb.rate_hz;
    sb = Blaster{};
    sb.rate_hz = rate;
}

bool blaster_idle() { return !sb.voice.playing && !sb.tail.sounding(); }

void blaster_render_add(float* out, int frames) {
    sb.tail.render_add(out, frames);
    SamplePlayer& v = sb.voice;
    for (int i = 0; i < frames && v.playing; ++i) out[i] += voice_peak * v.next();
}

int DSPReset() { return audio_is_open() ? 0 : -1; }

int PlayVOCBlock(char* image) {
    if (image == nullptr) return -1;
    audio_catch_up();
    std::vector<float> sound;
    int rate_hz = 0;
    if (!kit_decode_image(image, false, &sound, &rate_hz)) {
        stop_voice();
        return 0;
    }
    audio_lock();
    cut_voice();  // the voice before, if it still sounds
    // The card's filter sits just under half its sample rate.
    sb.voice.start(sound, rate_hz, sb.rate_hz, 0.45 * rate_hz);
    sb.voice.silent_end_us =
        machine_now_us() + static_cast<std::int64_t>(sb.voice.samples.size()) * 1000000 / rate_hz;
    audio_unlock();
    release(sound);
    return 0;
}

int VOCPlaying() {
    audio_catch_up();
    audio_lock();
    bool playing = kit_sample_sounding(sb.voice);
    audio_unlock();
    return playing ? 1 : 0;
}

// The card is fed by the mixer; the poll only keeps the waiting loop from burning a core.
void VOCPoll() { machine_pump(1); }

void StopVOC() {
    audio_catch_up();
    stop_voice();
}

void DSPClose() {
    audio_catch_up();
    stop_voice();
}

const MixerChannel blaster_channel = {
    .opened = blaster_device_opened,
    .closed = blaster_reset,
    .render_add = blaster_render_add,
    .idle = blaster_idle,
    .sync = nullptr,
    .music = false,
};
