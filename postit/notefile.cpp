// The note file and its safe save: a note is written to a temporary file, flushed to the disk
// and renamed over "messN.txt", so a crash or a full disk never leaves half a note.
#include "postit/notefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/files.h"
#include "platform/machine.h"
#include "postit/postit.h"

namespace {

NotefileFault fault_now = NotefileFault::none;

// Notes that could not be saved, by number, as the bytes the file would have held.
std::map<int, std::string>& unsaved() {
    // Never destroyed: the exit handler below reads them after static destructors ran.
    static auto* notes = new std::map<int, std::string>;
    return *notes;
}

// Of those, the ones the replay has shown.
std::set<int>& shown() {
    static auto* nums = new std::set<int>;
    return *nums;
}

bool write_all(int fd, const char* bytes, std::size_t size) {
    if (fault_now == NotefileFault::write_fails) {
        errno = ENOSPC;
        return false;
    }
    return file_write_all(fd, bytes, size);
}

}  // namespace

std::string notefile_bytes(const char* text, int n, const char* ttext) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(n > 0 ? n : 0) + 16);
    auto add = [&bytes](char c) {
        if (c == '\n') {
            bytes += "\r\n";
        } else {
            bytes += c;
        }
    };
    for (int i = 0; i < n && text[i] != '\0'; ++i) add(text[i]);
    for (const char* p = ttext; *p != '\0'; ++p) add(*p);
    return bytes;
}

namespace {

// Note and recovery files of an earlier run that are still in place, by number: this run must
// not replace them.
std::set<int>& protected_notes() {
    static auto* nums = new std::set<int>;
    return *nums;
}
std::set<int>& protected_recoveries() {
    static auto* nums = new std::set<int>;
    return *nums;
}

// The directory could not be listed at start, so the files an earlier run left there are not
// known: a note or recovery file this run finds under one of its own names, and did not write
// itself, is an earlier run's, and is protected as one the first time its number comes up.
bool unlisted = false;
std::set<int>& written_notes() {
    static auto* nums = new std::set<int>;
    return *nums;
}
std::set<int>& written_recoveries() {
    static auto* nums = new std::set<int>;
    return *nums;
}

bool earlier_file_there(const char* name, const std::set<int>& written, int num) {
    if (!unlisted || written.count(num) != 0) return false;
    struct stat info {};
    return lstat(name, &info) == 0 || errno != ENOENT;
}

// The bytes to a temporary file beside name, flushed to the disk and renamed over name.
int save_safely(const char* name, const std::string& bytes, bool is_note) {
    char temp[48] = {};
    std::snprintf(temp, sizeof temp, "%s.tmp", name);

    // A temporary file left by a crash is replaced; a link there is never followed.
    unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = write_all(fd, bytes.data(), bytes.size());
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok && is_note && fault_now == NotefileFault::stop_before_rename) return -1;
    if (!ok) {
        unlink(temp);
        return -1;
    }
    // Should the old file be gone and the new one not named yet, the temporary file is the only
    // copy of the text: it stays, and the next save replaces it.
    if (!file_rename_over(temp, name)) {
        if (access(name, F_OK) == 0) unlink(temp);
        return -1;
    }
    file_sync_directory(".");  // the rename lasts once the directory is on the disk
    return 0;
}

void recovery_name(int num, char* name, std::size_t size) {
    std::snprintf(name, size, "mess%d.rec", num);
}

}  // namespace

int notefile_save(int num, const std::string& bytes) {
    if (protected_notes().count(num) != 0) return -1;
    char name[32] = {};
    std::snprintf(name, sizeof name, "mess%d.txt", num);
    if (earlier_file_there(name, written_notes(), num)) {
        notefile_protect_note(num);
        return -1;
    }
    if (save_safely(name, bytes, true) != 0) return -1;
    written_notes().insert(num);
    return 0;
}

int notefile_save_recovery(int num, const std::string& bytes) {
    if (protected_recoveries().count(num) != 0) return -1;
    char name[32] = {};
    recovery_name(num, name, sizeof name);
    if (earlier_file_there(name, written_recoveries(), num)) {
        notefile_protect_recovery(num);
        return -1;
    }
    if (save_safely(name, bytes, false) != 0) return -1;
    written_recoveries().insert(num);
    return 0;
}

void notefile_remove_recovery(int num) {
    if (protected_recoveries().count(num) != 0) return;
    if (unlisted && written_recoveries().count(num) == 0) return;
    char name[32] = {};
    recovery_name(num, name, sizeof name);
    if (unlink(name) == 0) file_sync_directory(".");
}

void notefile_protect_note(int num) { protected_notes().insert(num); }
void notefile_protect_recovery(int num) { protected_recoveries().insert(num); }
void notefile_protect_unlisted() { unlisted = true; }
void notefile_unprotect_all() {
    protected_notes().clear();
    protected_recoveries().clear();
    unlisted = false;
    written_notes().clear();
    written_recoveries().clear();
}

namespace {

// Last chance for a note that could not be saved: the run ended before the replay showed it.
// Standard error may take nothing (a full pipe nobody reads, a terminal that stopped reading):
// the text is then lost all the same, and the program must still end.
void write_unsaved_at_exit() {
    for (const auto& [num, bytes] : unsaved()) {
        if (shown().count(num) != 0) continue;
        if (!machine_output_takes(STDERR_FILENO, 5000)) return;
        std::fprintf(stderr, "marvilon: note %d could not be saved as mess%d.txt; it read:\n%s\n",
                     num, num, bytes.c_str());
    }
}

}  // namespace

void notefile_keep(int num, const std::string& bytes) {
    static bool exit_hook = false;
    if (!exit_hook) {
        exit_hook = true;
        std::atexit(write_unsaved_at_exit);
    }
    unsaved()[num] = bytes;
    shown().erase(num);
}

void postit_unsaved_shown(int num) { shown().insert(num); }

void notefile_forget(int num) {
    unsaved().erase(num);
    shown().erase(num);
}

void notefile_set_fault(NotefileFault fault) { fault_now = fault; }

const char* postit_unsaved(int num) {
    auto found = unsaved().find(num);
    return found == unsaved().end() ? nullptr : found->second.c_str();
}
