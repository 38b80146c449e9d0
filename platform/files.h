// Files the board reads (library, cues, bank, MIDI, notes): opened without ever blocking, and
// only when they are plain files.
#pragma once
#include <cstdio>

// Opens name for reading: a file descriptor, or -1 when it cannot be opened or is no regular
// file. A FIFO, a device, a socket or a directory counts as missing, at once: opening a FIFO
// waits for a writer for ever, and a device may never end.
int file_open_read(const char* name);

// The same as a stream opened "rb", or null.
std::FILE* file_fopen_read(const char* name);
