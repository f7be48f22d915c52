// Pieces the GDI sources share (not exported): the printer DC's side of
// the calls that every kind of DC answers (DeleteDC, StretchDIBits, GetDeviceCaps).
#pragma once

#include "qp/gdi.h"
#include "qp/printdrv.h"

#include <cstddef>

namespace qp::gdi::detail {

// Bytes of one DIB row (rows are padded to 4 bytes) and of all its rows.
std::size_t DibStride(const BITMAPINFOHEADER& header);
std::size_t DibBytes(const BITMAPINFOHEADER& header);
using gdi::DibToSurface;

// Printer DCs (gdi_printdc.cpp): a handle that is none gives false / is left to the caller.
bool IsPrinterDc(HDC dc);
BOOL DeletePrinterDc(HDC dc);
int PrinterStretchDIBits(HDC dc, const print::DibCall& call);
int PrinterDeviceCaps(HDC dc, int index);

} // namespace qp::gdi::detail
