// ZSoft PCX pictures of 256 colours (version 5, one 8-bit plane, run-length coded, palette
// trailer) as the board shows them: writing them, and reading them back within their bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PcxImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;         // width * height colour indices, row order
    std::array<std::uint8_t, 768> palette{};  // 8-bit red, green, blue per entry
    int version = 5;
    bool has_palette = false;  // a trailer with 0x0C was found (reading)
};

// The whole file of a picture: header, coded rows (runs end with their scan line), trailer.
std::vector<std::uint8_t> pcx_encode(const PcxImage& image);

// Header fields only; false when the bytes are no PCX header.
bool pcx_info(const std::uint8_t* data, std::size_t size, int* width, int* height, int* version);

// Decodes a whole picture, at most max_pixels of it, with the board's decoder; rows the data do
// not reach stay 0, and the palette trailer is read whatever the version.
bool pcx_decode(const std::uint8_t* data, std::size_t size, PcxImage* image, std::string* error,
                std::size_t max_pixels = 4096u * 4096u);

// Replaces the file at path with bytes in one step: a reader that has the old file open keeps
// reading the old bytes, and a failed write leaves the old file as it was. A link at path keeps
// the link and replaces the file it names; with follow_link false the link itself is replaced,
// so nothing is written outside the folder of path.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                bool follow_link = true);
// The bytes of a plain file; a FIFO, device or directory fails at once.
bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);
