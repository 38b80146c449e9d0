// Build-time tool: reads the 8-pixel-wide console fonts (PSF1 or PSF2, gzip-compressed or
// not) and writes a C++ file with one 256-glyph table per height in CP437 order.
//   fontgen OUT.cpp FONT8 FONT14 FONT16
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/cp437.h"

namespace {


struct Font {
    int height = 0;
    std::vector<unsigned char> glyphs;  // count * height bytes
    int count = 0;
    std::vector<int> glyph_of;  // Unicode (BMP) -> glyph, -1 none
};

bool read_file(const std::string& path, std::vector<unsigned char>* out) {
    const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    std::FILE* f = nullptr;
    if (gz) {
        if (path.find('\'') != std::string::npos) return false;
        f = popen(("gzip -dc '" + path + "'").c_str(), "r");
    } else {
        f = std::fopen(path.c_str(), "rb");
    }
    if (!f) return false;
    unsigned char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > (16u << 20)) break;  // no console font is this large
    }
    const int status = gz ? pclose(f) : std::fclose(f);
    return status == 0 && !out->empty();
}

std::uint32_t le32(const std::vector<unsigned char>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
           (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

void map(Font* font, std::uint32_t code, int glyph) {
    if (code < font->glyph_of.size() && font->glyph_of[code] < 0) font->glyph_of[code] = glyph;
}

bool parse(const std::vector<unsigned char>& d, Font* font, std::string* error) {
    font->glyph_of.assign(0x10000, -1);
    std::size_t pos = 0;
    bool has_table = false;
    bool psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        const int mode = d[2];
        font->count = (mode & 1) ? 512 : 256;
        font->height = d[3];
        has_table = (mode & 6) != 0;
        pos = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
        const std::uint32_t header = le32(d, 8);
        const std::uint32_t flags = le32(d, 12);
        const std::uint32_t count = le32(d, 16);
        const std::uint32_t charsize = le32(d, 20);
        const std::uint32_t height = le32(d, 24);
        const std::uint32_t width = le32(d, 28);
        if (width != 8 || charsize != height || count == 0 || count > 65536 || header > d.size()) {
            *error = "not an 8-pixel-wide PSF2 font";
            return false;
        }
        font->count = static_cast<int>(count);
        font->height = static_cast<int>(height);
        has_table = (flags & 1) != 0;
        psf2 = true;
        pos = header;
    } else {
        *error = "not a PSF font";
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(font->count) * font->height;
    if (font->height < 1 || font->height > 32 || d.size() - pos < bytes) {
        *error = "glyph data cut short";
        return false;
    }
    font->glyphs.assign(d.begin() + static_cast<std::ptrdiff_t>(pos),
                        d.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
    pos += bytes;
    if (!has_table) {
        for (int i = 0; i < font->count && i < 256; ++i)
            map(font, static_cast<std::uint32_t>(i), i);
        return true;
    }
    // The table: per glyph its code points, then the terminator. Sequences (after the
    // sequence mark) name combined characters and are skipped.
    for (int glyph = 0; glyph < font->count && pos < d.size(); ++glyph) {
        bool in_sequence = false;
        while (pos < d.size()) {
            if (!psf2) {
                if (d.size() - pos < 2) {
                    pos = d.size();
                    break;
                }
                const std::uint32_t u = d[pos] | (d[pos + 1] << 8);
                pos += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) {
                    in_sequence = true;
                    continue;
                }
                if (!in_sequence) map(font, u, glyph);
            } else {
                const unsigned char b = d[pos];
                if (b == 0xFF) {
                    ++pos;
                    break;
                }
                if (b == 0xFE) {
                    ++pos;
                    in_sequence = true;
                    continue;
                }
                int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
                if (extra < 0 || d.size() - pos < static_cast<std::size_t>(extra) + 1) {
                    ++pos;
                    continue;
                }
                std::uint32_t u = extra == 0 ? b : (b & (0x3F >> extra));
                for (int i = 1; i <= extra; ++i) u = (u << 6) | (d[pos + i] & 0x3F);
                pos += static_cast<std::size_t>(extra) + 1;
                if (!in_sequence) map(font, u, glyph);
            }
        }
    }
    return true;
}

void write_table(std::FILE* out, const char* name, int height, const Font* font) {
    std::fprintf(out, "const unsigned char %s[256 * %d] = {\n", name, height);
    for (int c = 0; c < 256; ++c) {
        int glyph = -1;
        if (font) {
            glyph = font->glyph_of[kCp437Unicode[c]];
            if (glyph < 0 && c == 0) glyph = font->glyph_of[0x20];
        }
        std::fprintf(out, "   ");
        for (int row = 0; row < height; ++row) {
            unsigned v = 0;
            if (glyph >= 0) {
                v = font->glyphs[static_cast<std::size_t>(glyph) * font->height + row];
            } else if (!font && c > 32 && c < 127) {
                // No font file at build time: hollow boxes keep text visible.
                v = (row == 0 || row == height - 1) ? 0xFE : 0x82;
            }
            std::fprintf(out, " 0x%02X,", v);
        }
        std::fprintf(out, "  // %d\n", c);
    }
    std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fontgen OUT.cpp FONT8 FONT14 FONT16\n");
        return 2;
    }
    const int heights[3] = {8, 14, 16};
    Font fonts[3];
    bool loaded[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> data;
        std::string error = "cannot read the file";
        if (read_file(argv[2 + i], &data) && parse(data, &fonts[i], &error)) {
            if (fonts[i].height == heights[i]) {
                loaded[i] = true;
                continue;
            }
            error = "wrong height";
        }
        std::fprintf(stderr, "fontgen: warning: %s: %s; using box glyphs\n", argv[2 + i],
                     error.c_str());
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "// Generated by fontgen from the console fonts; do not edit.\n");
    std::fprintf(out, "#include \"platform/kit/screen_internal.h\"\n\nnamespace {\n\n");
    write_table(out, "kFont8", 8, loaded[0] ? &fonts[0] : nullptr);
    write_table(out, "kFont14", 14, loaded[1] ? &fonts[1] : nullptr);
    write_table(out, "kFont16", 16, loaded[2] ? &fonts[2] : nullptr);
    std::fprintf(out,
                 "}  // namespace\n\n"
                 "const unsigned char* font_glyph(int height, unsigned char c) {\n"
                 "    if (height == 8) return kFont8 + c * 8;\n"
                 "    if (height == 14) return kFont14 + c * 14;\n"
                 "    return kFont16 + c * 16;\n"
                 "}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
