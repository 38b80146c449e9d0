// The terminal the real machine runs in, as its console and keyboard: raw mode for key reads,
// canonical mode with echo for line input, ANSI colours and cursor moves, and the old modes
// back on every way out.
#pragma once
#include <cstdint>

void terminal_start();    // raw mode when stdin is a terminal; remembers the old modes
void terminal_restore();  // back to the modes found at start; async-signal-safe
void terminal_resume();   // raw mode again after a stop; async-signal-safe
// Waits until fd takes a write, at most ms milliseconds, again after a signal; false when it
// took none in that time (a full pipe nobody reads, a terminal that stopped). Async-signal-safe.
bool terminal_wait_writable(int fd, int ms);
bool terminal_input_is_tty();
bool terminal_output_is_tty();
bool terminal_output_is_ansi();  // a terminal that takes colour and cursor sequences
bool terminal_output_adds_cr();  // the output terminal's modes turn LF into CR LF
bool terminal_input_ended();     // stdin is at end of input: no key can come from it
// Reads what the terminal has (without blocking) into the key queue; flushes a lone Escape
// once it has stood alone long enough.
void terminal_pump();
// The same for the pumps of a wake-up, which come one after another: within 2 ms of a look
// that found nothing the terminal is not looked at again (a wait on it ends that span). A
// read that must take every key typed so far, as a line input's, calls terminal_pump().
void terminal_pump_if_due();
// Waits up to timeout_us for terminal input (or the Escape timeout); sleeps when there is no
// terminal input to wait for.
void terminal_wait(std::int64_t timeout_us);
// The terminal's part in a wait on other sources as well, such as the window's: the
// descriptor to wait on for input (-1 when there is none to wait for), with *timeout_us
// shortened so a lone Escape is flushed in time. Afterwards terminal_waited(what the wait
// found on it: poll's revents, or -1 when it was not looked at): a wait that found nothing
// counts as a look, so the pumps of the wake-up do not look again.
int terminal_wait_source(std::int64_t* timeout_us);
void terminal_waited(int revents);
void terminal_discard_input();  // tcflush and the decoder's pending bytes
// Line input with the terminal's own editing: canonical mode with echo for the read. Appends
// to buf (already holding len characters) up to size - 1; false at end of input with nothing
// in the line (characters without a line end before it are the last line).
bool terminal_read_line(char* buf, int size, int len);
void terminal_write(const char* bytes, int n);  // all of it to stdout, flushed

// DOS colour numbers 0-15 to the ANSI SGR codes of text (30-37, 90-97) and background
// (40-47, 100-107).
int ansi_fg(int dos_color);
int ansi_bg(int dos_color);

// The console operations of the real machine, on the terminal.
void term_console_direct(const char* text, int fg, int bg);
void term_console_stdout(const char* bytes, int n);
void term_console_clear(int fg, int bg);
void term_console_goto(int column, int row);
bool term_console_read_line(char* buf, int size);
void term_console_discard_input();
