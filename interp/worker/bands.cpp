// Delivery rows from the CMYK render (see bands.h).
//
// One pass per delivered pixel, mirrored by writing from the right; the whole-page CMYK row
// without mirror or negative is one copy, since it is the printer route's common case.
#include "bands.h"

#include <cstring>

namespace jaws::worker {
namespace {

// Plate order of the plate table (Black, Cyan, Magenta, Yellow) as render channels.
constexpr int kPlateChannel[4] = {3, 0, 1, 2};

// The delivered pixel of one render pixel (NULL: no ink), before mirror.
inline void Pixel(const uint8_t* p, uint8_t* out, const RowLayout& l) {
    static const uint8_t kNoInk[4] = {0, 0, 0, 0};
    if (!p)
        p = kNoInk;
    if (l.plate >= 0) {
        uint8_t v = l.plate == 4 ? GrayInk(p) : p[kPlateChannel[l.plate]];
        if (l.negative)
            v = uint8_t(255 - v);
        if (l.plateBytes == 1) {
            out[0] = v;
        } else {
            std::memset(out, 0, 4);
            out[l.plate == 4 ? 3 : kPlateChannel[l.plate]] = v;
        }
        return;
    }
    switch (l.outBits) {
    case 8:
        out[0] = GrayInk(p);
        break;
    case 24:
        for (int c = 0; c < 3; ++c) {
            int ink = p[c] + p[3];
            out[c] = uint8_t(255 - (ink > 255 ? 255 : ink));
        }
        break;
    default:
        std::memcpy(out, p, 4);
        break;
    }
    if (l.negative)
        for (int c = 0, n = l.outBits / 8; c < n; ++c)
            out[c] = uint8_t(255 - out[c]);
}

} // namespace

int BytesPerPixel(const RowLayout& l) {
    return l.plate >= 0 ? l.plateBytes : l.outBits / 8;
}

void DeliverRow(const uint8_t* render, uint8_t* out, const RowLayout& l) {
    const int bpp = BytesPerPixel(l);
    // The common case of the printer path: the whole page, CMYK, unchanged.
    if (render && l.plate < 0 && l.outBits == 32 && !l.mirror && !l.negative && l.xShift == 0 &&
        l.windowWidth == l.pageWidth) {
        std::memcpy(out, render, size_t(l.pageWidth) * 4);
        return;
    }
    for (int wx = 0; wx < l.windowWidth; ++wx) {
        int px = wx - l.xShift;
        const uint8_t* src = render && px >= 0 && px < l.pageWidth ? render + size_t(px) * 4 : nullptr;
        int dx = l.mirror ? l.windowWidth - 1 - wx : wx;
        Pixel(src, out + size_t(dx) * bpp, l);
    }
}

} // namespace jaws::worker
