// Logical palettes on the true-colour surfaces: made from a LOGPALETTE, selected and realised
// per DC, read back, deleted only when no DC holds them; and the DIB colour-table rule.
#include "qp/error.h"
#include "qp/gdi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using namespace qp;

// A LOGPALETTE block of `count` entries (entry i is {i, 2i, 3i}), with its version.
std::vector<BYTE> PaletteBlock(WORD count, WORD version = kLogPaletteVersion) {
    // LOGPALETTE declares an array of one entry, so larger palettes need a block sized by hand: 4
    // bytes of header and 4 per entry, 68 bytes for 16 entries. The maximum keeps room for the
    // declared entry when count is 0, giving 8.
    std::vector<BYTE> block(offsetof(LOGPALETTE, palPalEntry) +
                            std::max<WORD>(count, 1) * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = version;
    palette->palNumEntries = count;
    PALETTEENTRY* entries = palette->palPalEntry;
    // The components are cut to a byte, so later entries wrap: entry 100 is {100, 200, 44},
    // because 300 - 256 is 44.
    for (WORD i = 0; i < count; ++i)
        entries[i] = {BYTE(i), BYTE(2 * i), BYTE(3 * i), 0};
    return block;
}

// The block is freed on return, so the palette must hold its own copy of the entries.
HPALETTE MakePalette(WORD count) {
    const std::vector<BYTE> block = PaletteBlock(count);
    return CreatePalette(reinterpret_cast<const LOGPALETTE*>(block.data()));
}

TEST(Palette, CreateRefusesWhatIsNoPalette) {
    struct Case {
        const char* what;
        std::vector<BYTE> block;
    };
    // Each block is wrong in one way only: the first has the right version but no entries, the
    // second has four good entries under version 0x200.
    const Case cases[] = {
        {"no entries", PaletteBlock(0)},
        {"another version", PaletteBlock(4, 0x200)},
    };
    for (const Case& c : cases) {
        // Cleared so that each refusal has to set its own code.
        SetLastError(0);
        EXPECT_EQ(CreatePalette(reinterpret_cast<const LOGPALETTE*>(c.block.data())), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

TEST(Palette, EntriesReadBack) {
    // With 16 entries the largest component is 3 * 15 = 45, so nothing wraps and the checks below
    // can compare with plain multiples.
    const HPALETTE palette = MakePalette(16);
    ASSERT_NE(palette, nullptr);
    struct Case {
        UINT start, count;
        UINT copied;
    };
    // The number copied is the smaller of count and what is left after start: from 12, ten are
    // asked for and 16 - 12 = 4 are copied. A start at or past the end copies none.
    const Case cases[] = {{0, 16, 16}, {0, 100, 16}, {10, 4, 4}, {12, 10, 4}, {16, 1, 0}, {40, 1, 0}};
    for (const Case& c : cases) {
        // Filled with sevens so that untouched places can be told apart; a copied entry has flags
        // 0.
        std::vector<PALETTEENTRY> out(c.count, PALETTEENTRY{7, 7, 7, 7});
        EXPECT_EQ(GetPaletteEntries(palette, c.start, c.count, out.data()), c.copied)
            << c.start << "+" << c.count;
        for (UINT i = 0; i < c.copied; ++i) {
            const UINT index = c.start + i;
            EXPECT_EQ(out[i].peRed, index);
            EXPECT_EQ(out[i].peGreen, 2 * index);
            EXPECT_EQ(out[i].peBlue, 3 * index);
        }
        if (c.copied < c.count)
            EXPECT_EQ(out[c.copied].peFlags, 7) << "nothing written past the palette";
    }
    // With no buffer and a count of 0 the call copies nothing and returns the number of entries.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 16u) << "the size";
    WORD size = 0;
    // For a palette the object data is just a WORD with the number of entries, and the result is
    // the number of bytes written.
    EXPECT_EQ(GetObjectA(palette, sizeof size, &size), int(sizeof size));
    EXPECT_EQ(size, 16);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0u) << "a deleted palette is refused";
}

TEST(Palette, SelectRealiseRestoreOnAMemoryDc) {
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
    // Kept so the bitmap can be taken out of the DC again before it is deleted.
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const auto defaultPalette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    ASSERT_NE(defaultPalette, nullptr);
    EXPECT_EQ(GetPaletteEntries(defaultPalette, 0, 0, nullptr), 20u) << "the reserved colours";
    EXPECT_EQ(RealizePalette(dc), 0u) << "the default palette maps nothing new";

    const HPALETTE palette = MakePalette(256);
    EXPECT_EQ(SelectObject(dc, palette), nullptr) << "palettes are selected with SelectPalette only";
    // The default palette comes back as the previous one, which also shows that the refused
    // SelectObject changed nothing.
    EXPECT_EQ(SelectPalette(dc, palette, FALSE), defaultPalette);
    // A refused delete must leave the palette usable: it is realised with all 256 entries two
    // lines on.
    EXPECT_FALSE(DeleteObject(palette)) << "selected";
    // Not a colour of the palette, whose entry with red 10 is {10, 20, 30}. Mapping to the palette
    // would therefore change the pixel.
    SetPixel(dc, 1, 1, RGB(10, 200, 30));
    EXPECT_EQ(RealizePalette(dc), 256u);
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(10, 200, 30)) << "a true-colour surface keeps its pixels";
    SetPixel(dc, 2, 2, RGB(11, 201, 31));
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(11, 201, 31)) << "nor maps new ones to the palette";

    // Three entries, so the result of realising it cannot be confused with the 256 of the first.
    const HPALETTE second = MakePalette(3);
    EXPECT_EQ(SelectPalette(dc, second, TRUE), palette);
    EXPECT_EQ(RealizePalette(dc), 3u);
    // Puts the default palette back, so the DC holds neither of the two any more and both can be
    // deleted.
    EXPECT_EQ(SelectPalette(dc, defaultPalette, FALSE), second);
    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_EQ(SelectPalette(dc, palette, FALSE), nullptr) << "deleted";
    // Deleting a stock object reports success but does nothing, as the count on the next line
    // shows.
    EXPECT_TRUE(DeleteObject(defaultPalette)) << "stock objects stay";
    EXPECT_EQ(GetPaletteEntries(defaultPalette, 0, 0, nullptr), 20u);

    // The bitmap is deselected, then deleted, and the DC goes last. The calls after that use the
    // dead handle on purpose.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // The error value differs from 0, because 0 is a proper result, as for the default palette
    // above.
    EXPECT_EQ(RealizePalette(dc), static_cast<UINT>(GDI_ERROR));
    EXPECT_EQ(SelectPalette(dc, defaultPalette, FALSE), nullptr);
}

TEST(Palette, DibColourTables) {
    struct Case {
        WORD bits;
        DWORD declared;
        DWORD colours;
    };
    // Up to 8 bits, a declared count of 0 means the full table, 2 to the power of the bits: 4 bits
    // give 16. A declared count is taken as it is, so 8 bits with 5 give 5. The deeper formats
    // here have no table.
    const Case cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {8, 5, 5},
                          {4, 3, 3}, {16, 0, 0}, {24, 0, 0},  {32, 0, 0}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biBitCount = c.bits;
        header.biClrUsed = c.declared;
        EXPECT_EQ(gdi::DibColourCount(header), c.colours) << c.bits << " bits, " << c.declared << " declared";
    }
}

TEST(Palette, FourBitDibsDraw) {
    // Two rows of three pixels, bottom-up, high nibble first, rows padded to 4 bytes.
    struct Dib {
        // Header and colours lie in the same order as in BITMAPINFO, which declares just one
        // colour, so the block can be passed as one with room for all 16.
        BITMAPINFOHEADER header;
        RGBQUAD colours[16];
    } dib{};
    // Width 3, height 2, one plane, 4 bits. The positive height means bottom-up, and the zero
    // colour count means the full table of 16.
    dib.header = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    // RGBQUAD stores blue first, the reverse of RGB(), so {255, 0, 0, 0} is blue.
    dib.colours[1] = {255, 0, 0, 0};  // blue
    dib.colours[2] = {0, 255, 0, 0};  // green
    dib.colours[15] = {0, 0, 255, 0}; // red
    // The first four bytes are the bottom row: 0x12 0xF0 gives the indices 1, 2, 15, so blue,
    // green, red, and the last nibble is padding. 0xF1 0x20 gives 15, 1, 2 for the top row: red,
    // blue, green.
    const BYTE bits[] = {0x12, 0xF0, 0, 0, 0xF1, 0x20, 0, 0};
    gdi::Surface surface;
    ASSERT_TRUE(gdi::DibToSurface(bits, reinterpret_cast<const BITMAPINFO&>(dib), surface));
    // Listed from the top, so the second row in memory comes first here.
    const COLORREF expected[2][3] = {{RGB(255, 0, 0), RGB(0, 0, 255), RGB(0, 255, 0)},
                                     {RGB(0, 0, 255), RGB(0, 255, 0), RGB(255, 0, 0)}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(surface.GetPixel(x, y), expected[y][x]) << x << "," << y;
}

} // namespace
