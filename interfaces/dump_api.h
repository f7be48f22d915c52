// The raster dump module's boundary: the five Dmp entries that the printer driver's
// rendering component calls, the start and band records and the three callbacks.
//
// The records cross a library boundary in memory only, so they keep their field order with
// pointers and handles at native width. Records without pointers (DmpBandRecord, DmpSpan)
// keep their exact 32-bit byte layout.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef DMP_CALL
#define DMP_CALL
#endif

extern "C" {

using DmpBool = int;

// Printer command bytes for the driver. The write counts as failed when *written != length.
using DmpWriteProc = DmpBool(DMP_CALL*)(std::intptr_t context, const void* data, std::uint32_t length,
                                        std::uint32_t* written);
// Number of spans to expect per row (0 = none).
using DmpSpanCountProc = std::int32_t(DMP_CALL*)(std::intptr_t context, std::int32_t orientation,
                                                 std::int32_t flip);
struct DmpSpan;
// Spans of one row. FALSE with last error 122 asks for a buffer of *count items.
using DmpSpanListProc = DmpBool(DMP_CALL*)(std::intptr_t context, std::int32_t row, DmpSpan* spans,
                                           std::int32_t capacity, std::int32_t* count);

// First and last pixel of a span, both inclusive, in the row's pixel coordinates.
struct DmpSpan {
    std::int32_t first;
    std::int32_t last;
};
static_assert(sizeof(DmpSpan) == 8);

inline constexpr std::uint16_t DMP_START_VERSION = 0x0200;

// Built by the caller; read only during DmpStartDoc (the job keeps its own copies).
struct DmpStartRecord {
    std::uint16_t version;      // must be DMP_START_VERSION
    std::uint16_t bitsPerPixel; // 1, 8, 24; high byte non-zero: starting depth, may change once
    std::uint16_t dataFormat;   // 4 = 8-bit stored inverted, 6 = 24-bit in blue-green-red order
    std::int16_t orientation;   // bit 0: band rotated by 90 degrees
    std::int32_t flip;
    std::int32_t colour;     // non-zero = colour job
    std::int32_t pageWidth;  // pixels, before rotation
    std::int32_t pageLength; // rows, before rotation
    std::int32_t reserved24;
    std::int32_t reserved28;
    void* database; // module handle of the printer-dependence library
    std::int32_t settingCount;
    const std::int32_t* settings; // job settings by setting number
    std::int16_t mixedChoice;     // 1, 2 or 3; read when setting 6 is 3
    std::int16_t modeSelector1;   // setting 8 for the print-mode query of parameter set 1
    std::int16_t modeSelector2;   // setting 8 for the print-mode query of parameter set 2
    std::int16_t reserved50;
    const char16_t* driverFile; // a file in the driver folder (Windows path)
    const char16_t* passOn;     // handed unchanged to every database query
    DmpWriteProc write;
    void* printer;         // printer handle from OpenPrinter
    std::intptr_t context; // first argument of the callbacks; non-zero (pointer-sized here)
    DmpSpanCountProc spanCount;
    DmpSpanListProc spanList;
    std::int32_t topOffset;  // rows added to every band's row origin
    std::int32_t leftOffset; // pixels added to every band's pixel origin
    std::int32_t reserved88;
    std::int32_t reserved92;
};

// Third argument of DmpFunction; exact 32-byte layout.
struct DmpBandRecord {
    std::int32_t x;        // pixel origin (row origin of rotated bands)
    std::int32_t y;        // row origin of unrotated bands
    std::int32_t pixels;   // pixels per row (rotated: output rows)
    std::int32_t rows;     // rows (rotated: pixels per output row)
    std::int32_t pitch;    // pixels per buffer row
    std::int32_t rowsHeld; // rows held by the buffer
    std::int32_t empty;    // non-zero: no raster; set by the module when the left offset is too big
    std::int16_t bitsPerPixel;
    std::int16_t reserved30;
};
static_assert(sizeof(DmpBandRecord) == 32);
static_assert(offsetof(DmpBandRecord, empty) == 24);
static_assert(offsetof(DmpBandRecord, bitsPerPixel) == 28);

// Bytes of one buffer row at the given depth: rows are padded to a multiple of 4 bytes.
inline constexpr std::int64_t DmpRowBytes(std::int32_t pitch, int bits) {
    return bits == 1   ? ((std::int64_t(pitch) + 7) / 8 + 3) / 4 * 4
           : bits == 8 ? (std::int64_t(pitch) + 3) / 4 * 4
                       : (3 * std::int64_t(pitch) + 3) / 4 * 4;
}

struct DmpJob;

using DmpStartDocFn = DmpJob*(DMP_CALL*)(const DmpStartRecord* start);
using DmpStartPageFn = DmpBool(DMP_CALL*)(DmpJob* job, std::int32_t page);
using DmpFunctionFn = DmpBool(DMP_CALL*)(std::uint8_t* raster, DmpJob* job, DmpBandRecord* band);
using DmpEndPageFn = DmpBool(DMP_CALL*)(DmpJob* job);
using DmpEndDocFn = DmpBool(DMP_CALL*)(DmpJob* job);

} // extern "C"
