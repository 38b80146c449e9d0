// Standard MIDI File reader over a cursor with a known end: every field is assembled byte by
// byte, every length is checked against what is left before it is used.
#include "platform/kit/fm/smf.h"

#include <algorithm>
#include <cstring>

namespace {

struct Cursor {
    const unsigned char* p = nullptr;
    const unsigned char* end = nullptr;
    bool ok = true;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }
    unsigned u8() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    unsigned peek() const { return p < end ? *p : 0; }
    std::uint32_t be(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | u8();
        return v;
    }
    // A variable-length quantity: at most 4 bytes of 7 bits each.
    std::uint32_t vlq() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned b = u8();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    bool skip(std::size_t n) {
        if (n > left()) {
            ok = false;
            p = end;
            return false;
        }
        p += n;
        return true;
    }
};

SmfSong refuse(SmfSong song, const char* why) {
    song.valid = false;
    song.error = why;
    song.events.clear();
    return song;
}

// Reads one MTrk body; appends its events. Returns the fault, or nullptr.
const char* read_track(Cursor c, std::vector<SmfEvent>* events, std::uint64_t* end_tick) {
    std::uint64_t tick = 0;
    unsigned running = 0;
    while (c.left() > 0) {
        tick += c.vlq();
        if (!c.ok) return "bad delta time";
        unsigned status = c.peek();
        if (status < 0x80) {
            if (running == 0) return "data byte before any status";
            status = running;
        } else {
            c.u8();
        }
        if (status == 0xFF) {
            unsigned type = c.u8();
            std::uint32_t len = c.vlq();
            if (!c.ok) return "truncated meta event";
            if (len > c.left()) return "meta event past the end of its track";
            if (type == 0x2F) break;
            if (type == 0x51 && len >= 3) {
                SmfEvent e;
                e.tick = tick;
                e.kind = SmfKind::tempo;
                e.tempo_us = (std::uint32_t{c.p[0]} << 16) | (std::uint32_t{c.p[1]} << 8) | c.p[2];
                events->push_back(e);
            }
            c.skip(len);
            // Running status is kept across meta and sysex events: files in the wild rely on it.
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            std::uint32_t len = c.vlq();
            if (!c.ok || !c.skip(len)) return "sysex past the end of its track";
            continue;
        }
        if (status > 0xF0) return "system message in a file";
        running = status;
        unsigned kind = status & 0xF0;
        int count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        unsigned d[2] = {0, 0};
        for (int i = 0; i < count; ++i) {
            d[i] = c.u8();
            if (!c.ok) return "truncated channel event";
            if (d[i] >= 0x80) return "status byte where data was expected";
        }
        if (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xC0 || kind == 0xE0) {
            SmfEvent e;
            e.tick = tick;
            e.status = static_cast<std::uint8_t>(status);
            e.data1 = static_cast<std::uint8_t>(d[0]);
            e.data2 = static_cast<std::uint8_t>(d[1]);
            events->push_back(e);
        }
    }
    *end_tick = std::max(*end_tick, tick);
    return nullptr;
}

}  // namespace

SmfSong smf_parse(const unsigned char* data, std::size_t size) {
    SmfSong song;
    if (data == nullptr) return refuse(std::move(song), "no data");
    Cursor c{data, data + size};
    if (c.left() < 14 || std::memcmp(c.p, "MThd", 4) != 0)
        return refuse(std::move(song), "no MThd");
    c.skip(4);
    std::uint32_t header_len = c.be(4);
    if (header_len < 6 || header_len > c.left())
        return refuse(std::move(song), "bad header length");
    song.format = static_cast<int>(c.be(2));
    song.tracks = static_cast<int>(c.be(2));
    unsigned division = c.be(2);
    c.skip(header_len - 6);
    if (song.format != 0 && song.format != 1) return refuse(std::move(song), "format not 0 or 1");
    if (song.tracks < 1) return refuse(std::move(song), "no tracks");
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

    int found = 0;
    while (found < song.tracks && c.left() > 0) {
        if (c.left() < 8) return refuse(std::move(song), "truncated chunk header");
        bool is_track = std::memcmp(c.p, "MTrk", 4) == 0;
        c.skip(4);
        std::uint32_t len = c.be(4);
        if (len > c.left()) return refuse(std::move(song), "chunk length past the end");
        if (is_track) {
            const char* fault = read_track(Cursor{c.p, c.p + len}, &song.events, &song.end_tick);
            if (fault) return refuse(std::move(song), fault);
            ++found;
        }
        c.skip(len);
    }
    if (found < song.tracks) return refuse(std::move(song), "fewer tracks than the header says");
    // Tracks were appended one after another: a stable sort merges them in time order and
    // keeps the file's order among events of the same tick.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
    song.valid = true;
    return song;
}
