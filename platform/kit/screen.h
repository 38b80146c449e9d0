// The screen of the emulated adapter as the machines that show it see it.
#pragma once
#include <cstdint>

int screen_width();  // of the current mode; 80 x 25 cells in text mode
int screen_height();
bool screen_is_graphics();
const unsigned char* screen_pixels();   // width * height colour indices
const unsigned char* screen_palette();  // 768 bytes, 6-bit
std::uint64_t screen_generation();      // changes whenever pixels or palette change
// Counts the calls of fg_setmode; the image library puts its 4096-byte buffer back when this
// has changed since its buffer was installed.
std::uint32_t screen_mode_changes();
// Back to the state of a machine just switched on (text mode 3, default palette, no window);
// a fresh machine starts from it.
void screen_reset();
