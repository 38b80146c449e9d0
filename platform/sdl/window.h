// The window that shows the screen (SDL2), and its pure parts: how a key pressed in it becomes
// a key of the emulated PC's queue, and how the screen becomes 32-bit pixels. The pure parts
// are checked and measured without a window; the SDL key codes and modifier bits are passed as
// plain ints.
#pragma once
#include <cstdint>

#include "platform/kit/keyboard.h"

bool display_can_open();                   // a window can be made (a display is there)
void display_open(int width, int height);  // a graphics mode was set: open or resize
void display_close();                      // the text mode was restored
bool display_is_open();
void display_poll_events();  // keys into the key queue, a close requests quit
// Waits until a window event or the timeout, and for input on also_fd too when it is 0 or more.
// Returns what the wait found on also_fd (poll's revents, 0 for nothing), or -1 when the wait
// did not look at it.
int display_wait_event(std::int64_t timeout_us, int also_fd = -1);
void display_present();          // shows the screen if it changed and a frame is due
bool display_present_pending();  // a changed screen waits for its frame

// For a key-down event: true and the (ASCII, scan) key when the press stands for a key by
// itself (Escape, Enter, Backspace, Tab, arrows and the other extended keys, function keys,
// Ctrl + letter). Printable keys give false: they arrive as text, so the keyboard layout and
// Shift are respected. Modifier keys alone give false.
bool sdl_key_to_dos(int sdl_keycode, int sdl_mod, Key* out);

// For a text event (UTF-8): the printable ASCII characters in it, at most max_keys; returns
// how many were written. Other characters are dropped: the board takes only ASCII text.
int sdl_text_to_dos(const char* utf8, Key* out, int max_keys);

// The 256 palette entries (6-bit red, green, blue) as opaque ARGB8888 pixels.
void display_palette_lut(const unsigned char* rgb6, std::uint32_t* lut);
// w x h colour indices through the table into rows of 32-bit pixels pitch_bytes apart.
void display_convert(const unsigned char* pixels, int w, int h, const std::uint32_t* lut, void* out,
                     int pitch_bytes);
// Where every mode is shown in a window of out_w x out_h: the largest 4:3 rectangle, centred
// (the rest stays black).
void display_letterbox(int out_w, int out_h, int* x, int* y, int* w, int* h);

// The window while one is open (null otherwise), for checks of what it shows.
struct SDL_Window;
SDL_Window* display_sdl_window();
