// The halftoner of one print mode: turns rows of 8-bit ink values into rows of 1, 2 or 4 bits
// per pixel, each of up to eight planes by the method its print-mode record names, fed with
// the halftone tables of the model's table file.
#pragma once

#include "htblocks.h"
#include "modelbase_api.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dmp {

inline constexpr std::uint32_t HalftonerGuard = 0x4F50454E; // "OPEN"
inline constexpr std::uint32_t StateInit = 0x494E4954;      // "INIT"
inline constexpr std::uint32_t StateJoint = 0x12345678;
inline constexpr std::int32_t DropPlane = -412;

enum class DitherKernel { None, SingleBit, TwoThreshold, OneThreshold };

// A plane method's own state block (the dither method's fields; the other methods of the
// table keep theirs beside them when they are built).
struct MethodState {
    DitherKernel kernel = DitherKernel::None;
    int width = 8;
    std::vector<std::int16_t> levels; // width x 8 thresholds in input levels
    std::vector<std::uint8_t> copy;   // matrix-copy case: the converted block
};

struct MethodSetupArgs {
    std::int32_t plane, planeCount, methodId;
    std::int32_t xres, yres, dotXres, dotYres;
    std::int32_t bits, levels;
    std::uint32_t flags;
    std::int32_t maxWidth, pageRows, zero;
    const Block* trcSet;
    const Block* planeTable;
    std::unique_ptr<MethodState>* states;
};

using SetupProc = std::int32_t (*)(const MethodSetupArgs&, std::unique_ptr<MethodState>& state);
using RowProc = std::int32_t (*)(const std::uint8_t* in, std::uint8_t* out, int count, int x, int row,
                                 int stride, MethodState* state);
using ReleaseProc = void (*)(std::unique_ptr<MethodState>& state);
using BuildProc = std::int32_t (*)(std::uint8_t* work, std::size_t size, MethodState* state);

struct MethodRecord {
    int kind; // 0 per plane, 1 joint
    SetupProc setup;
    RowProc row;
    ReleaseProc release;
    BuildProc build;
};

struct Halftoner {
    std::uint32_t guard = 0;
    std::uint32_t state = 0;
    std::int32_t planeCount = 0;
    std::int32_t maxWidth = 0;
    std::int32_t format = -128;
    std::int16_t bytesPerPixel = 0;
    std::int16_t offsets[8] = {};
    std::unique_ptr<MethodState> states[8];
    struct {
        std::int32_t method = 0, bits = 0;
    } planes[8];
    std::vector<std::uint8_t> work[8];
};

std::int32_t CreateHalftoner(Halftoner** out);
std::int16_t InitHalftoner(const PrintModeRecord* mode, Halftoner* h);
std::int32_t InitJointHalftoner(const PrintModeRecord* mode, Halftoner* h);
std::int32_t HalftoneRow(const std::uint8_t* in, std::uint8_t* out, int format, int plane, int count,
                         int clearLeft, int clearRight, int x, int rest, int spare, int row, Halftoner* h);
std::int32_t HalftoneJointRow(const std::uint8_t* const* in, std::uint8_t* const* out, int format,
                              const std::int32_t* ends, const std::int32_t* starts, int row, Halftoner* h);
void ReleaseHalftoner(Halftoner* h);

std::int32_t MapHalftoneType(std::int32_t type);
void ClearPixelBits(std::uint8_t* row, int first, int count, int bits);
std::int32_t CheckLevels(const MethodSetupArgs& a);
std::int32_t IsTwoToOne(const MethodSetupArgs& a);

// Ordered dither (method ids 0 and 1).
extern const MethodRecord DitherMethod;
std::int32_t InverseTrc(int plane, const Block& trcSet, std::int16_t out[4096]);

} // namespace dmp
