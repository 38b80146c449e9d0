// The one seam between the kit and a machine: a table of operations that a backend fills and
// installs once at start-up. The kit calls only through it and never asks which machine it
// runs on.
#pragma once
#include <cstdint>

struct MachineBackend {
    // ---- clock ----
    std::int64_t (*now_us)();             // monotonic machine time
    std::int64_t (*since_midnight_us)();  // local time of day; may count on past midnight
    std::int64_t (*calendar_seconds)();   // seconds since 1970 (the seed of a run)

    // ---- time passing ----
    // Takes what input there is into the key queue and shows a changed screen.
    void (*poll)();
    // Lets up to us of machine time pass, ended early by input, then polls again.
    void (*wait_us)(std::int64_t us);
    // A blocking key read found the queue empty: time passes until a key may have come. False
    // when none ever can (the read then answers Enter).
    bool (*await_key)();
    // How long one key test of a loop of tests back to back yields, after polling_us of them.
    int (*key_test_yield_ms)(std::int64_t polling_us);

    // ---- display ----
    bool (*display_possible)();                   // modes 19 and 22 can be shown
    bool (*svga_possible)();                      // mode 25 can be shown
    void (*display_open)(int width, int height);  // a graphics mode was set
    void (*display_close)();                      // the text mode was restored

    // ---- console ----
    void (*console_direct)(const char* text, int fg, int bg);  // at the cursor, in colours
    void (*console_stdout)(const char* bytes, int n);          // standard output
    void (*console_clear)(int fg, int bg);                     // cursor to (1, 1)
    void (*console_goto)(int column, int row);                 // inside 80 x 25
    // Reads a line into buf (at most size - 1 characters, always terminated, no line end);
    // false at end of input.
    bool (*console_read_line)(char* buf, int size);
    void (*console_discard_input)();

    // ---- audio device ----
    // Opens the device at rate_hz; it renders by calling mixer_render. False: no device (the
    // kit then runs silent).
    bool (*audio_open)(int rate_hz);
    void (*audio_close)();
    void (*audio_lock)();  // the device's render is not running while locked
    void (*audio_unlock)();
    // Renders up to the machine's present time, for a device that is not clocked by hardware.
    void (*audio_catch_up)();
    bool (*fm_answers)();  // the FM synthesiser is there
    // Told of every change of the speaker's tone as the program makes it; may be null.
    void (*speaker_changed)(bool on, int divisor);

    // ---- ending ----
    // Waits until fd takes a write, at most ms milliseconds; false when it took none (an output
    // nobody reads). Async-signal-safe. Null: every output takes one.
    bool (*output_takes)(int fd, int ms);
};

// Installs the machine (null: the bare machine of a tool that started none: the host's clock,
// sleeping waits, plain standard output, no display, no keys, no sound). The table must
// outlive its use.
void machine_install(const MachineBackend* backend);
const MachineBackend& machine();
// The bare machine's operations, for a backend that keeps some of them.
const MachineBackend& bare_machine();
