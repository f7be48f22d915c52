// Three-dimensional colour lookup tables with tetrahedral interpolation in 16.16 fixed point,
// kept in front of a direct-mapped cache of converted colours, and the per-row conversion
// kernels (RGB to corrected RGB in place; RGB or grey to 4, 6 or 7 inks).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace dmp {

inline constexpr std::uint32_t LutTypeMark = 0xD6A32E10;
inline constexpr std::uint32_t LutFilledMark = 0x7AEDF393;
inline constexpr std::uint32_t WhiteKey = 0xFFFFFF00;
inline constexpr int CacheSlots = 4096;

struct IndexEntry {
    std::int32_t fraction;  // 0..65535, 1/65536 units
    std::int32_t offset[3]; // byte offset of the cell's lower node on the x, y, z axis
};

// Per input value and axis: the fraction and the lower node's offset in the widened grid.
struct AxisEntry {
    std::int32_t fraction;
    std::int32_t offset; // in 64-bit words
};

struct ColourTableSet {
    int channels = 0; // n, 1..16
    int nodes = 0;    // g
    std::vector<std::uint8_t> nodeValues;
    std::uint32_t typeMark = 0, filledMark = 0;
    std::int32_t stride[3] = {}; // n*g*g, n*g, n
    IndexEntry index[256];
    std::int32_t tetra[6][3] = {};
    std::vector<std::uint8_t> grid; // g^3 * n bytes plus a zero margin
    // The grid again for the kernels: (n + 1) / 2 words per point, channel 2k in bits 0-7 and
    // channel 2k + 1 in bits 32-39 of word k, with a zero margin of one cell step per axis.
    std::vector<std::uint64_t> wide;
    AxisEntry axis[3][256] = {};
    // Word offsets of the three vertices by comparison bits (fy <= fz) << 2 | (fx <= fz) << 1 |
    // (fx <= fy); each bit pattern names the row that the decision list picks for it.
    std::int32_t wideTetra[8][3] = {};
    // Cache: keys and values (value bytes per slot: 4, or 8 for five or more channels).
    std::vector<std::uint32_t> cacheKeys;
    std::vector<std::uint8_t> cacheValues;
    int valueBytes = 4;
    std::uint16_t lastSlot = 0;
    // Kernel scratch: per slot, the batch miss that is filling it (-1 when none). Always -1
    // between kernel calls.
    std::vector<std::int16_t> pendingMiss;
    int bypassLeft = 0; // batches the ink kernel still runs without probing the cache

    bool Ready() const { return filledMark == LutFilledMark; }
};

enum class TableRole { Rgb, Ink };

// Builds a table set from a section's channel planes (n planes of g^3 bytes, one after the
// other). nodes empty: the 17 default nodes. 0, -108 (more than 16 channels, no memory) or
// -128 (invalid nodes, data shorter than the grid).
std::int16_t BuildColourTableSet(ColourTableSet& set, TableRole role, int channels,
                                 const std::vector<std::uint8_t>& nodes, const std::uint8_t* data,
                                 std::size_t dataSize);

// Interpolates one point; out receives set.channels bytes.
void Interpolate(const ColourTableSet& set, int x, int y, int z, std::uint8_t* out);

// The tetrahedral interpolation on the widened grid: each 64-bit word carries two channels in
// 32-bit lanes, so one multiply weights two channels at once. A lane's sum is at most
// 255 x 65536 + 32768 < 2^24, so lanes never carry into each other and every channel gets
// exactly (P0 w0 + P1 w1 + P2 w2 + P3 w3 + 32768) >> 16, in bits 16-23 and 48-55 of the
// word's sum. InterpolateLanes leaves the (N + 1) / 2 sums in acc; wide is set.wide.data(),
// passed by a kernel that holds it in a local (its byte stores may alias the vector).
template <int N>
[[gnu::always_inline]] inline void InterpolateLanes(const ColourTableSet& set, const std::uint64_t* wide,
                                                    int x, int y, int z, std::uint64_t* acc) {
    static_assert(N >= 1 && N <= 8);
    const AxisEntry &ex = set.axis[0][x], &ey = set.axis[1][y], &ez = set.axis[2][z];
    const std::uint64_t* base = wide + (ex.offset + ey.offset + ez.offset);
    const std::int32_t fx = ex.fraction, fy = ey.fraction, fz = ez.fraction;
    // The tetrahedron from the three comparisons of the decision list, without branches
    // (the fractions of neighbouring pixels are unrelated, so branches mispredict). Every row
    // orders its fractions from largest to smallest, so f1, f2, f3 are the sorted fractions.
    const int bits = int(fy <= fz) << 2 | int(fx <= fz) << 1 | int(fx <= fy);
    const std::int32_t f1 = std::max(fx, std::max(fy, fz)), f3 = std::min(fx, std::min(fy, fz));
    const std::int32_t f2 = fx + fy + fz - f1 - f3;
    const std::int32_t* v = set.wideTetra[bits];
    const std::uint64_t *p1 = base + v[0], *p2 = base + v[1], *p3 = base + v[2];
    const std::uint64_t w0 = std::uint64_t(65536 - f1), w1 = std::uint64_t(f1 - f2),
                        w2 = std::uint64_t(f2 - f3), w3 = std::uint64_t(f3);
    constexpr std::uint64_t Half = 32768ull | 32768ull << 32;
#pragma GCC unroll 4
    for (int k = 0; k < (N + 1) / 2; ++k)
        acc[k] = base[k] * w0 + p1[k] * w1 + p2[k] * w2 + p3[k] * w3 + Half;
}

// Channel c of the lanes above is byte 2 (even c) or 6 (odd c) of word c / 2.
inline std::uint8_t LaneChannel(const std::uint64_t* acc, int c) {
    return std::uint8_t(acc[c / 2] >> (c % 2 ? 48 : 16));
}

// Channels 0 to 7 packed, channel c in byte c, so that the kernels store and copy them as one
// word (byte stores read back as a word would stall store forwarding). Bytes above the set's
// channels are 0.
template <int N>
[[gnu::always_inline]] inline std::uint64_t InterpolatePacked(const ColourTableSet& set, int x, int y,
                                                              int z) {
    std::uint64_t acc[(N + 1) / 2];
    InterpolateLanes<N>(set, set.wide.data(), x, y, z, acc);
    std::uint64_t packed = 0;
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c)
        packed |= std::uint64_t(LaneChannel(acc, c)) << (8 * c);
    return packed;
}

// The same with the channels as bytes, for any channel count up to 16.
inline void InterpolateBytes(const ColourTableSet& set, int x, int y, int z, std::uint8_t* out) {
    const AxisEntry &ex = set.axis[0][x], &ey = set.axis[1][y], &ez = set.axis[2][z];
    const std::uint64_t* base = set.wide.data() + (ex.offset + ey.offset + ez.offset);
    const std::int32_t fx = ex.fraction, fy = ey.fraction, fz = ez.fraction;
    const int bits = int(fy <= fz) << 2 | int(fx <= fz) << 1 | int(fx <= fy);
    const std::int32_t f1 = std::max(fx, std::max(fy, fz)), f3 = std::min(fx, std::min(fy, fz));
    const std::int32_t f2 = fx + fy + fz - f1 - f3;
    const std::int32_t* v = set.wideTetra[bits];
    const std::uint64_t *p1 = base + v[0], *p2 = base + v[1], *p3 = base + v[2];
    const std::uint64_t w0 = std::uint64_t(65536 - f1), w1 = std::uint64_t(f1 - f2),
                        w2 = std::uint64_t(f2 - f3), w3 = std::uint64_t(f3);
    constexpr std::uint64_t Half = 32768ull | 32768ull << 32;
    const int n = set.channels;
    for (int k = 0; 2 * k < n; ++k) {
        const std::uint64_t acc = base[k] * w0 + p1[k] * w1 + p2[k] * w2 + p3[k] * w3 + Half;
        out[2 * k] = std::uint8_t(acc >> 16);
        if (2 * k + 1 < n)
            out[2 * k + 1] = std::uint8_t(acc >> 48);
    }
}

inline std::uint32_t PixelKey(int c0, int c1, int c2) {
    return std::uint32_t(c2) << 24 | std::uint32_t(c1) << 16 | std::uint32_t(c0) << 8;
}
inline int CacheSlot(int c0, int c1, int c2) {
    return (c1 & 15) * 256 + (c2 & 15) * 16 + (c0 & 15);
}

// Channel offsets and bytes per pixel of a line-format code; false for an absent format.
struct LineFormat {
    int offset[4]; // channels 0, 1, 2 and the grey byte
    int bytesPerPixel;
};
bool FindLineFormat(int code, LineFormat& out);

} // namespace dmp
