// A page composed from a DC's StretchDIBits calls and given out band by band, top to bottom, as
// 24-bit blue-green-red rows: a band goes out once drawing has moved below it, so only the bands
// that the calls still reach are held, not the whole page. A call that reaches above the bands
// still held would draw on rows the printer already has; it is refused.
#pragma once

#include "qp/gdi.h"
#include "qp/printdrv.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace mervan {

class BandPage {
public:
    // The rows [y, y + rows), `rowBytes` apart; a null raster is a white band. False stops the page.
    using Sink = std::function<bool(int y, int rows, const std::uint8_t* raster, std::int64_t rowBytes)>;

    BandPage(int width, int height, int bandRows, Sink sink);

    // Draws one call (destination clipped to the page); false when it reaches rows already given
    // out (last error 87), for a DIB it cannot read (87), or when a band it completes fails.
    bool Draw(const qp::print::DibCall& call);
    // Gives out every band still held and the blank bands down to the page's end.
    bool Finish();

private:
    // Rows of 24-bit pixels, `m_RowBytes` apart, white until drawn on.
    struct Band {
        int top, rows;
        std::vector<std::uint8_t> pixels;
        bool drawn = false;
    };
    bool Emit(Band& band);
    int Rows(int top) const;
    // The call's rows [top, bottom) of the band: copied straight from an unscaled 24-bit DIB, or
    // through the raster operations of the surface for everything else.
    void Copy(Band& band, const qp::print::DibCall& call, int top, int bottom) const;
    void Compose(Band& band, const qp::print::DibCall& call, const qp::gdi::Surface& image, int top,
                 int bottom) const;

    int m_Width, m_Height, m_BandRows;
    std::int64_t m_RowBytes;
    Sink m_Sink;
    std::deque<Band> m_Held;
    int m_NextTop = 0; // first row not yet given out
};

} // namespace mervan
