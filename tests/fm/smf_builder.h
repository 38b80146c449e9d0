// A tiny Standard MIDI File writer for the tests: files are built byte by byte in the test.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Collects v in 7-bit groups, lowest first, then writes them out in reverse. The first group
// stored, which goes out last, is the one without the top bit. 200 is stored as 0x48, 0x81 and
// written as 81 48. Zero still gives one byte, and five groups are enough for 32 bits.
inline void put_vlq(Bytes& out, std::uint32_t v) {
    std::uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

// bytes may be at most 4, since v has 32 bits to shift.
inline void put_be(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One track body: each event a delta time and its bytes as written (running status allowed).
struct TrackBody {
    Bytes bytes;
    TrackBody& ev(std::uint32_t delta, std::initializer_list<std::uint8_t> data) {
        put_vlq(bytes, delta);
        bytes.insert(bytes.end(), data);
        return *this;
    }
    // Only the low 24 bits of us are written: 400000 becomes 06 1A 80.
    TrackBody& tempo(std::uint32_t delta, std::uint32_t us) {
        return ev(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                          static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
    }
    // ch must be 0 to 15, or it would alter the message type in the high half of the status byte.
    TrackBody& on(std::uint32_t delta, int ch, int note, int vel = 100) {
        return ev(delta, {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(note),
                          static_cast<std::uint8_t>(vel)});
    }
    TrackBody& off(std::uint32_t delta, int ch, int note) {
        return ev(delta,
                  {static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(note), 0x40});
    }
    // smf() adds no end of track itself, so a body built without this call has none.
    TrackBody& end(std::uint32_t delta = 0) { return ev(delta, {0xFF, 0x2F, 0x00}); }
};

// id must have at least four characters. The length counts the body alone, not these 8 leading
// bytes.
inline Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    put_be(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The header chunk takes 14 bytes, which fixes the offsets the tests patch: low byte of the track
// count at 11, division at 12 and 13, low byte of the first track's length at 21.
inline Bytes smf(int format, int division, std::initializer_list<TrackBody> tracks) {
    Bytes header;
    put_be(header, static_cast<std::uint32_t>(format), 2);
    put_be(header, static_cast<std::uint32_t>(tracks.size()), 2);
    put_be(header, static_cast<std::uint32_t>(division), 2);
    Bytes out = chunk("MThd", header);
    for (const TrackBody& t : tracks) {
        Bytes c = chunk("MTrk", t.bytes);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}
