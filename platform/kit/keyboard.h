// The BIOS-like key queue that the window, the terminal and the test script feed, and that
// fg_getkey, con_kbhit and con_getch read.
#pragma once

struct Key {
    unsigned char ascii = 0;  // 0 for extended keys
    unsigned char scan = 0;   // scan code of an extended key (Left arrow 75 ...); 0 otherwise
};

void kbd_push(Key key);
bool kbd_peek(Key* key);   // the next key, left in the queue
bool kbd_pop(Key* key);
void kbd_clear();
