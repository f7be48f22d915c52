// DCs and GDI objects over the Painter: window DCs draw on the window's surface (presented
// to the back end at EndPaint/ReleaseDC), memory DCs on their selected bitmap. Objects are
// validated against a table, so a stale handle is refused instead of dereferenced.
#include "gdi_internal.h"
#include "ui_internal.h"

#include "qp/error.h"
#include "qp/resource.h"

#include <cstring>
#include <set>
#include <utility>

namespace qp {
namespace {

enum class ObjKind { Pen, Brush, Font, Bitmap, Palette };
// One struct serves every kind of object. The kind decides which fields mean anything, and the
// rest keep their defaults; surface, for instance, is set only for bitmaps. Stock objects are
// shared and survive DeleteObject.
struct GdiObj {
    ObjKind kind;
    ui::Pen pen;
    COLORREF brush = 0;
    bool nullBrush = false;
    LOGFONTA font{};
    std::unique_ptr<gdi::Surface> surface;
    std::vector<PALETTEENTRY> palette;
    bool stock = false;
};

// The reserved colours of the default palette: the first ten and the last ten system entries.
constexpr PALETTEENTRY kDefaultPalette[] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// A DC with a nonzero hwnd draws on that window, otherwise on its selected bitmap. It doesn't own
// the objects selected into it; DeleteObject refuses to free them while they are here. The painter
// is a cache tied to target, and PainterOf checks the pair before each use.
struct Dc {
    HWND hwnd = 0;            // window DC
    HBITMAP bitmap = nullptr; // memory DC's selection
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HPALETTE palette = nullptr;
    POINT pos{0, 0};
    COLORREF bk = RGB(255, 255, 255), text = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    std::unique_ptr<ui::Painter> painter;
    gdi::Surface* target = nullptr;
    std::vector<RECT> clip;
};

// Guards both handle tables and everything reached through them. It isn't recursive, so a function
// that takes it must not be called with it held. Where the window state lock is needed as well,
// this one is taken first; the reverse order could deadlock.
std::mutex& GdiMutex() {
    static std::mutex m;
    return m;
}
// Allocated once and never destroyed, so the table stays usable while other static objects are
// being torn down.
std::set<GdiObj*>& Objects() {
    static auto* s = new std::set<GdiObj*>;
    return *s;
}
std::set<Dc*>& Dcs() {
    static auto* s = new std::set<Dc*>;
    return *s;
}

// Compares the pointer value with the table before anything reads through it, so null and deleted
// handles give null. The caller holds GdiMutex, here and in DcOf.
GdiObj* Obj(HGDIOBJ h) {
    auto* p = static_cast<GdiObj*>(h);
    return Objects().count(p) ? p : nullptr;
}
Dc* DcOf(HDC h) {
    auto* p = reinterpret_cast<Dc*>(h);
    return Dcs().count(p) ? p : nullptr;
}

GdiObj* NewObj(ObjKind k) {
    auto* o = new GdiObj{k};
    Objects().insert(o);
    return o;
}

// Makes each stock object on first request and returns the same one afterwards. An unknown index
// gives null and isn't cached. The static map has no lock of its own and relies on the caller
// holding GdiMutex.
GdiObj* Stock(int index) {
    static std::map<int, GdiObj*> stock;
    auto it = stock.find(index);
    if (it != stock.end())
        return it->second;
    GdiObj* o = nullptr;
    switch (index) {
    case WHITE_BRUSH:
        o = NewObj(ObjKind::Brush), o->brush = RGB(255, 255, 255);
        break;
    case BLACK_BRUSH:
        o = NewObj(ObjKind::Brush), o->brush = 0;
        break;
    case NULL_BRUSH:
        o = NewObj(ObjKind::Brush), o->nullBrush = true;
        break;
    case WHITE_PEN:
        o = NewObj(ObjKind::Pen), o->pen = {RGB(255, 255, 255), 1, PS_SOLID};
        break;
    case BLACK_PEN:
        o = NewObj(ObjKind::Pen), o->pen = {0, 1, PS_SOLID};
        break;
    case NULL_PEN:
        o = NewObj(ObjKind::Pen), o->pen = {0, 1, PS_NULL};
        break;
    case DEFAULT_GUI_FONT:
        o = NewObj(ObjKind::Font);
        // A negative height asks for a character height of 11, not a cell height.
        o->font.lfHeight = -11;
        o->font.lfWeight = FW_NORMAL;
        std::strcpy(o->font.lfFaceName, "MS Sans Serif");
        break;
    case DEFAULT_PALETTE:
        o = NewObj(ObjKind::Palette);
        o->palette.assign(std::begin(kDefaultPalette), std::end(kDefaultPalette));
        break;
    default:
        return nullptr;
    }
    o->stock = true;
    stock[index] = o;
    return o;
}

// Under GdiMutex: the DC's pen, brush and font, falling back to the stock defaults.
ui::Pen PenOf(Dc& dc) {
    GdiObj* o = Obj(dc.pen);
    return o ? o->pen : ui::Pen{};
}
// An empty result means "don't fill" and comes only from the null brush. A handle that is no
// longer valid gives white instead.
std::optional<COLORREF> BrushOf(Dc& dc) {
    GdiObj* o = Obj(dc.brush);
    if (!o)
        return RGB(255, 255, 255);
    if (o->nullBrush)
        return std::nullopt;
    return o->brush;
}
LOGFONTA FontOf(Dc& dc) {
    GdiObj* o = Obj(dc.font);
    if (o)
        return o->font;
    return Stock(DEFAULT_GUI_FONT)->font;
}

// Looks the target up on each call, because a window's surface is replaced when its client size
// changes and a memory DC's bitmap can be swapped. Returns null when the window is gone or no
// valid bitmap is selected, so callers have to check. The caller holds GdiMutex.
ui::Painter* PainterOf(Dc& dc) {
    gdi::Surface* target = nullptr;
    if (dc.hwnd)
        target = WindowSurface(dc.hwnd);
    else if (GdiObj* b = Obj(dc.bitmap))
        target = b->surface.get();
    if (!target)
        return nullptr;
    if (!dc.painter || dc.target != target) {
        // The raster painter steps in both when there is no back end and when the back end
        // declines to make a painter for this surface.
        ui::Backend* be = ui::detail::ActiveBackend();
        dc.painter = be ? be->MakePainter(*target) : nullptr;
        if (!dc.painter)
            dc.painter = ui::MakeRasterPainter(*target);
        dc.target = target;
        dc.painter->SetClip(dc.clip);
    }
    return dc.painter.get();
}

// Needs GdiMutex held, since it uses Stock and adds to the DC table. It takes the window state
// lock inside, which sets the lock order for the whole module.
HDC NewDc(HWND hwnd) {
    auto* dc = new Dc;
    dc->hwnd = hwnd;
    dc->pen = static_cast<HPEN>(static_cast<void*>(Stock(BLACK_PEN)));
    dc->brush = static_cast<HBRUSH>(static_cast<void*>(Stock(WHITE_BRUSH)));
    dc->font = static_cast<HFONT>(static_cast<void*>(Stock(DEFAULT_GUI_FONT)));
    dc->palette = static_cast<HPALETTE>(static_cast<void*>(Stock(DEFAULT_PALETTE)));
    if (hwnd) {
        wnd::StateLock lock(wnd::StateMutex());
        if (wnd::Window* w = wnd::Find(hwnd)) {
            if (w->font)
                dc->font = w->font;
            // Dialogs and built-in controls start with the 3D face colour as text background, so
            // opaque text doesn't leave white boxes on them.
            if (w->kind == wnd::Kind::Dialog || wnd::IsBuiltinProc(w->proc))
                dc->bk = GetSysColor(COLOR_3DFACE);
        }
    }
    Dcs().insert(dc);
    return reinterpret_cast<HDC>(dc);
}

} // namespace

namespace gdi::detail {
// Accepts a real brush or the Windows shorthand of a system colour index plus one: handle value 16
// means index 15, COLOR_3DFACE. It takes GdiMutex itself, so callers must not hold it. Empty means
// there is nothing to fill with.
std::optional<COLORREF> BrushColor(HBRUSH b) {
    auto v = reinterpret_cast<std::uintptr_t>(b);
    if (!b)
        return std::nullopt;
    if (v <= 31)
        return GetSysColor(static_cast<int>(v) - 1);
    std::lock_guard lock(GdiMutex());
    GdiObj* o = Obj(b);
    if (!o || o->kind != ObjKind::Brush || o->nullBrush)
        return std::nullopt;
    return o->brush;
}
} // namespace gdi::detail

// The window owns the surface, and a change in client size replaces it with a new one, dropping
// the old pixels. The returned pointer is therefore good only until the next resize or the
// window's end; fetch it again instead of keeping it.
gdi::Surface* WindowSurface(HWND hwnd) {
    wnd::StateLock lock(wnd::StateMutex());
    wnd::Window* w = wnd::Find(hwnd);
    if (!w)
        return nullptr;
    RECT c = wnd::ClientRect(*w);
    if (!w->surface || w->surface->Width() != c.right || w->surface->Height() != c.bottom)
        w->surface = std::make_unique<gdi::Surface>(c.right, c.bottom);
    return w->surface.get();
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    RECT inv{};
    bool erase = false;
    std::optional<COLORREF> bg;
    {
        wnd::StateLock lock(wnd::StateMutex());
        wnd::Window* w = wnd::Find(hwnd);
        if (!w)
            return nullptr;
        // The pending paint state is taken and cleared in one locked step, so an invalidation that
        // arrives while the caller is painting is kept for the next paint. A window with nothing
        // invalid gets an empty rectangle. The scope ends before GdiMutex is taken, which keeps
        // the lock order.
        inv = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
        erase = w->erase;
        bg = w->background;
        w->invalid = false;
        w->erase = false;
    }
    gdi::Surface* s = WindowSurface(hwnd);
    // Only the invalid rectangle is erased, and only if an erase was asked for and the window has
    // a background colour.
    if (s && erase && bg)
        gdi::FillRect(*s, inv, *bg);
    HDC dc;
    {
        std::lock_guard lock(GdiMutex());
        dc = NewDc(hwnd);
    }
    if (ps) {
        *ps = {};
        ps->hdc = dc;
        ps->fErase = erase ? FALSE : TRUE;
        ps->rcPaint = inv;
    }
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps)
        DeleteDC(ps->hdc);
    // Drawing has only reached the window's surface so far; this is what puts it on screen.
    ui::detail::Present(hwnd);
    return TRUE;
}

// With a zero hwnd the DC has neither window nor bitmap, so drawing has no target, but the text
// measuring calls still answer from the headless metrics.
HDC GetDC(HWND hwnd) {
    std::lock_guard lock(GdiMutex());
    return NewDc(hwnd);
}

// Presents the surface just as EndPaint does, so drawing done outside a paint cycle shows up here.
// The result is 1 whether or not the DC was valid.
int ReleaseDC(HWND hwnd, HDC dc) {
    DeleteDC(dc);
    if (hwnd)
        ui::detail::Present(hwnd);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    std::lock_guard lock(GdiMutex());
    HDC dc = NewDc(0);
    // A new memory DC holds a 1 x 1 monochrome bitmap, as GDI's does.
    GdiObj* b = NewObj(ObjKind::Bitmap);
    b->surface = std::make_unique<gdi::Surface>(1, 1, true);
    // The first SelectObject of a bitmap hands this one back, so the usual pattern of saving and
    // restoring the old bitmap works.
    DcOf(dc)->bitmap = static_cast<HBITMAP>(static_cast<void*>(b));
    return dc;
}

BOOL DeleteDC(HDC h) {
    // Printer DCs have their own handling and are sorted out before the lock and the table lookup.
    if (gdi::detail::IsPrinterDc(h))
        return gdi::detail::DeletePrinterDc(h);
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    // Leaves the table before being freed, so the handle is refused from now on. The selected
    // objects live on, and this DC no longer keeps them from being deleted.
    Dcs().erase(dc);
    delete dc;
    return TRUE;
}

// The result is 32-bit whatever DC is passed in, even one that holds a monochrome bitmap.
HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
    return CreateBitmap(cx, cy, 1, 32, nullptr);
}

// A depth of 1 makes a monochrome surface and any other depth a 32-bit one. Initial pixels are
// taken only for depths 1 and 32; for other depths the bits are ignored.
HBITMAP CreateBitmap(int cx, int cy, UINT, UINT bitCount, const void* bits) {
    std::lock_guard lock(GdiMutex());
    GdiObj* b = NewObj(ObjKind::Bitmap);
    bool mono = bitCount == 1;
    b->surface = std::make_unique<gdi::Surface>(cx, cy, mono);
    if (bits && mono) {
        // Rows of 1-bit pixels padded to 16 bits, most significant bit first.
        const auto* p = static_cast<const std::uint8_t*>(bits);
        // A width of 16 gives 2 bytes a row and 17 gives 4. In the loop below, pixel x = 10 is in
        // byte 1 of its row, shifted right by 5.
        int stride = ((cx + 15) / 16) * 2;
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
                b->surface->Row(y)[x] = (p[y * stride + x / 8] >> (7 - x % 8)) & 1;
    } else if (bits && bitCount == 32) {
        std::memcpy(b->surface->Data(), bits,
                    static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy) * 4);
        // GDI leaves the fourth byte of a 32-bit pixel unused, often zero, so each pixel is made
        // opaque here.
        for (int i = 0; i < cx * cy; ++i)
            b->surface->Data()[i] |= 0xFF000000u;
    }
    return static_cast<HBITMAP>(static_cast<void*>(b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT, void** bits, HANDLE, DWORD) {
    if (!bmi)
        return nullptr;
    // Only 32-bit top-down sections alias the surface; others get a surface and no bits.
    int cx = bmi->bmiHeader.biWidth, cy = std::abs(bmi->bmiHeader.biHeight);
    // Called before the lock is taken, because CreateBitmap locks GdiMutex itself.
    HBITMAP h = CreateBitmap(cx, cy, 1, 32, nullptr);
    if (bits) {
        // The address handed out points into the bitmap's own surface, so what the caller writes
        // there is what later blits read. It dies with the bitmap. A null result here still comes
        // with a valid handle.
        std::lock_guard lock(GdiMutex());
        *bits = (bmi->bmiHeader.biBitCount == 32 && bmi->bmiHeader.biHeight < 0) ? Obj(h)->surface->Data()
                                                                                 : nullptr;
    }
    return h;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = NewObj(ObjKind::Pen);
    // Width 0 is valid in GDI and means one pixel, so anything below 1 is raised to 1.
    o->pen = {color, std::max(1, width), style};
    return static_cast<HPEN>(static_cast<void*>(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = NewObj(ObjKind::Brush);
    o->brush = color;
    return static_cast<HBRUSH>(static_cast<void*>(o));
}

// One shared brush per index, marked stock so that a caller's DeleteObject can't take it from the
// others. Its colour is read when the brush is first asked for and stays fixed after that.
HBRUSH GetSysColorBrush(int index) {
    static std::map<int, HBRUSH> brushes;
    std::lock_guard lock(GdiMutex());
    auto& b = brushes[index];
    if (!b) {
        GdiObj* o = NewObj(ObjKind::Brush);
        o->brush = GetSysColor(index);
        o->stock = true;
        b = static_cast<HBRUSH>(static_cast<void*>(o));
    }
    return b;
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
    if (!lf)
        return nullptr;
    std::lock_guard lock(GdiMutex());
    GdiObj* o = NewObj(ObjKind::Font);
    o->font = *lf;
    return static_cast<HFONT>(static_cast<void*>(o));
}

HFONT CreateFontA(int height, int width, int esc, int orient, int weight, DWORD italic, DWORD underline,
                  DWORD strike, DWORD charset, DWORD, DWORD, DWORD, DWORD pitch, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = esc;
    lf.lfOrientation = orient;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strike);
    lf.lfCharSet = static_cast<BYTE>(charset);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
    // The struct starts zeroed and the copy stops one byte short, so a face name that is too long
    // is cut and still ends in a NUL.
    if (face)
        std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
    return CreateFontIndirectA(&lf);
}

HGDIOBJ GetStockObject(int index) {
    std::lock_guard lock(GdiMutex());
    return Stock(index);
}

// The object's kind picks the slot to replace, and the previous handle is returned so the caller
// can put it back later. Either handle being unknown changes nothing and sets
// ERROR_INVALID_HANDLE.
HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    GdiObj* o = Obj(obj);
    if (!dc || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    switch (o->kind) {
    case ObjKind::Pen:
        old = dc->pen, dc->pen = static_cast<HPEN>(obj);
        break;
    case ObjKind::Brush:
        old = dc->brush, dc->brush = static_cast<HBRUSH>(obj);
        break;
    case ObjKind::Font:
        old = dc->font, dc->font = static_cast<HFONT>(obj);
        break;
    case ObjKind::Bitmap:
        old = dc->bitmap;
        dc->bitmap = static_cast<HBITMAP>(obj);
        // The old painter is bound to the previous bitmap's surface; dropping it makes PainterOf
        // build one for the new selection.
        dc->painter.reset();
        break;
    case ObjKind::Palette:
        // Palettes have to go through SelectPalette, so the DC is left unchanged and null is
        // returned.
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    }
    return old;
}

// The entries are copied, so the caller may free its LOGPALETTE straight away. A wrong version or
// an empty palette is refused before anything is allocated.
HPALETTE CreatePalette(const LOGPALETTE* palette) {
    if (!palette || palette->palVersion != kLogPaletteVersion || !palette->palNumEntries) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(GdiMutex());
    GdiObj* o = NewObj(ObjKind::Palette);
    o->palette.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return static_cast<HPALETTE>(static_cast<void*>(o));
}

// Only records the handle and returns the previous one; the background flag is ignored.
HPALETTE SelectPalette(HDC h, HPALETTE palette, BOOL) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    GdiObj* o = Obj(palette);
    if (!dc || !o || o->kind != ObjKind::Palette) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::exchange(dc->palette, palette);
}

// No colours are remapped. An application's palette reports all its entries as realized, and a
// stock palette reports 0.
UINT RealizePalette(HDC h) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return static_cast<UINT>(GDI_ERROR);
    GdiObj* o = Obj(dc->palette);
    return o && !o->stock ? static_cast<UINT>(o->palette.size()) : 0;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = Obj(palette);
    if (!o || o->kind != ObjKind::Palette) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto size = static_cast<UINT>(o->palette.size());
    // A null buffer asks for the size alone, whatever start and count say.
    if (!entries)
        return size;
    // Cuts the request to what is there: with 20 entries, start 15 and count 10, it copies 5. The
    // start test also keeps the unsigned subtraction from wrapping.
    const UINT copied = start < size ? std::min(count, size - start) : 0;
    std::copy_n(o->palette.begin() + start, copied, entries);
    return copied;
}

BOOL DeleteObject(HGDIOBJ obj) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = Obj(obj);
    if (!o)
        return FALSE;
    // Reports success without freeing, since stock objects are shared by every DC.
    if (o->stock)
        return TRUE;
    // Scans all live DCs, because a DC stores only handles and would lose its pen, font or bitmap
    // if one were freed under it. Callers have to select the old object back first.
    for (Dc* dc : Dcs())
        if (dc->pen == obj || dc->brush == obj || dc->font == obj || dc->bitmap == obj || dc->palette == obj)
            return FALSE; // selected
    Objects().erase(o);
    delete o;
    return TRUE;
}

// Answers for bitmaps, palettes and fonts, and only if the buffer holds the whole result; the
// return value is the number of bytes written. Pens, brushes and short buffers give 0.
int GetObjectA(HGDIOBJ obj, int n, void* out) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = Obj(obj);
    if (!o || !out)
        return 0;
    if (o->kind == ObjKind::Bitmap && n >= static_cast<int>(sizeof(BITMAP))) {
        BITMAP b{0,
                 o->surface->Width(),
                 o->surface->Height(),
                 o->surface->Width() * (o->surface->Mono() ? 0 : 4),
                 1,
                 static_cast<WORD>(o->surface->Mono() ? 1 : 32),
                 nullptr};
        // Monochrome rows are counted in 16-bit units, the layout CreateBitmap reads: a width of
        // 10 gives 2 bytes.
        if (o->surface->Mono())
            b.bmWidthBytes = ((b.bmWidth + 15) / 16) * 2;
        std::memcpy(out, &b, sizeof b);
        return sizeof b;
    }
    if (o->kind == ObjKind::Palette && n >= static_cast<int>(sizeof(WORD))) {
        // For a palette the result is just the entry count; the colours come from
        // GetPaletteEntries.
        const auto entries = static_cast<WORD>(o->palette.size());
        std::memcpy(out, &entries, sizeof entries);
        return sizeof entries;
    }
    if (o->kind == ObjKind::Font && n >= static_cast<int>(sizeof(LOGFONTA))) {
        std::memcpy(out, &o->font, sizeof(LOGFONTA));
        return sizeof(LOGFONTA);
    }
    return 0;
}

// Returns the previous colour so that the caller can restore it, as do SetTextColor and SetBkMode.
// An unknown DC gives CLR_INVALID here and 0 from SetBkMode.
COLORREF SetBkColor(HDC h, COLORREF c) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->bk;
    dc->bk = c;
    return old;
}

COLORREF SetTextColor(HDC h, COLORREF c) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return CLR_INVALID;
    COLORREF old = dc->text;
    dc->text = c;
    return old;
}

int SetBkMode(HDC h, int mode) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

BOOL MoveToEx(HDC h, int x, int y, POINT* old) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->pos;
    dc->pos = {x, y};
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    if (ui::Painter* p = PainterOf(*dc))
        p->Line(dc->pos, {x, y}, PenOf(*dc));
    // The position moves even when there was no surface to draw on, so a chain of LineTo calls
    // keeps its geometry.
    dc->pos = {x, y};
    return TRUE;
}

BOOL Polyline(HDC h, const POINT* pts, int n) {
    if (!pts || n < 2)
        return FALSE;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    // Draws n - 1 segments and neither uses nor moves the DC's current position, unlike LineTo.
    for (int i = 1; i < n && p; ++i)
        p->Line(pts[i - 1], pts[i], PenOf(*dc));
    return TRUE;
}

BOOL Rectangle(HDC h, int l, int t, int r, int b) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return FALSE;
    // The fill comes first so the outline ends up on top of it. Rectangle(0, 0, 10, 10) then draws
    // its lines along coordinates 0 and 9. A null brush skips the fill and a null pen the outline.
    if (auto br = BrushOf(*dc))
        p->FillRect({l, t, r, b}, *br);
    ui::Pen pen = PenOf(*dc);
    if (pen.style != PS_NULL) {
        // The outline covers the rectangle's edge pixels, right and bottom edges included.
        p->Line({l, t}, {r - 1, t}, pen);
        p->Line({r - 1, t}, {r - 1, b - 1}, pen);
        p->Line({r - 1, b - 1}, {l, b - 1}, pen);
        p->Line({l, b - 1}, {l, t}, pen);
    }
    return TRUE;
}

BOOL Ellipse(HDC h, int l, int t, int r, int b) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return FALSE;
    ui::Pen pen = PenOf(*dc);
    // Only the pen's colour is passed on, so its width has no effect here. An empty colour leaves
    // out the outline or the fill.
    p->Ellipse({l, t, r, b}, pen.style == PS_NULL ? std::nullopt : std::optional<COLORREF>(pen.color),
               BrushOf(*dc));
    return TRUE;
}

int FillRect(HDC h, const RECT* r, HBRUSH br) {
    if (!r)
        return 0;
    // Resolved before locking, because BrushColor takes GdiMutex itself and would deadlock under
    // it. FrameRect follows the same order.
    std::optional<COLORREF> c = gdi::detail::BrushColor(br);
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc || !c)
        return 0;
    if (ui::Painter* p = PainterOf(*dc))
        p->FillRect(*r, *c);
    return 1;
}

int FrameRect(HDC h, const RECT* r, HBRUSH br) {
    if (!r)
        return 0;
    std::optional<COLORREF> c = gdi::detail::BrushColor(br);
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc || !c)
        return 0;
    if (ui::Painter* p = PainterOf(*dc)) {
        // Four strips one pixel thick, all inside the rectangle: for (0, 0, 10, 10) the bottom
        // strip covers y from 9 to 10 and the right one x from 9 to 10.
        p->FillRect({r->left, r->top, r->right, r->top + 1}, *c);
        p->FillRect({r->left, r->bottom - 1, r->right, r->bottom}, *c);
        p->FillRect({r->left, r->top, r->left + 1, r->bottom}, *c);
        p->FillRect({r->right - 1, r->top, r->right, r->bottom}, *c);
    }
    return 1;
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop) {
    std::lock_guard lock(GdiMutex());
    Dc* d = DcOf(dst);
    if (!d)
        return FALSE;
    ui::Painter* p = PainterOf(*d);
    if (!p)
        return FALSE;
    // The source may be null, for raster operations that use only the destination; the blit then
    // gets an empty surface. A source handle that is given but unknown is an error.
    gdi::Surface* s = nullptr;
    gdi::Surface empty;
    if (src) {
        Dc* sd = DcOf(src);
        if (!sd)
            return FALSE;
        // Only the source's pixels are needed, so its surface is taken directly and no painter is
        // made for it.
        if (sd->hwnd)
            s = WindowSurface(sd->hwnd);
        else if (GdiObj* b = Obj(sd->bitmap))
            s = b->surface.get();
    }
    p->Blit({x, y, x + cx, y + cy}, s ? *s : empty, {sx, sy, sx + scx, sy + scy}, rop, d->bk, d->text);
    return TRUE;
}

// A stretch whose source and destination sizes are equal.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop) {
    return StretchBlt(dst, x, y, cx, cy, src, sx, sy, cx, cy, rop);
}

int StretchDIBits(HDC h, int x, int y, int cx, int cy, int sx, int sy, int scx, int scy, const void* bits,
                  const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    if (gdi::detail::IsPrinterDc(h))
        return gdi::detail::PrinterStretchDIBits(
            h, {{x, y, x + cx, y + cy}, {sx, sy, sx + scx, sy + scy}, bmi, bits, usage, rop});
    if (!bits || !bmi)
        return static_cast<int>(0xFFFFFFFF);
    // The DIB is decoded to a surface before the lock is taken, so other threads can go on drawing
    // during the conversion.
    gdi::Surface img;
    if (!gdi::detail::DibToSurface(bits, *bmi, img))
        return static_cast<int>(0xFFFFFFFF);
    const int hgt = img.Height();
    // A positive height means the rows are stored from the bottom up. For such a DIB of 100 rows
    // with sy 10 and scy 20, the source band starts at row 70 from the top.
    const bool bottomUp = bmi->bmiHeader.biHeight > 0;
    // ySrc counts from the bottom for a bottom-up DIB, as Windows counts it.
    int top = bottomUp ? hgt - sy - scy : sy;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return static_cast<int>(0xFFFFFFFF);
    ui::Painter* painter = PainterOf(*dc);
    if (!painter)
        return static_cast<int>(0xFFFFFFFF);
    painter->Blit({x, y, x + cx, y + cy}, img, {sx, top, sx + scx, top + scy}, rop, dc->bk, dc->text);
    return scy;
}

COLORREF GetPixel(HDC h, int x, int y) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return CLR_INVALID;
    ui::Painter* p = PainterOf(*dc);
    // Reads the surface itself, so it sees drawing that hasn't been presented yet.
    return p ? p->Target().GetPixel(x, y) : CLR_INVALID;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return CLR_INVALID;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return CLR_INVALID;
    p->Target().SetPixel(x, y, c);
    return c;
}

BOOL TextOutA(HDC h, int x, int y, LPCSTR text, int n) {
    if (!text)
        return FALSE;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return FALSE;
    // A negative length means the text ends at its NUL; otherwise exactly n bytes are used and no
    // terminator is needed.
    std::string_view s(text, n < 0 ? std::strlen(text) : static_cast<std::size_t>(n));
    LOGFONTA f = FontOf(*dc);
    SIZE sz = p->Measure(f, s);
    // The box is the measured size of the text placed at (x, y), so in OPAQUE mode the background
    // colour covers the text's own extent. DT_NOPREFIX keeps '&' as a plain character.
    p->Text(f, s, {x, y, x + sz.cx, y + sz.cy}, DT_NOPREFIX | DT_SINGLELINE | DT_NOCLIP, dc->text,
            dc->bkMode == OPAQUE ? std::optional<COLORREF>(dc->bk) : std::nullopt);
    return TRUE;
}

int DrawTextA(HDC h, LPCSTR text, int n, RECT* r, UINT flags) {
    if (!text || !r)
        return 0;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return 0;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return 0;
    std::string_view s(text, n < 0 ? std::strlen(text) : static_cast<std::size_t>(n));
    LOGFONTA f = FontOf(*dc);
    TEXTMETRICA tm = p->Metrics(f);
    // Measures only: the right and bottom edges are moved to fit the text, left and top stay, and
    // nothing is drawn.
    if (flags & DT_CALCRECT) {
        SIZE sz = p->Measure(f, s);
        r->right = r->left + sz.cx;
        r->bottom = r->top + sz.cy;
        return sz.cy;
    }
    p->Text(f, s, *r, flags, dc->text, dc->bkMode == OPAQUE ? std::optional<COLORREF>(dc->bk) : std::nullopt);
    return tm.tmHeight;
}

BOOL GetTextMetricsA(HDC h, TEXTMETRICA* tm) {
    if (!tm)
        return FALSE;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    // With no surface to draw on, the headless metrics answer, so layout code still gets usable
    // numbers.
    ui::Painter* p = PainterOf(*dc);
    *tm = p ? p->Metrics(FontOf(*dc)) : ui::HeadlessMetrics(FontOf(*dc));
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC h, LPCSTR text, int n, SIZE* size) {
    if (!text || !size)
        return FALSE;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    // Unlike TextOutA, a negative length counts as empty text here and not as "up to the NUL".
    std::string_view s(text, static_cast<std::size_t>(std::max(0, n)));
    if (p)
        *size = p->Measure(FontOf(*dc), s);
    else {
        // An estimate from the average character width: 5 characters at an average of 6 give 30,
        // whichever characters they are.
        TEXTMETRICA tm = ui::HeadlessMetrics(FontOf(*dc));
        *size = {static_cast<LONG>(s.size()) * tm.tmAveCharWidth, tm.tmHeight};
    }
    return TRUE;
}

BOOL DrawIcon(HDC h, int x, int y, HICON icon) {
    if (!icon)
        return FALSE;
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return FALSE;
    ui::Painter* p = PainterOf(*dc);
    if (!p)
        return FALSE;
    ui::Icon cell{gdi::Surface(32, 32), gdi::Surface(32, 32, true)};
    if (!rsrc::DecodeIcon(icon, 32, cell.image, cell.mask)) {
        // PNG icons are left to a toolkit to decode: a framed cell stands in on the raster side.
        cell = ui::Icon{gdi::Surface(32, 32), gdi::Surface(32, 32, true)};
        for (int i = 0; i < 32 * 32; ++i)
            cell.mask.Data()[i] = 0;
        // Dark blue over the full cell, then white from 2 to 30, leaves a frame two pixels wide.
        gdi::FillRect(cell.image, {0, 0, 32, 32}, RGB(0, 0, 128));
        gdi::FillRect(cell.image, {2, 2, 30, 30}, RGB(255, 255, 255));
    }
    p->DrawIcon({x, y}, cell, {cell.image.Width(), cell.image.Height()});
    return TRUE;
}

// Apart from printers the answers don't depend on the DC, and the handle isn't checked. An index
// not listed gives 0.
int GetDeviceCaps(HDC h, int index) {
    if (gdi::detail::IsPrinterDc(h))
        return gdi::detail::PrinterDeviceCaps(h, index);
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES:
        return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL:
        return 32;
    default:
        return 0;
    }
}

// The lock is gone by the time the caller uses the pointer. It stays good only while the DC keeps
// its target, so it shouldn't be held across a resize, a new bitmap selection or a deletion.
gdi::Surface* SurfaceOfDC(HDC h) {
    std::lock_guard lock(GdiMutex());
    Dc* dc = DcOf(h);
    if (!dc)
        return nullptr;
    ui::Painter* p = PainterOf(*dc);
    return p ? &p->Target() : nullptr;
}

// The bitmap still owns the surface, so the pointer ends with DeleteObject. A handle of another
// kind gives null.
gdi::Surface* SurfaceOfBitmap(HBITMAP bmp) {
    std::lock_guard lock(GdiMutex());
    GdiObj* o = Obj(bmp);
    return o && o->kind == ObjKind::Bitmap ? o->surface.get() : nullptr;
}

} // namespace qp
