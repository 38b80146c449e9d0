// The real machine's audio device: one SDL2 device that renders the mixer in its callback.
#pragma once

// False (and one line on stderr) when no audio driver starts: silent for good. A driver that
// opens no device yet is true, silent until sdl_audio_watch finds the device.
bool sdl_audio_open(int rate_hz);
void sdl_audio_close();
// Looks after the device, at most once a second: one that went away is closed, and one that is
// missing is opened once it can be (one line on stderr each). Called from every pump.
void sdl_audio_watch();
void sdl_audio_lock();
void sdl_audio_unlock();
