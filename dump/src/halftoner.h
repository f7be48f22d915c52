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

// A plane method's own state block; each method keeps its running state in a type derived
// from it, owned by the halftoner and released by the method's release procedure.
struct MethodState {
    virtual ~MethodState() = default;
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

// What every plane's set-up starts from: the plane descriptor's bits, levels and flags word,
// and its plane table (empty when it has none).
struct PlaneSetup {
    std::int32_t bits = 0, levels = 0;
    std::uint32_t flags = 0;
    Block table;
};

// What the joint method's set-up takes whole from the print mode.
struct CommonSetup {
    std::int32_t planeCount;
    std::int32_t xres, yres, dotXres, dotYres;
    std::int32_t precision; // the precision base of the input values
    std::int32_t maxWidth, pageRows;
    const Block* trcSet;
};
inline constexpr std::int32_t PrecisionBase = 8;

using SetupProc = std::int32_t (*)(const MethodSetupArgs&, std::unique_ptr<MethodState>& state);
using RowProc = std::int32_t (*)(const std::uint8_t* in, std::uint8_t* out, int count, int x, int row,
                                 int stride, MethodState* state);
using ReleaseProc = void (*)(std::unique_ptr<MethodState>& state);
using BuildProc = std::int32_t (*)(std::uint8_t* work, std::size_t size, MethodState* state);
using JointSetupProc = std::int32_t (*)(int plane, const CommonSetup&, const PlaneSetup (&planes)[8],
                                        std::unique_ptr<MethodState>& state);
// Rows of every plane at once; the method may widen the spans it was given to what it wrote.
using JointRowProc = std::int32_t (*)(const std::uint8_t* const* in, std::uint8_t* const* out,
                                      std::int32_t* ends, std::int32_t* starts, int row, int stride,
                                      MethodState* state);

struct MethodRecord {
    int kind; // 0 per plane, 1 joint
    SetupProc setup;
    RowProc row;
    ReleaseProc release;
    BuildProc build;
    // A joint record's set-up and row procedure, in place of the per-plane ones.
    JointSetupProc jointSetup = nullptr;
    JointRowProc jointRow = nullptr;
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
// The joint method writes the span it halftoned back into both planes of its pair.
std::int32_t HalftoneJointRow(const std::uint8_t* const* in, std::uint8_t* const* out, int format,
                              std::int32_t* ends, std::int32_t* starts, int row, Halftoner* h);
void ReleaseHalftoner(Halftoner* h);

std::int32_t MapHalftoneType(std::int32_t type);
void ClearPixelBits(std::uint8_t* row, int first, int count, int bits);
std::int32_t CheckLevels(const MethodSetupArgs& a);
std::int32_t IsTwoToOne(const MethodSetupArgs& a);

// Where the error of a plane carries over a row jump (the page-row count, -1 never clear,
// -128 refused), from the set-up's plane flags word.
std::int32_t CarryRowLimit(const MethodSetupArgs& a);

// The per-plane method records of the method table.
extern const MethodRecord DitherMethod;           // ids 0 and 1
extern const MethodRecord DiffusionMethod;        // ids 2 and 3: one diffusion table
extern const MethodRecord HistoryDiffusionMethod; // id 4: dot-history thresholds and noise
extern const MethodRecord WeightDiffusionMethod;  // id 5: per-value weights, thresholds and noise
extern const MethodRecord JointPairMethod;        // id 6: a pair of planes with shared decisions
std::int32_t InverseTrc(int plane, const Block& trcSet, std::int16_t out[4096]);

} // namespace dmp
