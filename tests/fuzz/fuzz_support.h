// What every fuzz target shares: the input as a file the readers can open by name (a memfd,
// so no disk is touched), and a fresh test machine per input.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/test/testmachine.h"

namespace fuzz {

// The bytes as a file: a path under /proc/self/fd of a memfd rewritten for each input.
inline std::string as_file(const unsigned char* data, std::size_t size, int which = 0) {
    static int fds[4] = {-1, -1, -1, -1};
    if (fds[which] < 0) fds[which] = memfd_create("marvilon-fuzz", 0);
    if (fds[which] < 0) std::abort();
    if (ftruncate(fds[which], 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fds[which], data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fds[which]);
}

// A low audio rate keeps rendering cheap. Targets that write files (the note replay) write them
// into the current directory, which tests/fuzz/run makes for each target.
inline void init() { setenv("MARVILON_AUDIO_RATE", "8000", 1); }

}  // namespace fuzz
