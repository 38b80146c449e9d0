// The audio device's rate: what the mixer asks for unless MARVILON_AUDIO_RATE names another,
// and what a sound source assumes until the device has opened.
#pragma once

constexpr int kDeviceRate_hz = 48000;
