// Whole files written and read back by the soak and fault tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fuzz/fixtures.h"

namespace soak_files {

inline void write_file(const std::string& path, const fixtures::Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The file's bytes; empty when it cannot be opened.
inline std::string read_file(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) s.append(chunk, n);
    std::fclose(f);
    return s;
}

}  // namespace soak_files
