// The long options beside the DOS command line: every argument beginning with "--" is one of
// them, read before the DOS rules and never seen by them, up to a lone "--", which ends them.
#pragma once

// How the owner's greeting is answered.
enum class OwnerAnswer {
    ask,      // the question on the screen, its cue and the owner's keys
    message,  // --message=TEXT: answered "y" and TEXT, nobody asked
    none,     // --no-message: answered "no", nobody asked
};

struct LongOptions {
    OwnerAnswer answer = OwnerAnswer::ask;
    const char* message = nullptr;  // with OwnerAnswer::message: TEXT, pointing into argv
    // 0 or more: the program ends at once with this status (--help, --version or a wrong
    // option, answered already); -1: the run goes on.
    int status = -1;
    int end = 0;  // the index in argv of the lone "--" that ended them; 0: none
};

// True when argument i (arg) is for the DOS rules: no long option, nor the "--" that ends them.
bool options_for_dos(const LongOptions& options, int i, const char* arg);

// Reads the long options in order; a later --message or --no-message replaces an earlier one.
// The first --help, --version or wrong option is answered on the spot (standard output, or
// standard error for a wrong one) and decides the status. Touches no machine.
LongOptions options_read(int argc, char** argv);
