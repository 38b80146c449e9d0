// Files the board reads (library, cues, bank, MIDI, notes): opened without ever blocking, and
// only when they are plain files; and the writes of the notes and the owner's tools.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

// Opens name for reading: a file descriptor, or -1 when it cannot be opened or is no regular
// file. A FIFO, a device, a socket or a directory counts as missing, at once: opening a FIFO
// waits for a writer for ever, and a device may never end.
int file_open_read(const char* name);

// The same as a stream opened "rb", or null.
std::FILE* file_fopen_read(const char* name);

// Gives each of standard input, output and error that the program was started without
// (`<&-`, `>&-`, `2>&-`) /dev/null in its place. Otherwise the first files the program opens
// take those descriptors: its messages would be written into them, and a child process that
// puts /dev/null on its standard error would close a pipe of its parent. Called first in main.
void file_keep_standard_streams();

// Writes all of bytes to fd, again after an interrupted or short write. False on an error.
bool file_write_all(int fd, const void* bytes, std::size_t size);

// Flushes a directory's entries to the disk, so that a rename or a new name in it lasts. Some
// file systems refuse that for a directory; nothing is said then.
void file_sync_directory(const char* path);

// Gives the file `from` the name `to`, replacing the file there. A file system whose rename
// refuses to replace a file (a FAT stick through fusefat 0.3, of Debian 13 and Ubuntu 24.04)
// has the old file removed first; should the rename still fail then, `from` is left in place
// with the new bytes. False on an error, with errno set.
bool file_rename_over(const char* from, const char* to);

// Reads what is left of fd onto the end of *bytes (a std::string or a byte vector), at most
// `most` bytes. False on a read error, or when the file holds more than that.
template <class Bytes>
bool file_read_rest(int fd, Bytes* bytes, std::size_t most) {
    unsigned char chunk[65536];
    std::size_t got_all = 0;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        got_all += static_cast<std::size_t>(got);
        if (got_all > most) return false;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}
