// Image library files for the tools: building one from members, and listing its slots.
#include "tools/fgi/library.h"

#include <algorithm>
#include <set>

#include "platform/bytes.h"

namespace {

// Builds an image library in memory as index blocks followed by member data, and reads such a
// chain back into entries. library_build checks the names, settles which members share bytes,
// works out every offset and then lays down blocks and data in that same order. library_list
// starts at offset 0 and follows the terminators from block to block, reporting slots without
// reading member data. The other two functions derive a member's stored name and its type. A
// failure leaves its reason in *error.
constexpr std::size_t block_bytes = 792;
constexpr std::size_t slot_bytes = 24;
constexpr std::size_t slots = 33;
constexpr std::size_t members_per_block = slots - 1;

// Low byte first whatever the machine's own order: 792, which is 0x318, is stored as 18 03 00 00.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

std::string library_member_name(const std::string& path, std::string* error) {
    std::string base =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (base.empty()) {
        *error = "'" + path + "' has no file name";
        return {};
    }
    if (base.size() > 12) {
        *error = "member name '" + base + "' is longer than 12 characters";
        return {};
    }
    // A first byte 0xFF would read as a terminator slot, and library_list ends a name at its first
    // NUL.
    if (base.find('\0') != std::string::npos || static_cast<unsigned char>(base[0]) == 0xFF) {
        *error = "member name '" + base + "' holds a byte a library cannot store";
        return {};
    }
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return base;
}

int library_member_type(const std::vector<std::uint8_t>& data) {
    // The marker byte alone is not enough: a song whose first tone is 266 Hz begins with 0x0A.
    if (data.size() < 128 || data[0] != 0x0A) return 0;
    // 266 is 0x010A, so a song starting with that tone goes on with 01, a version refused below.
    const int version = data[1];
    const int encoding = data[2];
    const int bits = data[3];
    const bool known_version = version == 0 || (version >= 2 && version <= 5);
    const bool known_bits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    return known_version && encoding <= 1 && known_bits ? 1 : 0;
}

bool library_build(const std::vector<LibMember>& members, std::vector<std::uint8_t>* out,
                   std::string* error) {
    std::set<std::string> names;
    for (const LibMember& m : members) {
        if (m.name.empty() || m.name.size() > 12) {
            *error = "member name '" + m.name + "' must have 1 to 12 characters";
            return false;
        }
        if (!names.insert(m.name).second) {
            *error = "member name '" + m.name + "' occurs twice";
            return false;
        }
    }
    // Rounds up, so 32 members take one block and 33 take two. An empty library still gets one
    // block, holding just its terminator.
    const std::size_t blocks =
        std::max<std::size_t>(1, (members.size() + members_per_block - 1) / members_per_block);
    // A member whose bytes equal an earlier one's shares them: its slot names the same offset.
    std::vector<std::size_t> same(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        same[i] = i;
        for (std::size_t j = 0; j < i; ++j) {
            // Only members that own their bytes are compared, so same[i] names an owner at or
            // before i, never another sharer.
            if (same[j] == j && members[j].data == members[i].data) {
                same[i] = j;
                break;
            }
        }
    }
    // Summed in 64 bits, so the limit is tested before offsets are narrowed to 32.
    std::uint64_t total = blocks * block_bytes;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (same[i] == i) total += members[i].data.size();
    }
    if (total > 0xFFFFFFFFu) {
        *error = "the library would be larger than 4 GiB";
        return false;
    }

    out->assign(blocks * block_bytes, 0);
    std::vector<std::uint32_t> offsets(members.size());
    std::uint32_t offset = std::uint32_t(blocks * block_bytes);
    for (std::size_t i = 0; i < members.size(); ++i) {
        // An owner comes before its sharers, so its offset is already set. With members of 100 and
        // 50 bytes and a third equal to the first, the offsets are 792, 892 and 792.
        offsets[i] = same[i] == i ? offset : offsets[same[i]];
        if (same[i] == i) offset += std::uint32_t(members[i].data.size());
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t* block = out->data() + b * block_bytes;
        std::size_t first = b * members_per_block;
        // 40 members give 32 in the first block and 8 in the second.
        std::size_t count =
            std::min(members_per_block, members.size() - std::min(first, members.size()));
        for (std::size_t s = 0; s < count; ++s) {
            const LibMember& m = members[first + s];
            std::uint8_t* slot = block + s * slot_bytes;
            // The zeros from assign end a shorter name; one of 12 characters fills its field
            // without a NUL.
            std::copy(m.name.begin(), m.name.end(), slot);
            put32(slot + 12, offsets[first + s]);
            put32(slot + 16, std::uint32_t(m.data.size()));
            slot[20] = std::uint8_t(m.type);
        }
        std::uint8_t* terminator = block + count * slot_bytes;
        terminator[0] = 0xFF;
        // The terminator holds the next block's offset where a member slot holds its data offset;
        // 0 ends the chain.
        put32(terminator + 12, b + 1 < blocks ? std::uint32_t((b + 1) * block_bytes) : 0);
    }
    // Must append in the order the offsets were handed out, or slots would point at the wrong
    // bytes.
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (same[i] == i) out->insert(out->end(), members[i].data.begin(), members[i].data.end());
    }
    return true;
}

bool library_list(const std::vector<std::uint8_t>& file, std::vector<LibEntry>* entries,
                  std::string* error) {
    entries->clear();
    if (file.size() < block_bytes) {
        *error = "shorter than one index block: no image library";
        return false;
    }
    std::set<std::uint32_t> visited;
    std::uint32_t at = 0;
    for (;;) {
        // Recorded before the block is read, so a block naming itself as the next is caught too.
        visited.insert(at);
        if (at >= file.size()) {
            *error = "index block at " + std::to_string(at) + " lies past the end of the file";
            return false;
        }
        // A block cut short by the end of the file: the board still uses its whole slots.
        const std::size_t whole_slots =
            std::min<std::size_t>(slots, (file.size() - at) / slot_bytes);
        const std::uint8_t* block = file.data() + at;
        std::uint32_t next = 0;
        bool terminated = false;
        for (std::size_t s = 0; s < whole_slots; ++s) {
            ByteCursor slot(block + s * slot_bytes, slot_bytes);
            const auto* name = reinterpret_cast<const char*>(slot.here());
            const bool terminator = slot.peek() == 0xFF;
            slot.seek(12);
            if (terminator) {
                next = slot.u32le();
                terminated = true;
                break;
            }
            LibEntry e;
            e.name.assign(name, std::find(name, name + 12, '\0'));
            e.offset = slot.u32le();
            e.size = slot.u32le();
            e.type = int(slot.u8());
            // Added in 64 bits, as a large offset plus size could wrap in 32 and seem to fit. The
            // entry is listed either way, so callers must test inside before using its bytes.
            e.inside = std::uint64_t(e.offset) + e.size <= file.size();
            entries->push_back(e);
        }
        // A cut block is accepted if its terminator comes before the cut.
        if (!terminated && whole_slots < slots) {
            *error =
                "index block at " + std::to_string(at) + " is cut short by the end of the file";
            return false;
        }
        if (!terminated) {
            *error = "index block at " + std::to_string(at) + " has no terminator";
            return false;
        }
        // 0 can serve as the end mark because the block at offset 0 is the first one.
        if (next == 0) return true;
        if (visited.count(next)) {
            *error = "index chain loops back to the block at " + std::to_string(next);
            return false;
        }
        at = next;
    }
}
