// Standard MIDI File reader: a file in a bounded byte span becomes one list of the events the
// FM sequencer plays, the tracks of format 0 and 1 merged in time order, those of format 2 one
// after another.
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
    const char* flaw = "";   // the first thing skipped or missing in a file that plays
    int format = 0;
    int tracks = 0;
    // Division: ticks per quarter note, or SMPTE frames per second and ticks per frame.
    int ticks_per_quarter = 0;  // 0 when the division is SMPTE
    int smpte_fps = 0;          // 24, 25, 29 (29.97 drop frame) or 30
    int ticks_per_frame = 0;
    std::uint64_t end_tick = 0;    // the latest end of any track (format 2: of the last one)
    std::vector<SmfEvent> events;  // sorted by tick; at equal ticks in track order
};

// Reads the file in data[0, size). Never reads outside it. Only a header that cannot be read
// (no MThd, cut short, a format above 2, a division that counts no time) makes the song invalid,
// with no events. Everything after it plays as far as it can be understood, as players do:
// - an undefined or real-time system message (F1-F6, F8-FE) inside a track is skipped with
//   the data bytes its kind has (F1 and F3: one, F2: two, the others none), running status kept;
// - a track that ends early (cut inside an event, no End of Track, a chunk length past the end
//   of the file) keeps its events up to the last whole one; so does a track that reaches
//   something it cannot read (a data byte with no status, a status byte inside an event, a
//   quantity longer than 4 bytes): the rest of that track is not guessed at;
// - a file with fewer tracks than its header says plays the tracks it has;
// - chunks of unknown type are skipped by their length.
// Format 2 tracks are patterns played in turn: each starts where the one before ended, at the
// default tempo unless it sets its own.
SmfSong smf_parse(const unsigned char* data, std::size_t size);
