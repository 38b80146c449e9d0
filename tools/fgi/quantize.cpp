// 256-colour quantisation through libimagequant.
#include "tools/fgi/quantize.h"

#include <libimagequant.h>

#include <utility>

// Reduces an RGBA picture to an indexed PcxImage with libimagequant. Attributes, image and result
// are created in that order, and every false return sets *error. Quantising picks the palette
// around the fixed colours, remapping fills the pixel indices, and the palette is then copied into
// *out and reordered to put the darkest entry first. When remapping fails, *out has already been
// overwritten, so a caller must not use it after false.
bool quantize_rgba(const std::uint8_t* rgba, int width, int height, const std::vector<Rgb8>& fixed,
                   float dithering, PcxImage* out, std::string* error) {
    liq_attr* attr = liq_attr_create();
    if (!attr) {
        *error = "libimagequant could not start";
        return false;
    }
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 3);
    // The image refers to rgba without copying it, so the caller's buffer has to live until
    // liq_image_destroy. A gamma of 0 selects the library's default.
    liq_image* image = liq_image_create_rgba(attr, rgba, width, height, 0);
    if (!image) {
        liq_attr_destroy(attr);
        *error = "libimagequant refused the picture";
        return false;
    }
    for (const Rgb8& c : fixed) liq_image_add_fixed_color(image, liq_color{c[0], c[1], c[2], 255});
    liq_result* result = nullptr;
    bool ok = liq_image_quantize(image, attr, &result) == LIQ_OK && result;
    if (ok) {
        liq_set_dithering_level(result, dithering);
        out->width = width;
        out->height = height;
        out->pixels.assign(std::size_t(width) * std::size_t(height), 0);
        ok = liq_write_remapped_image(result, image, out->pixels.data(), out->pixels.size()) ==
             LIQ_OK;
        // The palette is fetched after remapping because libimagequant may still refine it while
        // it writes the indices.
        const liq_palette* palette = liq_get_palette(result);
        out->palette.fill(0);
        for (unsigned i = 0; ok && i < palette->count && i < 256; ++i) {
            out->palette[i * 3] = palette->entries[i].r;
            out->palette[i * 3 + 1] = palette->entries[i].g;
            out->palette[i * 3 + 2] = palette->entries[i].b;
        }
        // The darkest entry goes first: the board dissolves each slide to colour 0.
        int darkest = 0;
        for (int i = 1; i < 256; ++i) {
            auto sum = [&](int e) {
                return out->palette[e * 3] + out->palette[e * 3 + 1] + out->palette[e * 3 + 2];
            };
            // The strict comparison keeps the lowest index among equally dark entries, so a black
            // entry 0 stays put.
            if (sum(i) < sum(darkest)) darkest = i;
        }
        // Palette and pixels must change together or colours would move. With darkest 17, entries
        // 0 and 17 trade places, pixels of 0 become 17 and those of 17 become 0, so the picture
        // looks the same.
        if (darkest != 0) {
            for (int c = 0; c < 3; ++c) std::swap(out->palette[c], out->palette[darkest * 3 + c]);
            for (std::uint8_t& p : out->pixels) {
                if (p == 0) {
                    p = std::uint8_t(darkest);
                } else if (p == darkest) {
                    p = 0;
                }
            }
        }
        out->version = 5;
        liq_result_destroy(result);
    }
    if (!ok) *error = "libimagequant could not reduce the picture to 256 colours";
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}
