// The note editor: a 200 x 200 sticky note in the middle of the screen that a visitor types
// on, with its own cursor, wrapping and rubout, closed by Escape, a full note or the time
// limit, and saved to "mess" + num + ".txt".
#include "postit/postit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"
#include "postit/notefile.h"

namespace {

constexpr int kMaxChars = 399;
constexpr int kLineChars = 24;
constexpr std::int64_t kLimitSeconds = 303;
constexpr unsigned char kLeftArrowScan = 75;
// The longest a change of the text waits before it is in the recovery file.
constexpr std::int64_t kRecoveryUs = 2000000;

// The note being typed, where the quit hook can reach it.
struct Note {
    char message[kMaxChars + 1] = {};
    int n = 0;
    char ttext[8] = {};
    int num = 0;
    bool changed = false;       // the text changed since the recovery file was last written
    bool recovery = false;      // a recovery file of this note is on the disk
    bool tried = false;         // a write of the recovery file was tried
    std::int64_t tried_us = 0;  // when the last one was (it may have failed: a full disk)
};
Note note;
postit_view_hook view_hook = nullptr;
postit_recovery_hook recovery_hook = nullptr;

// The time stamp line of the note file for the time of day now.
void stamp_now(char* ttext, std::size_t size) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    machine_time_of_day(&hour, &minute, &second);
    std::snprintf(ttext, size, " %2u:%2u\n", static_cast<unsigned>(hour) % 100u,
                  static_cast<unsigned>(minute) % 100u);
}

// The time the note has been open, counted on the machine's steady time: the tick count of
// the day restarts at midnight and follows every change of the wall clock (summer time, a
// clock set back), which would close a note at once or keep it open. The note looks at the
// clock many times a second; a longer span between two looks is the machine held up (the
// process stopped, a laptop's lid closed, a long stall), when nobody could type, and counts
// only as that second: the keys typed meanwhile still go into the note.
constexpr std::int64_t kHeldUpUs = 1000000;

struct NoteClock {
    std::int64_t last_us = 0;
    std::int64_t open_us = 0;
};

void start_clock(NoteClock* clock) {
    clock->last_us = machine_now_us();
    clock->open_us = 0;
}

// Whether the note has been open longer than its limit, in the PC's ticks (1193180 / 65536
// Hz).
bool time_is_up(NoteClock* clock) {
    const std::int64_t now = machine_now_us();
    clock->open_us += std::clamp<std::int64_t>(now - clock->last_us, 0, kHeldUpUs);
    clock->last_us = now;
    const std::int64_t open_ticks = clock->open_us * 1193180 / (std::int64_t{65536} * 1000000);
    return open_ticks / 18 > kLimitSeconds;
}

// While the note is open, the text so far goes to the recovery file, with the time of the
// write as its stamp, at most every two seconds after a change: a kill -9 or a power cut then
// loses at most those two seconds of typing.
void keep_recovery() {
    if (!note.changed) return;
    const std::int64_t now = machine_now_us();
    if (note.tried && now - note.tried_us < kRecoveryUs) return;
    note.tried = true;
    note.tried_us = now;
    char ttext[sizeof note.ttext] = {};
    stamp_now(ttext, sizeof ttext);
    note.message[note.n] = '\0';
    if (notefile_save_recovery(note.num, notefile_bytes(note.message, note.n, ttext)) != 0) {
        return;  // tried again two seconds later
    }
    note.changed = false;
    note.recovery = true;
    if (recovery_hook != nullptr) recovery_hook();
}

// Saves the note as it stands; one it cannot save stays in memory for the replay, and its
// recovery file, brought up to date where that still works, stays on the disk for the next
// start.
void save_note() {
    note.message[note.n] = '\0';
    std::string bytes = notefile_bytes(note.message, note.n, note.ttext);
    if (notefile_save(note.num, bytes) == 0) {
        notefile_forget(note.num);
        notefile_remove_recovery(note.num);
    } else {
        notefile_keep(note.num, bytes);
        if (note.changed || note.recovery) notefile_save_recovery(note.num, bytes);
    }
    note.changed = false;
    note.recovery = false;
}

// The program is ended from outside while a visitor types: the note is not lost.
void save_on_quit() { save_note(); }

void draw_cursor(int xt, int yt, int color) {
    fg_setcolor(color);
    fg_box(xt, xt + 8, yt - 7, yt);
}

}  // namespace

void postit(int num) {
    note = Note{};
    note.num = num;
    stamp_now(note.ttext, sizeof note.ttext);

    int x = (fg_getmaxx() - 200) / 2;
    int y = (fg_getmaxy() - 200) / 2;
    fg_fontsize(8);
    fg_justify(-1, -1);

    int ylw = 0;
    int blk = 0;
    colors(&ylw, &blk);

    fg_setcolor(ylw);
    fg_rect(x, x + 199, y, y + 199);
    fg_setcolor(blk);
    fg_move(x + 180, y + 200);
    fg_draw(x + 200, y + 180);
    fg_move(x + 5, y + 10);
    fg_print("Press 'ESC' to return", 21);
    fg_move(x + 5, y + 20);
    fg_print("(5 min. time limit)", 19);

    machine_set_quit_hook(save_on_quit);
    NoteClock clock;
    start_clock(&clock);
    int xt = x + 5;
    int yt = y + 30;
    int count = 0;
    char word[kLineChars] = {};

    while (note.n < kMaxChars) {
        draw_cursor(xt, yt, blk);
        bool timed_out = false;
        while (!con_kbhit()) {
            if (time_is_up(&clock)) {
                timed_out = true;
                break;
            }
            keep_recovery();
        }
        if (timed_out) break;

        unsigned char key = 0;
        unsigned char aux = 0;
        fg_getkey(&key, &aux);
        const int n_before = note.n;
        draw_cursor(xt, yt, ylw);

        if (key == 8 || (key == 0 && aux == kLeftArrowScan)) {
            if (note.n > 0) {
                note.n--;
                if (count > 0) count--;
                // At the start of a line the cursor goes to the last column of the line
                // above, whatever that line holds, as it always did.
                if (xt < x + 13 && yt > y + 35) {
                    xt = x + 189;
                    yt -= 10;
                } else if (xt > x + 5) {
                    xt -= 8;
                }
                fg_setcolor(ylw);
                fg_rect(xt, xt + 8, yt - 8, yt);
                draw_cursor(xt, yt, blk);
                fg_move(xt, yt);
            }
        } else if (key == 27) {
            break;
        } else if (key == 13) {
            if (yt < y + 190) {
                xt = x + 5;
                yt += 10;
                count = 0;
                note.message[note.n++] = '\n';
            }
        } else if (key >= 32 && key <= 126 && note.n < kMaxChars) {
            char c = static_cast<char>(key);
            fg_setcolor(blk);
            fg_move(xt, yt);
            fg_print(&c, 1);
            note.message[note.n++] = c;
            // On a full last line the count goes on past one line; word keeps only a line.
            if (count < kLineChars) word[count] = c;
            count = (c == ' ') ? 0 : count + 1;
            if (xt < x + 189) {
                xt += 8;
            } else if (yt < y + 190) {
                // A word that fills the whole line (or more, after rubouts across lines) is
                // broken at the line's end: there is nothing to carry.
                if (count >= kLineChars) count = 0;
                if (count > 0) {
                    fg_setcolor(ylw);
                    fg_rect(xt - count * 8, xt + 8, yt - 8, yt);
                }
                xt = x + 5;
                yt += 10;
                fg_move(xt, yt);
                if (count > 0) {
                    fg_setcolor(blk);
                    fg_print(word, count);
                    xt += count * 8;
                }
            }
        }

        if (note.n != n_before) note.changed = true;
        if (time_is_up(&clock) || yt > y + 190) break;
        keep_recovery();
    }

    save_note();
    machine_set_quit_hook(nullptr);
    if (view_hook != nullptr) view_hook();
    fg_setcolor(blk);
    fg_fadeout(0);
}

void postit_set_view_hook(postit_view_hook hook) { view_hook = hook; }
void postit_set_recovery_hook(postit_recovery_hook hook) { recovery_hook = hook; }

void colors(int* yellow, int* black) {
    int best_yellow = 0;
    int best_dark = 120;
    for (int entry = 0; entry < 256; ++entry) {
        int red = 0;
        int green = 0;
        int blue = 0;
        fg_getrgb(entry, &red, &green, &blue);
        int yellowness = red + green - blue;
        if (yellowness > best_yellow) {
            best_yellow = yellowness;
            *yellow = entry;
        }
        int darkness = red + green + blue;
        if (darkness < best_dark) {
            best_dark = darkness;
            *black = entry;
        }
    }
}
