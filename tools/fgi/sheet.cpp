// fgi sheet: every picture of a library side by side with its name under it, as one PNG.
#include <png.h>

#include <algorithm>
#include <cstdio>

#include "tools/fgi/commands.h"
#include "tools/fgi/pcx.h"

namespace {

// Draws a contact sheet of a library's pictures straight into a PNG file. fgi_sheet gathers the
// picture entries, then reuses one Canvas as a band for each row of cells: it clears the band,
// decodes and scales the pictures into it, prints the names and hands it to PngRows. Bands must be
// written from top to bottom between open and close, and their heights must add up to the height
// given to open. Memory is therefore bound by one band and one decoded picture, plus the list of
// entries, and not by the size of the sheet.
constexpr int cell_w = 320;
constexpr int cell_h = 240;
constexpr int label_h = 24;
constexpr int gap = 8;
constexpr int columns_max = 4;
// The tallest PNG libpng writes unless told otherwise.
constexpr int kPngMostRows = PNG_USER_HEIGHT_MAX;

// A 5 x 7 font for member names, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
// The entry for '?' has to stay last, because glyph falls back to the final element.
constexpr Glyph font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

const Glyph& glyph(char c) {
    // Lower case is folded to upper case, as the table has no small letters.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const Glyph& g : font) {
        if (g.c == c) return g;
    }
    return font[sizeof font / sizeof font[0] - 1];
}

// An RGB raster, three bytes a pixel in row order. The buffer may hold more rows than h says:
// fgi_sheet lowers h to write just the top margin.
struct Canvas {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> rgb;
    void put(int x, int y, const std::uint8_t* c) {
        // Pixels outside the canvas are dropped, so a long name at the edge of the sheet is cut
        // off and does not write outside rgb.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::copy_n(c, 3, rgb.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3);
    }
};

// Centres text on cx with its top at y. A character takes 6 columns, 5 of glyph and 1 of space,
// times scale: "UNREADABLE" at scale 2 is 120 pixels wide and starts 60 left of cx.
void draw_text(Canvas& canvas, const std::string& text, int cx, int y, int scale) {
    static const std::uint8_t white[3] = {230, 230, 230};
    int x = cx - int(text.size()) * 6 * scale / 2;
    for (char c : text) {
        const Glyph& g = glyph(c);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g.rows[row] & (0x10 >> col))
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            canvas.put(x + col * scale + sx, y + row * scale + sy, white);
        x += 6 * scale;
    }
}

// Nearest-neighbour, shrunk to fit the cell when larger, centred in it.
void draw_picture(Canvas& canvas, const PcxImage& image, int left, int top) {
    // The factor 1.0 keeps small pictures at their own size. A 640 x 400 picture gets min(1, 0.5,
    // 0.6) = 0.5, becomes 320 x 200 and sits 20 rows below the top of its cell. Width and height
    // must be at least 1.
    double scale = std::min({1.0, double(cell_w) / image.width, double(cell_h) / image.height});
    // A very flat picture would shrink to nothing: 4000 x 5 scales by 0.08, and 5 rows become 0.4,
    // which truncates to 0. The lower bound keeps one row or column of it.
    int dw = std::max(1, int(image.width * scale));
    int dh = std::max(1, int(image.height * scale));
    int ox = left + (cell_w - dw) / 2;
    int oy = top + (cell_h - dh) / 2;
    for (int y = 0; y < dh; ++y) {
        // The bound keeps rounding in the division from reaching one row past the source; the
        // column below is bounded the same way.
        int sy = std::min(image.height - 1, int(y / scale));
        for (int x = 0; x < dw; ++x) {
            int sx = std::min(image.width - 1, int(x / scale));
            std::uint8_t index =
                image.pixels[std::size_t(sy) * std::size_t(image.width) + std::size_t(sx)];
            canvas.put(ox + x, oy + y, image.palette.data() + index * 3);
        }
    }
}

// A PNG written one band of rows at a time: the whole sheet of a large library would not fit in
// memory (a library of 40 000 small pictures, a megabyte, makes a sheet of ten gigabytes).
class PngRows {
public:
    // Opens path for a picture of w x h; false with *error set when it cannot.
    bool open(const char* path, int w, int h, std::string* error) {
        path_ = path;
        file_ = std::fopen(path, "wb");
        if (!file_) {
            *error = std::string("cannot write ") + path;
            return false;
        }
        // With null handlers libpng reports an error by jumping to png_jmpbuf, which is why each
        // method that goes on to call it sets a jump target first.
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        // An error in the calls below returns here a second time and ends in failed, which also
        // takes the case where one of the two structures could not be allocated.
        if (!png_ || !info_ || setjmp(png_jmpbuf(png_))) return failed(error);
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        return true;
    }
    bool write(const Canvas& band, std::string* error) {
        // The target is set again in each method, since a jump into the frame of an open that has
        // already returned would be undefined.
        if (setjmp(png_jmpbuf(png_))) return failed(error);
        for (int y = 0; y < band.h; ++y) {
            png_write_row(png_, band.rgb.data() + std::size_t(y) * std::size_t(band.w) * 3);
        }
        return true;
    }
    bool close(std::string* error) {
        if (setjmp(png_jmpbuf(png_))) return failed(error);
        png_write_end(png_, nullptr);
        png_destroy_write_struct(&png_, &info_);
        // Buffered bytes may reach the disk only at fclose, so its result decides success. file_
        // is cleared whatever the result, to keep the destructor from closing it twice.
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) *error = std::string("cannot write ") + path_;
        return ok;
    }
    ~PngRows() {
        // Covers an object dropped between open and close. After close or failed the pointers are
        // null, and nothing is released again.
        if (png_ || info_) png_destroy_write_struct(&png_, &info_);
        if (file_) std::fclose(file_);
    }

private:
    // Common exit for libpng errors: releases everything, leaves the object as if it had not been
    // opened, and returns false so that callers can return its result directly. file_ must be open
    // on entry.
    bool failed(std::string* error) {
        png_destroy_write_struct(&png_, &info_);
        std::fclose(file_);
        file_ = nullptr;
        *error = std::string("cannot write PNG ") + path_;
        return false;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

bool fgi_sheet(const std::vector<std::uint8_t>& file, const std::vector<LibEntry>& entries,
               const char* png_path, std::string* error) {
    std::vector<const LibEntry*> pictures;
    for (const LibEntry& e : entries) {
        if (e.type == 1) pictures.push_back(&e);
    }
    if (pictures.empty()) {
        *error = "the library holds no pictures";
        return false;
    }
    const std::size_t n = pictures.size();
    // Fewer than four pictures make a narrower sheet without empty columns.
    const std::size_t cols = std::min<std::size_t>(n, columns_max);
    // Rounds up: 9 pictures in 4 columns give (9 + 3) / 4 = 3 rows, the last with one picture.
    const std::size_t rows = (n + cols - 1) / cols;
    constexpr int band_h = cell_h + label_h + gap;  // one row of cells with its labels
    // Checked before rows is converted to int for the height. A band is 240 + 24 + 8 = 272 rows,
    // so libpng's default limit of 1000000 allows 3676 bands, or 14704 pictures.
    if (rows > std::size_t((kPngMostRows - gap) / band_h)) {
        *error = "the library holds " + std::to_string(n) +
                 " pictures, more than one sheet shows (" +
                 std::to_string((kPngMostRows - gap) / band_h * columns_max) + ")";
        return false;
    }
    Canvas band;
    band.w = gap + int(cols) * (cell_w + gap);
    band.h = gap;  // the margin above the first row
    // The buffer is sized for a full band at once, although the first write sends just the 8
    // margin rows. For 9 pictures the sheet is 8 + 3 * 272 = 824 rows high.
    band.rgb.assign(std::size_t(band.w) * std::size_t(band_h) * 3, 48);
    PngRows png;
    if (!png.open(png_path, band.w, gap + int(rows) * band_h, error) || !png.write(band, error))
        return false;
    band.h = band_h;
    for (std::size_t row = 0; row < rows; ++row) {
        // Clears the previous row of pictures, which would otherwise show around smaller pictures
        // and in the unfilled cells of the last row.
        std::fill(band.rgb.begin(), band.rgb.end(), std::uint8_t(48));
        for (std::size_t i = row * cols; i < std::min(n, (row + 1) * cols); ++i) {
            const LibEntry& e = *pictures[i];
            int left = gap + int(i % cols) * (cell_w + gap);
            PcxImage image;
            std::string why;
            // inside is tested first, so the offset and size of an entry without it are not used.
            // A picture that fails to decode gets a note in its cell, and the sheet goes on.
            if (e.inside && pcx_decode(file.data() + e.offset, e.size, &image, &why)) {
                draw_picture(band, image, left, 0);
            } else {
                draw_text(band, "UNREADABLE", left + cell_w / 2, cell_h / 2 - 7, 2);
            }
            // Letters at scale 2 are 14 pixels high, which leaves 5 above and 5 below within the
            // 24 rows of the label.
            draw_text(band, e.name, left + cell_w / 2, cell_h + 5, 2);
        }
        if (!png.write(band, error)) return false;
    }
    return png.close(error);
}
