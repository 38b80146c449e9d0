// The command-line conventions every tool follows: --help prints the usage on standard output,
// --version the project version, both with status 0; bad usage gives one line and the usage
// on standard error with status 2.
#pragma once
#include <cstdio>
#include <cstring>

#include "marvilon_version.h"

struct ToolCli {
    const char* name;   // the program's name, as it prefixes its messages
    const char* usage;  // the whole usage text, ending with a line end
};

constexpr int tool_usage_status = 2;

// Answers --help or --version given anywhere before a lone "--"; -1 when neither was given and
// the tool goes on.
inline int tool_standard_options(const ToolCli& cli, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(cli.usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (marvilon) %s\n", cli.name, MARVILON_VERSION);
            return 0;
        }
    }
    return -1;
}

inline int tool_usage_error(const ToolCli& cli, const char* message) {
    std::fprintf(stderr, "%s: %s\n%s", cli.name, message, cli.usage);
    return tool_usage_status;
}

// An argument that looks like an option none of the tool's own: a usage error. A lone "-" is
// a name, and arguments after "--" are names whatever they look like.
inline const char* tool_unknown_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return nullptr;
        if (argv[i][0] == '-' && argv[i][1] != '\0') return argv[i];
    }
    return nullptr;
}

// Removes the first lone "--": it only ends the options.
inline void tool_drop_option_end(int* argc, char** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            for (int j = i; j + 1 < *argc; ++j) argv[j] = argv[j + 1];
            --*argc;
            return;
        }
    }
}

// The standard options, unknown options and "--" in one step: -1 when the tool goes on with
// argv[1..argc) as its plain arguments, else the status to exit with.
inline int tool_arguments(const ToolCli& cli, int* argc, char** argv) {
    int status = tool_standard_options(cli, *argc, argv);
    if (status >= 0) return status;
    if (const char* option = tool_unknown_option(*argc, argv)) {
        char message[160];
        std::snprintf(message, sizeof message, "unknown option '%.100s'", option);
        return tool_usage_error(cli, message);
    }
    tool_drop_option_end(argc, argv);
    return -1;
}
