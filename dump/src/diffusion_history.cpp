// Error diffusion with dot-history thresholds and noise (method id 4). The last eight output
// bits of the scan pick a threshold, and whether noise is added to it, from tables of the
// plane's "HTMDTBL000" block (one pair of tables per scan direction); the running value less
// the threshold goes through an evenly spaced quantiser and its error is spread with the fixed
// shares 7, 5, 3, 1 sixteenths from a precomputed table. The noise column moves only on the
// pixels that take noise.
#include "diffusion.h"

namespace dmp {

namespace {

constexpr int Fraction = 4;
constexpr int ShareLow = -256, ShareHigh = 255; // errors the share table covers
constexpr int LevelLow = -384, LevelHigh = 639; // running values the quantiser covers

struct HistoryState : DiffusionState {
    const DiffusionKernels<HistoryState>* kernels = nullptr;
    int plane = 0;
    std::uint16_t curve[256];
    int noiseWidth = 0, noiseHeight = 0;
    std::vector<std::int16_t> noise;
    Shares shares[ShareHigh - ShareLow + 1];
    LevelEntry levels[LevelEntries];
    // Indexed by the dot history; [0] for left-to-right rows, [1] for right-to-left.
    std::int16_t threshold[2][256];
    std::int16_t errIsZero[2][256];
    bool LeftToRight(int row) const { return LeftToRightRow(plane, row); }
};

template <int B, bool LeftToRight>
void RunHistory(const HistoryState& s, const std::uint8_t* in, std::uint8_t* out, int count, int x, int row,
                int stride, std::int16_t* line) {
    using Scan = ErrorScan<LeftToRight, std::int16_t, Wrap16>;
    constexpr unsigned Slot = (1u << B) - 1;
    const std::int16_t* threshold = s.threshold[LeftToRight ? 0 : 1];
    const std::int16_t* errIsZero = s.errIsZero[LeftToRight ? 0 : 1];
    const std::int16_t* noise = &s.noise[std::size_t(NoiseRow(row, s.noiseHeight) * s.noiseWidth)];
    unsigned history = 0; // the last eight output bits, in the order of the byte being built
    int column = LeftToRight ? x : x + count;
    WalkSpan<B, Scan>(line, in, out, count, x, stride, [&](Scan& scan, int j, std::uint8_t v) {
        const std::int16_t sum = std::int16_t(s.curve[v] + scan.Incoming(j));
        scan.Remainder(std::int16_t(sum & ((1 << Fraction) - 1)));
        const int q = sum >> Fraction;
        std::int16_t t = threshold[history];
        if (errIsZero[history] == 0) {
            if (!LeftToRight)
                --column;
            t = std::int16_t(t + noise[column % s.noiseWidth]);
            if (LeftToRight)
                ++column;
        }
        // Values beyond the quantiser's and the share table's ranges are clamped onto their ends.
        const int at = v ? std::clamp(q - t, LevelLow, LevelHigh) : 0;
        const LevelEntry& level = s.levels[at & (LevelEntries - 1)];
        const Shares& sh = s.shares[std::clamp(q - level.value, ShareLow, ShareHigh) - ShareLow];
        scan.Spread(j, sh.s0, sh.s1, sh.s2, sh.s3);
        const unsigned bits = level.code & Slot;
        history = LeftToRight ? ((history << B) | bits) & 0xFF : (history >> B) | (bits << (8 - B));
        return level.code;
    });
}

constexpr DiffusionKernels<HistoryState> Kernels[] = {
    {1, RunHistory<1, false>, RunHistory<1, true>},
    {2, RunHistory<2, false>, RunHistory<2, true>},
    {4, RunHistory<4, false>, RunHistory<4, true>},
};

std::int32_t SetupHistoryDiffusion(const MethodSetupArgs& a, std::unique_ptr<MethodState>& block) {
    HistoryState* s = NewState<HistoryState>(block);
    if (!s)
        return DMP_NO_MEMORY;
    auto fail = [&](std::int32_t r) {
        block.reset();
        return r;
    };
    const std::int32_t twoToOne = CheckDiffusionPlane(a);
    if (twoToOne < 0 || !a.trcSet || FindTrc(a.plane, *a.trcSet, s->curve) != DMP_OK || !a.planeTable)
        return fail(DMP_BAD_PARAMETER);
    const BlockView table(a.planeTable->data(), a.planeTable->size());
    if (!table.Valid() || table.Count() != 4 || !table.IsName(0, "HTMDTBL000") ||
        !ReadNoise(table.Nested(1), 2, s->noiseWidth, s->noiseHeight, s->noise) ||
        !ReadPairTables(table.Nested(2), "HTTHRESHOLD000", s->threshold[0], s->threshold[1]) ||
        !ReadPairTables(table.Nested(3), "HTERRISZERO000", s->errIsZero[0], s->errIsZero[1]))
        return fail(DMP_BAD_PARAMETER);
    if (const std::int32_t r = s->errors.Setup(a); r != DMP_OK)
        return fail(r);
    s->plane = a.plane;
    for (int e = ShareLow; e <= ShareHigh; ++e)
        s->shares[e - ShareLow] = MakeShares(e);
    if (twoToOne)
        BuildTwoToOneLevels(a.flags & 1, s->levels);
    else
        BuildLevelTable(a.levels, a.bits, LevelForm::Signed, s->levels);
    s->kernels = FindKernels(Kernels, a.bits);
    return s->kernels ? DMP_OK : fail(DMP_BAD_PARAMETER);
}

} // namespace

const MethodRecord HistoryDiffusionMethod = {0, SetupHistoryDiffusion, DiffusionRowOf<HistoryState>,
                                             ReleaseDiffusionState, nullptr};

} // namespace dmp
