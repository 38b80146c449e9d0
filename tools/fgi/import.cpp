// fgi import: any picture SDL2_image reads, and a phone's HEIC photo through libheif, turned
// upright as the photograph says, fitted to 320 x 200 (letter-boxed in black) and reduced to 256
// colours, written as a PCX the board shows.
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef FGI_HEIF
#include <libheif/heif.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/bytes.h"
#include "tools/fgi/commands.h"
#include "tools/fgi/jpeg.h"
#include "tools/fgi/pcx.h"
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

// The most pixels a picture may have: a phone's 200-megapixel photo is imported. SDL2_image's
// PNG loader finds its rows by a 32-bit product and writes past its picture from about twice
// this, and each pixel takes 8 bytes while it is turned into a slide.
constexpr std::uint64_t max_pixels = std::uint64_t(1) << 28;

// The width and height a picture's header gives, where the format is one fgi reads that far
// (PNG, JPEG, GIF, BMP); 0 x 0 for any other.
std::pair<std::uint64_t, std::uint64_t> header_size(const std::vector<std::uint8_t>& bytes) {
    ByteCursor file(bytes.data(), bytes.size());
    if (file.be(4) == 0x89504E47 && file.be(4) == 0x0D0A1A0A && file.skip(4) &&
        file.be(4) == 0x49484452) {
        const std::uint64_t w = file.be(4);
        return {w, file.be(4)};
    }
    file = ByteCursor(bytes.data(), bytes.size());
    if (file.be(4) == 0x47494638 && file.skip(2)) {  // "GIF8": the screen the pictures fill
        const std::uint64_t w = file.u16le();
        return {w, file.u16le()};
    }
    file = ByteCursor(bytes.data(), bytes.size());
    if (file.be(2) == 0x424D && file.skip(12) && file.u32le() >= 40) {  // "BM", a header of 40+
        const auto w = std::int32_t(file.u32le());
        const auto h = std::int32_t(file.u32le());  // negative: stored from the top
        return {std::uint64_t(std::abs(std::int64_t(w))), std::uint64_t(std::abs(std::int64_t(h)))};
    }
    const JpegSize jpeg = jpeg_size(bytes.data(), bytes.size());
    return {jpeg.width, jpeg.height};
}

// Why a picture of w x h is not imported; empty when it may be.
std::string too_large(std::uint64_t w, std::uint64_t h) {
    if (w * h <= max_pixels) return {};
    return std::to_string(w) + " x " + std::to_string(h) +
           " pixels, more than fgi imports (268 million, as 16384 x 16384); make it smaller "
           "first";
}

// The colours of a CMYK JPEG: the loader hands over the four inks as they are stored, a byte
// each in that order, and not as colours. Each colour is what its ink and the black leave of
// white. Null when no surface can be made; the loaded picture stays.
SDL_Surface* from_inks(SDL_Surface* src, bool inverted) {
    SDL_Surface* out =
        SDL_CreateRGBSurfaceWithFormat(0, src->w, src->h, 32, SDL_PIXELFORMAT_RGBA32);
    if (!out) return nullptr;
    SDL_LockSurface(src);
    const auto* from = static_cast<const std::uint8_t*>(src->pixels);
    auto* to = static_cast<std::uint8_t*>(out->pixels);
    for (int y = 0; y < src->h; ++y) {
        const std::uint8_t* s = from + std::size_t(y) * std::size_t(src->pitch);
        std::uint8_t* d = to + std::size_t(y) * std::size_t(out->pitch);
        for (int x = 0; x < src->w; ++x, s += 4, d += 4) {
            // The share of white each ink leaves: inverted files store it as it is.
            auto left = [&](int i) { return inverted ? s[i] : 255 - s[i]; };
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((left(c) * left(3) + 127) / 255);
            d[3] = 255;
        }
    }
    SDL_UnlockSurface(src);
    return out;
}

// A HEIF file, as iPhones and many phones since store their photos (HEIC): a box "ftyp" first,
// whose brand names the HEVC coding or the image file format it belongs to.
bool heif(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                         "hevx", "hevm", "hevs", "mif1", "msf1"};
    for (const char* brand : brands) {
        if (std::memcmp(bytes.data() + 8, brand, 4) == 0) return true;
    }
    return false;
}

#ifdef FGI_HEIF
// A HEIF photo's main picture as an RGBA surface, turned as the file's own boxes say (libheif
// applies them; its Exif orientation, if any, says the same and is not applied again). Null
// with libheif's reason when it cannot be decoded.
SDL_Surface* heif_surface(const std::vector<std::uint8_t>& bytes, std::string* why) {
    static const bool ready = heif_init(nullptr).code == heif_error_Ok;
    if (!ready) {
        *why = "libheif cannot start";
        return nullptr;
    }
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    heif_image_handle* handle_ptr = nullptr;
    heif_image* image_ptr = nullptr;
    heif_error err = heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                                bytes.size(), nullptr);
    if (err.code == heif_error_Ok)
        err = heif_context_get_primary_image_handle(context.get(), &handle_ptr);
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        handle_ptr, heif_image_handle_release);
    if (err.code == heif_error_Ok)
        err = heif_decode_image(handle.get(), &image_ptr, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGBA, nullptr);
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(image_ptr, heif_image_release);
    if (err.code != heif_error_Ok) {
        *why = err.message ? err.message : "libheif gives no reason";
        return nullptr;
    }
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    SDL_Surface* out = plane && w > 0 && h > 0 && stride >= w * 4
                           ? SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32)
                           : nullptr;
    if (!out) {
        *why = "no picture in it";
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(out->pixels) + std::size_t(y) * out->pitch,
                    plane + std::size_t(y) * std::size_t(stride), std::size_t(w) * 4);
    }
    return out;
}
#endif

// The picture turned as its orientation says, as a new surface of the same format (the
// picture itself when it needs no turn; null, the picture freed, when none can be made). Each
// orientation reads the pixels across instead of down (the quarter turns) and then from the
// other side, or from the bottom.
SDL_Surface* turned(SDL_Surface* src, int orientation) {
    struct Turn {
        bool across, from_right, from_bottom;
    };
    static constexpr Turn kTurns[9] = {{},        {},        {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
                                       {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
    if (orientation <= 1 || orientation > 8) return src;
    const Turn turn = kTurns[orientation];
    const int w = src->w;
    const int h = src->h;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, turn.across ? h : w, turn.across ? w : h,
                                                      32, SDL_PIXELFORMAT_RGBA32);
    if (out) {
        const auto* from = static_cast<const std::uint8_t*>(src->pixels);
        auto* to = static_cast<std::uint8_t*>(out->pixels);
        for (int y = 0; y < out->h; ++y) {
            for (int x = 0; x < out->w; ++x) {
                const int u = turn.across ? y : x;
                const int v = turn.across ? x : y;
                const int sx = turn.from_right ? w - 1 - u : u;
                const int sy = turn.from_bottom ? h - 1 - v : v;
                std::memcpy(to + std::size_t(y) * std::size_t(out->pitch) + std::size_t(x) * 4,
                            from + std::size_t(sy) * std::size_t(src->pitch) + std::size_t(sx) * 4,
                            4);
            }
        }
    }
    SDL_FreeSurface(src);
    return out;
}

// The picture decoded and made a slide in this process.
bool import_here(const char* picture_path, std::vector<std::uint8_t>* pcx, std::string* error,
                 std::string* warning) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(picture_path, &bytes, error)) return false;
    if (bytes.empty()) {
        *error = std::string("cannot read picture ") + picture_path +
                 ": the file is empty (0 bytes); was it cut short when it was copied?";
        return false;
    }
    if (bytes.size() > std::size_t(INT_MAX)) {
        *error = std::string("cannot read picture ") + picture_path + ": too large";
        return false;
    }
    // Larger pictures are refused before they are decoded where the header tells their size,
    // else once they are.
    auto refused = [&](std::uint64_t w, std::uint64_t h) {
        const std::string why = too_large(w, h);
        if (!why.empty()) *error = std::string("cannot read picture ") + picture_path + ": " + why;
        return !why.empty();
    };
    const auto [header_w, header_h] = header_size(bytes);
    if (refused(header_w, header_h)) return false;
    SDL_Surface* surface = nullptr;
    if (heif(bytes)) {
#ifdef FGI_HEIF
        std::string why;
        surface = heif_surface(bytes, &why);
        if (!surface) {
            *error = std::string("cannot read picture ") + picture_path +
                     ": a HEIC photo that cannot be decoded: " + why;
            return false;
        }
        if (refused(std::uint64_t(surface->w), std::uint64_t(surface->h))) {
            SDL_FreeSurface(surface);
            return false;
        }
#else
        *error = std::string("cannot read picture ") + picture_path +
                 ": a HEIC photo (as an iPhone takes them), which this fgi was built without; "
                 "turn it into a JPEG first, for example with heif-convert";
        return false;
#endif
    } else {
        // The name's extension tells formats without a signature of their own (TGA) apart.
        const char* dot = std::strrchr(picture_path, '.');
        SDL_Surface* loaded = IMG_LoadTyped_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())),
                                               1, dot ? dot + 1 : "");
        if (!loaded) {
            *error = std::string("cannot read picture ") + picture_path + ": " + IMG_GetError();
            return false;
        }
        if (refused(std::uint64_t(loaded->w), std::uint64_t(loaded->h))) {
            SDL_FreeSurface(loaded);
            return false;
        }
        // A JPEG cut short (a copy that stopped half way) still loads, its missing part grey.
        const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
        if (warning && jpeg &&
            !walk_jpeg(bytes.data(), bytes.size(), [](unsigned, ByteCursor) { return true; })) {
            *warning = std::string(picture_path) +
                       ": the JPEG file ends before its picture does, and its missing part "
                       "shows grey; was the file cut short when it was copied?";
        }
        const JpegInks inks = jpeg ? jpeg_inks(bytes.data(), bytes.size()) : JpegInks{};
        surface = inks.cmyk && loaded->format->BytesPerPixel == 4
                      ? from_inks(loaded, inks.adobe)
                      : SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(loaded);
        if (surface) surface = turned(surface, jpeg_orientation(bytes.data(), bytes.size()));
    }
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

// What a child process hands back: whether it made the slide, then the error, the warning and
// the slide, each a length and its bytes.
void put_part(std::string* out, const void* data, std::size_t size) {
    const auto n = std::uint32_t(size);
    out->append(reinterpret_cast<const char*>(&n), sizeof n);
    out->append(static_cast<const char*>(data), size);
}

bool take_part(const std::string& in, std::size_t* at, std::string* part) {
    std::uint32_t n = 0;
    if (in.size() - *at < sizeof n) return false;
    std::memcpy(&n, in.data() + *at, sizeof n);
    *at += sizeof n;
    if (in.size() - *at < n) return false;
    part->assign(in, *at, n);
    *at += n;
    return true;
}

// The most CPU time a picture's decoding may take: a 200-megapixel photo takes a few seconds.
constexpr rlim_t kDecodeSeconds = 60;

}  // namespace

// The decoding is done in a child process: the picture libraries crash on some damaged files
// (SDL2_image's GIF and XPM readers among them), and such a file must cost only its own slide,
// not a whole build. Where no child can be had, it is done here.
bool fgi_import_picture(const char* picture_path, std::vector<std::uint8_t>* pcx,
                        std::string* error, std::string* warning) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return import_here(picture_path, pcx, error, warning);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return import_here(picture_path, pcx, error, warning);
    }
    if (child == 0) {
        close(fds[0]);
        // A damaged PNG can keep SDL2_image's reader going round for ever, printing a libpng
        // warning each time: the reader gets a minute of work, and what it prints goes nowhere
        // (fgi says what became of the picture).
        const rlimit cpu{kDecodeSeconds, kDecodeSeconds + 5};
        setrlimit(RLIMIT_CPU, &cpu);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) dup2(null, STDERR_FILENO);
        std::string child_error, child_warning;
        const bool made = import_here(picture_path, pcx, &child_error, &child_warning);
        std::string answer(1, made ? '1' : '0');
        put_part(&answer, child_error.data(), child_error.size());
        put_part(&answer, child_warning.data(), child_warning.size());
        put_part(&answer, pcx->data(), pcx->size());
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = write(fds[1], answer.data() + sent, answer.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) std::_Exit(1);
            sent += std::size_t(n);
        }
        std::_Exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::size_t at = 1;
    std::string child_error, child_warning, slide;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty() &&
        take_part(answer, &at, &child_error) && take_part(answer, &at, &child_warning) &&
        take_part(answer, &at, &slide)) {
        if (warning) *warning = child_warning;
        if (answer[0] != '1') {
            *error = child_error;
            return false;
        }
        pcx->assign(slide.begin(), slide.end());
        return true;
    }
    std::string what = "ended without an answer";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        what = "was still at it after " + std::to_string(kDecodeSeconds) + " s of work";
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        what = "was stopped (killed; out of memory?)";
    } else if (WIFSIGNALED(status)) {
        what = "crashed on it (" + std::string(strsignal(WTERMSIG(status))) + ")";
    }
    *error = std::string("cannot read picture ") + picture_path + ": the picture's decoder " +
             what + "; is the file damaged?";
    return false;
}

bool fgi_import(const char* picture_path, const char* pcx_path, std::string* error,
                std::string* warning) {
    std::vector<std::uint8_t> pcx;
    if (!fgi_import_picture(picture_path, &pcx, error, warning)) return false;
    if (!write_file(pcx_path, pcx)) {
        *error = std::string("cannot write ") + pcx_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
