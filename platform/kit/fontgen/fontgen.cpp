// Build-time tool: reads the 8-pixel-wide console fonts (PSF1 or PSF2, gzip-compressed or
// not) and writes a C++ file with one 256-glyph table per height in CP437 order.
//   fontgen OUT.cpp FONT8 FONT14 FONT16
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unicode of each CP437 code; the console fonts are indexed by their own order and name their
// glyphs through a Unicode table.
const std::uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
            glyph = font->glyph_of[kCp437[c]];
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
