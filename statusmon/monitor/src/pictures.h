// Drawing the model's bitmaps into a control: shrunk to fit keeping the proportions, or enlarged
// in half steps (1, 1.5, 2, ...) and aligned by a keypad code; optionally over a gradient
// background with the bitmap's corner colour as transparent.
#pragma once

#include "qp/gdi.h"

namespace statora {

struct Placement {
    int x, y, width, height;
};
// Where a bw x bh bitmap goes in the w x h rectangle at (x, y) with `alignment` (1 to 9).
Placement PlaceBitmap(int x, int y, int w, int h, int bw, int bh, int alignment);

// The colour of row k of a gradient background of kind 1, 2 or 3 for a background h rows high.
qp::COLORREF GradientRow(int kind, int k, int h);

void DrawBitmapScaled(qp::HDC dc, qp::HBITMAP bitmap, int x, int y, int w, int h, qp::DWORD rop,
                      int alignment);
void DrawBitmapOnGradient(qp::HDC dc, int kind, qp::HBITMAP bitmap, int x, int y, int w, int h, qp::DWORD rop,
                          int alignment);

} // namespace statora
