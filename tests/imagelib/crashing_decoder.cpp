// Stands in, in front of SDL2_image, for a picture reader that crashes on a damaged file: a
// picture whose bytes begin "CRASH" ends the process with a segmentation fault, as such a
// reader does. Every other picture goes to SDL2_image. Loaded into fgi with LD_PRELOAD.
#include <SDL.h>
#include <SDL_image.h>
#include <dlfcn.h>

#include <csignal>
#include <cstring>

extern "C" SDL_Surface* IMG_LoadTyped_RW(SDL_RWops* src, int freesrc, const char* type) {
    char head[5] = {};
    const Sint64 start = SDL_RWtell(src);
    if (SDL_RWread(src, head, 1, sizeof head) == sizeof head &&
        std::memcmp(head, "CRASH", sizeof head) == 0)
        std::raise(SIGSEGV);
    SDL_RWseek(src, start, RW_SEEK_SET);
    using Load = SDL_Surface* (*)(SDL_RWops*, int, const char*);
    static const auto real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "IMG_LoadTyped_RW"));
    return real(src, freesrc, type);
}
