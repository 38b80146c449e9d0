// The test machine's audio device: a memory sink that renders the mixer lazily up to the
// virtual clock (at once while the mixer sleeps, as a real device does), with an optional
// capture of every frame and a log of the speaker's changes.
#include "platform/test/testaudio.h"

#include <algorithm>

#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/mixer.h"
#include "platform/kit/audio/sources.h"
#include "platform/machine.h"
#include "platform/test/test_internal.h"

namespace {

constexpr int kChunkFrames = 1024;

struct Device {
    bool open = false;
    int rate_hz = kDeviceRate_hz;
    std::int64_t start_us = 0;  // machine time of frame 0
    std::vector<float> chunk;
    // A device that renders slower than the clock: this percentage of the frames due, counted
    // from paced_us, when the frames rendered were paced_frames.
    int pace_percent = 100;
    std::int64_t paced_us = 0;
    std::int64_t paced_frames = 0;
};
Device device;

struct Capture {
    bool on = false;
    std::vector<float> frames;
};
Capture capture;
// Ten minutes of captured output is more than any test listens to.
constexpr std::size_t kCaptureMax = std::size_t{kDeviceRate_hz} * 600u;

constexpr std::size_t kLogMax = 100000;
std::vector<TaSpeakerChange> speaker_log;

}  // namespace

bool tm_audio_open(int rate_hz) {
    device.open = true;
    device.rate_hz = rate_hz;
    device.start_us = machine_now_us();
    device.chunk.assign(kChunkFrames, 0.0f);
    device.pace_percent = 100;
    return true;
}

void tm_audio_close() {
    device.open = false;
    std::vector<float>().swap(device.chunk);
}

void tm_audio_catch_up() {
    if (!device.open) return;
    Device& d = device;
    const std::int64_t now_us = machine_now_us();
    std::int64_t rendered = audio_frames_rendered();
    if (now_us < d.start_us + rendered * 1000000 / d.rate_hz - 1000000) {
        // A fresh test machine under a kit that was never closed: its clock starts anew.
        d.start_us = now_us - rendered * 1000000 / d.rate_hz;
    }
    std::int64_t target = (now_us - d.start_us) * d.rate_hz / 1000000;
    if (d.pace_percent != 100) {
        target = d.paced_frames +
                 (now_us - d.paced_us) * d.rate_hz / 1000000 * d.pace_percent / 100;
    }
    while (rendered < target) {
        if (mixer_asleep()) {  // as a real device sleeps: nothing is mixed, silence is heard
            if (capture.on) {
                const std::size_t room = kCaptureMax - std::min(kCaptureMax, capture.frames.size());
                capture.frames.resize(
                    capture.frames.size() +
                        std::min(room, static_cast<std::size_t>(target - rendered)),
                    0.0f);
            }
            mixer_skip_to(target);
            return;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(target - rendered, kChunkFrames));
        mixer_render(d.chunk.data(), n);
        if (capture.on && capture.frames.size() < kCaptureMax) {
            capture.frames.insert(capture.frames.end(), d.chunk.begin(), d.chunk.begin() + n);
        }
        rendered = audio_frames_rendered();
    }
}

void tm_speaker_changed(bool on, int divisor) {
    if (speaker_log.size() < kLogMax) {
        speaker_log.push_back(TaSpeakerChange{audio_frames_rendered(), on, divisor});
    }
}

void ta_set_pace(int percent) {
    Device& d = device;
    tm_audio_catch_up();
    d.pace_percent = percent;
    d.paced_us = machine_now_us();
    d.paced_frames = audio_frames_rendered();
    // Back at full speed the device goes on from where it is, as a real one does, without
    // making up the frames it fell behind by.
    if (percent == 100) d.start_us = d.paced_us - d.paced_frames * 1000000 / d.rate_hz;
}

void ta_capture(bool on) { capture.on = on; }
const std::vector<float>& ta_captured() { return capture.frames; }
void ta_clear_captured() { std::vector<float>().swap(capture.frames); }
std::int64_t ta_frames_rendered() { return audio_frames_rendered(); }

bool ta_speaker_on() { return speaker_sounding_on(); }
int ta_speaker_divisor() { return speaker_sounding_divisor(); }
const std::vector<TaSpeakerChange>& ta_speaker_log() { return speaker_log; }
void ta_clear_speaker_log() { std::vector<TaSpeakerChange>().swap(speaker_log); }

void ta_render(float* out, int frames) {
    if (!audio_is_open()) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    audio_lock();
    mixer_render(out, frames);
    audio_unlock();
}
