// The test machine: a virtual clock that waits and idle polls advance, a script of keys due
// at given ticks, scripted lines, the console as an 80 x 25 grid plus the stdout bytes, and
// its own audio device. It installs itself as the machine at tm_start.
#include "platform/test/testmachine.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/backend.h"
#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/kit/screen.h"
#include "platform/machine.h"
#include "platform/soundkit.h"
#include "platform/test/png.h"
#include "platform/test/test_internal.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// The test machine's calendar: a fixed date at its midnight, 2024-01-01 00:00:00 UTC.
constexpr std::int64_t kTestEpochSeconds = 1704067200;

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
    int starved_reads = 0;
    std::string stdout_bytes;
    Cell grid[kRows][kColumns] = {};
    int cursor_column = 1;
    int cursor_row = 1;
    int window_opens = 0;
    void (*on_poll)() = nullptr;
};

std::unique_ptr<TestMachine> vm;  // the machine while one runs
const TmOptions default_options{};

// ---- clock and keys ----

std::int64_t since_midnight_us() { return vm ? vm->start_us + vm->now_us : 0; }
std::int64_t unwrapped_ticks() { return us_to_ticks(since_midnight_us()); }

std::int64_t calendar_seconds() {
    const std::int64_t ticks = unwrapped_ticks();
    const std::int64_t days = ticks / kTicksPerDay;
    const std::int64_t second_of_day = (ticks % kTicksPerDay) * 65536 / 1193180;
    return kTestEpochSeconds + days * 86400 + second_of_day;
}

void release_due_keys() {
    if (!vm) return;
    const std::int64_t now = unwrapped_ticks();
    // Only into room in the queue: a scripted key is never dropped.
    while (vm->next_key < vm->script.size() && kbd_free_slots() > 0) {
        const ScriptKey& k = vm->script[vm->next_key];
        if (k.at_tick >= 0 && k.at_tick > now) break;
        kbd_push(k.key);
        ++vm->next_key;
    }
}

// Where a real machine would show a changed screen.
void poll() {
    release_due_keys();
    if (vm && vm->on_poll) vm->on_poll();
}

void jump_to_tick(std::int64_t tick) {
    if (!vm) return;
    const std::int64_t target_us = ticks_to_us(tick) - vm->start_us;
    if (target_us > vm->now_us) vm->now_us = target_us;
    release_due_keys();
}

void wait_us(std::int64_t us) {
    if (vm && us > 0) vm->now_us += us;
    release_due_keys();
}

// A blocking read with nothing in the queue: the clock jumps to the next key of the script.
// With none left no key can ever come, and the read is counted as starved.
bool await_key() {
    if (!vm) return false;
    if (vm->next_key >= vm->script.size()) {
        ++vm->starved_reads;
        return false;
    }
    const std::int64_t at = vm->script[vm->next_key].at_tick;
    jump_to_tick(at < 0 ? unwrapped_ticks() : at);
    return true;
}

// Key tests back to back advance the clock finely, so scripted keys arrive at their ticks.
int key_test_yield_ms(std::int64_t) { return 1; }

// ---- display ----

bool display_possible() { return vm && vm->options.display; }
bool svga_possible() { return vm && vm->options.display && vm->options.svga; }
void display_open(int, int) {
    if (vm) ++vm->window_opens;
}
void display_close() {}

// ---- console ----

void scroll_up(int bg) {
    for (int r = 0; r + 1 < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) vm->grid[r][c] = vm->grid[r + 1][c];
    }
    for (int c = 0; c < kColumns; ++c) {
        vm->grid[kRows - 1][c] = Cell{' ', 7, static_cast<unsigned char>(bg)};
    }
}

void line_feed(int bg) {
    if (vm->cursor_row == kRows) {
        scroll_up(bg);
    } else {
        ++vm->cursor_row;
    }
}

bool in_grid(int column, int row) {
    return column >= 1 && column <= kColumns && row >= 1 && row <= kRows;
}

// One character at the cursor: CR, LF (as CR LF), tab and backspace move it.
void grid_put(int ch, int fg, int bg) {
    if (!vm) return;
    // Standard output (fg < 0) keeps the colours already in the cells, like the BIOS
    // teletype; its scrolled-in lines take the normal colours.
    const int fill_bg = fg < 0 ? 0 : bg;
    switch (ch) {
        case '\r':
            vm->cursor_column = 1;
            return;
        case '\n':
            vm->cursor_column = 1;
            line_feed(fill_bg);
            return;
        case '\t':
            // A tab moves the cursor to the next multiple of 8 without painting, as on a
            // terminal.
            vm->cursor_column = ((vm->cursor_column - 1) / 8 + 1) * 8 + 1;
            if (vm->cursor_column > kColumns) {
                vm->cursor_column = 1;
                line_feed(fill_bg);
            }
            return;
        case '\b':
            if (vm->cursor_column > 1) --vm->cursor_column;
            return;
        case '\a':
            return;
        default:
            break;
    }
    Cell& cell = vm->grid[vm->cursor_row - 1][vm->cursor_column - 1];
    cell.ch = static_cast<char>(ch);
    if (fg >= 0) {
        cell.fg = static_cast<unsigned char>(fg & 15);
        cell.bg = static_cast<unsigned char>(bg & 15);
    }
    if (++vm->cursor_column > kColumns) {
        vm->cursor_column = 1;
        line_feed(fill_bg);
    }
}

void console_direct(const char* text, int fg, int bg) {
    for (const char* p = text; *p; ++p) grid_put(static_cast<unsigned char>(*p), fg, bg);
}

void console_stdout(const char* bytes, int n) {
    if (!vm || n <= 0) return;
    vm->stdout_bytes.append(bytes, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) grid_put(static_cast<unsigned char>(bytes[i]), -1, 0);
}

void console_clear(int, int bg) {
    if (!vm) return;
    for (auto& row : vm->grid) {
        for (auto& cell : row) cell = Cell{' ', 7, static_cast<unsigned char>(bg & 15)};
    }
    vm->cursor_column = 1;
    vm->cursor_row = 1;
}

void console_goto(int column, int row) {
    if (!vm || !in_grid(column, row)) return;
    vm->cursor_column = column;
    vm->cursor_row = row;
}

// The next scripted line, echoed with its line end as the terminal would.
bool console_read_line(char* buf, int size) {
    if (!vm || vm->lines.empty()) return false;
    const std::string line = vm->lines.front();
    vm->lines.pop_front();
    const std::string echo = line + "\n";
    console_stdout(echo.data(), static_cast<int>(echo.size()));
    int len = 0;
    for (const char* p = line.c_str(); *p && len < size - 1; ++p) buf[len++] = *p;
    buf[len] = '\0';
    return true;
}

void console_discard_input() {}

bool fm_answers() { return vm && vm->options.fm; }
bool audio_open(int rate_hz) { return vm && vm->options.audio && tm_audio_open(rate_hz); }
void nothing() {}

constexpr MachineBackend kTestMachine = {
    .now_us = tm_now_us,
    .since_midnight_us = since_midnight_us,
    .calendar_seconds = calendar_seconds,
    .poll = poll,
    .wait_us = wait_us,
    .await_key = await_key,
    .key_test_yield_ms = key_test_yield_ms,
    .display_possible = display_possible,
    .svga_possible = svga_possible,
    .display_open = display_open,
    .display_close = display_close,
    .console_direct = console_direct,
    .console_stdout = console_stdout,
    .console_clear = console_clear,
    .console_goto = console_goto,
    .console_read_line = console_read_line,
    .console_discard_input = console_discard_input,
    .audio_open = audio_open,
    .audio_close = tm_audio_close,
    .audio_lock = nothing,
    .audio_unlock = nothing,
    .audio_catch_up = tm_audio_catch_up,
    .fm_answers = fm_answers,
    .speaker_changed = tm_speaker_changed,
    .output_takes = nullptr,
};

}  // namespace

void tm_start(const TmOptions& options) {
    // A sound kit left running by an earlier test stops on the old clock, before the new
    // machine's clock starts at 0.
    if (vm) CloseWorx();
    vm = std::make_unique<TestMachine>();
    vm->options = options;
    std::int64_t start = options.start_tick;
    if (start < 0) start = 0;
    vm->start_us = ticks_to_us(start);
    machine_install(&kTestMachine);
    kbd_clear();
    console_reset();
    screen_reset();
}

void tm_stop() {
    if (!vm) return;
    CloseWorx();
    machine_install(nullptr);
    kbd_clear();
    vm.reset();
}

void tm_on_poll(void (*hook)()) {
    if (vm) vm->on_poll = hook;
}

bool tm_active() { return vm != nullptr && &machine() == &kTestMachine; }
const TmOptions& tm_options() { return vm ? vm->options : default_options; }

// ---- clock ----

std::int64_t tm_now_us() { return vm ? vm->now_us : 0; }
std::int32_t tm_ticks() { return static_cast<std::int32_t>(unwrapped_ticks()); }

void tm_advance_ticks(std::int32_t ticks) {
    if (ticks > 0) jump_to_tick(unwrapped_ticks() + ticks);
}

// ---- keys ----

void tm_key(int ascii, int scan, std::int32_t at_tick) {
    if (!vm) return;
    ScriptKey k;
    k.key = Key{static_cast<unsigned char>(ascii), static_cast<unsigned char>(scan)};
    k.at_tick = at_tick;
    vm->script.push_back(k);
}

void tm_type(const char* text, std::int32_t at_tick) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        const int ascii = *p == '\n' ? 13 : static_cast<unsigned char>(*p);
        tm_key(ascii, 0, at_tick);
    }
}

void tm_line(const char* line) {
    if (vm) vm->lines.emplace_back(line ? line : "");
}

int tm_keys_left() {
    if (!vm) return 0;
    // Keys already typed into the queue but not read count too.
    const int queued = kbd_queued();
    return static_cast<int>(vm->script.size() - vm->next_key) + queued;
}

int tm_starved_reads() { return vm ? vm->starved_reads : 0; }

// ---- screen ----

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
    if (!path || !screen_pixels()) return false;
    return png_write_indexed(path, screen_width(), screen_height(), screen_pixels(),
                             screen_palette());
}

int tm_window_opens() { return vm ? vm->window_opens : 0; }

// ---- console ----

const std::string& tm_stdout() {
    static const std::string empty;
    return vm ? vm->stdout_bytes : empty;
}

char tm_text_char(int column, int row) {
    return vm && in_grid(column, row) ? vm->grid[row - 1][column - 1].ch : ' ';
}

int tm_text_fg(int column, int row) {
    return vm && in_grid(column, row) ? vm->grid[row - 1][column - 1].fg : 7;
}

int tm_text_bg(int column, int row) {
    return vm && in_grid(column, row) ? vm->grid[row - 1][column - 1].bg : 0;
}

std::string tm_text_row(int row) {
    std::string text(kColumns, ' ');
    if (!vm || row < 1 || row > kRows) return text;
    for (int c = 0; c < kColumns; ++c) text[c] = vm->grid[row - 1][c].ch;
    return text;
}

int tm_cursor_column() { return vm ? vm->cursor_column : 1; }
int tm_cursor_row() { return vm ? vm->cursor_row : 1; }
