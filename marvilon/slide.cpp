// The slide step and its caption colours.
#include "marvilon/slide.h"

#include <cstdio>

#include "imagelib/fgi.h"
#include "marvilon/random.h"
#include "marvilon/songs.h"
#include "msgbox2/msgbox2.h"
#include "platform/console.h"
#include "platform/fg.h"

namespace {

const char caption[] = "PRESS ESCAPE TO LEAVE A MESSAGE";

std::int16_t musebuff[200] = {};  // one speaker song, 100 pairs

slide_hook dissolve_hook = nullptr;

// Where the caption goes: away from the picture, in the quarter of the screen the picture
// leaves free, as far as a 320 x 200 picture placed at py leaves one.
int caption_y(int py, int maxy) {
    int three_quarters = (maxy * 3) / 4;
    if (py > three_quarters) return random_in(three_quarters);
    if (py > maxy / 2) return random_in(maxy / 2);
    if (py > maxy / 4) return random_in(maxy / 4);
    return random_in(maxy / 4) + three_quarters - 64;
}

}  // namespace

int slide(int handle, int maxx, int maxy, int textht, int messflag, const char* message,
          int museflag, std::int16_t* museindex, int* oldpic, int* fore, int* back) {
    int newpic = random_in(10);
    while (newpic == *oldpic) newpic = random_in(10);
    *oldpic = newpic;

    int px = random_in(maxx - 319);
    int py = random_in(maxy - 199);
    fg_move(px, py);

    char name[16] = {};
    std::snprintf(name, sizeof name, "talvir%d.pcx", newpic);
    if (fgi_showpcx(name, 2, handle) != 0) return 1;

    fg_fontsize(textht);

    int cx = random_in(maxx / 8);
    int cy = caption_y(py, maxy);

    getcolors(fore, back);

    msgbox2(caption, cx, cy, textht * 2, *fore, *back);
    if (messflag) msgbox2(message, cx, cy + textht * 2, textht * 2, *fore, *back);

    if (museflag) {
        playsong(handle, museindex, musebuff);
    } else {
        for (int i = 0; i < 10; ++i) {
            if (con_kbhit()) break;
            fg_waitfor(9);
        }
    }

    if (dissolve_hook != nullptr) dissolve_hook();
    fg_setcolor(0);
    fg_fadeout(0);
    return 0;
}

void slide_set_dissolve_hook(slide_hook hook) { dissolve_hook = hook; }

void getcolors(int* bright, int* dark) {
    int best_bright = 0;
    int best_dark = 120;
    // Entries below the random start are never looked at, so one picture's captions vary.
    for (int entry = random_in(127); entry <= 255; ++entry) {
        int red = 0, green = 0, blue = 0;
        fg_getrgb(entry, &red, &green, &blue);
        int score = red + green + blue;
        if (score > best_bright) {
            best_bright = score;
            *bright = entry;
        }
        if (score < best_dark) {
            best_dark = score;
            *dark = entry;
        }
    }
}
