// The text console of the emulated PC: on the real machine the terminal (ANSI colours and
// cursor moves), on the test machine the 80 x 25 grid and the stdout byte stream.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/machine.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// DOS colour order (black, blue, green, cyan, red, magenta, brown, light grey) to ANSI order
// (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kDosToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct ConsoleState {
    int fg = 7;
    int bg = 0;
    // Colours last sent to the terminal; -1: the terminal's own (after a reset).
    int sent_fg = -1;
    int sent_bg = -1;
};
ConsoleState console;

bool ansi() { return terminal_output_is_tty(); }

void out(const std::string& bytes) {
    std::fflush(stdout);  // anything others wrote through stdio comes first
    terminal_write(bytes.data(), static_cast<int>(bytes.size()));
}

std::string colour_sequence(int fg, int bg) {
    if (!ansi() || (fg == console.sent_fg && bg == console.sent_bg)) return {};
    console.sent_fg = fg;
    console.sent_bg = bg;
    return "\033[0;" + std::to_string(ansi_fg(fg)) + ";" + std::to_string(ansi_bg(bg)) + "m";
}

std::string default_colours() {
    if (!ansi() || (console.sent_fg == -1 && console.sent_bg == -1)) return {};
    console.sent_fg = -1;
    console.sent_bg = -1;
    return "\033[0m";
}

void direct(const char* text) {
    if (machine_is_test()) {
        for (const char* p = text; *p; ++p) {
            tm_grid_put(static_cast<unsigned char>(*p), console.fg, console.bg);
        }
        return;
    }
    std::string bytes = colour_sequence(console.fg, console.bg);
    bytes += text;
    out(bytes);
}

void standard_output(const char* text, int n) {
    if (machine_is_test()) {
        tm_stdout_append(text, n);
        for (int i = 0; i < n; ++i) {
            tm_grid_put(static_cast<unsigned char>(text[i]), -1, 0);
        }
        return;
    }
    std::string bytes = default_colours();
    bytes.append(text, static_cast<std::size_t>(n));
    out(bytes);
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

void console_reset() { console = ConsoleState{}; }

void con_clrscr() {
    if (machine_is_test()) {
        tm_grid_clear(console.bg);
        return;
    }
    if (!ansi()) return;
    // The clear takes the current background (the terminal erases in it).
    std::string bytes = colour_sequence(console.fg, console.bg);
    bytes += "\033[2J\033[H";
    out(bytes);
}

void con_gotoxy(int column, int row) {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
    if (machine_is_test()) {
        tm_grid_goto(column, row);
        return;
    }
    if (!ansi()) return;
    out("\033[" + std::to_string(row) + ";" + std::to_string(column) + "H");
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

int con_printf(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (n < static_cast<int>(sizeof small)) {
        standard_output(small, n);
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        standard_output(big.data(), n);
    }
    va_end(again);
    return n;
}

char* con_gets(char* buf, int size) {
    if (!buf || size <= 0) return nullptr;
    buf[0] = '\0';
    machine_check_quit();
    if (machine_is_test()) {
        const char* line = tm_take_line();
        if (!line) return nullptr;
        const std::string text = std::string(line) + "\n";
        standard_output(text.data(), static_cast<int>(text.size()));
        int len = 0;
        for (const char* p = line; *p && len < size - 1; ++p) buf[len++] = *p;
        buf[len] = '\0';
        return buf;
    }
    // Keys typed ahead begin the line, as under DOS, where the line read takes them from the
    // same keyboard buffer.
    terminal_pump();
    int len = 0;
    Key key;
    while (kbd_pop(&key)) {
        if (key.ascii == 13) {
            buf[len] = '\0';
            if (terminal_input_is_tty()) {
                std::string echo(buf);
                echo += "\n";
                standard_output(echo.data(), static_cast<int>(echo.size()));
            }
            return buf;
        }
        if (key.ascii == 8) {
            if (len > 0) --len;
        } else if (key.ascii >= 32 && len < size - 1) {
            buf[len++] = static_cast<char>(key.ascii);
        }
    }
    buf[len] = '\0';
    if (len > 0 && terminal_input_is_tty()) direct(buf);
    if (!terminal_read_line(buf, size, len)) return nullptr;
    return buf;
}

void con_flushinput() {
    if (!machine_is_test()) terminal_discard_input();
    kbd_clear();
}
