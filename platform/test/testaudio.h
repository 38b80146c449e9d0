// The audio device of the test machine as tests see it: the rendered mono output, the speaker's
// state and a log of its changes, each at the sample it happened.
#pragma once
#include <cstdint>
#include <vector>

void ta_capture(bool on);                 // keep every rendered frame from now on (or stop)
const std::vector<float>& ta_captured();  // mono frames at audio_rate_hz()
void ta_clear_captured();
std::int64_t ta_frames_rendered();  // since StartWorx opened the device

// The device renders this percentage of the frames the clock makes due (100, the default: all
// of them): below 100 a starved machine whose sound falls behind, 0 a device that stopped
// calling back. Until the next start of the device.
void ta_set_pace(int percent);

bool ta_speaker_on();
int ta_speaker_divisor();  // timer divisor of the tone (1193180 / divisor Hz)
struct TaSpeakerChange {
    std::int64_t frame = 0;  // frames rendered when the change happened
    bool on = false;
    int divisor = 0;
};
const std::vector<TaSpeakerChange>& ta_speaker_log();
void ta_clear_speaker_log();

// Mixes frames of every source into out at once, outside the machine's clock (benchmarks).
void ta_render(float* out, int frames);
