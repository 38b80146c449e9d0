// The terminal the program runs in, as the real machine's console and keyboard: raw mode for
// key reads, canonical mode with echo for line input, and the old modes back on every way out.
#include "platform/term/terminal.h"

#include <langinfo.h>
#include <linux/kd.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/machine.h"

namespace {

// A lone Escape is told from the start of a key's sequence by the silence after it.
constexpr std::int64_t kEscapeAloneUs = 50000;

// Written by terminal_start before any signal handler is installed; read by the handlers.
termios saved_modes{};
volatile bool modes_saved = false;
bool started = false;
bool input_tty = false;
bool output_tty = false;
// The output terminal takes ANSI colour and cursor sequences: any but TERM=dumb (an editor's
// shell window, a serial line), which shows them as text.
bool output_ansi = false;
bool input_ended = false;
TermDecoder decoder;
std::int64_t pending_since_us = 0;
// A look at the terminal right after one that found nothing finds nothing a person could have
// typed meanwhile, and a wake-up of the board pumps several times: within this span its pumps
// do not look again. A wait on the terminal ends the span.
constexpr std::int64_t kLookAgainUs = 2000;
std::int64_t found_nothing_us = 0;  // when a look last found nothing; 0: look at the next pump

// Reset of colours and a visible cursor, written when the terminal is given back.
constexpr char kResetSequence[] = "\033[0m\033[?25h";

// The character set of the locale the program was started in (LC_ALL, LC_CTYPE, LANG), for
// the terminal's bytes and the command line's. UTF-8 unless the locale names another set than
// UTF-8 or ASCII: the C and POSIX locales (ASCII) are what a unit or a bare `env -i` start gets
// on a terminal that speaks UTF-8. The program's own locale stays "C".
void take_locale_charset() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return;  // a locale not on the system: as C
    const char* set = nl_langinfo_l(CODESET, locale);
    if (set != nullptr && std::strcmp(set, "UTF-8") != 0 &&
        std::strcmp(set, "ANSI_X3.4-1968") != 0) {
        // Each byte from 128 up on its own: a character of a single-byte set, or a piece of
        // one of several bytes (EUC), which stands for nothing alone.
        std::uint32_t unicode[128] = {};
        bool single_byte = true;
        const locale_t before = uselocale(locale);
        for (int b = 0; b < 128; ++b) {
            const char byte = static_cast<char>(128 + b);
            std::mbstate_t state{};
            wchar_t wide = 0;
            const std::size_t got = std::mbrtowc(&wide, &byte, 1, &state);
            if (got == 1) unicode[b] = static_cast<std::uint32_t>(wide);
            if (got == static_cast<std::size_t>(-2)) single_byte = false;
        }
        uselocale(before);
        host_charset_set(unicode, single_byte);
    }
    freelocale(locale);
}

termios raw_modes(const termios& old) {
    termios raw = old;
    // No echo, no line editing, no signals from keys (Ctrl-C is a key), no flow control, CR
    // as it comes; output processing stays on so "\n" is CR LF.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Line input: the terminal's own editing and echo, still without signals from keys. Ctrl-D is
// no end of input there either: it comes as a control byte, which the line leaves out, as the
// DOS line input did; taken as the end, it left the terminal without keys for the rest of the
// run.
termios line_modes(const termios& old) {
    termios line = old;
    line.c_lflag |= ECHO | ICANON;
    line.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    line.c_iflag |= ICRNL;
    line.c_cc[VEOF] = _POSIX_VDISABLE;
    return line;
}

volatile std::sig_atomic_t reading_line = 0;

// Async-signal-safe: the modes of the program's present state.
void apply_program_modes() {
    if (!modes_saved) return;
    const termios modes = reading_line ? line_modes(saved_modes) : raw_modes(saved_modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

void push_keys(const Key* keys, int n) {
    for (int i = 0; i < n; ++i) kbd_push(keys[i]);
}

void flush_decoder() {
    Key keys[2];
    push_keys(keys, term_decode_flush(&decoder, keys));
}

// A console (tty1 …) held in graphics mode belongs to a display server started on it: a kiosk
// compositor such as cage, sway or labwc, or X from startx. While it runs nothing typed reaches
// the console and nothing written to it shows; the keys come through the window only.
bool console_held_for_graphics() {
    int mode = KD_TEXT;
    return ioctl(STDIN_FILENO, KDGETMODE, &mode) == 0 && mode == KD_GRAPHICS;
}

}  // namespace

void terminal_start() {
    if (started) return;
    started = true;
    take_locale_charset();
    input_tty = isatty(STDIN_FILENO) == 1;
    output_tty = isatty(STDOUT_FILENO) == 1;
    const char* term = std::getenv("TERM");
    output_ansi = output_tty && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    if (input_tty && tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        // Started in the background of a shell: the terminal belongs to the shell. Its modes
        // are left alone and no key is read from it (that would stop the program).
        input_tty = false;
        input_ended = true;
        return;
    }
    if (input_tty && console_held_for_graphics()) {
        // As with no terminal at all: a question or a key asked for there could never be
        // answered (the board would wait for ever behind the compositor's screen), so the
        // greeting and the replay go on at once, as under the unit. Its modes are left alone.
        input_tty = false;
        input_ended = true;
        return;
    }
    if (input_tty && tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
        modes_saved = true;
        apply_program_modes();
    }
}

bool terminal_wait_writable(int fd, int ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + ms;
    for (;;) {
        pollfd out{fd, POLLOUT, 0};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = end_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        const int got = poll(&out, 1, left > 0 ? static_cast<int>(left) : 0);
        if (got > 0) return (out.revents & POLLOUT) != 0;
        if (got == 0 || errno != EINTR || left <= 0) return false;
    }
}

void terminal_restore() {
    if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    // Not on a terminal that takes nothing (stopped, its reader frozen): the program would never
    // end, nor stop.
    if (output_ansi && terminal_wait_writable(STDOUT_FILENO, 1000)) {
        if (::write(STDOUT_FILENO, kResetSequence, sizeof kResetSequence - 1) < 0) {
        }
    }
}

void terminal_resume() {
    // Continued in the background: the terminal is the shell's until brought to the front.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    apply_program_modes();
}

bool terminal_input_is_tty() { return input_tty; }
bool terminal_output_is_tty() { return output_tty; }
bool terminal_output_is_ansi() { return output_ansi; }
bool terminal_output_adds_cr() {
    termios modes{};
    if (!output_tty || tcgetattr(STDOUT_FILENO, &modes) != 0) return false;
    return (modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0;
}
bool terminal_input_ended() {
    if (!started) return true;
    return input_ended && !term_decode_pending(&decoder);
}

namespace {

void pump(bool unless_just_looked) {
    if (!started) return;
    const std::int64_t now_us = host_now_us();
    const bool look =
        !unless_just_looked || found_nothing_us == 0 || now_us - found_nothing_us >= kLookAgainUs;
    while (look && !input_ended) {
        // Only as many bytes as the queue can take: the rest waits in the terminal's buffer
        // instead of being dropped (a sequence never gives more keys than bytes).
        const int room = kbd_free_slots();
        if (room <= 0) {
            // The rest of a sequence may wait in the terminal: its time runs from when there
            // is room to read it.
            if (term_decode_pending(&decoder)) pending_since_us = machine_now_us();
            return;
        }
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0) {
            found_nothing_us = now_us;
            break;
        }
        if ((fd.revents & POLLIN) == 0) {
            if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) input_ended = true;
            break;
        }
        unsigned char bytes[64];
        const int want = room < static_cast<int>(sizeof bytes) ? room : sizeof bytes;
        const ssize_t n = ::read(STDIN_FILENO, bytes, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) {
                machine_check_quit();
                continue;
            }
            if (errno == EAGAIN) break;
            input_ended = true;
            break;
        }
        if (n == 0) {
            input_ended = true;  // poll said readable: end of file, or the terminal hung up
            break;
        }
        // An Escape that stood alone for its time before these bytes came (the board was busy
        // meanwhile) is the Escape key, not the start of their sequence or Alt with them. A
        // sequence begun already takes its rest.
        if (decoder.length == 1 && machine_now_us() - pending_since_us >= kEscapeAloneUs) {
            flush_decoder();
        }
        for (ssize_t i = 0; i < n; ++i) {
            Key keys[2];
            push_keys(keys, term_decode_byte(&decoder, bytes[i], keys));
        }
        if (term_decode_pending(&decoder)) pending_since_us = machine_now_us();
    }
    if (term_decode_pending(&decoder) &&
        (input_ended || machine_now_us() - pending_since_us >= kEscapeAloneUs)) {
        flush_decoder();
    }
}

}  // namespace

void terminal_pump() { pump(false); }

void terminal_pump_if_due() { pump(true); }

int terminal_wait_source(std::int64_t* timeout_us) {
    if (!started) return -1;
    if (term_decode_pending(&decoder)) {
        const std::int64_t left_us = kEscapeAloneUs - (machine_now_us() - pending_since_us);
        *timeout_us = std::clamp<std::int64_t>(left_us, 1, *timeout_us);
    }
    return input_ended || kbd_free_slots() <= 0 ? -1 : STDIN_FILENO;
}

void terminal_waited(int revents) {
    // What came during the wait is read at once; after nothing, the wait was the look.
    found_nothing_us = revents == 0 ? host_now_us() : 0;
}

void terminal_wait(std::int64_t timeout_us) {
    if (timeout_us <= 0) return;
    const int fd = terminal_wait_source(&timeout_us);
    const timespec timeout = host_timespec_of_us(timeout_us);
    if (fd < 0) {
        nanosleep(&timeout, nullptr);
        return;
    }
    pollfd input{fd, POLLIN, 0};
    terminal_waited(ppoll(&input, 1, &timeout, nullptr) < 0 ? -1 : input.revents);
}

void terminal_discard_input() {
    if (!started) return;
    if (input_tty) tcflush(STDIN_FILENO, TCIFLUSH);
    decoder = TermDecoder{};
}

bool terminal_read_line(char* buf, int size, int len) {
    if (!started || size <= 0) return false;
    flush_decoder();
    // Keys typed ahead before the end of the input are the last line, as when the read below
    // meets the end.
    if (input_ended) {
        buf[len] = '\0';
        return len > 0;
    }
    reading_line = 1;
    apply_program_modes();
    bool got_line = false;
    bool any = len > 0;
    // Only characters go into the line, as they did from the DOS line input: the bytes of an
    // arrow or function key, Escape and other control keys are left out.
    TermDecoder line_decoder;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n < 0) {
            if (errno == EINTR) {
                // A quit ends the program here; its exit handlers give the modes back.
                machine_check_quit();
                continue;
            }
            input_ended = true;
            break;
        }
        if (n == 0) {
            input_ended = true;
            break;
        }
        any = true;
        if (byte == '\n') {
            got_line = true;
            break;
        }
        Key keys[2];
        const int n_keys = term_decode_byte(&line_decoder, byte, keys);
        for (int i = 0; i < n_keys; ++i) {
            const unsigned char c = keys[i].ascii;
            if (c >= 32 && c != 127 && len < size - 1) buf[len++] = static_cast<char>(c);
        }
    }
    buf[len] = '\0';
    reading_line = 0;
    apply_program_modes();
    return got_line || any;
}

void terminal_write(const char* bytes, int n) {
    while (n > 0) {
        const ssize_t done = ::write(STDOUT_FILENO, bytes, static_cast<std::size_t>(n));
        if (done < 0 && errno == EINTR) {
            // A terminal that takes nothing (stopped, or a reader that stopped reading) holds
            // the write: a quit from outside still ends the program here, also when the signal
            // cut the write short instead (below).
            machine_check_quit();
            continue;
        }
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Output made non-blocking by another program that shares it: the rest goes once
            // it takes more, as a blocking write would wait, instead of being dropped.
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&out, 1, -1) < 0 && errno == EINTR) machine_check_quit();
            if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
            continue;
        }
        if (done <= 0) return;
        bytes += done;
        n -= static_cast<int>(done);
        if (n > 0) machine_check_quit();
    }
}
