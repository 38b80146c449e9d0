// One slide of the show: a random picture at a random place, the caption boxes in colours of
// its palette, the interval, and the dissolve to colour 0.
#pragma once
#include <cstdint>

// Draws one slide on the run state it is given; oldpic, museindex, fore and back carry over to
// the next slide. 0 when the slide ran to its end; nonzero when its picture could not be shown
// (the slide then ends at once, before the captions).
int slide(int handle, int maxx, int maxy, int textht, int messflag, const char* message,
          int museflag, std::int16_t* museindex, int* oldpic, int* fore, int* back);

// For tests: called on every slide just before its dissolve, when the slide is complete on the
// screen. Null: none.
using slide_hook = void (*)();
void slide_set_dissolve_hook(slide_hook hook);

// The caption colours: bright becomes the brightest and dark the darkest palette entry from a
// random start on; an output no entry beats keeps the caller's value.
void getcolors(int* bright, int* dark);
