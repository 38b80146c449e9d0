// Standard MIDI File reader over the byte cursor: every field is assembled byte by byte, every
// length is checked against what is left before it is used.
#include "platform/kit/fm/smf.h"

#include <algorithm>

#include "platform/bytes.h"

namespace {

// A variable-length quantity: at most 4 bytes of 7 bits each; a longer one fails the cursor.
std::uint32_t vlq(ByteCursor& c) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned b = c.u8();
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return v;
    }
    c.ok = false;
    return 0;
}

SmfSong refuse(SmfSong song, const char* why) {
    song.valid = false;
    song.error = why;
    song.events.clear();
    return song;
}

// How one track read: the tick of its end and, when something was skipped or missing, what.
struct TrackRead {
    std::uint64_t end_tick = 0;
    const char* flaw = nullptr;
};

// Data bytes of an undefined or real-time system message (F1-F6, F8-FE): MTC quarter frame
// and song select have one, song position two, the rest none.
int system_data_bytes(unsigned status) {
    if (status == 0xF1 || status == 0xF3) return 1;
    if (status == 0xF2) return 2;
    return 0;
}

// Reads one MTrk body; appends its events with their ticks counted from `offset`. The track
// ends at its End of Track, at the end of its bytes, or at the first thing it cannot read; its
// end tick is that of its last whole event, or of the event its bytes ran out in.
TrackRead read_track(ByteCursor c, std::uint64_t offset, std::vector<SmfEvent>* events) {
    TrackRead r;
    r.end_tick = offset;
    std::uint64_t tick = offset;
    unsigned running = 0;
    auto stop = [&](const char* why) {
        if (!r.flaw) r.flaw = why;
        return r;
    };
    // Cut inside an event whose delta time came whole: the notes before it sound until then.
    auto cut = [&](const char* why) {
        r.end_tick = tick;
        return stop(why);
    };
    while (c.left() > 0) {
        tick += vlq(c);
        if (!c.ok) return stop("track cut inside a delta time, or one over 4 bytes");
        unsigned status = c.peek();
        if (status < 0x80) {
            if (running == 0) return stop("data byte before any status");
            status = running;
        } else {
            c.u8();
        }
        if (status == 0xFF) {
            unsigned type = c.u8();
            std::uint32_t len = vlq(c);
            if (!c.ok || len > c.left()) return cut("track cut inside a meta event");
            r.end_tick = tick;
            if (type == 0x2F) return r;
            if (type == 0x51 && len >= 3) {
                SmfEvent e;
                e.tick = tick;
                e.kind = SmfKind::tempo;
                e.tempo_us = ByteCursor(c.here(), len).be(3);
                events->push_back(e);
            }
            c.skip(len);
            // Running status is kept across meta and sysex events: files in the wild rely on it.
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t len = vlq(c);
            if (!c.ok || !c.skip(len)) return cut("track cut inside a sysex");
            r.end_tick = tick;
            continue;
        }
        if (status > 0xF0) {
            // No place in a file, but players skip them, and so do we. A status byte is never
            // taken for one of its data bytes.
            for (int i = system_data_bytes(status); i > 0 && c.left() > 0 && c.peek() < 0x80; --i)
                c.u8();
            r.end_tick = tick;
            if (!r.flaw) r.flaw = "system message skipped";
            continue;
        }
        running = status;
        unsigned kind = status & 0xF0;
        int count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        unsigned d[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            d[i] = c.u8();
            if (!c.ok) return cut("track cut inside an event");
            if (d[i] >= 0x80) return stop("status byte where data was expected");
        }
        r.end_tick = tick;
        if (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xC0 || kind == 0xE0) {
            SmfEvent e;
            e.tick = tick;
            e.status = static_cast<std::uint8_t>(status);
            e.data1 = static_cast<std::uint8_t>(d[0]);
            e.data2 = static_cast<std::uint8_t>(d[1]);
            events->push_back(e);
        }
    }
    return stop("track without End of Track");
}

}  // namespace

SmfSong smf_parse(const unsigned char* data, std::size_t size) {
    SmfSong song;
    if (data == nullptr) return refuse(std::move(song), "no data");
    ByteCursor c(data, size);
    if (c.left() < 14 || c.be(4) != 0x4D546864u)  // "MThd"
        return refuse(std::move(song), "no MThd");
    std::uint32_t header_len = c.be(4);
    if (header_len < 6 || header_len > c.left())
        return refuse(std::move(song), "bad header length");
    song.format = static_cast<int>(c.be(2));
    song.tracks = static_cast<int>(c.be(2));
    unsigned division = c.be(2);
    c.skip(header_len - 6);
    if (song.format > 2) return refuse(std::move(song), "format not 0, 1 or 2");
    if (division & 0x8000) {
        int fps = -static_cast<int>(static_cast<signed char>(division >> 8));
        int tpf = static_cast<int>(division & 0xFF);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || tpf == 0)
            return refuse(std::move(song), "bad SMPTE division");
        song.smpte_fps = fps;
        song.ticks_per_frame = tpf;
    } else {
        if (division == 0) return refuse(std::move(song), "division 0");
        song.ticks_per_quarter = static_cast<int>(division);
    }

    auto flaw = [&](const char* why) {
        if (*song.flaw == 0 && why) song.flaw = why;
    };
    const bool in_turn = song.format == 2;
    int found = 0;
    while (found < song.tracks && c.left() > 0) {
        if (c.left() < 8) {
            flaw("file cut inside a chunk header");
            break;
        }
        bool is_track = c.be(4) == 0x4D54726Bu;  // "MTrk"
        std::uint32_t len = c.be(4);
        if (len > c.left()) {
            flaw("chunk cut short by the end of the file");
            len = static_cast<std::uint32_t>(c.left());
        }
        if (is_track) {
            std::uint64_t offset = in_turn ? song.end_tick : 0;
            if (in_turn && found > 0) {
                // A pattern begins at the default tempo, whatever the one before it set.
                SmfEvent e;
                e.tick = offset;
                e.kind = SmfKind::tempo;
                e.tempo_us = 500000;
                song.events.push_back(e);
            }
            TrackRead t = read_track(c.take(len), offset, &song.events);
            flaw(t.flaw);
            song.end_tick = std::max(song.end_tick, t.end_tick);
            ++found;
        } else {
            c.skip(len);
        }
    }
    if (found < song.tracks) flaw("fewer tracks than the header says");
    // Tracks were appended one after another: a stable sort merges them in time order and
    // keeps the file's order among events of the same tick (format 2 is in order already).
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
    song.valid = true;
    return song;
}
