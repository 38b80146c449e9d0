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

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Names compare without regard to case: a FAT or exFAT stick finds "MESS1.TXT", the name the
// DOS board gave its note, under "mess1.txt", so a note saved under that name would replace it.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with(const std::string& s, const char* head) {
    const std::size_t n = std::strlen(head);
    return s.size() >= n && same_name(s.substr(0, n), head);
}

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && same_name(s.substr(s.size() - n), tail);
}

// The number N of "mess" + N + ext (decimal digits only), or -1. A run long enough numbers
// its notes past 99999: up to nine digits, every number the board's count reaches.
int note_number(const std::string& name, const char* ext) {
    if (!starts_with(name, "mess") || !ends_with(name, ext)) return -1;
    const std::size_t digits = name.size() - 4 - std::strlen(ext);
    if (digits == 0 || digits > 9) return -1;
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

// Renames from (in the directory dir) into the folder (a descriptor) as to, never replacing a
// file already there.
bool rename_keeping(int dir, const std::string& from, int folder, const std::string& to) {
    if (renameat2(dir, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a second name, then the first one goes.
    if (linkat(dir, from.c_str(), folder, to.c_str(), 0) == 0) {
        return unlinkat(dir, from.c_str(), 0) == 0;
    }
    if (errno == EEXIST || errno == EXDEV) return false;
    // Nor links (FAT, exFAT): the folder is new and this board's, so a name that is free there
    // stays free for the rename.
    struct stat info {};
    if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) return false;
    return renameat(dir, from.c_str(), folder, to.c_str()) == 0;
}

// Copies the plain file from into the folder as to, with its bytes, mode and time: first under
// a name of its own beside to, flushed to the disk, then renamed, so that a copy cut short is
// never taken for a note. Nothing is left there when that fails.
bool copy_keeping(const std::string& from, int folder, const std::string& to) {
    const int in = file_open_read(from.c_str());
    if (in < 0) return false;
    const std::string part = to + ".part";
    struct stat info {};
    int out = -1;
    if (fstat(in, &info) == 0) {
        out = openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
    }
    if (out < 0) {
        const int why = errno;
        close(in);
        errno = why;
        return false;
    }
    bool ok = true;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(in, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!file_write_all(out, chunk, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
    }
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ok = ok && fchmod(out, info.st_mode & 07777) == 0 && futimens(out, times) == 0 &&
         fsync(out) == 0;
    ok = (close(out) == 0) && ok;
    close(in);
    ok = ok && rename_keeping(folder, part, folder, to);
    if (!ok) {
        const int why = errno;
        unlinkat(folder, part.c_str(), 0);
        errno = why;
    }
    return ok;
}

// Moves from into the folder (a descriptor) as to, never replacing a file already there. A
// folder on another file system (earlier-notes/ a link to another disk) takes a copy, and then
// the first name goes; where it cannot, the copy goes again, so that a note is never in two
// places.
bool move_keeping(const std::string& from, int folder, const std::string& to) {
    if (rename_keeping(AT_FDCWD, from, folder, to)) return true;
    if (errno != EXDEV || !copy_keeping(from, folder, to)) return false;
    if (unlink(from.c_str()) == 0) return true;
    const int why = errno;
    unlinkat(folder, to.c_str(), 0);
    errno = why;
    return false;
}

// earlier-notes/, open; -1 when it cannot be made or is no folder of the owner's. A link there
// is followed only when the owner made it: in a directory others can write in, a link planted
// by one of them would carry the notes to a place of theirs.
int open_earlier_notes() {
    if (mkdir(kFolder, 0755) != 0 && errno != EEXIST) return -1;
    struct stat info {};
    if (lstat(kFolder, &info) != 0) return -1;
    const uid_t owner = geteuid();
    if (S_ISLNK(info.st_mode) && info.st_uid != owner && info.st_uid != 0) {
        errno = EPERM;
        return -1;
    }
    const int fd = open(kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0 || (info.st_uid != owner && info.st_uid != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// A new folder STAMP/ (or STAMP-2, STAMP-3 ... when taken) in earlier-notes/, open, and its
// name; -1 when none can be made.
int make_folder(int earlier, const timespec& newest, std::string* name) {
    std::tm local{};
    const std::time_t seconds = newest.tv_sec;
    localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M", &local);
    for (int copy = 1; copy <= 999; ++copy) {
        std::string folder = stamp;
        if (copy > 1) folder += "-" + std::to_string(copy);
        if (mkdirat(earlier, folder.c_str(), 0755) == 0) {
            const int fd =
                openat(earlier, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) *name = std::string(kFolder) + "/" + folder + "/";
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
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
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (held < 0 && (errno == EACCES || errno == EPERM)) {
        // The lock file is another user's (the board of another account in a shared directory):
        // it is read, not written, and a read lock on it holds the directory. A lock anyone
        // else holds on it, a read lock too, is a board that runs here.
        held = open(kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct flock asked = lock;
        if (held >= 0 && fcntl(held, F_GETLK, &asked) == 0) {
            lock.l_type = asked.l_type == F_UNLCK ? F_RDLCK : F_UNLCK;
            if (lock.l_type == F_UNLCK) errno = EAGAIN;
        } else if (held >= 0) {
            lock.l_type = F_UNLCK;  // no locks here: the errno of the test says so below
        }
    }
    // Where no file can be made, no board saves a note either: nothing to guard.
    if (held < 0) return 0;
    if (lock.l_type != F_UNLCK && fcntl(held, F_SETLK, &lock) == 0) return 0;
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
    // A listing cut short (a disk error, no descriptor or memory left) is tried once more;
    // where it fails again, the notes it did not find are still guarded.
    int list_error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        notes.clear();
        recoveries.clear();
        DIR* dir = opendir(".");
        list_error = dir == nullptr ? errno : 0;
        while (dir != nullptr) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                list_error = errno;
                break;
            }
            Found found;
            found.name = entry->d_name;
            const bool note = starts_with(found.name, "mess") && ends_with(found.name, ".txt");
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
        if (dir != nullptr) closedir(dir);
        if (list_error == 0) break;
    }
    if (list_error != 0) {
        notefile_protect_unlisted();
        std::fprintf(stderr,
                     "marvilon: the notes of an earlier run cannot be looked for (%s); this run "
                     "saves no note over them\n",
                     std::strerror(list_error));
    }

    std::string recovered_as;
    for (Found& rec : recoveries) {
        const std::string saved = "mess" + std::to_string(rec.num) + ".txt";
        // Its own note is the one of that name; on a file system that tells case apart, one
        // that differs only in case (a DOS board's "MESS1.TXT") still takes the name's place.
        const Found* note = nullptr;
        for (const Found& n : notes) {
            if (n.name == saved || (note == nullptr && same_name(n.name, saved))) note = &n;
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
    const int earlier = open_earlier_notes();
    const int folder = earlier < 0 ? -1 : make_folder(earlier, newest, &result.folder);
    int why = folder < 0 ? errno : 0;  // the first reason a note stayed
    for (const Found& n : notes) {
        if (folder >= 0 && move_keeping(n.name, folder, n.dest)) {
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
    // The moves last once the folders are on the disk (earlier-notes/ may be new too).
    if (result.moved > 0) {
        fsync(folder);
        fsync(earlier);
        file_sync_directory(".");
    }
    if (folder >= 0) close(folder);
    // Nothing went into the new folder: it does not stay behind, empty, at every start.
    if (folder >= 0 && result.moved == 0) {
        const std::string made = result.folder.substr(std::strlen(kFolder) + 1);
        unlinkat(earlier, made.substr(0, made.size() - 1).c_str(), AT_REMOVEDIR);
    }
    if (earlier >= 0) close(earlier);

    if (result.moved > 0) {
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
