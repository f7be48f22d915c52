// Colour lookup tables. A table set keeps, per input value, the cell's lower-node offsets and
// the fraction inside the cell, so that a conversion costs three lookups, at most three
// comparisons to pick the tetrahedron and four multiply-adds per channel. The weights of the
// four vertices always add up to 65536, so results need no clamping; the vertices one step
// beyond the last node carry weight 0 and are read from the zero margin behind the grid.
#include "colourlut.h"

#include "tablefile.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dmp {

static_assert(std::endian::native == std::endian::little); // packed channel c is byte c

namespace {

// Vertices (a, b, c) of the six tetrahedra, first to third.
constexpr int TetraVertices[6][3][3] = {
    {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, // T0: z >= y >= x
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}, // T1: z >= x > y
    {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}}, // T2: x > z >= y
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}}, // T3: y > z >= x
    {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}}, // T4: y >= x > z
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, // T5: x > y > z
};

// The row of TetraVertices that the decision list picks for each pattern of comparison bits
// (fy <= fz) << 2 | (fx <= fz) << 1 | (fx <= fy).
constexpr int RowByBits[8] = {5, 4, 3, 3, 2, 2, 1, 0};

constexpr LineFormat LineFormats[] = {
    {{2, 1, 0, 0}, 3}, {{2, 1, 0, 0}, 4}, {{3, 2, 1, 0}, 4}, {{0, 1, 2, 0}, 3}, {{0, 0, 0, 0}, 0},
    {{1, 2, 3, 0}, 4}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 0}, {{0, 0, 0, 0}, 1},
};

} // namespace

bool FindLineFormat(int code, LineFormat& out) {
    if (code == 22) {
        out = {{0, 0, 0, 3}, 4};
        return true;
    }
    if (code < 0 || code > 9 || LineFormats[code].bytesPerPixel == 0)
        return false;
    out = LineFormats[code];
    return true;
}

std::int16_t BuildColourTableSet(ColourTableSet& set, TableRole role, int channels,
                                 const std::vector<std::uint8_t>& nodes, const std::uint8_t* data,
                                 std::size_t dataSize) {
    set = ColourTableSet{};
    if (channels < 1 || channels > 16)
        return DMP_NO_MEMORY;
    if (nodes.empty()) {
        for (int v = 0; v < 256; v += 16)
            set.nodeValues.push_back(std::uint8_t(v));
        set.nodeValues.push_back(255);
    } else {
        set.nodeValues = nodes;
    }
    const int n = channels, g = int(set.nodeValues.size());
    set.channels = n;
    set.nodes = g;
    set.typeMark = LutTypeMark;
    // Nodes start at 0, rise strictly and end at 255.
    if (g < 2 || set.nodeValues.front() != 0 || set.nodeValues.back() != 255)
        return DMP_BAD_PARAMETER;
    for (int i = 1; i < g; ++i)
        if (set.nodeValues[i] <= set.nodeValues[i - 1])
            return DMP_BAD_PARAMETER;
    const std::size_t points = std::size_t(g) * g * g, gridBytes = points * std::size_t(n);
    if (!data || dataSize < gridBytes)
        return DMP_BAD_PARAMETER;
    set.stride[0] = n * g * g;
    set.stride[1] = n * g;
    set.stride[2] = n;
    const int words = (n + 1) / 2;
    const std::int32_t wideStride[3] = {words * g * g, words * g, words};
    try {
        set.grid.assign(gridBytes + std::size_t(set.stride[0] + set.stride[1] + set.stride[2] + 4), 0);
        set.wide.assign(
            points * std::size_t(words) + std::size_t(wideStride[0] + wideStride[1] + wideStride[2]), 0);
        set.valueBytes = (role == TableRole::Ink && n > 4) ? 8 : 4;
        set.cacheKeys.assign(CacheSlots, WhiteKey);
        set.pendingMiss.assign(CacheSlots, -1);
        set.cacheValues.assign(std::size_t(CacheSlots) * set.valueBytes, role == TableRole::Rgb ? 255 : 0);
    } catch (...) {
        return DMP_NO_MEMORY;
    }
    // Plane c's byte p becomes byte c of grid point p.
    for (int c = 0; c < n; ++c) {
        const std::uint8_t* plane = data + std::size_t(c) * points;
        for (std::size_t p = 0; p < points; ++p)
            set.grid[p * n + std::size_t(c)] = plane[p];
        for (std::size_t p = 0; p < points; ++p)
            set.wide[p * std::size_t(words) + std::size_t(c / 2)] |= std::uint64_t(plane[p]) << (c % 2 * 32);
    }
    for (int v = 0, j = 0; v < 256; ++v) {
        while (j + 1 < g && set.nodeValues[j + 1] <= v)
            ++j;
        IndexEntry& e = set.index[v];
        for (int a = 0; a < 3; ++a)
            e.offset[a] = j * set.stride[a];
        if (j < g - 1) {
            const int lo = set.nodeValues[j], span = set.nodeValues[j + 1] - lo;
            e.fraction = ((v - lo) * 65536 + span / 2) / span;
        } else {
            e.fraction = 0;
        }
        for (int a = 0; a < 3; ++a)
            set.axis[a][v] = {e.fraction, j * wideStride[a]};
    }
    for (int t = 0; t < 6; ++t)
        for (int k = 0; k < 3; ++k) {
            const auto& v = TetraVertices[t][k];
            set.tetra[t][k] = v[0] * set.stride[0] + v[1] * set.stride[1] + v[2] * set.stride[2];
        }
    for (int b = 0; b < 8; ++b)
        for (int k = 0; k < 3; ++k) {
            const auto& v = TetraVertices[RowByBits[b]][k];
            set.wideTetra[b][k] = v[0] * wideStride[0] + v[1] * wideStride[1] + v[2] * wideStride[2];
        }
    set.filledMark = LutFilledMark;
    return DMP_OK;
}

void Interpolate(const ColourTableSet& set, int x, int y, int z, std::uint8_t* out) {
    std::uint64_t packed;
    switch (set.channels) {
    case 3:
        packed = InterpolatePacked<3>(set, x, y, z);
        break;
    case 4:
        packed = InterpolatePacked<4>(set, x, y, z);
        break;
    case 6:
        packed = InterpolatePacked<6>(set, x, y, z);
        break;
    case 7:
        packed = InterpolatePacked<7>(set, x, y, z);
        break;
    default:
        InterpolateBytes(set, x, y, z, out);
        return;
    }
    std::memcpy(out, &packed, std::size_t(set.channels)); // little-endian: channel c is byte c
}

} // namespace dmp
