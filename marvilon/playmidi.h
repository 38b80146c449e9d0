// Background music: a MIDI file looping through the FM synthesiser for the whole run.
#pragma once

extern char* mid;   // the loaded MIDI image; null when not loaded
// 1 started; 0 not loaded; -1 loaded, but no MIDI file the kit can play (released again)
int playmidi(const char* music, int loop);
void stopmidi();    // stops the sequence, then releases mid
