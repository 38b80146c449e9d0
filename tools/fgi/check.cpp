// fgi check: a pre-flight check of a kiosk directory. The library, its pictures and songs,
// the voice cues, the instrument bank and the MIDI files are read by the board's own readers,
// the pictures shown by its own display step in every mode and the songs played by its own
// player, on a machine without window or sound whose clock jumps over every wait; one line an
// item says ok, warning or problem and why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imagelib/fgi.h"
#include "marvilon/songs.h"
#include "platform/fg.h"
#include "platform/kit/audio/voc.h"
#include "platform/kit/backend.h"
#include "platform/kit/fm/patches.h"
#include "platform/kit/fm/smf.h"
#include "platform/kit/screen.h"
#include "platform/soundkit.h"
#include "tools/fgi/commands.h"
#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

namespace {

namespace fs = std::filesystem;

// The machine of the check: the bare machine of a tool, with a clock of its own that every wait
// moves on at once. Modes can be set (nothing shows them), there is no sound device, and a
// song of a minute plays in no time while its length is still counted.
std::int64_t check_clock_us = 0;
std::int64_t check_now_us() { return check_clock_us; }
void check_wait_us(std::int64_t us) {
    if (us > 0) check_clock_us += us;
}
bool check_display() { return true; }

const MachineBackend& check_machine() {
    static const MachineBackend backend = [] {
        MachineBackend b = bare_machine();
        b.now_us = check_now_us;
        b.since_midnight_us = check_now_us;
        b.wait_us = check_wait_us;
        b.display_possible = check_display;
        b.svga_possible = check_display;
        return b;
    }();
    return backend;
}

// The board loads sound files of at most this many bytes; a larger one stays silent.
constexpr std::uintmax_t max_sound_bytes = 64000;
// A picture member larger than this is no picture of a board: it is not read whole.
constexpr std::uint32_t max_picture_bytes = 64u << 20;

enum class Verdict { ok, warning, problem };

struct Report {
    int counts[3] = {0, 0, 0};

    void line(Verdict v, const std::string& item, const char* format, ...)
        __attribute__((format(printf, 4, 5))) {
        static const char* const words[] = {"ok", "warning", "problem"};
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::printf("%-8s %s: %s\n", words[int(v)], item.c_str(), text);
        ++counts[int(v)];
    }
};

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return s;
}

// A file of the directory under another case than the one the board opens ("BYE.VOC" for
// "bye.voc"): the board's names are exact, and the owner should hear why it is not found.
std::string other_case(const std::string& dir, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string found = it->path().filename().string();
        if (found != name && upper(found) == upper(name)) return found;
    }
    return {};
}

std::string seconds_text(double seconds) {
    char text[32];
    const long whole = long(seconds);
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld h %ld min", whole / 3600, whole / 60 % 60);
    }
    return text;
}

// The bytes of a sound file in the directory, when there are at most max_sound_bytes of them.
// false with the problem (or, for a missing file, nothing) in *why.
bool read_sound(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why,
                bool* missing) {
    std::error_code ec;
    *missing = false;
    if (!fs::exists(path, ec)) {
        *missing = true;
        return false;
    }
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        *why = "not a file the board can read: " + ec.message();
        return false;
    }
    if (size > max_sound_bytes) {
        *why =
            std::to_string(size) + " bytes, more than the 64000 the board loads: it stays silent";
        return false;
    }
    std::string error;
    if (!read_file(path, bytes, &error)) {
        *why = error;
        return false;
    }
    return true;
}

// ---- the library -------------------------------------------------------------------------

struct Library {
    int handle = 0;
    std::vector<LibEntry> entries;
};

// The first entry of that stored name (the one the board finds); null when there is none.
const LibEntry* entry_named(const Library& lib, const std::string& name) {
    for (const LibEntry& e : lib.entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

bool check_library(const std::string& dir, Report* report, Library* lib) {
    const std::string name = "marvilon.fgi";
    const std::string path = (fs::path(dir) / name).string();
    std::vector<std::uint8_t> file;
    std::string error;
    if (!read_file(path, &file, &error)) {
        std::string hint = other_case(dir, name);
        report->line(
            Verdict::problem, name, "%s%s", error.c_str(),
            hint.empty() ? "" : (": there is " + hint + ", the board opens only " + name).c_str());
        return false;
    }
    lib->handle = fgi_open(path.c_str());
    if (lib->handle == 0) {
        report->line(Verdict::problem, name,
                     "the board cannot open it: shorter than one index block of 792 bytes");
        return false;
    }
    bool whole = library_list(file, &lib->entries, &error);
    if (!whole) {
        report->line(Verdict::problem, name, "%s", error.c_str());
        return true;  // the members listed before the break can still be checked
    }
    std::size_t outside = 0;
    for (const LibEntry& e : lib->entries) outside += e.inside ? 0 : 1;
    if (outside > 0) {
        report->line(Verdict::problem, name, "%zu member%s past the end of the file", outside,
                     outside == 1 ? " lies" : "s lie");
        return true;
    }
    report->line(Verdict::ok, name, "%zu members, %zu bytes", lib->entries.size(), file.size());
    return true;
}

// Why the board does not find a member: nothing of that name, or only one stored in lower case.
std::string not_found(const Library& lib, const std::string& member, const char* consequence) {
    for (const LibEntry& e : lib.entries) {
        if (e.name != upper(e.name) && upper(e.name) == upper(member)) {
            return "not found: stored as '" + e.name + "', and the board finds only names " +
                   "stored in upper case; " + consequence;
        }
    }
    return std::string("not in the library; ") + consequence;
}

// ---- pictures ------------------------------------------------------------------------------

struct Mode {
    int number;
    const char* name;
};
constexpr Mode modes[] = {{19, "320 x 200"}, {22, "320 x 240"}, {25, "640 x 480"}};

// Shows the picture the way a slide does, at the farthest place a slide may put it, over a
// screen filled with `fill`. The screen afterwards, or empty when the display refused it.
std::vector<unsigned char> show_over(const char* member, int handle, int fill, int x, int y) {
    fg_setcolor(fill);
    fg_rect(0, fg_getmaxx(), 0, fg_getmaxy());
    fg_move(x, y);
    if (fgi_showpcx(member, 2, handle) != 0) return {};
    const unsigned char* fb = screen_pixels();
    return std::vector<unsigned char>(
        fb, fb + std::size_t(screen_width()) * std::size_t(screen_height()));
}

void check_picture(const Library& lib, int number, Report* report) {
    const std::string item = "talvir" + std::to_string(number) + ".pcx";
    const std::string member = upper(item);
    const std::int32_t size = fgi_filesize(item.c_str(), lib.handle);
    if (size == -2) {
        report->line(Verdict::problem, item, "%s",
                     not_found(lib, member, "the slides stop when they reach it").c_str());
        return;
    }
    if (size < 0 || std::uint32_t(size) > max_picture_bytes) {
        report->line(Verdict::problem, item, "cannot be read from the library");
        return;
    }
    // fgi_readnext counts in 16 bits: the member comes in pieces.
    std::vector<std::uint8_t> bytes(std::size_t(size), 0);
    for (std::size_t at = 0; at < bytes.size(); at += 0xFFFF) {
        unsigned n = unsigned(std::min<std::size_t>(0xFFFF, bytes.size() - at));
        if (fgi_readnext(bytes.data() + at, n, lib.handle) != 0) {
            report->line(Verdict::problem, item, "lies past the end of the library");
            return;
        }
    }

    int w = 0, h = 0, version = 0;
    std::vector<std::string> cut;
    int first_missing_row = -1;
    bool palette_loaded = true;
    int entry0[3] = {0, 0, 0};
    for (const Mode& mode : modes) {
        fg_setmode(mode.number);
        const int x = std::max(0, fg_getmaxx() - 319);
        const int y = std::max(0, fg_getmaxy() - 199);
        // Two palettes before the picture: it loaded its own when both came out the same.
        std::vector<unsigned char> dacs_a(768, 63), dacs_b(768, 0);
        fg_setdacs(dacs_a.data());
        std::vector<unsigned char> over0 = show_over(item.c_str(), lib.handle, 0, x, y);
        std::vector<unsigned char> pal_a(screen_palette(), screen_palette() + 768);
        fg_setdacs(dacs_b.data());
        std::vector<unsigned char> over255 = show_over(item.c_str(), lib.handle, 255, x, y);
        std::vector<unsigned char> pal_b(screen_palette(), screen_palette() + 768);
        if (over0.empty() || over255.empty()) {
            const LibEntry* e = entry_named(lib, member);
            if (e && e->type != 1) {
                report->line(Verdict::problem, item, "stored as type %d, not as a picture (1)",
                             e->type);
            } else {
                report->line(Verdict::problem, item, "not a PCX picture the board can show");
            }
            return;
        }
        if (!pcx_info(bytes.data(), bytes.size(), &w, &h, &version)) {
            report->line(Verdict::problem, item, "not a PCX picture the board can show");
            return;
        }
        palette_loaded = palette_loaded && pal_a == pal_b;
        entry0[0] = pal_a[0];
        entry0[1] = pal_a[1];
        entry0[2] = pal_a[2];
        // A pixel of the picture's area that took the fill colour was never drawn.
        const int width = screen_width();
        const int right = std::min(width, x + w);
        const int bottom = std::min(screen_height(), y + h);
        for (int row = y; row < bottom && first_missing_row < 0; ++row) {
            for (int col = x; col < right; ++col) {
                std::size_t at = std::size_t(row) * std::size_t(width) + std::size_t(col);
                if (over0[at] != over255[at]) {
                    first_missing_row = row - y;
                    break;
                }
            }
        }
        if (x + w > screen_width() || y + h > screen_height()) cut.push_back(mode.name);
    }

    if (first_missing_row >= 0) {
        report->line(Verdict::problem, item,
                     "%d x %d, but its picture data end before row %d: the rest shows what was "
                     "on the screen",
                     w, h, first_missing_row + 1);
        return;
    }
    if (!palette_loaded) {
        const bool trailer = bytes.size() >= 128 + 769 && bytes[bytes.size() - 769] == 0x0C;
        if (version < 5) {
            report->line(Verdict::problem, item,
                         "PCX version %d: the board loads the palette only from version 5 on, "
                         "and shows it in the colours of the picture before",
                         version);
        } else {
            report->line(Verdict::problem, item,
                         "%s: it is shown in the colours of the picture before",
                         trailer ? "its palette cannot be loaded"
                                 : "no palette trailer (0x0C and 768 bytes at its end)");
        }
        return;
    }
    if (!cut.empty()) {
        std::string list;
        for (std::size_t i = 0; i < cut.size(); ++i)
            list += (i == 0 ? "" : i + 1 == cut.size() ? " and " : ", ") + cut[i];
        report->line(Verdict::warning, item,
                     "%d x %d: larger than the 320 x 200 a slide makes room for, so it is cut "
                     "at the right or bottom edge in %s",
                     w, h, list.c_str());
    }
    if (entry0[0] + entry0[1] + entry0[2] != 0) {
        report->line(Verdict::warning, item,
                     "palette entry 0 is (%d, %d, %d), not black: the screen around the picture "
                     "and the dissolve after it take that colour",
                     entry0[0], entry0[1], entry0[2]);
    }
    if (cut.empty() && entry0[0] + entry0[1] + entry0[2] == 0) {
        report->line(Verdict::ok, item, "%d x %d, shown whole in every mode", w, h);
    }
}

// ---- songs ---------------------------------------------------------------------------------

void check_song(const Library& lib, int number, Report* report) {
    const std::string item = "music" + std::to_string(number) + ".sng";
    const std::int32_t size = fgi_filesize(item.c_str(), lib.handle);
    if (size == -2) {
        report->line(Verdict::warning, item, "%s",
                     not_found(lib, upper(item),
                               "its slides last only their dissolve, about a second, "
                               "unless the board is started with /s or a MIDI file")
                         .c_str());
        return;
    }
    if (size < 0) {
        report->line(Verdict::problem, item, "cannot be read from the library");
        return;
    }
    // The board reads a song whole or not at all: one that a library cut short has cut plays
    // nothing.
    if (const LibEntry* e = entry_named(lib, upper(item)); e && !e->inside) {
        report->line(Verdict::problem, item,
                     "lies past the end of the library: its slides pause for no time");
        return;
    }
    // The board's own player: the check's clock tells how long the song lasts.
    std::int16_t museindex = std::int16_t(number);
    std::int16_t musebuff[200] = {};
    const std::int64_t start_us = check_clock_us;
    playsong(lib.handle, &museindex, musebuff);
    const double seconds = double(check_clock_us - start_us) / 1e6;
    const std::int32_t pairs = std::min<std::int32_t>(size, 400) / 4;
    if (size == 0) {
        report->line(Verdict::warning, item, "empty: its slides pause for no time");
    } else if (size > 400) {
        report->line(Verdict::warning, item,
                     "%d bytes: the board plays only the first 100 notes (400 bytes), %s", size,
                     seconds_text(seconds).c_str());
    } else if (size % 4 != 0) {
        report->line(Verdict::warning, item,
                     "%d bytes, not whole pairs of words: the last %d byte%s not played; %d "
                     "note%s, %s",
                     size, size % 4, size % 4 == 1 ? " is" : "s are", pairs, pairs == 1 ? "" : "s",
                     seconds_text(seconds).c_str());
    } else {
        report->line(Verdict::ok, item, "%d note%s, %s", pairs, pairs == 1 ? "" : "s",
                     seconds_text(seconds).c_str());
    }
}

// ---- sound files -----------------------------------------------------------------------------

void check_cue(const std::string& dir, const std::string& name, Report* report) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    bool missing = false;
    if (!read_sound((fs::path(dir) / name).string(), &bytes, &why, &missing)) {
        if (missing) {
            std::string hint = other_case(dir, name);
            report->line(Verdict::warning, name, "missing: %s",
                         hint.empty()
                             ? "no cue at that moment"
                             : ("there is " + hint + ", the board opens only " + name).c_str());
        } else {
            report->line(Verdict::problem, name, "%s", why.c_str());
        }
        return;
    }
    VocSound sound;
    switch (voc_decode(bytes.data(), bytes.size(), false, &sound)) {
        case VocResult::not_voice_file:
            report->line(Verdict::problem, name, "not a Creative Voice File");
            return;
        case VocResult::no_sound:
            report->line(Verdict::problem, name, "a voice file without sound data");
            return;
        case VocResult::ok:
            break;
    }
    const double seconds = sound.rate_hz > 0 ? double(sound.samples.size()) / sound.rate_hz : 0;
    report->line(Verdict::ok, name, "%s at %d Hz, %zu bytes", seconds_text(seconds).c_str(),
                 sound.rate_hz, bytes.size());
}

void check_bank(const std::string& dir, Report* report) {
    const std::string name = "KAP.IBK";
    std::vector<std::uint8_t> bytes;
    std::string error;
    const std::string path = (fs::path(dir) / name).string();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        std::string hint = other_case(dir, name);
        report->line(Verdict::warning, name,
                     "missing%s: with an FM synthesiser the board says so (and waits for a key "
                     "when it asks its greeting), and music plays with its built-in instruments",
                     hint.empty() ? "" : (" (there is " + hint + ")").c_str());
        return;
    }
    if (!read_file(path, &bytes, &error)) {
        report->line(Verdict::problem, name, "%s", error.c_str());
        return;
    }
    FmPatch bank[kFmPrograms];
    if (!fm_parse_ibk(bytes.data(), bytes.size(), bank)) {
        report->line(Verdict::problem, name,
                     "not an instrument bank: it needs the signature IBK and 128 records (%zu "
                     "bytes), it has %zu bytes",
                     kIbkMinBytes, bytes.size());
        return;
    }
    report->line(Verdict::ok, name, "128 instruments");
}

// The length of one pass of the piece: its ticks at the tempos it sets.
double midi_seconds(const SmfSong& song) {
    if (song.ticks_per_quarter == 0) {
        const double fps = song.smpte_fps == 29 ? 29.97 : song.smpte_fps;
        return fps > 0 && song.ticks_per_frame > 0
                   ? double(song.end_tick) / (fps * song.ticks_per_frame)
                   : 0;
    }
    double seconds = 0;
    std::uint64_t at = 0;
    double tempo_us = 500000;
    for (const SmfEvent& e : song.events) {
        if (e.kind != SmfKind::tempo) continue;
        seconds += double(e.tick - at) * tempo_us / 1e6 / song.ticks_per_quarter;
        at = e.tick;
        tempo_us = e.tempo_us;
    }
    if (song.end_tick > at)
        seconds += double(song.end_tick - at) * tempo_us / 1e6 / song.ticks_per_quarter;
    return seconds;
}

// Whether any note of the piece sounds: a note-on with a velocity, on channel 10 only on a
// key the synthesiser has a drum for.
bool plays_a_note(const SmfSong& song) {
    for (const SmfEvent& e : song.events) {
        if (e.kind != SmfKind::channel || (e.status & 0xF0) != 0x90 || e.data2 == 0) continue;
        if ((e.status & 0x0F) != 9 || fm_drum(e.data1).patch != nullptr) return true;
    }
    return false;
}

void check_midi(const std::string& dir, Report* report) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > 4 && upper(name.substr(name.size() - 4)) == ".MID") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.substr(name.size() - 4) != ".mid") {
            report->line(Verdict::warning, name,
                         "the board takes a MIDI file only by a name ending in .mid, in lower "
                         "case");
            continue;
        }
        std::vector<std::uint8_t> bytes;
        std::string why;
        bool missing = false;
        if (!read_sound((fs::path(dir) / name).string(), &bytes, &why, &missing)) {
            report->line(Verdict::problem, name, "%s", why.c_str());
            continue;
        }
        SmfSong song = smf_parse(bytes.data(), bytes.size());
        if (!song.valid) {
            report->line(Verdict::problem, name, "not a MIDI file the board plays: %s", song.error);
            continue;
        }
        char what[160];
        std::snprintf(what, sizeof what, "format %d, %d track%s, %s, %zu bytes", song.format,
                      song.tracks, song.tracks == 1 ? "" : "s",
                      seconds_text(midi_seconds(song)).c_str(), bytes.size());
        // A file of nothing but tempo, names and lyrics loops in silence.
        if (!plays_a_note(song)) {
            report->line(Verdict::problem, name, "%s; plays no note: the board stays silent",
                         what);
        } else if (*song.flaw != 0) {
            // A damaged file still plays, as far as it goes: worth knowing before the board runs.
            report->line(Verdict::warning, name, "%s; damaged (%s), plays as far as it goes",
                         what, song.flaw);
        } else {
            report->line(Verdict::ok, name, "%s", what);
        }
    }
}

// ---- the directory ---------------------------------------------------------------------------

void check_directory(const std::string& dir, Report* report) {
    // Only a real file tells: permissions alone say nothing of a read-only file system, and
    // nothing at all to the superuser.
    std::string probe = (fs::path(dir) / ".fgi-check-XXXXXX").string();
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        report->line(Verdict::problem, "directory", "the board cannot write notes here: %s",
                     std::strerror(errno));
    } else {
        close(fd);
        unlink(name.data());
        report->line(Verdict::ok, "directory", "writable for notes");
    }

    int notes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (n.size() > 8 && n.compare(0, 4, "mess") == 0 &&
            n.compare(n.size() - 4, 4, ".txt") == 0 &&
            std::all_of(n.begin() + 4, n.end() - 4, [](char c) { return c >= '0' && c <= '9'; }))
            ++notes;
    }
    const fs::path earlier = fs::path(dir) / "earlier-notes";
    if (fs::exists(earlier, ec) && !fs::is_directory(earlier, ec)) {
        report->line(Verdict::problem, "earlier-notes",
                     "is not a directory: notes of earlier runs cannot be kept there");
    }
    // The board keeps each earlier run's notes in a folder of its own there.
    auto is_note = [](const fs::path& path) {
        const std::string n = path.filename().string();
        return n.size() > 8 && n.compare(0, 4, "mess") == 0 &&
               n.compare(n.size() - 4, 4, ".txt") == 0;
    };
    int kept = 0;
    if (fs::is_directory(earlier, ec)) {
        for (fs::directory_iterator it(earlier, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code run_ec;
            if (!it->is_directory(run_ec)) {
                if (is_note(it->path())) ++kept;
                continue;
            }
            for (fs::directory_iterator note(it->path(), run_ec), none; !run_ec && note != none;
                 note.increment(run_ec)) {
                if (is_note(note->path())) ++kept;
            }
        }
    }
    report->line(Verdict::ok, "notes", "%d note file%s (messN.txt) here, %d in earlier-notes/",
                 notes, notes == 1 ? "" : "s", kept);
}

}  // namespace

int fgi_check(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "fgi: %s: not a directory\n", dir.c_str());
        return 1;
    }
    Report report;
    machine_install(&check_machine());
    StartWorx();

    Library lib;
    if (check_library(dir, &report, &lib)) {
        for (int i = 0; i <= 10; ++i) check_picture(lib, i, &report);
        fg_setmode(3);
        for (int i = 1; i <= 5; ++i) check_song(lib, i, &report);
        fgi_close(lib.handle);
    }
    for (const char* cue : {"message.voc", "comingup.voc", "tankyou.voc", "mailbox.voc", "bye.voc"})
        check_cue(dir, cue, &report);
    check_bank(dir, &report);
    check_midi(dir, &report);
    check_directory(dir, &report);

    CloseWorx();
    fg_setmode(3);
    machine_install(nullptr);
    const int problems = report.counts[int(Verdict::problem)];
    const int warnings = report.counts[int(Verdict::warning)];
    std::printf("fgi check: %s: %d ok, %d warning%s, %d problem%s\n", dir.c_str(),
                report.counts[int(Verdict::ok)], warnings, warnings == 1 ? "" : "s", problems,
                problems == 1 ? "" : "s");
    return problems > 0 ? 1 : 0;
}
