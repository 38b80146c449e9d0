// Settings from the environment, read where they are used.
#pragma once
#include <cstdlib>

// A whole number from the environment variable name, or fallback when it is unset, not a
// number or outside lo..hi.
inline int env_int(const char* name, int fallback, int lo, int hi) {
    const char* s = std::getenv(name);
    if (s == nullptr || *s == 0) return fallback;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (*end != 0 || v < lo || v > hi) return fallback;
    return static_cast<int>(v);
}
