// The BIOS-like key queue, the decoder of terminal bytes into (ASCII, scan) keys, and the key
// test and key reads of the kit and the console.
#include "platform/kit/keyboard.h"

#include <cstdint>
#include <iterator>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/kit/backend.h"
#include "platform/kit/cp437.h"
#include "platform/kit/machine_internal.h"
#include "platform/machine.h"

namespace {

// Like the BIOS buffer: a fixed ring; a key typed into a full buffer is dropped.
constexpr int kQueueKeys = 64;
struct KeyQueue {
    Key keys[kQueueKeys] = {};
    int head = 0;
    int count = 0;
};
KeyQueue queue;

// con_getch hands out an extended key in two reads: 0, then its scan code.
int pending_scan = -1;

// When the key test last found nothing: a test less than this later is part of a polling
// loop.
constexpr std::int64_t kBackToBackUs = 1000;
std::int64_t last_empty_test_us = -kBackToBackUs;
// Since when the key tests have come back to back without a key; -1: not polling.
std::int64_t polling_since_us = -1;

constexpr unsigned char kEsc = 27;

// Scan codes of the extended keys the terminal can send.
constexpr unsigned char kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                        kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPgDn = 81,
                        kScanInsert = 82, kScanDelete = 83, kScanF1 = 59;

// Final byte of "ESC [ ..." or "ESC O ..." to its key.
struct FinalKey {
    unsigned char final_byte;
    unsigned char scan;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', kScanUp},   {'B', kScanDown}, {'C', kScanRight},
    {'D', kScanLeft}, {'H', kScanHome}, {'F', kScanEnd},
};
// SS3 F1-F4: "ESC O P" .. "ESC O S".
constexpr FinalKey kSs3Keys[] = {
    {'P', kScanF1}, {'Q', kScanF1 + 1}, {'R', kScanF1 + 2}, {'S', kScanF1 + 3}};
// F11, F12 and Shift-Tab, as the window gives them.
constexpr unsigned char kScanF11 = 133, kScanF12 = 134, kScanBackTab = 15;
// "ESC [ n ~" to its key; 0: none. F1-F5 are 11-15, F6-F10 are 17-21, F11-F12 23-24.
constexpr unsigned char kTildeKeys[25] = {
    0,           kScanHome,   kScanInsert, kScanDelete, kScanEnd,    kScanPgUp,   kScanPgDn,
    kScanHome,   kScanEnd,    0,           0,           kScanF1,     kScanF1 + 1, kScanF1 + 2,
    kScanF1 + 3, kScanF1 + 4, 0,           kScanF1 + 5, kScanF1 + 6, kScanF1 + 7, kScanF1 + 8,
    kScanF1 + 9, 0,           kScanF11,    kScanF12};

Key ext(unsigned char scan) { return Key{0, scan}; }

bool find_final(const FinalKey* table, int n, unsigned char final_byte, Key* key) {
    for (int i = 0; i < n; ++i) {
        if (table[i].final_byte == final_byte) {
            *key = ext(table[i].scan);
            return true;
        }
    }
    return false;
}

// The key of a finished CSI or SS3 sequence (seq holds ESC, '[' or 'O', parameters and the
// final byte); false for a sequence that means no key.
bool sequence_key(const unsigned char* seq, int length, Key* key) {
    const unsigned char intro = seq[1];
    const unsigned char final_byte = seq[length - 1];
    // Linux console F1-F5: ESC [ [ A .. E.
    if (intro == '[' && length == 4 && seq[2] == '[') {
        if (final_byte < 'A' || final_byte > 'E') return false;
        *key = ext(static_cast<unsigned char>(kScanF1 + (final_byte - 'A')));
        return true;
    }
    if (intro == '[' && length == 3 && final_byte == 'Z') {
        *key = ext(kScanBackTab);
        return true;
    }
    if (find_final(kFinalKeys, std::size(kFinalKeys), final_byte, key)) return true;
    if (intro == 'O') return find_final(kSs3Keys, std::size(kSs3Keys), final_byte, key);
    if (final_byte != '~') return false;
    // The first numeric parameter; modifiers after ';' are ignored.
    int param = 0;
    int digits = 0;
    for (int i = 2; i < length - 1 && seq[i] >= '0' && seq[i] <= '9' && digits < 3; ++i) {
        param = param * 10 + (seq[i] - '0');
        ++digits;
    }
    if (digits == 0 || param >= static_cast<int>(std::size(kTildeKeys)) || kTildeKeys[param] == 0)
        return false;
    *key = ext(kTildeKeys[param]);
    return true;
}

// A byte outside any sequence.
Key plain_key(unsigned char byte) {
    switch (byte) {
        case '\r':
        case '\n':
            return Key{13, 0};
        case 127:
        case 8:
            return Key{8, 0};
        default:
            return Key{byte, 0};
    }
}

}  // namespace

void kbd_push(Key key) {
    if (queue.count == kQueueKeys) return;
    queue.keys[(queue.head + queue.count) % kQueueKeys] = key;
    ++queue.count;
}

bool kbd_peek(Key* key) {
    if (queue.count == 0) return false;
    if (key) *key = queue.keys[queue.head];
    return true;
}

bool kbd_pop(Key* key) {
    if (queue.count == 0) return false;
    if (key) *key = queue.keys[queue.head];
    queue.head = (queue.head + 1) % kQueueKeys;
    --queue.count;
    return true;
}

void kbd_clear() {
    queue = KeyQueue{};
    pending_scan = -1;
    last_empty_test_us = -kBackToBackUs;
    polling_since_us = -1;
}

int kbd_free_slots() { return kQueueKeys - queue.count; }
int kbd_queued() { return queue.count; }

// Adds a byte to the sequence being read; false when it is full.
static bool append(TermDecoder* d, unsigned char byte) {
    if (d->length < 0 || d->length >= static_cast<int>(sizeof d->pending)) return false;
    d->pending[d->length] = byte;
    ++d->length;
    return true;
}

// A byte that begins no UTF-8 character whole: a key of its own, in the host's character set
// (none for a character the code page lacks, or a piece of one of several bytes).
static int lone_byte(unsigned char byte, Key* out) {
    if (byte < 128 || host_charset().utf8) {
        *out = plain_key(byte);
        return 1;
    }
    const int code = host_charset().cp437_of_byte[byte - 128];
    if (code < 0) return 0;
    *out = Key{static_cast<unsigned char>(code), 0};
    return 1;
}

// A byte outside an escape sequence; at most 2 keys (the first byte of a broken character,
// then this one).
static int outside_sequence(TermDecoder* d, unsigned char byte, Key* out) {
    int n = 0;
    if (d->utf8_left > 0) {
        if (byte >= 0x80 && byte <= 0xBF) {
            d->utf8_code = d->utf8_code << 6 | (byte & 0x3Fu);
            if (--d->utf8_left > 0) return 0;
            // One key, as the DOS keyboard gave it: its code page 437 code, or no key at all
            // for a character the code page lacks (as the window drops it).
            const int code = cp437_of_unicode(d->utf8_code);
            if (code < 0) return 0;
            out[0] = Key{static_cast<unsigned char>(code), 0};
            return 1;
        }
        // No UTF-8 after all (a terminal in another character set): the first byte counts on
        // its own.
        d->utf8_left = 0;
        n += lone_byte(d->utf8_first, out + n);
    }
    const bool lf_after_cr = d->after_cr && byte == '\n';
    d->after_cr = byte == '\r';
    if (lf_after_cr) return n;
    if (byte >= 128 && !host_charset().utf8 &&
        !(host_charset().utf8_too && utf8_following(byte) > 0)) {
        // A terminal in another character set: the code page character of the byte, or no
        // key (a character the code page lacks, a piece of one of several bytes).
        return n + lone_byte(byte, out + n);
    }
    if (byte == kEsc) {
        d->pending[d->length++] = byte;
        return n;
    }
    if (const int following = utf8_following(byte); following > 0) {
        d->utf8_first = byte;
        d->utf8_code = byte & (0x3Fu >> following);
        d->utf8_left = following;
        return n;
    }
    out[n++] = plain_key(byte);
    return n;
}

int term_decode_byte(TermDecoder* d, unsigned char byte, Key* out) {
    if (d->swallowing) {
        if (byte >= 0x40 && byte <= 0x7E) d->swallowing = false;
        return 0;
    }
    if (d->length == 0) return outside_sequence(d, byte, out);
    if (d->length == 1) {
        if (byte == '[' || byte == 'O') {
            d->pending[d->length++] = byte;
            return 0;
        }
        d->length = 0;
        // A character right behind the Escape is Alt with that key: the terminal sends Alt+X
        // as Escape and the X. It is that key, as the window gives it; taken as Escape and the
        // key, it closed a note being typed and the key then ended the run.
        if (byte >= 0x20 && byte <= 0x7E) {
            out[0] = plain_key(byte);
            return 1;
        }
        // Escape followed by a control key was Escape pressed alone, then that key.
        out[0] = Key{kEsc, 0};
        return 1 + outside_sequence(d, byte, out + 1);
    }
    d->after_cr = false;
    const unsigned char intro = d->pending[1];
    const bool linux_fkey = intro == '[' && d->length >= 3 && d->pending[2] == '[';
    if (intro == '[' && d->length == 2 && byte == '[') {
        d->pending[d->length++] = byte;
        return 0;
    }
    const bool printable = byte >= 0x20 && byte <= 0x7E;
    const bool is_final =
        ((intro == 'O' || linux_fkey) && printable) || (byte >= 0x40 && byte <= 0x7E);
    if (!is_final) {
        if (!printable) {
            // Not a sequence after all: it is dropped, the byte counts on its own.
            d->length = 0;
            return outside_sequence(d, byte, out);
        }
        if (!append(d, byte)) {
            d->length = 0;
            d->swallowing = true;
        }
        return 0;
    }
    if (!append(d, byte)) {
        d->length = 0;
        return 0;
    }
    Key key;
    const bool known = sequence_key(d->pending, d->length, &key);
    d->length = 0;
    if (!known) return 0;
    out[0] = key;
    return 1;
}

int term_decode_flush(TermDecoder* d, Key* out) {
    d->swallowing = false;
    if (d->utf8_left > 0) {
        // The start of a character that never came whole: that byte on its own.
        d->utf8_left = 0;
        return lone_byte(d->utf8_first, out);
    }
    if (d->length == 0) return 0;
    // "ESC [" or "ESC O" left unfinished is Alt with the bracket or the letter: that key, as
    // Alt with any other character.
    out[0] = d->length == 2 ? plain_key(d->pending[1]) : Key{kEsc, 0};
    d->length = 0;
    return 1;
}

bool term_decode_pending(const TermDecoder* d) {
    return d->length > 0 || d->swallowing || d->utf8_left > 0;
}

bool kbd_wait(Key* key) {
    for (;;) {
        machine_pump(0);
        if (kbd_pop(key)) return true;
        if (!machine().await_key()) return false;
    }
}

int con_kbhit() {
    machine_pump(0);
    if (pending_scan >= 0 || kbd_peek(nullptr)) {
        polling_since_us = -1;
        return 1;
    }
    // Nothing waiting. A loop of key tests back to back yields a little on each test, so it
    // costs almost nothing; a test between other steps (a song's tones) adds no pause, as
    // the DOS key test did not.
    const std::int64_t now_us = machine_now_us();
    if (now_us - last_empty_test_us < kBackToBackUs) {
        if (polling_since_us < 0) polling_since_us = now_us;
        machine_pump(machine().key_test_yield_ms(now_us - polling_since_us));
    } else {
        polling_since_us = -1;
    }
    last_empty_test_us = machine_now_us();
    if (!kbd_peek(nullptr)) return 0;
    polling_since_us = -1;
    return 1;
}

int con_getch() {
    if (pending_scan >= 0) {
        const int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    Key key;
    // No key can ever come: the read answers Enter, as if the owner pressed it.
    if (!kbd_wait(&key)) return 13;
    if (key.ascii == 0) {
        pending_scan = key.scan;
        return 0;
    }
    return key.ascii;
}

void fg_getkey(unsigned char* key, unsigned char* aux) {
    Key k;
    if (pending_scan >= 0) {
        k = Key{0, static_cast<unsigned char>(pending_scan)};
        pending_scan = -1;
    } else if (!kbd_wait(&k)) {
        k = Key{13, 0};
    }
    if (key) *key = k.ascii;
    if (aux) *aux = k.ascii == 0 ? k.scan : 0;
}
