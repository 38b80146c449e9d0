// The test machine: a virtual clock that waits and idle polls advance, a script of keys due
// at given ticks, scripted lines, and the console as an 80 x 25 grid plus the stdout bytes.
#include "platform/test/testmachine.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/kit/screen.h"
#include "platform/machine.h"
#include "platform/soundkit.h"

#if __has_include("platform/kit/png.h")
#include "platform/kit/png.h"
#define MARVILON_HAVE_PNG 1
#endif

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Cell {
    char ch = ' ';
    unsigned char fg = 7;
    unsigned char bg = 0;
};

struct ScriptKey {
    Key key;
    std::int64_t at_tick = -1;  // unwrapped ticks; -1: due at once
};

struct TestMachine {
    TmOptions options;
    std::int64_t now_us = 0;    // virtual time since tm_start
    std::int64_t start_us = 0;  // the start tick, as microseconds since the virtual midnight
    std::vector<ScriptKey> script;
    std::size_t next_key = 0;
    std::deque<std::string> lines;
    std::string taken_line;
    int starved_reads = 0;
    std::string stdout_bytes;
    Cell grid[kRows][kColumns] = {};
    int cursor_column = 1;
    int cursor_row = 1;
    int window_opens = 0;
    std::uint32_t seen_mode_changes = 0;
};

std::unique_ptr<TestMachine> machine;
const TmOptions default_options{};

void scroll_up(int bg) {
    for (int r = 0; r + 1 < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) machine->grid[r][c] = machine->grid[r + 1][c];
    }
    for (int c = 0; c < kColumns; ++c) {
        machine->grid[kRows - 1][c] = Cell{' ', 7, static_cast<unsigned char>(bg)};
    }
}

void line_feed(int bg) {
    if (machine->cursor_row == kRows) {
        scroll_up(bg);
    } else {
        ++machine->cursor_row;
    }
}

bool in_grid(int column, int row) {
    return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}

}  // namespace

void tm_start(const TmOptions& options) {
    // A sound kit left running by an earlier test stops on the old clock, before the new
    // machine's clock starts at 0.
    if (machine) CloseWorx();
    machine = std::make_unique<TestMachine>();
    machine->options = options;
    std::int64_t start = options.start_tick;
    if (start < 0) start = 0;
    machine->start_us = ticks_to_us(start);
    machine_select_test(true);
    kbd_clear();
    console_reset();
    screen_reset();
    machine->seen_mode_changes = screen_mode_changes();
}

void tm_stop() {
    if (!machine) return;
    CloseWorx();
    machine_select_test(false);
    kbd_clear();
    machine.reset();
}

bool tm_active() { return machine != nullptr && machine_is_test(); }
const TmOptions& tm_options() { return machine ? machine->options : default_options; }

// ---- clock ----

std::int64_t tm_now_us() { return machine ? machine->now_us : 0; }

void tm_idle_us(std::int64_t us) {
    if (machine && us > 0) machine->now_us += us;
}

std::int64_t tm_unwrapped_ticks() {
    return machine ? us_to_ticks(machine->start_us + machine->now_us) : 0;
}

void tm_jump_to_tick(std::int64_t tick) {
    if (!machine) return;
    const std::int64_t target_us = ticks_to_us(tick) - machine->start_us;
    if (target_us > machine->now_us) machine->now_us = target_us;
    tm_release_due_keys();
}

std::int32_t tm_ticks() { return static_cast<std::int32_t>(tm_unwrapped_ticks()); }

void tm_advance_ticks(std::int32_t ticks) {
    if (ticks > 0) tm_jump_to_tick(tm_unwrapped_ticks() + ticks);
}

// ---- keys ----

void tm_key(int ascii, int scan, std::int32_t at_tick) {
    if (!machine) return;
    ScriptKey k;
    k.key = Key{static_cast<unsigned char>(ascii), static_cast<unsigned char>(scan)};
    k.at_tick = at_tick;
    machine->script.push_back(k);
}

void tm_type(const char* text, std::int32_t at_tick) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        const int ascii = *p == '\n' ? 13 : static_cast<unsigned char>(*p);
        tm_key(ascii, 0, at_tick);
    }
}

void tm_line(const char* line) {
    if (machine) machine->lines.emplace_back(line ? line : "");
}

int tm_keys_left() {
    if (!machine) return 0;
    // Keys already typed into the queue but not read count too.
    const int queued = kbd_queued();
    return static_cast<int>(machine->script.size() - machine->next_key) + queued;
}

int tm_starved_reads() { return machine ? machine->starved_reads : 0; }
void tm_count_starved() {
    if (machine) ++machine->starved_reads;
}

void tm_release_due_keys() {
    if (!machine) return;
    const std::int64_t now = tm_unwrapped_ticks();
    // Only into room in the queue: a scripted key is never dropped.
    while (machine->next_key < machine->script.size() && kbd_free_slots() > 0) {
        const ScriptKey& k = machine->script[machine->next_key];
        if (k.at_tick >= 0 && k.at_tick > now) break;
        kbd_push(k.key);
        ++machine->next_key;
    }
}

bool tm_next_due_tick(std::int64_t* tick) {
    if (!machine || machine->next_key >= machine->script.size()) return false;
    const std::int64_t at = machine->script[machine->next_key].at_tick;
    *tick = at < 0 ? tm_unwrapped_ticks() : at;
    return true;
}

const char* tm_take_line() {
    if (!machine || machine->lines.empty()) return nullptr;
    machine->taken_line = machine->lines.front();
    machine->lines.pop_front();
    return machine->taken_line.c_str();
}

// ---- screen ----

void tm_note_screen() {
    if (!machine) return;
    const std::uint32_t changes = screen_mode_changes();
    if (changes != machine->seen_mode_changes) {
        machine->seen_mode_changes = changes;
        if (screen_is_graphics()) ++machine->window_opens;
    }
}

int tm_width() { return screen_width(); }
int tm_height() { return screen_height(); }
const unsigned char* tm_framebuffer() { return screen_pixels(); }

unsigned char tm_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= screen_width() || y >= screen_height()) return 0;
    const unsigned char* pixels = screen_pixels();
    return pixels ? pixels[static_cast<std::size_t>(y) * screen_width() + x] : 0;
}

const unsigned char* tm_palette() { return screen_palette(); }

bool tm_dump_png(const char* path) {
#ifdef MARVILON_HAVE_PNG
    if (!path || !screen_pixels()) return false;
    return png_write_indexed(path, screen_width(), screen_height(), screen_pixels(),
                             screen_palette());
#else
    (void)path;
    return false;
#endif
}

int tm_window_opens() {
    tm_note_screen();
    return machine ? machine->window_opens : 0;
}

// ---- console ----

void tm_grid_reset() {
    if (!machine) return;
    for (auto& row : machine->grid) {
        for (auto& cell : row) cell = Cell{};
    }
    machine->cursor_column = 1;
    machine->cursor_row = 1;
}

void tm_grid_clear(int bg) {
    if (!machine) return;
    for (auto& row : machine->grid) {
        for (auto& cell : row) cell = Cell{' ', 7, static_cast<unsigned char>(bg & 15)};
    }
    machine->cursor_column = 1;
    machine->cursor_row = 1;
}

void tm_grid_goto(int column, int row) {
    if (!machine || !in_grid(column, row)) return;
    machine->cursor_column = column;
    machine->cursor_row = row;
}

void tm_grid_put(int ch, int fg, int bg) {
    if (!machine) return;
    // Standard output (fg < 0) keeps the colours already in the cells, like the BIOS
    // teletype; its scrolled-in lines take the normal colours.
    const int fill_bg = fg < 0 ? 0 : bg;
    switch (ch) {
        case '\r':
            machine->cursor_column = 1;
            return;
        case '\n':
            machine->cursor_column = 1;
            line_feed(fill_bg);
            return;
        case '\t':
            // A tab moves the cursor to the next multiple of 8 without painting, as on a
            // terminal.
            machine->cursor_column = ((machine->cursor_column - 1) / 8 + 1) * 8 + 1;
            if (machine->cursor_column > kColumns) {
                machine->cursor_column = 1;
                line_feed(fill_bg);
            }
            return;
        case '\b':
            if (machine->cursor_column > 1) --machine->cursor_column;
            return;
        case '\a':
            return;
        default:
            break;
    }
    Cell& cell = machine->grid[machine->cursor_row - 1][machine->cursor_column - 1];
    cell.ch = static_cast<char>(ch);
    if (fg >= 0) {
        cell.fg = static_cast<unsigned char>(fg & 15);
        cell.bg = static_cast<unsigned char>(bg & 15);
    }
    if (++machine->cursor_column > kColumns) {
        machine->cursor_column = 1;
        line_feed(fill_bg);
    }
}

void tm_stdout_append(const char* bytes, int n) {
    if (machine && n > 0) machine->stdout_bytes.append(bytes, static_cast<std::size_t>(n));
}

const std::string& tm_stdout() {
    static const std::string empty;
    return machine ? machine->stdout_bytes : empty;
}

void tm_clear_stdout() {
    if (machine) machine->stdout_bytes.clear();
}

char tm_text_char(int column, int row) {
    return machine && in_grid(column, row) ? machine->grid[row - 1][column - 1].ch : ' ';
}

int tm_text_fg(int column, int row) {
    return machine && in_grid(column, row) ? machine->grid[row - 1][column - 1].fg : 7;
}

int tm_text_bg(int column, int row) {
    return machine && in_grid(column, row) ? machine->grid[row - 1][column - 1].bg : 0;
}

std::string tm_text_row(int row) {
    std::string text(kColumns, ' ');
    if (!machine || row < 1 || row > kRows) return text;
    for (int c = 0; c < kColumns; ++c) text[c] = machine->grid[row - 1][c].ch;
    return text;
}

int tm_cursor_column() { return machine ? machine->cursor_column : 1; }
int tm_cursor_row() { return machine ? machine->cursor_row : 1; }
