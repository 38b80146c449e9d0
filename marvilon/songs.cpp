// Speaker songs: members "music1.sng" ... "music5.sng" of the library, pairs of 16-bit
// little-endian words (frequency code, duration in ticks), played on the PC speaker in turn.
#include "marvilon/songs.h"

#include <cstdio>

#include "imagelib/fgi.h"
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

    const auto* bytes = reinterpret_cast<const unsigned char*>(musebuff);
    auto word = [bytes](int i) {
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    };
    // Whole pairs only: a trailing odd word has no duration and is not played.
    int words = static_cast<int>(length / 4) * 2;
    for (int i = 0; i < words; i += 2) {
        if (con_kbhit() != 0) return;
        int f = word(i);
        int d = word(i + 1);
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
