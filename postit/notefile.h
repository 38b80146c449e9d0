// The note file: the bytes of a note and their safe save to "mess" + num + ".txt", and the
// notes kept in memory because they could not be saved.
#pragma once
#include <cstddef>
#include <string>

// The note file's bytes: the text with CR LF for each line end ('\n' in text), then the time
// stamp line (its '\n' written as CR LF too): a DOS text file on every system.
std::string notefile_bytes(const char* text, int n, const char* ttext);

// Writes bytes to a temporary file beside "mess" + num + ".txt", flushes it to the disk and
// renames it over the note file, so a note is either whole or not replaced at all. 0 when
// saved; -1 when not (nothing is left behind but the previous note file, if any).
int notefile_save(int num, const std::string& bytes);

// The recovery file of note num, "mess" + num + ".rec": the note as it stands while it is typed,
// in the note file's format, saved as safely as a note, so that a kill or a power cut loses at
// most the last moments of it. 0 when saved. Removed once the note itself is saved.
int notefile_save_recovery(int num, const std::string& bytes);
void notefile_remove_recovery(int num);

// A note file or a recovery file of an earlier run that could not be moved away stays whole:
// this run's note of that number is not saved over it but kept in memory, as when it cannot be
// saved, and its recovery file is not written over the earlier one.
void notefile_protect_note(int num);
void notefile_protect_recovery(int num);
// The directory could not be listed at start: every note or recovery file found under a name
// this run saves to, and not written by this run, is protected as an earlier run's.
void notefile_protect_unlisted();
void notefile_unprotect_all();  // for tests

// Keeps the bytes of note num in memory for the replay (an unsaved note), or forgets them.
void notefile_keep(int num, const std::string& bytes);
void notefile_forget(int num);

// For tests: a fault injected into the next saves of note files. write_fails: every write of the
// temporary file fails as on a full disk; stop_before_rename: the save ends after the temporary
// file is on the disk, as if the power went then (the temporary file is left, the note file
// untouched).
enum class NotefileFault { none, write_fails, stop_before_rename };
void notefile_set_fault(NotefileFault fault);

// For tests: called with the finished note still on the screen, just before the dissolve.
using postit_view_hook = void (*)();
void postit_set_view_hook(postit_view_hook hook);

// For tests: called each time the recovery file of the note being typed has been written.
using postit_recovery_hook = void (*)();
void postit_set_recovery_hook(postit_recovery_hook hook);
