// The real machine: the SDL2 window and audio device with the terminal as console and
// keyboard, installed once by main; and the ways the program is ended from outside (signals,
// the window closed), which always give the terminal back.
#include "platform/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/kit/backend.h"
#include "platform/kit/machine_internal.h"
#include "platform/kit/screen.h"
#include "platform/sdl/audio.h"
#include "platform/sdl/window.h"
#include "platform/term/terminal.h"

namespace {

bool started = false;

void machine_at_exit() {
    if (display_is_open()) display_close();
    // Ended from outside: what the owner had half typed (a message line) was meant for the
    // board, not for the shell that gets the terminal back.
    if (machine_quitting() && terminal_input_is_tty() && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        terminal_discard_input();
    }
    terminal_restore();
}

void on_quit_signal(int sig) { machine_request_quit_by_signal(sig); }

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

// ---- the table ----

void real_poll() {
    sdl_audio_watch();
    const bool window = display_is_open();
    if (window) display_poll_events();
    terminal_pump_if_due();
    if (window) display_present();
}

void real_wait_us(std::int64_t us) {
    if (us <= 0) return;
    if (display_is_open()) {
        // A wait never sleeps past the next frame while a changed screen waits to be shown;
        // window events end it anyway, and so does a key typed at the terminal.
        const bool frame_due = display_present_pending();
        std::int64_t wait_us = frame_due ? std::min(us, kScreenFrameUs) : us;
        const int terminal = terminal_wait_source(&wait_us);
        const int found = display_wait_event(wait_us, terminal);
        if (terminal >= 0) terminal_waited(found);
        terminal_pump_if_due();
        display_present();
    } else {
        terminal_wait(us);
        terminal_pump();
    }
}

bool real_await_key() {
    if (!display_is_open() && terminal_input_ended()) return false;
    machine_pump(50);
    return true;
}

bool fm_answers() {
    const char* v = std::getenv("MARVILON_FM");
    return !(v && std::strcmp(v, "0") == 0);
}

void nothing() {}

constexpr MachineBackend kReal = {
    .now_us = host_now_us,
    .since_midnight_us = host_since_midnight_us,
    .calendar_seconds = host_calendar_seconds,
    .poll = real_poll,
    .wait_us = real_wait_us,
    .await_key = real_await_key,
    .key_test_yield_ms = key_test_yield_ms_patient,
    .display_possible = display_can_open,
    .svga_possible = display_can_open,
    .display_open = display_open,
    .display_close = display_close,
    .console_direct = term_console_direct,
    .console_stdout = term_console_stdout,
    .console_clear = term_console_clear,
    .console_goto = term_console_goto,
    .console_read_line = term_console_read_line,
    .console_discard_input = term_console_discard_input,
    .audio_open = sdl_audio_open,
    .audio_close = sdl_audio_close,
    .audio_lock = sdl_audio_lock,
    .audio_unlock = sdl_audio_unlock,
    .audio_catch_up = nothing,
    .fm_answers = fm_answers,
    .speaker_changed = nullptr,
    .output_takes = terminal_wait_writable,
};

}  // namespace

void machine_start_real() {
    if (started) {
        machine_install(&kReal);
        return;
    }
    started = true;
    machine_install(&kReal);
    terminal_start();
    std::atexit(machine_at_exit);
    // The signals whose default action would end the program without a word (a timer's alarm,
    // a user signal a log rotation sends, a limit reached) end the run in the same way, so the
    // note being typed is saved and the terminal given back.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGIO,
                    SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT}) {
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
