// The emulated PC as a whole: the real machine's start, its clock, and how the program is
// ended from outside.
#pragma once
#include <cstdint>

// Starts the real machine: the terminal in the console, SDL2 for windows and audio. Installs
// the handlers that restore the terminal on every way out. Called once by main.
void machine_start_real();

// Monotonic time of the machine in microseconds (a machine may keep a virtual clock).
std::int64_t machine_now_us();
// Time of day and calendar time, from the same clock as fg_getclock.
void machine_time_of_day(int* hour, int* minute, int* second);
std::int64_t machine_calendar_seconds();

// Every wait and poll of the kit calls this: pumps window events and terminal input into the
// key queue, presents a changed screen, then yields up to idle_ms (0: does not yield), also
// with a key waiting. On a virtual clock it advances the clock instead of sleeping.
void machine_pump(int idle_ms);

// Ending from outside (SIGTERM, SIGINT, SIGHUP, SIGQUIT and the like, the window closed, the
// display gone): the next pump runs the quit hook (a note being typed is saved), then exits
// with the given status; atexit handlers close the sound kit, the window and restore the
// terminal.
using machine_quit_hook = void (*)();
// Whether fd takes a write within ms milliseconds, for what is written as the program ends: an
// output that takes nothing (a full pipe nobody reads, a terminal that stopped reading) would
// hold the program there for ever. Async-signal-safe.
bool machine_output_takes(int fd, int ms);
void machine_set_quit_hook(machine_quit_hook hook);  // null: none
void machine_request_quit(int status);               // safe from a signal handler
