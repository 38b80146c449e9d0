// Speaker songs: members "music1.sng" ... "music5.sng" of the library, played in turn.
#pragma once
#include <cstdint>

// Plays the next song and advances museindex (1-5); returns when the song ends or a key is
// waiting. musebuff holds 200 words.
void playsong(int handle, std::int16_t* museindex, std::int16_t* musebuff);
