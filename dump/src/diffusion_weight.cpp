// Error diffusion with per-value weights, thresholds and noise (method id 5). Each input value
// has its own threshold and its own four weights (summing to 2^s) from the plane's
// "HTEDCOFTBL000" block; a pixel takes the set of the mean of its and the previous pixel's
// value, 8-bit noise is added to every threshold, and the running sums carry s fractional
// bits. Rows alternate by parity: even rows right to left, odd rows left to right.
#include "diffusion.h"

#include <cstring>

namespace dmp {

namespace {

constexpr int MaxShift = 8;
constexpr int CurveTop = 4080; // curve values are input x 16 at most

struct ValueRecord {
    std::int8_t threshold;
    std::uint8_t w[4]; // for s0..s3
};

struct WeightState : DiffusionState {
    const DiffusionKernels<WeightState>* kernels = nullptr;
    std::int32_t curve[256]; // scaled to s fractional bits
    int noiseWidth = 0, noiseHeight = 0;
    std::vector<std::int16_t> noise; // signed bytes
    LevelEntry levels[LevelEntries];
    int shift = 0;
    std::int32_t mask = 0;
    ValueRecord records[256];
    // Even rows right to left, odd rows left to right.
    bool LeftToRight(int row) const { return row & 1; }
};

// Slots are 16 bits while the sums are 32: a share that would wrap saturates instead.
template <int B, bool LeftToRight>
void RunWeights(const WeightState& s, const std::uint8_t* in, std::uint8_t* out, int count, int x, int row,
                int stride, std::int16_t* line) {
    using Scan = ErrorScan<LeftToRight, std::int32_t, Saturate16>;
    const int width = s.noiseWidth;
    const std::int16_t* noise = &s.noise[std::size_t(NoiseRow(row, s.noiseHeight) * width)];
    int column = (LeftToRight ? x : x + count) % width;
    std::int32_t previous = s.curve[in[LeftToRight ? 0 : std::ptrdiff_t(count - 1) * stride]];
    WalkSpan<B, Scan>(line, in, out, count, x, stride, [&](Scan& scan, int j, std::uint8_t v) {
        const std::int32_t g = s.curve[v];
        const ValueRecord& r = s.records[(previous + g) >> (s.shift + 1)];
        previous = g;
        if (!LeftToRight)
            column = column == 0 ? width - 1 : column - 1;
        const int noiseValue = noise[column];
        if (LeftToRight)
            column = column + 1 == width ? 0 : column + 1;
        const std::int32_t sum = scan.Incoming(j) + g;
        scan.Remainder(sum & s.mask);
        const std::int32_t q = sum >> s.shift;
        const LevelEntry& level = s.levels[v ? (q - (r.threshold + noiseValue)) & (LevelEntries - 1) : 0];
        const std::int32_t e = q - level.value;
        scan.Spread(j, e * r.w[0], e * r.w[1], e * r.w[2], e * r.w[3]);
        return level.code;
    });
}

constexpr DiffusionKernels<WeightState> Kernels[] = {
    {1, RunWeights<1, false>, RunWeights<1, true>},
    {2, RunWeights<2, false>, RunWeights<2, true>},
    {4, RunWeights<4, false>, RunWeights<4, true>},
};

std::int32_t SetupWeightDiffusion(const MethodSetupArgs& a, std::unique_ptr<MethodState>& block) {
    WeightState* s = NewState<WeightState>(block);
    if (!s)
        return -1; // this method's own code for a state it cannot allocate
    auto fail = [&](std::int32_t r) {
        block.reset();
        return r;
    };
    const std::int32_t twoToOne = CheckDiffusionPlane(a);
    if (twoToOne < 0 || !a.planeTable)
        return fail(DMP_BAD_PARAMETER);
    const BlockView table(a.planeTable->data(), a.planeTable->size());
    std::uint8_t weights[256][4];
    std::int8_t thresholds[256];
    if (!table.Valid() || table.Count() != 4 || !table.IsName(0, "HTEDCOFTBL000") ||
        !ReadNoise(table.Nested(1), 1, s->noiseWidth, s->noiseHeight, s->noise) ||
        !ReadWeights(table.Nested(2), MaxShift, s->shift, weights) ||
        !ReadValueThresholds(table.Nested(3), thresholds))
        return fail(DMP_BAD_PARAMETER);
    s->mask = (1 << s->shift) - 1;
    for (int i = 0; i < 256; ++i) {
        s->records[i].threshold = thresholds[i];
        std::memcpy(s->records[i].w, weights[i], 4);
    }
    std::uint16_t curve[256];
    if (!a.trcSet || FindTrc(a.plane, *a.trcSet, curve) != DMP_OK)
        return fail(DMP_BAD_PARAMETER);
    // ScaleTrc. Values above the curves' top would index past the value records: clamped.
    for (int i = 0; i < 256; ++i) {
        const std::int32_t c = std::min<std::int32_t>(curve[i], CurveTop);
        s->curve[i] = s->shift >= 5 ? c << (s->shift - 4) : c >> (4 - s->shift);
    }
    if (const std::int32_t r = s->errors.Setup(a); r != DMP_OK)
        return fail(r);
    if (twoToOne)
        BuildTwoToOneLevels(a.flags & 1, s->levels);
    else
        BuildLevelTable(a.levels, a.bits, LevelForm::Unsigned, s->levels);
    s->kernels = FindKernels(Kernels, a.bits);
    return s->kernels ? DMP_OK : fail(DMP_BAD_PARAMETER);
}

} // namespace

const MethodRecord WeightDiffusionMethod = {0, SetupWeightDiffusion, DiffusionRowOf<WeightState>,
                                            ReleaseDiffusionState, nullptr};

} // namespace dmp
