// Standard MIDI File reader: a format 0 or 1 file in a bounded byte span becomes one list of
// the events the FM sequencer plays, all tracks merged in time order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum class SmfKind : std::uint8_t { channel, tempo };

struct SmfEvent {
    std::uint64_t tick = 0;      // absolute, in the file's division
    std::uint32_t tempo_us = 0;  // tempo events: microseconds per quarter note
    SmfKind kind = SmfKind::channel;
    std::uint8_t status = 0;  // channel events: status byte with the channel
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct SmfSong {
    bool valid = false;
    const char* error = "";  // why the file was refused (for tools and tests)
    int format = 0;
    int tracks = 0;
    // Division: ticks per quarter note, or SMPTE frames per second and ticks per frame.
    int ticks_per_quarter = 0;  // 0 when the division is SMPTE
    int smpte_fps = 0;          // 24, 25, 29 (29.97 drop frame) or 30
    int ticks_per_frame = 0;
    std::uint64_t end_tick = 0;    // the latest end of any track
    std::vector<SmfEvent> events;  // sorted by tick; at equal ticks in track order
};

// Reads the file in data[0, size). Never reads outside it. On any fault of structure (short
// chunk, a length past the end, a quantity longer than 4 bytes, a data byte with no status
// before it, a format other than 0 and 1) the song is returned invalid with no events.
SmfSong smf_parse(const unsigned char* data, std::size_t size);
