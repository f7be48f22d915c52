// Error diffusion machinery shared by the diffusion methods of the halftoner (ids 2 to 5): the
// error line, the row-jump rule, the row direction patterns, the scan that spreads each
// pixel's error over four fixed positions with its fractional remainder carried two pixels on
// and the flush at the span's end, and the readers of the diffusion tables they share.
//
// Positions, relative to the pixel and the direction of the scan: s0 the next pixel, s1 the
// pixel below, s2 below and one step back, s3 below and two steps back. The error line holds
// (maximum row width + 4) slots; slot p + 2 waits for pixel p of the next row.
#pragma once

#include "halftoner.h"
#include "rowbits.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace dmp {

struct Shares {
    std::int16_t s0, s1, s2, s3;
};
// 7e, 5e, 3e with its lowest bit cleared and e, each saturated to 16 bits: the shares of a
// quantisation error e in sixteenths.
Shares MakeShares(int e);

inline std::int16_t Saturate16(std::int32_t v) {
    return std::int16_t(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                 std::numeric_limits<std::int16_t>::max()));
}

// The running state of a plane between rows: the error line and the row-jump rule.
struct ErrorCarry {
    std::int32_t carryLimit = 0; // CarryRowLimit: page rows, -1 never clear
    std::int32_t lastRow = 0;
    std::vector<std::int16_t> line;

    // Zeroed error line for the print mode's row width; -108 or -128 (a refused carry limit).
    std::int32_t Setup(const MethodSetupArgs& a);
    // Clears the error line when rows were skipped, except where one page of carry-limit rows
    // continues into the next.
    void Enter(int row);
};

// What every diffusion method's state block holds first.
struct DiffusionState : MethodState {
    ErrorCarry errors;
};

// Methods 2 to 4 scan a row left to right or right to left by the plane's pattern.
bool LeftToRightRow(int plane, int row);

// One scan over a span. Acc is the width of the running sums (16 bits wrapping for methods 2
// to 4, 32 bits for method 5); Store turns a sum into a 16-bit slot.
template <bool LeftToRight, class Acc, std::int16_t (*Store)(std::int32_t)> class ErrorScan {
public:
    static constexpr int Step = LeftToRight ? 1 : -1;

    // The carry starts as the slot of the pixel just behind the span's first one.
    ErrorScan(std::int16_t* line, int x, int count)
        : m_Line(line), m_Carry(Acc(line[Slot(LeftToRight ? x - 1 : x + count)])) {}

    static constexpr int Slot(int pixel) { return pixel + 2; }
    // First pixel of the scan and the input pointer that goes with it.
    static int First(int x, int count) { return LeftToRight ? x : x + count - 1; }

    // What waits for pixel j: the carry, its slot and the remainder of two pixels back.
    Acc Incoming(int j) const { return Acc(Diffused(j) + m_Remainder[0]); }
    // The diffused part alone (the carry and the slot), for a method that works at a finer
    // precision than its shares; and the remainder of two pixels back.
    Acc Diffused(int j) const { return Acc(m_Carry + m_Line[Slot(j)]); }
    Acc TwoBack() const { return m_Remainder[0]; }
    void Remainder(Acc r) {
        m_Remainder[0] = m_Remainder[1];
        m_Remainder[1] = r;
    }
    // The shares of pixel j: s3 completes the slot two steps back, s2 and s1 wait in g and d.
    void Spread(int j, Acc s0, Acc s1, Acc s2, Acc s3) {
        m_Line[Slot(j - 2 * Step)] = Store(std::int32_t(m_G) + s3);
        m_G = Acc(m_D + s2);
        m_D = s1;
        m_Carry = s0;
        m_S2 = s2;
        m_S3 = s3;
    }
    // After the last pixel: what would leave the span is put on its last pixels' slots, and
    // the last s0 waits in the slot of the pixel after the span.
    void Flush(int last) {
        m_Line[Slot(last - Step)] = Store(std::int32_t(m_G) + m_S3);
        m_Line[Slot(last)] = Store(std::int32_t(m_S2) + m_S3 + m_D);
        m_Line[Slot(last + Step)] = Store(m_Carry);
    }

private:
    std::int16_t* m_Line;
    Acc m_Carry, m_G = 0, m_D = 0, m_S2 = 0, m_S3 = 0;
    Acc m_Remainder[2] = {0, 0};
};

inline std::int16_t Wrap16(std::int32_t v) {
    return std::int16_t(v);
}

// Walks a span in the scan's direction: pixel(scan, j, value) quantises pixel j, spreads its
// error and gives its code; the flush follows the last pixel.
template <int B, class Scan, class Pixel>
void WalkSpan(std::int16_t* line, const std::uint8_t* in, std::uint8_t* out, int count, int x, int stride,
              Pixel&& pixel) {
    Scan scan(line, x, count);
    RowPacker<B> pack(out);
    int j = Scan::First(x, count);
    const std::ptrdiff_t step = std::ptrdiff_t(Scan::Step) * stride;
    in += std::ptrdiff_t(j - x) * stride;
    for (int n = 0; n < count; ++n, j += Scan::Step, in += step)
        pack.Put(j, pixel(scan, j, *in));
    scan.Flush(j - Scan::Step);
}

// The two kernels of a diffusion plane for one output depth.
template <class State> struct DiffusionKernels {
    using Kernel = void (*)(const State&, const std::uint8_t* in, std::uint8_t* out, int count, int x,
                            int row, int stride, std::int16_t* line);
    int bits;
    Kernel rightToLeft, leftToRight;
};

// The kernels for the declared bits from a method's table; null when it has none.
template <class Kernels, std::size_t N> const Kernels* FindKernels(const Kernels (&table)[N], int bits) {
    for (const auto& k : table)
        if (k.bits == bits)
            return &k;
    return nullptr;
}

// The row procedure of every diffusion method: the row-jump rule, the kernel of the row's
// direction when there are pixels, and the row recorded.
template <class State>
std::int32_t DiffusionRowOf(const std::uint8_t* in, std::uint8_t* out, int count, int x, int row, int stride,
                            MethodState* block) {
    auto* s = static_cast<State*>(block);
    if (!s)
        return DMP_BAD_PARAMETER;
    s->errors.Enter(row);
    if (count > 0)
        (s->LeftToRight(row) ? s->kernels->leftToRight : s->kernels->rightToLeft)(
            *s, in, out, count, x, row, stride, s->errors.line.data());
    s->errors.lastRow = row;
    return DMP_OK;
}

// Every diffusion method's release: its state owns all it holds.
inline void ReleaseDiffusionState(std::unique_ptr<MethodState>& s) {
    s.reset();
}

// A new state block of a method, owned by the halftoner's slot.
template <class State> State* NewState(std::unique_ptr<MethodState>& block) {
    auto* s = new (std::nothrow) State;
    block.reset(s);
    return s;
}

// The noise row of a row number (rows are taken as 16-bit signed values).
inline int NoiseRow(int row, int height) {
    const int r = row % height;
    return r < 0 ? r + height : r;
}

// Quantiser of methods 4 and 5: a code and a level value per running value.
struct LevelEntry {
    std::uint8_t code;  // the level index in every pixel slot of a byte
    std::int16_t value; // 0..255
};
inline constexpr int LevelEntries = 1024;
inline constexpr int LevelTop = 640; // indices from here stand below the range
enum class LevelForm {
    Signed,  // method 4: indices 640..1023 are the values -384..-1
    Unsigned // method 5: indices 640..1023 are level 0
};
// Levels spaced evenly over 0..255; -128 for fewer than two levels.
std::int32_t BuildLevelTable(int levels, int bits, LevelForm form, LevelEntry out[LevelEntries]);
// The fixed 2-bit quantiser of 2:1 print modes (plane flags bit 0: one step or two).
void BuildTwoToOneLevels(bool oneStep, LevelEntry out[LevelEntries]);

// Readers of the diffusion tables in a plane table's block; false on any shape error.
// "HTNOISE000" with elements of the given size (2: method 4, 1: method 5).
bool ReadNoise(const BlockView& v, int elementBytes, int& width, int& height, std::vector<std::int16_t>& out);
// "HTEDCOF000": the precision s (1..maxShift) and each input value's four weights.
bool ReadWeights(const BlockView& v, int maxShift, int& shift, std::uint8_t weights[256][4]);
// "HTTHRESHOLD001": each input value's signed threshold.
bool ReadValueThresholds(const BlockView& v, std::int8_t out[256]);
// A four-entry pair block ("HTTHRESHOLD000", "HTERRISZERO000"): left-to-right and right-to-left tables.
bool ReadPairTables(const BlockView& v, const char* name, std::int16_t ltr[256], std::int16_t rtl[256]);

// Set-up checks every diffusion method makes: CheckLevels, at least two levels, and a 2:1
// print mode only with 2 bits declared. Returns -128, or IsTwoToOne's 0 or 1.
std::int32_t CheckDiffusionPlane(const MethodSetupArgs& a);

// Method 2 and 3 tables, for tests and the method itself.
struct DiffusionEntry {
    std::int16_t s0, s1, s2, s3;
    std::uint8_t code;
};
inline constexpr int DiffusionEntries = 512;
void BuildDiffusionTable(int levels, int bits, DiffusionEntry out[DiffusionEntries]);
void BuildSwappedDiffusionTable(int levels, int bits, DiffusionEntry out[DiffusionEntries]);
void BuildTwoStepTable(DiffusionEntry out[DiffusionEntries]);
void BuildOneStepTable(DiffusionEntry out[DiffusionEntries]);

// The error line of plane k (0 first, 1 second) of a joint pair's state block.
const std::vector<std::int16_t>* JointErrorLineOf(const MethodState* state, int k);

// The error line of a diffusion plane's state block (tests look at what a row left behind).
inline const std::vector<std::int16_t>* ErrorLineOf(const MethodState* state) {
    const auto* d = dynamic_cast<const DiffusionState*>(state);
    return d ? &d->errors.line : nullptr;
}

} // namespace dmp
