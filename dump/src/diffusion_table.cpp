// Error diffusion driven by one diffusion table (method ids 2 and 3). The running sum of a
// pixel's curve value (input x 16) and its diffused error indexes a 512-entry table that holds
// the output code and the four error shares at once, so the quantiser, its error and the share
// multiplications cost one lookup per pixel. Method 3 swaps the first two levels near each
// other's value when there are four or more levels.
#include "diffusion.h"

namespace dmp {

namespace {

constexpr int Fraction = 4; // fractional bits of the running sum: curve values are input x 16

struct TableState : DiffusionState {
    const DiffusionKernels<TableState>* kernels = nullptr;
    int plane = 0;
    DiffusionEntry table[DiffusionEntries];
    std::uint16_t curve[256];
    bool LeftToRight(int row) const { return LeftToRightRow(plane, row); }
};

DiffusionEntry Entry(int error, int level, int bits) {
    const Shares s = MakeShares(error);
    return {s.s0, s.s1, s.s2, s.s3, RepeatCode(level, bits)};
}

template <int B, bool LeftToRight>
void RunTable(const TableState& s, const std::uint8_t* in, std::uint8_t* out, int count, int x, int,
              int stride, std::int16_t* line) {
    using Scan = ErrorScan<LeftToRight, std::int16_t, Wrap16>;
    WalkSpan<B, Scan>(line, in, out, count, x, stride, [&](Scan& scan, int j, std::uint8_t v) {
        const std::int16_t sum = std::int16_t(s.curve[v] + scan.Incoming(j));
        scan.Remainder(std::int16_t(sum & ((1 << Fraction) - 1)));
        const DiffusionEntry& e = s.table[(sum >> Fraction) & (DiffusionEntries - 1)];
        scan.Spread(j, e.s0, e.s1, e.s2, e.s3);
        return e.code;
    });
}

constexpr DiffusionKernels<TableState> Kernels[] = {
    {1, RunTable<1, false>, RunTable<1, true>},
    {2, RunTable<2, false>, RunTable<2, true>},
    {4, RunTable<4, false>, RunTable<4, true>},
};

std::int32_t SetupDiffusion(const MethodSetupArgs& a, std::unique_ptr<MethodState>& block) {
    TableState* s = NewState<TableState>(block);
    if (!s)
        return DMP_NO_MEMORY;
    auto fail = [&](std::int32_t r) {
        block.reset();
        return r;
    };
    const std::int32_t twoToOne = CheckDiffusionPlane(a);
    if (twoToOne < 0 || !a.trcSet || FindTrc(a.plane, *a.trcSet, s->curve) != DMP_OK)
        return fail(DMP_BAD_PARAMETER);
    if (const std::int32_t r = s->errors.Setup(a); r != DMP_OK)
        return fail(r);
    s->plane = a.plane;
    if (twoToOne) {
        if (a.flags & 1)
            BuildOneStepTable(s->table);
        else
            BuildTwoStepTable(s->table);
    } else if (a.methodId == 2) {
        BuildDiffusionTable(a.levels, a.bits, s->table);
    } else if (a.methodId == 3) {
        BuildSwappedDiffusionTable(a.levels, a.bits, s->table);
    } else {
        return fail(DMP_BAD_PARAMETER);
    }
    s->kernels = FindKernels(Kernels, a.bits);
    return s->kernels ? DMP_OK : fail(DMP_BAD_PARAMETER);
}

} // namespace

const MethodRecord DiffusionMethod = {0, SetupDiffusion, DiffusionRowOf<TableState>, ReleaseDiffusionState,
                                      nullptr};

void BuildDiffusionTable(int levels, int bits, DiffusionEntry out[DiffusionEntries]) {
    const int L = levels, S = 256 - L, step = (S / 2) / (L - 1), r = S % (2 * L - 2);
    const int top = 511 - step - (r ? 1 : 0);
    int o = 0, k = 0, t = step, u = r;
    for (int i = 0; i < DiffusionEntries; ++i) {
        if (i > step + 255) {
            // Above the levels: indices past top stand for negative sums and keep their error.
            out[i] = Entry(i - (i <= top ? i : 512), 0, bits);
            continue;
        }
        if (i > t) {
            const int extra = u ? 1 : 0;
            o = t + step + 1 + extra;
            t = t + 2 * step + 1 + extra;
            u -= extra;
            ++k;
        }
        out[i] = Entry(i - o, k, bits);
    }
}

void BuildSwappedDiffusionTable(int levels, int bits, DiffusionEntry out[DiffusionEntries]) {
    BuildDiffusionTable(levels, bits, out);
    if (levels < 4)
        return;
    const int L = levels, S = 256 - L, step = (S / 2) / (L - 1);
    const int rho = S % (2 * L - 2) ? 1 : 0;
    const int firstLevel = 2 * step + 1 + rho; // the output value of level 1
    const std::uint8_t code1 = RepeatCode(1, bits), code2 = RepeatCode(2, bits);
    auto near = [](int e) {
        for (int d : {-20, -10, -5, 0, 5, 10, 20})
            if (e == d)
                return true;
        return false;
    };
    for (int i = 0; i < DiffusionEntries; ++i) {
        int e = out[i].s3;
        std::uint8_t code = out[i].code;
        if (code == code1 && near(e)) {
            e = i - (2 * firstLevel - rho);
            code = code2;
        }
        if (code == code2 && near(e)) {
            e = (i - e) / 2 + e + rho;
            code = code1;
        }
        const Shares s = MakeShares(e);
        out[i] = {s.s0, s.s1, s.s2, s.s3, code};
    }
}

void BuildTwoStepTable(DiffusionEntry out[DiffusionEntries]) {
    for (int i = 0; i < DiffusionEntries; ++i) {
        if (i < 64)
            out[i] = Entry(i, 0, 2);
        else if (i < 192)
            out[i] = Entry(i - 128, 2, 2);
        else if (i < 319)
            out[i] = Entry(i - 255, 3, 2);
        else if (i < 448)
            out[i] = Entry(0, 0, 2);
        else
            out[i] = Entry(i - 512, 0, 2);
    }
}

void BuildOneStepTable(DiffusionEntry out[DiffusionEntries]) {
    for (int i = 0; i < DiffusionEntries; ++i) {
        if (i < 128)
            out[i] = Entry(i, 0, 2);
        else if (i < 384)
            out[i] = Entry(i - 255, 2, 2);
        else
            out[i] = Entry(i - 512, 0, 2);
    }
}

} // namespace dmp
