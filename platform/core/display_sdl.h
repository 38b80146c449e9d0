// How a key pressed in the window becomes a key of the emulated PC's queue. Pure, so it can be
// checked without a window; the SDL key codes and modifier bits are passed as plain ints.
#pragma once

#include "platform/core/keyboard.h"

// For a key-down event: true and the (ASCII, scan) key when the press stands for a key by
// itself (Escape, Enter, Backspace, Tab, arrows and the other extended keys, function keys,
// Ctrl + letter). Printable keys give false: they arrive as text, so the keyboard layout and
// Shift are respected. Modifier keys alone give false.
bool sdl_key_to_dos(int sdl_keycode, int sdl_mod, Key* out);

// For a text event (UTF-8): the printable ASCII characters in it, at most max_keys; returns
// how many were written. Other characters are dropped: the board takes only ASCII text.
int sdl_text_to_dos(const char* utf8, Key* out, int max_keys);
