// The text console of the emulated PC: its colours and cursor rules, formatted output, and the
// line read, shown and read by the machine's console.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kit/backend.h"
#include "platform/kit/cp437.h"
#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"

namespace {

// Positions count from 1, so con_gotoxy takes columns 1 to 80 and rows 1 to 25; one outside leaves
// the cursor where it was.
constexpr int kColumns = 80;
constexpr int kRows = 25;

// Both colours stay within 0..15, as the setters keep only the low four bits. The machine gets
// them with each coloured write or clear, so a new colour shows from the next such call on.
struct ConsoleState {
    int fg = 7;
    int bg = 0;
};
ConsoleState console;

void direct(const char* text) { machine().console_direct(text, console.fg, console.bg); }

}  // namespace

void console_reset() { console = ConsoleState{}; }

void con_clrscr() { machine().console_clear(console.fg, console.bg); }

void con_gotoxy(int column, int row) {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
    machine().console_goto(column, row);
}

void con_textcolor(int color) { console.fg = color & 15; }
void con_textbackground(int color) { console.bg = color & 15; }

void con_cputs(const char* text) {
    if (text) direct(text);
}

void con_putch(int ch) {
    const char text[2] = {static_cast<char>(ch), '\0'};
    if (ch == 0) return;
    direct(text);
}

// Goes to standard output without the colours, unlike con_cputs and con_putch.
int con_printf(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first formatting uses up args, so a second pass over a long text needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // n leaves out the terminator: 511 characters still fit the 512 bytes, while 512 take the
    // second pass with n + 1 bytes.
    if (n < static_cast<int>(sizeof small)) {
        machine().console_stdout(small, n);
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        machine().console_stdout(big.data(), n);
    }
    va_end(again);
    return n;
}

char* con_gets(char* buf, int size) {
    if (!buf || size <= 0) return nullptr;
    // Terminated before the read, so buf holds an empty string even when the read fails without
    // writing to it.
    buf[0] = '\0';
    machine_check_quit();
    return machine().console_read_line(buf, size) ? buf : nullptr;
}

// Input can wait in two places, the machine's console and the key queue; both are emptied.
void con_flushinput() {
    machine().console_discard_input();
    kbd_clear();
}

namespace {
HostCharset charset;
}  // namespace

const HostCharset& host_charset() { return charset; }

// unicode_of_byte holds 128 entries, for bytes 128 to 255, where 0 marks a byte without a
// character. Null restores the default charset.
void host_charset_set(const std::uint32_t* unicode_of_byte, bool single_byte) {
    charset = HostCharset{};
    if (unicode_of_byte == nullptr) return;
    charset.utf8 = false;
    charset.utf8_too = single_byte;
    for (int b = 0; b < 128; ++b) {
        const int c = unicode_of_byte[b] == 0 ? -1 : cp437_of_unicode(unicode_of_byte[b]);
        charset.cp437_of_byte[b] = static_cast<short>(c);
        // The first byte that gives a character keeps it; 0 can mean a free entry because the
        // bytes stored start at 128.
        if (c >= 128 && charset.byte_of_cp437[c - 128] == 0)
            charset.byte_of_cp437[c - 128] = static_cast<unsigned char>(128 + b);
    }
}

void con_text_of_host(const char* text, char* out, int size) {
    if (!out || size <= 0) return;
    int n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p != '\0' && n < size - 1) {
        const unsigned char first = *p;
        const int following = utf8_following(first);
        // Keeps the payload bits of the lead byte: with one byte following the mask is 0x1F, so C3
        // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = first & (0x3Fu >> following);
        int got = 0;
        // The string's terminator fails this test, so a sequence cut short is never read past its
        // end.
        while (got < following && (p[1 + got] & 0xC0) == 0x80) {
            code = code << 6 | (p[1 + got] & 0x3Fu);
            ++got;
        }
        const bool whole_utf8 = following > 0 && got == following;
        if (first >= 128 && !charset.utf8 && !(charset.utf8_too && whole_utf8)) {
            // A character of the code page, or none (left out, as a character the code page
            // lacks is in UTF-8).
            if (const int c = charset.cp437_of_byte[first - 128]; c >= 0)
                out[n++] = static_cast<char>(c);
            ++p;
            continue;
        }
        // Plain ASCII comes here, and so does a broken sequence: its first byte is copied as it is
        // and reading resumes at the next one.
        if (!whole_utf8) {
            out[n++] = static_cast<char>(first);
            ++p;
            continue;
        }
        p += 1 + following;
        if (const int c = cp437_of_unicode(code); c >= 0) out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
}
