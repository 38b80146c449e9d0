// Seams between the test machine's own files: its virtual clock and its audio device.
#pragma once
#include <cstdint>

std::int64_t tm_now_us();  // virtual time since tm_start

// The audio device of the test machine: a memory sink rendered up to the virtual clock.
bool tm_audio_open(int rate_hz);
void tm_audio_close();
void tm_audio_catch_up();
void tm_speaker_changed(bool on, int divisor);
