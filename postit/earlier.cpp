// Notes of earlier runs moved out of the way at start, so that a second run in the same
// directory never replaces the notes of the first, and the note a killed run was typing is
// kept with them.
#include "postit/earlier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "postit/notefile.h"

namespace {

constexpr char kFolder[] = "earlier-notes";
constexpr char kLockFile[] = ".marvilon.lock";

struct Found {
    std::string name;
    timespec mtime{};
    int num = -1;      // the note's number, when the name has one
    std::string dest;  // its name in the new folder
};

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The number N of "mess" + N + ext (decimal digits only), or -1.
int note_number(const std::string& name, const char* ext) {
    if (name.rfind("mess", 0) != 0 || !ends_with(name, ext)) return -1;
    const std::size_t digits = name.size() - 4 - std::strlen(ext);
    if (digits == 0 || digits > 5) return -1;
    int num = 0;
    for (std::size_t i = 4; i < 4 + digits; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        num = num * 10 + (name[i] - '0');
    }
    return num;
}

bool newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The bytes of a note or recovery file, when it is a plain file of at most a note's size.
bool read_small(const std::string& name, std::string* bytes) {
    constexpr std::size_t kMost = 16 * 1024;  // a note is a few hundred bytes
    const int fd = file_open_read(name.c_str());
    if (fd < 0) return false;
    const bool ok = file_read_rest(fd, bytes, kMost);
    close(fd);
    return ok;
}

// A note file's text without its time stamp line (" hh:mm" and CR LF, the last 8 bytes).
std::string without_stamp(const std::string& bytes) {
    const std::size_t n = bytes.size();
    const bool stamped = n >= 8 && bytes[n - 8] == ' ' && bytes[n - 5] == ':' &&
                         bytes[n - 2] == '\r' && bytes[n - 1] == '\n';
    return stamped ? bytes.substr(0, n - 8) : bytes;
}

// Whether the note file holds all the recovery file kept: the recovery's text is where the
// note's text began (the note went on after the last recovery write, or ended with it).
bool holds(const std::string& note, const std::string& recovery) {
    std::string note_bytes;
    std::string rec_bytes;
    if (!read_small(note, &note_bytes) || !read_small(recovery, &rec_bytes)) return false;
    const std::string text = without_stamp(note_bytes);
    const std::string kept = without_stamp(rec_bytes);
    return kept.size() <= text.size() && text.compare(0, kept.size(), kept) == 0;
}

// Moves from to to, never replacing a file already at to.
bool move_keeping(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a second name, then the first one goes.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    return unlink(from.c_str()) == 0;
}

// A new folder earlier-notes/STAMP/ (or STAMP-2, STAMP-3 ... when taken); empty when none can
// be made.
std::string make_folder(const timespec& newest) {
    if (mkdir(kFolder, 0755) != 0 && errno != EEXIST) return {};
    std::tm local{};
    const std::time_t seconds = newest.tv_sec;
    localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M", &local);
    for (int copy = 1; copy <= 999; ++copy) {
        std::string folder = std::string(kFolder) + "/" + stamp;
        if (copy > 1) folder += "-" + std::to_string(copy);
        if (mkdir(folder.c_str(), 0755) == 0) return folder + "/";
        if (errno != EEXIST) return {};
    }
    return {};
}

// The lock on the board's directory: a lock of this process, held as long as this descriptor
// is open.
int held = -1;

}  // namespace

void notes_leave_directory() {
    if (held >= 0) close(held);
    held = -1;
}

int notes_take_directory() {
    notes_leave_directory();
    held = open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Where no file can be made, no board saves a note either: nothing to guard.
    if (held < 0) return 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(held, F_SETLK, &lock) == 0) return 0;
    const bool taken = errno == EACCES || errno == EAGAIN;
    pid_t holder = -1;
    if (taken) {
        struct flock asked {};
        asked.l_type = F_WRLCK;
        asked.l_whence = SEEK_SET;
        if (fcntl(held, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK && asked.l_pid > 0) {
            holder = asked.l_pid;
        }
    }
    notes_leave_directory();
    // A file system without locks guards nothing, and stops no board either.
    return taken ? holder : 0;
}

EarlierNotes notes_keep_earlier() {
    EarlierNotes result;
    std::vector<Found> notes;
    std::vector<Found> recoveries;
    if (DIR* dir = opendir(".")) {
        while (const dirent* entry = readdir(dir)) {
            Found found;
            found.name = entry->d_name;
            const bool note = found.name.rfind("mess", 0) == 0 && ends_with(found.name, ".txt");
            const int rec = note_number(found.name, ".rec");
            if (!note && rec < 0) continue;
            struct stat info {};
            // Only plain files are notes; a link, pipe or folder of such a name stays.
            if (lstat(found.name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            found.mtime = info.st_mtim;
            found.dest = found.name;
            if (note) {
                found.num = note_number(found.name, ".txt");
                notes.push_back(found);
            } else {
                found.num = rec;
                recoveries.push_back(found);
            }
        }
        closedir(dir);
    }

    std::string recovered_as;
    for (Found& rec : recoveries) {
        const std::string saved = "mess" + std::to_string(rec.num) + ".txt";
        const Found* note = nullptr;
        for (const Found& n : notes) {
            if (n.name == saved) note = &n;
        }
        // The note was saved after its last recovery write (the run ended before it removed
        // the recovery file): the note file has it all. The times alone do not tell, since a
        // clock set back makes a later recovery file look older than a note beside it.
        if (note != nullptr && !newer(rec.mtime, note->mtime) && holds(note->name, rec.name)) {
            unlink(rec.name.c_str());
            continue;
        }
        rec.dest = note == nullptr ? saved : "mess" + std::to_string(rec.num) + "-recovered.txt";
        recovered_as = rec.dest;
        notes.push_back(rec);
    }
    if (notes.empty()) return result;

    timespec newest = notes.front().mtime;
    for (const Found& n : notes) {
        if (newer(n.mtime, newest)) newest = n.mtime;
    }
    result.folder = make_folder(newest);
    int why = result.folder.empty() ? errno : 0;  // the first reason a note stayed
    for (const Found& n : notes) {
        if (!result.folder.empty() && move_keeping(n.name, result.folder + n.dest)) {
            ++result.moved;
            if (n.dest == recovered_as) result.recovered = true;
            continue;
        }
        if (why == 0) why = errno;
        ++result.left;
        // Still in place: this run saves nothing over it.
        if (n.num >= 0 && n.dest == n.name) notefile_protect_note(n.num);
        if (n.num >= 0 && n.dest != n.name) notefile_protect_recovery(n.num);
    }

    if (result.moved > 0) {
        file_sync_directory(result.folder.c_str());
        file_sync_directory(kFolder);  // it may be new too
        file_sync_directory(".");
        std::fprintf(stderr, "marvilon: %d note%s of an earlier run moved to %s%s%s%s\n",
                     result.moved, result.moved == 1 ? "" : "s", result.folder.c_str(),
                     result.recovered ? " (" : "", result.recovered ? recovered_as.c_str() : "",
                     result.recovered ? " is the note it was typing when it ended)" : "");
    } else {
        result.folder.clear();
    }
    if (result.left > 0) {
        std::fprintf(stderr,
                     "marvilon: %d note file%s of an earlier run could not be moved to %s/ (%s); "
                     "this run saves no note over %s\n",
                     result.left, result.left == 1 ? "" : "s", kFolder, std::strerror(why),
                     result.left == 1 ? "it" : "them");
    }
    return result;
}
