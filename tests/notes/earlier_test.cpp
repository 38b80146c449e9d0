// Notes of earlier runs moved aside at start, and the recovery file that keeps a note being
// typed through a kill or a power cut.
#include "postit/earlier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "platform/machine.h"
#include "platform/test/testmachine.h"
#include "postit/notefile.h"
#include "postit/postit.h"
#include "synced.h"

namespace notes_test {
namespace {

namespace fs = std::filesystem;

constexpr int kEscape = 27;

// A file of these bytes last changed on 2026-12-22 at the given local time.
void write_at(const std::string& name, const std::string& bytes, int hour, int minute) {
    write_file(name, bytes);
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 22;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// The names in a folder, sorted ("" for a folder that is not there).
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<std::string>;

// What notes_keep_earlier said on standard error, and what it did.
EarlierNotes keep_earlier(std::string* said) {
    testing::internal::CaptureStderr();
    EarlierNotes result = notes_keep_earlier();
    *said = testing::internal::GetCapturedStderr();
    return result;
}

using EarlierTest = NotesTest;

TEST_F(EarlierTest, NoteFilesOfTheEarlierRunMoveIntoAFolderOfTheirOwn) {
    write_at("mess0.txt", "first\r\n 6:10\r\n", 6, 10);
    write_at("mess1.txt", "second\r\n 6:28\r\n", 6, 28);  // the newest names the folder
    write_at("mess12.txt", "twelfth\r\n 6: 1\r\n", 6, 1);
    write_at("messages.txt", "the owner's own", 5, 0);
    write_file("mess0.txt.tmp", "half a save");
    write_file("notes.txt", "not a note");
    fs::create_directory("mess5.txt");
    ASSERT_EQ(mkfifo("mess6.txt", 0644), 0);

    std::string said;
    EarlierNotes result = keep_earlier(&said);
    const std::string folder = "earlier-notes/2026-12-22-0628/";
    EXPECT_EQ(result.folder, folder);
    EXPECT_EQ(result.moved, 4);
    EXPECT_EQ(result.left, 0);
    EXPECT_FALSE(result.recovered);
    EXPECT_EQ(said, "marvilon: 4 notes of an earlier run moved to " + folder + "\n");
    EXPECT_EQ(names_in(folder), (Names{"mess0.txt", "mess1.txt", "mess12.txt", "messages.txt"}));
    EXPECT_EQ(read_file(folder + "mess0.txt"), "first\r\n 6:10\r\n");
    EXPECT_EQ(read_file(folder + "mess1.txt"), "second\r\n 6:28\r\n");
    EXPECT_EQ(read_file(folder + "messages.txt"), "the owner's own");
    EXPECT_EQ(names_in("."),
              (Names{"earlier-notes", "mess0.txt.tmp", "mess5.txt", "mess6.txt", "notes.txt"}));

    // Nothing left to move: nothing is made and nothing said.
    result = keep_earlier(&said);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.folder, "");
    EXPECT_EQ(said, "");
    EXPECT_EQ(names_in("earlier-notes"), (Names{"2026-12-22-0628"}));
}

TEST_F(EarlierTest, FolderNameAlreadyTakenIsNeverOverwritten) {
    fs::create_directories("earlier-notes/2026-12-22-0628");
    write_file("earlier-notes/2026-12-22-0628/mess0.txt", "run one");
    fs::create_directories("earlier-notes/2026-12-22-0628-2");
    write_file("earlier-notes/2026-12-22-0628-2/mess0.txt", "run two");
    write_at("mess0.txt", "run three", 6, 28);

    std::string said;
    EXPECT_EQ(keep_earlier(&said).folder, "earlier-notes/2026-12-22-0628-3/");
    EXPECT_EQ(read_file("earlier-notes/2026-12-22-0628/mess0.txt"), "run one");
    EXPECT_EQ(read_file("earlier-notes/2026-12-22-0628-2/mess0.txt"), "run two");
    EXPECT_EQ(read_file("earlier-notes/2026-12-22-0628-3/mess0.txt"), "run three");
    EXPECT_FALSE(fs::exists("mess0.txt"));
}

// The DOS board named its notes "MESS1.TXT"; on a FAT stick "mess1.txt" is the same file, so
// a note of another case that stayed would be replaced by this run's note of its number.
TEST_F(EarlierTest, NoteFilesNamedInAnotherCaseMoveToo) {
    write_at("MESS1.TXT", "from the DOS board\r\n 9:15\r\n", 6, 10);
    write_at("Mess2.Txt", "copied by hand", 6, 11);
    write_at("MESS3.REC", "half a note  6:30\r\n", 6, 30);
    write_at("MESS1.REC", "from the DOS", 6, 9);  // its note was saved after it, and holds it
    std::string said;
    EarlierNotes result = keep_earlier(&said);
    EXPECT_EQ(result.moved, 3) << said;
    EXPECT_EQ(result.left, 0);
    EXPECT_TRUE(result.recovered);
    EXPECT_EQ(names_in(result.folder), (Names{"MESS1.TXT", "Mess2.Txt", "mess3.txt"}));
    EXPECT_EQ(read_file(result.folder + "MESS1.TXT"), "from the DOS board\r\n 9:15\r\n");
    EXPECT_EQ(read_file(result.folder + "mess3.txt"), "half a note  6:30\r\n");
    EXPECT_EQ(names_in("."), (Names{"earlier-notes"}));
}

// In a directory others can write in, a link named earlier-notes that one of them planted
// would carry the notes to a folder of theirs: it is not followed, and the notes stay. A link
// the owner made is followed.
TEST_F(EarlierTest, EarlierNotesLinkIsFollowedOnlyWhenTheOwnerMadeIt) {
    fs::create_directory("elsewhere");
    ASSERT_EQ(symlink("elsewhere", "earlier-notes"), 0);
    write_at("mess0.txt", "mine\r\n 6:28\r\n", 6, 28);
    std::string said;
    EXPECT_EQ(keep_earlier(&said).moved, 1) << said;
    EXPECT_EQ(names_in("elsewhere"), (Names{"2026-12-22-0628"}));

    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    ASSERT_EQ(lchown("earlier-notes", 65534, 65534), 0);
    write_at("mess0.txt", "mine again\r\n 6:29\r\n", 6, 29);
    EarlierNotes result = keep_earlier(&said);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.left, 1);
    EXPECT_NE(said.find("could not be moved to earlier-notes/"), std::string::npos) << said;
    EXPECT_EQ(names_in("elsewhere"), (Names{"2026-12-22-0628"}));
    EXPECT_EQ(read_file("mess0.txt"), "mine again\r\n 6:29\r\n");
    start_graphics();
    tm_type("Today");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "mine again\r\n 6:29\r\n");
    ASSERT_NE(postit_unsaved(0), nullptr);

    // Nor a folder of another user's there.
    ASSERT_EQ(unlink("earlier-notes"), 0);
    fs::create_directory("earlier-notes");
    ASSERT_EQ(chown("earlier-notes", 65534, 65534), 0);
    EXPECT_EQ(keep_earlier(&said).moved, 0) << said;
    EXPECT_EQ(names_in("earlier-notes"), Names{});
}

// earlier-notes/ may be a link to another disk: the notes go there all the same, whole, with
// their times, and leave the kiosk directory.
TEST_F(EarlierTest, NotesMoveToEarlierNotesOnAnotherDisk) {
    char elsewhere[] = "/dev/shm/marvilon-earlier-XXXXXX";
    if (mkdtemp(elsewhere) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    struct Gone {
        const char* path;
        ~Gone() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } gone{elsewhere};
    struct stat here {};
    struct stat there {};
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(stat(elsewhere, &there), 0);
    if (here.st_dev == there.st_dev) {
        GTEST_SKIP() << "/dev/shm is on the disk of the test directory";
    }
    fs::create_directory_symlink(elsewhere, "earlier-notes");
    write_at("mess0.txt", "first\r\n 6:10\r\n", 6, 10);
    write_at("mess1.txt", "second\r\n 6:28\r\n", 6, 28);
    chmod("mess1.txt", 0444);  // made read-only by the owner
    struct stat written {};
    ASSERT_EQ(stat("mess1.txt", &written), 0);

    std::string said;
    clear_synced_names();
    EarlierNotes result = keep_earlier(&said);
    const std::string folder = "earlier-notes/2026-12-22-0628/";
    EXPECT_EQ(result.folder, folder);
    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(result.left, 0) << said;
    // Each copy was on the other disk before it took the note's name.
    std::vector<std::string> copies;
    for (const std::string& name : synced_names())
        if (name.find(".part") != std::string::npos) copies.push_back(name);
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (Names{"mess0.txt.part", "mess1.txt.part"}));
    EXPECT_EQ(names_in(folder), (Names{"mess0.txt", "mess1.txt"}));
    EXPECT_EQ(read_file(folder + "mess1.txt"), "second\r\n 6:28\r\n");
    struct stat moved {};
    ASSERT_EQ(stat((folder + "mess1.txt").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 0777, 0444u);
    EXPECT_EQ(moved.st_mtim.tv_sec, written.st_mtim.tv_sec);
    EXPECT_EQ(names_in("."), (Names{"earlier-notes"}));
}

// A kiosk directory that can be read but not changed (mounted read-only), with earlier-notes/
// a link to a place that can: each note is copied there, but its first name cannot go, so the
// copy goes again. A note is never in two places, and no empty folder stays.
TEST_F(EarlierTest, NoteThatCannotLeaveAReadOnlyDirectoryIsNotCopied) {
    const std::string here = fs::current_path().string();
    fs::create_directory("kiosk");
    fs::create_directory("store");
    fs::create_directory("ro");
    fs::create_directory_symlink(here + "/store", "kiosk/earlier-notes");
    write_file("kiosk/mess0.txt", "first\r\n 6:10\r\n");
    if (mount("kiosk", "ro", nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount here";
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { umount(dir.c_str()); }
    } unmount{here + "/ro"};
    ASSERT_EQ(mount(nullptr, "ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    fs::current_path("ro");

    std::string said;
    EarlierNotes result = keep_earlier(&said);
    fs::current_path(here);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.left, 1);
    EXPECT_NE(said.find("(" + std::string(std::strerror(EROFS)) + ")"), std::string::npos) << said;
    EXPECT_EQ(read_file("kiosk/mess0.txt"), "first\r\n 6:10\r\n");
    EXPECT_EQ(names_in("store"), Names{});
}

// earlier-notes/ a link to another disk that is full: no note is copied there, so every note
// stays where it was, whole, with nothing half copied nor an empty folder left on that disk,
// and this run saves no note over them.
TEST_F(EarlierTest, NotesStayWhenTheOtherDiskIsFull) {
    fs::create_directory("disk");
    if (mount("tmpfs", "disk", "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        ~Unmount() { umount("disk"); }
    } unmount;
    fs::create_directory("disk/earlier");
    {
        std::FILE* fill = std::fopen("disk/fill", "wb");
        ASSERT_NE(fill, nullptr);
        const std::string block(1024, 'f');
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
    }
    fs::create_directory_symlink("disk/earlier", "earlier-notes");
    write_at("mess0.txt", "first\r\n 6:10\r\n", 6, 10);
    write_at("mess1.txt", "second\r\n 6:28\r\n", 6, 28);

    std::string said;
    EarlierNotes result = keep_earlier(&said);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.left, 2);
    EXPECT_EQ(result.folder, "");
    EXPECT_NE(said.find("2 note files of an earlier run could not be moved to earlier-notes/ (" +
                        std::string(std::strerror(ENOSPC)) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_file("mess0.txt"), "first\r\n 6:10\r\n");
    EXPECT_EQ(read_file("mess1.txt"), "second\r\n 6:28\r\n");
    EXPECT_EQ(names_in("disk/earlier"), Names{});
    start_graphics();
    tm_type("Today");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "first\r\n 6:10\r\n");
    EXPECT_NE(postit_unsaved(0), nullptr);
}

// Where earlier-notes/ cannot be made, the earlier note stays, and this run keeps its own note
// of that number in memory rather than saving it over the earlier one.
TEST_F(EarlierTest, NoteThatCannotBeMovedIsNeverReplaced) {
    write_file("earlier-notes", "a file in the way");
    write_at("mess0.txt", "earlier\r\n 6:28\r\n", 6, 28);
    std::string said;
    EarlierNotes result = keep_earlier(&said);
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(result.left, 1);
    EXPECT_EQ(said.rfind("marvilon: 1 note file of an earlier run could not be moved to "
                         "earlier-notes/ (",
                         0),
              0u)
        << said;

    start_graphics();
    tm_type("Today");
    tm_key(kEscape);
    postit(0);
    EXPECT_EQ(read_file("mess0.txt"), "earlier\r\n 6:28\r\n");
    ASSERT_NE(postit_unsaved(0), nullptr);
    EXPECT_STREQ(postit_unsaved(0), "Today  9: 5\r\n");
}

// A directory that cannot be listed at start (here no descriptor is left for it; a disk error
// does the same): the notes it holds are not known, and this run saves no note or recovery
// file over one of them, nor removes an earlier recovery file as its own.
TEST_F(EarlierTest, NotesOfADirectoryThatCannotBeListedAreNeverReplaced) {
    write_at("mess0.txt", "earlier\r\n 6:28\r\n", 6, 28);
    write_at("mess1.rec", "typed then\r\n 6:29\r\n", 6, 29);
    testing::internal::CaptureStderr();
    std::optional<NoFileLeft> no_file(std::in_place);
    ASSERT_TRUE(no_file->limited());
    const EarlierNotes result = notes_keep_earlier();
    no_file.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.moved, 0);
    EXPECT_EQ(said,
              "marvilon: the notes of an earlier run cannot be looked for (Too many open files); "
              "this run saves no note over them\n");

    start_graphics();
    for (int num : {0, 1, 2}) {
        SCOPED_TRACE(num);
        tm_type("Today");
        tm_key(kEscape);
        postit(num);
    }
    EXPECT_EQ(read_file("mess0.txt"), "earlier\r\n 6:28\r\n");
    EXPECT_STREQ(postit_unsaved(0), "Today  9: 5\r\n");
    EXPECT_EQ(read_file("mess1.rec"), "typed then\r\n 6:29\r\n");
    EXPECT_EQ(read_file("mess1.txt"), "Today  9: 5\r\n");
    EXPECT_EQ(postit_unsaved(1), nullptr);
    EXPECT_EQ(read_file("mess2.txt"), "Today  9: 5\r\n");
    EXPECT_EQ(read_file("mess0.rec"), "Today  9: 5\r\n");  // kept for the next start
    EXPECT_EQ(names_in("."),
              (Names{"mess0.rec", "mess0.txt", "mess1.rec", "mess1.txt", "mess2.txt"}));
}

// A recovered note takes the name "messN-recovered.txt"; a note file already of that name (the
// owner put one back) moves too, and neither replaces the other.
TEST_F(EarlierTest, RecoveredNoteNeverReplacesANoteOfItsName) {
    write_at("mess2.txt", "the note  6:20\r\n", 6, 20);
    write_at("mess2-recovered.txt", "put back by the owner", 6, 21);
    write_at("mess2.rec", "another visitor  6:30\r\n", 6, 30);
    std::string said;
    EarlierNotes result = keep_earlier(&said);
    const std::string folder = "earlier-notes/2026-12-22-0630/";
    EXPECT_EQ(result.folder, folder);
    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(result.left, 1);
    EXPECT_EQ(read_file(folder + "mess2.txt"), "the note  6:20\r\n");
    EXPECT_EQ(read_file(folder + "mess2-recovered.txt"), "put back by the owner");
    EXPECT_EQ(read_file("mess2.rec"), "another visitor  6:30\r\n");
}

// The note a run was typing when it ended becomes a note of that run, unless the note was
// saved after its recovery file was last written and holds all of it; it is never lost.
TEST_F(EarlierTest, RecoveryFileBecomesANoteOfTheEarlierRun) {
    struct Case {
        const char* what;
        int note_minute;   // mess2.txt changed at 6:note_minute (-1: none)
        const char* note;  // its bytes
        int rec_minute;    // mess2.rec at 6:rec_minute
        Names moved;
        bool recovered;
    };
    const char* const whole = "half a note and the rest  6:29\r\n";
    const Case cases[] = {
        {"killed while typing", -1, "", 30, {"mess0.txt", "mess1.txt", "mess2.txt"}, true},
        {"killed after the save", 31, whole, 30, {"mess0.txt", "mess1.txt", "mess2.txt"}, false},
        // The visitor stopped typing once the last recovery write was done.
        {"killed after a save of just what the recovery kept",
         31,
         "half a note  6:31\r\n",
         30,
         {"mess0.txt", "mess1.txt", "mess2.txt"},
         false},
        {"a note of that number older than the recovery",
         29,
         whole,
         30,
         {"mess0.txt", "mess1.txt", "mess2-recovered.txt", "mess2.txt"},
         true},
        // A clock set back makes a later note's recovery file look older than a note beside it.
        {"a different note of that number, newer by the clock",
         31,
         "another visitor  6:31\r\n",
         30,
         {"mess0.txt", "mess1.txt", "mess2-recovered.txt", "mess2.txt"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("earlier-notes");
        write_at("mess0.txt", "zero", 6, 20);
        write_at("mess1.txt", "one", 6, 21);
        write_at("mess2.rec", "half a note  6:30\r\n", 6, c.rec_minute);
        if (c.note_minute >= 0) write_at("mess2.txt", c.note, 6, c.note_minute);

        std::string said;
        EarlierNotes result = keep_earlier(&said);
        const std::string stamp = c.note_minute > c.rec_minute ? "0631" : "0630";
        const std::string folder = "earlier-notes/2026-12-22-" + stamp + "/";
        EXPECT_EQ(result.folder, folder);
        EXPECT_EQ(result.recovered, c.recovered);
        EXPECT_EQ(names_in(folder), c.moved);
        EXPECT_FALSE(fs::exists("mess2.rec"));
        const std::string recovered_as = c.note_minute < 0 ? "mess2.txt" : "mess2-recovered.txt";
        if (c.recovered) {
            EXPECT_EQ(read_file(folder + recovered_as), "half a note  6:30\r\n");
            EXPECT_NE(said.find(" (" + recovered_as + " is the note it was typing when it ended)"),
                      std::string::npos)
                << said;
        }
        if (c.note_minute >= 0) {
            EXPECT_EQ(read_file(folder + "mess2.txt"), c.note);
        }
        EXPECT_EQ(said.rfind("marvilon: " + std::to_string(c.moved.size()) +
                                 " notes of an earlier run moved to " + folder,
                             0),
                  0u)
            << said;
    }
}

// Note numbers of a long run have six digits and more: their recovery files are kept too, and
// a note of such a number that cannot be moved is not saved over.
TEST_F(EarlierTest, NotesOfLargeNumbersAreKeptLikeTheOthers) {
    write_at("mess99999.txt", "note 99999  6:20\r\n", 6, 20);
    write_at("mess123456.rec", "half a note  6:30\r\n", 6, 30);
    std::string said;
    EarlierNotes result = keep_earlier(&said);
    EXPECT_TRUE(result.recovered);
    EXPECT_EQ(names_in(result.folder), (Names{"mess123456.txt", "mess99999.txt"}));
    EXPECT_EQ(read_file(result.folder + "mess123456.txt"), "half a note  6:30\r\n");
    EXPECT_EQ(names_in("."), (Names{"earlier-notes"}));

    fs::remove_all("earlier-notes");
    write_file("earlier-notes", "a file in the way");
    write_at("mess100000.txt", "earlier\r\n 6:28\r\n", 6, 28);
    EXPECT_EQ(keep_earlier(&said).left, 1);
    EXPECT_EQ(notefile_save(100000, "today  9: 5\r\n"), -1);
    EXPECT_EQ(read_file("mess100000.txt"), "earlier\r\n 6:28\r\n");
}

struct RecoveryWrite {
    std::int64_t at_us = 0;
    std::int32_t tick = 0;
    std::string bytes;
};
std::vector<RecoveryWrite> writes;
void note_recovery_write() {
    writes.push_back({machine_now_us(), tm_ticks(), read_file("mess0.rec")});
}

// The first tick of the given time of day and second.
std::int32_t tick_of(int hour, int minute, int second) {
    std::int64_t s = hour * 3600 + minute * 60 + second;
    return static_cast<std::int32_t>((s * 1193180 + 65535) / 65536);
}

// While a note is typed its text reaches the recovery file at most two seconds after each
// change, with the time of the write as its stamp; the file goes once the note is saved.
TEST_F(EarlierTest, RecoveryFileFollowsTheNoteWhileItIsTyped) {
    writes.clear();
    postit_set_recovery_hook(note_recovery_write);
    start_graphics(tick_of(9, 5, 5));
    tm_type("Call", tick_of(9, 6, 0));  // a minute after the note opened
    tm_type(" me", tick_of(9, 6, 10));
    tm_key(kEscape, 0, tick_of(9, 6, 30));
    postit(0);

    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front().bytes, "C  9: 6\r\n") << "the first change at once";
    EXPECT_EQ(writes.back().bytes, "Call me  9: 6\r\n");
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GE(writes[i].at_us - writes[i - 1].at_us, 2000000) << "at most every two seconds";
        EXPECT_NE(writes[i].bytes, writes[i - 1].bytes) << "only after a change";
    }
    // The last change, " me" at 9:06:10, was on the disk two seconds (36.4 ticks) later.
    EXPECT_LE(writes.back().tick - tick_of(9, 6, 10), 38);
    EXPECT_FALSE(fs::exists("mess0.rec"));
    EXPECT_EQ(read_file("mess0.txt"), "Call me  9: 5\r\n");
}

// A board killed while a visitor types (here: ended at once after a recovery write, as by
// kill -9) leaves the recovery file; the next start makes it a note of the earlier run.
TEST_F(EarlierTest, NoteOfABoardKilledWhileTypingIsKeptAtTheNextStart) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        postit_set_recovery_hook([] {
            if (read_file("mess0.rec").rfind("Call me back", 0) == 0) _exit(0);
        });
        start_graphics(tick_of(9, 5, 5));
        tm_type("Call me back", tick_of(9, 6, 0));
        tm_key(kEscape, 0, tick_of(9, 7, 0));
        postit(0);
        _exit(1);  // the note closed without the recovery write
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists("mess0.txt"));
    EXPECT_EQ(read_file("mess0.rec"), "Call me back  9: 6\r\n");

    std::string said;
    EarlierNotes result = keep_earlier(&said);
    EXPECT_TRUE(result.recovered);
    EXPECT_EQ(names_in(result.folder), (Names{"mess0.txt"}));
    EXPECT_EQ(read_file(result.folder + "mess0.txt"), "Call me back  9: 6\r\n");
    EXPECT_EQ(names_in("."), (Names{"earlier-notes"}));
}

// A note that cannot be saved is kept in its recovery file, whole, for the next start.
TEST_F(EarlierTest, NoteThatCannotBeSavedStaysInItsRecoveryFile) {
    fs::create_directory("mess0.txt");  // the note file's name is taken
    start_graphics();
    tm_type("Call me back");
    tm_key(kEscape);
    postit(0);
    ASSERT_NE(postit_unsaved(0), nullptr);
    EXPECT_EQ(read_file("mess0.rec"), "Call me back  9: 5\r\n");
}

// A directory two accounts share: the board of one holds it against the board of the other,
// whichever started first, although the lock file is the first one's.
TEST_F(EarlierTest, BoardOfAnotherAccountInTheSameDirectoryFindsItHeld) {
    if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
    ASSERT_EQ(chmod(".", 0777), 0);
    // A board in a process of its own: as root or as nobody it takes the directory, says what
    // notes_take_directory gave, and holds it until told to end.
    struct Board {
        pid_t pid = -1;
        int said = -1;
        int release = -1;
    };
    auto board = [](bool nobody) {
        int said[2] = {-1, -1};
        int release[2] = {-1, -1};
        if (pipe(said) != 0 || pipe(release) != 0) return Board{};
        const pid_t pid = fork();
        if (pid == 0) {
            int got = -2;
            if (!nobody || (setgid(65534) == 0 && setuid(65534) == 0)) got = notes_take_directory();
            (void)!write(said[1], &got, sizeof got);
            char ignored = 0;
            (void)!read(release[0], &ignored, 1);
            std::_Exit(0);
        }
        close(said[1]);
        close(release[0]);
        return Board{pid, said[0], release[1]};
    };
    auto answer = [](const Board& b) {
        int got = -3;
        return read(b.said, &got, sizeof got) == sizeof got ? got : -3;
    };
    auto end = [](const Board& b) {
        (void)!write(b.release, "x", 1);
        int status = 0;
        waitpid(b.pid, &status, 0);
        close(b.said);
        close(b.release);
    };

    for (const bool owner_first : {true, false}) {
        const Board first = board(!owner_first);
        ASSERT_GT(first.pid, 0);
        ASSERT_EQ(answer(first), 0) << "the first board takes the directory";
        const Board second = board(owner_first);
        ASSERT_GT(second.pid, 0);
        EXPECT_EQ(answer(second), first.pid)
            << (owner_first ? "nobody's" : "root's") << " board starts beside a running one";
        end(second);
        end(first);
    }
}

}  // namespace
}  // namespace notes_test
