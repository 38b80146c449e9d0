// The real machine's audio device: one SDL2 device, mono float at the mixer's rate, whose
// callback renders the mixer. Where SDL would play through ALSA itself, the board's own ALSA
// output plays instead, on the same device and rendered the same way: SDL's ALSA driver keeps a
// thread that wakes ten times a second to look for devices, even while nothing sounds.
#include "platform/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/alsa/output.h"
#include "platform/kit/audio/mixer.h"
#include "platform/kit/env.h"
#include "platform/machine.h"
#include "platform/sdl/pulse.h"

namespace {

SDL_AudioDeviceID device = 0;
bool alsa_plays = false;  // the board's own ALSA output, in place of an SDL device
// The audio lock is ours, not SDL's: the callback holds SDL's own lock while it sleeps.
std::recursive_mutex lock;
std::condition_variable_any wake;
bool closing = false;

// SDL2 calls a paused device's thread on at the buffer rate all the same. So while the mixer
// sleeps the device's thread waits here instead, and costs nothing until a sound starts. What
// it rendered last was silence, so the output goes quiet and comes back without a click.
void render(float* out, int frames) {
    std::unique_lock<std::recursive_mutex> hold(lock);
    wake.wait(hold, [] { return !mixer_asleep() || closing; });
    mixer_sync(machine_now_us(), frames);
    mixer_render(out, frames);
}

// The board's ALSA output's thread gets the priority SDL gives its own audio threads (a nice of
// -20 where the board may set it, else what the desktop's RealtimeKit allows): music goes on
// without a gap while the dissolve or another program keeps the cores busy.
void alsa_thread_started() { SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL); }

void callback(void*, Uint8* stream, int len) {
    render(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float)));
}

void say_silent(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "marvilon: no audio device (%s); running silent\n", why);
}

// A device that goes away during the run (a sound server restarted, speakers unplugged), or
// that is not there at the start, is looked for again, first after two seconds, then less and
// less often.
constexpr std::int64_t kLookUs = 1000000;
constexpr std::int64_t kFirstRetryUs = 2000000;
constexpr std::int64_t kLongestRetryUs = 60000000;
int opened_rate_hz = 0;
bool lost = false;
bool ever_had = false;  // a device was open since sdl_audio_open: a new one is "back"
std::int64_t next_look_us = 0;
std::int64_t retry_us = 0;
std::int64_t next_try_us = 0;

enum class Opened { yes, no_driver, no_device };

bool is_open() { return device != 0 || alsa_plays; }

// SDL stops a device it has lost (its thread goes on calling for sound, which no one hears);
// the board's ALSA output ends its thread.
bool went_away() {
    return alsa_plays ? alsa_output_lost() : SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
}

// Whether SDL_AUDIODRIVER names a driver this SDL has. One that fails to start may start later:
// the sound server it talks to is not up yet.
bool names_a_driver_sdl_has() {
    const char* named = std::getenv("SDL_AUDIODRIVER");
    if (named == nullptr) return false;
    const std::string list(named);
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            if (SDL_strcasecmp(SDL_GetAudioDriver(i), name.c_str()) == 0) return true;
        }
        at = end + 1;
    }
    return false;
}

// SDL's audio, and the device on it; when not, SDL's reason is left in SDL_GetError. Without a
// driver that can start (none built for this machine, or one named that is not there) no device
// ever comes; a driver that starts and opens no device may open one later, and so may a named
// driver whose sound server is not up yet.
Opened open_device(int rate_hz) {
    // A sound server whose last output went away (or that has none yet) would take SDL down
    // with it, and one that is stopped would hold the board until it goes on: either is looked
    // for again like any device that is not there.
    if (sdl_starts_pulse_first(std::getenv("SDL_AUDIODRIVER"))) {
        switch (look_at_pulse_server()) {
            case PulseServer::no_output:
                SDL_SetError("the sound server has no output");
                return Opened::no_device;
            case PulseServer::silent:
                SDL_SetError("the sound server does not answer");
                return Opened::no_device;
            case PulseServer::other:
                break;
        }
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return names_a_driver_sdl_has() ? Opened::no_device : Opened::no_driver;
    }
    // Every look for a missing device would add ALSA's own lines to the journal again; SDL's
    // reason, in the board's one line, says what they say.
    alsa_quiet();
    const int frames = env_int("MARVILON_AUDIO_FRAMES", 1024, 64, 16384);
    if (SDL_strcmp(SDL_GetCurrentAudioDriver(), "alsa") == 0) {
        // SDL's choice, played without SDL's audio (quitting it ends its thread), on the
        // device SDL would open. One that takes nothing the board can give is left to SDL,
        // which converts.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        const char* name = std::getenv("AUDIODEV");
        std::string why;
        switch (alsa_output_open(name != nullptr ? name : "default", rate_hz, frames, render,
                                 alsa_thread_started, &why)) {
            case AlsaOpened::yes:
                alsa_plays = true;
                return Opened::yes;
            case AlsaOpened::no_device:
                SDL_SetError("%s", why.c_str());
                return Opened::no_device;
            case AlsaOpened::not_playable:
                break;
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Opened::no_device;
    }
    SDL_AudioSpec want{};
    want.freq = rate_hz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(frames);
    want.callback = callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware wants, the mixer stays mono float.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Opened::no_device;
    }
    SDL_PauseAudioDevice(device, 0);
    return Opened::yes;
}

void look_again_later(std::int64_t now) {
    lost = true;
    retry_us = kFirstRetryUs;
    next_try_us = now + retry_us;
}

// The device closed, and SDL's audio with it: a sound server that went away is connected to
// anew when it is opened again.
void close_device() {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        closing = true;
    }
    wake.notify_all();
    if (alsa_plays) {
        alsa_output_close();  // waits for a render or a write still running
        alsa_plays = false;
    } else {
        SDL_CloseAudioDevice(device);  // waits for a callback still running
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device = 0;
    }
    std::lock_guard<std::recursive_mutex> hold(lock);
    closing = false;
}

}  // namespace

// A machine whose speakers are unplugged when the board starts, or whose sound server is not up
// yet, gets its sound once the device is there.
bool sdl_audio_open(int rate_hz) {
    if (is_open() || lost) return true;
    opened_rate_hz = rate_hz;
    const std::int64_t now = machine_now_us();
    switch (open_device(rate_hz)) {
        case Opened::yes:
            ever_had = true;
            next_look_us = now + kLookUs;
            return true;
        case Opened::no_device:
            std::fprintf(stderr,
                         "marvilon: no audio device yet (%s); running silent until there is one\n",
                         SDL_GetError());
            look_again_later(now);
            return true;
        case Opened::no_driver:
            break;
    }
    say_silent(SDL_GetError());
    return false;
}

void sdl_audio_close() {
    lost = false;
    ever_had = false;
    if (is_open()) close_device();
}

void sdl_audio_watch() {
    if (!is_open() && !lost) return;
    const std::int64_t now = machine_now_us();
    if (is_open()) {
        if (now < next_look_us) return;
        next_look_us = now + kLookUs;
        if (!went_away()) return;
        close_device();
        look_again_later(now);
        std::fprintf(stderr,
                     "marvilon: the audio device went away; running silent until it is "
                     "back\n");
        return;
    }
    if (now < next_try_us) return;
    if (open_device(opened_rate_hz) == Opened::yes) {
        lost = false;
        next_look_us = now + kLookUs;
        std::fprintf(stderr, "marvilon: the audio device is %s\n", ever_had ? "back" : "there now");
        ever_had = true;
        return;
    }
    retry_us = std::min(retry_us * 2, kLongestRetryUs);
    next_try_us = now + retry_us;
}

void sdl_audio_lock() { lock.lock(); }

void sdl_audio_unlock() {
    const bool awake = !mixer_asleep();
    lock.unlock();
    if (awake) wake.notify_one();
}
