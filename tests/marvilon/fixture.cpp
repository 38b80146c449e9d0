// Fixtures built byte by byte, as the library and PCX formats lay them out.
#include "tests/marvilon/fixture.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Builds test files in memory as byte strings and gives each test a directory of its own to write
// them in. The put helpers store little-endian fields in a header that must already be long
// enough. make_pcx encodes a picture of one colour, picture_members makes a numbered series of
// them, and make_library packs members behind a directory. ScratchDir changes the working
// directory of the whole process until it is destroyed.
void put16(std::string& s, std::size_t at, int v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::size_t at, unsigned v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Components are six-bit, 0-63: everything is grey 30 except entry 200, the brightest white, and
// entry 150, almost black.
Palette6 caption_palette() {
    Palette6 p{};
    p.fill(30);
    for (int i = 0; i < 3; ++i) {
        p[200 * 3 + i] = 63;
        p[150 * 3 + i] = 1;
    }
    return p;
}

std::string make_pcx(int w, int h, unsigned char fill, const Palette6& palette) {
    std::string s(128, '\0');
    s[0] = 0x0A;
    s[1] = 5;
    s[2] = 1;
    s[3] = 8;
    // The header holds the last column and row, not the size: a width of 320 is stored as 319.
    put16(s, 8, w - 1);
    put16(s, 10, h - 1);
    s[65] = 1;
    put16(s, 66, w);
    for (int row = 0; row < h; ++row) {
        for (int left = w; left > 0;) {
            // A run count has six bits below the 0xC0 mark, so 63 is the longest: 320 pixels
            // become five runs of 63 and one of 5.
            int run = left < 63 ? left : 63;
            s += static_cast<char>(0xC0 | run);
            s += static_cast<char>(fill);
            left -= run;
        }
    }
    s += static_cast<char>(0x0C);
    // Scales six bits to eight, so 63 becomes 252.
    for (unsigned char c : palette) s += static_cast<char>(c << 2);
    return s;
}

std::string make_library(const std::vector<Member>& members) {
    // 792 bytes are 33 slots of 24. The end mark takes one, so pass at most 32 members.
    std::string s(792, '\0');
    unsigned offset = 792;
    std::size_t slot = 0;
    for (const Member& m : members) {
        std::size_t at = slot * 24;
        // A name of 12 characters fills its field with no terminator, and shorter ones end in the
        // zeros already there.
        for (std::size_t i = 0; i < m.name.size() && i < 12; ++i) {
            s[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m.name[i])));
        }
        put32(s, at + 12, offset);
        put32(s, at + 16, static_cast<unsigned>(m.bytes.size()));
        s[at + 20] = static_cast<char>(m.type);
        offset += static_cast<unsigned>(m.bytes.size());
        ++slot;
    }
    s[slot * 24] = static_cast<char>(0xFF);
    // Same order as the directory loop, or the offsets stored there would point at the wrong
    // member.
    for (const Member& m : members) s += m.bytes;
    return s;
}

// Both ends are included. Picture n is filled with colour 10 + n, so a test can tell from one
// pixel which is shown: number 3 gives 13.
std::vector<Member> picture_members(int first, int last) {
    std::vector<Member> members;
    for (int n = first; n <= last; ++n) {
        members.push_back(
            {"talvir" + std::to_string(n) + ".pcx",
             make_pcx(320, 200, static_cast<unsigned char>(10 + n), caption_palette()), 1});
    }
    return members;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir() {
    previous_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "marvilon-run-XXXXXX").string();
    // mkdtemp writes the final name into pattern itself, so the path is taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
}

void remove_scratch_dir_here() {
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::current_path(ignored);
    // Nothing is deleted unless the current directory has a scratch directory's name.
    if (here.filename().string().rfind("marvilon-run-", 0) != 0) return;
    std::filesystem::current_path(here.parent_path(), ignored);
    std::filesystem::remove_all(here, ignored);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}
