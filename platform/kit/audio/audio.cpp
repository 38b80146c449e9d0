// The audio device and its mixer: one SDL2 device (or, on the test machine, a memory sink
// rendered lazily up to the virtual clock) summing FM, the Sound Blaster and the PC speaker.
#include "platform/kit/audio/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/kit/audio/sources.h"
#include "platform/kit/audio/voc.h"
#include "platform/kit/fm/fm.h"
#include "platform/machine.h"
#include "platform/soundkit.h"
#include "platform/test/testaudio.h"
#include "platform/test/testmachine.h"

// Optional, from the FM source: true while it has nothing to render (no sequence playing and
// every voice silent). Weak, so the mixer works with an FM source that does not say; with it,
// an idle board mixes almost nothing and the test machine skips long silent spans.
bool fm_is_idle() __attribute__((weak));

namespace {

constexpr int chunk_frames = 1024;

bool fm_idle() { return fm_is_idle != nullptr && fm_is_idle(); }

struct Device {
    bool test = false;  // the memory sink of the test machine
    SDL_AudioDeviceID id = 0;
    int rate_hz = 48000;
    std::int64_t rendered = 0;  // frames mixed since the device opened
    std::int64_t start_us = 0;  // test machine: machine time of frame 0
    bool music_muted = false;   // SetAudioMode(1)
    std::vector<float> fm;      // the FM source's own buffer, so it can be muted
    std::vector<float> chunk;   // test machine: one chunk of output
};

std::unique_ptr<Device> device;
bool kit_started = false;

struct Capture {
    bool on = false;
    std::vector<float> frames;
};
Capture capture;
// Ten minutes of captured output is more than any test listens to.
constexpr std::size_t capture_max = 48000u * 600u;

// Above the knee the signal bends smoothly toward full scale instead of clipping hard.
float soft_clip(float x) {
    constexpr float knee = 0.75f;
    float a = std::fabs(x);
    if (a <= knee) return x;
    float y = knee + (1.0f - knee) * std::tanh((a - knee) / (1.0f - knee));
    return x < 0 ? -y : y;
}

void mix(float* out, int frames) {
    Device& d = *device;
    while (frames > 0) {
        int n = std::min(frames, chunk_frames);
        std::fill(out, out + n, 0.0f);
        if (!fm_idle()) {
            std::fill(d.fm.begin(), d.fm.begin() + n, 0.0f);
            fm_render_add(d.fm.data(), n);
            if (!d.music_muted) {
                for (int i = 0; i < n; ++i) out[i] += d.fm[static_cast<std::size_t>(i)];
            }
        }
        blaster_render_add(out, n);
        speaker_render_add(out, n);
        for (int i = 0; i < n; ++i) out[i] = soft_clip(out[i]);
        d.rendered += n;
        out += n;
        frames -= n;
    }
}

void callback(void*, Uint8* stream, int len) {
    int frames = len / static_cast<int>(sizeof(float));
    speaker_sync(machine_now_us(), frames);
    mix(reinterpret_cast<float*>(stream), frames);
}

int env_int(const char* name, int fallback, int lo, int hi) {
    const char* s = std::getenv(name);
    if (s == nullptr || *s == 0) return fallback;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end != 0 || v < lo || v > hi) return fallback;
    return static_cast<int>(v);
}

void say_silent(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "marvilon: no audio device (%s); running silent\n", why);
}

bool open_real(Device& d) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        say_silent(SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = d.rate_hz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(env_int("MARVILON_AUDIO_FRAMES", 1024, 64, 16384));
    want.callback = callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware wants, the mixer stays mono float.
    d.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (d.id == 0) {
        say_silent(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

// The kit's images: heap blocks from LoadOneShot, remembered with their sizes. A few dozen are
// plenty: an image is played right after it is loaded.
struct ImageEntry {
    const char* image = nullptr;
    std::size_t size_bytes = 0;
    std::uint64_t loaded = 0;
};
constexpr int image_slots = 32;
ImageEntry images[image_slots];
std::uint64_t images_loaded = 0;

void remember_image(const char* image, std::size_t size_bytes) {
    ImageEntry* slot = &images[0];
    for (ImageEntry& e : images) {
        if (e.image == image) {
            slot = &e;
            break;
        }
        if (e.loaded < slot->loaded) slot = &e;
    }
    *slot = ImageEntry{image, size_bytes, ++images_loaded};
}

}  // namespace

bool audio_is_open() { return device != nullptr; }

int audio_rate_hz() {
    return device ? device->rate_hz : env_int("MARVILON_AUDIO_RATE", 48000, 8000, 192000);
}

void audio_lock() {
    if (device && !device->test) SDL_LockAudioDevice(device->id);
}

void audio_unlock() {
    if (device && !device->test) SDL_UnlockAudioDevice(device->id);
}

std::int64_t audio_frames_rendered() { return device ? device->rendered : 0; }

void audio_catch_up() {
    if (!device || !device->test || !machine_is_test()) return;
    Device& d = *device;
    std::int64_t now_us = machine_now_us();
    if (now_us < d.start_us + d.rendered * 1000000 / d.rate_hz - 1000000) {
        // A fresh test machine under a kit that was never closed: its clock starts anew.
        d.start_us = now_us - d.rendered * 1000000 / d.rate_hz;
    }
    std::int64_t target = (now_us - d.start_us) * d.rate_hz / 1000000;
    if (!capture.on && fm_idle() && speaker_idle() && blaster_idle()) {
        d.rendered = std::max(d.rendered, target);  // silence nobody listens to
        return;
    }
    while (d.rendered < target) {
        int n = static_cast<int>(std::min<std::int64_t>(target - d.rendered, chunk_frames));
        mix(d.chunk.data(), n);
        if (capture.on && capture.frames.size() < capture_max) {
            capture.frames.insert(capture.frames.end(), d.chunk.begin(), d.chunk.begin() + n);
        }
    }
}

std::size_t audio_image_size(const char* image) {
    if (image == nullptr) return 0;
    for (const ImageEntry& e : images) {
        if (e.image == image) return e.size_bytes;
    }
    return 0;
}

bool kit_sample_sounding(const SamplePlayer& p) {
    std::int64_t now_us = machine_now_us();
    if (!device) return now_us < p.silent_end_us;
    return p.playing && now_us < p.silent_end_us + 1000000;
}

bool kit_decode_image(const char* image, bool first_block_only, std::vector<float>* samples,
                      int* rate_hz) {
    std::size_t size = audio_image_size(image);
    if (size == 0) return false;
    VocSound sound;
    if (voc_decode(reinterpret_cast<const unsigned char*>(image), size, first_block_only, &sound) !=
        VocResult::ok) {
        return false;
    }
    samples->swap(sound.samples);
    *rate_hz = sound.rate_hz;
    return true;
}

int StartWorx() {
    if (!kit_started) {
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(CloseWorx);
        }
    }
    if (device) return 0;
    kit_started = true;
    auto d = std::make_unique<Device>();
    d->rate_hz = env_int("MARVILON_AUDIO_RATE", 48000, 8000, 192000);
    d->fm.assign(chunk_frames, 0.0f);
    if (machine_is_test()) {
        if (!tm_options().audio) return 0;
        d->test = true;
        d->start_us = machine_now_us();
        d->chunk.assign(chunk_frames, 0.0f);
    } else if (!open_real(*d)) {
        return 0;
    }
    speaker_device_opened(d->rate_hz);
    blaster_device_opened(d->rate_hz);
    fm_device_opened(d->rate_hz);
    device = std::move(d);
    if (!device->test) SDL_PauseAudioDevice(device->id, 0);
    return 0;
}

void CloseWorx() {
    if (!kit_started) return;
    kit_started = false;
    audio_catch_up();  // the test machine's capture hears everything up to the close
    if (device) {
        if (!device->test) {
            SDL_CloseAudioDevice(device->id);  // waits for a callback still running
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        device.reset();
        fm_device_closed();
    }
    speaker_reset();
    blaster_reset();
}

void SetAudioMode(int mode) {
    if (!device) return;
    audio_catch_up();
    audio_lock();
    device->music_muted = mode == 1;
    audio_unlock();
}

char* LoadOneShot(const char* name) {
    if (name == nullptr) return nullptr;
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return nullptr;
    char* image = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size > 0 && size < 65536 && std::fseek(f, 0, SEEK_SET) == 0) {
        image = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
        if (image != nullptr && std::fread(image, 1, static_cast<std::size_t>(size), f) !=
                                    static_cast<std::size_t>(size)) {
            std::free(image);
            image = nullptr;
        }
    }
    std::fclose(f);
    if (image != nullptr) remember_image(image, static_cast<std::size_t>(size));
    return image;
}

// Test and benchmark access.

void ta_capture(bool on) { capture.on = on; }
const std::vector<float>& ta_captured() { return capture.frames; }
void ta_clear_captured() { std::vector<float>().swap(capture.frames); }
std::int64_t ta_frames_rendered() { return audio_frames_rendered(); }

void ta_render(float* out, int frames) {
    if (!device) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    audio_lock();
    mix(out, frames);
    audio_unlock();
}

bool ta_write_wav(const char* path, const std::vector<float>& samples, int rate_hz) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    auto u32 = [&](std::uint32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    auto u16 = [&](unsigned v) {
        unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate_hz));
    u32(static_cast<std::uint32_t>(rate_hz) * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data_bytes);
    for (float s : samples) {
        float c = std::clamp(s, -1.0f, 1.0f);
        u16(static_cast<unsigned>(static_cast<std::int16_t>(std::lround(c * 32767.0f))) & 0xFFFF);
    }
    return std::fclose(f) == 0;
}
