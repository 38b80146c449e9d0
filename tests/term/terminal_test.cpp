// The real machine in a pseudo-terminal: key reads in raw mode, and the terminal's own modes
// back on every way out (normal exit, the quit signals, a crash).
#include "platform/term/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/fg.h"
#include "platform/machine.h"
#include "platform/sdl/window.h"

namespace {

// The terminals of these tests speak UTF-8, whatever the locale of the shell that runs them
// (the board reads a terminal in its locale's character set).
const bool utf8_locale = setenv("LC_ALL", "C.UTF-8", 1) == 0;

// A variable of the environment set for the children started while it lives, then given its
// old value back (or taken out again).
class EnvironmentFor {
public:
    EnvironmentFor(const char* name, const char* value) : name_(name) {
        const char* was = std::getenv(name);
        had_ = was != nullptr;
        if (had_) was_ = was;
        setenv(name, value, 1);
    }
    ~EnvironmentFor() {
        if (had_) {
            setenv(name_, was_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvironmentFor(const EnvironmentFor&) = delete;
    EnvironmentFor& operator=(const EnvironmentFor&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string was_;
};

// The child: the real machine on the pty, reporting each key it reads; 'q' ends normally.
// With a line first, it reads one line before the keys.
void quit_hook() { con_printf("hook ran\n"); }

[[noreturn]] void child_main(bool line_first) {
    machine_start_real();
    machine_set_quit_hook(quit_hook);
    con_printf("ready\n");
    if (line_first) {
        char line[8];
        const char* got = con_gets(line, sizeof line);
        con_printf("line [%s]\n", got ? got : "(none)");
    }
    for (;;) {
        const int key = con_getch();
        con_printf("key %d\n", key);
        if (key == 'q') std::exit(0);
    }
}

struct Child {
    pid_t pid = -1;
    int master = -1;
    std::string output;

    // Reads the child's output until it contains text or the time runs out.
    bool wait_for(const std::string& text, int timeout_ms = 5000) {
        return wait_for_from(text, 0, timeout_ms);
    }

    // The same, for text at or after a place in the output.
    bool wait_for_from(const std::string& text, std::size_t from, int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{master, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char bytes[256];
            const ssize_t n = read(master, bytes, sizeof bytes);
            if (n <= 0) return false;
            output.append(bytes, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads the child's output to its end: all it wrote, once it has ended and so closed the
    // terminal, however long it took to get there.
    void read_to_end(int timeout_ms = 30000) { wait_for("\x01never\x01", timeout_ms); }

    // Reads the child's output until the terminal's local modes, in mask, are want.
    bool wait_for_modes(tcflag_t mask, tcflag_t want, int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while ((modes().c_lflag & mask) != want) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 10) > 0) {
                char bytes[256];
                const ssize_t n = read(master, bytes, sizeof bytes);
                if (n > 0) output.append(bytes, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    termios modes() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

Child start_child_with(void (*body)()) {
    Child child;
    termios modes{};
    cfmakeraw(&modes);
    // An ordinary cooked terminal, as a shell leaves it.
    modes.c_iflag = ICRNL | IXON;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_lflag = ECHO | ICANON | ISIG | IEXTEN | ECHOE | ECHOK;
    modes.c_cflag |= CS8 | CREAD;
    modes.c_cc[VINTR] = 3;
    modes.c_cc[VQUIT] = 0x1c;
    modes.c_cc[VERASE] = 0x7f;
    modes.c_cc[VKILL] = 0x15;
    modes.c_cc[VEOF] = 4;
    modes.c_cc[VSUSP] = 0x1a;
    cfsetspeed(&modes, B38400);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    child.pid = forkpty(&child.master, nullptr, &modes, nullptr);
    if (child.pid == 0) {
        body();
        std::_Exit(97);
    }
    return child;
}

Child start_child(bool line_first = false) {
    return line_first ? start_child_with([] { child_main(true); })
                      : start_child_with([] { child_main(false); });
}

int exit_status(pid_t pid, bool* signalled, int* sig) {
    int status = 0;
    waitpid(pid, &status, 0);
    *signalled = WIFSIGNALED(status);
    *sig = *signalled ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "q" ends the child's key loop: it reads it and exits with status 0.
void quit_and_expect_clean_exit(Child& child) {
    ASSERT_EQ(write(child.master, "q", 1), 1);
    ASSERT_TRUE(child.wait_for("key 113"));
    bool signalled = false;
    int sig = 0;
    EXPECT_EQ(exit_status(child.pid, &signalled, &sig), 0);
    close(child.master);
}

TEST(DosColours, MapToAnsiInDosOrder) {
    // black, blue, green, cyan, red, magenta, brown, light grey, then the bright eight.
    const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(ansi_fg(c), fg[c]) << c;
        EXPECT_EQ(ansi_bg(c), fg[c] + 10) << c;
    }
}

TEST(RealTerminal, KeysAreReadRawAndCtrlCIsAKey) {
    Child child = start_child();
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    const termios raw = child.modes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_NE(raw.c_oflag & OPOST, 0u);  // "\n" still goes out as CR LF
    ASSERT_EQ(write(child.master,
                    "\x03"
                    "a\x1b[D",
                    5),
              5);
    // The line's end may come in a read of its own after the line.
    EXPECT_TRUE(child.wait_for("key 3\r\nkey 97\r\nkey 0\r\nkey 75\r\n")) << child.output;
    ASSERT_EQ(write(child.master, "\x1b", 1), 1);  // Escape alone, after a pause
    ASSERT_TRUE(child.wait_for("key 27"));
    ASSERT_EQ(write(child.master, "q", 1), 1);
    bool signalled = false;
    int sig = 0;
    EXPECT_EQ(exit_status(child.pid, &signalled, &sig), 0);
    const termios after = child.modes();
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
    close(child.master);
}

// Line input read by the terminal's own editing: what the program gets, and the echo shown
// before it prints the line. The line is typed once the terminal edits lines: bytes that come
// before are read as keys typed ahead, and a rubout that follows cannot take them back.
TEST(RealTerminal, LineInputGetsTheEditedCharactersOfTheLine) {
    struct Case {
        const char* what;
        std::string typed;
        const char* line;  // as the child prints it
        const char* echo;  // shown before that; null: nothing to look for
    };
    const Case cases[] = {
        // The rubbed-out character never reaches the program, and a line longer than the
        // buffer is cut, not overrun.
        {"editing", "hellx\x7fo world\n", "line [hello w]", "hell"},
        // Left arrow, F1, Escape alone, Ctrl-C and a tab among the letters.
        {"keys that are no characters", "a\x1b[Db\x1bOPc\x1b\x03\td\n", "line [abcd]", nullptr},
        // The terminal's UTF-8 as the PC's characters, one for each, as the slides show them.
        {"a letter beyond ascii",
         "Zur\xc3\xbc"
         "ck\n",
         "line [Zur\x81"
         "ck]",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Child child = start_child(true);
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(child.wait_for("ready"));
        ASSERT_TRUE(child.wait_for_modes(ICANON, ICANON));
        const std::size_t ready_end = child.output.size();
        ASSERT_EQ(write(child.master, c.typed.data(), c.typed.size()),
                  static_cast<ssize_t>(c.typed.size()));
        ASSERT_TRUE(child.wait_for("line ["));
        ASSERT_TRUE(child.wait_for("]"));
        const std::size_t printed = child.output.find("line [");
        EXPECT_NE(child.output.find(c.line), std::string::npos) << child.output;
        if (c.echo != nullptr) {
            const std::size_t echoed = child.output.find(c.echo, ready_end);
            EXPECT_LT(echoed, printed) << child.output;
        }
        quit_and_expect_clean_exit(child);
    }
}

// An Escape, then a letter typed while the program was busy and read nothing: the letter was
// typed after the Escape had stood alone, so they are two keys, not Alt with the letter.
TEST(RealTerminal, EscapeThenALetterWhileBusyAreTwoKeys) {
    Child child = start_child_with([] {
        machine_start_real();
        con_printf("ready\n");
        for (;;) {
            const int key = con_getch();
            con_printf("key %d\n", key);
            if (key == 's') usleep(400000);
            if (key == 'q') std::exit(0);
        }
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_EQ(write(child.master, "s\x1b", 2), 2);  // the Escape is read with the s
    ASSERT_TRUE(child.wait_for("key 115"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(write(child.master, "h", 1), 1);
    EXPECT_TRUE(child.wait_for("key 27\r\nkey 104")) << child.output;
    quit_and_expect_clean_exit(child);
}

// The child of the tests of a line typed ahead: the real machine, "ready", a key (the
// greeting's), a pause in which the line arrives in raw mode, then the line read.
const char* line_typed_ahead(char* line, int size) {
    machine_start_real();
    con_printf("ready\n");
    con_getch();
    usleep(300000);
    return con_gets(line, size);
}

// A line typed ahead of its read, during the greeting's key, is echoed by the program: in the
// terminal's UTF-8, not in the PC's code page, whose bytes 0x80-0x9F the terminal would take as
// controls.
TEST(RealTerminal, LineTypedAheadIsEchoedInUtf8) {
    Child child = start_child_with([] {
        char line[16];
        const char* got = line_typed_ahead(line, sizeof line);
        con_printf("line of %d\n", got ? static_cast<int>(std::strlen(got)) : -1);
        std::exit(0);
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    const std::size_t ready_end = child.output.size();
    // A rubout typed ahead takes the character before it back; a box-drawing line (code page
    // 437's 0xC4) is three bytes of UTF-8 again in the echo.
    const std::string typed =
        "yZur\xc3\xbc"
        "ck \xc2\xa2x\x7f\xe2\x94\x80\r";
    ASSERT_EQ(write(child.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(child.wait_for("line of 9")) << child.output;
    const std::string echo = child.output.substr(ready_end, child.output.find("line of"));
    EXPECT_NE(echo.find("Zur\xc3\xbc"
                        "ck \xc2\xa2\xe2\x94\x80"),
              std::string::npos)
        << echo;
    EXPECT_EQ(echo.find("\xa2x"), std::string::npos) << echo;
    EXPECT_EQ(echo.find('\x9b'), std::string::npos) << echo;
    child.read_to_end();
    close(child.master);
    waitpid(child.pid, nullptr, 0);
}

// In a terminal of another character set than UTF-8, as its locale says (a Latin-1 terminal
// under de_DE.ISO-8859-1, an EUC one under ja_JP.eucJP), its bytes are read in that set: "ü"
// is one byte there, the code page's 129, and the echo gives that byte back; a character the
// code page lacks (a kana, two bytes of EUC) is left out. Read as UTF-8, the Latin-1 "ü" was
// the code page's 252 ("ⁿ"), and each byte of the kana a letter of its own.
TEST(RealTerminal, LineIsReadInTheCharacterSetOfTheLocale) {
    struct Case {
        const char* locale;
        std::string typed;
        std::string line;  // in code page 437
        std::string echo;  // the line as the terminal gets it back
    };
    const Case cases[] = {
        {"de_DE.ISO-8859-1",
         "Zur\xfc"
         "ck \xe9\r",
         "Zur\x81"
         "ck \x82",
         "Zur\xfc"
         "ck \xe9"},
        {"ja_JP.eucJP", "a\xa4\xa2z\r", "az", "az"},
        {"C",
         "Zur\xc3\xbc"
         "ck\r",
         "Zur\x81"
         "ck",
         "Zur\xc3\xbc"
         "ck"},
    };
    for (const Case& c : cases) {
        locale_t there = newlocale(LC_CTYPE_MASK, c.locale, static_cast<locale_t>(0));
        if (there == static_cast<locale_t>(0)) {
            ADD_FAILURE() << "locale " << c.locale << " is not installed (locales-all)";
            continue;
        }
        freelocale(there);
        std::optional<EnvironmentFor> locale(std::in_place, "LC_ALL", c.locale);
        Child child = start_child_with([] {
            char line[16];
            const char* got = line_typed_ahead(line, sizeof line);
            con_printf("line [");
            for (const char* p = got ? got : ""; *p; ++p)
                con_printf("%02x", static_cast<unsigned char>(*p));
            con_printf("]\n");
            std::exit(0);
        });
        locale.reset();
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(child.wait_for("ready")) << c.locale;
        const std::size_t ready_end = child.output.size();
        const std::string typed = "y" + c.typed;
        ASSERT_EQ(write(child.master, typed.data(), typed.size()),
                  static_cast<ssize_t>(typed.size()));
        std::string hex;
        for (unsigned char ch : c.line) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", ch);
            hex += two;
        }
        EXPECT_TRUE(child.wait_for("line [" + hex + "]")) << c.locale << ": " << child.output;
        const std::string echo = child.output.substr(ready_end, child.output.find("line ["));
        EXPECT_NE(echo.find(c.echo), std::string::npos) << c.locale << ": " << echo;
        child.read_to_end();
        close(child.master);
        waitpid(child.pid, nullptr, 0);
    }
}

// Whether process pid is in a write to descriptor fd, as /proc tells it; true when /proc does
// not tell the system calls of a process (the caller then takes it to be there by now).
bool in_write_to(pid_t pid, int fd) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return true;
    long call = -1;
    unsigned long first = 0;
    const bool read = std::fscanf(f, "%ld 0x%lx", &call, &first) == 2;
    std::fclose(f);
    return read && call == SYS_write && first == static_cast<unsigned long>(fd);
}

// Standard output a pipe that is not read and full (the replay piped into a program that has
// stopped reading): a quit signal ends the program in the middle of its write, with its
// status, where it used to write on for ever and a stop from outside never ended it. Also when
// standard error is that pipe too (`2>&1`), where the line that says why it ended cannot go.
TEST(RealTerminal, QuitEndsAWriteToAFullPipe) {
    for (const bool errors_there_too : {false, true}) {
        SCOPED_TRACE(errors_there_too ? "2>&1" : "standard output");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string fill(4096, 'f');
        while (write(fds[1], fill.data(), fill.size()) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            if (errors_there_too) dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            machine_start_real();
            con_printf("the replay\n");
            std::_Exit(0);
        }
        close(fds[1]);
        // The quit once the child is held in its write, its handlers in place by then.
        const auto began = std::chrono::steady_clock::now();
        while (!in_write_to(pid, STDOUT_FILENO) &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(30))
            usleep(1000);
        kill(pid, SIGTERM);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 500 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) usleep(10000);
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(fds[0]);
        ASSERT_EQ(ended, pid) << "still held 5 s after the quit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    }
}

// On a terminal of TERM=dumb (an editor's shell window) the greeting's colours, its clear and
// its cursor moves are not written, nor the reset at the end: such a terminal shows them as
// text. The text itself is.
TEST(RealTerminal, DumbTerminalGetsNoSequences) {
    std::optional<EnvironmentFor> dumb(std::in_place, "TERM", "dumb");
    Child child = start_child_with([] {
        machine_start_real();
        con_textcolor(15);
        con_textbackground(1);
        con_clrscr();
        con_gotoxy(20, 11);
        con_cputs("Do you want to leave a message?");
        con_printf(" (y/n)\n");
        std::exit(0);
    });
    dumb.reset();
    ASSERT_GT(child.pid, 0);
    child.read_to_end();
    close(child.master);
    waitpid(child.pid, nullptr, 0);
    EXPECT_NE(child.output.find("Do you want to leave a message? (y/n)"), std::string::npos)
        << child.output;
    EXPECT_EQ(child.output.find('\033'), std::string::npos) << child.output;
}

// Ctrl-D in the line of the owner's message is a control key like the others, left out of the
// line: the terminal does not take it as the end of its input, and keys are read from it
// afterwards as before.
TEST(RealTerminal, CtrlDInTheLineIsAControlKeyNotTheEndOfInput) {
    Child child = start_child(true);
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    // In the terminal's own line editing, where Ctrl-D would end the input.
    ASSERT_TRUE(child.wait_for_modes(ICANON, ICANON));
    ASSERT_EQ(write(child.master, "\x04", 1), 1);
    ASSERT_EQ(write(child.master, "h\x04i\n", 4), 4);
    EXPECT_TRUE(child.wait_for("line [hi]")) << child.output;
    ASSERT_TRUE(child.wait_for_modes(ICANON, 0));
    ASSERT_EQ(write(child.master, "x", 1), 1);
    EXPECT_TRUE(child.wait_for("key 120")) << child.output;
    EXPECT_EQ(child.output.find("key 13"), std::string::npos) << child.output;
    quit_and_expect_clean_exit(child);
}

// Runs child in a process of its own, on the real machine, with input on its standard input
// (then closed) and its standard output a pipe; what it wrote, once it ended with status 0.
std::string run_piped(const std::string& input, void (*child)()) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        machine_start_real();
        child();
        std::exit(0);
    }
    close(in[0]);
    close(out[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    std::string output;
    char bytes[256];
    ssize_t n = 0;
    while ((n = read(out[0], bytes, sizeof bytes)) > 0) output.append(bytes, n);
    close(out[0]);
    bool signalled = false;
    int sig = 0;
    EXPECT_EQ(exit_status(pid, &signalled, &sig), 0);
    return output;
}

// A child of the real machine writing a long text (the replay of many notes) to a pipe that
// is its standard output, non-blocking when asked; its pid and the pipe's reading end.
pid_t start_long_writer(const std::string& text, bool non_blocking, int* reading_end) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        if (non_blocking) fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
        machine_start_real();
        terminal_write(text.data(), static_cast<int>(text.size()));
        std::_Exit(0);
    }
    close(out[1]);
    *reading_end = out[0];
    return pid;
}

// The exit status of a child that ends within the time, or -1 (the child then killed).
int status_within(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Output that takes its bytes slowly: a reader that falls behind, on a pipe another program
// made non-blocking, gets the whole text, once; and one that stops reading holds the writer
// only until a quit from outside ends it.
TEST(RealTerminal, OutputThatFallsBehindGetsTheWholeTextAndAQuitStillEnds) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "note " + std::to_string(i) + "\n";
    int reading = -1;
    pid_t pid = start_long_writer(text, true, &reading);
    ASSERT_GT(pid, 0);
    usleep(100000);  // the pipe fills meanwhile
    std::string got;
    char bytes[4096];
    ssize_t n = 0;
    while ((n = read(reading, bytes, sizeof bytes)) > 0) got.append(bytes, static_cast<std::size_t>(n));
    close(reading);
    EXPECT_EQ(status_within(pid, 5000), 0);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);

    pid = start_long_writer(text, false, &reading);
    ASSERT_GT(pid, 0);
    // The quit once the writer is held in its write, its handlers in place by then.
    const auto began = std::chrono::steady_clock::now();
    while (!in_write_to(pid, STDOUT_FILENO) &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(30))
        usleep(1000);
    kill(pid, SIGTERM);
    EXPECT_EQ(status_within(pid, 5000), 128 + SIGTERM);
    close(reading);
}

// The real machine with standard input a pipe: keys and lines are plain bytes, and once the
// input has ended every key read answers Enter at once instead of hanging.
TEST(RealTerminal, PipedInputThenEndOfInput) {
    const std::string output = run_piped("\x1b[Dhello\r\n", [] {
        const int first = con_getch();
        char line[16];
        const char* got = con_gets(line, sizeof line);
        const int after1 = con_getch();
        const int after2 = con_getch();
        con_printf("%d [%s] %d %d\n", first, got ? got : "(none)", after1, after2);
    });
    // Left arrow: 0 now, its scan code held for the next read, which con_gets does not take.
    // No colour sequences on a pipe.
    EXPECT_EQ(output, "0 [hello] 75 13\n");
}

// A last line without its line end is a line, also when the end of the input was seen before
// the line was read: "y" answers the greeting and the rest, typed ahead, is the message.
TEST(RealTerminal, PipedLastLineWithoutLineEndIsALine) {
    const std::string output = run_piped("yBack at 3", [] {
        const int first = con_getch();
        while (!terminal_input_ended()) con_kbhit();
        char line[16];
        const char* got = con_gets(line, sizeof line);
        con_printf("%c [%s]\n", first, got ? got : "(none)");
    });
    EXPECT_EQ(output, "y [Back at 3]\n");
}

// A stop sent from outside needs job control: the board runs as a job in its own process
// group in the front of the terminal, under a leader that acts as the shell and reports
// "stopped" when the job stops. (The leader's own group would be orphaned, where the kernel
// discards stops.)
Child start_job() {
    Child child = start_child_with([] {
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(1000);
            child_main(false);
        }
        setpgid(job, job);
        tcsetpgrp(STDIN_FILENO, job);
        con_printf("job %d\n", static_cast<int>(job));
        int status = 0;
        while (waitpid(job, &status, WUNTRACED) == job) {
            if (WIFSTOPPED(status)) {
                con_printf("stopped\n");
                continue;
            }
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
        }
        std::_Exit(98);
    });
    return child;
}

// The board as the only client of `startx`: in a process group of its own, not the front of
// its terminal, whose modes the X server holds raw (no CR put before an LF). The replay's lines
// still begin at the left: each line end goes out as CR LF, once.
TEST(RealTerminal, LinesBeginAtTheLeftOnARawTerminalOfAnother) {
    Child child = start_child_with([] {
        termios raw{};
        tcgetattr(STDIN_FILENO, &raw);
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            machine_start_real();
            con_printf("\nMESSAGE #1:\n\tHi\n");
            con_cputs("\r\n     To order");
            std::exit(0);
        }
        int status = 0;
        waitpid(job, &status, 0);
        std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    });
    ASSERT_GT(child.pid, 0);
    child.read_to_end();
    bool signalled = false;
    int sig = 0;
    EXPECT_EQ(exit_status(child.pid, &signalled, &sig), 0);
    close(child.master);
    ASSERT_NE(child.output.find("MESSAGE #1:\r\n\tHi\r\n"), std::string::npos) << child.output;
    int line_ends = 0;
    for (std::size_t i = 0; i < child.output.size(); ++i) {
        if (child.output[i] != '\n') continue;
        ++line_ends;
        EXPECT_TRUE(i >= 1 && child.output[i - 1] == '\r') << "a lone LF at " << i;
        EXPECT_FALSE(i >= 2 && child.output[i - 2] == '\r') << "CR CR LF at " << i;
    }
    EXPECT_EQ(line_ends, 4);
}

TEST(RealTerminal, StopFromOutsideGivesTheTerminalBackUntilContinued) {
    Child child = start_job();
    ASSERT_GT(child.pid, 0);
    // The leader's line and the job's may come in either order.
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_TRUE(child.wait_for("job "));
    const std::size_t at = child.output.find("job ");
    ASSERT_TRUE(child.wait_for_from("\r\n", at)) << "the job's number was not written whole";
    const pid_t job = static_cast<pid_t>(std::atoi(child.output.c_str() + at + 4));
    ASSERT_GT(job, 0);
    kill(job, SIGTSTP);
    const bool stopped = child.wait_for("stopped", 3000);
    if (!stopped) kill(job, SIGKILL);
    ASSERT_TRUE(stopped) << "the stop did not stop the program";
    EXPECT_EQ(child.modes().c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    kill(job, SIGCONT);
    // Continued, the job takes the terminal again when it next runs.
    EXPECT_TRUE(child.wait_for_modes(ECHO | ICANON, 0)) << "the terminal was not taken again";
    quit_and_expect_clean_exit(child);
}

// With the window open, a wait of the machine waits on the terminal too: a key typed there ends
// it at once and is read, instead of lying in the terminal until the wait is over. (SDL's
// offscreen video driver gives a window without a display.)
TEST(RealTerminal, KeyTypedWhileTheWindowWaitsEndsTheWait) {
    Child child = start_child_with([] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("MARVILON_WINDOW", "1", 1);
        machine_start_real();
        if (!display_can_open()) {
            con_printf("no window\n");
            std::exit(0);
        }
        fg_setmode(19);
        con_printf("ready\n");
        // One yield may also end early, at a window event or a frame still to be shown (on a
        // slow machine the window's first events come only now): the wait goes on until the
        // key or eight seconds.
        const auto start = std::chrono::steady_clock::now();
        auto waited = std::chrono::milliseconds(0);
        int key = -1;
        while (waited.count() < 8000) {
            machine_pump(static_cast<int>(8000 - waited.count()));
            waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (con_kbhit()) {
                key = con_getch();
                break;
            }
        }
        con_printf("waited %d ms, key %d\n", static_cast<int>(waited.count()), key);
        fg_setmode(3);
        std::exit(0);
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready", 10000) ||
                child.output.find("no window") != std::string::npos);
    if (child.output.find("no window") != std::string::npos) {
        bool signalled = false;
        int sig = 0;
        exit_status(child.pid, &signalled, &sig);
        close(child.master);
        GTEST_SKIP() << "SDL has no offscreen video driver here";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(child.master, "x", 1), 1);
    // The line ends with the key, so the time before it is all there once the key is.
    ASSERT_TRUE(child.wait_for("key 120", 10000)) << child.output;
    const std::size_t at = child.output.find("waited ");
    ASSERT_NE(at, std::string::npos) << child.output;
    EXPECT_LT(std::atoi(child.output.c_str() + at + 7), 4000) << child.output;
    bool signalled = false;
    int sig = 0;
    EXPECT_EQ(exit_status(child.pid, &signalled, &sig), 0);
    close(child.master);
}

// Started under nohup: the hangup stays ignored and the board goes on reading keys.
TEST(RealTerminal, IgnoredHangupStaysIgnored) {
    Child child = start_child_with([] {
        std::signal(SIGHUP, SIG_IGN);
        child_main(false);
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    kill(child.pid, SIGHUP);
    ASSERT_EQ(write(child.master, "x", 1), 1);
    ASSERT_TRUE(child.wait_for("key 120"));
    quit_and_expect_clean_exit(child);
}

struct SignalCase {
    int sig;
    bool fatal;  // ends by the signal itself, not by an exit status
};

std::string signal_name(const ::testing::TestParamInfo<SignalCase>& param) {
    return "Signal" + std::to_string(param.param.sig);
}

class RealTerminalSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(RealTerminalSignal, RestoresTheTerminalModes) {
    const SignalCase c = GetParam();
    Child child = start_child();
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(child.wait_for("ready"));
    ASSERT_EQ(child.modes().c_lflag & (ECHO | ICANON), 0u);
    kill(child.pid, c.sig);
    // What it says on its way out comes whenever it gets there: all of it, up to its end.
    child.read_to_end();
    bool signalled = false;
    int sig = 0;
    const int status = exit_status(child.pid, &signalled, &sig);
    if (c.fatal) {
        EXPECT_TRUE(signalled);
        EXPECT_EQ(sig, c.sig);
        EXPECT_EQ(child.output.find("hook ran"), std::string::npos);
    } else {
        EXPECT_EQ(status, 128 + c.sig);
        // The hook (the note being typed is saved) runs before the end is reported.
        EXPECT_LT(child.output.find("hook ran"), child.output.find("marvilon: ended by signal"))
            << child.output;
        EXPECT_NE(child.output.find("marvilon: ended by signal " + std::to_string(c.sig)),
                  std::string::npos)
            << child.output;
    }
    const termios after = child.modes();
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON));
    close(child.master);
}

INSTANTIATE_TEST_SUITE_P(Table, RealTerminalSignal,
                         ::testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGQUIT, false},
                                           SignalCase{SIGALRM, false}, SignalCase{SIGUSR1, false},
                                           SignalCase{SIGUSR2, false}, SignalCase{SIGXCPU, false},
                                           SignalCase{SIGSEGV, true}, SignalCase{SIGABRT, true}),
                         signal_name);

}  // namespace
