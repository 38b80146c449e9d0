// fgi check on kiosk directories: the demo directory passes, and each broken piece of one
// gives a line naming the file, with status 1 for problems and 0 for warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "tests/fuzz/fixtures.h"
#include "tests/imagelib/fixtures.h"

namespace {

namespace fs = std::filesystem;

// The tool where nobody can run it: the build tree may lie under a folder only root may enter
// (/root), so the check run as nobody runs a copy kept in a folder open to all.
const std::string& tool_for_nobody() {
    // Both statics are made once, on the first call, and in this order, since the copy goes into
    // the folder. The folder lasts until the process ends, so the path returned stays good for
    // later tests.
    static const TempDir folder;
    static const std::string copy = [] {
        std::string path = folder.path + "/fgi";
        chmod(folder.path.c_str(), 0755);
        fs::copy_file(FGI_TOOL, path);
        // To run as another user the tool needs the read and execute bits for others, and its
        // folder needs the execute bit to be entered at all.
        chmod(path.c_str(), 0755);
        return path;
    }();
    return copy;
}

// Runs "fgi check DIR"; its standard output in *out and its status. As root, the check runs as
// nobody, for whom permissions count.
int check(const std::string& dir, std::string* out, bool as_nobody = false) {
    // An ordinary user is bound by permissions already and runs the tool where it was built; the
    // copy serves only root giving up its rights.
    const std::string tool = as_nobody && geteuid() == 0 ? tool_for_nobody() : FGI_TOOL;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes into the pipe, so what the tool prints on standard error is
        // not in *out.
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // The group goes first: once setuid has given up root, setgid would be refused. If either
        // fails the child leaves with 126, so the check never runs with root's rights by mistake.
        if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        // execl returns only when it fails, and 127 then tells that apart from the tool's own 0
        // and 1. _exit skips the exit handlers and static destructors the child shares with the
        // test process, among them the one of the folder holding the copied tool.
        execl(tool.c_str(), tool.c_str(), "check", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must let go of its writing end, or read would never see the end of the output and
    // the loop below would wait for ever.
    close(pipe_fds[1]);
    out->clear();
    char buf[4096];
    // The output is read to its end before waitpid. The other way round, a report larger than the
    // pipe holds would block the child in its write while the parent waited for it to end.
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, std::size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal gives -1, which no test here expects, so a crash cannot pass for a
    // status of 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line of the report about an item, or empty.
std::string line_of(const std::string& out, const std::string& item) {
    // The space before and the colon after make the match a whole item: a name in brackets such as
    // "(there is kap.ibk)" is not taken for the line about that name. The first match counts.
    std::size_t at = out.find(" " + item + ": ");
    if (at == std::string::npos) return {};
    // No newline before the match means the item stands on the first line, which starts at 0.
    std::size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // Without a newline after the match, find gives npos; less start that is still a huge count,
    // and substr stops at the end of the text.
    return out.substr(start, out.find('\n', at) - start);
}

// A kiosk directory: a copy of the demo one.
struct Kiosk : TempDir {
    // The base class has made its folder before this body runs. Each Kiosk has its own copy, so a
    // test may damage it without touching the demo directory.
    Kiosk() {
        for (const auto& entry : fs::directory_iterator(DEMO_DIRECTORY))
            fs::copy(entry.path(), fs::path(path) / entry.path().filename());
    }

    // The demo library's members, changed by `change`, as this directory's library.
    void library(const std::function<void(std::vector<LibMember>&)>& change) const {
        // The library is taken apart into members, handed to `change`, and built anew with an
        // index to match. Damage that an index built to fit would hide, such as a file cut short,
        // is done on the finished file instead.
        Bytes demo;
        std::string error;
        read_file(path + "/marvilon.fgi", &demo, &error);
        std::vector<LibEntry> entries;
        library_list(demo, &entries, &error);
        std::vector<LibMember> members;
        for (const LibEntry& e : entries) {
            // Each member gets its own copy of its bytes, cut out by offset and size, so `change`
            // may resize one without moving the others.
            members.push_back(
                {e.name, Bytes(demo.begin() + e.offset, demo.begin() + e.offset + e.size), e.type});
        }
        change(members);
        Bytes file;
        // ASSERT_TRUE leaves this function when the build fails, and the library is then not
        // written over.
        ASSERT_TRUE(build(members, &file));
        // The local variable `file` hides the method of that name, hence `this->`.
        this->file("marvilon.fgi", file);
    }
};

// Finds a member by its exact name, capitals included, or gives null. The pointer leads into the
// vector, so it is good only until members are added or removed; the cases below use it at once,
// and so rely on the name being in the demo library.
LibMember* member(std::vector<LibMember>& members, const std::string& name) {
    for (LibMember& m : members) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

// A voice file of one block of sound at 8000 Hz: 33 bytes more than its samples.
Bytes voc(std::size_t samples) { return fixtures::voc(samples); }

TEST(FgiCheck, TheDemoDirectoryPasses) {
    Kiosk kiosk;
    std::string out;
    EXPECT_EQ(check(kiosk.path, &out), 0) << out;
    // The space before the 0 keeps "10 warnings" from matching.
    EXPECT_NE(out.find(" 0 warnings, 0 problems\n"), std::string::npos) << out;
    for (const char* item : {"marvilon.fgi", "talvir0.pcx", "talvir10.pcx", "music5.sng",
                             "message.voc", "bye.voc", "KAP.IBK", "demo.mid", "directory"})
        EXPECT_EQ(line_of(out, item).rfind("ok ", 0), 0u) << item << "\n" << out;
    // Lengths in seconds for what sounds.
    EXPECT_NE(line_of(out, "bye.voc").find(" s at "), std::string::npos) << out;
    EXPECT_NE(line_of(out, "demo.mid").find(" s, "), std::string::npos) << out;
    EXPECT_NE(line_of(out, "music1.sng").find(" s"), std::string::npos) << out;
}

// Runs a table of cases: each does one piece of damage to a fresh kiosk, then the exit status, the
// start of the item's line and a phrase in it are compared.
TEST(FgiCheck, EachBrokenPieceIsNamed) {
    struct Case {
        const char* what;
        // A std::function, since some of the lambdas capture `picture` and could not be plain
        // function pointers.
        std::function<void(const Kiosk&)> mend;
        const char* item;     // the line about it ...
        const char* verdict;  // ... begins with this
        const char* why;      // ... and says this
    };
    // With black0 the first palette entry is set to black, so a case about something else does not
    // also earn the warning about entry 0.
    auto picture = [](int w, int h, bool black0) {
        PcxImage p = pattern_picture(w, h);
        if (black0) p.palette[0] = p.palette[1] = p.palette[2] = 0;
        return pcx_encode(p);
    };
    const Case cases[] = {
        {"missing library", [](const Kiosk& k) { fs::remove(k.path + "/marvilon.fgi"); },
         "marvilon.fgi", "problem", "cannot open"},
        {"library of three pictures",
         [](const Kiosk& k) {
             k.library([](std::vector<LibMember>& m) {
                 m.erase(m.begin() + 3, m.begin() + 11);  // TALVIR3 ... TALVIR10
             });
         },
         "talvir3.pcx", "problem", "not in the library"},
        {"picture stored in lower case",
         [](const Kiosk& k) {
             k.library([](std::vector<LibMember>& m) {
                 member(m, "TALVIR10.PCX")->name = "talvir10.pcx";
             });
         },
         "talvir10.pcx", "problem", "stored as 'talvir10.pcx'"},
        {"picture without trailer",
         [&](const Kiosk& k) {
             k.library([&](std::vector<LibMember>& m) {
                 Bytes p = picture(320, 200, true);
                 // The trailer is a marker byte and 256 colours of 3 bytes: 1 + 768 = 769.
                 p.resize(p.size() - 769);
                 member(m, "TALVIR4.PCX")->data = p;
             });
         },
         "talvir4.pcx", "problem", "no palette trailer"},
        {"picture data cut short",
         [&](const Kiosk& k) {
             k.library([&](std::vector<LibMember>& m) {
                 Bytes p = picture(320, 200, true);
                 // After the 128 bytes of header come 16000 of data, which fill rows 1 to 50, so
                 // row 51 is the first one lacking.
                 p.resize(128 + 320 * 50);  // 50 rows of 320 uncoded bytes
                 member(m, "TALVIR5.PCX")->data = p;
             });
         },
         "talvir5.pcx", "problem", "end before row 51"},
        {"song stored as a picture",
         [](const Kiosk& k) {
             k.library([](std::vector<LibMember>& m) {
                 LibMember* p = member(m, "TALVIR6.PCX");
                 // The name and the type stay those of a picture, so the verdict has to come from
                 // the bytes themselves.
                 p->data = {1, 2, 3, 4};
             });
         },
         "talvir6.pcx", "problem", "not a PCX picture"},
        {"picture larger than a slide",
         [&](const Kiosk& k) {
             k.library([&](std::vector<LibMember>& m) {
                 member(m, "TALVIR7.PCX")->data = picture(400, 200, true);
             });
         },
         "talvir7.pcx", "warning",
         "cut at the right or bottom edge in 320 x 200, 320 x 240 and 640 x 480"},
        {"palette entry 0 not black",
         [&](const Kiosk& k) {
             k.library([&](std::vector<LibMember>& m) {
                 member(m, "TALVIR8.PCX")->data = picture(320, 200, false);
             });
         },
         "talvir8.pcx", "warning", "palette entry 0 is (0, 63, 0)"},
        {"song missing",
         [](const Kiosk& k) { k.library([](std::vector<LibMember>& m) { m.pop_back(); }); },
         "music5.sng", "warning", "its slides last only their dissolve, about a second"},
        {"song of an odd size",
         [](const Kiosk& k) {
             k.library([](std::vector<LibMember>& m) {
                 // Six bytes are one note of 4 and 2 left over.
                 member(m, "MUSIC2.SNG")->data = {0x10, 1, 9, 0, 7, 7};
             });
         },
         "music2.sng", "warning", "the last 2 bytes are not played; 1 note,"},
        {"broken cue", [](const Kiosk& k) { k.file("message.voc", Bytes(500, 'x')); },
         "message.voc", "problem", "not a Creative Voice File"},
        {"cue over 64000 bytes", [](const Kiosk& k) { k.file("bye.voc", voc(64000)); }, "bye.voc",
         "problem", "64033 bytes, more than the 64000"},
        {"cue of exactly 64000 bytes", [](const Kiosk& k) { k.file("bye.voc", voc(64000 - 33)); },
         "bye.voc", "ok", "at 8000 Hz, 64000 bytes"},
        {"cue missing",
         [](const Kiosk& k) { fs::rename(k.path + "/tankyou.voc", k.path + "/TANKYOU.VOC"); },
         "tankyou.voc", "warning", "there is TANKYOU.VOC"},
        {"broken bank", [](const Kiosk& k) { fs::resize_file(k.path + "/KAP.IBK", 1000); },
         "KAP.IBK", "problem", "not an instrument bank"},
        {"MIDI over 64000 bytes",
         [](const Kiosk& k) {
             Bytes mid;
             std::string error;
             read_file(k.path + "/demo.mid", &mid, &error);
             // One byte over the limit, whatever the length of demo.mid.
             mid.resize(64001, 0);
             k.file("big.mid", mid);
         },
         "big.mid", "problem", "64001 bytes, more than the 64000"},
        {"broken MIDI", [](const Kiosk& k) { k.file("bad.mid", Bytes(100, 'M')); }, "bad.mid",
         "problem", "not a MIDI file the board plays"},
        {"MIDI file cut short",
         [](const Kiosk& k) {
             Bytes mid;
             std::string error;
             read_file(k.path + "/demo.mid", &mid, &error);
             // The track's header still states the full length, which now runs past the end of the
             // file. This is a warning, so the status stays 0.
             mid.resize(mid.size() - 10);
             k.file("cut.mid", mid);
         },
         "cut.mid", "warning", "damaged (chunk cut short by the end of the file)"},
        {"MIDI of no note (names, a tempo, a silent key)",
         [](const Kiosk& k) {
             const char header[] = "MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x19";
             // The header holds zero bytes, so its length comes from sizeof, less the one the
             // compiler adds at the end; a string function would stop after "MThd".
             Bytes mid(header, header + sizeof header - 1);
             // The delta time 0x83 0x60 is 3 * 128 + 96 = 480 ticks, one quarter note at the
             // header's 0x01E0, so the track takes up time though nothing sounds.
             const Bytes track = {0x00, 0xFF, 0x03, 0x02, 'h', 'i',               // name
                                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo
                                  0x00, 0x90, 0x3C, 0x00,                         // velocity 0
                                  0x00, 0x99, 0x7F, 0x64, 0x83, 0x60, 0xFF, 0x2F}; // no drum
             mid.insert(mid.end(), track.begin(), track.end());
             mid.push_back(0x00);
             k.file("quiet.mid", mid);
         },
         "quiet.mid", "problem", "plays no note"},
        {"MIDI named in capitals",
         [](const Kiosk& k) { fs::copy(k.path + "/demo.mid", k.path + "/LOUD.MID"); }, "LOUD.MID",
         "warning", "in lower case"},
        {"earlier-notes is a file", [](const Kiosk& k) { k.file("earlier-notes", Bytes(1, 'x')); },
         "earlier-notes", "problem", "not a directory"},
        // Copied short (a stick pulled out too soon): the members after the cut are named.
        {"library cut short",
         [](const Kiosk& k) {
             const std::string lib = k.path + "/marvilon.fgi";
             // Half the file is gone but the index at its front still names every member, so the
             // line about the library itself reports the loss.
             fs::resize_file(lib, fs::file_size(lib) / 2);
         },
         "marvilon.fgi", "problem", " past the end of the file"},
        {"song past the end of a library cut short",
         [](const Kiosk& k) {
             const std::string lib = k.path + "/marvilon.fgi";
             fs::resize_file(lib, fs::file_size(lib) - 100);  // into MUSIC5.SNG
         },
         "music5.sng", "problem", "lies past the end of the library: its slides pause for no time"},
        {"library shorter than its index",
         [](const Kiosk& k) { fs::resize_file(k.path + "/marvilon.fgi", 500); }, "marvilon.fgi",
         "problem", "the board cannot open it: shorter than one index block of 792 bytes"},
        {"picture stored as a song",
         [](const Kiosk& k) {
             // The reverse of the song stored as a picture: the bytes stay a good picture and only
             // the type is wrong.
             k.library([](std::vector<LibMember>& m) { member(m, "TALVIR9.PCX")->type = 2; });
         },
         "talvir9.pcx", "problem", "stored as type 2, not as a picture (1)"},
        {"song of no bytes",
         [](const Kiosk& k) {
             // The member stays in the index with a size of 0, unlike the missing song above, and
             // gets a different message.
             k.library([](std::vector<LibMember>& m) { member(m, "MUSIC3.SNG")->data.clear(); });
         },
         "music3.sng", "warning", "empty: its slides pause for no time"},
        {"cue of no sound",
         [](const Kiosk& k) {
             Bytes v = fixtures::voc_header();
             v.push_back(0);  // the terminator at once
             k.file("comingup.voc", v);
         },
         "comingup.voc", "problem", "a voice file without sound data"},
        {"bank in lower case",
         [](const Kiosk& k) { fs::rename(k.path + "/KAP.IBK", k.path + "/kap.ibk"); }, "KAP.IBK",
         "warning", "missing (there is kap.ibk)"},
        // 29.97 frames of 100 ticks: 2997 ticks are one second.
        {"MIDI timed in frames at 29.97 a second",
         [](const Kiosk& k) {
             // The division 0xE364 has -29 in its high byte, for 29.97 frames, and 100 ticks a
             // frame in its low one. The delta 0x97 0x35 is 23 * 128 + 53 = 2997 ticks, hence 1.0
             // s.
             k.file("frames.mid",
                    fixtures::smf({0x00, 0x90, 60, 100, 0x97, 0x35, 0x80, 60, 0}, 0xE364));
         },
         "frames.mid", "ok", "format 0, 1 track, 1.0 s"},
    };
    for (const Case& c : cases) {
        Kiosk kiosk;
        c.mend(kiosk);
        std::string out;
        // Only a problem gives status 1; the "warning" and "ok" cases both expect 0.
        const bool problem = std::string(c.verdict) == "problem";
        EXPECT_EQ(check(kiosk.path, &out), problem ? 1 : 0) << c.what << "\n" << out;
        std::string line = line_of(out, c.item);
        // rfind with position 0 looks at the start of the line alone, so this asks whether it
        // begins with the verdict. An item without a line gives an empty string, which fails here.
        EXPECT_EQ(line.rfind(c.verdict, 0), 0u) << c.what << "\n" << out;
        EXPECT_NE(line.find(c.why), std::string::npos) << c.what << "\n" << out;
    }
}

// Root may write into a folder whatever its mode, so this check runs as nobody when the tests run
// as root.
TEST(FgiCheck, ADirectoryTheBoardCannotWriteNotesIntoIsAProblem) {
    Kiosk kiosk;
    // The way in for nobody, who runs the check when the tests run as root.
    chmod(fs::path(kiosk.path).c_str(), 0555);
    std::string out;
    EXPECT_EQ(check(kiosk.path, &out, true), 1) << out;
    EXPECT_EQ(line_of(out, "directory").rfind("problem", 0), 0u) << out;
    EXPECT_NE(out.find("1 problem"), std::string::npos) << out;
    // Removing what is in a folder needs write permission on it, so the mode is put back before
    // the kiosk goes. The EXPECT lines above do not return on failure, so this is reached.
    chmod(fs::path(kiosk.path).c_str(), 0755);
}

// mess0.txt and mess12.txt make the 2 counted here; message.txt has no number and is left out.
// Each earlier folder adds 2, the recovered note among them, which makes 4.
TEST(FgiCheck, NotesAreCounted) {
    Kiosk kiosk;
    kiosk.file("mess0.txt", Bytes(3, 'a'));
    kiosk.file("mess12.txt", Bytes(3, 'a'));
    kiosk.file("message.txt", Bytes(3, 'a'));
    // The notes of two earlier runs, each in its folder.
    fs::create_directories(kiosk.path + "/earlier-notes/2026-12-22-0628");
    fs::create_directories(kiosk.path + "/earlier-notes/2026-12-22-0628-2");
    kiosk.file("earlier-notes/2026-12-22-0628/mess0.txt", Bytes(3, 'a'));
    kiosk.file("earlier-notes/2026-12-22-0628/mess1.txt", Bytes(3, 'a'));
    kiosk.file("earlier-notes/2026-12-22-0628-2/mess0.txt", Bytes(3, 'a'));
    kiosk.file("earlier-notes/2026-12-22-0628-2/mess1-recovered.txt", Bytes(3, 'a'));
    std::string out;
    EXPECT_EQ(check(kiosk.path, &out), 0) << out;
    EXPECT_NE(line_of(out, "notes").find("2 note files (messN.txt) here, 4 in earlier-notes/"),
              std::string::npos)
        << out;
}

}  // namespace
