// The note editor: a sticky note a visitor types on, saved to "mess" + num + ".txt".
#pragma once

void postit(int num);
void colors(int* yellow, int* black);
// The text of note num when it could not be saved (kept in memory for the replay); null when
// it was saved or never written.
const char* postit_unsaved(int num);
// The replay has shown note num from memory. Notes kept but never shown (the board was ended
// from outside before its replay) are written to standard error as the program exits.
void postit_unsaved_shown(int num);
