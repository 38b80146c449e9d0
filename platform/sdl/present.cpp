// Showing the screen in the window: only the parts that changed are converted and sent. A
// frame of the dissolve changes a few thousand pixels of the screen; converting and sending
// the whole of it, and scaling the whole window in software, cost ten times more.
#include "platform/sdl/present.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/kit/machine_internal.h"
#include "platform/machine.h"
#include "platform/sdl/window.h"

namespace {

enum class Path { none, gpu, renderer, surface };

struct Presenter {
    Path path = Path::none;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;  // gpu and renderer paths
    SDL_Texture* texture = nullptr;
    int width = 0;  // of the mode shown
    int height = 0;
    bool invalid = true;  // everything is drawn at the next frame
    std::uint64_t shown_generation = 0;
    std::int64_t last_us = 0;
    std::uint64_t frames_shown = 0;
    unsigned char palette[768] = {};
    std::uint32_t lut[256] = {};
    Uint32 format =
        SDL_PIXELFORMAT_ARGB8888;   // of the pixels drawn: the window's on the surface path
    std::vector<ScreenRect> parts;  // what this frame draws
    // Texture paths: the screen as 32-bit pixels, kept so a band of rows can be sent from it.
    std::vector<std::uint32_t> pixels;
    // Surface path: the window's pixels and where the screen lies in them.
    int out_w = 0;
    int out_h = 0;
    int box_x = 0;
    int box_y = 0;
    DisplayScale scale;
    std::vector<SDL_Rect> sent;
    std::vector<SDL_Rect> stripes;
};

Presenter pr;

// A frame that comes this much before its time is shown all the same: the dissolve paces its
// own frames, and a wait ends a little early or late.
constexpr std::int64_t kFrameEarlyUs = 2000;
constexpr int kStripeRows = 16;

// Whether SDL's accelerated renderer runs on a GPU: a GL that rasterises in software (Mesa's
// llvmpipe on a desktop without a GPU, or under Xvfb) costs more than our own scaling.
bool renderer_is_gpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if ((info.flags & SDL_RENDERER_SOFTWARE) || !info.name ||
        std::strcmp(info.name, "software") == 0)
        return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return true;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned kGlRenderer = 0x1F01;
    const auto* name =
        get_string ? reinterpret_cast<const char*>(get_string(kGlRenderer)) : nullptr;
    if (!name) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software"})
        if (std::strstr(name, soft)) return false;
    return true;
}

// A GPU has a render node; without one SDL's GL would be a software one, and only loading it
// costs tens of megabytes.
bool machine_has_gpu() {
    for (int i = 128; i < 136; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/dri/renderD%d", i);
        if (access(path, R_OK | W_OK) == 0) return true;
    }
    return false;
}

// Which of SDL's renderers to make for the window (-1: SDL's first that works). On the
// console's KMS/DRM display SDL's desktop GL renderer shows every frame black; its GL ES one
// shows them.
int renderer_index() {
    const char* video = SDL_GetCurrentVideoDriver();
    if (!video || std::strcmp(video, "KMSDRM") != 0) return -1;
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name &&
            std::strcmp(info.name, "opengles2") == 0)
            return i;
    }
    return -1;
}

bool make_texture(int width, int height) {
    if (pr.texture) SDL_DestroyTexture(pr.texture);
    pr.texture = SDL_CreateTexture(pr.renderer, SDL_PIXELFORMAT_ARGB8888,
                                   SDL_TEXTUREACCESS_STREAMING, width, height);
    return pr.texture != nullptr;
}

void set_mode_size(int width, int height) {
    pr.width = width;
    pr.height = height;
    pr.invalid = true;
    pr.out_w = pr.out_h = 0;  // the surface path lays the box out again
    if (pr.path == Path::gpu || pr.path == Path::renderer) {
        pr.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        if (!make_texture(width, height)) pr.path = Path::none;
    }
}

// The palette of the window's pixel format (the surface's may differ from the texture's).
void make_lut() {
    display_palette_lut(pr.palette, pr.lut);
    if (pr.format == SDL_PIXELFORMAT_ARGB8888 || pr.format == SDL_PIXELFORMAT_RGB888) return;
    SDL_PixelFormat* format = SDL_AllocFormat(pr.format);
    if (!format) return;
    for (std::uint32_t& c : pr.lut)
        c = SDL_MapRGB(format, static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8),
                       static_cast<Uint8>(c));
    SDL_FreeFormat(format);
}

// Sends the band of rows y0 .. y1 - 1 of the converted screen to the texture.
void send_rows(int y0, int y1) {
    if (y0 >= y1) return;
    const SDL_Rect band{0, y0, pr.width, y1 - y0};
    SDL_UpdateTexture(pr.texture, &band, pr.pixels.data() + static_cast<std::size_t>(y0) * pr.width,
                      pr.width * 4);
}

// A new palette changes only the pixels of the entries it changed: a picture's palette comes
// while the screen is dissolved to one colour, which it mostly leaves as it was.
void note_palette_change() {
    bool differs[256];
    for (int i = 0; i < 256; ++i)
        differs[i] = std::memcmp(pr.palette + i * 3, screen_palette() + i * 3, 3) != 0;
    const unsigned char* screen = screen_pixels();
    for (int y = 0; y < pr.height; ++y) {
        const unsigned char* row = screen + static_cast<std::size_t>(y) * pr.width;
        int x0 = 0;
        while (x0 < pr.width && !differs[row[x0]]) ++x0;
        if (x0 == pr.width) continue;
        int x1 = pr.width;
        while (!differs[row[x1 - 1]]) --x1;
        pr.parts.push_back(ScreenRect{static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y),
                                      static_cast<std::int16_t>(x1),
                                      static_cast<std::int16_t>(y + 1)});
    }
}

void frame_on_texture(bool all) {
    const unsigned char* screen = screen_pixels();
    if (all) {
        display_convert(screen, pr.width, pr.height, pr.lut, pr.pixels.data(), pr.width * 4);
        send_rows(0, pr.height);
    } else {
        int y0 = pr.height;
        int y1 = 0;
        for (const ScreenRect& r : pr.parts) {
            for (int y = r.y0; y < r.y1; ++y) {
                const unsigned char* in = screen + static_cast<std::size_t>(y) * pr.width;
                std::uint32_t* out = pr.pixels.data() + static_cast<std::size_t>(y) * pr.width;
                for (int x = r.x0; x < r.x1; ++x) out[x] = pr.lut[in[x]];
            }
            y0 = std::min(y0, static_cast<int>(r.y0));
            y1 = std::max(y1, static_cast<int>(r.y1));
        }
        send_rows(y0, y1);
    }
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(pr.renderer, &out_w, &out_h);
    SDL_Rect box{0, 0, 0, 0};
    display_letterbox(out_w, out_h, &box.x, &box.y, &box.w, &box.h);
    SDL_SetRenderDrawColor(pr.renderer, 0, 0, 0, 255);
    SDL_RenderClear(pr.renderer);
    SDL_RenderCopy(pr.renderer, pr.texture, nullptr, &box);
    SDL_RenderPresent(pr.renderer);
}

// The window's pixels are drawn here when they are of 32 bits or, on a display of depth 15 or
// 16, of 16 bits with their colours in the pixel's bits.
bool drawable_pixels(const SDL_Surface* surface) {
    const SDL_PixelFormat* f = surface->format;
    return f->BytesPerPixel == 4 || (f->BytesPerPixel == 2 && f->palette == nullptr);
}

void frame_on_surface(bool all) {
    SDL_Surface* surface = SDL_GetWindowSurface(pr.window);
    if (!surface || !drawable_pixels(surface)) return;
    const int bpp = surface->format->BytesPerPixel;
    if (surface->w != pr.out_w || surface->h != pr.out_h) {
        pr.out_w = surface->w;
        pr.out_h = surface->h;
        int box_w = 0, box_h = 0;
        display_letterbox(pr.out_w, pr.out_h, &pr.box_x, &pr.box_y, &box_w, &box_h);
        display_scale_setup(&pr.scale, pr.width, pr.height, box_w, box_h);
        pr.format = surface->format->format;
        make_lut();
        all = true;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    auto* box =
        static_cast<unsigned char*>(surface->pixels) + pr.box_y * surface->pitch + pr.box_x * bpp;
    const unsigned char* screen = screen_pixels();
    if (all) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        const ScreenRect whole{0, 0, static_cast<std::int16_t>(pr.width),
                               static_cast<std::int16_t>(pr.height)};
        display_scale_rect(pr.scale, screen, pr.lut, whole, box, surface->pitch, bpp);
    } else {
        // What changed goes to the display as the bounding box of the changes within each
        // stripe of the window: a request per piece costs more than sending the pixels around
        // them, and the whole window at once keeps the display server reading what the next
        // frame writes.
        constexpr int stripe_rows = kStripeRows;
        pr.stripes.assign(static_cast<std::size_t>((pr.out_h + stripe_rows - 1) / stripe_rows),
                          SDL_Rect{0, 0, 0, 0});
        SDL_Rect* stripes = pr.stripes.data();
        for (const ScreenRect& r : pr.parts) {
            display_scale_rect(pr.scale, screen, pr.lut, r, box, surface->pitch, bpp);
            const DisplayBoxRect c = display_scale_cover(pr.scale, r);
            if (c.w <= 0 || c.h <= 0) continue;
            const SDL_Rect part{pr.box_x + c.x, pr.box_y + c.y, c.w, c.h};
            for (int i = part.y / stripe_rows; i <= (part.y + part.h - 1) / stripe_rows; ++i) {
                const int y0 = std::max(part.y, i * stripe_rows);
                const int y1 = std::min(part.y + part.h, (i + 1) * stripe_rows);
                const SDL_Rect piece{part.x, y0, part.w, y1 - y0};
                SDL_Rect& u = stripes[i];
                if (u.w == 0)
                    u = piece;
                else
                    SDL_UnionRect(&u, &piece, &u);
            }
        }
        pr.sent.clear();
        for (const SDL_Rect& u : pr.stripes)
            if (u.w > 0) pr.sent.push_back(u);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (all)
        SDL_UpdateWindowSurface(pr.window);
    else if (!pr.sent.empty())
        SDL_UpdateWindowSurfaceRects(pr.window, pr.sent.data(), static_cast<int>(pr.sent.size()));
}

}  // namespace

void display_scale_setup(DisplayScale* scale, int src_w, int src_h, int box_w, int box_h) {
    scale->src_w = std::max(src_w, 0);
    scale->src_h = std::max(src_h, 0);
    scale->box_w = std::max(box_w, 0);
    scale->box_h = std::max(box_h, 0);
    // Box column c shows the source column under its centre, floor((c + 0.5) * src_w / box_w),
    // as SDL's nearest scaling samples: column x starts at the first c with
    // (2c + 1) * src_w >= 2 * x * box_w.
    auto starts = [](std::vector<int>& v, int src, int box) {
        v.resize(static_cast<std::size_t>(src) + 1);
        for (int i = 0; i <= src; ++i) {
            const long long num = 2LL * box * i - src;
            v[static_cast<std::size_t>(i)] =
                src > 0 && num > 0 ? static_cast<int>((num + 2LL * src - 1) / (2LL * src)) : 0;
        }
    };
    starts(scale->col, scale->src_w, scale->box_w);
    starts(scale->row, scale->src_h, scale->box_h);
}

namespace {

// The rectangle within the screen, so a bad one cannot reach outside the tables.
ScreenRect clipped(const DisplayScale& s, const ScreenRect& r) {
    ScreenRect c;
    c.x0 = static_cast<std::int16_t>(std::clamp<int>(r.x0, 0, s.src_w));
    c.x1 = static_cast<std::int16_t>(std::clamp<int>(r.x1, c.x0, s.src_w));
    c.y0 = static_cast<std::int16_t>(std::clamp<int>(r.y0, 0, s.src_h));
    c.y1 = static_cast<std::int16_t>(std::clamp<int>(r.y1, c.y0, s.src_h));
    return c;
}

}  // namespace

DisplayBoxRect display_scale_cover(const DisplayScale& scale, const ScreenRect& rect) {
    if (scale.col.empty() || scale.row.empty()) return DisplayBoxRect{};
    const ScreenRect r = clipped(scale, rect);
    const int x = scale.col[static_cast<std::size_t>(r.x0)];
    const int y = scale.row[static_cast<std::size_t>(r.y0)];
    return DisplayBoxRect{x, y, scale.col[static_cast<std::size_t>(r.x1)] - x,
                          scale.row[static_cast<std::size_t>(r.y1)] - y};
}

namespace {

// Pixel is the window's pixel: 32 bits, or 16 on a display of depth 15 or 16.
template <typename Pixel>
void scale_rect_into(const DisplayScale& scale, const unsigned char* pixels,
                     const std::uint32_t* lut, const ScreenRect& r, unsigned char* base,
                     int pitch_bytes) {
    const int* col = scale.col.data();
    const int ox0 = col[r.x0];
    const auto span_bytes = static_cast<std::size_t>(col[r.x1] - ox0) * sizeof(Pixel);
    for (int y = r.y0; y < r.y1; ++y) {
        const int oy0 = scale.row[static_cast<std::size_t>(y)];
        const int oy1 = scale.row[static_cast<std::size_t>(y) + 1];
        if (oy0 == oy1) continue;  // a box smaller than the screen leaves some rows out
        auto* out = reinterpret_cast<Pixel*>(base + static_cast<std::ptrdiff_t>(oy0) * pitch_bytes);
        const unsigned char* in = pixels + static_cast<std::ptrdiff_t>(y) * scale.src_w;
        for (int x = r.x0; x < r.x1; ++x) {
            const auto c = static_cast<Pixel>(lut[in[x]]);
            for (int ox = col[x]; ox < col[x + 1]; ++ox) out[ox] = c;
        }
        // The other box rows of this screen row are the same pixels; a piece of the dissolve is
        // too short for a call of memcpy to pay.
        for (int oy = oy0 + 1; oy < oy1; ++oy) {
            auto* copy =
                reinterpret_cast<Pixel*>(base + static_cast<std::ptrdiff_t>(oy) * pitch_bytes);
            if (span_bytes >= 256)
                std::memcpy(copy + ox0, out + ox0, span_bytes);
            else
                for (int ox = ox0; ox < col[r.x1]; ++ox) copy[ox] = out[ox];
        }
    }
}

}  // namespace

void display_scale_rect(const DisplayScale& scale, const unsigned char* pixels,
                        const std::uint32_t* lut, const ScreenRect& rect, void* box,
                        int pitch_bytes, int pixel_bytes) {
    if (scale.col.empty() || scale.row.empty()) return;
    const ScreenRect r = clipped(scale, rect);
    auto* base = static_cast<unsigned char*>(box);
    if (pixel_bytes == 2)
        scale_rect_into<std::uint16_t>(scale, pixels, lut, r, base, pitch_bytes);
    else if (pixel_bytes == 4)
        scale_rect_into<std::uint32_t>(scale, pixels, lut, r, base, pitch_bytes);
}

const char* present_path() {
    switch (pr.path) {
        case Path::gpu:
            return "gpu";
        case Path::renderer:
            return "renderer";
        case Path::surface:
            return "surface";
        default:
            return "";
    }
}

bool present_start(SDL_Window* window, int width, int height) {
    present_stop();
    pr.window = window;
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (asked && *asked) {  // the user's choice of renderer stands
        pr.renderer = SDL_CreateRenderer(window, -1, 0);
        pr.path = pr.renderer ? Path::renderer : Path::none;
    } else {
        if (machine_has_gpu())
            pr.renderer = SDL_CreateRenderer(window, renderer_index(), SDL_RENDERER_ACCELERATED);
        if (pr.renderer && renderer_is_gpu(pr.renderer)) {
            pr.path = Path::gpu;
        } else {
            if (pr.renderer) SDL_DestroyRenderer(pr.renderer);
            pr.renderer = nullptr;
            SDL_Surface* surface = SDL_GetWindowSurface(window);
            pr.path = surface && drawable_pixels(surface) ? Path::surface : Path::none;
            if (pr.path == Path::none) {  // an unusual pixel format: SDL's renderer converts
                pr.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
                if (pr.renderer) pr.path = Path::renderer;
            }
            // Wayland and KMS/DRM give a window no pixels of its own: there it is drawn
            // through whatever renderer SDL has (GL in software, on a machine without a GPU).
            if (pr.path == Path::none) {
                pr.renderer = SDL_CreateRenderer(window, renderer_index(), 0);
                if (pr.renderer) pr.path = Path::renderer;
            }
        }
    }
    std::memcpy(pr.palette, screen_palette(), sizeof pr.palette);
    make_lut();
    set_mode_size(width, height);
    pr.last_us = 0;
    return pr.path != Path::none;
}

void present_stop() {
    if (pr.texture) SDL_DestroyTexture(pr.texture);
    if (pr.renderer) SDL_DestroyRenderer(pr.renderer);
    pr = Presenter{};
}

void present_abandon() { pr = Presenter{}; }

void present_invalidate() { pr.invalid = true; }

bool present_pending() {
    if (pr.path == Path::none || !screen_is_graphics()) return false;
    return screen_generation() != pr.shown_generation || pr.invalid;
}

void present_frame(bool force) {
    if (!present_pending()) return;
    const std::int64_t now = machine_now_us();
    if (!force && pr.last_us != 0 && now - pr.last_us < kScreenFrameUs - kFrameEarlyUs) return;
    if (screen_width() != pr.width || screen_height() != pr.height)
        set_mode_size(screen_width(), screen_height());
    if (pr.path == Path::none) return;
    const ScreenChanges& changes = screen_changes();
    bool all = pr.invalid || changes.all;
    pr.parts.assign(changes.rects, changes.rects + (all ? 0 : changes.count));
    // The palette is applied here, so a palette change shows at once.
    if (std::memcmp(pr.palette, screen_palette(), sizeof pr.palette) != 0) {
        if (!all) note_palette_change();
        std::memcpy(pr.palette, screen_palette(), sizeof pr.palette);
        make_lut();
    }
    if (pr.path == Path::surface)
        frame_on_surface(all);
    else
        frame_on_texture(all);
    screen_clear_changes();
    pr.shown_generation = screen_generation();
    pr.invalid = false;
    pr.last_us = now;
    ++pr.frames_shown;
}

std::uint64_t present_frames_shown() { return pr.frames_shown; }
