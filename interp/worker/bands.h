// Delivery rows from Ghostscript's CMYK render: crop window, raster model, plate,
// mirror and negative. The render is 8-bit C, M, Y, K ink, chunky.
#pragma once

#include <cstdint>

namespace jaws::worker {

struct RowLayout {
    int outBits = 32;    // chunky: 8 gray ink, 24 RGB light, 32 CMYK ink
    int plate = -1;      // planar: 0 Black, 1 Cyan, 2 Magenta, 3 Yellow, 4 Gray; -1 chunky
    int plateBytes = 1;  // planar: 1 ink byte per pixel, or 4 (CMYK pixel, plate channel only)
    int windowWidth = 0; // delivered pixels per line
    int xShift = 0;      // page column = window column - xShift
    int pageWidth = 0;
    bool mirror = false;
    bool negative = false;
};

int BytesPerPixel(const RowLayout& layout);

// Writes one delivered row. render: the page row (pageWidth CMYK pixels), or NULL
// when the row lies outside the page (no ink).
void DeliverRow(const uint8_t* render, uint8_t* out, const RowLayout& layout);

// The gray ink of a CMYK pixel: min(255, 0.30 C + 0.59 M + 0.11 Y + K).
inline uint8_t GrayInk(const uint8_t* p) {
    int v = (77 * p[0] + 151 * p[1] + 28 * p[2] + 128) / 256 + p[3];
    return uint8_t(v > 255 ? 255 : v);
}

} // namespace jaws::worker
