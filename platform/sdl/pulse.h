// A look at the PulseAudio server (or PipeWire's stand-in for it) before SDL's PulseAudio
// driver starts on it.
#pragma once

// True when a sound server answers and has no output at all: no sink, so no default sink and
// no default source. SDL 2.26's PulseAudio driver copies those two names as it starts and
// crashes when the server has none, so SDL's audio is not started then. False otherwise: no
// server, no libpulse, one that does not answer within a moment, or one with an output.
bool pulse_server_has_no_output();

// Whether SDL would start its PulseAudio driver first with this SDL_AUDIODRIVER (null: unset):
// unset or empty it tries PulseAudio first; a list tries its names in turn.
bool sdl_starts_pulse_first(const char* audiodriver);
