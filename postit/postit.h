// The note editor: a sticky note a visitor types on, saved to "mess" + num + ".txt".
#pragma once

void postit(int num);
void colors(int* yellow, int* black);
// The text of note num when it could not be saved (kept in memory for the replay); null when
// it was saved or never written.
const char* postit_unsaved(int num);
