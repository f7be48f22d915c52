// The joint pair method (method id 6): two planes halftoned together. Each plane diffuses its
// own error as the per-value weight method does (its noise, weights and tone curve, the curve
// interpolated to its own precision e), but the dots of both are decided at once: each plane's
// modulated value falls into a cell of its axis of a two-dimensional grid, and the grid cell
// gives both planes' codes. A shared threshold, indexed by the sum of both planes' values, is
// taken from both before the lookup.
//
// The pair's first plane holds the whole state; the second holds a marker so that its row
// calls return at once. Every table is prepared at set-up; a row is one pass over the union
// of both planes' spans.
#include "diffusion.h"

#include <array>
#include <cstring>

namespace dmp {

namespace {

constexpr int CellValues = 512; // modulated values -128..383
constexpr int CellBase = 128;   // the cell map's index of the value 0
constexpr int CellTop = 383;
constexpr int MaxShift = 6;       // the weights' precision s
constexpr int MinPrecision = 2;   // the interpolated curve's precision e
constexpr int PrecisionLimit = 9; // e stays below it
constexpr int MaxTopShift = 5;
constexpr int CurveTop = 0xFF;
constexpr int MaxCurves = 8;
constexpr int MaxCurvePlane = 8;
constexpr int SharedSets = 2; // the shared threshold table's t
constexpr int GridDimensions = 2;
constexpr int MaxLevelSets = 256; // "HTTHANDE0000"'s t
constexpr std::uint32_t ArrayFlag = 0x40000000u;
constexpr std::uint32_t Elements2 = 0x44000000u;
constexpr std::uint32_t SizeMask = 0x3C000000u;
constexpr std::uint32_t ElementCountMask = 0x3FFFFFFu;

enum TableKind { NoSharedThreshold, SharedThreshold };

struct JointPlane {
    int plane = 0;
    int noiseWidth = 0, noiseHeight = 0;
    std::vector<std::int16_t> noise; // signed bytes
    int shift = 0;                   // s: the weights sum to 2^s
    std::uint8_t weights[256][4];
    std::vector<std::int16_t> levels; // boundary, level value, boundary, ..., level value, boundary
    int precision = 0;                // e
    std::int32_t mask = 0;
    // Input value to working value at precision e. Kept at 32 bits: at e = 8 the top of the
    // curve (255 << 8) does not fit 16.
    std::int32_t curve[256];
    std::uint8_t cells[CellValues];
    int Lift() const { return precision - shift; }
    int Low() const { return levels.front() + CellBase; }
    int High() const { return levels.back() + CellBase; }
    std::int32_t LevelValue(int code, int bits) const {
        return levels[std::size_t(2 * (code & ((1 << bits) - 1)) + 1)];
    }
};

struct JointState;
struct JointKernels {
    // in and stride per plane (a plane without input reads one blank byte with stride 0).
    using Kernel = void (*)(JointState&, const std::uint8_t* const in[2], const int stride[2],
                            std::uint8_t* const out[2], int first, int end, int row);
    int bits;
    Kernel rightToLeft, leftToRight;
};

struct JointState : MethodState {
    const JointKernels* kernels = nullptr;
    ErrorCarry errors[2]; // one line per plane; the first's carry limit and row rule serve both
    int bits = 0;
    std::int8_t shared[SharedSets * 256];
    int cellsAcross = 0;             // g0: cells along the first plane's axis
    std::vector<std::uint8_t> codes; // per cell: the first plane's code, the second's (repeated)
    JointPlane planes[2];
};

// The pair's second plane: its rows and its release do nothing.
struct JointMarker : MethodState {};

struct Pair {
    int first, second;
};

bool ZeroInteger(const BlockView& v, std::uint32_t i) {
    std::int32_t z = -1;
    return v.Integer(i, z) && z == 0;
}

// The kind of a plane table and its pair.
std::int32_t ReadPair(const BlockView& t, TableKind& kind, Pair& pair) {
    if (!t.Valid())
        return DMP_BAD_PARAMETER;
    if (t.IsName(0, "HTEDSEPTBL000"))
        kind = NoSharedThreshold;
    else if (t.IsName(0, "HTEDSEPTBL001"))
        kind = SharedThreshold;
    else
        return DMP_BAD_PARAMETER;
    const std::uint8_t* p = t.Data(1, 2, 2);
    if (!p || p[0] >= 8 || p[1] >= 8 || p[0] == p[1] || (kind == NoSharedThreshold && p[0] > p[1]))
        return DMP_BAD_PARAMETER;
    pair = {p[0], p[1]};
    return DMP_OK;
}

// "HTTHANDE0000": t levels as boundary, value, boundary, ..., strictly increasing.
bool ReadLevels(const BlockView& v, std::vector<std::int16_t>& out) {
    std::int32_t t = 0;
    if (!v.Valid() || v.Count() != 4 || !v.IsName(0, "HTTHANDE0000") || !v.Integer(1, t) || t < 2 ||
        t > MaxLevelSets || !ZeroInteger(v, 2))
        return false;
    const std::uint32_t n = std::uint32_t(2 * t + 1);
    const std::uint8_t* d = v.Data(3, Elements2 + n, 2 * n);
    if (!d)
        return false;
    out.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = std::int16_t(LE16(d + 2 * i));
        if (i > 0 && out[i] <= out[i - 1])
            return false;
    }
    return true;
}

// "HTTHRESHOLD002" with t = 2: the shared thresholds by the sum of both planes' values.
bool ReadSharedThresholds(const BlockView& v, std::int8_t out[SharedSets * 256]) {
    std::int32_t t = 0;
    if (!v.Valid() || v.Count() != 4 || !v.IsName(0, "HTTHRESHOLD002") || !v.Integer(1, t) ||
        t != SharedSets || !ZeroInteger(v, 2))
        return false;
    const std::uint8_t* d = v.Data(3, ArrayFlag + SharedSets * 256, SharedSets * 256);
    if (!d)
        return false;
    std::memcpy(out, d, SharedSets * 256);
    return true;
}

struct Grid {
    int sizes[GridDimensions] = {};
    std::vector<std::int16_t> bounds; // the first axis's, then the second's
    std::vector<std::uint8_t> codes;  // a code pair per cell
};

// "HTBINGRID000" of two dimensions; "HTBINGRIDDUM000" (no grid) and any other dimension count
// leave the pair without its decisions and are refused.
bool ReadGrid(const BlockView& v, Grid& g) {
    std::int32_t d = 0;
    if (!v.Valid() || v.Count() != 6 || !v.IsName(0, "HTBINGRID000") || !v.Integer(1, d) ||
        d != GridDimensions || !ZeroInteger(v, 2))
        return false;
    const std::uint8_t* sizes = v.Data(3, GridDimensions, GridDimensions);
    if (!sizes)
        return false;
    g.sizes[0] = sizes[0];
    g.sizes[1] = sizes[1];
    if (g.sizes[0] < 2 || g.sizes[1] < 2)
        return false;
    const std::uint32_t n = std::uint32_t(g.sizes[0] + g.sizes[1]);
    const std::uint8_t* b = v.Data(4, Elements2 + n, 2 * n);
    const std::uint32_t cells = std::uint32_t(g.sizes[0] * g.sizes[1]);
    const std::uint8_t* c = v.Data(5, GridDimensions * cells, GridDimensions * cells);
    if (!b || !c)
        return false;
    g.bounds.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        g.bounds[i] = std::int16_t(LE16(b + 2 * i));
    for (int k = 0, at = 0; k < GridDimensions; at += g.sizes[k], ++k) {
        if (g.bounds[std::size_t(at)] < -CellBase || g.bounds[std::size_t(at + g.sizes[k] - 1)] > CellTop + 1)
            return false;
        for (int j = at + 1; j < at + g.sizes[k]; ++j)
            if (g.bounds[std::size_t(j)] <= g.bounds[std::size_t(j - 1)])
                return false;
    }
    g.codes.assign(c, c + GridDimensions * cells);
    return true;
}

// One plane's table read for the kind: noise, weights, level table, and the grid (and shared
// thresholds) it carries.
bool ReadPlaneTable(const BlockView& t, TableKind kind, JointPlane& plane, std::int8_t shared[], Grid& grid) {
    int noise = 2, weights = 3, levels = 5, last = 6;
    if (kind == NoSharedThreshold) {
        std::int8_t unused[256];
        if (t.Count() != 7 || !ReadValueThresholds(t.Nested(4), unused))
            return false;
        std::memset(shared, 0, SharedSets * 256);
    } else {
        std::int32_t c = -1;
        // c = 1 carries neither shared thresholds nor grid: nothing to decide the dots by.
        if (!t.Integer(2, c) || c != 0 || t.Count() != 8 || !ReadSharedThresholds(t.Nested(6), shared))
            return false;
        noise = 3, weights = 4, levels = 5, last = 7;
    }
    // 2-byte noise would be read as bytes by the kernels: only 1-byte noise is taken.
    return ReadNoise(t.Nested(std::uint32_t(noise)), 1, plane.noiseWidth, plane.noiseHeight, plane.noise) &&
           ReadWeights(t.Nested(std::uint32_t(weights)), MaxShift, plane.shift, plane.weights) &&
           ReadLevels(t.Nested(std::uint32_t(levels)), plane.levels) &&
           ReadGrid(t.Nested(std::uint32_t(last)), grid);
}

// The curve set of this method: 1..8 curves, each of any length with a top value of 0xFF
// shifted left by 0..5 and non-decreasing values (none above the top).
struct Curve {
    int topShift = 0;
    std::vector<std::uint16_t> values;
};
std::int32_t FindJointCurve(int plane, const Block& set, Curve& out) {
    const BlockView v(set.data(), set.size());
    std::int32_t c = 0;
    if (!v.Valid() || !v.IsName(0, "HTTCS000") || !v.Integer(1, c) || c < 1 || c > MaxCurves ||
        v.Count() != std::uint32_t(c) + 2)
        return DMP_BAD_PARAMETER;
    bool found = false;
    for (std::uint32_t k = 2; k < v.Count(); ++k) {
        const BlockView t = v.Nested(k);
        std::int32_t index = -1, top = 0;
        if (!t.Valid() || t.Count() != 6 || !t.IsName(0, "HTTRC000") || !t.Integer(1, index) || index < 0 ||
            index > MaxCurvePlane || !ZeroInteger(t, 2) || !ZeroInteger(t, 3) || !t.Integer(4, top))
            return DMP_BAD_PARAMETER;
        int m = 0;
        while (m <= MaxTopShift && top != CurveTop << m)
            ++m;
        std::uint32_t d = 0, at = 0;
        if (m > MaxTopShift || !t.Entry(5, d, at) || (d & 0x80000000u) ||
            (d & SizeMask) != (Elements2 & SizeMask))
            return DMP_BAD_PARAMETER;
        const std::uint32_t n = d & ElementCountMask;
        const std::uint8_t* data = t.Data(5, d, 2 * std::size_t(n));
        if (!data)
            return DMP_BAD_PARAMETER;
        Curve curve{m, {}};
        for (std::uint32_t i = 0; i < n; ++i) {
            curve.values.push_back(LE16(data + 2 * i));
            if ((i > 0 && curve.values[i] < curve.values[i - 1]) || curve.values[i] > top)
                return DMP_BAD_PARAMETER;
        }
        if (index == plane && !found) {
            out = std::move(curve);
            found = true;
        }
    }
    return found ? DMP_OK : DMP_BAD_PARAMETER;
}

// InterpolateTrc: the curve's values spread evenly over the 256 inputs at precision e. Only
// counts whose intervals divide 255 fill every entry; others are refused.
std::int32_t InterpolateTrc(const Curve& c, JointPlane& p) {
    const int k = int(c.values.size());
    p.precision = std::max({MinPrecision, c.topShift, p.shift});
    if (p.precision >= PrecisionLimit || k < 2 || 255 % (k - 1) != 0)
        return DMP_BAD_PARAMETER;
    p.mask = (1 << p.precision) - 1;
    const int lift = p.precision - c.topShift, steps = 255 / (k - 1);
    p.curve[0] = std::int32_t(c.values[0]) << lift;
    for (int i = 0; i + 1 < k; ++i) {
        const std::int32_t a = std::int32_t(c.values[std::size_t(i)]) << lift;
        const std::int32_t b = std::int32_t(c.values[std::size_t(i + 1)]) << lift;
        for (int n = 1; n <= steps; ++n)
            p.curve[i * steps + n] = a + n * (b - a) / steps;
    }
    return DMP_OK;
}

// BuildCellMap: values below the first boundary are cell 0; within an interval the nearer
// boundary's cell (the upper one from the middle on); from the last boundary on, the last cell.
void BuildCellMap(const std::int16_t* b, int g, std::uint8_t out[CellValues]) {
    for (int i = 0; i < CellValues; ++i) {
        const int value = i - CellBase;
        int cell = value < b[0] ? 0 : g - 1;
        for (int j = 0; j + 1 < g; ++j)
            if (b[j] <= value && value < b[j + 1]) {
                cell = 2 * (value - b[j]) < b[j + 1] - b[j] ? j : j + 1;
                break;
            }
        out[i] = std::uint8_t(cell);
    }
}

// The set-up's plane checks (levels, bits and resolutions against the plane flags).
std::int32_t CheckJointPlane(int plane, const CommonSetup& c, const PlaneSetup& s) {
    if (c.precision != PrecisionBase)
        return DMP_BAD_PARAMETER;
    if (c.planeCount == 1 ? plane != 3 : plane >= c.planeCount)
        return DMP_BAD_PARAMETER;
    if ((s.flags & 0x300) == 0x100 || c.yres != c.dotYres)
        return DMP_BAD_PARAMETER;
    MethodSetupArgs a{};
    a.bits = s.bits;
    a.levels = s.levels;
    if (c.xres == c.dotXres)
        return (s.flags & 1) || s.levels < 2 || CheckLevels(a) != 0 ? DMP_BAD_PARAMETER : DMP_OK;
    if (c.dotXres == 2 * c.xres)
        return s.bits == 2 && s.levels == ((s.flags & 1) ? 2 : 3) ? DMP_OK : DMP_BAD_PARAMETER;
    return DMP_BAD_PARAMETER;
}

template <int B, bool LeftToRight>
void RunJoint(JointState& s, const std::uint8_t* const in[2], const int stride[2], std::uint8_t* const out[2],
              int first, int end, int row) {
    using Scan = ErrorScan<LeftToRight, std::int32_t, Saturate16>;
    const int count = end - first;
    struct Lane {
        const JointPlane* p;
        Scan scan;
        std::uint8_t* row;
        const std::int16_t* noise;
        int column;
        std::int32_t previous;
    };
    const int j0 = Scan::First(first, count);
    auto lane = [&](int k) {
        const JointPlane& p = s.planes[k];
        return Lane{&p,
                    Scan(s.errors[k].line.data(), first, count),
                    out[k],
                    &p.noise[std::size_t(NoiseRow(row, p.noiseHeight) * p.noiseWidth)],
                    (LeftToRight ? first : end) % p.noiseWidth,
                    p.curve[in[k][std::ptrdiff_t(j0) * stride[k]]]};
    };
    Lane lanes[2] = {lane(0), lane(1)};
    RowPacker<B> packA(out[0]), packB(out[1]);
    RowPacker<B>* packs[2] = {&packA, &packB};
    for (int n = 0, j = j0; n < count; ++n, j += Scan::Step) {
        std::int32_t v[2], q[2], z[2];
        const std::uint8_t* w[2];
        std::uint8_t raw[2];
        for (int k = 0; k < 2; ++k) {
            Lane& l = lanes[k];
            const JointPlane& p = *l.p;
            raw[k] = in[k][std::ptrdiff_t(j) * stride[k]];
            v[k] = p.curve[raw[k]];
            w[k] = p.weights[(v[k] + l.previous) >> (p.precision + 1)];
            l.previous = v[k];
            const std::int32_t sum = v[k] + (l.scan.Diffused(j) << p.Lift()) + l.scan.TwoBack();
            l.scan.Remainder(sum & p.mask);
            q[k] = sum >> p.precision;
        }
        // The sum of values of unequal precisions can pass the table: it stops at its end.
        const int t = std::min((v[0] + v[1]) >> s.planes[0].precision, SharedSets * 256 - 1);
        const std::int32_t threshold = s.shared[t];
        for (int k = 0; k < 2; ++k) {
            Lane& l = lanes[k];
            const JointPlane& p = *l.p;
            if (!LeftToRight)
                l.column = l.column == 0 ? p.noiseWidth - 1 : l.column - 1;
            const std::int32_t noise = l.noise[l.column];
            if (LeftToRight)
                l.column = l.column + 1 == p.noiseWidth ? 0 : l.column + 1;
            // Level boundaries outside the cell maps' range stop at the maps' ends.
            z[k] = std::clamp(std::clamp(q[k] + CellBase - threshold - noise, p.Low(), p.High()), 0,
                              CellValues - 1);
        }
        const int cell = s.planes[1].cells[z[1]] * s.cellsAcross + s.planes[0].cells[z[0]];
        for (int k = 0; k < 2; ++k) {
            Lane& l = lanes[k];
            const std::uint8_t code = raw[k] ? s.codes[std::size_t(2 * cell + k)] : 0;
            const std::int32_t e = q[k] - l.p->LevelValue(code, B);
            l.scan.Spread(j, e * w[k][0], e * w[k][1], e * w[k][2], e * w[k][3]);
            if (l.row)
                packs[k]->Put(j, code);
        }
    }
    for (Lane& l : lanes)
        l.scan.Flush(j0 + (count - 1) * Scan::Step);
}

constexpr JointKernels Kernels[] = {
    {1, RunJoint<1, false>, RunJoint<1, true>},
    {2, RunJoint<2, false>, RunJoint<2, true>},
    {4, RunJoint<4, false>, RunJoint<4, true>},
};

std::int32_t SetupJointPair(int plane, const CommonSetup& common, const PlaneSetup (&setups)[8],
                            std::unique_ptr<MethodState>& block) {
    block.reset();
    if (setups[plane].table.empty())
        return DMP_NO_MEMORY;
    const Block& own = setups[plane].table;
    TableKind kind;
    Pair pair;
    if (const std::int32_t r = ReadPair(BlockView(own.data(), own.size()), kind, pair); r != DMP_OK)
        return r;
    if (plane == pair.second)
        return NewState<JointMarker>(block) ? DMP_OK : DMP_NO_MEMORY;
    if (plane != pair.first)
        return DMP_BAD_PARAMETER;
    if (setups[pair.second].table.empty())
        return DMP_NO_MEMORY;
    const int members[2] = {pair.first, pair.second};
    for (const int p : members)
        if (CheckJointPlane(p, common, setups[p]) != DMP_OK)
            return DMP_BAD_PARAMETER;
    const PlaneSetup &a = setups[pair.first], &b = setups[pair.second];
    if (a.bits != b.bits || a.levels != b.levels)
        return DMP_BAD_PARAMETER;
    if (!common.trcSet)
        return DMP_NO_MEMORY;
    JointState* s = NewState<JointState>(block);
    if (!s)
        return DMP_NO_MEMORY;
    auto fail = [&](std::int32_t r) {
        block.reset();
        return r;
    };
    MethodSetupArgs carry{};
    carry.flags = a.flags;
    carry.maxWidth = common.maxWidth;
    carry.pageRows = common.pageRows;
    for (ErrorCarry& e : s->errors)
        if (const std::int32_t r = e.Setup(carry); r != DMP_OK)
            return fail(r);
    // Each plane's load replaces the grid and shared thresholds: the second plane's are kept.
    Grid grid;
    for (int k = 0; k < 2; ++k) {
        JointPlane& p = s->planes[k];
        p.plane = members[k];
        const Block& t = setups[members[k]].table;
        if (!ReadPlaneTable(BlockView(t.data(), t.size()), kind, p, s->shared, grid))
            return fail(DMP_BAD_PARAMETER);
        Curve curve;
        if (FindJointCurve(p.plane, *common.trcSet, curve) != DMP_OK || InterpolateTrc(curve, p) != DMP_OK)
            return fail(DMP_BAD_PARAMETER);
    }
    s->bits = a.bits;
    s->cellsAcross = grid.sizes[0];
    BuildCellMap(grid.bounds.data(), grid.sizes[0], s->planes[0].cells);
    BuildCellMap(grid.bounds.data() + grid.sizes[0], grid.sizes[1], s->planes[1].cells);
    // Every code a cell gives must have its level value in the plane's level table.
    s->codes.resize(grid.codes.size());
    for (std::size_t i = 0; i < grid.codes.size(); ++i) {
        const int code = grid.codes[i] & ((1 << s->bits) - 1);
        if (2 * code + 1 >= int(s->planes[i & 1].levels.size()))
            return fail(DMP_BAD_PARAMETER);
        s->codes[i] = RepeatCode(code, s->bits);
    }
    s->kernels = FindKernels(Kernels, s->bits);
    return s->kernels ? DMP_OK : fail(DMP_BAD_PARAMETER);
}

std::int32_t JointPairRow(const std::uint8_t* const* in, std::uint8_t* const* out, std::int32_t* ends,
                          std::int32_t* starts, int row, int stride, MethodState* block) {
    if (!block)
        return DMP_NO_MEMORY;
    auto* s = dynamic_cast<JointState*>(block);
    if (!s)
        return DMP_OK; // the pair's second plane: the first does the work
    const int members[2] = {s->planes[0].plane, s->planes[1].plane};
    const int width = int(s->errors[0].line.size()) - 4;
    int first = width, end = 0;
    static const std::uint8_t Blank = 0;
    const std::uint8_t* input[2];
    std::uint8_t* output[2];
    int strides[2];
    for (int k = 0; k < 2; ++k) {
        const int p = members[k];
        const std::int32_t a = starts[p], b = ends[p];
        if (!in[p] && (out[p] || a != b))
            return DMP_BAD_PARAMETER;
        if (a < 0 || a > b || b > width)
            return DMP_BAD_PARAMETER;
        if (b > a) {
            first = std::min(first, a);
            end = std::max(end, b);
        }
        // A plane without input reads as no ink throughout.
        input[k] = in[p] ? in[p] : &Blank;
        output[k] = out[p];
        strides[k] = in[p] ? stride : 0;
    }
    for (ErrorCarry& e : s->errors)
        e.Enter(row);
    if (end > first) {
        (LeftToRightRow(members[0], row) ? s->kernels->leftToRight : s->kernels->rightToLeft)(
            *s, input, strides, output, first, end, row);
        for (const int p : members) {
            starts[p] = first;
            ends[p] = end;
        }
    }
    for (ErrorCarry& e : s->errors)
        e.lastRow = row;
    return DMP_OK;
}

} // namespace

const std::vector<std::int16_t>* JointErrorLineOf(const MethodState* state, int k) {
    const auto* s = dynamic_cast<const JointState*>(state);
    return s && (k == 0 || k == 1) ? &s->errors[k].line : nullptr;
}

const MethodRecord JointPairMethod = {1,       nullptr,        nullptr,     ReleaseDiffusionState,
                                      nullptr, SetupJointPair, JointPairRow};

} // namespace dmp
