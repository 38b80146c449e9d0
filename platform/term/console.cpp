// The real machine's console on the terminal: ANSI colours and cursor moves, standard output,
// and line input that begins with the keys typed ahead.
#include "platform/console.h"

#include <cstdio>
#include <string>

#include "platform/kit/cp437.h"
#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/term/terminal.h"

namespace {

// DOS colour order (black, blue, green, cyan, red, magenta, brown, light grey) to ANSI order
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kDosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours last sent to the terminal; -1: the terminal's own (after a reset).
int sent_fg = -1;
int sent_bg = -1;

bool ansi() { return terminal_output_is_ansi(); }

// On a terminal every line end goes out as CR LF, as the DOS console wrote it, also where the
// terminal does not put the CR before an LF itself. The board leaves alone the modes of a
// terminal whose foreground is another's, such as the console held raw by an X server started
// from it (the board as the only client of `startx`): there a lone LF would set each line of
// the replay further right than the one before.
std::string with_cr_before_lf(const std::string& bytes) {
    std::string lines;
    lines.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) lines += '\r';
        lines += bytes[i];
    }
    return lines;
}

void out(const std::string& bytes) {
    std::fflush(stdout);  // anything others wrote through stdio comes first
    const std::string sent =
        terminal_output_is_tty() && !terminal_output_adds_cr() ? with_cr_before_lf(bytes) : bytes;
    terminal_write(sent.data(), static_cast<int>(sent.size()));
}

std::string colour_sequence(int fg, int bg) {
    if (!ansi() || (fg == sent_fg && bg == sent_bg)) return {};
    sent_fg = fg;
    sent_bg = bg;
    return "\033[0;" + std::to_string(ansi_fg(fg)) + ";" + std::to_string(ansi_bg(bg)) + "m";
}

std::string default_colours() {
    if (!ansi() || (sent_fg == -1 && sent_bg == -1)) return {};
    sent_fg = -1;
    sent_bg = -1;
    return "\033[0m";
}

// The PC's characters (code page 437) in the terminal's character set, UTF-8 or the locale's
// own, for the echo of a line: the code page's bytes from 128 up would show as nothing, or as
// the terminal's 8-bit controls. A character the locale's set lacks shows as "?".
std::string terminal_text_of_cp437(const char* text) {
    std::string bytes;
    const HostCharset& charset = host_charset();
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 128) {
            bytes += static_cast<char>(c);
            continue;
        }
        if (!charset.utf8) {
            const unsigned char b = charset.byte_of_cp437[c - 128];
            bytes += b != 0 ? static_cast<char>(b) : '?';
            continue;
        }
        const unsigned code = kCp437Unicode[c];
        if (code < 0x800) {
            bytes += static_cast<char>(0xC0 | code >> 6);
        } else {
            bytes += static_cast<char>(0xE0 | code >> 12);
            bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        }
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
    return bytes;
}

}  // namespace

int ansi_fg(int dos_color) {
    const int c = dos_color & 15;
    return (c < 8 ? 30 : 90) + kDosToAnsi[c & 7];
}

int ansi_bg(int dos_color) {
    const int c = dos_color & 15;
    return (c < 8 ? 40 : 100) + kDosToAnsi[c & 7];
}

void term_console_direct(const char* text, int fg, int bg) {
    std::string bytes = colour_sequence(fg, bg);
    bytes += text;
    out(bytes);
}

void term_console_stdout(const char* text, int n) {
    std::string bytes = default_colours();
    bytes.append(text, static_cast<std::size_t>(n));
    out(bytes);
}

void term_console_clear(int fg, int bg) {
    if (!ansi()) return;
    // The clear takes the current background (the terminal erases in it).
    std::string bytes = colour_sequence(fg, bg);
    bytes += "\033[2J\033[H";
    out(bytes);
}

void term_console_goto(int column, int row) {
    if (!ansi()) return;
    out("\033[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

bool term_console_read_line(char* buf, int size) {
    // Keys typed ahead begin the line, as under DOS, where the line read takes them from the
    // same keyboard buffer.
    terminal_pump();
    int len = 0;
    Key key;
    while (kbd_pop(&key)) {
        if (key.ascii == 13) {
            buf[len] = '\0';
            if (terminal_input_is_tty()) {
                std::string echo = terminal_text_of_cp437(buf);
                echo += "\n";
                term_console_stdout(echo.data(), static_cast<int>(echo.size()));
            }
            return true;
        }
        if (key.ascii == 8) {
            if (len > 0) --len;
        } else if (key.ascii >= 32 && len < size - 1) {
            buf[len++] = static_cast<char>(key.ascii);
        }
    }
    buf[len] = '\0';
    if (len > 0 && terminal_input_is_tty()) con_cputs(terminal_text_of_cp437(buf).c_str());
    return terminal_read_line(buf, size, len);
}

void term_console_discard_input() { terminal_discard_input(); }
