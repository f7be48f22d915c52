// The error-diffusion methods: their tables, hand-worked rows in both directions, the error
// line left behind (shares, flush, adjacent spans), the row-jump rule, the dot history and
// noise of the threshold method, the per-value weights, and their set-ups.
#include "diffusion.h"
#include "dumptest.h"

#include <cstring>

using namespace dmp;
using namespace dmp::tw;

namespace {

Block IdentityCurves() {
    std::vector<std::uint16_t> c;
    for (int p = 0; p < 8; ++p)
        for (int i = 0; i < 256; ++i)
            c.push_back(std::uint16_t(16 * i));
    Block b;
    EXPECT_GT(BuildTrcSetBlock(c.data(), 8, b), 0);
    return b;
}

// One plane of a method set up directly from its arguments, as the halftoner would.
struct Plane {
    Block trc = IdentityCurves();
    Block table;
    MethodSetupArgs args{};
    std::unique_ptr<MethodState> state;
    const MethodRecord* method = nullptr;

    Plane(const MethodRecord& m, int methodId, int plane, int levels, int bits, std::uint32_t flags = 0,
          int pageRows = 0, int width = 16)
        : method(&m) {
        args.plane = plane;
        args.planeCount = 8;
        args.methodId = methodId;
        args.xres = args.yres = args.dotXres = args.dotYres = 600;
        args.bits = bits;
        args.levels = levels;
        args.flags = flags;
        args.maxWidth = width;
        args.pageRows = pageRows;
        args.trcSet = &trc;
    }
    std::int32_t Setup() {
        args.planeTable = table.empty() ? nullptr : &table;
        return method->setup(args, state);
    }
    void Row(const std::vector<std::uint8_t>& in, std::uint8_t* out, int x, int row) {
        ASSERT_EQ(method->row(in.data(), out, int(in.size()), x, row, 1, state.get()), 0);
    }
    std::int16_t Slot(int i) const { return (*ErrorLineOf(state.get()))[std::size_t(i)]; }
    bool LineIsClear() const {
        const auto& l = *ErrorLineOf(state.get());
        return std::all_of(l.begin(), l.end(), [](std::int16_t v) { return v == 0; });
    }
};

TEST(DiffusionTables, EntriesByLevelsAndBuilder) {
    using Builder = void (*)(DiffusionEntry*);
    auto even = [](int levels, int bits) -> std::function<void(DiffusionEntry*)> {
        return [=](DiffusionEntry* t) { BuildDiffusionTable(levels, bits, t); };
    };
    auto swapped = [](int levels, int bits) -> std::function<void(DiffusionEntry*)> {
        return [=](DiffusionEntry* t) { BuildSwappedDiffusionTable(levels, bits, t); };
    };
    const std::function<void(DiffusionEntry*)> twoStep = Builder(BuildTwoStepTable),
                                               oneStep = Builder(BuildOneStepTable);
    struct Case {
        const char* what;
        std::function<void(DiffusionEntry*)> build;
        int index, code, error;
    } cases[] = {
        // Two levels at 1 bit: 0..127 no dot, 128..382 dot, 383-384 error 0, then negative sums.
        {"L2", even(2, 1), 0, 0x00, 0},
        {"L2", even(2, 1), 127, 0x00, 127},
        {"L2", even(2, 1), 128, 0xFF, -127},
        {"L2", even(2, 1), 382, 0xFF, 127},
        {"L2", even(2, 1), 383, 0x00, 0},
        {"L2", even(2, 1), 384, 0x00, 0},
        {"L2", even(2, 1), 385, 0x00, -127},
        {"L2", even(2, 1), 511, 0x00, -1},
        // Three levels 0, 128, 255 (the odd unit goes to the first step); top 447.
        {"L3", even(3, 2), 63, 0x00, 63},
        {"L3", even(3, 2), 64, 0x55, -64},
        {"L3", even(3, 2), 191, 0x55, 63},
        {"L3", even(3, 2), 192, 0xAA, -63},
        {"L3", even(3, 2), 318, 0xAA, 63},
        {"L3", even(3, 2), 447, 0x00, 0},
        {"L3", even(3, 2), 448, 0x00, -64},
        // Four levels 0, 85, 170, 255.
        {"L4", even(4, 2), 42, 0x00, 42},
        {"L4", even(4, 2), 43, 0x55, -42},
        {"L4", even(4, 2), 85, 0x55, 0},
        {"L4", even(4, 2), 170, 0xAA, 0},
        {"L4", even(4, 2), 255, 0xFF, 0},
        {"L16", even(16, 4), 17, 0x11, 0},
        // Swapped: near level 1's value the entry outputs level 2, near level 2's level 1.
        {"swapped L4", swapped(4, 2), 85, 0xAA, -85},
        {"swapped L4", swapped(4, 2), 80, 0xAA, -90},
        {"swapped L4", swapped(4, 2), 86, 0x55, 1},
        {"swapped L4", swapped(4, 2), 170, 0x55, 85},
        {"swapped L4", swapped(4, 2), 175, 0x55, 90},
        {"swapped L4", swapped(4, 2), 171, 0xAA, 1},
        {"swapped L3 (no swaps)", swapped(3, 2), 128, 0x55, 0},
        // 2:1 tables.
        {"two step", twoStep, 63, 0x00, 63},
        {"two step", twoStep, 100, 0xAA, -28},
        {"two step", twoStep, 192, 0xFF, -63},
        {"two step", twoStep, 319, 0x00, 0},
        {"two step", twoStep, 448, 0x00, -64},
        {"one step", oneStep, 127, 0x00, 127},
        {"one step", oneStep, 128, 0xAA, -127},
        {"one step", oneStep, 384, 0x00, -128},
    };
    for (const auto& c : cases) {
        DiffusionEntry t[DiffusionEntries];
        c.build(t);
        const DiffusionEntry& e = t[c.index];
        EXPECT_EQ(e.code, c.code) << c.what << " " << c.index;
        EXPECT_EQ(e.s3, c.error) << c.what << " " << c.index;
        EXPECT_EQ(e.s0, 7 * c.error) << c.what << " " << c.index;
        EXPECT_EQ(e.s1, 5 * c.error) << c.what << " " << c.index;
        EXPECT_EQ(e.s2, (3 * c.error) & ~1) << c.what << " " << c.index;
    }
}

TEST(DiffusionTables, SharesSaturate) {
    const Shares s = MakeShares(5000);
    EXPECT_EQ(s.s0, 32767);
    EXPECT_EQ(s.s1, 25000);
    EXPECT_EQ(s.s2, 15000);
    EXPECT_EQ(MakeShares(-5000).s0, -32768);
    EXPECT_EQ(MakeShares(-127).s2, -382); // 3e = -381 with its lowest bit cleared
}

TEST(DiffusionTables, LevelTables) {
    struct Case {
        const char* what;
        int levels, bits;
        LevelForm form;
        int value; // the running value, or the raw index for the unsigned form's wrapped range
        int code, level;
    } cases[] = {
        // Two levels: boundaries -127, 0, 128, 255, 383.
        {"L2", 2, 1, LevelForm::Signed, -384, 0x00, 0},
        {"L2", 2, 1, LevelForm::Signed, -128, 0x00, 0},
        {"L2", 2, 1, LevelForm::Signed, 127, 0x00, 0},
        {"L2", 2, 1, LevelForm::Signed, 128, 0xFF, 255},
        {"L2", 2, 1, LevelForm::Signed, 639, 0xFF, 255},
        {"L2 unsigned, -10 wraps to 1014", 2, 1, LevelForm::Unsigned, -10, 0x00, 0},
        {"L2 unsigned", 2, 1, LevelForm::Unsigned, 639, 0xFF, 255},
        // Three levels: boundaries -63, 0, 64, 128, 191, 255, 319.
        {"L3", 3, 2, LevelForm::Signed, 63, 0x00, 0},
        {"L3", 3, 2, LevelForm::Signed, 64, 0x55, 128},
        {"L3", 3, 2, LevelForm::Signed, 190, 0x55, 128},
        {"L3", 3, 2, LevelForm::Signed, 191, 0xAA, 255},
    };
    for (const auto& c : cases) {
        LevelEntry t[LevelEntries];
        ASSERT_EQ(BuildLevelTable(c.levels, c.bits, c.form, t), DMP_OK);
        const LevelEntry& e = t[c.value & (LevelEntries - 1)];
        EXPECT_EQ(e.code, c.code) << c.what << " " << c.value;
        EXPECT_EQ(e.value, c.level) << c.what << " " << c.value;
    }
    LevelEntry t[LevelEntries];
    EXPECT_EQ(BuildLevelTable(1, 1, LevelForm::Signed, t), DMP_BAD_PARAMETER);
    const std::tuple<bool, int, int, int> twoToOne[] = {
        {false, 63, 0x00, 0}, {false, 64, 0xAA, 128}, {false, 191, 0xAA, 128}, {false, 192, 0xFF, 255},
        {false, -1, 0x00, 0}, {true, 127, 0x00, 0},   {true, 128, 0xAA, 255},  {true, 639, 0xAA, 255},
    };
    for (auto [oneStep, v, code, level] : twoToOne) {
        BuildTwoToOneLevels(oneStep, t);
        EXPECT_EQ(t[v & (LevelEntries - 1)].code, code) << oneStep << " " << v;
        EXPECT_EQ(t[v & (LevelEntries - 1)].value, level) << oneStep << " " << v;
    }
}

// Method 2, two levels, identity curve (input x 16). Pixel by pixel from a cleared line:
//   p0 sum 2048 -> 128: dot, e -127, shares (-889, -635, -382, -127)
//   p1 sum 2048 - 889 = 1159 -> 72 rem 7: no dot, e 72, shares (504, 360, 216, 72)
//   p2 sum 2048 + 504 = 2552 -> 159 rem 8: dot, e -96, shares (-672, -480, -288, -96)
// Slots written (line index = pixel + 2): slot 0 = -127, slot 1 = -382 + 72, slot 2 =
// (-635 + 216) - 96; flush: slot 3 = (360 - 288) - 96, slot 4 = -288 - 96 - 480, slot 5 = -672.
TEST(DiffusionRows, HandWorkedRowBothDirections) {
    const std::int16_t ltr[] = {-127, -310, -515, -24, -864, -672};
    struct Case {
        int plane; // plane 2 runs row 0 left to right, plane 0 right to left
        int slotOfPixel0;
        int slotStep;
    } cases[] = {{2, 0, 1}, {0, 6, -1}};
    for (const auto& c : cases) {
        Plane p(DiffusionMethod, 2, c.plane, 2, 1, 0, 0, 8);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0x1F};
        p.Row({128, 128, 128}, out, 0, 0);
        EXPECT_EQ(out[0], 0xBF) << c.plane; // 101, the other bits kept
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(p.Slot(c.slotOfPixel0 + c.slotStep * i), ltr[i]) << c.plane << " " << i;
    }
}

// A second left-to-right span on the same row starting at the first one's end (3) starts
// with the carry of slot 4 (-864) and its first pixel's slot 5 (-672): sum -1536 -> index
// 416, no dot, e -96.
TEST(DiffusionRows, AdjacentSpansCarryTheFlushedError) {
    Plane p(DiffusionMethod, 2, 2, 2, 1, 0x200 /* never clear */, 0, 8);
    ASSERT_EQ(p.Setup(), DMP_OK);
    std::uint8_t out[1] = {0};
    p.Row({128, 128, 128}, out, 0, 0);
    p.Row({0}, out, 3, 0);
    EXPECT_EQ(out[0], 0xA0);
    const std::pair<int, int> slots[] = {
        {2, -515}, {3, -96}, {4, -288 - 96}, {5, -288 - 96 - 480}, {6, -672}};
    for (auto [slot, v] : slots)
        EXPECT_EQ(p.Slot(slot), v) << slot;
}

TEST(DiffusionRows, RowJumpRule) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        int pageRows;
        std::vector<int> rows; // the first halftones three pixels, the others are blank rows
        bool cleared;
    } cases[] = {
        {"row 0 after row 9 continues a 10-row page", 0, 10, {9, 0}, false},
        {"row 0 after row 8 clears", 0, 10, {8, 0}, true},
        {"a blank row is recorded", 0, 10, {8, 9, 0}, false},
        {"never clear", 0x200, 0, {5, 0}, false},
        {"limit 0: every jump clears", 0, 0, {9, 0}, true},
        {"the next row keeps", 0, 0, {3, 4}, false},
    };
    for (const auto& c : cases) {
        Plane p(DiffusionMethod, 2, 2, 2, 1, c.flags, c.pageRows, 8);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0x5A};
        p.Row({128, 128, 128}, out, 0, c.rows[0]);
        for (std::size_t i = 1; i < c.rows.size(); ++i)
            p.Row({}, out, 0, c.rows[i]);
        EXPECT_EQ(p.LineIsClear(), c.cleared) << c.what;
    }
}

// Two pixels of 100: scanning left to right the second takes the first's error and prints
// (01); right to left the first does (10).
TEST(DiffusionRows, DirectionByPlanePatternAndRowParity) {
    struct Case {
        const MethodRecord* method;
        int id, plane, row;
        bool leftToRight;
    } cases[] = {
        {&DiffusionMethod, 2, 1, 0, false},       {&DiffusionMethod, 2, 1, 1, true},
        {&DiffusionMethod, 2, 1, 2, true},        {&DiffusionMethod, 2, 1, 3, false},
        {&DiffusionMethod, 2, 1, 4, false},       {&DiffusionMethod, 3, 3, 0, true},
        {&DiffusionMethod, 2, 3, 2, false},       {&WeightDiffusionMethod, 5, 0, 7, true},
        {&WeightDiffusionMethod, 5, 0, 8, false},
    };
    for (const auto& c : cases) {
        Plane p(*c.method, c.id, c.plane, 2, 1);
        if (c.id == 5)
            p.table = WeightTableBlock({});
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row({100, 100}, out, 0, c.row);
        EXPECT_EQ(out[0], c.leftToRight ? 0x40 : 0x80) << c.id << " plane " << c.plane << " row " << c.row;
    }
}

// The threshold method with thresholds 0, noise {0, 300} and three pixels of 255: history 0
// takes no noise when its error-is-zero entry is set, so the noise column stays at 0 for the
// second pixel (dots 110); with every entry 0 the second pixel meets noise 300 and its error
// makes the third print (101).
TEST(HistoryDiffusion, NoiseColumnMovesOnlyOnNoisedPixels) {
    struct Case {
        bool quietHistory0;
        std::uint8_t expected;
    } cases[] = {{true, 0xC0}, {false, 0xA0}};
    for (const auto& c : cases) {
        HistoryTableSpec block;
        block.noiseWidth = 2;
        block.noise = {0, 300};
        block.errIsZeroLtr[0] = c.quietHistory0 ? 1 : 0;
        Plane p(HistoryDiffusionMethod, 4, 2, 2, 1);
        const Bytes raw = RawHistoryTable(block);
        ASSERT_EQ(BuildDiffusionTableBlock(2, 1, raw.data() + 8, p.table), 2 * (2 + 1024) + 264);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row({255, 255, 255}, out, 0, 0);
        EXPECT_EQ(out[0], c.expected) << c.quietHistory0;
    }
}

// Right to left the noise column starts at the span's end and steps back before each use, the
// history takes each code at its top and the second tables are read: noise {0, 300} on three
// pixels of 255 gives 011 with history 0 quiet, 101 without.
TEST(HistoryDiffusion, RightToLeftMirrorsNoiseAndHistory) {
    struct Case {
        bool quietHistory0;
        std::uint8_t expected;
    } cases[] = {{true, 0x60}, {false, 0xA0}};
    for (const auto& c : cases) {
        HistoryTableSpec block;
        block.noiseWidth = 2;
        block.noise = {0, 300};
        block.errIsZeroRtl[0] = c.quietHistory0 ? 1 : 0;
        block.errIsZeroLtr.fill(1); // the left-to-right tables must not be read
        Plane p(HistoryDiffusionMethod, 4, 0, 2, 1);
        const Bytes raw = RawHistoryTable(block);
        ASSERT_GT(BuildDiffusionTableBlock(2, 1, raw.data() + 8, p.table), 0);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row({255, 255, 255}, out, 0, 0);
        EXPECT_EQ(out[0], c.expected) << c.quietHistory0;
    }
}

// The history holds the last output bits in the order of the byte being built: 255, 0, 255,
// 255 left to right meets history 10 (2) at its third pixel; mirrored, right to left meets
// 0x40 at its third. A threshold of 300 there keeps that pixel off, and its error makes the
// next one print.
TEST(HistoryDiffusion, DotHistoryPicksTheThreshold) {
    struct Case {
        int plane, history;
        std::vector<std::uint8_t> input;
    } cases[] = {{2, 2, {255, 0, 255, 255}}, {0, 0x40, {255, 255, 0, 255}}};
    for (const auto& c : cases) {
        HistoryTableSpec block;
        (c.plane == 2 ? block.thresholdLtr : block.thresholdRtl)[std::size_t(c.history)] = 300;
        Plane p(HistoryDiffusionMethod, 4, c.plane, 2, 1);
        const Bytes raw = RawHistoryTable(block);
        ASSERT_GT(BuildDiffusionTableBlock(1, 1, raw.data() + 8, p.table), 0);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row(c.input, out, 0, 0);
        EXPECT_EQ(out[0], 0x90) << c.plane;
    }
}

// A zero input never prints and diffuses its whole running value: 100 leaves carry 700, the
// zero pixel's q is 43 and its s0 of 301 waits in the slot after the span.
TEST(HistoryDiffusion, ZeroInputDiffusesItsRunningValue) {
    Plane p(HistoryDiffusionMethod, 4, 2, 2, 1);
    const Bytes raw = RawHistoryTable({});
    ASSERT_GT(BuildDiffusionTableBlock(1, 1, raw.data() + 8, p.table), 0);
    ASSERT_EQ(p.Setup(), DMP_OK);
    std::uint8_t out[1] = {0xFF};
    p.Row({100, 0}, out, 0, 0);
    EXPECT_EQ(out[0], 0x3F);
    EXPECT_EQ(p.Slot(4), 7 * 43);
}

// Weights (8, 4, 3, 1), s = 4: one pixel of 16 on a cleared line has e = 16 and shares 128,
// 64, 48, 16: slot 2 = s3, then the flush: slot 3 = s2 + s3, slot 4 = s2 + s3 + s1, slot 5 = s0.
TEST(WeightDiffusion, SharesFromTheValuesWeights) {
    Plane p(WeightDiffusionMethod, 5, 0, 2, 1);
    p.table = WeightTableBlock({});
    ASSERT_EQ(p.Setup(), DMP_OK);
    std::uint8_t out[1] = {0};
    p.Row({16}, out, 2, 1);
    const std::pair<int, int> slots[] = {{2, 16}, {3, 64}, {4, 128}, {5, 128}};
    for (auto [slot, v] : slots)
        EXPECT_EQ(p.Slot(slot), v) << slot;
}

// Pixels 100 then 160 on a cleared line, left to right: p0 has q 100 (no dot, e 100, s0 800),
// p1 takes the value record of the mean 130 and has q (2560 + 800) / 16 = 210.
TEST(WeightDiffusion, ValueThresholdAndNoise) {
    struct Case {
        const char* what;
        int threshold130, noise0;
        std::uint8_t expected;
    } cases[] = {
        // p0: q 100, no dot, e 100 -> s0 800; p1: sum 2560 + 800 -> q 210.
        {"no threshold", 0, 0, 0x40},
        {"the mean's threshold", 100, 0, 0x00}, // 210 - 100 = 110 < 128
        {"noise on every pixel", 0, 100, 0x00}, // noise 100 on both pixels (width 1)
        {"negative noise", 0, -100, 0xC0},      // p0: 100 + 100 = 200 prints
    };
    for (const auto& c : cases) {
        WeightTableSpec block;
        block.threshold[130] = std::int8_t(c.threshold130);
        block.noise = {std::int8_t(c.noise0)};
        Plane p(WeightDiffusionMethod, 5, 0, 2, 1);
        p.table = WeightTableBlock(block);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row({100, 160}, out, 0, 1);
        EXPECT_EQ(out[0], c.expected) << c.what;
    }
}

// The noise column: left to right from x mod W, right to left from (x + count) mod W stepped
// back before each pixel. A 200 meeting noise 100 stays off (100 < 128), meeting 0 prints.
TEST(WeightDiffusion, NoiseColumnByDirection) {
    struct Case {
        const char* what;
        int row, x;
        std::vector<std::uint8_t> input;
        std::vector<std::int8_t> noise;
        std::uint8_t expected;
    } cases[] = {
        {"right to left starts on column 2", 8, 0, {0, 0, 200}, {0, 0, 100}, 0x00},
        {"right to left starts on column 2, no noise there", 8, 0, {0, 0, 200}, {100, 0, 0}, 0x20},
        {"left to right from x = 1", 7, 1, {200}, {0, 100, 0}, 0x00},
        {"left to right from x = 1, no noise there", 7, 1, {200}, {100, 0, 0}, 0x40},
    };
    for (const auto& c : cases) {
        WeightTableSpec block;
        block.noiseWidth = 3;
        block.noise = c.noise;
        Plane p(WeightDiffusionMethod, 5, 0, 2, 1);
        p.table = WeightTableBlock(block);
        ASSERT_EQ(p.Setup(), DMP_OK);
        std::uint8_t out[1] = {0};
        p.Row(c.input, out, c.x, c.row);
        EXPECT_EQ(out[0], c.expected) << c.what;
    }
}

TEST(DiffusionSetup, Refusals) {
    struct Case {
        const char* what;
        const MethodRecord* method;
        int id, levels, bits;
        std::uint32_t flags;
        std::function<void(Plane&)> table;
        std::int32_t result;
    } cases[] = {
        {"one level", &DiffusionMethod, 2, 1, 1, 0, {}, DMP_BAD_PARAMETER},
        {"levels above the bits", &DiffusionMethod, 2, 3, 1, 0, {}, DMP_BAD_PARAMETER},
        {"8 bits", &DiffusionMethod, 2, 16, 8, 0, {}, DMP_BAD_PARAMETER},
        {"method id 4 on the table record", &DiffusionMethod, 4, 2, 1, 0, {}, DMP_BAD_PARAMETER},
        {"carry limit refused (key field 256)", &DiffusionMethod, 2, 2, 1, 0x100, {}, DMP_BAD_PARAMETER},
        {"history without a table", &HistoryDiffusionMethod, 4, 2, 1, 0, {}, DMP_BAD_PARAMETER},
        {"history with a weight table", &HistoryDiffusionMethod, 4, 2, 1, 0,
         [](Plane& p) { p.table = WeightTableBlock({}); }, DMP_BAD_PARAMETER},
        {"weights without a table", &WeightDiffusionMethod, 5, 2, 1, 0, {}, DMP_BAD_PARAMETER},
        {"weights not a power of two", &WeightDiffusionMethod, 5, 2, 1, 0,
         [](Plane& p) {
             WeightTableSpec s;
             s.sets = {{8, 4, 3, 2}};
             p.table = WeightTableBlock(s);
         },
         DMP_BAD_PARAMETER},
        {"sets of different sums", &WeightDiffusionMethod, 5, 2, 1, 0,
         [](Plane& p) {
             WeightTableSpec s;
             s.sets = {{8, 4, 3, 1}, {4, 2, 1, 1}};
             p.table = WeightTableBlock(s);
         },
         DMP_BAD_PARAMETER},
        {"a set index past the sets", &WeightDiffusionMethod, 5, 2, 1, 0,
         [](Plane& p) {
             WeightTableSpec s;
             s.setOf[200] = 1;
             p.table = WeightTableBlock(s);
         },
         DMP_BAD_PARAMETER},
        {"s above 8", &WeightDiffusionMethod, 5, 2, 1, 0,
         [](Plane& p) {
             WeightTableSpec s;
             s.sets = {{255, 255, 1, 1}};
             p.table = WeightTableBlock(s);
         },
         DMP_BAD_PARAMETER},
        {"weights accepted", &WeightDiffusionMethod, 5, 4, 2, 0,
         [](Plane& p) {
             WeightTableSpec s;
             s.sets = {{8, 4, 3, 1}, {1, 1, 1, 13}};
             s.setOf[255] = 1;
             p.table = WeightTableBlock(s);
         },
         DMP_OK},
    };
    for (const auto& c : cases) {
        Plane p(*c.method, c.id, 0, c.levels, c.bits, c.flags);
        if (c.table)
            c.table(p);
        EXPECT_EQ(p.Setup(), c.result) << c.what;
        EXPECT_EQ(p.state != nullptr, c.result == DMP_OK) << c.what; // a failed set-up frees its state
    }
}

// 2:1 print modes: two bits per input pixel from the fixed tables; a 1-bit plane is refused.
TEST(DiffusionSetup, TwoToOnePlanes) {
    struct Case {
        const MethodRecord* method;
        int id;
        std::uint32_t flags;
        std::uint8_t input;
        std::uint8_t code;
    } cases[] = {
        {&DiffusionMethod, 2, 0, 100, 0x80},        {&DiffusionMethod, 3, 1, 100, 0x00},
        {&DiffusionMethod, 2, 1, 200, 0x80},        {&DiffusionMethod, 2, 0, 250, 0xC0},
        {&HistoryDiffusionMethod, 4, 0, 100, 0x80}, {&WeightDiffusionMethod, 5, 0, 250, 0xC0},
    };
    for (const auto& c : cases) {
        Plane p(*c.method, c.id, 2, 3, 2, c.flags);
        p.args.xres = 300;
        if (c.id == 4) {
            const Bytes raw = RawHistoryTable({});
            BuildDiffusionTableBlock(1, 1, raw.data() + 8, p.table);
        } else if (c.id == 5) {
            p.table = WeightTableBlock({});
        }
        ASSERT_EQ(p.Setup(), DMP_OK) << c.id;
        std::uint8_t out[1] = {0};
        p.Row({c.input}, out, 0, 1);
        EXPECT_EQ(out[0], c.code) << c.id << " flags " << c.flags << " input " << int(c.input);
        Plane oneBit(*c.method, c.id, 2, 2, 1, c.flags);
        oneBit.args.xres = 300;
        oneBit.table = p.table;
        EXPECT_EQ(oneBit.Setup(), DMP_BAD_PARAMETER) << c.id;
    }
}

} // namespace
