// What fgi reads of a JPEG itself, within its bytes: the walk over its segments, the turn its
// Exif data asks for and the inks of a print work file. The picture is decoded by SDL2_image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

// Walks a JPEG's segments in order, each marker with the bytes its length gives handed to
// visit (which returns false to stop); the picture data after each start of scan is stepped over
// to the marker after it. True when the walk came to the end marker: false for bytes that are no
// JPEG, or end before the picture does, or when visit stopped the walk.
template <typename Visit>
bool walk_jpeg(const std::uint8_t* data, std::size_t size, Visit visit) {
    ByteCursor jpeg(data, size);
    if (jpeg.be(2) != 0xFFD8) return false;
    while (jpeg.ok) {
        if (jpeg.u8() != 0xFF) return false;
        unsigned marker = jpeg.u8();
        while (marker == 0xFF && jpeg.ok) marker = jpeg.u8();  // fill bytes before a marker
        if (!jpeg.ok) return false;
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        const std::uint32_t length = jpeg.be(2);
        if (length < 2) return false;
        ByteCursor segment = jpeg.take(length - 2);
        if (!jpeg.ok || !visit(marker, segment)) return false;
        if (marker != 0xDA) continue;
        // Picture data: a byte 0xFF in it is followed by 0 or a restart marker; anything else is
        // the next marker.
        while (jpeg.has(2) && !(jpeg.peek() == 0xFF && jpeg.data[jpeg.pos + 1] != 0 &&
                                (jpeg.data[jpeg.pos + 1] < 0xD0 || jpeg.data[jpeg.pos + 1] > 0xD7)))
            jpeg.skip(1);
        if (!jpeg.has(2)) return false;
    }
    return false;
}

// A photograph's own turn: a camera or phone stores the picture as its sensor saw it and says in
// the JPEG's Exif data (tag 0x0112) how to turn it for showing. 1 when it says nothing.
int jpeg_orientation(const std::uint8_t* data, std::size_t size);

// A start of frame: the marker of the header that gives the picture's precision, height, width
// and components (0xC4, 0xC8 and 0xCC are other segments in the same range).
inline bool jpeg_start_of_frame(unsigned marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The width and height its frame header gives; 0 x 0 when it has none before its picture data.
struct JpegSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

JpegSize jpeg_size(const std::uint8_t* data, std::size_t size);

// What a JPEG's frame header and Adobe segment say of its colours: four components are the
// inks of print work (cyan, magenta, yellow, black), which Adobe's programs store inverted.
struct JpegInks {
    bool cmyk = false;
    bool adobe = false;
};

JpegInks jpeg_inks(const std::uint8_t* data, std::size_t size);
