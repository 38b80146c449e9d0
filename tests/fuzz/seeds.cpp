// Writes the seed corpus of every fuzz target: files the board's own writers made (the demo
// content of the build, a note saved by the note editor) plus small ones from the fixtures.
//     fuzz_seeds OUT-DIR DEMO-DIR
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "imagelib/fgi.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "postit/postit.h"

namespace {

std::string out_dir;

void write(const std::string& target, const std::string& name, const fixtures::Bytes& bytes) {
    std::string dir = out_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool read(const std::string& path, fixtures::Bytes* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes->clear();
    unsigned char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

void copy(const std::string& target, const std::string& demo, const char* name) {
    fixtures::Bytes bytes;
    if (read(demo + "/" + name, &bytes)) write(target, name, bytes);
}

// Members of the demo library, read back through the library reader itself.
void members(const std::string& demo) {
    int handle = fgi_open((demo + "/marvilon.fgi").c_str());
    if (handle == 0) return;
    auto take = [&](const std::string& target, const std::string& name) {
        std::int32_t size = fgi_filesize(name.c_str(), handle);
        if (size <= 0 || size > 65535) return;
        fixtures::Bytes bytes(static_cast<std::size_t>(size));
        if (fgi_readnext(bytes.data(), static_cast<unsigned>(size), handle) == 0) {
            write(target, name, bytes);
        }
    };
    for (int i = 0; i <= 10; i += 5) take("pcx", "talvir" + std::to_string(i) + ".pcx");
    for (int i = 1; i <= 5; ++i) take("song", "music" + std::to_string(i) + ".sng");
    fgi_close(handle);
}

// A note as the note editor saves it: a line, Enter, a wrapped line and a rubout.
void note() {
    tm_start();
    fg_setmode(25);
    tm_type("Hello\rthis line is long enough to wrap at the edge");
    tm_key(8);
    tm_key(27);
    postit(0);
    tm_stop();
    fixtures::Bytes bytes;
    if (read("mess0.txt", &bytes)) write("note", "postit", bytes);
    std::remove("mess0.txt");
}

// What a terminal sends: arrows, with and without modifiers, the SS3 and Linux console function
// keys, Shift-Tab, Alt with a key, a lone Escape before a control key, UTF-8 and CR LF.
fixtures::Bytes keys() {
    const char text[] =
        "ab\x1b[A\x1b[1;5D\x1bOP\x1b[[B\x1b[15~\x1b[24~\x1b[Z\x1bx\x1b\x01"
        "\xc3\xa9\xe2\x82\xac\r\nq\x7f\x08\x1b[200~";
    return fixtures::Bytes(text, text + sizeof text - 1);
}

// The segments of a JPEG photo that fgi reads itself: Exif data turning it (big-endian TIFF,
// orientation 6), Adobe's segment, a frame of four components, a scan and its data.
fixtures::Bytes jpeg() {
    using fixtures::put16be;
    fixtures::Bytes b = {0xFF, 0xD8};
    auto segment = [&](unsigned marker, const fixtures::Bytes& body) {
        b.push_back(0xFF);
        b.push_back(static_cast<unsigned char>(marker));
        put16be(b, static_cast<unsigned>(body.size() + 2));
        b.insert(b.end(), body.begin(), body.end());
    };
    fixtures::Bytes exif = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, 6,  0, 0, 0, 0, 0, 0};
    segment(0xE1, exif);
    segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2});
    segment(0xC0, {8, 0, 8, 0, 16, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0});
    segment(0xDA, {4, 1, 0, 2, 0, 3, 0, 4, 0, 0, 63, 0});
    const unsigned char data[] = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    b.insert(b.end(), data, data + sizeof data);
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// Format 2: two patterns, the second with its own tempo; SMPTE time at 25 frames of 40 ticks.
// The first sets the pitch-bend range (registered parameter 0) and bends a held note, holds one
// on the sustain pedal and resets the controllers while notes sound; the second plays a drum.
fixtures::Bytes midi_patterns() {
    using fixtures::Bytes;
    Bytes b = fixtures::smf_header(2, 2, 0xE728);
    const Bytes first = {0x00, 0xB0, 0x65, 0x00, 0x00, 0x64, 0x00, 0x00, 0x06, 0x0C, 0x00, 0x26,
                         0x32, 0x00, 0x90, 0x3C, 0x64, 0x00, 0xB0, 0x40, 0x7F, 0x10, 0x80, 0x3C,
                         0x00, 0x00, 0x90, 0x40, 0x64, 0x10, 0xE0, 0x00, 0x60, 0x10, 0xB0, 0x79,
                         0x00, 0x10, 0xB0, 0x78, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes second = {0x00, 0xFF, 0x51, 0x03, 0x03, 0x0D, 0x40, 0x00, 0x99, 0x24,
                          0x64, 0x20, 0x89, 0x24, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    fixtures::smf_chunk(b, "MTrk", first);
    fixtures::smf_chunk(b, "MTrk", second);
    return b;
}

// Every kind of block a cue may have: the format of the next block (stereo), sound data, a
// repeat of two more times around silence and a continuation, the new format (16 bits), text.
fixtures::Bytes voc_blocks() {
    using fixtures::Bytes;
    Bytes b = fixtures::voc_header();
    fixtures::voc_block(b, 8, {0x00, 0xD3, 0x00, 0x01});
    fixtures::voc_block(b, 1, fixtures::voc_sound_body(131, 16));
    fixtures::voc_block(b, 6, {0x02, 0x00});
    fixtures::voc_block(b, 3, {0x0F, 0x00, 131});
    fixtures::voc_block(b, 2, {0x80, 0xC0, 0x40, 0x80});
    fixtures::voc_block(b, 7, {});
    fixtures::voc_block(
        b, 9, {0x40, 0x1F, 0x00, 0x00, 16, 1, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0xC0});
    fixtures::voc_block(b, 5, {'h', 'i', 0});
    b.push_back(0);
    return b;
}

// What a visitor types on the note: a line, Enter, words that wrap, rubouts (Backspace and
// the Left arrow, coded 0xE0 and its scan code) back over the wrap, a pause of three seconds
// (0xE1 and its quarter seconds), a word longer than a line.
fixtures::Bytes typing() {
    const char text[] =
        "Hello\rthis line is long enough to wrap at the edge\b\b\xe0K\xe0K\xe1\x0c"
        "pneumonoultramicroscopicsilicovolcanoconiosis end";
    return fixtures::Bytes(text, text + sizeof text - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT-DIR DEMO-DIR\n");
        return 2;
    }
    out_dir = argv[1];
    std::string demo = argv[2];
    mkdir(out_dir.c_str(), 0755);
    tm_start();
    copy("library", demo, "marvilon.fgi");
    members(demo);
    tm_stop();
    for (const char* cue : {"message.voc", "comingup.voc", "bye.voc"}) copy("voc", demo, cue);
    copy("midi", demo, "demo.mid");
    copy("ibk", demo, "KAP.IBK");
    note();

    using fixtures::Member;
    write("library", "small",
          fixtures::library({Member{"TALVIR0.PCX", fixtures::pcx(16, 8)},
                             Member{"MUSIC1.SNG", fixtures::song({{440, 2}}), 2}}));
    write("pcx", "small", fixtures::pcx(16, 8));
    write("song", "small", fixtures::song({{440, 2}, {3440, 3}, {3000, 1}, {-1, 1}}));
    write("voc", "small", fixtures::voc(200));
    write("voc", "blocks", voc_blocks());
    write("midi", "small", fixtures::smf_tune());
    write("midi", "patterns", midi_patterns());
    write("ibk", "small", fixtures::ibk());
    write("keys", "terminal", keys());
    write("postit", "typing", typing());
    write("fgi", "small",
          fixtures::library({Member{"TALVIR0.PCX", fixtures::pcx(16, 8)},
                             Member{"MUSIC1.SNG", fixtures::song({{440, 2}}), 2},
                             Member{"TALVIR1.PCX", fixtures::pcx(5, 3, 3)}}));
    write("fgi", "photo.jpg", jpeg());
    write("note", "small",
          fixtures::Bytes{'h', 'i', '\r', '\n', ' ', '3', ':', ' ', '5', '\r', '\n'});
    return 0;
}
