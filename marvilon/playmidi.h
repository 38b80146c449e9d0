// Background music: a MIDI file looping through the FM synthesiser for the whole run.
#pragma once

extern char* mid;   // the loaded MIDI image; null when not loaded
int playmidi(const char* music, int loop);  // 1 started, 0 not
void stopmidi();    // stops the sequence, then releases mid
