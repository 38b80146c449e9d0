// Stand-ins for the window and the screen until their own files are in the build; weak, so
// the real definitions take over as soon as they are linked. Remove once they exist.
#include <cstdint>

#include "platform/core/display.h"
#include "platform/core/screen.h"

#define MARVILON_WEAK __attribute__((weak))

MARVILON_WEAK bool display_is_open() { return false; }
MARVILON_WEAK void display_close() {}
MARVILON_WEAK void display_poll_events() {}
MARVILON_WEAK void display_wait_event(int) {}
MARVILON_WEAK void display_present() {}

MARVILON_WEAK int screen_width() { return 80; }
MARVILON_WEAK int screen_height() { return 25; }
MARVILON_WEAK bool screen_is_graphics() { return false; }
MARVILON_WEAK const unsigned char* screen_pixels() { return nullptr; }
MARVILON_WEAK const unsigned char* screen_palette() {
    static const unsigned char palette[768] = {};
    return palette;
}
MARVILON_WEAK std::uint32_t screen_mode_changes() { return 0; }
MARVILON_WEAK void screen_reset() {}
