// The process-wide machine: the backend installed at start-up, the pump that every wait and
// poll goes through, and the quit that ends the program from outside.
#include "platform/machine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/kit/backend.h"
#include "platform/kit/machine_internal.h"

namespace {

volatile std::sig_atomic_t quit_requested = 0;
volatile std::sig_atomic_t quit_status = 0;
volatile std::sig_atomic_t quit_signal = 0;
machine_quit_hook quit_hook = nullptr;
bool quitting = false;

// A line on standard error as the program ends from outside. Standard error may be an output
// that takes nothing (`2>&1` into a full pipe the quit ended a write to, a terminal that stopped
// reading): the line then waits a second at most and is dropped, and the program still ends.
void write_stderr(const char* text) {
    if (!machine_output_takes(STDERR_FILENO, 1000)) return;
    const std::size_t n = std::strlen(text);
    if (::write(STDERR_FILENO, text, n) < 0) {
    }
}

// ---- the bare machine: a tool that started none ----

void bare_sleep_us(std::int64_t us) {
    if (us <= 0) return;
    const timespec pause = host_timespec_of_us(us);
    nanosleep(&pause, nullptr);
}

void bare_write(const char* bytes, int n) {
    while (n > 0) {
        const ssize_t done = ::write(STDOUT_FILENO, bytes, static_cast<std::size_t>(n));
        if (done <= 0) return;
        bytes += done;
        n -= static_cast<int>(done);
    }
}

void nothing() {}
bool never() { return false; }
void no_display(int, int) {}
void bare_direct(const char* text, int, int) {
    std::fflush(stdout);
    bare_write(text, static_cast<int>(std::strlen(text)));
}
void bare_stdout(const char* bytes, int n) {
    std::fflush(stdout);
    bare_write(bytes, n);
}
void no_clear(int, int) {}
void no_goto(int, int) {}
bool no_line(char*, int) { return false; }
bool no_device(int) { return false; }

constexpr MachineBackend kBare = {
    .now_us = host_now_us,
    .since_midnight_us = host_since_midnight_us,
    .calendar_seconds = host_calendar_seconds,
    .poll = nothing,
    .wait_us = bare_sleep_us,
    .await_key = never,
    .key_test_yield_ms = key_test_yield_ms_patient,
    .display_possible = never,
    .svga_possible = never,
    .display_open = no_display,
    .display_close = nothing,
    .console_direct = bare_direct,
    .console_stdout = bare_stdout,
    .console_clear = no_clear,
    .console_goto = no_goto,
    .console_read_line = no_line,
    .console_discard_input = nothing,
    .audio_open = no_device,
    .audio_close = nothing,
    .audio_lock = nothing,
    .audio_unlock = nothing,
    .audio_catch_up = nothing,
    .fm_answers = never,
    .speaker_changed = nullptr,
    .output_takes = nullptr,
};

const MachineBackend* current = &kBare;

}  // namespace

const MachineBackend& bare_machine() { return kBare; }
const MachineBackend& machine() { return *current; }

bool machine_output_takes(int fd, int ms) {
    const auto takes = current->output_takes;
    return takes == nullptr || takes(fd, ms);
}

void machine_install(const MachineBackend* backend) {
    current = backend ? backend : &kBare;
    quit_requested = 0;
    quit_signal = 0;
    quit_hook = nullptr;
    quitting = false;
}

std::int64_t machine_now_us() { return current->now_us(); }

void machine_set_quit_hook(machine_quit_hook hook) { quit_hook = hook; }

void machine_request_quit(int status) {
    quit_status = status;
    quit_requested = 1;
}

void machine_request_quit_by_signal(int sig) {
    quit_signal = sig;
    machine_request_quit(128 + sig);
}

bool machine_quitting() { return quitting; }

void machine_check_quit() {
    if (!quit_requested || quitting) return;
    quitting = true;
    machine_quit_hook hook = quit_hook;
    quit_hook = nullptr;
    if (hook) hook();
    if (quit_signal != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "marvilon: ended by signal %d\n",
                      static_cast<int>(quit_signal));
        write_stderr(line);
    }
    std::exit(quit_status);
}

void machine_pump(int idle_ms) {
    machine_check_quit();
    current->poll();
    // The yield happens also with a key waiting: a loop that waits for a sound to end while
    // a key is waiting must not spin (nor, on a virtual clock, stop the clock).
    if (idle_ms > 0) current->wait_us(static_cast<std::int64_t>(idle_ms) * 1000);
    machine_check_quit();
}
