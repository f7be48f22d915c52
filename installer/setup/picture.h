// The connect dialog's picture: a device-independent bitmap drawn with a palette of its own
// colours, for displays that map colours through one.
#pragma once

#include "qp/gdi.h"

namespace setwright {

// The palette of an indexed bitmap's colour table (the colours it declares, at most what its
// bits can index, or all of them), or null for a bitmap of more than 8 bits per pixel or a
// table that runs past `size`, the bytes the bitmap has.
qp::HPALETTE PicturePalette(const qp::BITMAPINFO& info, qp::DWORD size);

} // namespace setwright
