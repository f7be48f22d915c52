// Resizing packed device-independent bitmaps: rows in memory order, each padded to 4 bytes,
// 8, 16, 24 or 32 bits a pixel, the source optionally 8-bit run-length coded. One error
// accumulator rule picks source items horizontally and vertically, in integers only.
#pragma once

#include "qp/gdi.h"

#include <cstddef>
#include <cstdint>

namespace dibble {

inline constexpr qp::DWORD kBiRle8 = 1;
inline constexpr qp::LONG kMaxSide = 32767;

// Bytes of one row of `width` pixels of `bytesPerPixel` bytes, padded to 4 bytes.
constexpr std::size_t Stride(std::size_t width, std::size_t bytesPerPixel) {
    return (width * bytesPerPixel + 3) & ~std::size_t(3);
}

// Decodes one row of `wanted` pixels from `codes` (writing them only when `write` is set) and
// gives where the next row's codes start. Stops at an end-of-line or end-of-bitmap escape; a
// delta escape is skipped without moving. An end of bitmap is never passed, so every later row
// stops at it too.
const std::uint8_t* DecodeRle8(const std::uint8_t* codes, std::uint8_t* row, std::size_t wanted, bool write);

// The 1 or 0 of the exported routine (see ResizeDIB32).
int ResizeDib(const qp::BITMAPINFOHEADER* source, const std::uint8_t* sourceBits,
              qp::BITMAPINFOHEADER* destination, std::uint8_t* destinationBits, int width, int height);

} // namespace dibble
