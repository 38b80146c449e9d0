// The byte cursor every reader goes through: fields assembled in both byte orders, and every
// way of going past the end of its span yields 0 and a failed cursor, never a read outside.
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::vector<unsigned char> kBytes = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};

TEST(ByteCursor, ReadsFieldsInBothByteOrders) {
    struct Case {
        const char* what;
        std::uint32_t (*read)(ByteCursor&);
        std::uint32_t value;
        std::size_t pos_after;
    };
    const Case cases[] = {
        {"u8", [](ByteCursor& c) { return std::uint32_t{c.u8()}; }, 0x01, 1},
        {"u16le", [](ByteCursor& c) { return std::uint32_t{c.u16le()}; }, 0x0201, 2},
        {"u24le", [](ByteCursor& c) { return c.u24le(); }, 0x030201, 3},
        {"u32le", [](ByteCursor& c) { return c.u32le(); }, 0x04030201, 4},
        {"be(3)", [](ByteCursor& c) { return c.be(3); }, 0x010203, 3},
        {"s16le at 4",
         [](ByteCursor& c) {
             c.seek(4);
             return static_cast<std::uint32_t>(c.s16le() + 0x10000);
         },
         0x10000 - 2, 6},
    };
    for (const Case& k : cases) {
        ByteCursor c(kBytes.data(), kBytes.size());
        EXPECT_EQ(k.read(c), k.value) << k.what;
        EXPECT_EQ(c.pos, k.pos_after) << k.what;
        EXPECT_TRUE(c.ok) << k.what;
    }
}

TEST(ByteCursor, PastTheEndGivesZeroAndFails) {
    struct Case {
        const char* what;
        std::uint32_t (*read)(ByteCursor&);
        std::uint32_t value;  // what the read gives from a cursor 2 bytes before the end
    };
    const Case cases[] = {
        {"u32le reads what is there, then zeros", [](ByteCursor& c) { return c.u32le(); },
         0x0000FFFE},
        {"be(4) the same, high bytes first", [](ByteCursor& c) { return c.be(4); }, 0xFEFF0000},
        {"skip past the end", [](ByteCursor& c) { return std::uint32_t{c.skip(3)}; }, 0},
        {"seek past the end", [](ByteCursor& c) { return std::uint32_t{c.seek(7)}; }, 0},
        {"take more than is left",
         [](ByteCursor& c) {
             ByteCursor part = c.take(5);
             return static_cast<std::uint32_t>(part.size);
         },
         2},
    };
    for (const Case& k : cases) {
        ByteCursor c(kBytes.data(), kBytes.size(), 4);
        EXPECT_EQ(k.read(c), k.value) << k.what;
        EXPECT_FALSE(c.ok) << k.what;
        EXPECT_EQ(c.left(), 0u) << k.what;
        EXPECT_EQ(c.u8(), 0u) << k.what;
        EXPECT_EQ(c.here(), nullptr) << k.what;
    }
}

TEST(ByteCursor, APartIsBoundedByItsOwnEnd) {
    ByteCursor c(kBytes.data(), kBytes.size());
    c.skip(1);
    ByteCursor part = c.take(2);
    EXPECT_EQ(c.pos, 3u);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(part.u16le(), 0x0302u);
    EXPECT_TRUE(part.ok);
    EXPECT_EQ(part.u8(), 0u);  // the whole span goes on, the part does not
    EXPECT_FALSE(part.ok);
    EXPECT_EQ(c.u8(), 0x04u);

    ByteCursor none(nullptr, 10);  // no data: no bytes, whatever the size says
    EXPECT_EQ(none.left(), 0u);
    EXPECT_EQ(none.u8(), 0u);
    EXPECT_FALSE(none.ok);
}

}  // namespace
