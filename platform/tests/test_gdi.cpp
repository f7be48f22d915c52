// The raster surface and DCs: raster operations as a table, the colour<->mono rule and the
// transparent copy it makes possible, GDI's line end point, stretching, and a custom window
// painted through WM_PAINT read back pixel by pixel.
#include "qp/gdi.h"
#include "qp/test/machine.h"
#include "qp/ui_test.h"
#include "qp/window.h"

#include <gtest/gtest.h>

using namespace qp;

// Each row blits one source pixel over one destination pixel and reads the result back, so an
// expected colour is plain bitwise arithmetic on the two COLORREFs.
TEST(Raster, RopTable) {
    // The red bytes 0xF0 and 0x3C pair source and destination bits in all four ways: AND gives
    // 0x30, OR 0xFC, XOR 0xCC. The blue bytes 0x55 and 0xAA are complements, so AND gives 0 and OR
    // gives 0xFF.
    const COLORREF S = RGB(0xF0, 0x0F, 0x55), D = RGB(0x3C, 0xC3, 0xAA);
    struct Row {
        DWORD rop;
        COLORREF want;
    } rows[] = {
        {SRCCOPY, S},
        {SRCPAINT, RGB(0xFC, 0xCF, 0xFF)},
        {SRCAND, RGB(0x30, 0x03, 0x00)},
        {SRCINVERT, RGB(0xCC, 0xCC, 0xFF)},
        {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
        {DSTINVERT, RGB(0xC3, 0x3C, 0x55)},
        {BLACKNESS, RGB(0, 0, 0)},
        {WHITENESS, RGB(255, 255, 255)},
    };
    for (const auto& r : rows) {
        // New surfaces for each row keep the result of one operation out of the next.
        gdi::Surface src(1, 1), dst(1, 1);
        src.SetPixel(0, 0, S);
        dst.SetPixel(0, 0, D);
        gdi::Blit(dst, {0, 0, 1, 1}, &src, {0, 0, 1, 1}, r.rop, 0, 0);
        EXPECT_EQ(dst.GetPixel(0, 0), r.want) << std::hex << r.rop;
    }
}

TEST(Raster, MaskFromTransparentColourGivesTransparentCopy) {
    const COLORREF key = RGB(255, 0, 255), ink = RGB(10, 200, 30), back = RGB(1, 2, 3);
    gdi::Surface picture(4, 1), mask(4, 1, true), dst(4, 1);
    for (int x = 0; x < 4; ++x) {
        // Odd x holds the key colour, so pixels 1 and 3 should let the destination show through.
        picture.SetPixel(x, 0, x % 2 ? key : ink);
        dst.SetPixel(x, 0, back);
    }
    // Colour -> mono: the background colour becomes 1.
    gdi::Blit(mask, {0, 0, 4, 1}, &picture, {0, 0, 4, 1}, SRCCOPY, key, 0);
    // Row gives the raw mono values, 1 where the picture matched the key and 0 elsewhere, not
    // colours.
    EXPECT_EQ(mask.Row(0)[1], 1u);
    EXPECT_EQ(mask.Row(0)[0], 0u);
    // XOR, AND with the mask (mono -> colour: 1 white, 0 black), XOR.
    gdi::Blit(dst, {0, 0, 4, 1}, &picture, {0, 0, 4, 1}, SRCINVERT, 0, 0);
    // For the ink pixel, back ^ ink is ANDed with black to 0, and the last XOR leaves ink. For a
    // key pixel, white keeps back ^ key, and XOR with key again restores back. Both XORs must
    // therefore use the same unchanged picture.
    gdi::Blit(dst, {0, 0, 4, 1}, &mask, {0, 0, 4, 1}, SRCAND, RGB(255, 255, 255), RGB(0, 0, 0));
    gdi::Blit(dst, {0, 0, 4, 1}, &picture, {0, 0, 4, 1}, SRCINVERT, 0, 0);
    EXPECT_EQ(dst.GetPixel(0, 0), ink);
    EXPECT_EQ(dst.GetPixel(1, 0), back);
    EXPECT_EQ(dst.GetPixel(3, 0), back);
}

TEST(Raster, LineEndPointNotDrawnAndStretchIsNearest) {
    gdi::Surface s(10, 3);
    // From x = 1 to x = 5 the line covers 1 to 4; pixel 5 keeps the white the surface started
    // with.
    gdi::Line(s, {1, 1}, {5, 1}, RGB(0, 0, 0), 1, PS_SOLID);
    EXPECT_EQ(s.GetPixel(1, 1), RGB(0, 0, 0));
    EXPECT_EQ(s.GetPixel(4, 1), RGB(0, 0, 0));
    EXPECT_EQ(s.GetPixel(5, 1), RGB(255, 255, 255));
    gdi::Surface src(2, 1), big(6, 2);
    src.SetPixel(0, 0, RGB(255, 0, 0));
    src.SetPixel(1, 0, RGB(0, 0, 255));
    // Two columns stretch to six, so each source pixel fills three columns with no blending
    // between them. Reading row 1 checks the vertical doubling too.
    gdi::Blit(big, {0, 0, 6, 2}, &src, {0, 0, 2, 1}, SRCCOPY, 0, 0);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(big.GetPixel(x, 1), x < 3 ? RGB(255, 0, 0) : RGB(0, 0, 255)) << x;
}

TEST(Raster, DibRowsBottomUpAndTopDownCompose) {
    test::Machine machine;
    // A 2 x 2 24-bit DIB: rows padded to 4 bytes; a positive height stores the bottom row first.
    const unsigned char bottomUp[] = {0, 0, 255, 0, 0, 255, 0, 0, /* bottom: red red */ 255,
                                      0, 0, 255, 0, 0, 0,   0 /* top: blue */};
    BITMAPINFO bmi{};
    // Two 3-byte pixels take 6 bytes, padded to a stride of 8. Bytes run blue, green, red, so 0,
    // 0, 255 is red.
    bmi.bmiHeader = {40, 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(dc, 2, 2);
    SelectObject(dc, bmp);
    // The return value is the number of scan lines copied.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, bottomUp, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(255, 0, 0));
    // A negative height puts the top row first in memory. The topDown array holds the same two
    // rows swapped, so both DCs must end up with the same picture.
    bmi.bmiHeader.biHeight = -2;
    const unsigned char topDown[] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    HDC dc2 = CreateCompatibleDC(nullptr);
    HBITMAP bmp2 = CreateCompatibleBitmap(dc2, 2, 2);
    SelectObject(dc2, bmp2);
    StretchDIBits(dc2, 0, 0, 2, 2, 0, 0, 2, 2, topDown, &bmi, DIB_RGB_COLORS, SRCCOPY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(GetPixel(dc, x, y), GetPixel(dc2, x, y));
    // The bitmap is still selected into dc, and DeleteObject fails on a selected bitmap, so the DC
    // has to go first.
    DeleteDC(dc);
    DeleteDC(dc2);
    EXPECT_TRUE(DeleteObject(bmp));
}

TEST(PaintedWindow, WmPaintDrawsOnTheWindowSurface) {
    ui::test::Reset();
    test::Machine machine;
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        // Other messages, background erasing among them, go to the default procedure, which fills
        // with the class brush.
        if (msg != WM_PAINT)
            return DefWindowProcA(h, msg, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // FillRect leaves out the right and bottom edges, so this covers x 10 to 29 and y 10 to
        // 19.
        RECT r{10, 10, 30, 20};
        FillRect(dc, &r, red);
        HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
        HGDIOBJ old = SelectObject(dc, blue);
        // The corner (50, 40) is drawn as the start of the second segment; just the final point
        // (50, 0) is left out.
        POINT knots[] = {{0, 40}, {50, 40}, {50, 0}};
        Polyline(dc, knots, 3);
        // The old pen goes back in before the blue one is deleted, since a pen must not be deleted
        // while a DC has it selected.
        SelectObject(dc, old);
        EndPaint(h, &ps);
        DeleteObject(red);
        DeleteObject(blue);
        return 0;
    };
    wc.lpszClassName = "CurveGraph";
    // A system colour index plus one may stand in for a brush handle; the one keeps index 0 from
    // looking like a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "CurveGraph", "Curve", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, 0, nullptr,
                             nullptr, nullptr);
    // The queue has to be pumped so that WM_PAINT is handled before the pixels are read.
    ui::test::RunUntilIdle();
    gdi::Surface* s = WindowSurface(h);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetPixel(10, 10), RGB(255, 0, 0));
    EXPECT_EQ(s->GetPixel(29, 19), RGB(255, 0, 0));
    EXPECT_EQ(s->GetPixel(30, 20), RGB(255, 255, 255)); // the class background
    EXPECT_EQ(s->GetPixel(25, 40), RGB(0, 0, 255));
    EXPECT_EQ(s->GetPixel(50, 10), RGB(0, 0, 255));
    EXPECT_EQ(s->GetPixel(50, 0), RGB(255, 255, 255)); // the last point is not drawn
    DestroyWindow(h);
}
