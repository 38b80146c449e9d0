// fgi import: any picture SDL2_image reads, fitted to 320 x 200 (letter-boxed in black) and
// reduced to 256 colours, written as a PCX the board shows.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>

#include "tools/fgi/commands.h"
#include "tools/fgi/quantize.h"

namespace {

constexpr int out_w = 320;
constexpr int out_h = 200;

// Box filter when shrinking, bilinear when enlarging; alpha is laid over black.
void fit(const SDL_Surface* src, std::vector<std::uint8_t>* rgba) {
    const int sw = src->w;
    const int sh = src->h;
    const double scale = std::min(double(out_w) / sw, double(out_h) / sh);
    const int dw = std::clamp(int(std::lround(sw * scale)), 1, out_w);
    const int dh = std::clamp(int(std::lround(sh * scale)), 1, out_h);
    const int ox = (out_w - dw) / 2;
    const int oy = (out_h - dh) / 2;
    rgba->assign(std::size_t(out_w) * out_h * 4, 0);
    for (int i = 3; i < out_w * out_h * 4; i += 4) (*rgba)[std::size_t(i)] = 255;
    const auto* pixels = static_cast<const std::uint8_t*>(src->pixels);
    auto at = [&](int x, int y, int c) -> double {
        const std::uint8_t* p =
            pixels + std::size_t(y) * std::size_t(src->pitch) + std::size_t(x) * 4;
        return p[c] * (p[3] / 255.0);
    };
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            double sum[3] = {0, 0, 0};
            if (scale < 1.0) {
                int x0 = int(x / scale), x1 = std::max(x0 + 1, std::min(sw, int((x + 1) / scale)));
                int y0 = int(y / scale), y1 = std::max(y0 + 1, std::min(sh, int((y + 1) / scale)));
                x0 = std::min(x0, sw - 1);
                y0 = std::min(y0, sh - 1);
                x1 = std::min(x1, sw);
                y1 = std::min(y1, sh);
                double n = double(x1 - x0) * double(y1 - y0);
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        for (int c = 0; c < 3; ++c) sum[c] += at(sx, sy, c);
                for (double& s : sum) s /= n;
            } else {
                double fx = std::clamp((x + 0.5) / scale - 0.5, 0.0, double(sw - 1));
                double fy = std::clamp((y + 0.5) / scale - 0.5, 0.0, double(sh - 1));
                int x0 = int(fx), y0 = int(fy);
                int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                double ax = fx - x0, ay = fy - y0;
                for (int c = 0; c < 3; ++c) {
                    sum[c] = (at(x0, y0, c) * (1 - ax) + at(x1, y0, c) * ax) * (1 - ay) +
                             (at(x0, y1, c) * (1 - ax) + at(x1, y1, c) * ax) * ay;
                }
            }
            std::uint8_t* d =
                rgba->data() + (std::size_t(oy + y) * out_w + std::size_t(ox + x)) * 4;
            for (int c = 0; c < 3; ++c)
                d[c] = std::uint8_t(std::clamp(std::lround(sum[c]), 0L, 255L));
        }
    }
}

}  // namespace

bool fgi_import_picture(const char* picture_path, std::vector<std::uint8_t>* pcx,
                        std::string* error) {
    SDL_Surface* loaded = IMG_Load(picture_path);
    if (!loaded) {
        *error = std::string("cannot read picture ") + picture_path + ": " + IMG_GetError();
        return false;
    }
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!surface || surface->w < 1 || surface->h < 1) {
        if (surface) SDL_FreeSurface(surface);
        *error = std::string("cannot convert picture ") + picture_path;
        return false;
    }
    std::vector<std::uint8_t> rgba;
    SDL_LockSurface(surface);
    fit(surface, &rgba);
    SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);

    // Black for the borders and a light yellow, the board's sticky note colour, are always there.
    PcxImage image;
    if (!quantize_rgba(rgba.data(), out_w, out_h, {{0, 0, 0}, {252, 252, 80}}, 1.0f, &image,
                       error)) {
        return false;
    }
    *pcx = pcx_encode(image);
    return true;
}

bool fgi_import(const char* picture_path, const char* pcx_path, std::string* error) {
    std::vector<std::uint8_t> pcx;
    if (!fgi_import_picture(picture_path, &pcx, error)) return false;
    if (!write_file(pcx_path, pcx)) {
        *error = std::string("cannot write ") + pcx_path;
        return false;
    }
    return true;
}
