// The real machine's audio device: one SDL2 device that renders the mixer in its callback.
#pragma once

bool sdl_audio_open(int rate_hz);  // false (and one line on stderr): no device, silent
void sdl_audio_close();
// Looks after the device, at most once a second: one that went away is closed, and opened again
// once it can be (one line on stderr each). Called from every pump.
void sdl_audio_watch();
void sdl_audio_lock();
void sdl_audio_unlock();
