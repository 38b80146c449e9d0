// Stands in, in front of SDL2_image, for picture readers that fail on damaged files: a picture
// whose bytes begin "CRASH" ends the process with a segmentation fault, one that begins "SLOW"
// as a reader that goes round for ever does when its time is up, each after a warning of the
// kind libpng prints. Every other picture goes to SDL2_image. Loaded into fgi with LD_PRELOAD.
#include <SDL.h>
#include <SDL_image.h>
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstring>

extern "C" SDL_Surface* IMG_LoadTyped_RW(SDL_RWops* src, int freesrc, const char* type) {
    char head[5] = {};
    const Sint64 start = SDL_RWtell(src);
    SDL_RWread(src, head, 1, sizeof head);
    const bool crash = std::memcmp(head, "CRASH", 5) == 0, slow = std::memcmp(head, "SLOW", 4) == 0;
    if (crash || slow) {
        std::fputs("libpng warning: cHRM: CRC error\n", stderr);
        std::raise(crash ? SIGSEGV : SIGXCPU);
    }
    SDL_RWseek(src, start, RW_SEEK_SET);
    using Load = SDL_Surface* (*)(SDL_RWops*, int, const char*);
    static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "IMG_LoadTyped_RW"));
    return real(src, freesrc, type);
}
