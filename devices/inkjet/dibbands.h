// Drawing the interpreter's bands into the printer device context: each run of non-blank rows
// of a band becomes one bottom-up 24-bit DIB drawn with StretchDIBits at its page line, one DIB
// pixel per device pixel. White rows are never sent, so white areas cost nothing in the spool.
//
// The row buffer lives from a page's first band to its last and is built from its bottom row
// upwards, so a run's rows are a bottom-up DIB that starts at the row written last. The DC is
// reached through DibTarget so the drawing is tested without a printer.
#pragma once

#include "jaws_api.h"
#include "qp/gdi.h"

#include <cstdint>
#include <vector>

namespace quintrel::inkjet {

// The one GDI call of the band drawing, with its Win32 arguments.
class DibTarget {
public:
    virtual ~DibTarget() = default;
    virtual int StretchDIBits(int x, int y, int cx, int cy, int sx, int sy, int scx, int scy,
                              const void* bits, const qp::BITMAPINFO* info, qp::UINT usage,
                              qp::DWORD rop) = 0;
};

// StretchDIBits' failure result.
inline constexpr int kGdiError = -1;
// The device resolution, 600 dpi, in pixels per metre as the bitmap header carries it.
inline constexpr qp::LONG kDibPixelsPerMetre = 23617;

enum class BandResult {
    Sent,       // every run drawn (a blank or empty band draws nothing)
    Skipped,    // lines narrower than their pixels: nothing drawn, the page goes on
    NoMemory,   // the row buffer could not be had
    DrawFailed, // StretchDIBits failed
};

// DIB row size: 3 bytes a pixel, rounded up to whole 4-byte words.
std::size_t DibRowSize(int32_t pixelsPerLine);

class DibBandWriter {
public:
    // SendColorRasters: the band's lines are 4-byte R, G, B, x pixels, bytesPerLine apart.
    BandResult Send(const RenderPageInfo& page, const RenderBandInfo& band, DibTarget& dc);
    // The row buffer's size in rows (0 between pages), for the tests.
    std::size_t BufferRows() const { return m_RowSize ? m_Rows.size() / m_RowSize : 0; }
    // Ends a page early (a failed page): the buffer goes.
    void Release();

private:
    bool Reserve(const RenderPageInfo& page, int32_t lines);
    bool DrawRun(const RenderPageInfo& page, int32_t rows, int32_t pageLine, DibTarget& dc);

    std::vector<uint8_t> m_Rows;
    std::size_t m_RowSize = 0;
};

} // namespace quintrel::inkjet
