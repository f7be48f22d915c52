// The plane store of 2:1 print modes: every halftoned pixel is a 2-bit value holding two dot
// positions. The store keeps the last rows of each ink plane, gives each row out two rows
// late, smooths diagonal staircases on the way (a single dot moves by one position when the
// rows two above and two below show the step) and can rewrite runs of dots on odd rows.
#pragma once

#include "modelbase_api.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dmp {

inline constexpr int StorePlaneCount = 7;
inline constexpr int StoreDepth = 2;                  // rows of delay
inline constexpr int StoreRing = 2 * StoreDepth + 1;  // a row with the two above and below it
inline constexpr int StoreMaxLineBytes = 6120;        // longer lines are cut
inline constexpr std::uint32_t StoreModeSmooth = 0x1; // ModeRecord plane flag bit 0
inline constexpr std::uint32_t StoreModeOddRows = 0x10;
inline constexpr std::uint32_t StoreModeSpare = 0x100; // accepted, never produced

// The job's plane index to the store's plane number.
inline constexpr std::array<int, StorePlaneCount> StorePlaneOf = {3, 2, 1, 0, 6, 5, 4};

// One stored row: bytes [start, end) hold its ink (4 pixels a byte, first pixel in bits 6-7);
// every other byte of the count is zero. start == end is the empty line.
struct StoreLine {
    std::int16_t end = 0, start = 0, count = 0;
    std::vector<std::uint8_t> bytes; // count bytes; only [start, end) is meaningful

    bool Empty() const { return start >= end; }
    std::uint8_t At(int i) const { return i >= start && i < end ? bytes[std::size_t(i)] : 0; }
};

struct StorePlane {
    std::uint32_t mode = 0;
    int depth = 0; // 0: not configured
    std::int32_t entered = 0, taken = 0;
    std::int16_t history[StoreDepth + 1] = {}; // byte counts of the last rows, oldest first
    StoreLine current;
    std::vector<StoreLine> ring; // StoreRing lines, allocated at the first configuration
    int write = 0, read = 0, stored = 0;
};

struct PlaneStore {
    std::int32_t state = 0; // the plane count configured for, 0 when not configured
    int bytesPerLine = 0;
    StorePlane planes[StorePlaneCount];
    StoreLine out, scratch[3];
};

std::unique_ptr<PlaneStore> CreatePlaneStore();
// > 0 configured (the plane count), 0 nothing to smooth or a plane count the store does not
// serve (the job drops the store), < 0 an error of the table file or a bad mode word.
std::int16_t ConfigurePlaneStore(const PrintModeRecord& mode, PlaneStore& store);
// Enters a halftoned row of width pixels (ink in [left, width - right)); on return row holds
// the row given out two rows late. Answers that row's byte count (0: nothing or blank), or
// -128 for a plane the store is not configured for.
std::int16_t StorePlaneLine(std::uint8_t* row, int plane, int width, int left, int right, PlaneStore& store);
// Gives out the next held row at the end of a page: its byte count (0 blank), -1 when nothing
// is held.
std::int16_t TakeDelayedLine(std::uint8_t* row, int plane, int width, PlaneStore& store);

// The line kernels, exposed for their tests.
void DifferenceLine(const StoreLine& line, StoreLine& out);
void SmoothDotLine(const StoreLine& above, const StoreLine& current, const StoreLine& below, StoreLine& out,
                   StoreLine scratch[3]);
std::uint8_t OddRowByte(const StoreLine& line, int k);

} // namespace dmp
