// A mono 16-bit WAV file of float samples (about -1..1, clipped), for listening checks.
#pragma once
#include <vector>

bool wav_write_mono16(const char* path, const std::vector<float>& samples, int rate_hz);
