// A look at the PulseAudio server (or PipeWire's stand-in for it) before SDL's PulseAudio
// driver starts on it.
#pragma once

enum class PulseServer {
    other,      // none there, no libpulse, or one with an output: SDL's driver may start
    no_output,  // no sink, so no default sink or source
    silent,     // it took the connection and gave no answer (a stopped or hung server)
};

// SDL 2.26's PulseAudio driver copies the server's default sink and source names as it starts
// and crashes when the server has none; on a server that does not answer it waits as long as
// the server does, in the board's own thread. In both cases SDL's audio is not started.
PulseServer look_at_pulse_server();

// Whether SDL would start its PulseAudio driver first with this SDL_AUDIODRIVER (null: unset):
// unset or empty it tries PulseAudio first; a list tries its names in turn.
bool sdl_starts_pulse_first(const char* audiodriver);
