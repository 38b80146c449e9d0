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
    write("midi", "small", fixtures::smf_tune());
    write("ibk", "small", fixtures::ibk());
    write("note", "small",
          fixtures::Bytes{'h', 'i', '\r', '\n', ' ', '3', ':', ' ', '5', '\r', '\n'});
    return 0;
}
