// The pieces every error-diffusion method shares: the error line and its row-jump rule, the
// direction patterns, the set-up checks, the quantiser tables of methods 4 and 5 and the
// readers of the diffusion tables in a plane's table block.
#include "diffusion.h"

#include <cstring>
#include <new>

namespace dmp {

namespace {

// Indexed by plane mod 4, then row mod 4; 1 = left to right.
constexpr bool DirectionPatterns[4][4] = {
    {false, false, true, true},
    {false, true, true, false},
    {true, false, false, true},
    {true, true, false, false},
};

// The positions that "HTEDCOF000" must declare, as (dx, dy) byte pairs: s0, s1, s2, s3.
constexpr std::int8_t SharePositions[8] = {1, 0, 0, 1, -1, 1, -2, 1};

// A descriptor holds the element count in its low 26 bits, the element size less one from bit 26
// up, and the array flag in bit 30.
constexpr std::uint32_t ArrayFlag = 0x40000000u;
constexpr std::uint32_t ElementCountMask = 0x3FFFFFFu;
constexpr std::uint32_t Elements2 = 0x44000000u; // element size 2, array flag

bool ZeroInteger(const BlockView& v, std::uint32_t i) {
    std::int32_t z = -1;
    return v.Integer(i, z) && z == 0;
}

} // namespace

// The weights 7, 5, 3 and 1 add up to 16, so the shares are in sixteenths. The third is made even
// by clearing its lowest bit: an error of 5 gives 35, 25, 14 and 5.
Shares MakeShares(int e) {
    return {Saturate16(7 * e), Saturate16(5 * e), std::int16_t(Saturate16(3 * e) & ~1), Saturate16(e)};
}

// Clears the line and sets the row counter back. The four spare entries leave room for shares that
// fall beyond the row's ends.
std::int32_t ErrorCarry::Setup(const MethodSetupArgs& a) {
    carryLimit = CarryRowLimit(a);
    if (carryLimit == DMP_BAD_PARAMETER)
        return DMP_BAD_PARAMETER;
    lastRow = 0;
    try {
        line.assign(std::size_t(a.maxWidth) + 4, 0);
    } catch (const std::bad_alloc&) {
        return DMP_NO_MEMORY;
    }
    return DMP_OK;
}

// Decides whether the errors left by the last row still apply. They survive when the row follows
// directly, when the limit is -1, or when a positive limit wraps: with 64, row 0 after row 63
// keeps them. Any other jump clears the line. lastRow is only read here, so the caller must keep
// it up to date.
void ErrorCarry::Enter(int row) {
    if (row == lastRow + 1 || carryLimit == -1)
        return;
    if (carryLimit != 0 && lastRow == carryLimit - 1 && row == 0)
        return;
    std::fill(line.begin(), line.end(), 0);
}

// The pattern repeats every four planes and four rows: plane 5, row 6 reads the same entry as
// plane 1, row 2, which is left to right.
bool LeftToRightRow(int plane, int row) {
    return DirectionPatterns[plane & 3][row & 3];
}

// Returns the 2:1 answer itself, zero or positive, or DMP_BAD_PARAMETER. Callers must test for the
// error before using the result as a yes or no.
std::int32_t CheckDiffusionPlane(const MethodSetupArgs& a) {
    // The quantisers divide by levels - 1.
    if (CheckLevels(a) != 0 || a.levels < 2)
        return DMP_BAD_PARAMETER;
    const std::int32_t twoToOne = IsTwoToOne(a);
    // A 2:1 row is written at 2 bits per pixel; the plane must declare them.
    if (twoToOne < 0 || (twoToOne && a.bits != 2))
        return DMP_BAD_PARAMETER;
    return twoToOne;
}

std::int32_t BuildLevelTable(int levels, int bits, LevelForm form, LevelEntry out[LevelEntries]) {
    if (levels < 2)
        return DMP_BAD_PARAMETER;
    const int L = levels;
    std::vector<int> b(std::size_t(2 * L + 1));
    // Rounded to the nearest integer. Odd entries are the values the levels stand for, even ones
    // the borders halfway between them: four levels give values 0, 85, 170, 255 and borders 43,
    // 128, 213.
    for (int d = 0; d <= 2 * L; ++d)
        b[std::size_t(d)] = (255 * (d - 1) + L - 1) / (2 * L - 2);
    for (int i = 0; i < LevelEntries; ++i) {
        int level = 0;
        const bool below = i >= LevelTop && form == LevelForm::Unsigned;
        // Indices from LevelTop up stand for negative values, counted back from the end of the
        // table, so the last entry is -1.
        const int v = i < LevelTop ? i : i - LevelEntries;
        if (below || v < b[0])
            level = 0;
        else if (v >= b[std::size_t(2 * L - 1)])
            level = L - 1;
        else
            for (int j = 0; j < 2 * L; ++j)
                if (b[std::size_t(j)] <= v && v < b[std::size_t(j + 1)]) {
                    // Two neighbouring intervals share a level, one on each side of its value.
                    // With two levels, 0 to 127 lies in interval 1 and gives level 0, while 128 to
                    // 254 lies in interval 2 and gives level 1.
                    level = j / 2;
                    break;
                }
        out[i] = {RepeatCode(level, bits), std::int16_t(b[std::size_t(2 * level + 1)])};
    }
    return DMP_OK;
}

// Each entry pairs a repeated 2-bit code with the value it stands for. One step switches to code
// 2, worth 255, at 128. Two steps give code 2, worth 128, from 64 and code 3, worth 255, from 192.
// Code 1 does not occur.
void BuildTwoToOneLevels(bool oneStep, LevelEntry out[LevelEntries]) {
    // Negative values and the indices past 639 fall outside both steps: no dot.
    for (int i = 0; i < LevelEntries; ++i) {
        const int v = i < LevelTop ? i : -1;
        LevelEntry e = {0, 0};
        if (oneStep) {
            if (v >= 128)
                e = {RepeatCode(2, 2), 255};
        } else if (v >= 192) {
            e = {RepeatCode(3, 2), 255};
        } else if (v >= 64) {
            e = {RepeatCode(2, 2), 128};
        }
        out[i] = e;
    }
}

// Elements of one byte are sign-extended, so FF becomes -1; those of two bytes are read
// little-endian. width and height may already be written when it returns false.
bool ReadNoise(const BlockView& v, int elementBytes, int& width, int& height,
               std::vector<std::int16_t>& out) {
    if (!v.Valid() || v.Count() != 5 || !v.IsName(0, "HTNOISE000") || !v.Integer(1, width) ||
        !v.Integer(2, height) || !ZeroInteger(v, 3))
        return false;
    // The product is formed in 64 bits and limited to the 26-bit count field, which also keeps the
    // int product below from overflowing.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > std::int64_t(ElementCountMask))
        return false;
    const std::uint32_t n = std::uint32_t(width * height);
    const std::uint32_t descriptor = ArrayFlag + (std::uint32_t(elementBytes - 1) << 26) + n;
    const std::uint8_t* data = v.Data(4, descriptor, std::size_t(n) * std::size_t(elementBytes));
    if (!data)
        return false;
    try {
        out.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = elementBytes == 2 ? std::int16_t(LE16(data + 2 * i)) : std::int16_t(std::int8_t(data[i]));
    return true;
}

// Gives each of the 256 values its own set of four weights, through an index table. All sets must
// add up to the same power of two, so that one shift can divide them all: 7, 5, 3, 1 add up to 16
// and give shift 4.
bool ReadWeights(const BlockView& v, int maxShift, int& shift, std::uint8_t weights[256][4]) {
    std::int32_t positions = 0;
    if (!v.Valid() || v.Count() != 6 || !v.IsName(0, "HTEDCOF000") || !v.Integer(1, positions) ||
        positions != 4 || !ZeroInteger(v, 2))
        return false;
    const std::uint8_t* at = v.Data(3, ArrayFlag + 8, 8);
    if (!at || std::memcmp(at, SharePositions, 8) != 0)
        return false;
    std::uint32_t d = 0, offset = 0;
    // The number of sets varies, so the descriptor is read first and then used to ask for the
    // data. It must declare one-byte elements without the flag bits; a count of 12 means three
    // sets.
    if (!v.Entry(4, d, offset) || (d & 0xC0000000u) || ((d >> 26) & 15) != 0)
        return false;
    const std::uint32_t setBytes = d & ElementCountMask, sets = setBytes / 4;
    const std::uint8_t* set = v.Data(4, d, setBytes);
    const std::uint8_t* index = v.Data(5, 256, 256);
    if (sets == 0 || setBytes % 4 || !set || !index)
        return false;
    const int sum = set[0] + set[1] + set[2] + set[3];
    shift = 0;
    while ((1 << shift) < sum)
        ++shift;
    // The loop stops at the first power of two not below the sum, so a sum of 12 ends at 16 and is
    // refused. A sum of 0 or 1 fails as well.
    if ((1 << shift) != sum || shift < 1 || shift > maxShift)
        return false;
    for (std::uint32_t k = 0; k < sets; ++k)
        if (set[4 * k] + set[4 * k + 1] + set[4 * k + 2] + set[4 * k + 3] != sum)
            return false;
    for (int i = 0; i < 256; ++i) {
        if (index[i] >= sets)
            return false;
        std::memcpy(weights[i], set + 4 * index[i], 4);
    }
    return true;
}

// The bytes are taken as signed: 80 to FF become -128 to -1.
bool ReadValueThresholds(const BlockView& v, std::int8_t out[256]) {
    if (!v.Valid() || v.Count() != 3 || !v.IsName(0, "HTTHRESHOLD001") || !ZeroInteger(v, 1))
        return false;
    const std::uint8_t* data = v.Data(2, ArrayFlag + 256, 256);
    if (!data)
        return false;
    for (int i = 0; i < 256; ++i)
        out[i] = std::int8_t(data[i]);
    return true;
}

// One table of 256 signed 16-bit values for each direction, under the name the caller expects.
// Both are located before anything is written, so on false the outputs are untouched.
bool ReadPairTables(const BlockView& v, const char* name, std::int16_t ltr[256], std::int16_t rtl[256]) {
    if (!v.Valid() || v.Count() != 4 || !v.IsName(0, name) || !ZeroInteger(v, 1))
        return false;
    const std::uint8_t* a = v.Data(2, Elements2 + 256, 512);
    const std::uint8_t* b = v.Data(3, Elements2 + 256, 512);
    if (!a || !b)
        return false;
    for (int i = 0; i < 256; ++i) {
        ltr[i] = std::int16_t(LE16(a + 2 * i));
        rtl[i] = std::int16_t(LE16(b + 2 * i));
    }
    return true;
}

} // namespace dmp
