// The image library reader: opens the library file, finds members through its chain of index
// blocks (the first block of the last handle stays cached), reads members, and shows PCX
// picture members on the screen one scan line at a time.
#include "imagelib/fgi.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "imagelib/fgi_internal.h"
#include "imagelib/pcx.h"
#include "platform/bytes.h"
#include "platform/fg.h"
#include "platform/files.h"

unsigned char fgi_index[fgi_block_bytes] = {};
std::uint16_t fgi_handle = 0;
std::uint8_t fgi_first = 0;
char fgi_name[13] = {};
std::uint16_t fgi_len_lo = 0;
std::uint16_t fgi_len_hi = 0;

static unsigned char kit_buffer[fgi_kit_buffer_bytes] = {};
unsigned char* ib_addr = kit_buffer;
std::uint16_t ib_size = fgi_kit_buffer_bytes;
// The mode-change count when the caller's buffer was installed: any later fg_setmode puts the
// kit's own buffer back.
static std::uint32_t ib_mode_stamp = 0;
static bool ib_callers = false;

int fgi_index_reads = 0;
int fgi_data_reads = 0;
unsigned fgi_last_data_read = 0;

namespace {

// A chain longer than this is taken as broken: 65536 blocks list two million members.
constexpr int max_chain_blocks = 65536;

struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    int type = 0;
};

bool valid_handle(int handle) { return handle > 0 && handle <= 0xFFFF; }

// Reads until count bytes arrived or the file ended; -1 on an error.
long read_full(int fd, void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, out + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    return long(got);
}

// Reads one index block at offset into the cache. A block cut short by the end of the file
// ends where it was cut: the slots that arrived whole are kept and a terminator with no next
// block follows them. The cache is only overwritten by a read that worked.
int read_block(int fd, std::uint32_t offset) {
    unsigned char block[fgi_block_bytes];
    ++fgi_index_reads;
    if (lseek(fd, off_t(offset), SEEK_SET) < 0) return -1;
    long n = read_full(fd, block, sizeof block);
    if (n < 0) return -1;
    if (n < fgi_block_bytes) {
        long whole = n / fgi_slot_bytes * fgi_slot_bytes;
        std::memset(block + whole, 0, sizeof block - std::size_t(whole));
        block[whole] = 0xFF;
    }
    std::memcpy(fgi_index, block, sizeof block);
    return 0;
}

void set_search_name(const char* name) {
    std::memset(fgi_name, 0, sizeof fgi_name);
    if (!name) return;
    // Only the first 12 characters count: a slot holds no more.
    for (int i = 0; i < 12 && name[i] != '\0'; ++i) {
        char c = name[i];
        fgi_name[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
}

// The lookup of fgi_filesize and fgi_showpcx: 0 found (the library positioned at the member),
// -1 file error, -2 no member of that name.
int lookup(const char* name, int handle, Slot* found) {
    set_search_name(name);
    if (!valid_handle(handle)) return -1;
    if (handle != fgi_handle || fgi_first != 1) {
        if (read_block(handle, 0) != 0) return -1;
        fgi_handle = std::uint16_t(handle);
        fgi_first = 1;
    }

    // Offsets of the blocks read in this lookup; a set, so a long broken chain costs its reads
    // and not the square of them. Filled only once the chain is followed.
    std::unordered_set<std::uint32_t> visited;
    for (;;) {
        std::uint32_t next = 0;  // a block without a terminator ends the chain
        for (int s = 0; s < fgi_slots; ++s) {
            // A slot: the name (12 bytes), then the offset (32 bits), the size (32 bits) and the
            // type; a terminator slot starts with 0xFF and holds the next block's offset.
            ByteCursor slot(fgi_index + s * fgi_slot_bytes, fgi_slot_bytes);
            const bool terminator = slot.peek() == 0xFF;
            const bool match = !terminator && std::memcmp(slot.here(), fgi_name, 12) == 0;
            slot.seek(12);
            if (terminator) {
                next = slot.u32le();
                break;
            }
            if (match) {
                found->offset = slot.u32le();
                found->size = slot.u32le();
                found->type = int(slot.u8());
                if (lseek(handle, off_t(found->offset), SEEK_SET) < 0) return -1;
                return 0;
            }
        }
        if (next == 0) return -2;
        // A chain that comes back to a block it has read, or that never ends, finds nothing.
        if (visited.empty()) visited.insert(0);
        if (visited.size() == max_chain_blocks || !visited.insert(next).second) return -2;
        fgi_first = 0;
        if (read_block(handle, next) != 0) return -1;
    }
}

// Picture data from the library, in pieces of the image buffer, never past the member's end.
struct Source {
    int fd = 0;
    unsigned char* buffer = nullptr;
    unsigned capacity = 0;
    unsigned pos = 0;
    unsigned len = 0;
    std::uint32_t member_left = 0;
    bool ended = false;

    bool next(unsigned char* byte);
};

// The next piece of the member into the image buffer; false at its end or on an error.
bool refill(Source& src) {
    if (src.ended || src.member_left == 0) return false;
    ++fgi_data_reads;
    fgi_last_data_read = src.capacity;
    long n = read_full(src.fd, src.buffer, src.capacity);
    if (n <= 0) {
        src.ended = true;
        return false;
    }
    src.len = unsigned(std::min<std::uint32_t>(std::uint32_t(n), src.member_left));
    src.member_left -= src.len;
    src.pos = 0;
    return true;
}

inline bool Source::next(unsigned char* byte) {
    if (pos == len && !refill(*this)) return false;
    *byte = buffer[pos++];
    return true;
}

void use_current_buffer() {
    if (ib_callers && ib_mode_stamp != fg_setmode_count()) {
        ib_addr = kit_buffer;
        ib_size = fgi_kit_buffer_bytes;
        ib_callers = false;
    }
}

}  // namespace

int fgi_open(const char* name) {
    if (!name) return 0;
    int fd = file_open_read(name);
    if (fd < 0) return 0;
    if (fd == 0) {
        // Standard input was closed; 0 means "not open", and the console must not read the
        // library later, so the handle moves up and 0 is freed again.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) return 0;
        fd = moved;
    }
    if (fd > 0xFFFF) {
        close(fd);
        return 0;
    }
    unsigned char block[fgi_block_bytes];
    ++fgi_index_reads;
    // A file shorter than one index block is no library.
    if (read_full(fd, block, sizeof block) != fgi_block_bytes) {
        close(fd);
        return 0;
    }
    std::memcpy(fgi_index, block, sizeof block);
    fgi_handle = std::uint16_t(fd);
    fgi_first = 1;
    return fd;
}

std::int32_t fgi_filesize(const char* name, int handle) {
    Slot slot;
    int result = lookup(name, handle, &slot);
    if (result != 0) return result;
    return std::int32_t(slot.size);
}

int fgi_readnext(void* buffer, unsigned count, int handle) {
    if (!valid_handle(handle) || (!buffer && count > 0)) return -1;
    long n = read_full(handle, buffer, count);
    if (n < 0) return -1;
    return unsigned(n) < count ? -2 : 0;
}

int fgi_showpcx(const char* name, int flags, int handle) {
    Slot slot;
    int result = lookup(name, handle, &slot);
    if (result != 0) return result;
    fgi_len_lo = std::uint16_t(slot.size & 0xFFFF);
    fgi_len_hi = std::uint16_t(slot.size >> 16);
    if (slot.type != 1) return -3;
    return fg_show_pcx(handle, flags) != 0 ? -3 : 0;
}

int fgi_close(int handle) {
    if (valid_handle(handle)) close(handle);
    if (handle == fgi_handle) fgi_handle = 0;
    return 0;
}

int fg_imagebuf(unsigned char* buffer, unsigned size) {
    if (size != 0 && buffer) {
        ib_addr = buffer;
        // The size is a 16-bit count: a larger buffer is used only up to 65535 bytes.
        ib_size = std::uint16_t(std::min(size, 0xFFFFu));
        ib_mode_stamp = fg_setmode_count();
        ib_callers = true;
    } else {
        ib_addr = kit_buffer;
        ib_size = fgi_kit_buffer_bytes;
        ib_callers = false;
    }
    return 0;
}

int fg_show_pcx(int handle, int flags) {
    if (fg_getmode() == 3) return 0;  // text mode: nothing to show on
    if (!valid_handle(handle)) return 2;
    off_t start = lseek(handle, 0, SEEK_CUR);
    if (start < 0) return 2;
    std::uint32_t size = std::uint32_t(fgi_len_lo) | std::uint32_t(fgi_len_hi) << 16;
    if (size < std::uint32_t(kPcxHeaderBytes)) return 2;

    unsigned char header_bytes[kPcxHeaderBytes];
    if (read_full(handle, header_bytes, sizeof header_bytes) != kPcxHeaderBytes) return 2;
    PcxHeader header;
    if (pcx_read_header(header_bytes, sizeof header_bytes, &header) != PcxHeaderResult::ok)
        return 2;
    int w = header.width;
    int h = header.height;

    int x = header.xmin;
    int y = header.ymin;
    if (flags & 2) {
        x = fg_getxpos();
        y = fg_getypos();
    }
    int screen_w = fg_getmaxx() + 1;
    int screen_h = fg_getmaxy() + 1;
    if (x < 0 || y < 0 || x >= screen_w || y >= screen_h) return 0;
    if (x + w > screen_w) w = screen_w - x;
    if (y + h > screen_h) h = screen_h - y;

    if (!(flags & 1) && header.version >= 5 &&
        size >= std::uint32_t(kPcxHeaderBytes + kPcxTrailerBytes)) {
        unsigned char trailer[kPcxTrailerBytes];
        if (lseek(handle, start + off_t(size) - kPcxTrailerBytes, SEEK_SET) >= 0 &&
            read_full(handle, trailer, sizeof trailer) == kPcxTrailerBytes &&
            pcx_trailer_is_palette(trailer, sizeof trailer)) {
            for (int i = 1; i < kPcxTrailerBytes; ++i) trailer[i] = trailer[i] >> 2;
            fg_setdacs(trailer + 1);
        }
        if (lseek(handle, start + kPcxHeaderBytes, SEEK_SET) < 0) return 0;
    }

    use_current_buffer();
    Source src;
    src.fd = handle;
    src.buffer = ib_addr;
    src.capacity = ib_size;
    src.member_left = size - kPcxHeaderBytes;

    std::vector<unsigned char> row(std::size_t(w), 0);
    const std::uint32_t shown = std::uint32_t(w);
    PcxRun run;
    for (int r = 0; r < h; ++r) {
        const std::uint32_t produced =
            pcx_decode_line(run, src, row.data(), shown, header.line_bytes);
        // A row is drawn once its shown part is complete; rows the data never reached stay.
        if (produced >= shown) fg_putrow(row.data(), w, x, y + r);
        if (produced < header.line_bytes) break;
    }
    return 0;
}
