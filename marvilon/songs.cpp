// Speaker songs: members "music1.sng" ... "music5.sng" of the library, pairs of 16-bit
// little-endian words (frequency code, duration in ticks), played on the PC speaker in turn.
#include "marvilon/songs.h"

#include <cstdio>

#include "imagelib/fgi.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/fg.h"

void playsong(int handle, std::int16_t* museindex, std::int16_t* musebuff) {
    char musename[16];
    std::snprintf(musename, sizeof musename, "music%d.sng", static_cast<int>(*museindex));
    *museindex = static_cast<std::int16_t>(*museindex >= 5 || *museindex < 1 ? 1 : *museindex + 1);

    std::int32_t length = fgi_filesize(musename, handle);
    if (length < 0) return;
    // The buffer holds 100 pairs: a longer song is cut to its first 100.
    if (length > 400) length = 400;
    if (length > 0 && fgi_readnext(musebuff, static_cast<unsigned>(length), handle) != 0) return;

    // Whole pairs only: a trailing odd word has no duration and is not played.
    ByteCursor song(reinterpret_cast<const unsigned char*>(musebuff),
                    static_cast<std::size_t>(length / 4 * 4));
    while (song.has(4)) {
        if (con_kbhit() != 0) return;
        int f = song.s16le();
        int d = song.s16le();
        if (f >= 0 && f < 3000) {
            fg_sound(f, d);
        } else if (f > 3000) {
            int rest = static_cast<int>(d * 0.2);
            if (rest < 1) rest = 1;
            fg_sound(f - 3000, static_cast<int>(d * 0.8));
            fg_waitfor(rest);
        } else {
            fg_waitfor(d);
        }
    }
}
