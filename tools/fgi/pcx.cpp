// PCX writer and bounded reader for the tools.
#include "tools/fgi/pcx.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, int value) {
    out[at] = std::uint8_t(value & 0xFF);
    out[at + 1] = std::uint8_t((value >> 8) & 0xFF);
}

int get16(const std::uint8_t* p) { return std::int16_t(std::uint16_t(p[0] | p[1] << 8)); }

}  // namespace

std::vector<std::uint8_t> pcx_encode(const PcxImage& image) {
    const int w = image.width;
    const int h = image.height;
    const int line_bytes = (w + 1) / 2 * 2;  // scan lines hold an even number of bytes
    std::vector<std::uint8_t> out(128, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;  // run-length coded
    out[3] = 8;
    put16(out, 4, 0);
    put16(out, 6, 0);
    put16(out, 8, w - 1);
    put16(out, 10, h - 1);
    put16(out, 12, 72);
    put16(out, 14, 72);
    out[65] = 1;
    put16(out, 66, line_bytes);
    put16(out, 68, 1);  // colour palette
    put16(out, 70, w);
    put16(out, 72, h);

    std::vector<std::uint8_t> line(std::size_t(line_bytes), 0);
    for (int y = 0; y < h; ++y) {
        std::copy_n(image.pixels.begin() + std::ptrdiff_t(y) * w, w, line.begin());
        int i = 0;
        while (i < line_bytes) {
            std::uint8_t v = line[std::size_t(i)];
            int run = 1;
            while (i + run < line_bytes && run < 63 && line[std::size_t(i + run)] == v) ++run;
            if (run > 1 || v >= 0xC0) {
                out.push_back(std::uint8_t(0xC0 | run));
            }
            out.push_back(v);
            i += run;
        }
    }
    out.push_back(0x0C);
    out.insert(out.end(), image.palette.begin(), image.palette.end());
    return out;
}

bool pcx_info(const std::uint8_t* data, std::size_t size, int* width, int* height, int* version) {
    if (size < 128 || data[0] != 0x0A) return false;
    *version = std::int8_t(data[1]);
    *width = std::int16_t(std::uint16_t(get16(data + 8) - get16(data + 4) + 1));
    *height = std::int16_t(std::uint16_t(get16(data + 10) - get16(data + 6) + 1));
    return true;
}

bool pcx_decode(const std::uint8_t* data, std::size_t size, PcxImage* image, std::string* error,
                std::size_t max_pixels) {
    int w = 0, h = 0, version = 0;
    if (!pcx_info(data, size, &w, &h, &version)) {
        *error = "not a PCX picture";
        return false;
    }
    const std::size_t line_bytes = std::size_t(data[65]) * std::size_t(data[66] | data[67] << 8);
    if (w < 1 || h < 1 || line_bytes < std::size_t(w)) {
        *error = "PCX header describes no picture";
        return false;
    }
    if (std::size_t(w) * std::size_t(h) > max_pixels) {
        *error = "PCX picture too large";
        return false;
    }
    image->width = w;
    image->height = h;
    image->version = version;
    image->pixels.assign(std::size_t(w) * std::size_t(h), 0);
    image->has_palette = false;
    image->palette.fill(0);

    std::size_t pos = 128;
    std::size_t run_left = 0;
    std::uint8_t run_value = 0;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image->pixels.data() + std::size_t(y) * std::size_t(w);
        std::size_t produced = 0;
        while (produced < line_bytes) {
            if (run_left == 0) {
                if (pos >= size) goto done;
                std::uint8_t b = data[pos++];
                if (b >= 0xC0) {
                    if (pos >= size) goto done;
                    run_left = b & 0x3F;
                    run_value = data[pos++];
                    continue;
                }
                run_left = 1;
                run_value = b;
            }
            std::size_t n = std::min(run_left, line_bytes - produced);
            if (produced < std::size_t(w)) {
                std::memset(row + produced, run_value, std::min(n, std::size_t(w) - produced));
            }
            produced += n;
            run_left -= n;
        }
    }
done:
    if (size >= 128 + 769 && data[size - 769] == 0x0C) {
        std::copy_n(data + size - 768, 768, image->palette.begin());
        image->has_palette = true;
    }
    return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    std::uint8_t chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    bool ok = !std::ferror(f);
    const int read_errno = errno;
    std::fclose(f);
    if (!ok) *error = "cannot read " + path + ": " + std::strerror(read_errno);
    return ok;
}
