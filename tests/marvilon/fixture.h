// Small fixtures for the driver's tests: PCX pictures and image libraries made in memory, and
// a scratch directory the test runs in.
#pragma once
#include <array>
#include <string>
#include <vector>

using Palette6 = std::array<unsigned char, 768>;  // 6-bit red, green, blue per entry

// Every entry (30, 30, 30) except entry 200, white, and entry 150, almost black: the caption
// comes out as colour 200 on colour 150 whatever the start of the scan below 150.
Palette6 caption_palette();

// A version 5 PCX picture of w x h pixels, all of colour fill, with the palette as its trailer.
std::string make_pcx(int w, int h, unsigned char fill, const Palette6& palette);

struct Member {
    std::string name;  // stored upper case
    std::string bytes;
    int type = 0;  // 1: picture
};
// One index block of 24-byte slots followed by the members.
std::string make_library(const std::vector<Member>& members);

// The pictures "talvir0.pcx" ... (320 x 200, colour 10 + number, caption_palette) for the
// numbers first..last, and the speaker songs given.
std::vector<Member> picture_members(int first, int last);

void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
std::string read_file(const std::string& path);

// A fresh directory made current for the life of the object, removed afterwards.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

private:
    std::string path_;
    std::string previous_;
};

// The child process of a death test makes a scratch folder of its own and ends with exit or
// _Exit, which never reach its destructor: it removes the folder (the current one) first.
void remove_scratch_dir_here();
