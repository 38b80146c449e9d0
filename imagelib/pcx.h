// ZSoft PCX pictures of 256 colours as the board reads them: the header's fields, the palette
// trailer, and the run-length coded scan lines, decoded from any source of bytes that knows its
// end. The board shows pictures through it one scan line at a time; the library tool decodes
// whole pictures through it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

constexpr int kPcxHeaderBytes = 128;
constexpr int kPcxTrailerBytes = 769;  // 0x0C, then 256 entries of 8-bit red, green, blue

struct PcxHeader {
    int version = 0;
    int xmin = 0;  // where the picture's own placement puts its top-left pixel
    int ymin = 0;
    int width = 0;  // 16-bit sums, as the original computed them: a huge extent is negative
    int height = 0;
    std::uint32_t line_bytes = 0;  // planes times bytes per plane line
};

enum class PcxHeaderResult { ok, not_pcx, no_picture };

// Reads the 128-byte header from data[0, size). not_pcx: too short or no 0x0A; no_picture: the
// header describes no picture the rows could be taken from.
PcxHeaderResult pcx_read_header(const unsigned char* data, std::size_t size, PcxHeader* out);

// The palette of a 769-byte trailer (8-bit components) when it starts with 0x0C.
bool pcx_trailer_is_palette(const unsigned char* trailer, std::size_t size);

// Run-length decoding. A run may go on into the next scan line, so its state is kept from one
// line to the next.
struct PcxRun {
    std::uint32_t left = 0;
    unsigned char value = 0;
};

// Decodes one scan line of header.line_bytes from src (which gives bytes through
// `bool next(unsigned char*)`, false at its end), keeping the first `shown` of them in row.
// Returns the bytes of the line produced: line_bytes when the line is whole, fewer when the
// data ended inside it. The output is bounded by the line, never by the data's claims.
template <class Source>
std::uint32_t pcx_decode_line(PcxRun& run, Source& src, unsigned char* row, std::uint32_t shown,
                              std::uint32_t line_bytes) {
    std::uint32_t produced = 0;
    while (produced < line_bytes) {
        if (run.left == 0) {
            unsigned char b = 0;
            if (!src.next(&b)) return produced;
            if (b >= 0xC0) {
                if (!src.next(&run.value)) return produced;
                run.left = b & 0x3F;
                continue;
            }
            if (produced < shown) row[produced] = b;
            ++produced;
            continue;
        }
        const std::uint32_t n = run.left < line_bytes - produced ? run.left : line_bytes - produced;
        if (produced < shown) {
            // Most runs are a few pixels: a plain loop beats a call of memset.
            unsigned char* out = row + produced;
            for (std::uint32_t k = n < shown - produced ? n : shown - produced; k > 0; --k)
                *out++ = run.value;
        }
        produced += n;
        run.left -= n;
    }
    return produced;
}

// Bytes in memory as a source for pcx_decode_line.
struct PcxBytes {
    ByteCursor bytes;
    bool next(unsigned char* byte) {
        if (bytes.at_end()) return false;
        *byte = static_cast<unsigned char>(bytes.u8());
        return true;
    }
};
