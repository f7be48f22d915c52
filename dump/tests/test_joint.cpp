// The joint pair method: hand-worked rows of both planes (the grid's shared decisions, the
// shared threshold, a zero input forcing its plane's code, the cell boundaries), the scan
// direction, the union span, the error lines carried over rows and pages, and the set-up's
// refusals.
#include "diffusion.h"
#include "dumptest.h"

using namespace dmp;
using namespace dmp::tw;

namespace {

constexpr int First = 1, Second = 5; // the pair of every case

// Curves of 256 values 16 i: at precision 4 the working value is input x 16.
std::vector<JointCurve> IdentityJointCurves() {
    std::vector<std::uint16_t> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(std::uint16_t(16 * i));
    return {{First, 4080, v}, {Second, 4080, v}};
}

// Both planes of a pair set up through the joint record, as the halftoner would.
struct JointPair {
    Block trc;
    PlaneSetup setups[8];
    CommonSetup common{8, 600, 600, 600, 600, PrecisionBase, 64, 0, nullptr};
    std::unique_ptr<MethodState> states[8];
    std::uint8_t out[8][16] = {};
    std::int32_t starts[8] = {}, ends[8] = {};

    explicit JointPair(const JointTableSpec& block, std::vector<JointCurve> curves = IdentityJointCurves(),
                       int bits = 1, int levels = 2)
        : trc(JointCurveSet(curves)) {
        common.trcSet = &trc;
        for (const int p : {First, Second}) {
            setups[p].bits = bits;
            setups[p].levels = levels;
            setups[p].table = JointTableBlock(block);
        }
    }
    // The first plane's result; the second's must be its marker.
    std::int32_t Setup() {
        const std::int32_t r = JointPairMethod.jointSetup(First, common, setups, states[First]);
        EXPECT_EQ(JointPairMethod.jointSetup(Second, common, setups, states[Second]), DMP_OK);
        return r;
    }
    // Rows of both planes from constant inputs over the spans given.
    std::int32_t Row(std::uint8_t a, std::uint8_t b, int row, int startA = 0, int endA = 4, int startB = 0,
                     int endB = 4) {
        static std::uint8_t inA[64], inB[64];
        std::fill(std::begin(inA), std::end(inA), a);
        std::fill(std::begin(inB), std::end(inB), b);
        const std::uint8_t* in[8] = {};
        std::uint8_t* o[8] = {};
        in[First] = inA, in[Second] = inB;
        o[First] = out[First], o[Second] = out[Second];
        starts[First] = startA, ends[First] = endA, starts[Second] = startB, ends[Second] = endB;
        const std::int32_t r = JointPairMethod.jointRow(in, o, ends, starts, row, 1, states[First].get());
        EXPECT_EQ(JointPairMethod.jointRow(in, o, ends, starts, row, 1, states[Second].get()), DMP_OK);
        return r;
    }
    const std::vector<std::int16_t>& Line(int k) const { return *JointErrorLineOf(states[First].get(), k); }
};

// Inputs 100 and 200 over four pixels, shares (8, 4, 3, 1) / 16, levels 0 and 255, each axis
// split at 128 (boundaries 0 and 255), codes (0,0) (1,0) (0,1) (1,1). Row 1 of plane 1 runs left
// to right. Worked by hand (q = sum >> 4, e = q - level value, s0 = 8e):
//   pixel 0: q 100 | 200 -> cells 0 | 1 -> codes 0 | 1; e 100 | -55
//   pixel 1: sums 1600 + 800 | 3200 - 440 -> q 150 | 172 -> codes 1 | 1; e -105 | -83
//   pixel 2: 1600 - 840 | 3200 - 664 -> q 47 | 158 -> codes 0 | 1; e 47 | -97
//   pixel 3: 1600 + 376 + 0 | 3200 - 776 + 8 (pixel 1's remainder) -> q 123 | 152 -> codes 0 | 1
// Right to left (row 0) the same sequence runs from pixel 3 down. With a shared threshold of 60
// at (1600 + 3200) >> 4 = 300:
//   pixel 0: 40 | 140 -> codes 0 | 1; e 100 | -55    pixel 1: 150 - 60 | 172 - 60 -> 0 | 0; e 150 | 172
//   pixel 2: 1600 + 1200 | 3200 + 1376 -> q 175 | 286 -> 115 | 226 -> 0 | 1; e 175 | 31
//   pixel 3: 1600 + 1400 | 3200 + 248 + 8 -> q 187 | 216 -> 127 | 156 -> 0 | 1
TEST(JointPair, HandWorkedRows) {
    struct Case {
        const char* what;
        int row;
        std::int8_t shared;
        std::uint8_t a, b;
        std::uint8_t outA, outB;
    };
    const Case cases[] = {
        {"left to right", 1, 0, 100, 200, 0x40, 0xF0},
        {"right to left", 0, 0, 100, 200, 0x20, 0xF0},
        {"shared threshold", 1, 60, 100, 200, 0x00, 0xB0},
        // Full ink against none: the second plane's cells would print, its zero input stops it.
        {"zero input forces its code", 1, 0, 255, 0, 0xF0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JointTableSpec block;
        block.shared[300] = c.shared;
        block.codes = {0, 1, 1, 1, 0, 1, 1, 1};
        if (c.b != 0)
            block.codes = {0, 0, 1, 0, 0, 1, 1, 1};
        JointPair p(block);
        ASSERT_EQ(p.Setup(), DMP_OK);
        ASSERT_EQ(p.Row(c.a, c.b, c.row), DMP_OK);
        EXPECT_EQ(p.out[First][0], c.outA);
        EXPECT_EQ(p.out[Second][0], c.outB);
    }
}

// What the left-to-right row above leaves for the next row: per pixel j, slot j + 2 gets s3 of
// pixel j + 2 plus s2 of j + 1 plus s1 of j; the flush folds the last pixels' shares back.
TEST(JointPair, ErrorLineAfterAHandWorkedRow) {
    JointTableSpec block;
    JointPair p(block);
    ASSERT_EQ(p.Setup(), DMP_OK);
    ASSERT_EQ(p.Row(100, 200, 1, 0, 3, 0, 3), DMP_OK);
    // Three pixels: e 100, -105, 47 (shares 8e, 4e, 3e, e). Slot 2 = s1(0) + s2(1) + s3(2) =
    // 400 - 315 + 47; the flush writes g + s3 = (4 * -105 + 3 * 47) + 47, s2 + s3 + d =
    // 141 + 47 + 188, and s0 = 8 * 47.
    const std::vector<std::int16_t> want = {132, -232, 376, 376};
    EXPECT_EQ(std::vector<std::int16_t>(p.Line(0).begin() + 2, p.Line(0).begin() + 6), want);
}

// Cells of an axis split at -128 and 100 (L = 228): values -128..-15 are cell 0, -14 on cell 1.
// Inputs 1 and 1 give q = 1 and the threshold index 2; the threshold moves the value across.
TEST(JointPair, CellBoundaryInTheMiddleOfItsInterval) {
    struct Case {
        std::int8_t threshold;
        std::uint8_t code;
    };
    for (const Case c : {Case{16, 0x00}, Case{15, 0x80}}) {
        SCOPED_TRACE(int(c.threshold));
        JointTableSpec block;
        block.bounds = {-128, 100, -128, 100};
        block.shared[2] = c.threshold;
        JointPair p(block);
        ASSERT_EQ(p.Setup(), DMP_OK);
        ASSERT_EQ(p.Row(1, 1, 1, 0, 1, 0, 1), DMP_OK);
        EXPECT_EQ(p.out[First][0] & 0x80, c.code);
        EXPECT_EQ(p.out[Second][0] & 0x80, c.code);
    }
}

TEST(JointPair, UnionSpanOfBothPlanes) {
    struct Case {
        const char* what;
        int startA, endA, startB, endB;
        int first, end;
    };
    const Case cases[] = {
        {"overlapping", 10, 20, 15, 40, 10, 40},
        {"an empty span leaves the other's", 30, 30, 15, 40, 15, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JointPair p(JointTableSpec{});
        ASSERT_EQ(p.Setup(), DMP_OK);
        ASSERT_EQ(p.Row(255, 255, 1, c.startA, c.endA, c.startB, c.endB), DMP_OK);
        for (const int plane : {First, Second}) {
            EXPECT_EQ(p.starts[plane], c.first);
            EXPECT_EQ(p.ends[plane], c.end);
            // Full ink prints every pixel of the union, and none outside it.
            for (int x = 0; x < 64; ++x)
                EXPECT_EQ((p.out[plane][x / 8] >> (7 - x % 8)) & 1, x >= c.first && x < c.end ? 1 : 0) << x;
        }
    }
}

TEST(JointPair, SecondPlanesMarkerReturnsAtOnce) {
    JointPair p(JointTableSpec{});
    ASSERT_EQ(p.Setup(), DMP_OK);
    const std::uint8_t in[64] = {255};
    const std::uint8_t* ins[8] = {in, in, in, in, in, in, in, in};
    std::uint8_t* outs[8] = {};
    outs[Second] = p.out[Second];
    std::int32_t starts[8] = {}, ends[8] = {8, 8, 8, 8, 8, 8, 8, 8};
    EXPECT_EQ(JointPairMethod.jointRow(ins, outs, ends, starts, 1, 1, p.states[Second].get()), DMP_OK);
    EXPECT_EQ(p.out[Second][0], 0);
    EXPECT_EQ(JointPairMethod.jointRow(ins, outs, ends, starts, 1, 1, nullptr), DMP_NO_MEMORY);
}

// Both planes' error lines follow the row-jump rule of the first plane's carry limit.
TEST(JointPair, ErrorCarriesOverRowsAndPages) {
    struct Case {
        const char* what;
        int pageRows;
        std::uint32_t flags;
        int last, next;
        bool kept;
    };
    const Case cases[] = {
        {"next row", 0, 0, 4, 5, true},
        {"skipped row", 0, 0, 4, 6, false},
        {"a page of ten rows into the next", 10, 0, 9, 0, true},
        {"a short page", 10, 0, 8, 0, false},
        {"never cleared", 0, 0x200, 4, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JointPair p(JointTableSpec{});
        p.common.pageRows = c.pageRows;
        p.setups[First].flags = c.flags;
        ASSERT_EQ(p.Setup(), DMP_OK);
        ASSERT_EQ(p.Row(100, 200, c.last), DMP_OK);
        // An empty row applies the rule without touching the lines.
        ASSERT_EQ(p.Row(100, 200, c.next, 0, 0, 0, 0), DMP_OK);
        for (int k = 0; k < 2; ++k) {
            const auto& l = p.Line(k);
            EXPECT_EQ(std::any_of(l.begin(), l.end(), [](std::int16_t v) { return v != 0; }), c.kept) << k;
        }
    }
}

TEST(JointPair, SetupRefusals) {
    struct Case {
        const char* what;
        void (*change)(JointTableSpec&, JointPair&);
        std::int32_t result;
    };
    const Case cases[] = {
        {"shared thresholds with c = 1", [](JointTableSpec& s, JointPair&) { s.c = 1; }, DMP_BAD_PARAMETER},
        {"c = 2", [](JointTableSpec& s, JointPair&) { s.c = 2; }, DMP_BAD_PARAMETER},
        {"no grid", [](JointTableSpec& s, JointPair&) { s.dummyGrid = true; }, DMP_BAD_PARAMETER},
        {"2-byte noise", [](JointTableSpec& s, JointPair&) { s.noiseBytes = 2; }, DMP_BAD_PARAMETER},
        {"a code beyond the level table",
         [](JointTableSpec& s, JointPair& p) {
             s.codes[7] = 2;
             p.setups[First].bits = p.setups[Second].bits = 2;
         },
         DMP_BAD_PARAMETER},
        {"no table of the second plane",
         [](JointTableSpec&, JointPair& p) { p.setups[Second].table.clear(); }, DMP_NO_MEMORY},
        {"unequal levels", [](JointTableSpec&, JointPair& p) { p.setups[Second].levels = 1; },
         DMP_BAD_PARAMETER},
        {"plane flag bit 0 at 1:1", [](JointTableSpec&, JointPair& p) { p.setups[First].flags = 1; },
         DMP_BAD_PARAMETER},
        {"unequal y resolutions", [](JointTableSpec&, JointPair& p) { p.common.dotYres = 300; },
         DMP_BAD_PARAMETER},
        {"a curve of three values (255 not split evenly)",
         [](JointTableSpec&, JointPair& p) {
             p.trc = JointCurveSet({{First, 255, {0, 128, 255}}, {Second, 255, {0, 128, 255}}});
         },
         DMP_BAD_PARAMETER},
        {"a curve of one value",
         [](JointTableSpec&, JointPair& p) {
             p.trc = JointCurveSet({{First, 255, {0}}, {Second, 255, {0}}});
         },
         DMP_BAD_PARAMETER},
        {"a curve above its top value",
         [](JointTableSpec&, JointPair& p) {
             p.trc = JointCurveSet({{First, 255, {0, 256}}, {Second, 255, {0, 255}}});
         },
         DMP_BAD_PARAMETER},
        {"a curve of two values at precision 2",
         [](JointTableSpec&, JointPair& p) {
             p.trc = JointCurveSet({{First, 255, {0, 255}}, {Second, 255, {0, 255}}});
         },
         DMP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JointTableSpec block;
        JointPair p(block);
        c.change(block, p);
        if (!p.setups[Second].table.empty())
            p.setups[First].table = p.setups[Second].table = JointTableBlock(block);
        p.common.trcSet = &p.trc;
        EXPECT_EQ(JointPairMethod.jointSetup(First, p.common, p.setups, p.states[First]), c.result);
        EXPECT_EQ(bool(p.states[First]), c.result == DMP_OK);
    }
}

// Kind "HTEDSEPTBL000" names its pair in increasing order and has no shared threshold.
TEST(JointPair, TableWithoutSharedThresholds) {
    JointTableSpec block;
    block.sharedThresholds = false;
    JointPair p(block);
    ASSERT_EQ(p.Setup(), DMP_OK);
    ASSERT_EQ(p.Row(100, 200, 1), DMP_OK);
    EXPECT_EQ(p.out[First][0], 0x40);
    EXPECT_EQ(p.out[Second][0], 0xF0);
    block.pair = {Second, First};
    JointPair reversed(block);
    EXPECT_EQ(JointPairMethod.jointSetup(Second, reversed.common, reversed.setups, reversed.states[Second]),
              DMP_BAD_PARAMETER);
}

} // namespace
