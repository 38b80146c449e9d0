// A small PNG writer for screen dumps: indexed colour, stored deflate blocks, no zlib.
#include "platform/test/png.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Builds a whole PNG in memory and writes it to disk in one go. png_write_indexed appends the
// signature and then the IHDR, PLTE, IDAT and IEND chunks in that order, each framed by put_chunk
// with its length and checksum. The pixels pass through two buffers: raw gets a filter byte before
// each row, and z wraps raw as a zlib stream of stored blocks. The checksum table is shared state,
// filled on first use.
std::uint32_t crc_table[256] = {};
bool crc_ready = false;

// Carries a running CRC without the usual inversions: the caller starts with all ones and inverts
// the result.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t n) {
    if (!crc_ready) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crc_table[i] = c;
        }
        crc_ready = true;
    }
    for (std::size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_be32(std::vector<unsigned char>* out, std::uint32_t v) {
    out->push_back(static_cast<unsigned char>(v >> 24));
    out->push_back(static_cast<unsigned char>(v >> 16));
    out->push_back(static_cast<unsigned char>(v >> 8));
    out->push_back(static_cast<unsigned char>(v));
}

void put_chunk(std::vector<unsigned char>* out, const char type[5],
               const std::vector<unsigned char>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // Marked after the length is written, because the CRC covers the type and data but not the
    // length.
    const std::size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    const std::uint32_t crc =
        crc32_update(0xFFFFFFFFu, out->data() + start, out->size() - start) ^ 0xFFFFFFFFu;
    put_be32(out, crc);
}

}  // namespace

bool png_write_indexed(const char* path, int w, int h, const unsigned char* pixels,
                       const unsigned char* palette6) {
    // Screens are at most 640 x 480; the bound keeps every size below in range.
    if (!path || !pixels || !palette6 || w < 1 || h < 1 || w > 16384 || h > 16384) return false;

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<unsigned char> ihdr;
    put_be32(&ihdr, static_cast<std::uint32_t>(w));
    put_be32(&ihdr, static_cast<std::uint32_t>(h));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8 bits, indexed, deflate, no filter, no interlace
    put_chunk(&png, "IHDR", ihdr);

    std::vector<unsigned char> plte(768);
    for (int i = 0; i < 768; ++i) {
        const unsigned v = palette6[i] & 63u;
        // Repeating the top two bits at the bottom spreads 0..63 over the full 0..255: 32 gives
        // 128 | 2 = 130.
        plte[i] = static_cast<unsigned char>((v << 2) | (v >> 4));  // 63 -> 255
    }
    put_chunk(&png, "PLTE", plte);

    // Raw image: each row led by filter type 0.
    const std::size_t row_bytes = static_cast<std::size_t>(w) + 1;
    std::vector<unsigned char> raw(row_bytes * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        raw[y * row_bytes] = 0;
        for (int x = 0; x < w; ++x)
            raw[y * row_bytes + 1 + x] = pixels[static_cast<std::size_t>(y) * w + x];
    }

    std::vector<unsigned char> z = {0x78, 0x01};
    std::size_t pos = 0;
    do {
        // A stored block's length has 16 bits, so longer data is split. A 640 x 480 screen makes
        // 641 * 480 = 307680 raw bytes: four blocks of 65535 and a last one of 45540.
        const std::size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n));
        z.push_back(static_cast<unsigned char>(n >> 8));
        // The length is followed by its complement, both low byte first, unlike the big-endian PNG
        // fields.
        z.push_back(static_cast<unsigned char>(~n));
        z.push_back(static_cast<unsigned char>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the raw bytes, without the block headers. Reducing at every step keeps both sums
    // below 65521, so they pack into 32 bits.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    put_be32(&z, (b << 16) | a);
    put_chunk(&png, "IDAT", z);
    put_chunk(&png, "IEND", {});

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Closing flushes buffered bytes, so a full disk may show only here; it also runs after a
    // short write, to release the file.
    const bool closed = std::fclose(f) == 0;
    return wrote && closed;
}
