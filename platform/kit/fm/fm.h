// The FM source as the mixer sees it: an emulated OPL2 with the MIDI sequencer in front of it.
#pragma once

void fm_device_opened(int rate_hz);       // the audio device opened at this rate
void fm_device_closed();
// Adds `frames` mono samples (about -1..1 full scale) of the sequencer and synthesiser to out.
// Called with the audio lock held.
void fm_render_add(float* out, int frames);
