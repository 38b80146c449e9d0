// The screen dump: a valid indexed PNG whose chunks check out and whose pixels are the screen's.
#include "platform/test/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// PNG numbers have their high byte first: 00 00 01 90 is 400. The caller makes sure that four
// bytes are there. The first byte is widened before its shift, as 128 or more shifted by 24 would
// overflow an int.
std::uint32_t be32(const std::vector<unsigned char>& d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
}

std::uint32_t crc32(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The bracket is all ones when the bit about to be shifted out is 1 and zero otherwise,
        // which applies the polynomial without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(Png, WritesCheckedChunksWithTheRowsStored) {
    // Wide enough that the image needs more than one stored block.
    const int w = 400, h = 170;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h);
    // Each row starts 240 further on than the one above (400 * 7 modulo 256), so swapped
    // neighbours or a row shifted by a byte show up.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    unsigned char palette[768] = {};
    // The green of colour 5, at the top of the 6-bit range.
    palette[3 * 5 + 1] = 63;
    const std::string path = ::testing::TempDir() + "/screen_dump.png";
    ASSERT_TRUE(png_write_indexed(path.c_str(), w, h, pixels.data(), palette));

    std::vector<unsigned char> d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = std::fgetc(f)) != EOF;) d.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    std::remove(path.c_str());
    ASSERT_GT(d.size(), 8u);
    EXPECT_EQ(std::string(d.begin() + 1, d.begin() + 4), "PNG");

    std::vector<unsigned char> zdata;
    std::vector<std::string> types;
    // Chunks follow the 8-byte signature. Each has 12 bytes around its data: length and type
    // before it, CRC after it.
    for (std::size_t pos = 8; pos + 12 <= d.size();) {
        const std::uint32_t len = be32(d, pos);
        // Keeps a wrong length from sending the reads below past the end of the file.
        ASSERT_LE(pos + 12 + len, d.size());
        const std::string type(d.begin() + static_cast<long>(pos) + 4,
                               d.begin() + static_cast<long>(pos) + 8);
        types.push_back(type);
        // The CRC covers the type and the data but not the length, hence the start at pos + 4 and
        // the 4 extra bytes.
        EXPECT_EQ(be32(d, pos + 8 + len), crc32(&d[pos + 4], len + 4)) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(d, pos + 8), static_cast<std::uint32_t>(w));
            EXPECT_EQ(be32(d, pos + 12), static_cast<std::uint32_t>(h));
            EXPECT_EQ(d[pos + 16], 8);  // bit depth
            EXPECT_EQ(d[pos + 17], 3);  // indexed
        }
        if (type == "PLTE") {
            EXPECT_EQ(d[pos + 8 + 5 * 3 + 1], 255);  // 6-bit 63 is full
        }
        if (type == "IDAT")
            zdata.insert(zdata.end(), d.begin() + static_cast<long>(pos) + 8,
                         d.begin() + static_cast<long>(pos + 8 + len));
        pos += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));

    // Inflate the stored blocks by hand and compare with the rows, each led by filter 0.
    std::vector<unsigned char> raw;
    // Skips the two bytes of the zlib header.
    std::size_t p = 2;
    // A stored block is a byte of flags, the length, its complement and then the data. The lowest
    // flag bit marks the last block. Unlike the PNG fields, these lengths have their low byte
    // first.
    for (bool last = false; !last;) {
        ASSERT_LE(p + 5, zdata.size());
        last = zdata[p] & 1;
        ASSERT_EQ(zdata[p] & 6, 0);  // stored
        const unsigned n = zdata[p + 1] | (zdata[p + 2] << 8);
        ASSERT_EQ(n ^ 0xFFFFu, static_cast<unsigned>(zdata[p + 3] | (zdata[p + 4] << 8)));
        ASSERT_LE(p + 5 + n, zdata.size());
        raw.insert(raw.end(), zdata.begin() + static_cast<long>(p) + 5,
                   zdata.begin() + static_cast<long>(p + 5 + n));
        p += 5 + n;
    }
    // 401 * 170 is 68170 bytes, and a stored block holds at most 65535.
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(w + 1) * h);
    // Adler-32 of the unpacked bytes, filter bytes included. It follows the last block, where p
    // now stands, high byte first.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(zdata, p), (b << 16) | a);
    for (int y = 0; y < h; ++y) {
        ASSERT_EQ(raw[static_cast<std::size_t>(y) * (w + 1)], 0);
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(raw[static_cast<std::size_t>(y) * (w + 1) + 1 + x],
                      pixels[static_cast<std::size_t>(y) * w + x]);
    }
}

TEST(Png, RefusesWhatCannotBeWritten) {
    // Both arrays are large enough for a 2 by 2 picture, so each call has one reason to fail: the
    // missing directory, the zero width or the null pixels.
    unsigned char px[4] = {}, pal[768] = {};
    EXPECT_FALSE(png_write_indexed("/nonexistent-dir/x.png", 2, 2, px, pal));
    EXPECT_FALSE(png_write_indexed("/tmp/x.png", 0, 2, px, pal));
    EXPECT_FALSE(png_write_indexed("/tmp/x.png", 2, 2, nullptr, pal));
}

}  // namespace
