// The fgi tool as its users run it: libraries it builds are read back by the board's reader
// and by its own list and extract, imported pictures show on the test machine, and bad
// arguments and bad files end with a message and a nonzero status.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#ifdef FGI_HEIF
#include <libheif/heif.h>
#endif
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imagelib/fgi.h"
#include "platform/fg.h"
#include "platform/test/testmachine.h"
#include "tests/imagelib/fixtures.h"
#include "tests/soak/fat_stick.h"

namespace {

// Runs fgi in dir; the exit status, with its output in *out.
int fgi(const TempDir& dir, const std::string& args, std::string* out = nullptr) {
    std::string log = dir.path + "/fgi.log";
    std::string command =
        "cd '" + dir.path + "' && '" FGI_TOOL "' " + args + " >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    if (out) {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        *out = ss.str();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes slurp(const std::string& path) {
    Bytes b;
    std::string error;
    read_file(path, &b, &error);
    return b;
}

// A photograph of one colour in an ordinary format, written by SDL2_image.
void photo(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
    const std::string ext = path.substr(path.find_last_of('.') + 1);
    int saved = ext == "png"   ? IMG_SavePNG(s, path.c_str())
                : ext == "jpg" ? IMG_SaveJPG(s, path.c_str(), 95)
                               : SDL_SaveBMP(s, path.c_str());
    SDL_FreeSurface(s);
    ASSERT_EQ(saved, 0) << path;
}

// What `fgi import` made of a picture of dir: a 320 x 200 slide, and the colour at a point.
struct Imported {
    PcxImage pic;
    std::array<int, 3> rgb(int x, int y) const {
        const std::uint8_t* c = &pic.palette[pic.pixels[std::size_t(y) * 320 + x] * 3];
        return {c[0], c[1], c[2]};
    }
};

::testing::AssertionResult import_picture(const TempDir& dir, const std::string& name,
                                          Imported* got) {
    std::string out;
    if (fgi(dir, "import " + name + " pic.pcx", &out) != 0)
        return ::testing::AssertionFailure() << out;
    const Bytes pcx = slurp(dir.path + "/pic.pcx");
    std::string error;
    if (!pcx_decode(pcx.data(), pcx.size(), &got->pic, &error))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

// Every slot of a library file, in chain order.
std::vector<LibEntry> members_of(const std::string& path) {
    std::vector<LibEntry> entries;
    std::string error;
    EXPECT_TRUE(library_list(slurp(path), &entries, &error)) << error;
    return entries;
}

std::vector<std::string> names_of(const std::vector<LibEntry>& entries) {
    std::vector<std::string> names;
    for (const LibEntry& e : entries) names.push_back(e.name);
    return names;
}

std::vector<std::string> talvir(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("TALVIR" + std::to_string(i) + ".PCX");
    return names;
}

// The colour (8-bit components, as stored) at the middle of a picture the board shows.
std::array<int, 3> middle_colour(int handle, const char* member) {
    fg_setmode(19);
    if (fgi_showpcx(member, 2, handle) != 0) return {-1, -1, -1};
    const unsigned char* pal = tm_palette();
    int index = tm_pixel(160, 100);
    return {pal[index * 3] * 4, pal[index * 3 + 1] * 4, pal[index * 3 + 2] * 4};
}

TEST(FgiTool, BuiltLibraryGivesEveryMemberBackByteForByte) {
    TempDir dir;
    PcxImage pic = pattern_picture(40, 30);
    std::vector<std::pair<std::string, Bytes>> files = {{"talvir10.pcx", pcx_encode(pic)},
                                                        {"music1.sng", {0x10, 0x01, 0x05, 0x00}}};
    // Enough members for a chain of two index blocks.
    for (int i = 0; i < 40; ++i) {
        files.push_back(
            {"m" + std::to_string(i) + ".bin", Bytes(std::size_t(i * 37 % 500), std::uint8_t(i))});
    }
    std::string args = "build lib.fgi";
    for (const auto& [name, bytes] : files) {
        dir.file(name, bytes);
        args += " " + name;
    }
    std::string out;
    ASSERT_EQ(fgi(dir, args, &out), 0) << out;

    ASSERT_EQ(fgi(dir, "list lib.fgi", &out), 0) << out;
    EXPECT_NE(out.find("TALVIR10.PCX"), std::string::npos) << out;
    EXPECT_NE(out.find("40 x 30, PCX version 5"), std::string::npos) << out;
    EXPECT_NE(out.find("M39.BIN"), std::string::npos) << out;

    // The board's own reader finds every member, also those listed in the second block.
    tm_start();
    int h = fgi_open((dir.path + "/lib.fgi").c_str());
    ASSERT_GT(h, 0);
    for (const auto& [name, bytes] : files) {
        ASSERT_EQ(fgi_filesize(name.c_str(), h), std::int32_t(bytes.size())) << name;
        Bytes got(bytes.size());
        EXPECT_EQ(fgi_readnext(got.data(), unsigned(got.size()), h), 0) << name;
        EXPECT_EQ(got, bytes) << name;
    }
    fg_setmode(19);
    EXPECT_EQ(fgi_showpcx("TALVIR10.PCX", 2, h), 0);
    EXPECT_EQ(tm_pixel(39, 29), pattern(39, 29));
    EXPECT_EQ(fgi_showpcx("music1.sng", 2, h), -3) << "other files are stored as type 0";
    fgi_close(h);
    tm_stop();

    std::filesystem::create_directory(dir.path + "/out");
    TempDir& same = dir;
    ASSERT_EQ(
        std::system(("cd '" + same.path + "/out' && '" FGI_TOOL "' extract ../lib.fgi").c_str()),
        0);
    // Under the stored names: upper case.
    for (const auto& [name, bytes] : files) {
        std::string stored = name;
        for (char& c : stored) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(slurp(dir.path + "/out/" + stored), bytes) << name;
    }

    std::filesystem::remove_all(dir.path + "/out");
    std::filesystem::create_directory(dir.path + "/out");
    ASSERT_EQ(std::system(("cd '" + dir.path +
                           "/out' && '" FGI_TOOL "' extract ../lib.fgi Music1.SNG >/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path + "/out"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(slurp(dir.path + "/out/MUSIC1.SNG"), files[1].second);
}

TEST(FgiTool, DirectoryOfPhotosBecomesTheSlidesInNameOrder) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/photos");
    std::filesystem::create_directory(dir.path + "/photos/old");
    // A 256-colour PCX the board shows is stored as it is; the others are imported.
    PcxImage ready = pattern_picture(320, 200);
    ready.palette[0] = ready.palette[1] = ready.palette[2] = 0;
    const Bytes ready_bytes = pcx_encode(ready);
    dir.file("photos/01-sunset.pcx", ready_bytes);
    photo(dir.path + "/photos/2-garden.png", 64, 40, 0, 200, 0);
    photo(dir.path + "/photos/3-cat.BMP", 30, 50, 200, 0, 0);
    photo(dir.path + "/photos/10-house.jpg", 400, 250, 0, 0, 200);
    dir.file("photos/broken.gif", Bytes(300, 'x'));
    dir.file("photos/notes.txt", Bytes(5, 'a'));
    dir.file("photos/.hidden.png", Bytes(5, 'a'));
    dir.file("photos/music1.sng", {0x10, 0x01, 0x05, 0x00});
    // Links whose photo was moved away, or that lead to each other.
    std::filesystem::create_symlink("moved.jpg", dir.path + "/photos/gone.jpg");
    std::filesystem::create_symlink("loop-b.jpg", dir.path + "/photos/loop-a.jpg");
    std::filesystem::create_symlink("loop-a.jpg", dir.path + "/photos/loop-b.jpg");

    std::string out;
    EXPECT_EQ(fgi(dir, "build lib.fgi photos", &out), 1) << "one picture could not be read";
    for (const char* line :
         {"cannot read picture photos/broken.gif", "photos/notes.txt: skipped",
          "photos/old: skipped: a directory",
          "photos/gone.jpg: skipped: a symbolic link to moved.jpg, which is not there",
          "photos/loop-a.jpg: skipped: a symbolic link to loop-b.jpg, whose links lead round",
          "4 pictures: TALVIR4.PCX to TALVIR10.PCX"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
    EXPECT_EQ(out.find("no speaker songs"), std::string::npos) << "it has music1.sng\n" << out;
    // Not a terminal: one plain line a picture.
    EXPECT_NE(out.find("[4/5] photos/10-house.jpg -> TALVIR3.PCX"), std::string::npos) << out;

    std::vector<LibEntry> entries = members_of(dir.path + "/lib.fgi");
    std::vector<std::string> want = talvir(11);
    want.push_back("MUSIC1.SNG");
    EXPECT_EQ(names_of(entries), want);
    Bytes file = slurp(dir.path + "/lib.fgi");
    EXPECT_EQ(
        Bytes(file.begin() + entries[0].offset, file.begin() + entries[0].offset + entries[0].size),
        ready_bytes);
    // The repeats share the bytes of the picture they repeat.
    EXPECT_EQ(entries[4].offset, entries[0].offset);
    EXPECT_EQ(entries[10].offset, entries[2].offset);

    tm_start();
    int h = fgi_open((dir.path + "/lib.fgi").c_str());
    ASSERT_GT(h, 0);
    EXPECT_EQ(middle_colour(h, "talvir0.pcx")[0],
              4 * (test_palette()[std::size_t(pattern(160, 100)) * 3] >> 2));
    const std::array<int, 3> garden{0, 200, 0}, cat{200, 0, 0}, house{0, 0, 200};
    for (auto [member, colour] : {std::pair{"talvir1.pcx", garden},
                                  {"talvir2.pcx", cat},
                                  {"talvir3.pcx", house},
                                  {"talvir9.pcx", garden}}) {
        std::array<int, 3> got = middle_colour(h, member);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[std::size_t(c)], colour[std::size_t(c)], 12) << member;
    }
    fgi_close(h);
    tm_stop();
}

TEST(FgiTool, DirectoryBuildFillsWarnsAndReportsByCountOfPictures) {
    const Bytes picture = pcx_encode(pattern_picture(8, 8));
    struct Case {
        const char* what;
        int pictures;
        std::vector<std::pair<std::string, Bytes>> extra;
        int status;
        const char* line;  // expected in the output
        std::size_t members;
    };
    const Case cases[] = {
        {"one picture", 1, {}, 0, "1 picture: TALVIR1.PCX to TALVIR10.PCX repeat", 11},
        {"ten pictures", 10, {}, 0, "10 pictures: TALVIR10.PCX repeats", 11},
        {"eleven pictures", 11, {}, 0, "11 members, 11 of them pictures", 11},
        {"twelve pictures", 12, {}, 0, "12 pictures, and the board shows only", 12},
        {"songs only", 0, {{"music2.sng", Bytes(8, 1)}}, 0, "no pictures", 1},
        {"pictures without songs", 3, {}, 0, "warning: no speaker songs MUSIC1.SNG", 11},
        {"song name too long", 1, {{"music_long_name.sng", Bytes(8, 1)}}, 1, "longer than 12", 11},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.path + "/in");
        for (int i = 0; i < c.pictures; ++i) dir.file("in/p" + std::to_string(i) + ".pcx", picture);
        for (const auto& [name, bytes] : c.extra) dir.file("in/" + name, bytes);
        std::string out;
        EXPECT_EQ(fgi(dir, "build lib.fgi in", &out), c.status) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(members_of(dir.path + "/lib.fgi").size(), c.members) << c.what;
    }
}

// Started with its output streams closed (from cron, or a script's ">&- 2>&-"), fgi imports
// photos all the same: its decoder's child, which puts /dev/null on its standard error, once
// closed the pipe of its answer there, and every photo "could not be read".
TEST(FgiTool, PhotosAreImportedWithTheStandardStreamsClosed) {
    for (const char* closed : {">&- 2>&-", "<&- >&- 2>&-"}) {
        TempDir dir;
        std::filesystem::create_directory(dir.path + "/photos");
        photo(dir.path + "/photos/garden.png", 64, 40, 0, 200, 0);
        for (const std::string& args : {std::string("build lib.fgi photos"),
                                        std::string("import photos/garden.png ONE.PCX")}) {
            const std::string command =
                "cd '" + dir.path + "' && '" FGI_TOOL "' " + args + " " + closed;
            const int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args << " " << closed;
        }
        EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), talvir(11)) << closed;
        EXPECT_GT(slurp(dir.path + "/ONE.PCX").size(), 128u) << closed;
    }
}

// New photos for the library that is there (the demo's, in a copy of the demo) keep its speaker
// songs, unless the photos come with songs of their own: without songs every slide would last
// only its dissolve.
TEST(FgiTool, NewPicturesForALibraryKeepItsSongs) {
    TempDir dir;
    const Bytes picture = pcx_encode(pattern_picture(8, 8));
    const Bytes song1{0x10, 0x01, 0x05, 0x00}, song3{0x20, 0x02, 0x06, 0x00};
    for (const char* folder : {"first", "photos", "own-song"}) {
        std::filesystem::create_directory(dir.path + "/" + folder);
        dir.file(std::string(folder) + "/p.pcx", picture);
    }
    dir.file("first/music1.sng", song1);
    dir.file("first/music3.sng", song3);
    dir.file("first/jingle.sng", Bytes(4, 7));
    dir.file("own-song/MUSIC2.SNG", Bytes(8, 1));
    std::string out;
    ASSERT_EQ(fgi(dir, "build lib.fgi first", &out), 0) << out;

    ASSERT_EQ(fgi(dir, "build lib.fgi photos", &out), 0) << out;
    EXPECT_NE(out.find("the speaker songs of lib.fgi are kept: MUSIC1.SNG, MUSIC3.SNG"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    std::vector<LibEntry> entries = members_of(dir.path + "/lib.fgi");
    std::vector<std::string> want = talvir(11);
    want.insert(want.end(), {"MUSIC1.SNG", "MUSIC3.SNG"});
    EXPECT_EQ(names_of(entries), want);
    const Bytes file = slurp(dir.path + "/lib.fgi");
    EXPECT_EQ(Bytes(file.begin() + entries[11].offset,
                    file.begin() + entries[11].offset + entries[11].size),
              song1);
    EXPECT_EQ(Bytes(file.begin() + entries[12].offset,
                    file.begin() + entries[12].offset + entries[12].size),
              song3);

    // Songs of their own replace them all.
    ASSERT_EQ(fgi(dir, "build lib.fgi own-song", &out), 0) << out;
    EXPECT_EQ(out.find("are kept"), std::string::npos) << out;
    want.resize(11);
    want.push_back("MUSIC2.SNG");
    EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), want);

    // No library there, one with no songs, a file that is no library: none to keep.
    dir.file("junk.fgi", Bytes(700, 'x'));
    for (const char* target : {"bare.fgi", "bare.fgi", "junk.fgi"}) {
        ASSERT_EQ(fgi(dir, std::string("build ") + target + " photos", &out), 0) << out;
        EXPECT_NE(out.find("warning: no speaker songs"), std::string::npos) << target << out;
        EXPECT_EQ(members_of(dir.path + "/" + target).size(), 11u) << target;
    }
}

TEST(FgiTool, OnATerminalTheBuildDrawsAProgressBar) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/in");
    dir.file("in/p0.pcx", pcx_encode(pattern_picture(8, 8)));
    dir.file("in/p1.png", Bytes(40, 'x'));
    dir.file("in/p2.pcx", pcx_encode(pattern_picture(8, 8)));
    const std::string out_path = dir.path + "/lib.fgi", in_path = dir.path + "/in";
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(FGI_TOOL, FGI_TOOL, "build", out_path.c_str(), in_path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    // Redrawn in place: a carriage return and an erased line before each state of the bar.
    for (const char* bar : {"\r\033[Kfgi: [----------", "] 1/3 ",
                            "\r\033[Kfgi: [##########"
                            "####################] 3/3"})
        EXPECT_NE(out.find(bar), std::string::npos) << bar << " in " << out;
    EXPECT_EQ(out.find("[1/3]"), std::string::npos) << "no plain lines on a terminal: " << out;
    // A message while the bar is drawn takes the bar's line; the bar comes back under it.
    EXPECT_NE(out.find("\r\033[Kfgi: cannot read picture " + in_path + "/p1.png"),
              std::string::npos)
        << out;
}

TEST(FgiTool, ExtractThenBuildGivesTheSameMembersBack) {
    TempDir dir;
    std::vector<LibMember> members;
    for (int i = 0; i < 11; ++i)
        members.push_back(
            {"TALVIR" + std::to_string(i) + ".PCX", pcx_encode(pattern_picture(10 + i, 7)), 1});
    for (int i = 1; i <= 5; ++i)
        members.push_back({"MUSIC" + std::to_string(i) + ".SNG", Bytes(std::size_t(4 * i), 9), 0});
    members.push_back({"NOTES.TXT", Bytes(3, 'n'), 0});
    Bytes lib;
    ASSERT_TRUE(build(members, &lib));
    dir.file("lib.fgi", lib);
    std::filesystem::create_directory(dir.path + "/x");
    std::string out;
    ASSERT_EQ(std::system(("cd '" + dir.path + "/x' && '" FGI_TOOL "' extract ../lib.fgi").c_str()),
              0);

    // The files one by one: every member, under its name.
    std::string args = "build files.fgi";
    for (const LibMember& m : members) args += " x/" + m.name;
    ASSERT_EQ(fgi(dir, args, &out), 0) << out;
    EXPECT_EQ(slurp(dir.path + "/files.fgi"), lib);

    // The directory: the same pictures and songs (a file of another kind is left out).
    ASSERT_EQ(fgi(dir, "build dir.fgi x", &out), 0) << out;
    std::vector<LibEntry> got = members_of(dir.path + "/dir.fgi");
    Bytes dir_file = slurp(dir.path + "/dir.fgi");
    ASSERT_EQ(got.size(), members.size() - 1);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, members[i].name);
        EXPECT_EQ(got[i].type, members[i].type) << got[i].name;
        EXPECT_EQ(
            Bytes(dir_file.begin() + got[i].offset, dir_file.begin() + got[i].offset + got[i].size),
            members[i].data)
            << got[i].name;
    }
}

TEST(FgiTool, OnlyPcxPicturesAreStoredAsPictures) {
    Bytes picture = pcx_encode(pattern_picture(4, 4));
    // A song whose first tone is 266 Hz (0x010A) begins with the PCX marker byte.
    Bytes song;
    for (int i = 0; i < 40; ++i) song.insert(song.end(), {0x0A, 0x01, 0x09, 0x00});
    Bytes version3 = picture;
    version3[1] = 3;
    Bytes no_bits = picture;
    no_bits[3] = 0;
    const std::pair<const char*, std::pair<Bytes, int>> cases[] = {
        {"picture", {picture, 1}},
        {"version 3 picture", {version3, 1}},
        {"song starting with 0x0A", {song, 0}},
        {"header without bits per pixel", {no_bits, 0}},
        {"header cut short", {Bytes(picture.begin(), picture.begin() + 100), 0}},
    };
    for (const auto& [what, c] : cases) EXPECT_EQ(library_member_type(c.first), c.second) << what;
}

// The owner rebuilds the library of a running board: the board goes on with the library it has
// open, whole, and the next start finds the new one. A library reached through a link stays
// behind its link, with its permissions.
TEST(FgiTool, RebuiltLibraryReplacesTheOldOneInOneStep) {
    TempDir dir;
    const Bytes old_member(3000, 0x11);
    dir.file("OLD.BIN", old_member);
    dir.file("NEW.BIN", Bytes(10, 0x22));
    std::filesystem::create_directory(dir.path + "/real");
    std::string out;
    ASSERT_EQ(fgi(dir, "build real/lib.fgi OLD.BIN", &out), 0) << out;
    ASSERT_EQ(chmod((dir.path + "/real/lib.fgi").c_str(), 0640), 0);
    std::filesystem::create_symlink("real/lib.fgi", dir.path + "/lib.fgi");

    tm_start();
    const int running = fgi_open((dir.path + "/lib.fgi").c_str());
    ASSERT_GT(running, 0);
    ASSERT_EQ(fgi(dir, "build lib.fgi NEW.BIN", &out), 0) << out;

    EXPECT_EQ(fgi_filesize("OLD.BIN", running), std::int32_t(old_member.size()));
    Bytes got(old_member.size());
    EXPECT_EQ(fgi_readnext(got.data(), unsigned(got.size()), running), 0);
    EXPECT_EQ(got, old_member);
    fgi_close(running);
    tm_stop();

    EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), std::vector<std::string>{"NEW.BIN"});
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/lib.fgi"));
    struct stat info {};
    ASSERT_EQ(stat((dir.path + "/real/lib.fgi").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path + "/real"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

// Runs fgi in dir with one kind of call on the files named like fail_name failing with EIO,
// through the failing_io stand-in for a disk.
int fgi_on_failing_disk(const TempDir& dir, const std::string& args, const char* call,
                        const char* fail_name, std::string* out) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    setenv("FAIL_NAME", fail_name, 1);
    setenv("FAIL_CALL", call, 1);
    setenv("FAIL_ALL", "1", 1);
    setenv("LD_PRELOAD", FAILING_IO, 1);
    const int status = fgi(dir, args, out);
    for (const char* name : {"LD_PRELOAD", "FAIL_NAME", "FAIL_CALL", "FAIL_ALL"}) unsetenv(name);
    if (asan) {
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    return status;
}

std::vector<std::string> entries_of(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A disk that fails the write, the flush, the close or the rename of what fgi writes: the
// command says so and fails, a file it would have replaced is whole, and no temporary file
// is left beside it, whether there was a file of that name before or not.
TEST(FgiTool, WriteThatFailsKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    dir.file("NEW.BIN", Bytes(10, 0x22));
    std::string out;
    ASSERT_EQ(fgi(dir, "build lib.fgi NEW.BIN", &out), 0) << out;
    std::filesystem::create_directory(dir.path + "/photos");
    photo(dir.path + "/photos/door.png", 40, 30, 0, 200, 0);
    dir.file("NEW.BIN", Bytes(20, 0x33));
    dir.file("old.pcx", Bytes(5, 0x44));
    const Bytes lib = slurp(dir.path + "/lib.fgi");
    const auto before = entries_of(dir.path);

    struct Case {
        const char* args;
        const char* written;  // the file the command writes
    };
    const Case cases[] = {
        {"build lib.fgi NEW.BIN", "lib.fgi"},
        {"build new.fgi NEW.BIN", "new.fgi"},
        {"import photos/door.png old.pcx", "old.pcx"},
        {"import photos/door.png new.pcx", "new.pcx"},
        {"extract lib.fgi NEW.BIN", "NEW.BIN"},
    };
    for (const Case& c : cases) {
        for (const char* call : {"write", "fsync", "close", "rename"}) {
            SCOPED_TRACE(std::string(c.args) + ", failing " + call);
            const Bytes old = slurp(dir.path + "/" + c.written);
            EXPECT_EQ(fgi_on_failing_disk(dir, c.args, call, c.written, &out), 1) << out;
            EXPECT_NE(out.find(std::string("cannot write ") + c.written + ": Input/output error"),
                      std::string::npos)
                << out;
            EXPECT_EQ(slurp(dir.path + "/" + c.written), old);
            EXPECT_EQ(entries_of(dir.path), before);
        }
    }
    EXPECT_EQ(slurp(dir.path + "/lib.fgi"), lib);
}

// New pictures for a library that is there but cannot be read (a disk error): its songs could
// not be kept, so nothing is written, and the library stays as it was, songs and all.
TEST(FgiTool, LibraryThatCannotBeReadIsNotReplacedWithoutItsSongs) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/before");
    photo(dir.path + "/before/desk.png", 40, 30, 0, 0, 200);
    dir.file("before/MUSIC1.SNG", Bytes(8, 0x05));
    std::string out;
    ASSERT_EQ(fgi(dir, "build lib.fgi before", &out), 0) << out;
    const Bytes lib = slurp(dir.path + "/lib.fgi");
    std::filesystem::create_directory(dir.path + "/photos");
    photo(dir.path + "/photos/door.png", 40, 30, 0, 200, 0);
    EXPECT_EQ(fgi_on_failing_disk(dir, "build lib.fgi photos", "read", "lib.fgi", &out), 1) << out;
    EXPECT_NE(out.find("fgi: cannot read lib.fgi: Input/output error; its speaker songs would be "
                       "lost, nothing is written"),
              std::string::npos)
        << out;
    EXPECT_EQ(slurp(dir.path + "/lib.fgi"), lib);
}

// A FAT stick keeps no permissions: the new library and the extracted members still replace
// the old ones there.
TEST(FgiTool, LibraryOnAFatStickIsReplacedInPlace) {
    FatStick stick;
    if (!stick.mount()) GTEST_SKIP() << "no FAT file system through FUSE here";
    TempDir dir;
    dir.file("A.BIN", Bytes(100, 0x11));
    dir.file("B.BIN", Bytes(10, 0x22));
    const std::string lib = stick.dir() + "/marvilon.fgi";
    std::string out;
    for (const char* member : {"A.BIN", "B.BIN"}) {
        SCOPED_TRACE(member);
        ASSERT_EQ(fgi(dir, "build '" + lib + "' " + member, &out), 0) << out;
        EXPECT_EQ(names_of(members_of(lib)), std::vector<std::string>{member});
        const std::string extract = "cd '" + stick.dir() + "' && '" FGI_TOOL "' extract '" + lib +
                                    "' " + member + " 2>&1";
        EXPECT_EQ(std::system(extract.c_str()), 0);
        EXPECT_EQ(slurp(stick.dir() + "/" + member), slurp(dir.path + "/" + member));
    }
    EXPECT_EQ(std::system(("cd '" + stick.dir() + "' && '" FGI_TOOL "' extract '" + lib +
                           "' B.BIN 2>&1")
                              .c_str()),
              0)
        << "a member written again";
}

TEST(FgiTool, BadArgumentsAndFilesFailWithAMessage) {
    TempDir dir;
    dir.file("a_very_long_name.pcx", Bytes(10, 1));
    dir.file("short.bin", Bytes(10, 1));
    std::filesystem::create_directory(dir.path + "/sub");
    dir.file("sub/SHORT.BIN", Bytes(3, 2));
    dir.file("tiny.fgi", Bytes(100, 0));
    dir.file("notapicture.png", Bytes(50, 7));
    Bytes lib;
    ASSERT_TRUE(build({{"ONE", Bytes(4, 1), 0}}, &lib));
    dir.file("lib.fgi", lib);
    // The same member said to go on past the end of the file.
    Bytes past = lib;
    put32(past, 16, 1000);
    dir.file("past.fgi", past);
    // A folder where the member would be written.
    std::filesystem::create_directory(dir.path + "/TAKEN");
    Bytes taken_lib;
    ASSERT_TRUE(build({{"TAKEN", Bytes(4, 1), 0}}, &taken_lib));
    dir.file("taken.fgi", taken_lib);
    // A picture in the first block, then a chain that comes back to its second block.
    Bytes loop;
    ASSERT_TRUE(build({{"PIC.PCX", pcx_encode(pattern_picture(4, 4)), 1}}, &loop));
    put32(loop, 24 + 12, std::uint32_t(loop.size()));
    append_block(loop, {}, std::uint32_t(loop.size()));
    dir.file("loop.fgi", loop);
    // One more picture than a sheet shows (a PNG holds a million rows), all of the same bytes:
    // a library of 360 KB whose sheet in one piece would take four gigabytes.
    std::vector<LibMember> many;
    for (int i = 0; i <= 14704; ++i) many.push_back({"P" + std::to_string(i), Bytes(), 1});
    many[0].data = pcx_encode(pattern_picture(4, 4));
    for (LibMember& m : many) m.data = many[0].data;
    Bytes many_lib;
    ASSERT_TRUE(build(many, &many_lib));
    dir.file("many.fgi", many_lib);
    ASSERT_EQ(mkfifo((dir.path + "/fifo.fgi").c_str(), 0644), 0);

    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"", "no command"},
        {"frobnicate", "unknown command"},
        {"build out.fgi", "at least one"},
        {"build out.fgi a_very_long_name.pcx", "longer than 12"},
        {"build out.fgi short.bin sub/SHORT.BIN", "twice"},
        {"build out.fgi missing.bin", "cannot open"},
        {"list tiny.fgi", "index block"},
        {"list missing.fgi", "cannot open"},
        {"list fifo.fgi", "not a plain file"},         // at once: no writer will ever come
        {"list -- -odd.fgi", "cannot open -odd.fgi"},  // after "--", a name
        {"extract lib.fgi TWO", "no member named"},
        {"extract past.fgi ONE", "member 'ONE' lies past the end of the file; skipped"},
        {"extract taken.fgi", "cannot write TAKEN"},
        {"build nowhere/out.fgi short.bin", "cannot write nowhere/out.fgi"},
        {"import notapicture.png out.pcx", "cannot read picture"},
        {"import", "import needs"},
        {"sheet lib.fgi out.png", "no pictures"},
        {"sheet loop.fgi out.png", "loops back"},
        {"sheet many.fgi out.png", "14705 pictures, more than one sheet shows (14704)"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(fgi(dir, c.args, &out), 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/out.fgi"));
    // A write that failed leaves no file of its own behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_NE(entry.path().filename().string().rfind(".TAKEN", 0), 0u) << entry.path();
    // Help is there also after a command, and does nothing else.
    for (const char* args : {"--help", "-h", "help", "build --help x.pcx", "list -h"}) {
        std::string out;
        EXPECT_EQ(fgi(dir, args, &out), 0) << args;
        EXPECT_NE(out.find("usage"), std::string::npos) << args;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/--help"));
}

TEST(FgiTool, ExtractNeverWritesOutsideTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/in");
    Bytes file = raw_library(
        {{"../EVIL", 4}, {"A/B", 4}, {"..", 4}, {"GOOD", 4}, {"/tmp/EVIL", 4}, {"\x1b]2;X", 4}});
    file.insert(file.end(), {1, 2, 3, 4});
    for (std::size_t s = 0; s < 6; ++s) put32(file, s * 24 + 12, 792);
    dir.file("in/lib.fgi", file);
    // A link planted under a member's name is replaced, not written through.
    dir.file("outside", Bytes{9});
    std::filesystem::create_symlink("../outside", dir.path + "/in/GOOD");
    std::string cmd = "cd '" + dir.path + "/in' && '" FGI_TOOL "' extract lib.fgi 2>/dev/null";
    int status = std::system(cmd.c_str());
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/evil"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/in/A"));
    EXPECT_EQ(slurp(dir.path + "/in/GOOD"), Bytes({1, 2, 3, 4}));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path + "/in/GOOD"));
    EXPECT_EQ(slurp(dir.path + "/outside"), Bytes{9});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path + "/in"),
                            std::filesystem::directory_iterator()),
              2);  // lib.fgi and GOOD
}

TEST(FgiTool, ListTellsWhichPicturesTheBoardCannotShow) {
    TempDir dir;
    RawPcx good;
    good.xmax = 3;
    good.ymax = 1;
    good.bytes_per_line = 4;
    RawPcx no_width = good;
    no_width.xmin = 4;
    RawPcx short_line = good;
    short_line.bytes_per_line = 2;
    Bytes file;
    ASSERT_TRUE(build({{"GOOD.PCX", good.bytes(), 1},
                       {"NOWIDTH.PCX", no_width.bytes(), 1},
                       {"SHORT.PCX", short_line.bytes(), 1}},
                      &file));
    dir.file("lib.fgi", file);
    std::string out;
    ASSERT_EQ(fgi(dir, "list lib.fgi", &out), 0) << out;
    auto line = [&](const char* name) {
        std::size_t at = out.find(name);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_NE(line("GOOD.PCX").find("4 x 2, PCX version 5"), std::string::npos) << out;
    EXPECT_NE(line("NOWIDTH.PCX").find("not a readable"), std::string::npos) << out;
    EXPECT_NE(line("SHORT.PCX").find("not a readable"), std::string::npos) << out;
    // The last member said to go on past the end of the file: the others are still told.
    put32(file, 2 * 24 + 16, 100000);
    dir.file("past.fgi", file);
    fgi(dir, "list past.fgi", &out);
    EXPECT_NE(line("GOOD.PCX").find("4 x 2, PCX version 5"), std::string::npos) << out;
    EXPECT_NE(line("SHORT.PCX").find("(lies past the end of the file)"), std::string::npos) << out;
    // The contact sheet marks the pictures it cannot read and shows the others.
    ASSERT_EQ(fgi(dir, "sheet past.fgi sheet.png", &out), 0) << out;
    const Bytes png = slurp(dir.path + "/sheet.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // On a full disk it says so.
    EXPECT_EQ(fgi(dir, "sheet past.fgi /dev/full", &out), 1);
    EXPECT_EQ(out.rfind("fgi: cannot write "), out.find("fgi: ")) << out;
    EXPECT_NE(out.find("/dev/full\n"), std::string::npos) << out;
}

TEST(FgiTool, ExtractWritesTheMemberTheBoardWouldFind) {
    TempDir dir;
    // Two slots of one name: the board finds the first, so the second is not written over it.
    Bytes file = raw_library({{"DUP", 2}, {"DUP", 2}});
    file.insert(file.end(), {1, 1, 2, 2});
    put32(file, 12, 792);
    put32(file, 24 + 12, 794);
    dir.file("lib.fgi", file);
    std::string out;
    EXPECT_NE(fgi(dir, "extract lib.fgi", &out), 0);
    EXPECT_NE(out.find("occurs again"), std::string::npos) << out;
    EXPECT_EQ(slurp(dir.path + "/DUP"), Bytes({1, 1}));
}

// A picture of w x h whose colour at x, y is rgb(x, y), as a surface SDL2_image saves.
template <class Rgb>
SDL_Surface* drawn(int w, int h, Rgb rgb) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
    if (s == nullptr) return nullptr;
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            const std::array<int, 3> c = rgb(x, y);
            for (int i = 0; i < 3; ++i) row[x * 3 + i] = std::uint8_t(c[std::size_t(i)]);
        }
    }
    return s;
}

// A JPEG with an Exif segment that gives the picture's orientation.
Bytes with_orientation(const Bytes& jpeg, const Bytes& tiff) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    const std::size_t length = exif.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);  // the start of image
    out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The TIFF part of Exif data: one tag, the orientation, in either byte order.
Bytes orientation_tag(int value, bool little_endian) {
    if (little_endian)
        return {
            'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(value),
            0,   0,   0,  0, 0, 0, 0};
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, std::uint8_t(value),
            0,   0,   0, 0,  0, 0};
}

// A phone stores a photograph as its camera saw it, with a word in the Exif data on how to
// turn it: the picture is imported the way up the photographer held it. Exif data that cannot
// be read leaves the picture as it is stored.
TEST(FgiTool, PhotographIsTurnedAsItsExifDataSays) {
    TempDir dir;
    // 60 x 30, in quarters: red, green above; blue, white below.
    SDL_Surface* s = drawn(60, 30, [](int x, int y) {
        const char q = y < 15 ? (x < 30 ? 'R' : 'G') : (x < 30 ? 'B' : 'W');
        return std::array<int, 3>{q == 'R' || q == 'W' ? 255 : 0, q == 'G' || q == 'W' ? 255 : 0,
                                  q == 'B' || q == 'W' ? 255 : 0};
    });
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(IMG_SaveJPG(s, (dir.path + "/plain.jpg").c_str(), 95), 0);
    SDL_FreeSurface(s);
    const Bytes plain = slurp(dir.path + "/plain.jpg");

    Bytes cut = orientation_tag(6, true);
    cut.resize(12);  // the list of tags cut off
    Bytes far = orientation_tag(6, false);
    far[7] = 200;  // the list of tags past the end
    const struct {
        const char* what;
        Bytes tiff;            // empty: no Exif segment
        const char* quarters;  // top left, top right, bottom left, bottom right
        bool standing;         // fitted as 100 x 200, not 320 x 160
    } cases[] = {
        {"no Exif", {}, "RGBW", false},
        {"1 as stored", orientation_tag(1, true), "RGBW", false},
        {"2 mirrored", orientation_tag(2, false), "GRWB", false},
        {"3 upside down", orientation_tag(3, true), "WBGR", false},
        {"4 mirrored upside down", orientation_tag(4, false), "BWRG", false},
        {"5 mirrored, a quarter left", orientation_tag(5, true), "RBGW", true},
        {"6 a quarter right", orientation_tag(6, true), "BRWG", true},
        {"6 a quarter right, big-endian", orientation_tag(6, false), "BRWG", true},
        {"7 mirrored, a quarter right", orientation_tag(7, false), "WGBR", true},
        {"8 a quarter left", orientation_tag(8, true), "GWRB", true},
        {"9: no orientation", orientation_tag(9, true), "RGBW", false},
        {"the tags cut off", cut, "RGBW", false},
        {"the tags past the end", far, "RGBW", false},
    };
    // The colour a quarter shows, read at its middle.
    auto quarter = [](const Imported& got, int x, int y) {
        const std::array<int, 3> rgb = got.rgb(x, y);
        const bool r = rgb[0] > 160, g = rgb[1] > 160, b = rgb[2] > 160;
        if (r && g && b) return 'W';
        if (r + g + b != 1) return '?';
        return r ? 'R' : g ? 'G' : 'B';
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.file("photo.jpg", c.tiff.empty() ? plain : with_orientation(plain, c.tiff));
        Imported got;
        ASSERT_TRUE(import_picture(dir, "photo.jpg", &got));
        const int bw = c.standing ? 100 : 320, bh = c.standing ? 200 : 160;
        const int bx = (320 - bw) / 2, by = (200 - bh) / 2;
        std::string seen;
        for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}})
            seen += quarter(got, bx + bw * fx / 4, by + bh * fy / 4);
        EXPECT_EQ(seen, c.quarters);
    }
}

// A photograph whose copy stopped half way still loads, the rest of it grey: it is imported,
// and the owner is told. A whole one is imported without a word, whatever follows its end.
TEST(FgiTool, PhotographCutShortIsImportedWithAWarning) {
    TempDir dir;
    SDL_Surface* s = drawn(200, 120, [](int x, int y) {
        return std::array<int, 3>{x, y * 2, 128};
    });
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(IMG_SaveJPG(s, (dir.path + "/plain.jpg").c_str(), 90), 0);
    SDL_FreeSurface(s);
    const Bytes whole = with_orientation(slurp(dir.path + "/plain.jpg"), orientation_tag(1, true));
    const Bytes half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    Bytes trailer = whole;
    trailer.insert(trailer.end(), 64, 0xAB);  // as a phone's own data after the picture
    const struct {
        const char* what;
        Bytes jpeg;
        bool warned;
    } cases[] = {
        {"whole", whole, false},
        {"data after its end", trailer, false},
        {"cut in its picture data", half, true},
        {"cut before its end marker", Bytes(whole.begin(), whole.end() - 2), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.file("photo.jpg", c.jpeg);
        std::string out;
        EXPECT_EQ(fgi(dir, "import photo.jpg pic.pcx", &out), 0) << out;
        EXPECT_EQ(
            out.find("photo.jpg: the JPEG file ends before its picture does") != std::string::npos,
            c.warned)
            << out;
    }
    // In a build the warning stands among the pictures' lines, and the picture is a slide.
    std::filesystem::create_directory(dir.path + "/photos");
    dir.file("photos/cut.jpg", half);
    std::string out;
    EXPECT_EQ(fgi(dir, "build lib.fgi photos", &out), 0) << out;
    EXPECT_NE(out.find("fgi: warning: photos/cut.jpg: the JPEG file ends"), std::string::npos)
        << out;
    EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), talvir(11));
}

TEST(FgiTool, ImportedPhotographShowsLetterBoxedWithItsOwnPalette) {
    TempDir dir;
    // A 500 x 300 gradient: fitted to 320 x 192 with black bands of 4 rows above and below.
    SDL_Surface* s = drawn(500, 300, [](int x, int y) {
        return std::array<int, 3>{x * 255 / 499, y * 255 / 299, 128};
    });
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(SDL_SaveBMP(s, (dir.path + "/photo.bmp").c_str()), 0);
    SDL_FreeSurface(s);

    std::string out;
    ASSERT_EQ(fgi(dir, "import photo.bmp pic.pcx", &out), 0) << out;
    ASSERT_EQ(fgi(dir, "build lib.fgi pic.pcx", &out), 0) << out;
    ASSERT_EQ(fgi(dir, "sheet lib.fgi sheet.png", &out), 0) << out;
    Bytes png = slurp(dir.path + "/sheet.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');

    tm_start();
    int h = fgi_open((dir.path + "/lib.fgi").c_str());
    fg_setmode(19);
    ASSERT_EQ(fgi_showpcx("pic.pcx", 2, h), 0);
    const unsigned char* pal = tm_palette();
    auto colour = [&](int x, int y, int c) { return int(pal[tm_pixel(x, y) * 3 + c]); };
    for (int x = 0; x < 320; x += 7) {
        EXPECT_EQ(colour(x, 0, 0) + colour(x, 0, 1) + colour(x, 0, 2), 0) << x;
        EXPECT_EQ(colour(x, 199, 0) + colour(x, 199, 1) + colour(x, 199, 2), 0) << x;
    }
    // Averaged over a patch the dithered colours follow the gradient (6-bit components).
    for (auto [px, py] : {std::pair{40, 40}, {160, 100}, {280, 160}}) {
        double sum[3] = {0, 0, 0};
        for (int y = py - 4; y < py + 4; ++y)
            for (int x = px - 4; x < px + 4; ++x)
                for (int c = 0; c < 3; ++c) sum[c] += colour(x, y, c) / 64.0;
        double want_r = px / 319.0 * 63, want_g = (py - 4) / 191.0 * 63;
        EXPECT_NEAR(sum[0], want_r, 4) << px << "," << py;
        EXPECT_NEAR(sum[1], want_g, 4) << px << "," << py;
        EXPECT_NEAR(sum[2], 32, 3) << px << "," << py;
    }
    bool yellow = false;
    for (int i = 0; i < 256; ++i)
        yellow |= pal[i * 3] == 63 && pal[i * 3 + 1] == 63 && pal[i * 3 + 2] == 20;
    EXPECT_TRUE(yellow) << "the sticky note's yellow is always in the palette";
    EXPECT_EQ(pal[0] + pal[1] + pal[2], 0) << "slides dissolve to colour 0: it is black";
    fgi_close(h);
    tm_stop();
}

// A JPEG of print work, 16 x 8, red on the left and blue on the right, stored as the inks cyan,
// magenta, yellow and black (inverted, as Adobe's programs and ImageMagick write them).
const Bytes cmyk_jpeg = {
    0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E, 0x41, 0x64, 0x6F, 0x62, 0x65, 0x00, 0x64, 0x00, 0x00, 0x00,
    0x00, 0x02, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01,
    0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x04, 0x03, 0x02, 0x02, 0x02, 0x02, 0x05, 0x04, 0x04, 0x03,
    0x04, 0x06, 0x05, 0x06, 0x06, 0x06, 0x05, 0x06, 0x06, 0x06, 0x07, 0x09, 0x08, 0x06, 0x07, 0x09,
    0x07, 0x06, 0x06, 0x08, 0x0B, 0x08, 0x09, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x06, 0x08, 0x0B, 0x0C,
    0x0B, 0x0A, 0x0C, 0x09, 0x0A, 0x0A, 0x0A, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x05, 0x03, 0x03, 0x05, 0x0A, 0x07, 0x06, 0x07, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A,
    0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0xFF, 0xC0, 0x00, 0x14,
    0x08, 0x00, 0x08, 0x00, 0x10, 0x04, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0x04,
    0x11, 0x00, 0xFF, 0xC4, 0x00, 0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xC4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 0xFF, 0xC4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00,
    0x0E, 0x04, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x04, 0x00, 0x00, 0x3F, 0x00, 0x66, 0x2A, 0xC1,
    0xFF, 0x00, 0x6F, 0xE1, 0x78, 0x2A, 0x64, 0xA8, 0x9F, 0xFF, 0xD9,
};

// A CMYK photograph shows in its own colours, not its inks read as red, green and blue.
TEST(FgiTool, CmykPhotographKeepsItsColours) {
    TempDir dir;
    dir.file("print.jpg", cmyk_jpeg);
    Imported got;
    ASSERT_TRUE(import_picture(dir, "print.jpg", &got));
    // Fitted to 320 x 160 between black bands of 20 rows.
    const std::array<int, 3> left = got.rgb(60, 100), right = got.rgb(260, 100);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1] + left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0] + right[1], 60);
}

// Photos that cannot be taken are named with what is wrong with them, and the build ends with
// status 1: a HEIC photo cut short (or any, where fgi is built without libheif; in a folder of nothing else the library would have no
// slides), a file with no bytes. The pictures that can be read are the slides.
TEST(FgiTool, PhotosThatCannotBeReadAreNamedWithTheReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/phone");
    photo(dir.path + "/phone/IMG_0001.jpg", 40, 30, 200, 30, 30);
    // The start of an iPhone's photo: the box "ftyp" with the brand heic.
    const Bytes heic = {0,   0,   0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i',
                        'c', 0,   0, 0,  0,   'm', 'i', 'f', '1', 'h', 'e',
                        'i', 'c', 0, 0,  0,   8,   'm', 'e', 't', 'a'};
    dir.file("phone/IMG_0002.HEIC", heic);
    dir.file("phone/IMG_0003.JPG", {});
    const char* const heic_line = "IMG_0002.HEIC: a HEIC photo ";
    const char* const empty_line = "IMG_0003.JPG: the file is empty (0 bytes)";
    std::string out;
    EXPECT_EQ(fgi(dir, "build lib.fgi phone", &out), 1) << out;
    EXPECT_NE(out.find(heic_line), std::string::npos) << out;
    EXPECT_NE(out.find(empty_line), std::string::npos) << out;
    EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), talvir(11));
    EXPECT_NE(fgi(dir, "import phone/IMG_0002.HEIC pic.pcx", &out), 0);
    EXPECT_NE(out.find(heic_line), std::string::npos) << out;
    EXPECT_NE(fgi(dir, "import phone/IMG_0003.JPG pic.pcx", &out), 0);
    EXPECT_NE(out.find(empty_line), std::string::npos) << out;

    // When not one picture can be read, the library there stays: one without slides would
    // leave the board's screen black.
    std::filesystem::create_directory(dir.path + "/iphone");
    dir.file("iphone/IMG_0002.HEIC", heic);
    dir.file("iphone/IMG_0003.JPG", {});
    const Bytes before = slurp(dir.path + "/lib.fgi");
    EXPECT_EQ(fgi(dir, "build lib.fgi iphone", &out), 1) << out;
    EXPECT_NE(out.find("no picture could be read: lib.fgi is left as it was"), std::string::npos)
        << out;
    EXPECT_EQ(slurp(dir.path + "/lib.fgi"), before);
}

// A picture larger than fgi imports (a stitched panorama, a scan) is refused by the size its
// header gives, before it is decoded: SDL2_image's PNG loader writes outside its picture past
// about 2^29 pixels. 16384 x 16384 is within the limit (a phone's 200-megapixel photo is too).
TEST(FgiTool, PictureTooLargeToImportIsRefusedByItsSize) {
    TempDir dir;
    auto put = [](Bytes& b, std::size_t at, std::uint32_t v, int n, bool big) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * (big ? n - 1 - i : i)));
    };
    // Where the width and height are: PNG's IHDR, BMP's header, JPEG's start of frame.
    auto sized = [&](const std::string& name, std::uint32_t w, std::uint32_t h) {
        photo(dir.path + "/" + name, 40, 30, 200, 30, 30);
        Bytes b = slurp(dir.path + "/" + name);
        if (name.ends_with(".png")) {
            put(b, 16, w, 4, true);
            put(b, 20, h, 4, true);
        } else if (name.ends_with(".bmp")) {
            put(b, 18, w, 4, false);
            put(b, 22, h, 4, false);
        } else {
            std::size_t sof = 2;
            while (sof + 9 < b.size() && !(b[sof] == 0xFF && b[sof + 1] == 0xC0))
                sof += 2 + (b[sof + 2] << 8 | b[sof + 3]);
            put(b, sof + 5, h, 2, true);
            put(b, sof + 7, w, 2, true);
        }
        dir.file(name, b);
    };
    const struct {
        const char* name;
        std::uint32_t w, h;
        const char* said;  // nullptr: not refused for its size
    } cases[] = {
        {"panorama.png", 40000, 30000, "40000 x 30000 pixels, more than fgi imports"},
        {"scan.bmp", 20000, std::uint32_t(-20000), "20000 x 20000 pixels, more than fgi imports"},
        {"huge.jpg", 65000, 5000, "65000 x 5000 pixels, more than fgi imports"},
        {"square.png", 16384, 16384, nullptr},
    };
    for (const auto& c : cases) {
        sized(c.name, c.w, c.h);
        std::string out;
        const int status = fgi(dir, std::string("import ") + c.name + " pic.pcx", &out);
        if (c.said) {
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_NE(out.find(c.said), std::string::npos) << c.name << ": " << out;
        } else {
            EXPECT_EQ(out.find("more than fgi imports"), std::string::npos)
                << c.name << ": " << out;
        }
    }
}

// A damaged picture that crashes its reader (SDL2_image's GIF and XPM readers crash on some) or
// keeps it going for ever (its PNG reader, on some) costs only its own slide: fgi names it, the
// build goes on with the others, and what the reader printed is not shown.
TEST(FgiTool, DamagedPictureThatBreaksItsReaderCostsOnlyItsSlide) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/photos");
    photo(dir.path + "/photos/1-door.png", 40, 30, 0, 200, 0);
    Bytes damaged = {'C', 'R', 'A', 'S', 'H'};
    damaged.resize(300, 0x21);
    dir.file("photos/2-damaged.gif", damaged);
    dir.file("photos/2-endless.png", {'S', 'L', 'O', 'W', 0, 0});
    photo(dir.path + "/photos/3-desk.jpg", 40, 30, 0, 0, 200);
    // The stand-in reader is loaded first; an instrumented fgi is told to let it be.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan ? asan : "";
    setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", CRASHING_DECODER, 1);
    std::string built, imported;
    const int build_status = fgi(dir, "build lib.fgi photos", &built);
    const int import_status = fgi(dir, "import photos/2-damaged.gif one.pcx", &imported);
    unsetenv("LD_PRELOAD");
    if (asan) {
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }

    const std::string line = "cannot read picture photos/2-damaged.gif: the picture's decoder ";
    EXPECT_EQ(build_status, 1) << built;
    EXPECT_NE(built.find(line), std::string::npos) << built;
    EXPECT_NE(built.find("cannot read picture photos/2-endless.png: the picture's decoder was "
                         "still at it after 60 s of work"),
              std::string::npos)
        << built;
    EXPECT_EQ(built.find("libpng warning"), std::string::npos) << built;
    EXPECT_NE(built.find("photos/3-desk.jpg -> TALVIR1.PCX"), std::string::npos) << built;
    EXPECT_EQ(names_of(members_of(dir.path + "/lib.fgi")), talvir(11));
    EXPECT_EQ(import_status, 1) << imported;
    EXPECT_NE(imported.find(line), std::string::npos) << imported;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/one.pcx"));
}

// A folder of more pictures than the library has names for: the first hundred are taken, and
// one line names the rest, instead of a line each scrolling the ones that matter away.
TEST(FgiTool, PicturesBeyondTheLastNameAreSkippedInOneLine) {
    const Bytes pcx = pcx_encode(pattern_picture(16, 10));
    const struct {
        int pictures;
        const char* skipped;
    } cases[] = {
        {101, "photos/100.pcx: skipped: "},
        {102, "photos/100.pcx and the picture after it in name order: skipped: "},
        {103, "photos/100.pcx and the 2 pictures after it in name order: skipped: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictures);
        TempDir dir;
        std::filesystem::create_directory(dir.path + "/photos");
        for (int i = 0; i < c.pictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photos/%03d.pcx", i);
            dir.file(name, pcx);
        }
        std::string out;
        ASSERT_EQ(fgi(dir, "build lib.fgi photos", &out), 0) << out;
        EXPECT_NE(out.find(std::string(c.skipped) + "picture names end at TALVIR99.PCX"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("101.pcx"), std::string::npos) << out;
        EXPECT_EQ(members_of(dir.path + "/lib.fgi").size(), 100u);
    }
}

#ifdef FGI_HEIF
// x265, the HEVC encoder libheif makes the photos below with, keeps a block until the process
// ends; leak checks of sanitised builds skip it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

// A HEIC photo as a phone held upright stores it: 64 x 48, lying on its side (red on the left,
// blue on the right), with the file's word to turn it a quarter clockwise.
void portrait_heic(const std::string& path) {
    heif_context* context = heif_context_alloc();
    heif_image* image = nullptr;
    ASSERT_EQ(heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
                  .code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8).code,
              heif_error_Ok);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = plane + y * stride + x * 3;
            p[0] = x < 32 ? 220 : 20;
            p[1] = 20;
            p[2] = x < 32 ? 20 : 220;
        }
    }
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, nullptr).code,
              heif_error_Ok);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_image_release(image);
    EXPECT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_context_free(context);
}

// An iPhone's photo is imported upright: turned as the file says, fitted between black bands
// at its sides, in its own colours.
TEST(FgiTool, HeicPhotoIsImportedUpright) {
    TempDir dir;
    portrait_heic(dir.path + "/IMG_0001.HEIC");
    Imported got;
    ASSERT_TRUE(import_picture(dir, "IMG_0001.HEIC", &got));
    // Upright it is 48 x 64: 150 x 200 in the middle, red above and blue below.
    EXPECT_EQ(got.rgb(40, 100), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(got.rgb(280, 100), (std::array<int, 3>{0, 0, 0}));
    const std::array<int, 3> top = got.rgb(160, 40), bottom = got.rgb(160, 160);
    EXPECT_GT(top[0], 180);
    EXPECT_LT(top[2], 70);
    EXPECT_GT(bottom[2], 180);
    EXPECT_LT(bottom[0], 70);
}
#endif

// A 256-colour PCX larger than the 320 x 200 a slide makes room for would be cut at its right
// and bottom: it is fitted as any other picture. One that fits is stored as it is.
TEST(FgiTool, ReadyPcxLargerThanASlideIsFitted) {
    TempDir dir;
    std::filesystem::create_directory(dir.path + "/photos");
    const struct {
        int w, h;
    } cases[] = {{320, 200}, {160, 100}, {640, 400}, {321, 200}, {300, 201}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        PcxImage pic = pattern_picture(cases[i].w, cases[i].h);
        pic.palette[0] = pic.palette[1] = pic.palette[2] = 0;
        dir.file("photos/" + std::to_string(i) + ".pcx", pcx_encode(pic));
    }
    std::string out;
    ASSERT_EQ(fgi(dir, "build lib.fgi photos", &out), 0) << out;
    const Bytes file = slurp(dir.path + "/lib.fgi");
    const std::vector<LibEntry> entries = members_of(dir.path + "/lib.fgi");
    ASSERT_GE(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const LibEntry& e = entries[i];
        const Bytes member(file.begin() + e.offset, file.begin() + e.offset + e.size);
        int w = 0, h = 0, version = 0;
        ASSERT_TRUE(pcx_info(member.data(), member.size(), &w, &h, &version));
        if (c.w <= 320 && c.h <= 200) {
            EXPECT_EQ(member, slurp(dir.path + "/photos/" + std::to_string(i) + ".pcx"));
        } else {
            // Imported: 320 x 200, the picture letter-boxed in it.
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 200);
        }
    }
}

TEST(FgiTool, ItsReadersStayWithinTheBytesOfBrokenFiles) {
    Bytes loop = raw_library({{"A", 1}}, 792);
    append_block(loop, {{"B", 2}}, 792);
    Bytes cut = raw_library({{"A", 1}}, 792);
    append_block(cut, {{"B", 2}}, 0);
    cut.resize(800);
    // The board uses the slots of a cut block that arrived whole.
    Bytes cut_after_slot = raw_library({{"A", 1}}, 792);
    append_block(cut_after_slot, {{"B", 2}, {"C", 3}}, 0);
    cut_after_slot.resize(792 + 24 + 10);
    Bytes outside = raw_library({{"A", 1}});
    put32(outside, 12, 700);
    put32(outside, 16, 200);  // ends past the file's 792 bytes
    Bytes no_terminator(792, 'N');

    struct Case {
        const char* what;
        Bytes file;
        std::size_t entries;
        bool whole;
    };
    const Case cases[] = {
        {"loop", loop, 2, false},
        {"block cut short", cut, 1, false},
        {"block cut after a whole slot", cut_after_slot, 2, false},
        {"member past the end", outside, 1, true},
        {"no terminator", no_terminator, 33, false},
        {"too short", Bytes(10, 0), 0, false},
    };
    for (const Case& c : cases) {
        std::vector<LibEntry> entries;
        std::string error;
        EXPECT_EQ(library_list(c.file, &entries, &error), c.whole) << c.what;
        EXPECT_EQ(entries.size(), c.entries) << c.what;
        EXPECT_EQ(error.empty(), c.whole) << c.what << ": " << error;
    }
    {
        std::vector<LibEntry> entries;
        std::string error;
        library_list(outside, &entries, &error);
        EXPECT_FALSE(entries[0].inside);
    }

    // Every cut of a picture decodes without reading past it; whole rows come out right.
    PcxImage pic = pattern_picture(7, 5);
    Bytes bytes = pcx_encode(pic);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        Bytes part(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        PcxImage got;
        std::string error;
        bool ok = pcx_decode(part.data(), part.size(), &got, &error);
        EXPECT_EQ(ok, n >= 128) << n;
        if (!ok) continue;
        std::size_t rows = std::min<std::size_t>(5, (n - 128) / 8);  // 8 uncoded bytes a line
        for (std::size_t i = 0; i < rows * 7; ++i) ASSERT_EQ(got.pixels[i], pic.pixels[i]) << n;
    }
    Bytes huge = bytes;
    // A 32767 x 32767 picture claims far more pixels than a tool decodes.
    for (std::size_t at : {8, 10, 66}) {
        huge[at] = at == 66 ? 0xFF : 0xFE;
        huge[at + 1] = 0x7F;
    }
    PcxImage got;
    std::string error;
    EXPECT_FALSE(pcx_decode(huge.data(), huge.size(), &got, &error));
    EXPECT_EQ(error, "PCX picture too large");
}

}  // namespace
