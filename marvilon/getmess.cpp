// The note replay: every note of the run shown in the terminal at the end, each under its
// number, its text on blue with a simple word wrap, and a key between notes.
#include "marvilon/getmess.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "postit/postit.h"

namespace {

constexpr std::size_t kChunkBytes = 4096;

// The wrap and line ends of one note, fed a piece of its bytes at a time.
struct Replay {
    int letter = 0;         // characters written since the last automatic line break
    bool after_cr = false;  // the last byte was a CR, so an LF now ends no further line
};

void replay_bytes(Replay* replay, const unsigned char* bytes, std::size_t size) {
    ByteCursor text(bytes, size);
    while (!text.at_end()) {
        unsigned char c = static_cast<unsigned char>(text.u8());
        if (c == '\n' && replay->after_cr) {
            replay->after_cr = false;
            continue;
        }
        replay->after_cr = (c == '\r');
        if (c == '\r' || c == '\n') {
            // A line end does not restart the count of the wrap.
            con_printf("\n\t");
            continue;
        }
        // A tab, a NUL or another control byte from some other program would move the
        // terminal's cursor or worse: it shows as a space. So do 0x80-0x9F, the terminal's
        // 8-bit controls (0x9B starts a sequence like Escape [; in UTF-8 they are C2 80-9F).
        if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F)) c = ' ';
        if (c == ' ' && replay->letter > 24) {
            con_printf("\n\t");
            replay->letter = 0;
            continue;
        }
        con_putch(c);
        replay->letter++;
    }
}

// The next piece of the note file: its size, 0 at the end, -1 when the read fails. A read
// cut short by a signal is no failure: it is read again.
long read_piece(int fd, unsigned char* piece, std::size_t size) {
    for (;;) {
        const ssize_t got = read(fd, piece, size);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

}  // namespace

void getmess(int n) {
    for (int index = 0; index < n; ++index) {
        char file[32] = {};
        std::snprintf(file, sizeof file, "mess%d.txt", index);
        // A note that could not be saved is shown from memory; a file of that name is then
        // an older one.
        const char* unsaved = postit_unsaved(index);
        int fd = -1;
        // In pieces, so a note file of any size costs one small buffer.
        unsigned char chunk[kChunkBytes];
        long got = 0;
        if (unsaved == nullptr) {
            // A name that leads to no plain file (a pipe, a device, a folder) counts as missing:
            // opening a pipe, or reading a device such as /dev/zero, would never end. A note
            // file that is there and cannot be opened (a disk error, no descriptor left) is one
            // that cannot be read.
            fd = file_open_read(file);
            if (fd < 0 && (errno == ENOENT || errno == ENXIO || errno == EISDIR)) continue;
            got = fd < 0 ? -1 : read_piece(fd, chunk, sizeof chunk);
        }

        con_printf("\nMESSAGE #%d:\n\t", index + 1);
        con_textbackground(1);
        Replay replay;
        bool any_read = false;
        bool read_failed = false;
        if (unsaved != nullptr) {
            replay_bytes(&replay, reinterpret_cast<const unsigned char*>(unsaved),
                         std::strlen(unsaved));
        } else {
            while (got > 0) {
                any_read = true;
                replay_bytes(&replay, chunk, static_cast<std::size_t>(got));
                got = read_piece(fd, chunk, sizeof chunk);
            }
            // A note file that is there and cannot be read (a disk error) is named, not
            // passed over as if there had been no note, and one cut short is not shown as whole.
            read_failed = got < 0;
            if (fd >= 0) close(fd);
            if (read_failed && any_read) con_printf("\n\t");
        }
        con_textbackground(0);
        if (unsaved != nullptr) {
            con_printf("(This note could not be saved as %s.)", file);
            postit_unsaved_shown(index);
        } else if (read_failed) {
            con_printf(any_read ? "(The rest of this note could not be read from %s.)"
                                : "(This note could not be read from %s.)",
                       file);
        }

        if (index < n - 1) {
            con_printf("\nPress key for next message...\n");
            // An extended key comes as 0 and its scan code: both are one key press.
            int key = con_getch();
            if (key == 0) con_getch();
        }
    }
}
