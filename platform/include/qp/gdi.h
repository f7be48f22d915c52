// GDI drawing: the raster surface (32-bit BGRX, X = 0xFF, so a Qt RGB32 image can alias it),
// memory and window DCs, pens, brushes, fonts, blits with the exact raster operations and the
// colour<->mono rule, and the Painter that both UI back ends implement over the same pixels.
#pragma once

#include "qp/types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qp {

// COLORREF is 0x00BBGGRR.
inline constexpr BYTE GetRValue(COLORREF c) {
    return static_cast<BYTE>(c & 0xFF);
}
inline constexpr BYTE GetGValue(COLORREF c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
inline constexpr BYTE GetBValue(COLORREF c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return r | (g << 8) | (static_cast<DWORD>(b) << 16);
}
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// DrawText flags.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;

inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;

struct LOGFONTA {
    LONG lfHeight; // negative: character height in pixels (em); positive: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[32];
};
struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // positive: bottom-up rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

// Logical palettes. The surfaces are true colour: a selected palette maps no pixel, and
// realising it only reports how many entries it brings.
using HPALETTE = struct HPALETTE__*;
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
struct LOGPALETTE {
    WORD palVersion; // kLogPaletteVersion
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
};
inline constexpr WORD kLogPaletteVersion = 0x300;

namespace gdi {

// A pixel surface: 32-bit BGRX rows top-down, or 1 bit per pixel kept as 0/1 bytes.
class QP_API Surface {
public:
    Surface() = default;
    Surface(int width, int height, bool mono = false);
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    bool Mono() const { return m_Mono; }
    // BGRX pixel (0xFFRRGGBB as a little-endian word) or 0/1 for mono.
    std::uint32_t* Row(int y) { return m_Pixels.data() + static_cast<std::size_t>(y) * m_Width; }
    const std::uint32_t* Row(int y) const { return m_Pixels.data() + static_cast<std::size_t>(y) * m_Width; }
    std::uint32_t* Data() { return m_Pixels.data(); }
    const std::uint32_t* Data() const { return m_Pixels.data(); }
    COLORREF GetPixel(int x, int y) const; // CLR_INVALID outside; mono gives black or white
    void SetPixel(int x, int y, COLORREF c);
    void Resize(int width, int height); // keeps nothing; fills white

    static std::uint32_t ToPixel(COLORREF c) {
        return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    static COLORREF ToColor(std::uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

private:
    int m_Width = 0;
    int m_Height = 0;
    bool m_Mono = false;
    std::vector<std::uint32_t> m_Pixels;
};

// Pixel operations shared by both Painters (the reason both back ends give the same pixels).
QP_API void FillRect(Surface& s, const RECT& r, COLORREF c, std::span<const RECT> clip = {});
QP_API void Line(Surface& s, POINT from, POINT to, COLORREF c, int width, int style,
                 std::span<const RECT> clip = {});
// dst rectangle <- src rectangle (stretched nearest-neighbour) with the ROP. Colour->mono:
// a pixel equal to bk becomes 1; mono->colour: 1 becomes bk, 0 becomes text.
QP_API void Blit(Surface& dst, const RECT& dstRect, const Surface* src, const RECT& srcRect, DWORD rop,
                 COLORREF bk, COLORREF text, std::span<const RECT> clip = {});
QP_API void Ellipse(Surface& s, const RECT& r, std::optional<COLORREF> pen, std::optional<COLORREF> brush,
                    std::span<const RECT> clip = {});
// Entries of a DIB's colour table: the count it declares, else 2, 16 or 256 for 1, 4 and 8
// bits per pixel, else none.
QP_API DWORD DibColourCount(const BITMAPINFOHEADER& header);
// Writes a binary PPM (tests, capture).
QP_API bool WritePpm(const Surface& s, const char* hostPath);
// The DIB's pixels on a surface of its size, top row first; false for a compression or bit
// count it does not draw (BI_RGB with 1, 4, 8, 24 or 32 bits only).
QP_API bool DibToSurface(const void* bits, const BITMAPINFO& bmi, Surface& out);

} // namespace gdi

// ---- DCs and objects (over the Painter of the window or the memory surface) ----
QP_API HDC CreateCompatibleDC(HDC dc);
QP_API BOOL DeleteDC(HDC dc);
QP_API HDC GetDC(HWND hwnd);
QP_API int ReleaseDC(HWND hwnd, HDC dc);
QP_API HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy);
QP_API HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitCount, const void* bits);
QP_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section,
                                DWORD offset);
QP_API HPEN CreatePen(int style, int width, COLORREF color);
QP_API HBRUSH CreateSolidBrush(COLORREF color);
QP_API HBRUSH GetSysColorBrush(int index);
QP_API HFONT CreateFontIndirectA(const LOGFONTA* lf);
QP_API HFONT CreateFontA(int height, int width, int esc, int orient, int weight, DWORD italic,
                         DWORD underline, DWORD strike, DWORD charset, DWORD outPrec, DWORD clipPrec,
                         DWORD quality, DWORD pitch, LPCSTR face);
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DEFAULT_PALETTE = 15;
QP_API HGDIOBJ GetStockObject(int index);
QP_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
QP_API BOOL DeleteObject(HGDIOBJ obj);
QP_API int GetObjectA(HGDIOBJ obj, int n, void* out);
// Palettes: NULL with 87 for a missing, empty or wrongly versioned LOGPALETTE. A DC starts with
// the stock DEFAULT_PALETTE (the 20 reserved colours); SelectPalette gives the one it replaces
// (SelectObject refuses palettes, as GDI does); RealizePalette the entries of the selected
// palette that were mapped (none for the default one, whose colours are the system's), or
// GDI_ERROR for a bad DC. GetPaletteEntries with null entries gives the palette's size, else
// copies up to `count` entries from `start` and gives how many. DeleteObject refuses a selected
// palette.
QP_API HPALETTE CreatePalette(const LOGPALETTE* palette);
QP_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
QP_API UINT RealizePalette(HDC dc);
QP_API UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
QP_API COLORREF SetBkColor(HDC dc, COLORREF c);
QP_API COLORREF SetTextColor(HDC dc, COLORREF c);
QP_API int SetBkMode(HDC dc, int mode);
QP_API BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
QP_API BOOL LineTo(HDC dc, int x, int y);
QP_API BOOL Polyline(HDC dc, const POINT* pts, int n);
QP_API BOOL Rectangle(HDC dc, int l, int t, int r, int b);
QP_API BOOL Ellipse(HDC dc, int l, int t, int r, int b);
QP_API int FillRect(HDC dc, const RECT* r, HBRUSH br);
QP_API int FrameRect(HDC dc, const RECT* r, HBRUSH br);
QP_API BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop);
QP_API BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy,
                       DWORD rop);
QP_API int StretchDIBits(HDC dc, int x, int y, int cx, int cy, int sx, int sy, int scx, int scy,
                         const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop);
QP_API COLORREF GetPixel(HDC dc, int x, int y);
QP_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF c);
QP_API BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int n);
QP_API int DrawTextA(HDC dc, LPCSTR text, int n, RECT* r, UINT flags);
QP_API BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm);
QP_API BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int n, SIZE* size);
QP_API BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
QP_API int GetDeviceCaps(HDC dc, int index);
// The surface behind a DC (the window's surface or the selected bitmap), for tests and back ends.
QP_API gdi::Surface* SurfaceOfDC(HDC dc);
QP_API gdi::Surface* SurfaceOfBitmap(HBITMAP bmp);

// ---- Printer DCs --------------------------------------------------------------------------------
// A printer DC draws through the printer's driver: the driver named by the printer's driver key
// (its "Driver" library, see qp/printdrv.h) receives every call; the built-in stand-in driver has
// no library and only records. Every document is a spooler job of the printer, whose spool file
// holds what the driver wrote (the recording for the stand-in). With recording on (the stand-in,
// or print::ScopedRecording) the DC also writes spool/capture/<printer>/<job>/job.rec, the log of
// the document's calls, and page<n>.ppm, each page composed at the device resolution, white
// where nothing was drawn. Fault points "gdi.CreateDC", "gdi.StartDoc", "gdi.StartPage" and
// "gdi.StretchDIBits" (see qp/machine.h) make those calls fail with the fault's error.
struct DEVMODEA;
inline constexpr int SP_ERROR = -1;
inline constexpr int GDI_ERROR = -1; // 0xFFFFFFFF as the int result of StretchDIBits
struct DOCINFOA {
    int cbSize; // at least sizeof(DOCINFOA); larger blocks are accepted
    LPCSTR lpszDocName;
    LPCSTR lpszOutput;
    LPCSTR lpszDatatype;
    DWORD fwType;
};
// `device` must name a printer (else NULL with 1801); `driver` is not checked against it. The
// DEVMODE given, or the driver's default (DocumentPropertiesA), is kept with the DC; its paper
// fields, else its form name, else the driver's default form give the page size.
QP_API HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODEA* devMode);
// The same DC, for GetDeviceCaps only: documents on it give SP_ERROR.
QP_API HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR output, const DEVMODEA* devMode);
// The job id (above 0), or SP_ERROR with the last error: 87 for a short or null block or a
// second document on the DC, 6 for an information context.
QP_API int StartDocA(HDC dc, const DOCINFOA* info);
// Above 0, or SP_ERROR: the page calls outside a document give 3004 (ERROR_SPL_NO_STARTDOC).
// EndDoc without StartDoc returns SP_ERROR and changes nothing; DeleteDC ends an open document
// as AbortDoc does. StretchDIBits on a printer DC outside a page gives GDI_ERROR.
QP_API int StartPage(HDC dc);
QP_API int EndPage(HDC dc);
QP_API int EndDoc(HDC dc);
QP_API int AbortDoc(HDC dc);

} // namespace qp

namespace qp {
// ---- painting a window ----
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
QP_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
QP_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// The surface a window paints on (created on first use at the client size).
QP_API gdi::Surface* WindowSurface(HWND hwnd);
} // namespace qp
