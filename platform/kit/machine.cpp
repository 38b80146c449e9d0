// The process-wide machine: which backend runs, the pump that every wait and poll goes
// through, and the ways the program is ended from outside (signals, the window closed).
#include "platform/machine.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/kit/display.h"
#include "platform/kit/keyboard.h"
#include "platform/kit/machine_internal.h"
#include "platform/test/testmachine.h"

namespace {

enum class Backend { none, real, test };
Backend backend = Backend::none;

volatile std::sig_atomic_t quit_requested = 0;
volatile std::sig_atomic_t quit_status = 0;
volatile std::sig_atomic_t quit_signal = 0;
machine_quit_hook quit_hook = nullptr;
bool quitting = false;

// A window frame: the pump never sleeps past the next one while a changed screen waits to be
// shown.
constexpr int kFrameMs = 16;

void machine_at_exit() {
    if (backend != Backend::real) return;
    if (display_is_open()) display_close();
    // Ended from outside: what the owner had half typed (a message line) was meant for the
    // board, not for the shell that gets the terminal back.
    if (quitting && terminal_input_is_tty() && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        terminal_discard_input();
    }
    terminal_restore();
}

void on_quit_signal(int sig) {
    quit_signal = sig;
    machine_request_quit(128 + sig);
}

// A crash: the terminal must not be left raw. Only async-signal-safe calls, then the
// default action of the signal (a core dump where enabled).
void on_fatal_signal(int sig) {
    terminal_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Ctrl-Z is a key in raw mode; a stop sent from outside gives the terminal back while
// stopped and takes it again on continuing.
void on_stop_signal(int sig) {
    const int saved_errno = errno;
    terminal_restore();
    std::signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs: unblocked, the raise stops the program
    // here. Left blocked, it would come back to this handler at once, again and again.
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    // Continued.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    terminal_resume();
    errno = saved_errno;
}

// Continued (also after a SIGSTOP, or brought to the front again): the shell may have set
// its own modes meanwhile.
void on_continue_signal(int) {
    const int saved_errno = errno;
    terminal_resume();
    errno = saved_errno;
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read returns with EINTR and the quit runs at once.
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void write_stderr(const char* text) {
    const std::size_t n = std::strlen(text);
    if (::write(STDERR_FILENO, text, n) < 0) {
    }
}

}  // namespace

bool machine_is_test() { return backend == Backend::test; }

// Called by tm_start and tm_stop.
void machine_select_test(bool on) {
    backend = on ? Backend::test : Backend::none;
    quit_requested = 0;
    quit_signal = 0;
    quit_hook = nullptr;
    quitting = false;
}

void machine_start_real() {
    if (backend == Backend::real) return;
    backend = Backend::real;
    terminal_start();
    std::atexit(machine_at_exit);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // Started under nohup (or as a job that must not be interrupted): a hangup or an
        // interrupt the starter chose to ignore stays ignored, so the board outlives the
        // terminal it was started from.
        struct sigaction old {};
        if (sig != SIGTERM && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        install(sig, on_quit_signal, 0);
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        install(sig, on_fatal_signal, SA_NODEFER | SA_RESETHAND);
    // A terminal that went away must not kill the program with SIGPIPE mid-note.
    std::signal(SIGPIPE, SIG_IGN);
    install(SIGTSTP, on_stop_signal, 0);
    install(SIGCONT, on_continue_signal, 0);
}

void machine_set_quit_hook(machine_quit_hook hook) { quit_hook = hook; }

void machine_request_quit(int status) {
    quit_status = status;
    quit_requested = 1;
}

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
    if (backend == Backend::test) {
        tm_release_due_keys();
        tm_note_screen();
        if (idle_ms > 0) {
            tm_idle_us(static_cast<std::int64_t>(idle_ms) * 1000);
            tm_release_due_keys();
        }
        machine_check_quit();
        return;
    }
    if (backend != Backend::real) {
        // No machine started (a tool without a console): waits still sleep, never spin.
        if (idle_ms > 0) {
            timespec pause{idle_ms / 1000, (idle_ms % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    const bool window = display_is_open();
    if (window) display_poll_events();
    terminal_pump();
    if (window) display_present();
    // The yield happens also with a key waiting: a loop that waits for a sound to end while
    // a key is waiting must not spin (nor, on the test machine, stop the clock).
    if (idle_ms > 0) {
        if (window) {
            // Only a changed screen waiting for its frame cuts the yield short; window
            // events end it anyway.
            const bool frame_due = display_present_pending();
            display_wait_event(frame_due && idle_ms > kFrameMs ? kFrameMs : idle_ms);
            terminal_pump();
            display_present();
        } else {
            terminal_wait(idle_ms);
            terminal_pump();
        }
    }
    machine_check_quit();
}
