// fgi: makes and inspects image library files for the board — build (also from folders of
// photos), list, extract, import ordinary pictures as 256-colour PCX, draw a contact sheet of a
// library's pictures, and check a kiosk directory before a run.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/cli.h"
#include "tools/fgi/commands.h"
#include "tools/fgi/library.h"
#include "tools/fgi/pcx.h"

namespace {

// Turns the command line into one command and its exit status. main answers help and the standard
// options first, then checks the argument count and either runs list or extract here or hands over
// to the build, import, sheet and check functions. List, extract and sheet read through
// load_library, which can fail and still leave entries; they go on with those and end with a
// failure status. Offsets and sizes come from the library file, so list and extract test inside
// before they touch a member's bytes.
const ToolCli cli = {
    "fgi",
    "usage: fgi build OUT.fgi PATH...      make a library of files and directories\n"
    "       fgi list LIB                   name, offset, size, type of every member\n"
    "       fgi extract LIB [NAME...]      write members (all without names) here\n"
    "       fgi import PICTURE OUT.pcx     any common picture as a 320 x 200, 256-colour PCX\n"
    "       fgi sheet LIB OUT.png          a contact sheet of the library's pictures\n"
    "       fgi check [DIR]                check a kiosk directory (default: this one)\n"
    "       fgi --help | --version\n"
    "\n"
    "A file given to build keeps its base name in upper case (at most 12 characters); PCX\n"
    "pictures are stored as type 1, other files as type 0. The pictures of a directory (PCX,\n"
    "PNG, JPEG, HEIC, BMP, GIF, TIFF ...) become TALVIR0.PCX, TALVIR1.PCX ... in name order,\n"
    "its .sng songs keep their names (without any, the songs of the library replaced stay),\n"
    "other files are skipped; fewer than 11 pictures are repeated up to TALVIR10.PCX.\n"
    "Extract writes members under their stored names. Names match in any case. Check reads\n"
    "marvilon.fgi, its pictures and songs, the voice cues, KAP.IBK and the .mid files as the\n"
    "board does: status 0 without problems, 1 with any.\n"};

int usage_error(const char* message) { return tool_usage_error(cli, message); }

// Returns the failure status, so a command can report and end in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "fgi: %s\n", message.c_str());
    return 1;
}

// False has two meanings: the file could not be read, and entries is left as it was, or the chain
// is broken, and entries holds the slots before the break. Callers tell them apart by passing an
// empty list and looking whether it is still empty.
bool load_library(const char* path, std::vector<std::uint8_t>* file, std::vector<LibEntry>* entries,
                  std::string* error) {
    if (!read_file(path, file, error)) return false;
    if (!library_list(*file, entries, error)) {
        *error = std::string(path) + ": " + *error;
        return false;
    }
    return true;
}

// Bytes outside printable ASCII become \xNN, so a name taken from a library cannot send control
// codes to the terminal: the byte 0x1B prints as \x1B. The unsigned loop variable keeps bytes from
// 0x80 up from turning negative, which would print more than two digits.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The header of a picture the board can show: a width and height of at least 1, and scan
// lines (planes x bytes per line) that hold the width.
bool showable(const std::uint8_t* data, std::uint32_t size, int* w, int* h, int* version) {
    if (!pcx_info(data, size, w, h, version) || *w < 1 || *h < 1) return false;
    // Byte 65 is the number of planes, bytes 66 and 67 the bytes per line, low byte first. One
    // plane of 320 bytes holds a width of 320; three planes of 100 give 300 and do not. These
    // bytes are read only once pcx_info has accepted the header.
    return long(data[65]) * long(data[66] | data[67] << 8) >= *w;
}

int cmd_list(int argc, char** argv) {
    if (argc != 3) return usage_error("list needs one library file");
    std::vector<std::uint8_t> file;
    std::vector<LibEntry> entries;
    std::string error;
    bool whole = load_library(argv[2], &file, &entries, &error);
    // Gives up only when nothing was found. An intact library without members prints the heading
    // alone and succeeds.
    if (entries.empty() && !whole) return fail(error);
    std::printf("%-12s %10s %10s %4s  %s\n", "NAME", "OFFSET", "SIZE", "TYPE", "PICTURE");
    for (const LibEntry& e : entries) {
        std::string picture;
        int w = 0, h = 0, version = 0;
        // Tested first, because the next branch forms a pointer from the entry's offset.
        if (!e.inside) {
            picture = "(lies past the end of the file)";
        } else if (e.type == 1 && showable(file.data() + e.offset, e.size, &w, &h, &version)) {
            picture = std::to_string(w) + " x " + std::to_string(h) + ", PCX version " +
                      std::to_string(version);
        } else if (e.type == 1) {
            picture = "(not a readable PCX picture)";
        }
        std::printf("%-12s %10u %10u %4d  %s\n", printable(e.name).c_str(), e.offset, e.size,
                    e.type, picture.c_str());
    }
    // The break is reported after the table, so the entries before it are still shown.
    if (!whole) return fail(error);
    return 0;
}

// A member may be written here only under a plain name of this directory.
bool safe_file_name(const std::string& name) {
    // A slash would lead into another directory. Two dots are refused anywhere, so A..B is turned
    // down as well.
    if (name.empty() || name == "." || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return false;
    }
    // Control characters are refused; bytes from 0x80 up pass.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Changes ASCII letters only and leaves other bytes alone, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return s;
}

int cmd_extract(int argc, char** argv) {
    if (argc < 3) return usage_error("extract needs a library file");
    std::vector<std::uint8_t> file;
    std::vector<LibEntry> entries;
    std::string error;
    bool whole = load_library(argv[2], &file, &entries, &error);
    if (!whole) std::fprintf(stderr, "fgi: %s\n", error.c_str());
    if (entries.empty() && !whole) return 1;

    // Points into entries, which must not change until the last member is written.
    std::vector<const LibEntry*> chosen;
    int status = whole ? 0 : 1;
    if (argc == 3) {
        // A later slot of a name the board finds earlier would overwrite the member it reads.
        std::vector<std::string> taken;
        for (const LibEntry& e : entries) {
            // Compared without case, so A.PCX and a.pcx count as one name and the earlier slot
            // wins.
            if (std::find(taken.begin(), taken.end(), lower(e.name)) != taken.end()) {
                std::fprintf(stderr, "fgi: member name '%s' occurs again; skipped\n",
                             printable(e.name).c_str());
                status = 1;
                continue;
            }
            taken.push_back(lower(e.name));
            chosen.push_back(&e);
        }
    } else {
        for (int i = 3; i < argc; ++i) {
            // The first slot of a name in chain order is the member the board would find.
            std::string wanted = upper(argv[i]).substr(0, 12);
            // The wanted name has been cut to the 12 bytes a slot can hold, so ABCDEFGHIJKLMN
            // looks for ABCDEFGHIJKL.
            const LibEntry* hit = nullptr;
            for (const LibEntry& e : entries) {
                if (e.name == wanted) {
                    hit = &e;
                    break;
                }
            }
            // A missing name does not stop the others; it only turns the final status to 1.
            if (!hit) {
                std::fprintf(stderr, "fgi: no member named '%s' in %s\n", argv[i], argv[2]);
                status = 1;
                continue;
            }
            chosen.push_back(hit);
        }
    }
    for (const LibEntry* e : chosen) {
        // Under its stored name, so that building the file gives the same member name back.
        const std::string& out = e->name;
        // The name comes from the library and is used as a path as it stands, so this test has to
        // precede the write.
        if (!safe_file_name(out)) {
            std::fprintf(stderr,
                         "fgi: member '%s' has a name that is no plain file name; skipped\n",
                         printable(e->name).c_str());
            status = 1;
            continue;
        }
        // Without this test the copy below could run past the end of file's bytes.
        if (!e->inside) {
            std::fprintf(stderr, "fgi: member '%s' lies past the end of the file; skipped\n",
                         printable(e->name).c_str());
            status = 1;
            continue;
        }
        std::vector<std::uint8_t> bytes(file.begin() + e->offset,
                                        file.begin() + e->offset + e->size);
        // A link of that name is replaced, not followed: a member goes into this folder only.
        if (!write_file(out, bytes, false)) {
            // write_file restores errno after removing its temporary file, so the message names
            // the failure itself and not the cleanup.
            std::fprintf(stderr, "fgi: cannot write %s: %s\n", out.c_str(),
                         std::strerror(errno));
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    file_keep_standard_streams();
    if (argc >= 2 && std::strcmp(argv[1], "help") == 0) {
        std::fputs(cli.usage, stdout);
        return 0;
    }
    // A negative result means no standard option was given and the command is still to be run;
    // otherwise the result is the exit status.
    if (int status = tool_standard_options(cli, argc, argv); status >= 0) return status;
    tool_drop_option_end(&argc, argv);
    // Counted after the call above, which may change argc.
    if (argc < 2) return usage_error("no command given");
    std::string command = argv[1];
    if (command == "build") {
        // Four arguments at least, so the list starting at argv + 3 holds one path or more. The
        // output file comes first on the command line but last in the call.
        if (argc < 4) return usage_error("build needs an output file and at least one path");
        return fgi_build(std::vector<std::string>(argv + 3, argv + argc), argv[2]);
    }
    if (command == "list") return cmd_list(argc, argv);
    if (command == "extract") return cmd_extract(argc, argv);
    if (command == "import") {
        if (argc != 4) return usage_error("import needs a picture file and an output .pcx file");
        std::string error;
        std::string warning;
        if (!fgi_import(argv[2], argv[3], &error, &warning)) return fail(error);
        // A warning goes to stderr and leaves the status at 0, as the picture was imported.
        if (!warning.empty()) std::fprintf(stderr, "fgi: warning: %s\n", warning.c_str());
        return 0;
    }
    if (command == "sheet") {
        if (argc != 4) return usage_error("sheet needs a library file and an output .png file");
        std::vector<std::uint8_t> file;
        std::vector<LibEntry> entries;
        std::string error;
        // A broken chain still gives the sheet of the pictures listed before the break.
        bool whole = load_library(argv[2], &file, &entries, &error);
        if (!whole && entries.empty()) return fail(error);
        // Kept apart from error, which still holds the chain's failure for the last line of this
        // command.
        std::string sheet_error;
        if (!fgi_sheet(file, entries, argv[3], &sheet_error)) return fail(sheet_error);
        // A sheet drawn from a broken chain is written, yet the command reports the break and
        // returns 1.
        return whole ? 0 : fail(error);
    }
    if (command == "check") {
        if (argc > 3) return usage_error("check takes at most one directory");
        return fgi_check(argc == 3 ? argv[2] : ".");
    }
    // The joined string lives until the call has returned, so its c_str() stays valid throughout.
    return usage_error(("unknown command '" + command + "'").c_str());
}
