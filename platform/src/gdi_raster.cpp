// The raster surface and its pixel operations, shared by both Painters: fills, 1-pixel and
// wider lines (Bresenham, end point not drawn, as GDI), ellipses, and blits with the exact
// raster operations and the colour<->mono conversion rule.
#include "gdi_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qp::gdi {

Surface::Surface(int width, int height, bool mono) : m_Mono(mono) {
    Resize(width, height);
}

// Discards whatever the surface held and leaves every pixel white: 1 on a mono surface, 0xFFFFFFFF
// on a colour one. A negative size counts as zero and gives an empty surface, on which the bounds
// checks of GetPixel and SetPixel reject every position.
void Surface::Resize(int width, int height) {
    m_Width = std::max(0, width);
    m_Height = std::max(0, height);
    m_Pixels.assign(static_cast<std::size_t>(m_Width) * static_cast<std::size_t>(m_Height),
                    m_Mono ? 1u : 0xFFFFFFFFu);
}

// Turns the stored value back into a COLORREF, so callers needn't know whether the surface is
// mono. Outside the surface the answer is CLR_INVALID, which is no pixel's colour.
COLORREF Surface::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return CLR_INVALID;
    std::uint32_t p = Row(y)[x];
    if (m_Mono)
        return p ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return ToColor(p);
}

void Surface::SetPixel(int x, int y, COLORREF c) {
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    // A mono surface keeps 1 for white (the colour->mono rule against a white background).
    Row(y)[x] = m_Mono ? (c == RGB(255, 255, 255) ? 1u : 0u) : ToPixel(c);
}

namespace {

// An empty list means no clipping at all, not that everything is clipped away. Right and bottom
// edges are exclusive, so adjoining rectangles share no pixel.
bool InClip(std::span<const RECT> clip, int x, int y) {
    if (clip.empty())
        return true;
    for (const auto& r : clip)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return true;
    return false;
}

// Drops pixels outside the surface or the clip, which lets Line and Ellipse walk shapes that hang
// over an edge. The value must already be in the surface's own format, as ValueOf gives it.
void Plot(Surface& s, int x, int y, std::uint32_t v, std::span<const RECT> clip) {
    if (x < 0 || y < 0 || x >= s.Width() || y >= s.Height() || !InClip(clip, x, y))
        return;
    s.Row(y)[x] = v;
}

// Follows SetPixel's mono rule: only pure white becomes 1, so even RGB(254, 254, 254) is stored as
// 0.
std::uint32_t ValueOf(const Surface& s, COLORREF c) {
    return s.Mono() ? (c == RGB(255, 255, 255) ? 1u : 0u) : Surface::ToPixel(c);
}

// Works on values already reduced to the mask. The inverting operations mask again because ~ also
// sets the bits above it: on a mono surface ~1 is 0xFFFFFFFE, and only the mask brings it back to
// 0. An operation not listed copies the source.
std::uint32_t ApplyRop(DWORD rop, std::uint32_t S, std::uint32_t D, std::uint32_t mask) {
    switch (rop) {
    case SRCCOPY:
        return S;
    case SRCPAINT:
        return S | D;
    case SRCAND:
        return S & D;
    case SRCINVERT:
        return S ^ D;
    case NOTSRCCOPY:
        return ~S & mask;
    case DSTINVERT:
        return ~D & mask;
    case BLACKNESS:
        return 0;
    case WHITENESS:
        return mask;
    default:
        return S;
    }
}

} // namespace

void FillRect(Surface& s, const RECT& r, COLORREF c, std::span<const RECT> clip) {
    std::uint32_t v = ValueOf(s, c);
    // Clamping to the surface first keeps the loops in range, so only the clip needs testing per
    // pixel. An inverted or fully outside rectangle leaves them with nothing to do.
    int l = std::max<int>(0, r.left), t = std::max<int>(0, r.top);
    int rr = std::min<int>(s.Width(), r.right), b = std::min<int>(s.Height(), r.bottom);
    for (int y = t; y < b; ++y)
        for (int x = l; x < rr; ++x)
            if (InClip(clip, x, y))
                s.Row(y)[x] = v;
}

void Line(Surface& s, POINT from, POINT to, COLORREF c, int width, int style, std::span<const RECT> clip) {
    if (style == PS_NULL)
        return;
    std::uint32_t v = ValueOf(s, c);
    int x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    // dy is kept negative, so err = dx + dy weighs both axes in one number, and both steps below
    // test the same e2. A diagonal move takes both branches in one pass.
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    // The pen is a w by w square around the current point: width 3 covers -1 to +1, while width 4
    // covers -2 to +1, the extra pixel going left and up.
    int half = std::max(1, width) / 2;
    int w = std::max(1, width);
    // Stops on reaching the end point before plotting there, so a line whose two ends coincide
    // draws nothing.
    while (!(x0 == x1 && y0 == y1)) {
        for (int oy = 0; oy < w; ++oy)
            for (int ox = 0; ox < w; ++ox)
                Plot(s, x0 - half + ox, y0 - half + oy, v, clip);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Ellipse(Surface& s, const RECT& r, std::optional<COLORREF> pen, std::optional<COLORREF> brush,
             std::span<const RECT> clip) {
    double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
    if (rx <= 0 || ry <= 0)
        return;
    // Tests the pixel's centre, hence the 0.5. In a 4 by 4 box, pixel (0, 0) gives 0.5625 + 0.5625
    // = 1.125 and is outside, while (1, 0) gives 0.0625 + 0.5625 = 0.625 and is inside.
    auto inside = [&](int x, int y) {
        double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
        return nx * nx + ny * ny <= 1.0;
    };
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            if (!inside(x, y))
                continue;
            // An inside pixel with an outside neighbour on one of its four sides forms the
            // outline, one pixel wide. Without a pen such pixels fall through to the brush, so the
            // fill reaches the rim.
            bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            if (edge && pen)
                Plot(s, x, y, ValueOf(s, *pen), clip);
            else if (brush)
                Plot(s, x, y, ValueOf(s, *brush), clip);
        }
}

void Blit(Surface& dst, const RECT& d, const Surface* src, const RECT& sr, DWORD rop, COLORREF bk,
          COLORREF text, std::span<const RECT> clip) {
    int dw = d.right - d.left, dh = d.bottom - d.top;
    int sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    if (dw == 0 || dh == 0)
        return;
    // Raster operations see only the colour bits; the top byte is masked off here and set to 0xFF
    // again when the result is stored.
    const std::uint32_t mask = dst.Mono() ? 1u : 0x00FFFFFFu;
    const std::uint32_t bkPix = Surface::ToPixel(bk) & 0x00FFFFFF,
                        textPix = Surface::ToPixel(text) & 0x00FFFFFF;
    // Negative extents mirror, as StretchBlt does.
    for (int j = 0; j < std::abs(dh); ++j) {
        // With a negative extent the walk starts one before the given edge and runs backwards: top
        // 10 and bottom 6 visit rows 9, 8, 7, 6.
        int y = dh > 0 ? d.top + j : d.top - 1 - j;
        if (y < 0 || y >= dst.Height())
            continue;
        for (int i = 0; i < std::abs(dw); ++i) {
            int x = dw > 0 ? d.left + i : d.left - 1 - i;
            if (x < 0 || x >= dst.Width() || !InClip(clip, x, y))
                continue;
            // Stays 0 without a source, which suits operations that use the destination alone,
            // such as DSTINVERT or WHITENESS.
            std::uint32_t S = 0;
            if (src && sw && sh) {
                // Nearest-pixel scaling without blending: 2 source columns over 4 destination ones
                // read 0, 0, 1, 1, and 4 over 2 read 0 and 2. The product is taken in 64 bits so
                // that large extents don't overflow.
                int sx = sr.left + static_cast<int>(static_cast<long long>(i) * std::abs(sw) / std::abs(dw)) *
                                       (sw > 0 ? 1 : -1);
                int sy = sr.top + static_cast<int>(static_cast<long long>(j) * std::abs(sh) / std::abs(dh)) *
                                      (sh > 0 ? 1 : -1);
                if (sw < 0)
                    sx -= 1;
                if (sh < 0)
                    sy -= 1;
                // A source rectangle reaching past its surface repeats the border pixels.
                sx = std::clamp(sx, 0, std::max(0, src->Width() - 1));
                sy = std::clamp(sy, 0, std::max(0, src->Height() - 1));
                std::uint32_t p = src->Row(sy)[sx];
                if (src->Mono() && !dst.Mono())
                    S = p ? bkPix : textPix; // 1 -> background, 0 -> text
                else if (!src->Mono() && dst.Mono())
                    S = (p & 0x00FFFFFF) == bkPix ? 1u : 0u; // background -> 1
                else
                    S = p & mask;
            }
            std::uint32_t& D = dst.Row(y)[x];
            std::uint32_t r = ApplyRop(rop, S, D & mask, mask);
            D = dst.Mono() ? (r & 1u) : (0xFF000000u | (r & 0x00FFFFFF));
        }
    }
}

bool WritePpm(const Surface& s, const char* hostPath) {
    std::FILE* f = std::fopen(hostPath, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", s.Width(), s.Height());
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            // GetPixel hides the mono format and the stored channel order, so both kinds of
            // surface come out as RGB triples.
            COLORREF c = s.GetPixel(x, y);
            unsigned char px[3] = {GetRValue(c), GetGValue(c), GetBValue(c)};
            std::fwrite(px, 1, 3, f);
        }
    return std::fclose(f) == 0;
}

std::size_t detail::DibStride(const BITMAPINFOHEADER& header) {
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32
    // = 8 words, so 32 bytes.
    return ((static_cast<std::size_t>(std::abs(header.biWidth)) * header.biBitCount + 31) / 32) * 4;
}

std::size_t detail::DibBytes(const BITMAPINFOHEADER& header) {
    return DibStride(header) * static_cast<std::size_t>(std::abs(header.biHeight));
}

DWORD DibColourCount(const BITMAPINFOHEADER& header) {
    constexpr WORD kIndexedBits = 8;
    // An explicit count wins at any depth; otherwise 4 bits give 16 entries, and depths above 8
    // have no table.
    if (header.biClrUsed)
        return header.biClrUsed;
    return header.biBitCount <= kIndexedBits ? DWORD{1} << header.biBitCount : 0;
}

bool DibToSurface(const void* bits, const BITMAPINFO& bmi, Surface& out) {
    const auto& hd = bmi.bmiHeader;
    const int w = hd.biWidth, hgt = std::abs(hd.biHeight);
    const bool bottomUp = hd.biHeight > 0;
    const int bpp = hd.biBitCount;
    // Checked before out is replaced, so a refused bitmap leaves the caller's surface as it was.
    if (hd.biCompression != BI_RGB || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return false;
    out = Surface(w, hgt);
    const std::size_t stride = detail::DibStride(hd);
    const auto* p = static_cast<const std::uint8_t*>(bits);
    for (int row = 0; row < hgt; ++row) {
        const std::uint8_t* line = p + static_cast<std::size_t>(row) * stride;
        // A positive height means the first row in memory is the lowest of the picture, so it goes
        // to row hgt - 1.
        const int yy = bottomUp ? hgt - 1 - row : row;
        for (int xx = 0; xx < w; ++xx) {
            RGBQUAD c{};
            // Bytes lie in blue, green, red order, the same as RGBQUAD's fields; the fourth byte
            // of a 32-bit pixel is ignored.
            if (bpp == 24 || bpp == 32)
                c = {line[xx * (bpp / 8)], line[xx * (bpp / 8) + 1], line[xx * (bpp / 8) + 2], 0};
            else if (bpp == 8)
                c = bmi.bmiColors[line[xx]];
            else if (bpp == 4)
                c = bmi.bmiColors[(line[xx / 2] >> (xx % 2 ? 0 : 4)) & 0xF];
            else
                c = bmi.bmiColors[(line[xx / 8] >> (7 - xx % 8)) & 1];
            out.Row(yy)[xx] = 0xFF000000u | (c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue;
        }
    }
    return true;
}

} // namespace qp::gdi
