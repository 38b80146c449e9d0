// fgi build: a library from files and whole directories. A directory's pictures become the
// slides TALVIR0.PCX, TALVIR1.PCX ... in name order (256-colour PCX as they are, every other
// picture through the importer), its songs keep their names, and a progress bar or one line a
// picture tells how far it got.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/fgi/commands.h"
#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

namespace {

namespace fs = std::filesystem;

// The board shows TALVIR0.PCX to TALVIR10.PCX and stops its slides at the first one missing.
constexpr int shown_pictures = 11;
// TALVIR99.PCX is the last such name that fits the 12 characters of a slot.
constexpr int max_pictures = 100;

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

std::string extension(const std::string& name) {
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
}

bool picture_extension(const std::string& ext) {
    static const char* const known[] = {"pcx", "png",  "jpg",  "jpeg", "jpe",  "bmp", "gif",
                                        "tif", "tiff", "webp", "tga",  "lbm",  "iff", "pnm",
                                        "ppm", "pgm",  "pbm",  "xpm",  "xcf",  "qoi", "svg",
                                        "ico", "cur",  "avif", "jxl",  "heic", "heif"};
    return std::find(std::begin(known), std::end(known), ext) != std::end(known);
}

// Name order as people read it: runs of digits compare by their value, so IMG_2 comes before
// IMG_10 and talvir9 before talvir10; letters compare without regard to case.
bool name_before(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9') ++ie;
            while (je < b.size() && b[je] >= '0' && b[je] <= '9') ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        char ca = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char cb = b[j] >= 'A' && b[j] <= 'Z' ? char(b[j] - 'A' + 'a') : b[j];
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

// A PCX the board shows whole with its own colours: version 5 or more, one plane of 8 bits,
// rows that hold the width, the palette trailer, and no larger than the 320 x 200 a slide
// makes room for (a larger one is cut at its right and bottom). Anything else goes through
// the importer.
bool board_ready_pcx(const std::vector<std::uint8_t>& data) {
    int w = 0, h = 0, version = 0;
    if (!pcx_info(data.data(), data.size(), &w, &h, &version)) return false;
    if (data.size() < 128 + 769 || version < 5 || data[3] != 8 || data[65] != 1) return false;
    if (w < 1 || h < 1 || w > 320 || h > 200 || (data[66] | data[67] << 8) < w) return false;
    return data[data.size() - 769] == 0x0C;
}

// One line a picture when standard error is no terminal; on a terminal a bar that is redrawn
// in place, with messages printed above it.
class Progress {
public:
    explicit Progress(int total) : total_(total), tty_(isatty(STDERR_FILENO) != 0) {}

    void start(const std::string& name) {
        current_ = name;
        if (tty_) draw();
    }
    void done(const std::string& name, const std::string& member) {
        ++done_;
        if (tty_) {
            draw();
        } else {
            std::fprintf(stderr, "fgi: [%d/%d] %s -> %s\n", done_, total_, name.c_str(),
                         member.c_str());
        }
    }
    void failed() { ++done_; }
    void note(const std::string& line) {
        if (tty_ && drawn_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "fgi: %s\n", line.c_str());
        if (tty_ && drawn_) draw();
    }
    void end() {
        if (tty_ && drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    void draw() {
        int columns = 80;
        winsize ws{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
        constexpr int bar = 30;
        const int filled = total_ > 0 ? done_ * bar / total_ : bar;
        std::string line = "fgi: [" + std::string(std::size_t(filled), '#') +
                           std::string(std::size_t(bar - filled), '-') + "] " +
                           std::to_string(done_) + "/" + std::to_string(total_);
        if (done_ < total_) line += " " + current_;
        // The bar stays on one line: a longer one would wrap and no longer be redrawn in place.
        if (int(line.size()) > columns - 1) line.resize(std::size_t(std::max(columns - 1, 0)));
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    int total_ = 0;
    int done_ = 0;
    bool tty_ = false;
    bool drawn_ = false;
    std::string current_;
};

std::string picture_name(int number) { return "TALVIR" + std::to_string(number) + ".PCX"; }

struct Plan {
    std::vector<LibMember> files;       // single files and the songs of directories
    std::vector<std::string> pictures;  // pictures of directories, in order
    std::vector<std::string> skipped;   // lines for files left out
    bool any_directory = false;
    bool bad = false;  // something could not be taken: status 1 at the end
};

// A file given by itself, as before: its base name in upper case, PCX pictures as type 1.
bool add_file(const std::string& path, Plan* plan, std::string* error) {
    LibMember m;
    m.name = library_member_name(path, error);
    if (m.name.empty()) return false;
    if (!read_file(path, &m.data, error)) return false;
    m.type = library_member_type(m.data);
    plan->files.push_back(std::move(m));
    return true;
}

// Why a name in a directory is no file to take: a folder, a symbolic link that leads nowhere
// (its file moved or deleted, or links that lead to each other), or a device, FIFO or socket.
std::string not_a_file(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "a directory (its contents are not read)";
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        std::error_code target_ec;
        (void)fs::status(path, target_ec);
        const std::string target = fs::read_symlink(path, ec).string();
        if (target_ec == std::errc::too_many_symbolic_link_levels)
            return "a symbolic link to " + target + ", whose links lead round in a loop";
        if (target_ec == std::errc::no_such_file_or_directory)
            return "a symbolic link to " + target + ", which is not there";
    }
    return "not a regular file";
}

void add_directory(const std::string& dir, Plan* plan) {
    plan->any_directory = true;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden files (".DS_Store", "._IMG_0001.JPG" of another system) are no one's photos.
        if (!name.empty() && name[0] != '.') names.push_back(name);
    }
    if (ec) {
        plan->skipped.push_back(dir + ": cannot be read: " + ec.message());
        plan->bad = true;
        return;
    }
    std::sort(names.begin(), names.end(), name_before);
    for (const std::string& name : names) {
        const std::string path = (fs::path(dir) / name).string();
        std::error_code type_ec;
        if (!fs::is_regular_file(path, type_ec)) {
            plan->skipped.push_back(path + ": skipped: " + not_a_file(path));
            continue;
        }
        const std::string ext = extension(name);
        if (picture_extension(ext)) {
            plan->pictures.push_back(path);
        } else if (ext == "sng") {
            std::string error;
            if (!add_file(path, plan, &error)) {
                plan->skipped.push_back(error);
                plan->bad = true;
            }
        } else {
            plan->skipped.push_back(path + ": skipped: neither a picture nor a song");
        }
    }
}

// A speaker song the board plays between slides: MUSIC1.SNG to MUSIC5.SNG, in any case.
bool is_song(const LibMember& m) {
    std::string name = lower(m.name);
    return name.size() == 10 && name.compare(0, 5, "music") == 0 && name[5] >= '1' &&
           name[5] <= '5' && name.compare(6, 4, ".sng") == 0;
}

// The speaker songs of the library at path, in its order, into *songs: none when there is no
// library there or it is none (its index cannot be read whole). False, with the reason, when
// the file is there and reading it fails (a disk error, no permission): its songs may be
// there all the same, and the new library would replace them.
bool songs_of(const std::string& path, std::vector<LibMember>* songs, std::string* error) {
    std::vector<std::uint8_t> file;
    std::vector<LibEntry> entries;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return true;
    if (!read_file(path, &file, error)) return false;
    std::string not_a_library;
    if (!library_list(file, &entries, &not_a_library)) return true;
    for (const LibEntry& e : entries) {
        LibMember m;
        m.name = e.name;
        if (!e.inside || !is_song(m)) continue;
        if (std::any_of(songs->begin(), songs->end(),
                        [&](const LibMember& s) { return s.name == m.name; }))
            continue;
        m.data.assign(file.begin() + e.offset, file.begin() + e.offset + e.size);
        m.type = e.type;
        songs->push_back(std::move(m));
    }
    return true;
}

// The picture as the member the board shows: a ready PCX as it is, anything else imported.
bool take_picture(const std::string& path, std::vector<std::uint8_t>* pcx, std::string* error,
                  std::string* warning) {
    if (extension(path) == "pcx") {
        if (!read_file(path, pcx, error)) return false;
        if (board_ready_pcx(*pcx)) return true;
    }
    return fgi_import_picture(path.c_str(), pcx, error, warning);
}

}  // namespace

int fgi_build(const std::vector<std::string>& paths, const std::string& out_path) {
    Plan plan;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            add_directory(path, &plan);
            continue;
        }
        std::string error;
        if (!add_file(path, &plan, &error)) {
            std::fprintf(stderr, "fgi: %s\n", error.c_str());
            return 1;
        }
    }

    Progress progress(int(std::min<std::size_t>(plan.pictures.size(), max_pictures)));
    for (const std::string& line : plan.skipped) progress.note(line);
    if (plan.pictures.size() > std::size_t(shown_pictures)) {
        progress.note("warning: " + std::to_string(plan.pictures.size()) +
                      " pictures, and the board shows only " + picture_name(0) + " to " +
                      picture_name(shown_pictures - 1));
    }
    std::vector<LibMember> pictures;
    for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
        const std::string& path = plan.pictures[i];
        if (i >= std::size_t(max_pictures)) {
            // One line for them all: a folder of thousands would scroll the lines that matter
            // away.
            const std::size_t more = plan.pictures.size() - i;
            const std::string after = more == 2 ? " and the picture after it in name order"
                                                : " and the " + std::to_string(more - 1) +
                                                      " pictures after it in name order";
            progress.note(path + (more > 1 ? after : std::string()) +
                          ": skipped: picture names end at " + picture_name(max_pictures - 1));
            break;
        }
        progress.start(path);
        LibMember m;
        std::string error;
        std::string warning;
        if (!take_picture(path, &m.data, &error, &warning)) {
            progress.failed();
            progress.note(error);
            plan.bad = true;
            continue;
        }
        if (!warning.empty()) progress.note("warning: " + warning);
        m.name = picture_name(int(pictures.size()));
        m.type = 1;
        progress.done(path, m.name);
        pictures.push_back(std::move(m));
    }
    progress.end();

    const std::size_t found = pictures.size();
    if (found == 0 && !plan.pictures.empty()) {
        // A library without slides leaves the board's screen black: the one there stays.
        std::fprintf(stderr, "fgi: no picture could be read: %s is left as it was\n",
                     out_path.c_str());
        return 1;
    }
    if (plan.any_directory && found == 0) {
        std::fprintf(stderr, "fgi: warning: no pictures: the board has no slides to show\n");
    } else if (plan.any_directory && found < std::size_t(shown_pictures)) {
        // The board stops its slides at the first missing picture: the numbers up to 10 are
        // filled by the pictures again, sharing their bytes in the file.
        for (std::size_t i = found; i < std::size_t(shown_pictures); ++i) {
            LibMember again = pictures[i % found];
            again.name = picture_name(int(i));
            pictures.push_back(std::move(again));
        }
        std::string range = picture_name(int(found));
        if (found + 1 < std::size_t(shown_pictures))
            range += " to " + picture_name(shown_pictures - 1);
        std::fprintf(stderr,
                     "fgi: %zu picture%s: %s repeat%s them in order, as the board stops its "
                     "slides at the first missing number\n",
                     found, found == 1 ? "" : "s", range.c_str(),
                     found + 1 < std::size_t(shown_pictures) ? "" : "s");
    }

    // Without a speaker song a slide lasts only its dissolve, about a second, unless the board
    // is started with /s (a pause) or a MIDI file. New pictures for a library that has songs
    // (the demo's, in a copy of the demo) keep them.
    if (plan.any_directory && found > 0 &&
        std::none_of(plan.files.begin(), plan.files.end(), is_song)) {
        std::vector<LibMember> kept;
        std::string unread;
        if (!songs_of(out_path, &kept, &unread)) {
            std::fprintf(stderr,
                         "fgi: %s; its speaker songs would be lost, nothing is written\n",
                         unread.c_str());
            return 1;
        }
        if (kept.empty()) {
            std::fprintf(stderr,
                         "fgi: warning: no speaker songs MUSIC1.SNG ... MUSIC5.SNG: the board "
                         "shows each slide only for its dissolve, about a second, unless it is "
                         "started with /s or a MIDI file\n");
        } else {
            std::string names;
            for (const LibMember& m : kept) names += (names.empty() ? "" : ", ") + m.name;
            std::fprintf(stderr, "fgi: the speaker songs of %s are kept: %s\n", out_path.c_str(),
                         names.c_str());
            for (LibMember& m : kept) plan.files.push_back(std::move(m));
        }
    }

    std::vector<LibMember> members = std::move(pictures);
    for (LibMember& m : plan.files) members.push_back(std::move(m));
    std::vector<std::uint8_t> file;
    std::string error;
    if (!library_build(members, &file, &error)) {
        std::fprintf(stderr, "fgi: %s\n", error.c_str());
        return 1;
    }
    if (!write_file(out_path, file)) {
        std::fprintf(stderr, "fgi: cannot write %s: %s\n", out_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (plan.any_directory) {
        std::fprintf(stderr, "fgi: %s: %zu members, %zu of them pictures\n", out_path.c_str(),
                     members.size(), members.size() - plan.files.size());
    }
    return plan.bad ? 1 : 0;
}
