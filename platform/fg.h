// The graphics kit of the emulated PC: display modes, palette, drawing, text in the adapter's
// font, the dissolve, key reads, the clock and the PC speaker. Integers hold 16-bit values.
#pragma once
#include <cstdint>

// Display modes: 3 = the 80 x 25 colour text mode found at start; 19 = 320 x 200,
// 22 = 320 x 240, 25 = 640 x 480, each with 256 colours.
int fg_getmode();
void fg_setmode(int mode);    // clears to colour 0, default palette, position (0, 0), colour 0,
                              // justification (-1, -1); the 4096-byte image buffer comes back
int fg_svgainit(int method);  // nonzero: an extended adapter is ready for mode 25
int fg_testmode(int mode, int pages);  // nonzero if mode can be shown
int fg_getmaxx();
int fg_getmaxy();

void fg_setcolor(int color);
int fg_getcolor();
void fg_move(int x, int y);
int fg_getxpos();
int fg_getypos();
void fg_rect(int x1, int x2, int y1, int y2);  // filled, inclusive
void fg_box(int x1, int x2, int y1, int y2);   // 1-pixel outline, inside unchanged
void fg_draw(int x, int y);    // line from the position, clipped; position ends there
void fg_fontsize(int height);  // 8, 14 or 16; other heights are ignored
void fg_justify(int xjust, int yjust);
void fg_print(const char* text, int n);                      // first n characters at the position
void fg_getrgb(int color, int* red, int* green, int* blue);  // 6-bit components
void fg_fadeout(int delay);                                  // dissolve the screen to the colour
void fg_reset();  // clears a text screen; nothing in graphics

void fg_getkey(unsigned char* key, unsigned char* aux);  // waits: (ASCII, 0) or (0, scan code)
std::int32_t fg_getclock();                  // ticks since midnight, 1193180 / 65536 per second
void fg_waitfor(int ticks);                  // returns once the count has advanced ticks
void fg_sound(int frequency_hz, int ticks);  // PC speaker tone (platform/kit/audio)

// What the picture display needs of the screen: one row of colour indices at (x, y), the 256
// palette entries from 6-bit red, green, blue triples (768 bytes, entry 0 first), and the count
// of fg_setmode calls so far (the image buffer comes back with each).
void fg_putrow(const unsigned char* pixels, int n, int x, int y);
void fg_setdacs(const unsigned char* rgb6);
std::uint32_t fg_setmode_count();
