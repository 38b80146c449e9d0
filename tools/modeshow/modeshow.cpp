// modeshow: puts each graphics mode of the emulated PC on the screen with text in the three
// character heights, boxes and lines, then dissolves it; a check of the window and the fonts.
//   MARVILON_WINDOW=1 modeshow      (a key moves on to the next mode at once)
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"
#include "tools/cli.h"

namespace {

// Waits up to the ticks given; false when a key was pressed (it is taken).
bool hold(int ticks) {
    for (int i = 0; i < ticks; ++i) {
        if (con_kbhit()) {
            con_getch();
            return false;
        }
        fg_waitfor(1);
    }
    return true;
}

void show(int mode) {
    fg_setmode(mode);
    const int maxx = fg_getmaxx();
    const int maxy = fg_getmaxy();

    // A band of the default palette along the bottom, one column per entry.
    for (int c = 0; c < 256; ++c) {
        fg_setcolor(c);
        const int x1 = c * (maxx + 1) / 256;
        const int x2 = (c + 1) * (maxx + 1) / 256 - 1;
        fg_rect(x1, x2, maxy - 15, maxy);
    }
    fg_setcolor(15);
    fg_box(0, maxx, 0, maxy);
    fg_setcolor(12);
    fg_move(0, 0);
    fg_draw(maxx, maxy - 16);
    fg_setcolor(10);
    fg_move(maxx, 0);
    fg_draw(0, maxy - 16);

    char title[64];
    std::snprintf(title, sizeof title, "MODE %d: %d X %d", mode, maxx + 1, maxy + 1);
    const int heights[] = {8, 14, 16};
    int y = 12;
    fg_justify(-1, 0);
    for (int h : heights) {
        fg_fontsize(h);
        char line[64];
        std::snprintf(line, sizeof line, "%d rows: PRESS ESCAPE", h);
        fg_setcolor(4);
        fg_rect(8, 8 + 8 * static_cast<int>(std::strlen(line)) + 32, y - h, y + h);
        fg_setcolor(14);
        fg_move(24, y);
        fg_print(line, static_cast<int>(std::strlen(line)));
        y += 2 * h + 6;
    }
    fg_fontsize(16);
    fg_justify(-1, -1);
    fg_setcolor(15);
    fg_move(8, y + 8);
    fg_print(title, static_cast<int>(std::strlen(title)));
    fg_setcolor(11);
    fg_move(8, y + 26);
    const char sample[] = "abc xyz 0123 !?@ \x82\x84\xC9\xCD\xBB\xDB";
    fg_print(sample, static_cast<int>(sizeof sample - 1));

    if (!hold(36)) return;  // about two seconds
    fg_setcolor(1);
    fg_fadeout(0);
    hold(9);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolCli cli = {"modeshow",
                         "usage: modeshow\n"
                         "  shows each graphics mode with text, boxes and lines, then dissolves\n"
                         "  it; a key moves on to the next mode (MARVILON_WINDOW=1: a window)\n"};
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc != 1) return tool_usage_error(cli, "takes no arguments");
    machine_start_real();
    const int oldmode = fg_getmode();
    int shown = 0;
    const int modes[] = {19, 22, 25};
    for (int mode : modes) {
        if (!(mode == 25 ? fg_svgainit(1) : fg_testmode(mode, 1))) {
            con_printf("mode %d: cannot be shown here\n", mode);
            continue;
        }
        show(mode);
        ++shown;
    }
    fg_setmode(oldmode);
    fg_reset();
    con_printf("modeshow: %d of 3 modes shown\n", shown);
    return shown == 3 ? 0 : 1;
}
