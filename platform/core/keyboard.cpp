// The BIOS-like key queue, the decoder of terminal bytes into (ASCII, scan) keys, and the key
// test and key reads of the kit and the console.
#include "platform/core/keyboard.h"

#include "platform/console.h"
#include "platform/core/display.h"
#include "platform/core/machine_internal.h"
#include "platform/fg.h"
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

constexpr unsigned char kEsc = 27;

// Scan codes of the extended keys the terminal can send.
constexpr unsigned char kScanHome = 71, kScanUp = 72, kScanPgUp = 73, kScanLeft = 75,
                        kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPgDn = 81,
                        kScanInsert = 82, kScanDelete = 83, kScanF1 = 59;

Key ext(unsigned char scan) { return Key{0, scan}; }

// The key of a finished CSI or SS3 sequence (pending holds ESC, '[' or 'O', parameters and the
// final byte); false for a sequence that means no key.
bool sequence_key(const unsigned char* seq, int length, Key* key) {
    const unsigned char intro = seq[1];
    const unsigned char final_byte = seq[length - 1];
    // The first numeric parameter; modifiers after ';' are ignored (Ctrl-Left is Left).
    int param = 0;
    bool has_param = false;
    for (int i = 2; i < length - 1 && seq[i] >= '0' && seq[i] <= '9'; ++i) {
        param = param * 10 + (seq[i] - '0');
        has_param = true;
        if (param > 1000) return false;
    }
    // Linux console F1-F5: ESC [ [ A .. E.
    if (intro == '[' && length == 4 && seq[2] == '[') {
        if (final_byte >= 'A' && final_byte <= 'E') {
            *key = ext(static_cast<unsigned char>(kScanF1 + (final_byte - 'A')));
            return true;
        }
        return false;
    }
    switch (final_byte) {
        case 'A': *key = ext(kScanUp); return true;
        case 'B': *key = ext(kScanDown); return true;
        case 'C': *key = ext(kScanRight); return true;
        case 'D': *key = ext(kScanLeft); return true;
        case 'H': *key = ext(kScanHome); return true;
        case 'F': *key = ext(kScanEnd); return true;
        default: break;
    }
    if (intro == 'O' && final_byte >= 'P' && final_byte <= 'S') {
        *key = ext(static_cast<unsigned char>(kScanF1 + (final_byte - 'P')));
        return true;
    }
    if (intro == '[' && final_byte == '~' && has_param) {
        switch (param) {
            case 1: case 7: *key = ext(kScanHome); return true;
            case 2: *key = ext(kScanInsert); return true;
            case 3: *key = ext(kScanDelete); return true;
            case 4: case 8: *key = ext(kScanEnd); return true;
            case 5: *key = ext(kScanPgUp); return true;
            case 6: *key = ext(kScanPgDn); return true;
            case 11: case 12: case 13: case 14: case 15:
                *key = ext(static_cast<unsigned char>(kScanF1 + (param - 11)));
                return true;
            case 17: case 18: case 19: case 20: case 21:
                *key = ext(static_cast<unsigned char>(kScanF1 + 5 + (param - 17)));
                return true;
            default: return false;
        }
    }
    return false;
}

// A byte outside any sequence.
Key plain_key(unsigned char byte) {
    switch (byte) {
        case '\r':
        case '\n': return Key{13, 0};
        case 127:
        case 8: return Key{8, 0};
        default: return Key{byte, 0};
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
}

int kbd_free_slots() { return kQueueKeys - queue.count; }

int term_decode_byte(TermDecoder* d, unsigned char byte, Key* out) {
    if (d->swallowing) {
        if (byte >= 0x40 && byte <= 0x7E) d->swallowing = false;
        return 0;
    }
    if (d->length == 0) {
        const bool lf_after_cr = d->after_cr && byte == '\n';
        d->after_cr = byte == '\r';
        if (lf_after_cr) return 0;
        if (byte == kEsc) {
            d->pending[d->length++] = byte;
            return 0;
        }
        out[0] = plain_key(byte);
        return 1;
    }
    if (d->length == 1) {
        if (byte == '[' || byte == 'O') {
            d->pending[d->length++] = byte;
            return 0;
        }
        // Escape followed by anything else was Escape pressed alone, then that key.
        d->length = 0;
        out[0] = Key{kEsc, 0};
        int n = 1;
        if (byte == kEsc) {
            d->pending[d->length++] = byte;
        } else {
            d->after_cr = byte == '\r';
            out[n++] = plain_key(byte);
        }
        return n;
    }
    d->after_cr = false;
    const unsigned char intro = d->pending[1];
    const bool linux_fkey = intro == '[' && d->length >= 3 && d->pending[2] == '[';
    if (intro == '[' && d->length == 2 && byte == '[') {
        d->pending[d->length++] = byte;
        return 0;
    }
    const bool is_final = intro == 'O' || linux_fkey || (byte >= 0x40 && byte <= 0x7E);
    if (!is_final) {
        if (byte < 0x20 || byte > 0x7E) {
            // Not a sequence after all: it is dropped, the byte counts on its own.
            d->length = 0;
            d->after_cr = byte == '\r';
            out[0] = plain_key(byte);
            return 1;
        }
        if (d->length == static_cast<int>(sizeof d->pending)) {
            d->length = 0;
            d->swallowing = true;
            return 0;
        }
        d->pending[d->length++] = byte;
        return 0;
    }
    if (d->length == static_cast<int>(sizeof d->pending)) {
        d->length = 0;
        return 0;
    }
    d->pending[d->length++] = byte;
    Key key;
    const bool known = sequence_key(d->pending, d->length, &key);
    d->length = 0;
    if (!known) return 0;
    out[0] = key;
    return 1;
}

int term_decode_flush(TermDecoder* d, Key* out) {
    d->swallowing = false;
    if (d->length == 0) return 0;
    int n = 0;
    out[n++] = Key{kEsc, 0};
    // "ESC [" or "ESC O" left unfinished: Escape, then the bracket or letter typed after it.
    if (d->length == 2) out[n++] = plain_key(d->pending[1]);
    d->length = 0;
    return n;
}

bool term_decode_pending(const TermDecoder* d) { return d->length > 0 || d->swallowing; }

bool kbd_wait(Key* key) {
    for (;;) {
        machine_pump(0);
        if (kbd_pop(key)) return true;
        if (machine_is_test()) {
            std::int64_t tick = 0;
            if (!tm_next_due_tick(&tick)) {
                tm_count_starved();
                return false;
            }
            tm_jump_to_tick(tick);
            continue;
        }
        if (!display_is_open() && terminal_input_ended()) return false;
        machine_pump(50);
    }
}

int con_kbhit() {
    machine_pump(0);
    if (pending_scan >= 0 || kbd_peek(nullptr)) return 1;
    // Nothing waiting: yield a little, so a loop of key tests costs almost nothing.
    machine_pump(machine_is_test() ? 1 : 3);
    return kbd_peek(nullptr) ? 1 : 0;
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
