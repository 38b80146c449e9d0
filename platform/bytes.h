// The one cursor every reader of outside data reads through: a position in a byte span with a
// known end. A read past the end yields 0 and marks the cursor failed; it never reads outside
// the span. Fields are assembled byte by byte (little- or big-endian), never cast from bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteCursor {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool ok = true;  // false once a read or a skip went past the end

    ByteCursor() = default;
    ByteCursor(const unsigned char* bytes, std::size_t size_bytes, std::size_t at = 0)
        : data(bytes), size(bytes ? size_bytes : 0), pos(at) {}

    std::size_t left() const { return pos < size ? size - pos : 0; }
    bool has(std::size_t n) const { return n <= left(); }
    bool at_end() const { return left() == 0; }
    // The bytes from the position on (left() of them); null when none are left.
    const unsigned char* here() const { return left() > 0 ? data + pos : nullptr; }

    unsigned peek() const { return left() > 0 ? data[pos] : 0; }
    unsigned u8() {
        if (left() == 0) {
            ok = false;
            pos = size;
            return 0;
        }
        return data[pos++];
    }
    unsigned u16le() {
        const unsigned lo = u8();
        return lo | u8() << 8;
    }
    std::uint32_t u24le() {
        const std::uint32_t lo = u16le();
        return lo | std::uint32_t{u8()} << 16;
    }
    std::uint32_t u32le() {
        const std::uint32_t lo = u16le();
        return lo | std::uint32_t{u16le()} << 16;
    }
    std::int16_t s16le() { return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16le())); }
    // A big-endian field of 1 to 4 bytes.
    std::uint32_t be(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | u8();
        return v;
    }

    // Moves on n bytes; past the end the cursor stops at the end, failed.
    bool skip(std::size_t n) {
        if (n > left()) {
            ok = false;
            pos = size;
            return false;
        }
        pos += n;
        return true;
    }
    // Moves to an offset from the start of the span; one past the end fails.
    bool seek(std::size_t at) {
        if (at > size) {
            ok = false;
            pos = size;
            return false;
        }
        pos = at;
        return true;
    }
    // The next n bytes as a cursor of their own (all that is left when fewer), and past them.
    ByteCursor take(std::size_t n) {
        const std::size_t k = n < left() ? n : left();
        ByteCursor part(data + (k > 0 ? pos : 0), k);
        if (k < n) ok = false;
        pos += k;
        return part;
    }
};
