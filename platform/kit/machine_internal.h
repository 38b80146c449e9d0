// Seams between the kit's own files and the backends that run it: the clock's arithmetic and
// the host's clock, the key waits and the terminal byte decoder, the console's reset and the
// quit. Not for the core folders.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/kit/keyboard.h"

// ---- clock ----
// The PC timer: 1193180 / 65536 ticks per second; the BIOS count wraps at midnight.
constexpr std::int32_t kTicksPerDay = 1573040;
std::int64_t ticks_to_us(std::int64_t ticks);  // start of that tick (rounded up)
std::int64_t us_to_ticks(std::int64_t us);     // whole ticks in us
// The host's clocks: monotonic microseconds since the first call, local time of day, and
// calendar seconds.
std::int64_t host_now_us();
std::int64_t host_since_midnight_us();
std::int64_t host_calendar_seconds();
// A wait of the host's: us microseconds (none when negative) for nanosleep and ppoll.
timespec host_timespec_of_us(std::int64_t us);

// ---- the host's character set ----
// The characters of the terminal and the command line: UTF-8 (also in the C and POSIX locales,
// as terminals and a unit's journal are), or those of a locale with another character set
// (de_DE.ISO-8859-1, ja_JP.eucJP), whose bytes from 128 up are looked up in a table.
struct HostCharset {
    bool utf8 = true;
    // A set of one byte a character (Latin-1, not EUC): a UTF-8 character there whole, which
    // such a set spells only as an unlikely pair or three of symbols, is read as UTF-8 all the
    // same. A terminal that speaks UTF-8 under such a locale (ssh from a UTF-8 desktop, a
    // terminal that speaks nothing else), and the --message of a unit file, which is UTF-8.
    bool utf8_too = false;
    // For a byte from 128 up: the code page 437 character it stands for on its own, or -1
    // (none, or only a piece of a character of several bytes).
    short cp437_of_byte[128] = {};
    // For a code page 437 character from 128 up: the byte that stands for it, or 0 (none).
    unsigned char byte_of_cp437[128] = {};
};
const HostCharset& host_charset();
// Takes a character set other than UTF-8: the Unicode each byte from 128 up stands for on its
// own (0 for none), and whether each byte is a character of its own in it. A null table gives
// UTF-8 back.
void host_charset_set(const std::uint32_t* unicode_of_byte, bool single_byte);

// ---- terminal byte decoder (pure) ----
struct TermDecoder {
    unsigned char pending[16] = {};  // an escape sequence read so far
    int length = 0;
    bool swallowing = false;  // an overlong sequence: drop bytes up to its final byte
    bool after_cr = false;    // an LF right after a CR is the same line end
    // A character in UTF-8 being read: its first byte, its code so far, bytes still to come.
    unsigned char utf8_first = 0;
    std::uint32_t utf8_code = 0;
    int utf8_left = 0;
};
// Decodes one byte; writes at most 2 keys to out and returns how many.
int term_decode_byte(TermDecoder* decoder, unsigned char byte, Key* out);
// A lone Escape (or an unfinished sequence) timed out or input ended: returns the key it
// stands for (at most 1), and the decoder is empty again.
int term_decode_flush(TermDecoder* decoder, Key* out);
bool term_decode_pending(const TermDecoder* decoder);

// ---- key waits ----
// A key for a blocking read: false when no key can ever come (then the read gives Enter).
bool kbd_wait(Key* key);
int kbd_free_slots();  // room left in the queue
int kbd_queued();      // keys in the queue
// The yield of a key test in a loop of them on a machine a person uses. A loop that has polled
// this long is waiting for a person (a note's next key) and yields longer: a key from the
// window ends the yield at once, and the loop then costs next to nothing.
inline int key_test_yield_ms_patient(std::int64_t polling_us) {
    constexpr std::int64_t kPatientAfterUs = 250000;
    constexpr int kShortYieldMs = 3;
    constexpr int kPatientYieldMs = 50;
    return polling_us >= kPatientAfterUs ? kPatientYieldMs : kShortYieldMs;
}

// ---- console ----
void console_reset();  // normal colours again (a fresh machine)

// ---- machine ----
void machine_check_quit();                     // runs the quit when one was requested
void machine_request_quit_by_signal(int sig);  // status 128 + sig; safe from a signal handler
bool machine_quitting();                       // the quit is running
