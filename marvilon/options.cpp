// The long options: --help, --version, --message=TEXT and --no-message, so that the board can
// be started at boot or by a service with nobody at the keyboard.
#include "marvilon/options.h"

#include <cstdio>
#include <cstring>

#include "marvilon_version.h"

namespace {

// Reads the long options in one pass over argv and leaves the outcome in a LongOptions for the
// caller to act on. The pass stops at the first argument that sets a status, or at a lone "--",
// whose index is kept. options_for_dos needs that result: it uses the index to tell, one argument
// at a time, whether the DOS rules may see it.
constexpr char kUsage[] =
    "Usage: marvilon [--message=TEXT | --no-message] [/s] [/v] [MUSIC.mid] [LIBRARY.fgi]\n"
    "       marvilon --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "A message board left running on a desk PC: a slide show of the pictures in the image\n"
    "library, on which a visitor presses Escape to leave a note.\n"
    "\n"
    "  /s              no speaker songs between the slides\n"
    "  /v              only the 320 x 200 display mode\n"
    "  MUSIC.mid       an argument containing .mid: this MIDI file plays in a loop\n"
    "  LIBRARY.fgi     an argument containing .fgi: the image library (marvilon.fgi)\n"
    "  --message=TEXT  answer the greeting with TEXT (31 characters are kept)\n"
    "  --no-message    answer the greeting with no message\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "  --              the long options end here\n"
    "\n"
    "Notes are saved as messN.txt in the current directory; the notes of an earlier run are\n"
    "moved into earlier-notes/ when the board starts.\n";

constexpr char kMessagePrefix[] = "--message=";

// A wrong option: after its line, the usage lines on standard error; the status.
int wrong() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool is_long(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

}  // namespace

// With "--" at index 3, argument 3 itself is refused and those from 4 on are accepted even if they
// begin with "--"; before it, or when there is none, the prefix alone decides.
bool options_for_dos(const LongOptions& options, int i, const char* arg) {
    if (options.end != 0 && i >= options.end) return i > options.end;
    return !is_long(arg);
}

LongOptions options_read(int argc, char** argv) {
    LongOptions options;
    for (int i = 1; i < argc && options.status < 0; ++i) {
        const char* arg = argv[i];
        if (!is_long(arg)) continue;
        if (std::strcmp(arg, "--") == 0) {  // as in every tool: the options end here
            options.end = i;
            break;
        }
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            options.status = 0;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("marvilon %s\n", MARVILON_VERSION);
            options.status = 0;
        } else if (std::strncmp(arg, kMessagePrefix, sizeof kMessagePrefix - 1) == 0) {
            options.answer = OwnerAnswer::message;
            // sizeof counts the closing NUL, so 10 characters are skipped: --message=Hi leaves
            // "Hi", and --message= leaves an empty text that still counts as a message.
            options.message = arg + sizeof kMessagePrefix - 1;
        } else if (std::strcmp(arg, "--message") == 0) {
            // The prefix test above wants the "=", so the bare word gets here and is answered with
            // more than "unknown option".
            std::fputs("marvilon: --message needs its text: --message=TEXT\n", stderr);
            options.status = wrong();
        } else if (std::strcmp(arg, "--no-message") == 0) {
            options.answer = OwnerAnswer::none;
            // Drops the text of an earlier --message=, so that the answer none carries no text.
            options.message = nullptr;
        } else {
            std::fprintf(stderr, "marvilon: unknown option %s\n", arg);
            options.status = wrong();
        }
    }
    std::fflush(stdout);
    return options;
}
