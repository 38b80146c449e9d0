// Writing and listing image library files: a chain of 792-byte index blocks (33 slots of 24
// bytes; the last slot used is a terminator 0xFF naming the next block) and the members.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LibMember {
    std::string name;  // as stored: upper case, at most 12 characters
    std::vector<std::uint8_t> data;
    int type = 0;  // 1: PCX picture
};

struct LibEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    int type = 0;
    bool inside = true;  // offset and size lie within the file
};

// The stored name for a file path: its base name in upper case. Empty with *error set when
// the name cannot be stored (longer than 12 characters, empty, or holding a NUL).
std::string library_member_name(const std::string& path, std::string* error);

// 1 for PCX pictures, recognised by the fields of their header, 0 for everything else.
int library_member_type(const std::vector<std::uint8_t>& data);

// The library file: index blocks first (32 members each, chained), then the members; members
// with the same bytes share them.
bool library_build(const std::vector<LibMember>& members, std::vector<std::uint8_t>* out,
                   std::string* error);

// Every slot in chain order. A broken chain (a loop, a block outside the file, a block without
// terminator) ends the listing with *error describing it; the entries found so far are kept.
bool library_list(const std::vector<std::uint8_t>& file, std::vector<LibEntry>* entries,
                  std::string* error);
