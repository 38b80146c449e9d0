// Notes of earlier runs: a run numbers its notes from 0 again, so at start the note files an
// earlier run left in the current directory, and the note it was typing when it was ended
// (its recovery file), are moved into a folder of earlier-notes/ of their own.
#pragma once
#include <string>

struct EarlierNotes {
    int moved = 0;  // note files moved, the recovered note included
    bool recovered = false;
    std::string folder;  // "earlier-notes/2026-12-22-0628/", empty when nothing was moved
    int left = 0;        // note files that could not be moved (this run will not replace them)
};

// Moves every regular file "mess*.txt" of the current directory into a new folder
// earlier-notes/YYYY-MM-DD-HHMM/ (the time of the newest of them; a name already taken gets
// "-2", "-3" ...), and a recovery file "messN.rec" left by an earlier run there as its
// "messN.txt", unless that note was saved after it and holds its text. Nothing is ever
// overwritten. Says on standard error what it moved and where, or what it could not move.
EarlierNotes notes_keep_earlier();

// The board's directory is one board's at a time: a second board started there would take the
// notes of the first for an earlier run's, move them away, and save its notes under the same
// numbers. Locks the file ".marvilon.lock" of the current directory (for reading when the file
// belongs to another account; a lock of either kind keeps another board out) until
// notes_leave_directory() or the end of the process. 0 when this process holds the directory
// (or no lock can be had there: a directory no file can be made in, where no note is saved
// either); otherwise the process id of the board that holds it, or -1 when it is held by a
// process not known.
int notes_take_directory();
void notes_leave_directory();
