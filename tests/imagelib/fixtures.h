// Small fixtures for the image library tests: a temporary directory, libraries built with the
// tool's writer or slot by slot, and PCX pictures with chosen header fields.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

using Bytes = std::vector<std::uint8_t>;

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/imagelib-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name, const Bytes& bytes) const {
        std::string p = path + "/" + name;
        write_file(p, bytes);
        return p;
    }
};

inline bool build(const std::vector<LibMember>& members, Bytes* file) {
    std::string error;
    return library_build(members, file, &error);
}

inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// One slot: the name's bytes as given (no upper-casing), offset, size, type.
inline void put_slot(Bytes& b, std::size_t at, const char* name, std::uint32_t offset,
                     std::uint32_t size, int type = 0) {
    for (int i = 0; i < 12 && name[i]; ++i) b[at + std::size_t(i)] = std::uint8_t(name[i]);
    put32(b, at + 12, offset);
    put32(b, at + 16, size);
    b[at + 20] = std::uint8_t(type);
}

using SlotList = std::vector<std::pair<const char*, std::uint32_t>>;  // name, size

// Appends an index block of these slots (all at offset 0) and a terminator naming next.
inline void append_block(Bytes& file, const SlotList& slots, std::uint32_t next) {
    std::size_t at = file.size();
    file.resize(at + 792, 0);
    std::size_t s = 0;
    for (const auto& [name, size] : slots) put_slot(file, at + 24 * s++, name, 0, size);
    file[at + 24 * s] = 0xFF;
    put32(file, at + 24 * s + 12, next);
}

inline Bytes raw_library(const SlotList& slots, std::uint32_t next = 0) {
    Bytes file;
    append_block(file, slots, next);
    return file;
}

inline std::array<std::uint8_t, 768> test_palette() {
    std::array<std::uint8_t, 768> p{};
    for (int i = 0; i < 256; ++i) {
        p[std::size_t(i) * 3] = std::uint8_t(i);
        p[std::size_t(i) * 3 + 1] = std::uint8_t(255 - i);
        p[std::size_t(i) * 3 + 2] = std::uint8_t(i * 7);
    }
    return p;
}

inline Bytes shifted(const std::array<std::uint8_t, 768>& palette8) {
    Bytes out(768);
    for (std::size_t i = 0; i < 768; ++i) out[i] = palette8[i] >> 2;
    return out;
}

// Colour indices below 0xC0 with no two neighbours equal: a scan line is stored uncoded.
inline int pattern(int x, int y) { return (x + 3 * y) % 191 + 1; }

inline PcxImage pattern_picture(int w, int h) {
    PcxImage pic;
    pic.width = w;
    pic.height = h;
    pic.palette = test_palette();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.pixels.push_back(std::uint8_t(pattern(x, y)));
    return pic;
}

// A PCX member with every field the display reads chosen by the test.
struct RawPcx {
    int version = 5;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int planes = 1;
    int bytes_per_line = 0;
    Bytes data;  // coded scan lines
    bool trailer = false;
    std::uint8_t marker = 0x0C;
    std::array<std::uint8_t, 768> palette = test_palette();

    Bytes bytes() const {
        Bytes b(128 + data.size() + (trailer ? 769 : 0), 0);
        auto put16 = [&](std::size_t at, int v) {
            b[at] = std::uint8_t(v & 0xFF);
            b[at + 1] = std::uint8_t((v >> 8) & 0xFF);
        };
        b[0] = 0x0A;
        b[1] = std::uint8_t(version);
        b[2] = 1;
        b[3] = 8;
        put16(4, xmin);
        put16(6, ymin);
        put16(8, xmax);
        put16(10, ymax);
        b[65] = std::uint8_t(planes);
        put16(66, bytes_per_line);
        std::copy(data.begin(), data.end(), b.begin() + 128);
        if (trailer) {
            std::size_t at = 128 + data.size();
            b[at] = marker;
            std::copy(palette.begin(), palette.end(), b.begin() + std::ptrdiff_t(at) + 1);
        }
        return b;
    }
};
