// Small builders of the board's outside files (library, PCX, song, VOC, MIDI, IBK), shared by
// the fuzz targets, the hostile-file table and the soak run. Each gives the bytes of one file;
// the hostile cases then bend single fields of them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put16be(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    b.push_back(static_cast<unsigned char>(v & 0xFF));
}
inline void put32be(Bytes& b, std::uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
inline void set16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v & 0xFF);
    b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    set16(b, at, v & 0xFFFF);
    set16(b, at + 2, v >> 16);
}

// ---- image library: index blocks of 33 slots of 24 bytes ---------------------------------
constexpr std::size_t slot_bytes = 24;
constexpr std::size_t block_bytes = 33 * slot_bytes;

struct Member {
    std::string name;  // stored as given (the library keeps names in upper case)
    Bytes data;
    int type = 1;  // 1: PCX picture
};

// One slot at `slot` of the block at `block`: a member (name, offset, size, type).
inline void set_slot(Bytes& file, std::size_t block, int slot, const std::string& name,
                     std::uint32_t offset, std::uint32_t size, int type) {
    std::size_t at = block + static_cast<std::size_t>(slot) * slot_bytes;
    std::memset(&file[at], 0, slot_bytes);
    std::memcpy(&file[at], name.data(), name.size() < 12 ? name.size() : 12);
    set32(file, at + 12, offset);
    set32(file, at + 16, size);
    file[at + 20] = static_cast<unsigned char>(type);
}
inline void set_terminator(Bytes& file, std::size_t block, int slot, std::uint32_t next) {
    std::size_t at = block + static_cast<std::size_t>(slot) * slot_bytes;
    std::memset(&file[at], 0, slot_bytes);
    file[at] = 0xFF;
    set32(file, at + 12, next);
}

// A library of one index block followed by the members in order.
inline Bytes library(const std::vector<Member>& members) {
    Bytes file(block_bytes, 0);
    std::uint32_t offset = block_bytes;
    int slot = 0;
    for (const Member& m : members) {
        set_slot(file, 0, slot++, m.name, offset, static_cast<std::uint32_t>(m.data.size()),
                 m.type);
        offset += static_cast<std::uint32_t>(m.data.size());
    }
    set_terminator(file, 0, slot, 0);
    for (const Member& m : members) file.insert(file.end(), m.data.begin(), m.data.end());
    return file;
}

// ---- PCX: version 5, one plane of 8 bits, run-length coded, palette trailer ---------------
constexpr std::size_t pcx_header_bytes = 128;
constexpr std::size_t pcx_palette_bytes = 769;

// Header fields the display reads, by offset.
enum PcxField : std::size_t {
    pcx_version = 1,
    pcx_xmin = 4,
    pcx_ymin = 6,
    pcx_xmax = 8,
    pcx_ymax = 10,
    pcx_planes = 65,
    pcx_bytes_per_line = 66
};

inline Bytes pcx_header(int width, int height, int version = 5) {
    Bytes b(pcx_header_bytes, 0);
    b[0] = 0x0A;
    b[pcx_version] = static_cast<unsigned char>(version);
    b[2] = 1;
    b[3] = 8;
    set16(b, pcx_xmax, static_cast<unsigned>(width - 1));
    set16(b, pcx_ymax, static_cast<unsigned>(height - 1));
    b[pcx_planes] = 1;
    set16(b, pcx_bytes_per_line, static_cast<unsigned>(width + (width & 1)));
    return b;
}

// Pixel (x, y) has colour (x + y) & 0xFF, runs coded where they help; palette entry i is
// (i, 255 - i, i / 2) in 8-bit components.
inline Bytes pcx(int width, int height, int version = 5) {
    Bytes b = pcx_header(width, height, version);
    const int line = width + (width & 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < line;) {
            unsigned char c = static_cast<unsigned char>(x < width ? (x + y) & 0xFF : 0);
            int run = 1;
            while (x + run < line && run < 63 &&
                   static_cast<unsigned char>(x + run < width ? (x + run + y) & 0xFF : 0) == c) {
                ++run;
            }
            if (run > 1 || c >= 0xC0) b.push_back(static_cast<unsigned char>(0xC0 | run));
            b.push_back(c);
            x += run;
        }
    }
    b.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
        b.push_back(static_cast<unsigned char>(i));
        b.push_back(static_cast<unsigned char>(255 - i));
        b.push_back(static_cast<unsigned char>(i / 2));
    }
    return b;
}

// ---- speaker song: pairs of 16-bit (frequency code, duration in ticks) ---------------------
inline Bytes song(const std::vector<std::pair<int, int>>& pairs) {
    Bytes b;
    for (auto [f, d] : pairs) {
        put16(b, static_cast<unsigned>(f) & 0xFFFF);
        put16(b, static_cast<unsigned>(d) & 0xFFFF);
    }
    return b;
}

// ---- Creative Voice File -------------------------------------------------------------------
inline Bytes voc_header() {
    const char sig[] = "Creative Voice File\x1A";
    Bytes b(sig, sig + 20);
    put16(b, 26);
    put16(b, 0x010A);
    put16(b, 0x1129);  // check: ~version + 0x1234
    return b;
}
// A block: type, 24-bit length, body.
inline void voc_block(Bytes& b, int type, const Bytes& body) {
    b.push_back(static_cast<unsigned char>(type));
    b.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    b.push_back(static_cast<unsigned char>((body.size() >> 8) & 0xFF));
    b.push_back(static_cast<unsigned char>((body.size() >> 16) & 0xFF));
    b.insert(b.end(), body.begin(), body.end());
}
// Sound data: time constant, pack 0 (8-bit unsigned), samples.
inline Bytes voc_sound_body(int time_constant, std::size_t samples) {
    Bytes body{static_cast<unsigned char>(time_constant), 0};
    for (std::size_t i = 0; i < samples; ++i) body.push_back(i % 16 < 8 ? 0xC0 : 0x40);
    return body;
}
inline Bytes voc(std::size_t samples = 800, int time_constant = 131) {  // 131: 8000 Hz
    Bytes b = voc_header();
    voc_block(b, 1, voc_sound_body(time_constant, samples));
    b.push_back(0);  // terminator
    return b;
}

// ---- Standard MIDI File --------------------------------------------------------------------
inline void smf_chunk(Bytes& b, const char* id, const Bytes& body) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(id[i]));
    put32be(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}
inline Bytes smf_header(int format, int tracks, int division) {
    Bytes body;
    put16be(body, static_cast<unsigned>(format));
    put16be(body, static_cast<unsigned>(tracks));
    put16be(body, static_cast<unsigned>(division));
    Bytes b;
    smf_chunk(b, "MThd", body);
    return b;
}
// A format 0 file of one track with these event bytes (delta times included); an end of track
// is appended.
inline Bytes smf(const Bytes& events, int division = 96) {
    Bytes b = smf_header(0, 1, division);
    Bytes track = events;
    const unsigned char end[] = {0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), end, end + 4);
    smf_chunk(b, "MTrk", track);
    return b;
}
// A short tune: tempo, program change, a few notes on channel 0.
inline Bytes smf_tune() {
    Bytes ev = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x05};
    const unsigned char notes[] = {60, 64, 67, 72};
    for (unsigned char n : notes) {
        const unsigned char on_off[] = {0x00, 0x90, n, 0x64, 0x30, 0x80, n, 0x00};
        ev.insert(ev.end(), on_off, on_off + 8);
    }
    return smf(ev);
}

// ---- Creative IBK bank: "IBK\x1A", 128 records of 16 bytes, 128 names of 9 bytes ----------
inline Bytes ibk() {
    Bytes b = {'I', 'B', 'K', 0x1A};
    for (int i = 0; i < 128; ++i) {
        const unsigned char rec[16] = {0x01,
                                       0x01,
                                       0x10,
                                       0x00,
                                       0xF0,
                                       0xF0,
                                       0x70,
                                       0x70,
                                       0x00,
                                       0x00,
                                       static_cast<unsigned char>(i & 0x0E)};
        b.insert(b.end(), rec, rec + 16);
    }
    for (int i = 0; i < 128; ++i) {
        char name[9] = {};
        std::snprintf(name, sizeof name, "inst%d", i);
        b.insert(b.end(), name, name + 9);
    }
    return b;
}

}  // namespace fixtures
