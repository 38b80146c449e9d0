// The PC speaker: timer-driven tones (fg_sound) and pulse-width sample playback, as a
// band-limited square wave and 6-bit samples through the filter of a small speaker cone.
#include <algorithm>
#include <cmath>

#include "platform/fg.h"
#include "platform/kit/audio/audio.h"
#include "platform/kit/audio/fade.h"
#include "platform/kit/audio/sources.h"
#include "platform/kit/backend.h"
#include "platform/machine.h"
#include "platform/soundkit.h"

namespace {

constexpr double pit_hz = 1193180.0;
constexpr float tone_peak = 0.18f;  // a square wave is loud: its filtered peaks reach about 0.3
constexpr float sample_peak = 0.3f;
constexpr double ramp_s = 0.002;  // tone starts and ends fade this long: no clicks
constexpr double cone_highpass_hz = 120.0;
constexpr double cone_lowpass_hz = 4300.0;
constexpr int event_slots = 256;

// A change of the tone as the program made it, stamped with the machine time it was made at.
struct SpeakerEvent {
    std::int64_t at_us = 0;
    bool on = false;
    int divisor = 65535;
};

struct Speaker {
    int rate_hz = kDeviceRate_hz;
    bool on = false;
    int divisor = 65535;
    double phase = 0;
    float amp = 0;
    float ramp_step = 1.0f;
    float hp_a = 1.0f;
    float hp_x1 = 0, hp_y1 = 0;
    LowPass cone;
    SamplePlayer pwm;
    FadeTail pwm_tail;  // a sample cut off by the next one, fading out
    // The tone as the program last set it (on the real device the rendered one follows later).
    bool set_on = false;
    int set_divisor = 65535;
    // Real device: changes wait here and sound at their own time one latency later, so a tone
    // lasts its ticks whenever the device happens to call back.
    bool timed = false;
    double render_us = 0;  // machine time of the next frame rendered
    SpeakerEvent events[event_slots];
    int first_event = 0;
    int events_waiting = 0;
};
Speaker sp;

double poly_blep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

void apply(Speaker& s, const SpeakerEvent& e) {
    s.on = e.on;
    if (e.on) s.divisor = e.divisor;
}

void apply_due(Speaker& s, double frame_us) {
    while (s.events_waiting > 0 && s.events[s.first_event].at_us <= frame_us) {
        apply(s, s.events[s.first_event]);
        s.first_event = (s.first_event + 1) % event_slots;
        --s.events_waiting;
    }
}

void set_speaker(bool on, int divisor) {
    audio_catch_up();
    bool changed = sp.set_on != on || (on && sp.set_divisor != divisor);
    sp.set_on = on;
    if (on) sp.set_divisor = divisor;
    SpeakerEvent e{machine_now_us(), on, divisor};
    audio_lock();
    if (sp.timed) {
        if (sp.events_waiting == event_slots) {  // a flood of changes: the oldest sounds now
            apply(sp, sp.events[sp.first_event]);
            sp.first_event = (sp.first_event + 1) % event_slots;
            --sp.events_waiting;
        }
        sp.events[(sp.first_event + sp.events_waiting) % event_slots] = e;
        ++sp.events_waiting;
    } else {
        apply(sp, e);
    }
    audio_unlock();
    if (changed && machine().speaker_changed) machine().speaker_changed(on, sp.set_divisor);
}

void release(std::vector<float>& old) { std::vector<float>().swap(old); }

}  // namespace

void speaker_device_opened(int rate_hz) {
    sp = Speaker{};
    sp.rate_hz = rate_hz;
    sp.ramp_step = static_cast<float>(1.0 / (ramp_s * rate_hz));
    double rc = 1.0 / (2.0 * std::numbers::pi * cone_highpass_hz);
    sp.hp_a = static_cast<float>(rc / (rc + 1.0 / rate_hz));
    sp.cone.set(cone_lowpass_hz, rate_hz);
}

void speaker_reset() {
    int rate = sp.rate_hz;
    sp = Speaker{};  // gives back the sample buffer
    sp.rate_hz = rate;
}

void speaker_sync(std::int64_t now_us, int frames) {
    Speaker& s = sp;
    // Two device buffers behind the clock (at least 40 ms): every change of that span has
    // been made when its frames are rendered, even when callbacks come in bursts.
    double buffer_us = frames * 1e6 / s.rate_hz;
    double latency_us = std::max(2.0 * buffer_us, 40000.0);
    double want_us = static_cast<double>(now_us) - latency_us;
    if (!s.timed || std::fabs(s.render_us - want_us) > latency_us) {
        s.render_us = want_us;
    } else {
        // Follows the clock slowly: the jitter of callbacks averages out, and the card's clock
        // drifting from the machine's does not pile up.
        s.render_us += (want_us - s.render_us) / 64.0;
    }
    s.timed = true;
}

bool speaker_idle() {
    return sp.events_waiting == 0 && !sp.on && sp.amp == 0.0f && !sp.pwm.playing &&
           !sp.pwm_tail.sounding() && sp.cone.settled() && std::fabs(sp.hp_y1) < 1e-7f;
}

void speaker_render_add(float* out, int frames) {
    Speaker& s = sp;
    const double start_us = s.render_us;
    const double frame_us = 1e6 / s.rate_hz;
    if (s.timed) s.render_us += frames * frame_us;
    for (int i = 0; i < frames; ++i) {
        if (s.events_waiting > 0) apply_due(s, start_us + i * frame_us);
        bool tone = s.on || s.amp > 0.0f;
        if (!tone && speaker_idle()) {
            s.hp_x1 = s.hp_y1 = 0;
            return;  // silent and settled: nothing to add
        }
        float x = 0;
        if (tone) {
            s.amp =
                s.on ? std::min(1.0f, s.amp + s.ramp_step) : std::max(0.0f, s.amp - s.ramp_step);
            double dt = pit_hz / s.divisor / s.rate_hz;
            if (dt < 0.5) {  // a tone above half the rate is not heard at all
                double sq = (s.phase < 0.5 ? 1.0 : -1.0) + poly_blep(s.phase, dt) -
                            poly_blep(s.phase < 0.5 ? s.phase + 0.5 : s.phase - 0.5, dt);
                x += tone_peak * s.amp * static_cast<float>(sq);
            }
            s.phase += dt;
            if (s.phase >= 1.0) s.phase -= std::floor(s.phase);
        }
        if (s.pwm_tail.sounding()) x += s.pwm_tail.take();
        if (s.pwm.playing) x += sample_peak * s.pwm.next();
        float hp = s.hp_a * (s.hp_y1 + x - s.hp_x1);
        s.hp_x1 = x;
        s.hp_y1 = hp;
        out[i] += s.cone.run(hp);
    }
}

void fg_sound(int frequency_hz, int ticks) {
    int divisor = frequency_hz <= 18 ? 65535 : static_cast<int>(pit_hz) / frequency_hz;
    divisor = std::clamp(divisor, 1, 65535);
    set_speaker(true, divisor);
    if (ticks > 0) {
        fg_waitfor(ticks);
        set_speaker(false, divisor);
    }
}

int PlayPWMBlock(char* image) {
    if (image == nullptr) return -1;
    audio_catch_up();
    std::vector<float> sound;
    int rate_hz = 0;
    bool ok = kit_decode_image(image, true, &sound, &rate_hz);
    // Pulse-width playback had about 6 bits of resolution.
    for (float& v : sound) v = std::round(std::clamp(v, -1.0f, 1.0f) * 32.0f) / 32.0f;
    audio_lock();
    if (sp.pwm.playing && audio_is_open()) {  // the sample before ends in a fade, not dead
        sp.pwm_tail.cut(FadeTail::frames_at(sp.rate_hz),
                        [] { return sp.pwm.playing ? sample_peak * sp.pwm.next() : 0.0f; });
    }
    if (ok) {
        // The speaker's sample is shaped by the cone filter after it, not by a card's filter.
        sp.pwm.start(sound, rate_hz, sp.rate_hz, 0.45 * std::min(rate_hz, sp.rate_hz));
        sp.pwm.silent_end_us =
            machine_now_us() + static_cast<std::int64_t>(sp.pwm.samples.size()) * 1000000 / rate_hz;
    } else {
        sp.pwm.playing = false;
        sp.pwm.silent_end_us = 0;
        sp.pwm.samples.swap(sound);
    }
    audio_unlock();
    release(sound);  // the sample it cut off
    return 0;
}

int PWMPlaying() {
    machine_pump(1);
    audio_catch_up();
    std::vector<float> done;
    audio_lock();
    bool playing = kit_sample_sounding(sp.pwm);
    if (!playing) {
        sp.pwm.playing = false;
        done.swap(sp.pwm.samples);
    }
    audio_unlock();
    release(done);
    return playing ? 1 : 0;
}

bool speaker_sounding_on() { return sp.on; }
int speaker_sounding_divisor() { return sp.divisor; }

const MixerChannel speaker_channel = {
    .opened = speaker_device_opened,
    .closed = speaker_reset,
    .render_add = speaker_render_add,
    .idle = speaker_idle,
    .sync = speaker_sync,
    .music = false,
};
