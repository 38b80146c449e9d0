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
// "messN.txt", unless that note was saved after it. Nothing is ever overwritten. Says on
// standard error what it moved and where, or what it could not move.
EarlierNotes notes_keep_earlier();
