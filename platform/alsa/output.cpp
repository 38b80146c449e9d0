// The board's own ALSA output: one PCM device and one thread that fills and writes it.
#include "platform/alsa/output.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/alsa/pace.h"

namespace {

struct Output {
    snd_pcm_t* pcm = nullptr;
    AlsaFill fill = nullptr;
    AlsaStarted started = nullptr;
    int rate_hz = 0;
    int frames = 0;    // a write
    int channels = 1;  // 1 or 2: mono is copied to both
    bool s16 = false;  // else float
    snd_pcm_uframes_t buffer_frames = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> lost{false};
    AlsaPace pace;
};

Output out;

// The mixer's mono float as the device takes it, SDL's way for S16 (scaled by 32767, cut at
// full scale).
void convert(const float* mono, int frames, int channels, bool s16, unsigned char* to) {
    if (!s16) {
        auto* f = reinterpret_cast<float*>(to);
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) *f++ = mono[i];
        }
        return;
    }
    auto* s = reinterpret_cast<std::int16_t*>(to);
    for (int i = 0; i < frames; ++i) {
        const float x = mono[i];
        const std::int16_t v = x >= 1.0f    ? std::int16_t{32767}
                               : x <= -1.0f ? std::int16_t{-32768}
                                            : static_cast<std::int16_t>(x * 32767.0f);
        for (int c = 0; c < channels; ++c) *s++ = v;
    }
}

// Writes one buffer whole, in blocking writes as SDL's ALSA driver makes them. An underrun (the
// device ran dry while the source was silent, which is expected) and a suspend are recovered
// quietly; false when the device is gone. A card that goes away (unplugged, its driver gone)
// ends a write with an error. There is no wait of our own before a write: through the sound
// server's ALSA plugin such a wait slept through room that was there, for a second at a time.
bool write_all(const unsigned char* data, int frames) {
    const int frame_bytes = out.channels * (out.s16 ? 2 : 4);
    while (frames > 0 && !out.stop.load(std::memory_order_relaxed)) {
        snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, data, static_cast<snd_pcm_uframes_t>(frames));
        if (n > 0) {
            data += n * frame_bytes;
            frames -= static_cast<int>(n);
            continue;
        }
        if (n == 0 || n == -EAGAIN) {  // no room after all: half the rest's time, as SDL waits
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::max<std::int64_t>(1000, frames * 500000LL /
                                                                          out.rate_hz)));
            continue;
        }
        // -EPIPE, -ESTRPIPE and -EINTR are mended; -ENODEV, -EBADFD, -EIO and the like are not.
        if (snd_pcm_recover(out.pcm, static_cast<int>(n), 1) < 0) return false;
    }
    return true;
}

// Holds the thread to the clock where the device keeps no time (alsa_pace says when).
void pace() {
    snd_pcm_sframes_t held = -1;
    if (snd_pcm_delay(out.pcm, &held) != 0) held = -1;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const std::int64_t wait_us = alsa_pace(&out.pace, now.count(), out.frames, out.rate_hz,
                                           static_cast<std::int64_t>(out.buffer_frames), held);
    if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
}

void run() {
    if (out.started != nullptr) out.started();
    out.pace = AlsaPace{};
    std::vector<float> mono(static_cast<std::size_t>(out.frames));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(out.frames) *
                                     static_cast<std::size_t>(out.channels) * (out.s16 ? 2 : 4));
    while (!out.stop.load()) {
        out.fill(mono.data(), out.frames);
        if (out.stop.load()) break;
        convert(mono.data(), out.frames, out.channels, out.s16, bytes.data());
        if (!write_all(bytes.data(), out.frames)) {
            out.lost.store(true);
            return;
        }
        pace();
    }
}

void close_pcm() {
    snd_pcm_close(out.pcm);
    out.pcm = nullptr;
}

// Float before S16, mono before stereo, exactly at the rate (resampled by a plug device);
// periods of one write, two of them in the buffer, as SDL sets its device up. Playing starts
// with the first write, not once the buffer is full: a lone buffer of sound after a silence
// plays at once.
bool set_up(int rate_hz, int frames, std::string* why) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_t* pcm = out.pcm;
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        *why = "ALSA: the device takes no interleaved writes";
        return false;
    }
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT) == 0) {
        out.s16 = false;
    } else if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) == 0) {
        out.s16 = true;
    } else {
        *why = "ALSA: the device takes neither float nor 16-bit samples";
        return false;
    }
    if (snd_pcm_hw_params_set_channels(pcm, hw, 1) == 0) {
        out.channels = 1;
    } else if (snd_pcm_hw_params_set_channels(pcm, hw, 2) == 0) {
        out.channels = 2;
    } else {
        *why = "ALSA: the device plays neither one channel nor two";
        return false;
    }
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(rate_hz), 0) < 0) {
        *why = "ALSA: the device does not play at " + std::to_string(rate_hz) + " Hz";
        return false;
    }
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(frames);
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    unsigned periods = 2;
    snd_pcm_hw_params_set_periods_min(pcm, hw, &periods, nullptr);
    snd_pcm_hw_params_set_periods_first(pcm, hw, &periods, nullptr);
    int err = snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
        *why = std::string("ALSA: the device cannot be set up: ") + snd_strerror(err);
        return false;
    }
    snd_pcm_hw_params_get_buffer_size(hw, &out.buffer_frames);
    // A write is a period, as near the size asked for as the device has it (SDL's buffer is
    // the period too): a device whose buffer is smaller than the size asked for still plays.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    out.frames = static_cast<int>(period);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    err = snd_pcm_sw_params(pcm, sw);
    if (err < 0) {
        *why = std::string("ALSA: the device cannot be set up: ") + snd_strerror(err);
        return false;
    }
    return true;
}

void says_nothing(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AlsaOpened alsa_output_open(const char* name, int rate_hz, int frames, AlsaFill fill,
                            AlsaStarted started, std::string* why) {
    if (out.pcm != nullptr) return AlsaOpened::yes;
    // Not held by a device another program has: opened without waiting, then written to in
    // blocking writes.
    const int err = snd_pcm_open(&out.pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        out.pcm = nullptr;
        *why = std::string("ALSA: Couldn't open audio device: ") + snd_strerror(err);
        return AlsaOpened::no_device;
    }
    if (!set_up(rate_hz, frames, why)) {
        close_pcm();
        return AlsaOpened::not_playable;
    }
    snd_pcm_nonblock(out.pcm, 0);
    out.fill = fill;
    out.started = started;
    out.rate_hz = rate_hz;
    out.stop.store(false);
    out.lost.store(false);
    // The machine's signals go to the main thread, where its handlers end the run.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        out.thread = std::thread(run);
    } catch (const std::system_error&) {
        // A machine at its limit of threads: no device for now, as SDL says when it cannot
        // start its own audio thread, and the board plays on silent until it can.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close_pcm();
        *why = "ALSA: Couldn't create audio thread";
        return AlsaOpened::no_device;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_setname_np(out.thread.native_handle(), "marvilon-alsa");
    return AlsaOpened::yes;
}

bool alsa_output_lost() { return out.lost.load(); }

void alsa_output_close() {
    if (out.pcm == nullptr) return;
    out.stop.store(true);
    if (out.thread.joinable()) out.thread.join();
    // What is still in the device plays out (at most its buffer), as SDL waits before closing.
    snd_pcm_sframes_t delay = 0;
    if (!out.lost.load() && snd_pcm_delay(out.pcm, &delay) == 0 && delay > 0) {
        delay =
            std::min<snd_pcm_sframes_t>(delay, static_cast<snd_pcm_sframes_t>(out.buffer_frames));
        std::this_thread::sleep_for(std::chrono::microseconds(delay * 1000000 / out.rate_hz));
    }
    close_pcm();
    out.lost.store(false);
}

void alsa_quiet() { snd_lib_error_set_handler(says_nothing); }
