// The image library's shared state, open to its tests: the index cache, the search name, the
// member size, the image buffer, and counters that let a test see what the library read.
#pragma once
#include <cstdint>

constexpr int fgi_block_bytes = 792;  // one index block: 33 slots of 24 bytes
constexpr int fgi_slot_bytes = 24;
constexpr int fgi_slots = 33;
constexpr unsigned fgi_kit_buffer_bytes = 4096;

extern unsigned char fgi_index[fgi_block_bytes];
extern std::uint16_t fgi_handle;
extern std::uint8_t fgi_first;
extern char fgi_name[13];
extern std::uint16_t fgi_len_lo;
extern std::uint16_t fgi_len_hi;
extern unsigned char* ib_addr;
extern std::uint16_t ib_size;

// Index blocks read from a library file (by fgi_open and by lookups) since the program began.
extern int fgi_index_reads;
// Reads of picture data since the program began, and the bytes the last one asked for: the
// size of the image buffer in use.
extern int fgi_data_reads;
extern unsigned fgi_last_data_read;
