// The run driver: the whole life of one run, from command line to trailer.
#pragma once

// The program's main on the current machine; the exit status.
int marvilon_main(int argc, char** argv);

// For tests: called once at the end of a run, just before the farewell cue, when the display,
// the library and the music have been closed and the sound kit not yet. Null: none.
using run_hook = void (*)();
void run_set_farewell_hook(run_hook hook);
