// The test machine: stands in for SDL2, the terminal and the audio device in tests. A virtual
// clock advanced by waits and idle polls, a script of keys each due at a tick, and direct
// access to the framebuffer, the palette and an 80 x 25 text grid.
#pragma once
#include <cstdint>
#include <string>

struct TmOptions {
    std::int32_t start_tick = 0;  // fg_getclock() at start (ticks since midnight)
    bool display = true;          // a window can be made: fg_svgainit / fg_testmode answer
    bool svga = true;             // mode 25 available (fg_svgainit)
    bool audio = true;            // an audio device opens at StartWorx
    bool fm = true;               // the FM synthesiser answers
};

void tm_start(const TmOptions& options = {});  // a fresh machine in text mode 3
void tm_stop();
bool tm_active();  // the test machine is the current machine
const TmOptions& tm_options();

// Keys: each due when the virtual clock reaches at_tick (-1: at once), in script order.
void tm_key(int ascii, int scan = 0, std::int32_t at_tick = -1);
void tm_type(const char* text, std::int32_t at_tick = -1);  // printable keys, \n or \r Enter
void tm_line(const char* line);  // the next line con_gets reads (without line end)
int tm_keys_left();              // keys in the script not yet read
// Blocking reads that found no key could ever come (script empty): each gave Enter.
int tm_starved_reads();

// Ticks since the test machine's midnight: fg_getclock() until midnight, then counting on
// (not wrapped), the count that tm_key's at_tick is compared with.
std::int32_t tm_ticks();
void tm_advance_ticks(std::int32_t ticks);  // virtual time passes; due keys reach the queue

// Screen of the current mode.
int tm_width();
int tm_height();
const unsigned char* tm_framebuffer();  // tm_width() * tm_height() colour indices, row order
unsigned char tm_pixel(int x, int y);
const unsigned char* tm_palette();  // 768 bytes, 6-bit red, green, blue per entry
bool tm_dump_png(const char* path);
int tm_window_opens();  // graphics modes set so far (windows opened)
// Called at every poll of the machine, where a real one shows a changed screen (null: nothing).
void tm_on_poll(void (*hook)());

// Console.
const std::string& tm_stdout();  // every byte written to standard output
char tm_text_char(int column, int row);  // from 1
int tm_text_fg(int column, int row);
int tm_text_bg(int column, int row);
std::string tm_text_row(int row);  // 80 characters
int tm_cursor_column();
int tm_cursor_row();
