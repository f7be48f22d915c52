// The output module's boundary: nine entries that the raster dump module binds by name and
// feeds one plane set per printed row; the module hands back chunk lists of printer command
// bytes. All results are 16-bit signed values in the low half of the returned word.
#pragma once

#include "modelbase_api.h"

#include <cstdint>

#ifndef OUT_CALL
#define OUT_CALL
#endif

extern "C" {

// One plane of a printed row.
struct OutputPlaneSlot {
    const std::uint8_t* row; // halftoned bytes, or null when the slot carries no plane
    std::int16_t pixels;     // pixels in the row at the job's bits per output pixel
    std::int16_t leftSkip;   // pixels at the start without ink (multiple of pixels per byte)
    std::int16_t rightSkip;  // pixels at the end without ink
    std::int16_t reserved;
};

inline constexpr int OUTPUT_SLOTS = 7;

// Slot of each job plane (planes 0..3 are cyan, magenta, yellow, black; a one-plane job has
// plane 3 only).
inline constexpr int OUTPUT_SLOT_OF_PLANE[OUTPUT_SLOTS] = {3, 2, 1, 0, 5, 4, 6};

struct OutputPlaneSet {
    std::int32_t row; // page row minus the plane store's delay
    OutputPlaneSlot slot[OUTPUT_SLOTS];
};

struct OutputChunk {
    const std::uint8_t* bytes;
    std::uint16_t length;
    std::uint16_t reserved;
};

// Owned by the output module; handed back to it in OutputComplete.
struct OutputChunkList {
    std::int16_t count;
    std::int16_t reserved;
    const OutputChunk* chunks;
};

// The first argument of every entry is the address of the job's handle word, which the
// module fills in OutputOpen and owns.
using OutputHandleWord = void*;

using OutputOpenFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle);
using OutputInitFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, const PrintModeRecord* mode);
using OutputInitTwoFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, const PrintModeRecord* mode,
                                                std::uint32_t value103D);
using OutputInitPartFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, const PrintModeRecord* mode);
using OutputProduceFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, const OutputPlaneSet* planes,
                                                OutputChunkList** out);
using OutputCompleteFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, OutputChunkList* list);
// 0 = done, 1 = more chunks follow, anything else = failure.
using OutputFlushFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, OutputChunkList** out);
using OutputFormFeedFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle, OutputChunkList** out,
                                                 std::uint32_t pageLength);
using OutputCloseFn = std::int32_t(OUT_CALL*)(OutputHandleWord* handle);

// In the order the dump module binds them.
struct OutputProcTable {
    OutputOpenFn open;
    OutputInitFn init;
    OutputInitPartFn initPart;
    OutputProduceFn produce;
    OutputCompleteFn complete;
    OutputFlushFn flush;
    OutputFormFeedFn formFeed;
    OutputCloseFn close;
    OutputInitTwoFn initTwo;
};

} // extern "C"
