/*
 * Fits a bitmap into a rectangle and paints it with GDI, either straight onto the target or over a
 * gradient. Both drawing functions read the bitmap's size first and draw nothing if that fails,
 * then take the position from PlaceBitmap, which is pure arithmetic. The gradient variant composes
 * in a memory bitmap and copies it out once, so the raster operation acts on the finished picture.
 */
#include "pictures.h"

#include "inkpictures.h"

#include <algorithm>

namespace statora {

using namespace qp;

namespace {

constexpr COLORREF Rgb(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

bool BitmapSize(HBITMAP bitmap, int& bw, int& bh) {
    BITMAP info{};
    if (!GetObjectA(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
        return false;
    bw = info.bmWidth;
    bh = info.bmHeight;
    return true;
}

// The largest i with limit >= i * size / 2 + size.
int HalfSteps(int limit, int size) {
    // The size must be positive, or the bound stops growing and the loop may not end; PlaceBitmap
    // rejects other sizes first. With limit 100 and size 40, 60, 80 and 100 fit but 120 does not,
    // giving 3.
    int i = 0;
    while (limit >= ((i + 1) * size) / 2 + size)
        ++i;
    return i;
}

} // namespace

Placement PlaceBitmap(int x, int y, int w, int h, int bw, int bh, int alignment) {
    if (bw <= 0 || bh <= 0)
        return {x, y, 0, 0};
    if (w < bw || h < bh) {
        // Percentages are rounded down and the smaller one scales both sides; alignment plays no
        // part here. A 200 x 100 bitmap in 50 x 100 gives 25 and 100, so it becomes 50 x 25.
        const int sx = w * 100 / bw, sy = h * 100 / bh;
        if (sy < sx)
            return {x, y, sy * bw / 100, h};
        if (sx < sy)
            return {x, y, w, sx * bh / 100};
        return {x, y, w, h};
    }
    // The smaller step count serves both sides to keep the proportions: 40 x 30 in 100 x 70 allows
    // 3 and 2, so it becomes 80 x 60.
    const int n = std::min(HalfSteps(w, bw), HalfSteps(h, bh));
    const int width = bw * n / 2 + bw, height = bh * n / 2 + bh;
    const int dx = w - width, dy = h - height;
    // Keypad order: 1 top left ... 9 bottom right; any other code centres.
    const int column = (alignment >= 1 && alignment <= 9) ? (alignment - 1) % 3 : 1;
    const int row = (alignment >= 1 && alignment <= 9) ? (alignment - 1) / 3 : 1;
    return {x + dx * column / 2, y + dy * row / 2, width, height};
}

COLORREF GradientRow(int kind, int k, int h) {
    if (h <= 0)
        return 0;
    switch (kind) {
    case 1:
        // Row 0 is separate because k - 1 would be negative and Rgb wraps instead of clamping:
        // with h = 100, -192 / 100 is -1, a red of 255.
        return k == 0 ? Rgb(0, 128, 128)
                      : Rgb((k - 1) * 192 / h, (k - 1) * 64 / h + 128, (k - 1) * 64 / h + 128);
    case 2:
        return k == 0 ? Rgb(255, 128, 0) : Rgb(255, (k - 1) * 127 / h + 128, 0);
    case 3: {
        if (k == 0)
            return Rgb(192, 0, 0);
        const int m = std::max(h / 2, 1), r = k - 1;
        if (r < m)
            return Rgb(192 - r * 64 / m, r * 127 / m, r * 127 / m);
        return Rgb((r - m) * 64 / m + 128, 128 - (r - m) * 128 / m, 128 - (r - m) * 128 / m);
    }
    default:
        return 0;
    }
}

void DrawBitmapScaled(HDC dc, HBITMAP bitmap, int x, int y, int w, int h, DWORD rop, int alignment) {
    int bw = 0, bh = 0;
    if (!BitmapSize(bitmap, bw, bh))
        return;
    const bool shrink = w < bw || h < bh;
    const Placement at = PlaceBitmap(x, y, w, h, bw, bh, shrink ? 1 : alignment);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap);
    StretchBlt(dc, at.x, at.y, at.width, at.height, source, 0, 0, bw, bh, rop);
    SelectObject(source, old);
    DeleteDC(source);
}

void DrawBitmapOnGradient(HDC dc, int kind, HBITMAP bitmap, int x, int y, int w, int h, DWORD rop,
                          int alignment) {
    int bw = 0, bh = 0;
    if (w <= 0 || h <= 0 || !BitmapSize(bitmap, bw, bh))
        return;
    HDC back = CreateCompatibleDC(dc);
    // Created from dc because a fresh memory DC would yield a monochrome bitmap.
    HBITMAP backBitmap = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ oldBack = SelectObject(back, backBitmap);
    for (int k = 0; k < h; ++k) {
        HBRUSH brush = CreateSolidBrush(GradientRow(kind, k, h));
        const RECT row{0, k, w, k + 1};
        FillRect(back, &row, brush);
        DeleteObject(brush);
    }
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    // The corner colour is transparent.
    const COLORREF transparent = GetPixel(source, 0, 0);
    const Placement at = PlaceBitmap(0, 0, w, h, bw, bh, alignment);
    const int ox = at.x + (at.width - bw) / 2, oy = at.y + (at.height - bh) / 2;
    BlitTransparent(back, ox, oy, source, bw, bh, transparent);
    BitBlt(dc, x, y, w, h, back, 0, 0, rop);
    SelectObject(source, oldSource);
    DeleteDC(source);
    SelectObject(back, oldBack);
    DeleteObject(backBitmap);
    DeleteDC(back);
}

} // namespace statora
