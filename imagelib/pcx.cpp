// The PCX header and trailer, read through the byte cursor.
#include "imagelib/pcx.h"

#include "platform/bytes.h"

// Checks a picture's 128-byte header and turns it into the placement, extent and line length its
// rows are decoded by, and tells a palette trailer by its size and first byte.
PcxHeaderResult pcx_read_header(const unsigned char* data, std::size_t size, PcxHeader* out) {
    ByteCursor c(data, size);
    if (!c.has(kPcxHeaderBytes) || c.u8() != 0x0A) return PcxHeaderResult::not_pcx;
    PcxHeader h;
    h.version = static_cast<std::int8_t>(c.u8());
    c.seek(4);
    h.xmin = c.s16le();
    h.ymin = c.s16le();
    const int xmax = c.s16le();
    const int ymax = c.s16le();
    // Both end pixels count, and the sum wraps to 16 bits: 0 to 639 gives 640, while -1 to 32767
    // gives 32769, which is kept as -32767 and refused below.
    h.width = std::int16_t(std::uint16_t(xmax - h.xmin + 1));
    h.height = std::int16_t(std::uint16_t(ymax - h.ymin + 1));
    c.seek(65);
    const std::uint32_t planes = c.u8();
    h.line_bytes = planes * c.u16le();
    *out = h;
    if (h.width < 1 || h.height < 1 || h.line_bytes < std::uint32_t(h.width))
        return PcxHeaderResult::no_picture;
    return PcxHeaderResult::ok;
}

bool pcx_trailer_is_palette(const unsigned char* trailer, std::size_t size) {
    ByteCursor c(trailer, size);
    return c.has(kPcxTrailerBytes) && c.u8() == 0x0C;
}
