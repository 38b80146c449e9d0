// The real machine's audio device: one SDL2 device, mono float at the mixer's rate, whose
// callback renders the mixer.
#include "platform/sdl/audio.h"

#include <SDL.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/kit/audio/mixer.h"
#include "platform/kit/env.h"
#include "platform/machine.h"

namespace {

SDL_AudioDeviceID device = 0;
// The audio lock is ours, not SDL's: the callback holds SDL's own lock while it sleeps.
std::recursive_mutex lock;
std::condition_variable_any wake;
bool closing = false;

// SDL2 calls a paused device's thread on at the buffer rate all the same. So while the mixer
// sleeps the callback waits here instead, and the thread costs nothing until a sound starts.
// What it rendered last was silence, so the output goes quiet and comes back without a click.
void callback(void*, Uint8* stream, int len) {
    const int frames = len / static_cast<int>(sizeof(float));
    std::unique_lock<std::recursive_mutex> hold(lock);
    wake.wait(hold, [] { return !mixer_asleep() || closing; });
    mixer_sync(machine_now_us(), frames);
    mixer_render(reinterpret_cast<float*>(stream), frames);
}

void say_silent(const char* why) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "marvilon: no audio device (%s); running silent\n", why);
}

}  // namespace

bool sdl_audio_open(int rate_hz) {
    if (device != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        say_silent(SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = rate_hz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(env_int("MARVILON_AUDIO_FRAMES", 1024, 64, 16384));
    want.callback = callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to what the hardware wants, the mixer stays mono float.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        say_silent(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void sdl_audio_close() {
    if (device == 0) return;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        closing = true;
    }
    wake.notify_all();
    SDL_CloseAudioDevice(device);  // waits for a callback still running
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device = 0;
    std::lock_guard<std::recursive_mutex> hold(lock);
    closing = false;
}

void sdl_audio_lock() {
    if (device != 0) lock.lock();
}

void sdl_audio_unlock() {
    if (device == 0) return;
    const bool awake = !mixer_asleep();
    lock.unlock();
    if (awake) wake.notify_one();
}
