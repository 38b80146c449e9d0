// What fgi reads itself rather than through a library: the index of a library (fgi list, the
// contact sheet, fgi check), its PCX members, decoded by the tool for the contact sheet, and
// the segments of a JPEG photo (its Exif turn, its size and its inks). The input is all three at once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fgi/jpeg.h"
#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

namespace {

// The board shows at most 320 x 200; the sheet decodes what the tool lists, up to this many
// pixels a picture here, so an input costs milliseconds.
constexpr std::size_t kMostPixels = 1024 * 1024;

void decode(const std::uint8_t* data, std::size_t size) {
    PcxImage image;
    std::string error;
    if (!pcx_decode(data, size, &image, &error, kMostPixels)) {
        if (error.empty()) std::abort();
        return;
    }
    if (image.width < 1 || image.height < 1) std::abort();
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) std::abort();
    int width = 0, height = 0, version = 0;
    if (!pcx_info(data, size, &width, &height, &version) || width != image.width ||
        height != image.height)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    std::vector<LibEntry> entries;
    std::string error;
    if (!library_list(file, &entries, &error) && error.empty()) std::abort();
    int decoded = 0;
    for (const LibEntry& e : entries) {
        if (e.name.size() > 12) std::abort();
        if (!e.inside || decoded >= 16) continue;
        if (std::uint64_t(e.offset) + e.size > size) std::abort();
        std::vector<std::uint8_t> member(file.begin() + e.offset, file.begin() + e.offset + e.size);
        library_member_type(member);
        decode(member.data(), member.size());
        ++decoded;
    }
    library_member_type(file);
    decode(data, size);

    const int turn = jpeg_orientation(data, size);
    if (turn < 1 || turn > 8) std::abort();
    jpeg_inks(data, size);
    jpeg_size(data, size);
    walk_jpeg(data, size, [](unsigned, ByteCursor segment) { return segment.ok; });
    return 0;
}
