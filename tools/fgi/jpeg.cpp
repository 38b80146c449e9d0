// What fgi reads of a JPEG itself: Exif orientation, the size and the inks of its frame.
#include "tools/fgi/jpeg.h"

int jpeg_orientation(const std::uint8_t* data, std::size_t size) {
    int orientation = 1;
    walk_jpeg(data, size, [&](unsigned marker, ByteCursor segment) {
        if (marker == 0xDA) return false;  // the picture data: no Exif data comes after it
        if (marker != 0xE1 || segment.be(4) != 0x45786966 || segment.be(2) != 0) return true;
        // Exif: a TIFF header, its byte order, and the first list of tags.
        ByteCursor tiff(segment.here(), segment.left());
        const std::uint32_t order = tiff.be(2);
        if (order != 0x4949 && order != 0x4D4D) return false;
        const bool le = order == 0x4949;
        auto u16 = [&](ByteCursor& c) { return le ? c.u16le() : c.be(2); };
        auto u32 = [&](ByteCursor& c) { return le ? c.u32le() : c.be(4); };
        if (u16(tiff) != 42 || !tiff.seek(u32(tiff))) return false;
        const unsigned tags = u16(tiff);
        for (unsigned i = 0; i < tags && tiff.has(12); ++i) {
            ByteCursor tag = tiff.take(12);
            if (u16(tag) != 0x0112) continue;
            const unsigned type = u16(tag);
            u32(tag);  // the count: one
            const unsigned value = u16(tag);
            if (type == 3 && value >= 1 && value <= 8) orientation = int(value);
            break;
        }
        return false;
    });
    return orientation;
}

JpegInks jpeg_inks(const std::uint8_t* data, std::size_t size) {
    JpegInks inks;
    walk_jpeg(data, size, [&](unsigned marker, ByteCursor segment) {
        if (marker == 0xDA) return false;
        if (marker == 0xEE && segment.be(4) == 0x41646F62 && segment.u8() == 'e') inks.adobe = true;
        // A start of frame: precision, height, width, then the number of components.
        if (jpeg_start_of_frame(marker) && segment.has(6)) {
            segment.skip(5);
            inks.cmyk = segment.u8() == 4;
        }
        return true;
    });
    return inks;
}

JpegSize jpeg_size(const std::uint8_t* data, std::size_t size) {
    JpegSize found;
    walk_jpeg(data, size, [&](unsigned marker, ByteCursor segment) {
        if (marker == 0xDA) return false;
        if (!jpeg_start_of_frame(marker)) return true;
        segment.skip(1);  // precision
        const std::uint32_t height = segment.be(2);
        const std::uint32_t width = segment.be(2);
        if (segment.ok) found = {width, height};
        return false;
    });
    return found;
}
