// The caption box of a slide: the text in the character height selected before the call, on a
// box that leaves 16 pixels on either side of it.
#include "msgbox2/msgbox2.h"

#include <cstring>

#include "platform/fg.h"

void msgbox2(const char* text, int x, int y, int height, int fore, int back) {
    int length = static_cast<int>(std::strlen(text));
    int width = length * 8 + 32;

    fg_justify(-1, 0);
    fg_setcolor(back);
    fg_rect(x, x + width, y, y + height);
    fg_setcolor(fore);
    fg_move(x + 16, y + height / 2);
    fg_print(text, length);
}
