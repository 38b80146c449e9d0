// Prints how long the X server has seen no input and no word that the screen is in use, in
// milliseconds: what its screen saver and the desktop's go by.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "e2e_idle: no display\n");
        return 1;
    }
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr || XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) == 0) {
        std::fprintf(stderr, "e2e_idle: no screen saver extension\n");
        return 1;
    }
    std::printf("%lu\n", info->idle);
    XFree(info);
    XCloseDisplay(display);
    return 0;
}
