// The thunk stand-in's tables: handles both ways by kind, and 16:16 addresses that are flat only
// inside their segment.
#include "qp/thunk.h"

#include <gtest/gtest.h>

#include <array>

using namespace qp;

namespace {

TEST(Thunk, HandlesCrossBothWaysByKind) {
    thunk::ScopedTables tables;
    thunk::MapHandle(0x2A4C, 0x10004, WOW_TYPE_HWND);
    thunk::MapHandle(0x2A4C, 0x20008, WOW_TYPE_HMENU);
    EXPECT_EQ(WOWHandle32(0x2A4C, WOW_TYPE_HWND), 0x10004u);
    EXPECT_EQ(WOWHandle32(0x2A4C, WOW_TYPE_FULLHWND), 0x10004u);
    EXPECT_EQ(WOWHandle32(0x2A4C, WOW_TYPE_HMENU), 0x20008u);
    EXPECT_EQ(WOWHandle16(0x10004, WOW_TYPE_HWND), 0x2A4C);
    EXPECT_EQ(WOWHandle32(0x2A50, WOW_TYPE_HWND), 0u) << "not in the table";
    EXPECT_EQ(WOWHandle16(0x20008, WOW_TYPE_HWND), 0) << "another kind";
    EXPECT_EQ(WOWHandle32(0, WOW_TYPE_HWND), 0u);
    // A new pair for the same 16-bit handle replaces the old one both ways.
    thunk::MapHandle(0x2A4C, 0x1000C, WOW_TYPE_HWND);
    EXPECT_EQ(WOWHandle32(0x2A4C, WOW_TYPE_HWND), 0x1000Cu);
    EXPECT_EQ(WOWHandle16(0x10004, WOW_TYPE_HWND), 0);
}

TEST(Thunk, AddressesAreFlatOnlyInsideTheirSegment) {
    thunk::ScopedTables tables;
    std::array<char, 0x100> segment{};
    thunk::MapSelector(0x1F07, segment.data(), segment.size());
    struct Case {
        DWORD address;
        DWORD size;
        BOOL protectedMode;
        std::ptrdiff_t offset; // -1: null
    };
    // The high word is the selector and the low word the offset, in a segment of 0x100 bytes.
    // Offset 0xFC with 4 bytes ends at 0x100 and fits; 0xFD ends at 0x101 and gives null. A size
    // of 0 is allowed right at the end, but not one past it. Selector 0x1F0F is not mapped, and
    // the last row fails because it does not ask for protected mode.
    const Case cases[] = {
        {0x1F070000, 4, TRUE, 0},     {0x1F070010, 4, TRUE, 0x10},  {0x1F0700FC, 4, TRUE, 0xFC},
        {0x1F0700FD, 4, TRUE, -1},    {0x1F070000, 0x100, TRUE, 0}, {0x1F070001, 0x100, TRUE, -1},
        {0x1F070100, 0, TRUE, 0x100}, {0x1F070101, 0, TRUE, -1},    {0x1F0FFFFF, 0xFFFFFFFF, TRUE, -1},
        {0x1F0F0000, 4, TRUE, -1},    {0x1F070000, 4, FALSE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.size);
        auto* p = static_cast<char*>(WOWGetVDMPointer(c.address, c.size, c.protectedMode));
        if (c.offset < 0)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_EQ(p, segment.data() + c.offset);
    }
    thunk::UnmapSelector(0x1F07);
    EXPECT_EQ(WOWGetVDMPointer(0x1F070000, 4, TRUE), nullptr);
}

TEST(Thunk, TheScopeEmptiesTheTables) {
    std::array<char, 16> segment{};
    {
        thunk::ScopedTables tables;
        thunk::MapHandle(1, 2, WOW_TYPE_HWND);
        thunk::MapSelector(7, segment.data(), segment.size());
    }
    EXPECT_EQ(WOWHandle32(1, WOW_TYPE_HWND), 0u);
    EXPECT_EQ(WOWGetVDMPointer(0x00070000, 1, TRUE), nullptr);
}

} // namespace
