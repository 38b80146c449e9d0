// The window that shows the emulated screen: SDL2, full screen (or a window when
// MARVILON_WINDOW is set), every mode at 4:3 with nearest-neighbour scaling, letter-boxed.
// Also turns window key and text events into keys of the queue.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/core/display.h"
#include "platform/core/keyboard.h"
#include "platform/core/screen.h"
#include "platform/core/sdl_keys.h"
#include "platform/machine.h"

namespace {

// Everything the window code remembers between calls. The texture belongs to the renderer and the
// renderer to the window, so they are made in the order window, renderer, texture and released in
// reverse. Null pointers mean closed, while video_ready outlives a close so that the window can
// open again.
struct Display {
    int can_open = -1;        // -1: not asked yet
    bool video_ready = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0;            // of the screen mode shown
    int height = 0;
    bool windowed = false;
    bool dirty = true;        // the window needs drawing whatever the screen did (exposed, resized)
    // The screen_generation() value of the frame last drawn; a different value means there is
    // something new to show.
    std::uint64_t shown_generation = 0;
    // Zero switches the frame limit off for the next present.
    std::int64_t last_present_us = 0;
};

Display dsp;

// The display's frame: a changed screen is shown at most this often.
constexpr std::int64_t kFrameUs = 16667;

// Unset, empty and exactly "0" choose full screen; any other value, even "no", chooses a window.
bool want_window() {
    const char* v = std::getenv("MARVILON_WINDOW");
    return v && *v && std::strcmp(v, "0") != 0;
}

bool init_video() {
    if (dsp.video_ready) return true;
    // Measured: SDL's software renderer drawing straight into the window's own framebuffer
    // is several times faster than a GL renderer without a GPU, and just as fast with one for
    // frames this small. An SDL_RENDER_DRIVER set by the user still wins over these hints.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL reads the scale quality when a texture is created, so this has to be set before
    // make_texture runs.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    if (SDL_GetNumVideoDisplays() < 1) {
        // Subsystem starts are counted by SDL, so the successful start above is undone before
        // failure is reported.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    dsp.video_ready = true;
    return true;
}

void destroy_texture() {
    if (dsp.texture) SDL_DestroyTexture(dsp.texture);
    dsp.texture = nullptr;
}

// The size is recorded even when creation fails, and the new texture has no picture yet, hence
// dirty. ARGB8888 is the layout in which display_present packs its colours.
bool make_texture(int width, int height) {
    destroy_texture();
    dsp.texture = SDL_CreateTexture(dsp.renderer, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, width, height);
    dsp.width = width;
    dsp.height = height;
    dsp.dirty = true;
    return dsp.texture != nullptr;
}

// The largest 4:3 rectangle in the window, centred.
SDL_Rect letterbox(int out_w, int out_h) {
    SDL_Rect r{0, 0, out_w, out_h};
    // Cross-multiplied form of out_w / out_h > 4 / 3, which avoids a rounded division. For 1920 x
    // 1080, 5760 > 4320, so the picture is 1440 wide with 240 left at each side.
    if (static_cast<long>(out_w) * 3 > static_cast<long>(out_h) * 4) {
        r.w = out_h * 4 / 3;
        r.x = (out_w - r.w) / 2;
    } else {
        // Too tall or exactly 4:3: 1280 x 1024 gives a height of 960 with bars of 32, and 640 x
        // 480 gives no bars.
        r.h = out_w * 3 / 4;
        r.y = (out_h - r.h) / 2;
    }
    return r;
}

void handle_event(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT:
            machine_request_quit(0);
            break;
        case SDL_KEYDOWN: {
            Key key;
            // A printable key returns false here and is queued by its text event instead, so one
            // press is not entered twice.
            if (sdl_key_to_dos(ev.key.keysym.sym, ev.key.keysym.mod, &key)) kbd_push(key);
            break;
        }
        case SDL_TEXTINPUT: {
            // Each key takes at least one byte of the text, so an array as long as the event's
            // text field holds them all.
            Key keys[SDL_TEXTINPUTEVENT_TEXT_SIZE];
            const int n = sdl_text_to_dos(ev.text.text, keys, SDL_TEXTINPUTEVENT_TEXT_SIZE);
            for (int i = 0; i < n; ++i) kbd_push(keys[i]);
            break;
        }
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) machine_request_quit(0);
            dsp.dirty = true;  // exposed, resized, shown: draw again
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            dsp.dirty = true;
            break;
        default:
            break;
    }
}

}  // namespace

// The fixed keys are matched first, whatever Ctrl or Alt say; only Tab looks at Shift. Ctrl +
// letter comes last and gives 1 to 26, so Ctrl + C is 3.
bool sdl_key_to_dos(int sdl_keycode, int sdl_mod, Key* out) {
    if (!out) return false;
    const bool ctrl = (sdl_mod & KMOD_CTRL) != 0;
    const bool alt = (sdl_mod & (KMOD_ALT | KMOD_MODE)) != 0;
    const bool shift = (sdl_mod & KMOD_SHIFT) != 0;
    const bool numlock = (sdl_mod & KMOD_NUM) != 0;
    // One half of the key is always 0: a zero ASCII code is how the readers of the queue recognise
    // an extended key.
    auto ascii = [out](int c) {
        *out = Key{static_cast<unsigned char>(c), 0};
        return true;
    };
    auto scan = [out](int s) {
        *out = Key{0, static_cast<unsigned char>(s)};
        return true;
    };
    switch (sdl_keycode) {
        case SDLK_ESCAPE: return ascii(27);
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return ascii(13);
        case SDLK_BACKSPACE: return ascii(8);
        case SDLK_TAB: return shift ? scan(15) : ascii(9);
        case SDLK_LEFT: return scan(75);
        case SDLK_RIGHT: return scan(77);
        case SDLK_UP: return scan(72);
        case SDLK_DOWN: return scan(80);
        case SDLK_HOME: return scan(71);
        case SDLK_END: return scan(79);
        case SDLK_PAGEUP: return scan(73);
        case SDLK_PAGEDOWN: return scan(81);
        case SDLK_INSERT: return scan(82);
        case SDLK_DELETE: return scan(83);
        case SDLK_F11: return scan(133);
        case SDLK_F12: return scan(134);
        default: break;
    }
    // F1 to F10 run without a gap from 59 to 68; F11 and F12 lie outside that run and are matched
    // above.
    if (sdl_keycode >= SDLK_F1 && sdl_keycode <= SDLK_F10) return scan(59 + sdl_keycode - SDLK_F1);
    // The keypad without Num Lock is the cursor block; with it the digits come as text.
    if (!numlock) {
        switch (sdl_keycode) {
            case SDLK_KP_4: return scan(75);
            case SDLK_KP_6: return scan(77);
            case SDLK_KP_8: return scan(72);
            case SDLK_KP_2: return scan(80);
            case SDLK_KP_7: return scan(71);
            case SDLK_KP_1: return scan(79);
            case SDLK_KP_9: return scan(73);
            case SDLK_KP_3: return scan(81);
            case SDLK_KP_0: return scan(82);
            case SDLK_KP_PERIOD: return scan(83);
            default: break;
        }
    }
    // Ctrl + letter is its control code, a key like any other (no text comes for it). With Alt
    // too it is AltGr on many layouts, which types text.
    if (ctrl && !alt && sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z)
        return ascii(sdl_keycode - SDLK_a + 1);
    return false;
}

// Works byte by byte: every byte of a multi-byte UTF-8 character is 128 or more, so the range test
// drops such a character whole, and "aéb" gives two keys.
int sdl_text_to_dos(const char* utf8, Key* out, int max_keys) {
    if (!utf8 || !out) return 0;
    int n = 0;
    for (const char* p = utf8; *p && n < max_keys; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c <= 126) out[n++] = Key{c, 0};
    }
    return n;
}

// The answer is kept, a refusal included, so a failed start of SDL video is not tried again.
bool display_can_open() {
    if (dsp.can_open < 0) dsp.can_open = init_video() ? 1 : 0;
    return dsp.can_open == 1;
}

bool display_is_open() { return dsp.window != nullptr; }

void display_open(int width, int height) {
    if (machine_is_test() || width < 1 || height < 1) return;
    if (dsp.window) {
        if (width != dsp.width || height != dsp.height) {
            make_texture(width, height);
            // The height comes from the width, not from the mode's own height: 320 x 200 and 320 x
            // 240 both give 640 x 480.
            if (dsp.windowed) SDL_SetWindowSize(dsp.window, width * 2, width * 2 * 3 / 4);
        }
        return;
    }
    if (!display_can_open()) return;
    dsp.windowed = want_window();
    const int win_w = width * 2;
    const int win_h = win_w * 3 / 4;
    const Uint32 flags = dsp.windowed ? SDL_WINDOW_RESIZABLE : SDL_WINDOW_FULLSCREEN_DESKTOP;
    dsp.window = SDL_CreateWindow("marvilon", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  win_w, win_h, flags);
    if (!dsp.window) return;
    dsp.renderer = SDL_CreateRenderer(dsp.window, -1, 0);
    if (!dsp.renderer || !make_texture(width, height)) {
        // Copes with a half-built state, as it tests each pointer before releasing it.
        display_close();
        return;
    }
    SDL_ShowCursor(SDL_DISABLE);
    // Without text input switched on, SDL sends no text events and printable keys would be lost.
    SDL_StartTextInput();
    dsp.dirty = true;
    dsp.last_present_us = 0;
    display_present();
}

// The texture goes first because destroying the renderer frees its textures too, which would leave
// a stale pointer here.
void display_close() {
    destroy_texture();
    if (dsp.renderer) SDL_DestroyRenderer(dsp.renderer);
    dsp.renderer = nullptr;
    if (dsp.window) {
        SDL_StopTextInput();
        SDL_DestroyWindow(dsp.window);
    }
    dsp.window = nullptr;
    dsp.width = dsp.height = 0;
}

void display_poll_events() {
    if (!dsp.video_ready) return;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle_event(ev);
}

// Returns as soon as one event arrives, after draining whatever else is queued; a negative timeout
// counts as 0.
void display_wait_event(int timeout_ms) {
    if (!dsp.video_ready) return;
    SDL_Event ev;
    if (SDL_WaitEventTimeout(&ev, timeout_ms > 0 ? timeout_ms : 0)) {
        handle_event(ev);
        while (SDL_PollEvent(&ev)) handle_event(ev);
    }
}

void display_present() {
    if (!dsp.window || !dsp.texture || !screen_is_graphics()) return;
    // Taken before the pixels are read, so a later change still differs from the number stored at
    // the end.
    const std::uint64_t generation = screen_generation();
    if (generation == dsp.shown_generation && !dsp.dirty) return;
    const std::int64_t now = machine_now_us();
    // Too early: nothing is marked as shown, so the change stays outstanding for a later call.
    if (dsp.last_present_us != 0 && now - dsp.last_present_us < kFrameUs) return;
    if (screen_width() != dsp.width || screen_height() != dsp.height)
        make_texture(screen_width(), screen_height());
    if (!dsp.texture) return;

    // The palette is applied here, so a palette change shows at once.
    std::uint32_t lut[256];
    const unsigned char* pal = screen_palette();
    for (int i = 0; i < 256; ++i) {
        // Widens 6 bits to 8 by repeating the top bits below: 63 becomes 252 | 3 = 255 and 32
        // becomes 128 | 2 = 130, so full brightness is reached.
        const std::uint32_t r = pal[i * 3] & 63u, g = pal[i * 3 + 1] & 63u, b = pal[i * 3 + 2] & 63u;
        lut[i] = 0xFF000000u | ((r << 2 | r >> 4) << 16) | ((g << 2 | g >> 4) << 8) | (b << 2 | b >> 4);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(dsp.texture, nullptr, &dst, &pitch) != 0) return;
    const unsigned char* src = screen_pixels();
    for (int y = 0; y < dsp.height; ++y) {
        // The pitch is in bytes and may exceed four times the width, so each row is located
        // through a byte pointer.
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(dst) +
                                                              static_cast<std::ptrdiff_t>(y) * pitch);
        const unsigned char* in = src + static_cast<std::ptrdiff_t>(y) * dsp.width;
        for (int x = 0; x < dsp.width; ++x) row[x] = lut[in[x]];
    }
    SDL_UnlockTexture(dsp.texture);

    // Asked anew for each frame, so a resized window gets a fitting letterbox.
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(dsp.renderer, &out_w, &out_h);
    const SDL_Rect box = letterbox(out_w, out_h);
    SDL_SetRenderDrawColor(dsp.renderer, 0, 0, 0, 255);
    SDL_RenderClear(dsp.renderer);
    SDL_RenderCopy(dsp.renderer, dsp.texture, nullptr, &box);
    SDL_RenderPresent(dsp.renderer);
    // Reached only after a drawn frame; the early returns above leave these marks alone, so the
    // next call tries again.
    dsp.shown_generation = generation;
    dsp.dirty = false;
    dsp.last_present_us = now;
}
