// The window that shows the emulated screen: SDL2, full screen (or a window when
// MARVILON_WINDOW is set), every mode at 4:3 with nearest-neighbour scaling, letter-boxed.
// Also turns window key and text events into keys of the queue.
#include "platform/sdl/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/kit/screen.h"
#include "platform/machine.h"
#include "platform/sdl/present.h"

namespace {

struct Display {
    int can_open = -1;  // -1: not asked yet
    bool video_ready = false;
    SDL_Window* window = nullptr;
    int width = 0;  // of the screen mode shown
    int height = 0;
    bool windowed = false;
    bool lost = false;           // the X server went away: nothing of SDL's video may be touched
    bool destroyed = false;      // another program destroyed the window: nothing more to show
    unsigned long x_window = 0;  // the window's X id, 0 when not on X11
    ::Display* x_display = nullptr;  // SDL's connection to the X server, when on X11
    // SDL's connection to the Wayland compositor, when on Wayland: kept while SDL's video runs.
    void* wl_display = nullptr;
    // The connection's next request number when a look last found it with nothing to send,
    // nothing queued and nothing to read (0: not since it was opened).
    unsigned long x_quiet_request = 0;
    // Full screen over the whole X screen (one monitor): when the screen changes size (xrandr,
    // another monitor or TV mode), the window is made the new size. A window manager does that
    // for the windows it manages; with none (a kiosk session of the board alone), nobody would.
    bool follows_root = false;
    bool driver_waits = false;       // SDL can wait on this video driver's events without polling
    std::int64_t pumped_us = 0;      // when SDL last read the display's events
    std::int64_t sdl_pumped_us = 0;  // when SDL last ran its own round (SDL_PumpEvents)
};

Display dsp;

bool want_window() {
    const char* v = std::getenv("MARVILON_WINDOW");
    return v && *v && std::strcmp(v, "0") != 0;
}

void destroy_window();

// At exit: the window goes and the video part of SDL is shut down; when nothing else of SDL is
// still running, SDL itself (its session-bus connection included).
void release_video() {
    destroy_window();
    if (dsp.lost) return;
    if (dsp.video_ready) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    dsp.video_ready = false;
    dsp.wl_display = nullptr;
    dsp.can_open = 0;
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

// The X server went away (stopped, or the session ended). Xlib ends the program after this
// returns; without this handler its exit would run our atexit handlers into SDL calls that wait
// for ever on the dead connection. So: no more SDL video, the note being typed is saved, and the
// program ends through the ordinary quit.
int on_display_lost(::Display*) {
    dsp.lost = true;
    static const char msg[] = "marvilon: the display went away\n";
    if (write(2, msg, sizeof msg - 1) < 0) {
    }
    machine_request_quit(1);
    machine_check_quit();
    std::_Exit(1);
}

// A protocol error is no reason to end the board: Xlib's default handler would exit(1). One is
// seen, rarely, at the end of a run: a BadWindow for a message sent to the board's window just
// after it was destroyed, from SDL's second connection (its wake-up events).
int on_x_error(::Display*, XErrorEvent*) { return 0; }

// An X server of this machine answers on the socket of display (":N", ":N.S", "unix:N"): it
// is running, so a display that could not be opened refused the board (no cookie of the server
// in XAUTHORITY, or none of the user's). False for a display on another host.
bool local_x_server_answers(const char* display) {
    const char* colon = std::strrchr(display, ':');
    if (colon == nullptr) return false;
    const std::size_t host = static_cast<std::size_t>(colon - display);
    if (host != 0 && !(host == 4 && std::strncmp(display, "unix", 4) == 0)) return false;
    char* end = nullptr;
    const long number = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || number < 0 || (*end != '\0' && *end != '.')) return false;
    // The abstract name first (Xorg and Xvfb listen on both), then the file.
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int n = std::snprintf(address.sun_path + (abstract ? 1 : 0),
                                    sizeof address.sun_path - 1, "/tmp/.X11-unix/X%ld", number);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const auto size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (abstract ? 1 : 0));
        const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
        close(fd);
        if (answered) return true;
    }
    return false;
}

// Whether the process could open `want` more files: Xlib needs a few for the connection and
// its locale files, and fails without them as on a display that is not there.
bool descriptors_to_spare(int want) {
    int got[16];
    int n = 0;
    while (n < want && n < 16 && (got[n] = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0) ++n;
    for (int i = 0; i < n; ++i) close(got[i]);
    return n >= want;
}

// Beside the console's message about the card: one line on standard error naming why no display
// could be used, and what to do about it.
void explain_no_display(const char* asked) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    char line[640];
    if (asked != nullptr) {
        std::snprintf(line, sizeof line,
                      "marvilon: no display: the video driver \"%.64s\" named by SDL_VIDEODRIVER "
                      "cannot be used (%.160s); unset SDL_VIDEODRIVER or name another\n",
                      asked, SDL_GetError());
    } else if (x && *x && !descriptors_to_spare(2)) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        std::snprintf(line, sizeof line,
                      "marvilon: no display: the X display \"%.64s\" in DISPLAY cannot be opened "
                      "with the few files the board may open (ulimit -n %llu); raise the limit\n",
                      x, static_cast<unsigned long long>(files.rlim_cur));
    } else if (x && *x && !(wayland && *wayland) && local_x_server_answers(x)) {
        const char* cookies = std::getenv("XAUTHORITY");
        std::snprintf(line, sizeof line,
                      "marvilon: no display: the X server of \"%.64s\" in DISPLAY is running but "
                      "refused the board: XAUTHORITY (%.160s) holds no cookie of it; give the "
                      "board the session's XAUTHORITY, or allow this user from the session "
                      "(xhost +SI:localuser:NAME)\n",
                      x, cookies ? cookies : "not set: ~/.Xauthority");
    } else if ((x && *x) || (wayland && *wayland)) {
        std::snprintf(
            line, sizeof line,
            "marvilon: no display: %s%.64s%s%s%.64s%s cannot be opened, and there is no "
            "usable KMS/DRM device; check that the desktop session is running and the "
            "variable names it, or start the board on the console\n",
            x && *x ? "the X display \"" : "", x && *x ? x : "", x && *x ? "\" in DISPLAY" : "",
            (x && *x) && wayland && *wayland ? " and " : "", wayland && *wayland ? wayland : "",
            wayland && *wayland ? " in WAYLAND_DISPLAY" : "");
    } else {
        std::snprintf(line, sizeof line,
                      "marvilon: no display: no X11 or Wayland display in the environment (DISPLAY "
                      "and WAYLAND_DISPLAY are not set) and no usable KMS/DRM device in /dev/dri; "
                      "start the board in the desktop session, set DISPLAY, or on the console let "
                      "its user open /dev/dri (the video group)\n");
    }
    std::fputs(line, stderr);
}

bool init_video() {
    if (dsp.video_ready) return true;
    // Without a GPU the window's own pixels are drawn (see present.cpp), not through a renderer
    // of SDL's on top of them.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The machine's own handlers decide what SIGINT and SIGTERM do (a note being typed is saved).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const bool user_choice = asked && *asked;
    // Only the desktops that are there are tried, then the console's own display (KMS); this
    // also keeps the Wayland library from complaining on the terminal when there is none.
    if (!user_choice) {
        char drivers[64] = "";
        if (std::getenv("WAYLAND_DISPLAY")) std::strcat(drivers, "wayland,");
        if (std::getenv("DISPLAY")) std::strcat(drivers, "x11,");
        std::strcat(drivers, "KMSDRM");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    }
    // Set before SDL's video starts: SDL keeps the handler it finds and puts it back when its
    // video shuts down, so an error that comes in as the last connection closes (a request
    // about a window already gone) meets this handler and not Xlib's, which ends the program.
    XSetErrorHandler(on_x_error);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        explain_no_display(user_choice ? asked : nullptr);
        return false;
    }
    // SDL falls back to drivers that draw nowhere; only a user who asks for one gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool nowhere =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                   std::strcmp(driver, "evdev") == 0);
    if ((nowhere && !user_choice) || SDL_GetNumVideoDisplays() < 1) {
        SDL_SetError("it shows nothing");
        explain_no_display(user_choice ? asked : nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // An X server at depth 8 has a colour map, not colours in its pixels: SDL has no pixel
    // format for it and can neither draw the window's pixels nor make a renderer for it. The
    // board would run with nothing on the screen.
    SDL_DisplayMode desktop;
    if (driver && std::strcmp(driver, "x11") == 0 && SDL_GetDesktopDisplayMode(0, &desktop) == 0 &&
        desktop.format == SDL_PIXELFORMAT_UNKNOWN) {
        const char* x = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "marvilon: no display: the X display \"%.64s\" has no pixel format the board "
                     "can draw in (a colour map, as at depth 8); run the X server at depth 16 "
                     "or 24\n",
                     x ? x : "");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    dsp.video_ready = true;
    // SDL 2.26 sleeps on the display connection for these; for the others (KMS/DRM, dummy) its
    // waits poll every millisecond.
    dsp.driver_waits =
        driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (driver && std::strcmp(driver, "x11") == 0) {
        XSetIOErrorHandler(on_display_lost);
        // A window destroyed by another program (xdotool windowclose, a killed window manager's
        // client list) sends no close request; only X's own DestroyNotify tells of it.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    static bool exit_hook = false;
    if (!exit_hook) {
        exit_hook = true;
        std::atexit(release_video);
    }
    return true;
}

SDL_Rect letterbox(int out_w, int out_h) {
    SDL_Rect r{0, 0, 0, 0};
    display_letterbox(out_w, out_h, &r.x, &r.y, &r.w, &r.h);
    return r;
}

// The ordinary window: twice the mode's width at 4:3, made smaller to fit the desktop.
void window_size(int width, int* out_w, int* out_h) {
    int w = width * 2;
    int h = w * 3 / 4;
    SDL_Rect usable{0, 0, 0, 0};
    const int index = dsp.window ? SDL_GetWindowDisplayIndex(dsp.window) : 0;
    if (SDL_GetDisplayUsableBounds(index < 0 ? 0 : index, &usable) == 0 && usable.w > 0 &&
        usable.h > 0 && (w > usable.w || h > usable.h)) {
        const SDL_Rect fit = letterbox(usable.w, usable.h);
        w = fit.w;
        h = fit.h;
    }
    *out_w = w;
    *out_h = h;
}

// The X screen changed size: the full-screen window takes the new size (the picture is laid
// out again when SDL tells of the window's new size).
void follow_root(const XConfigureEvent& root) {
    if (root.window != DefaultRootWindow(dsp.x_display) || root.width < 1 || root.height < 1)
        return;
    int w = 0, h = 0;
    SDL_GetWindowSize(dsp.window, &w, &h);
    if (w != root.width || h != root.height)
        XMoveResizeWindow(dsp.x_display, dsp.x_window, 0, 0, static_cast<unsigned>(root.width),
                          static_cast<unsigned>(root.height));
}

// A full-screen window that covers the whole X screen hears of the screen's changes of size.
void watch_root(int win_w, int win_h) {
    dsp.follows_root = false;
    if (dsp.windowed || !dsp.x_display || dsp.x_window == 0) return;
    const Window root = DefaultRootWindow(dsp.x_display);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dsp.x_display, root, &attrs) == 0) return;
    if (attrs.width != win_w || attrs.height != win_h) return;  // one of several monitors
    XSelectInput(dsp.x_display, root, attrs.your_event_mask | StructureNotifyMask);
    dsp.follows_root = true;
}

// On Wayland SDL tells of a compositor that went away (stopped, crashed, the session ended) only
// as a quit request; the connection's error says which it was. The library is SDL's own,
// already loaded.
bool wayland_lost() {
    if (!dsp.wl_display) return false;
    void* lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    using GetError = int (*)(void*);
    auto get_error = reinterpret_cast<GetError>(dlsym(lib, "wl_display_get_error"));
    const bool lost = get_error && get_error(dsp.wl_display) != 0;
    dlclose(lib);
    return lost;
}

void handle_event(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT:
            // The compositor gone ends the run as the X server gone does: status 1, one line.
            if (wayland_lost()) {
                std::fputs("marvilon: the display went away\n", stderr);
                machine_request_quit(1);
                break;
            }
            machine_request_quit(0);
            break;
        case SDL_KEYDOWN: {
            Key key;
            if (sdl_key_to_dos(ev.key.keysym.sym, ev.key.keysym.mod, &key)) kbd_push(key);
            break;
        }
        case SDL_TEXTINPUT: {
            Key keys[SDL_TEXTINPUTEVENT_TEXT_SIZE];
            const int n = sdl_text_to_dos(ev.text.text, keys, SDL_TEXTINPUTEVENT_TEXT_SIZE);
            for (int i = 0; i < n; ++i) kbd_push(keys[i]);
            break;
        }
        case SDL_SYSWMEVENT:
            if (dsp.x_window == 0 || !ev.syswm.msg || ev.syswm.msg->subsystem != SDL_SYSWM_X11)
                break;
            // Destroyed from outside: the run ends as on a close request.
            if (ev.syswm.msg->msg.x11.event.type == DestroyNotify &&
                ev.syswm.msg->msg.x11.event.xdestroywindow.window == dsp.x_window) {
                dsp.destroyed = true;
                machine_request_quit(0);
            }
            if (ev.syswm.msg->msg.x11.event.type == ConfigureNotify && dsp.follows_root &&
                !dsp.destroyed)
                follow_root(ev.syswm.msg->msg.x11.event.xconfigure);
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) machine_request_quit(0);
            present_invalidate();  // exposed, resized, shown: draw again
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            present_invalidate();
            break;
        default:
            break;
    }
}

}  // namespace

bool sdl_key_to_dos(int sdl_keycode, int sdl_mod, Key* out) {
    if (!out) return false;
    const bool ctrl = (sdl_mod & KMOD_CTRL) != 0;
    const bool alt = (sdl_mod & (KMOD_ALT | KMOD_MODE)) != 0;
    const bool shift = (sdl_mod & KMOD_SHIFT) != 0;
    const bool numlock = (sdl_mod & KMOD_NUM) != 0;
    auto ascii = [out](int c) {
        *out = Key{static_cast<unsigned char>(c), 0};
        return true;
    };
    auto scan = [out](int s) {
        *out = Key{0, static_cast<unsigned char>(s)};
        return true;
    };
    switch (sdl_keycode) {
        case SDLK_ESCAPE:
            return ascii(27);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return ascii(13);
        case SDLK_BACKSPACE:
            return ascii(8);
        case SDLK_TAB:
            return shift ? scan(15) : ascii(9);
        case SDLK_LEFT:
            return scan(75);
        case SDLK_RIGHT:
            return scan(77);
        case SDLK_UP:
            return scan(72);
        case SDLK_DOWN:
            return scan(80);
        case SDLK_HOME:
            return scan(71);
        case SDLK_END:
            return scan(79);
        case SDLK_PAGEUP:
            return scan(73);
        case SDLK_PAGEDOWN:
            return scan(81);
        case SDLK_INSERT:
            return scan(82);
        case SDLK_DELETE:
            return scan(83);
        case SDLK_F11:
            return scan(133);
        case SDLK_F12:
            return scan(134);
        default:
            break;
    }
    if (sdl_keycode >= SDLK_F1 && sdl_keycode <= SDLK_F10) return scan(59 + sdl_keycode - SDLK_F1);
    // The keypad without Num Lock is the cursor block; with it the digits come as text.
    if (!numlock) {
        switch (sdl_keycode) {
            case SDLK_KP_4:
                return scan(75);
            case SDLK_KP_6:
                return scan(77);
            case SDLK_KP_8:
                return scan(72);
            case SDLK_KP_2:
                return scan(80);
            case SDLK_KP_7:
                return scan(71);
            case SDLK_KP_1:
                return scan(79);
            case SDLK_KP_9:
                return scan(73);
            case SDLK_KP_3:
                return scan(81);
            case SDLK_KP_0:
                return scan(82);
            case SDLK_KP_PERIOD:
                return scan(83);
            default:
                break;
        }
    }
    // Ctrl + letter is its control code, a key like any other (no text comes for it). With Alt
    // too it is AltGr on many layouts, which types text.
    if (ctrl && !alt && sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z)
        return ascii(sdl_keycode - SDLK_a + 1);
    return false;
}

int sdl_text_to_dos(const char* utf8, Key* out, int max_keys) {
    if (!utf8 || !out) return 0;
    int n = 0;
    for (const char* p = utf8; *p && n < max_keys; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c <= 126) out[n++] = Key{c, 0};
    }
    return n;
}

void display_letterbox(int out_w, int out_h, int* x, int* y, int* w, int* h) {
    *x = *y = 0;
    *w = out_w > 0 ? out_w : 0;
    *h = out_h > 0 ? out_h : 0;
    if (static_cast<long>(*w) * 3 > static_cast<long>(*h) * 4) {
        *w = *h * 4 / 3;
        *x = (out_w - *w) / 2;
    } else {
        *h = *w * 3 / 4;
        *y = (out_h - *h) / 2;
    }
}

void display_palette_lut(const unsigned char* rgb6, std::uint32_t* lut) {
    for (int i = 0; i < 256; ++i) {
        std::uint32_t c = 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = rgb6[i * 3 + k] & 63u;
            c |= (v << 2 | v >> 4) << (16 - 8 * k);  // 63 -> 255
        }
        lut[i] = c;
    }
}

void display_convert(const unsigned char* pixels, int w, int h, const std::uint32_t* lut, void* out,
                     int pitch_bytes) {
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(out) +
                                                     static_cast<std::ptrdiff_t>(y) * pitch_bytes);
        const unsigned char* in = pixels + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x) row[x] = lut[in[x]];
    }
}

namespace {

// The display was there but no window could be shown on it (on the console: EGL or Mesa's
// drivers missing). The run would go on with nothing on the screen: it ends as a display that
// went away does, with status 1 and one line saying why.
void window_failed(const char* what) {
    std::fprintf(stderr, "marvilon: no display: %s (%.160s)\n", what, SDL_GetError());
    machine_request_quit(1);
}

}  // namespace

bool display_can_open() {
    if (dsp.can_open < 0) dsp.can_open = init_video() ? 1 : 0;
    return dsp.can_open == 1;
}

bool display_is_open() { return dsp.window != nullptr; }

SDL_Window* display_sdl_window() { return dsp.window; }

void display_open(int width, int height) {
    if (width < 1 || height < 1) return;
    if (dsp.window) {
        if (width != dsp.width || height != dsp.height) {
            dsp.width = width;
            dsp.height = height;
            if (dsp.windowed) {
                int win_w = 0, win_h = 0;
                window_size(width, &win_w, &win_h);
                SDL_SetWindowSize(dsp.window, win_w, win_h);
                const int index = SDL_GetWindowDisplayIndex(dsp.window);
                SDL_SetWindowPosition(dsp.window,
                                      SDL_WINDOWPOS_CENTERED_DISPLAY(index < 0 ? 0 : index),
                                      SDL_WINDOWPOS_CENTERED_DISPLAY(index < 0 ? 0 : index));
            }
        }
        return;
    }
    if (!display_can_open()) return;
    dsp.windowed = want_window();
    int win_w = 0, win_h = 0;
    window_size(width, &win_w, &win_h);
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    int win_x = SDL_WINDOWPOS_CENTERED;
    int win_y = SDL_WINDOWPOS_CENTERED;
    SDL_DisplayMode desktop;
    if (!dsp.windowed) {
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        // Made at the desktop's size in the corner, so it covers the screen also where no window
        // manager is there to make it full screen.
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
            win_x = win_y = 0;
            win_w = desktop.w;
            win_h = desktop.h;
        }
    }
    dsp.window = SDL_CreateWindow("marvilon", win_x, win_y, win_w, win_h, flags);
    if (!dsp.window) {
        window_failed("the window cannot be made");
        return;
    }
    dsp.width = width;
    dsp.height = height;
    // First the way of drawing: a GL renderer made for the window makes SDL replace its X
    // window by one that has GL. The one replaced must not count as the board's; its
    // destruction would end the run as soon as it begins.
    if (!present_start(dsp.window, width, height)) {
        window_failed("nothing can draw in the window");
        display_close();
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    dsp.x_window = 0;
    dsp.x_display = nullptr;
    dsp.destroyed = false;
    if (SDL_GetWindowWMInfo(dsp.window, &info) && info.subsystem == SDL_SYSWM_X11) {
        dsp.x_window = info.info.x11.window;
        dsp.x_display = info.info.x11.display;
    }
    if (SDL_GetWindowWMInfo(dsp.window, &info) && info.subsystem == SDL_SYSWM_WAYLAND)
        dsp.wl_display = info.info.wl.display;
    dsp.x_quiet_request = 0;
    watch_root(win_w, win_h);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    display_present();
}

void display_close() { destroy_window(); }

namespace {

void destroy_window() {
    if (dsp.lost) {  // SDL would wait for ever on the dead connection
        present_abandon();
        dsp.window = nullptr;
        return;
    }
    present_stop();
    if (dsp.window) {
        SDL_StopTextInput();
        SDL_DestroyWindow(dsp.window);
    }
    dsp.window = nullptr;
    dsp.x_window = 0;
    dsp.x_display = nullptr;
    dsp.follows_root = false;
    dsp.width = dsp.height = 0;
}

}  // namespace

// Events are taken from SDL only while the key queue has room for the most keys one event can
// give (a text event of up to 32 bytes): the rest wait in SDL's own, much larger queue, so
// keys typed or pasted faster than the board reads them are never dropped.
static bool room_for_an_event() { return kbd_free_slots() >= SDL_TEXTINPUTEVENT_TEXT_SIZE; }

namespace {

// A pump reads the display connection, several system calls each time. One right after a wait
// or another pump finds nothing a person could have typed meanwhile: within this span the
// queue is only read.
constexpr std::int64_t kPumpAgainUs = 2000;
// SDL's round also keeps the screen saver and the screen's power saving away while the window
// is open, telling the desktop or the X server every 30 s; the waits read the connection
// themselves, so at rest that round would never come. It comes at least this often.
constexpr std::int64_t kSdlRoundUs = 5000000;

void sdl_pump(std::int64_t now) {
    SDL_PumpEvents();
    dsp.sdl_pumped_us = now;
}

void pump_events() {
    const std::int64_t now = machine_now_us();
    if (dsp.pumped_us != 0 && now - dsp.pumped_us < kPumpAgainUs &&
        now - dsp.sdl_pumped_us < kSdlRoundUs) {
        return;
    }
    sdl_pump(now);
    dsp.pumped_us = now;
}

// On X11 the wait is one poll of the connection and also_fd. SDL's own wait reads the
// connection a dozen times before it sleeps (each a failed recvmsg), once for every frame of
// the dissolve; the events are read only when something came.
int wait_on_x(std::int64_t timeout_us, int also_fd) {
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return -1;
    // Before it sleeps, what is still to be sent must go and what the connection holds
    // already must be taken in, also events read while a reply was awaited, which a poll of the
    // connection would not see. All of that needs a request sent since the last look that
    // found nothing, or events left in the queue: without either (a resting slide, whose waits
    // follow one another) the look, two reads of the connection, is left out. Only when the
    // window is drawn into its own pixels: then Xlib alone talks on the connection and counts
    // every request, where a GL renderer also sends its own, uncounted. (The macros read the
    // connection's fields without a call into Xlib.)
    ::Display* x = dsp.x_display;
    const bool xlib_alone = std::strcmp(present_path(), "surface") == 0;
    if (!xlib_alone || QLength(x) != 0 || NextRequest(x) != dsp.x_quiet_request) {
        if (XPending(x) != 0) {
            sdl_pump(machine_now_us());
            return -1;
        }
        dsp.x_quiet_request = NextRequest(x);
    }
    pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {also_fd, POLLIN, 0}};
    // A signal ends the wait early, as the quit needs.
    const timespec timeout = host_timespec_of_us(timeout_us);
    const int ready = ppoll(fds, also_fd >= 0 ? 2 : 1, &timeout, nullptr);
    if (ready < 0) return -1;
    if (fds[0].revents != 0) sdl_pump(machine_now_us());
    return fds[1].revents;
}

// A plain sleep, or a wait on also_fd alone; a signal ends it early.
int sleep_or_wait_on(std::int64_t timeout_us, int also_fd) {
    const timespec timeout = host_timespec_of_us(timeout_us);
    if (also_fd < 0) {
        nanosleep(&timeout, nullptr);
        return -1;
    }
    pollfd fd{also_fd, POLLIN, 0};
    return ppoll(&fd, 1, &timeout, nullptr) < 0 ? -1 : fd.revents;
}

void take_events() {
    SDL_Event ev;
    while (room_for_an_event() &&
           SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1)
        handle_event(ev);
}

}  // namespace

void display_poll_events() {
    if (!dsp.video_ready) return;
    pump_events();
    take_events();
}

int display_wait_event(std::int64_t timeout_us, int also_fd) {
    if (!dsp.video_ready) return -1;
    timeout_us = timeout_us > 0 ? timeout_us : 0;
    if (!room_for_an_event() || !dsp.driver_waits) {
        // Events are waiting already (taking them would drop keys), or the video driver gives
        // SDL nothing to wait on and SDL would look every millisecond. The next poll takes
        // what came meanwhile.
        const int found = sleep_or_wait_on(timeout_us, also_fd);
        dsp.pumped_us = 0;
        return found;
    }
    int found = -1;
    if (dsp.x_display) {
        found = wait_on_x(timeout_us, also_fd);
    } else {
        SDL_Event ev;
        if (SDL_WaitEventTimeout(&ev, static_cast<int>((timeout_us + 999) / 1000)))
            handle_event(ev);
    }
    dsp.pumped_us = machine_now_us();  // the wait read the connection
    take_events();
    return found;
}

bool display_present_pending() { return dsp.window && !dsp.destroyed && present_pending(); }

void display_present() {
    if (dsp.window && !dsp.destroyed) present_frame(false);
}

// The session-bus library that SDL's video part uses keeps a buffer until the process ends,
// and SDL 2.26 cannot be told to shut it down; the thread of SDL's PulseAudio driver that
// watches for devices leaves a block of the sound server's library behind when the server
// comes and goes. Leak checks of sanitised builds skip both libraries (this is the real
// machine's one list of them).
#if defined(__SANITIZE_ADDRESS__)
#define MARVILON_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARVILON_LSAN 1
#endif
#endif
#ifdef MARVILON_LSAN
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libpulse.so\n";
}
#endif
