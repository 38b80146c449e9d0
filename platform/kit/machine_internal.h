// Seams between the machine's own files in platform/kit: the terminal, the byte decoder, the
// key waits and the test machine's clock, script and text grid. Not for the core folders.
#pragma once
#include <cstdint>

#include "platform/kit/keyboard.h"

// ---- clock ----
// The PC timer: 1193180 / 65536 ticks per second; the BIOS count wraps at midnight.
constexpr std::int32_t kTicksPerDay = 1573040;
std::int64_t ticks_to_us(std::int64_t ticks);  // start of that tick (rounded up)
std::int64_t us_to_ticks(std::int64_t us);     // whole ticks in us

// ---- terminal (real machine) ----
void terminal_start();    // raw mode when stdin is a terminal; remembers the old modes
void terminal_restore();  // back to the modes found at start; async-signal-safe
void terminal_resume();   // raw mode again after a stop; async-signal-safe
bool terminal_input_is_tty();
bool terminal_output_is_tty();
bool terminal_input_ended();  // stdin is at end of input: no key can come from it
// Reads what the terminal has (without blocking) into the key queue; flushes a lone Escape
// once it has stood alone long enough.
void terminal_pump();
// Waits up to timeout_ms for terminal input (or the Escape timeout); sleeps when there is no
// terminal input to wait for.
void terminal_wait(int timeout_ms);
void terminal_discard_input();  // tcflush and the decoder's pending bytes
// Line input with the terminal's own editing: canonical mode with echo for the read. Appends
// to buf (already holding len characters) up to size - 1; false at end of input.
bool terminal_read_line(char* buf, int size, int len);
void terminal_write(const char* bytes, int n);  // all of it to stdout, flushed

// ---- terminal byte decoder (pure) ----
struct TermDecoder {
    unsigned char pending[16] = {};  // an escape sequence read so far
    int length = 0;
    bool swallowing = false;  // an overlong sequence: drop bytes up to its final byte
    bool after_cr = false;    // an LF right after a CR is the same line end
};
// Decodes one byte; writes at most 2 keys to out and returns how many.
int term_decode_byte(TermDecoder* decoder, unsigned char byte, Key* out);
// A lone Escape (or an unfinished sequence) timed out or input ended: returns the keys it
// stands for (at most 2), and the decoder is empty again.
int term_decode_flush(TermDecoder* decoder, Key* out);
bool term_decode_pending(const TermDecoder* decoder);

// DOS colour numbers 0-15 to the ANSI SGR codes of text (30-37, 90-97) and background
// (40-47, 100-107).
int ansi_fg(int dos_color);
int ansi_bg(int dos_color);

// ---- key waits ----
// A key for a blocking read: false when no key can ever come (then the read gives Enter).
bool kbd_wait(Key* key);
int kbd_free_slots();  // room left in the queue
int kbd_queued();      // keys in the queue

// ---- console ----
void console_reset();  // normal colours again (the test machine's start)

// ---- machine ----
void machine_check_quit();          // runs the quit when one was requested
void machine_select_test(bool on);  // the test machine becomes (or stops being) the machine

// ---- test machine ----
std::int64_t tm_now_us();
void tm_idle_us(std::int64_t us);           // virtual time passes
void tm_release_due_keys();                 // script keys whose tick has come go to the queue
bool tm_next_due_tick(std::int64_t* tick);  // the next key of the script (unwrapped tick)
void tm_count_starved();
void tm_jump_to_tick(std::int64_t tick);  // unwrapped ticks since the test machine's midnight
std::int64_t tm_unwrapped_ticks();
const char* tm_take_line();  // the next scripted line, or null
void tm_note_screen();       // follows the screen's mode changes (window count)

// Text grid of the test machine's console.
void tm_grid_reset();
void tm_grid_clear(int bg);
void tm_grid_goto(int column, int row);
// One character at the cursor: CR, LF (as CR LF), tab and backspace move it. fg < 0 (standard
// output) keeps the colours in the cells.
void tm_grid_put(int ch, int fg, int bg);
void tm_stdout_append(const char* bytes, int n);
