// Halftone tables and the halftoner: parameter blocks (raw conversion, validation,
// scrambling, tone curves), the dither method's thresholds and the row entry points.
#include "dumptest.h"
#include "halftoner.h"

#include <cstring>

using namespace dmp;
using namespace dmp::tw;

namespace {

Block Curves(std::initializer_list<int> planes) {
    std::vector<std::uint16_t> c;
    for (int p : planes)
        for (int i = 0; i < 256; ++i)
            c.push_back(std::uint16_t(16 * i + p));
    Block b;
    EXPECT_GT(BuildTrcSetBlock(c.data(), int(planes.size()), b), 0);
    // Renumber the curves' plane indexes to the given planes.
    BlockView v(b.data(), b.size());
    int k = 0;
    for (int p : planes) {
        std::uint32_t d, at;
        v.Entry(std::uint32_t(2 + k++), d, at);
        Put32(b, at + 16 + 8 + 4, std::uint32_t(p));
    }
    return b;
}

TEST(HalftoneBlocks, BuiltSizesAreExact) {
    std::vector<std::uint16_t> c(256 * 3, 7);
    Block b;
    EXPECT_EQ(BuildTrcSetBlock(c.data(), 3, b), 600 * 3 + 48);
    EXPECT_EQ(BuildDitherBlock(8, 8, 2, reinterpret_cast<const std::uint8_t*>(c.data()), b),
              2 * (128 + 8) + 88);
    std::vector<std::uint8_t> raw(2 * 4 * 4 + 8 + 2048, 1);
    EXPECT_EQ(BuildDiffusionTableBlock(4, 4, raw.data(), b), 2 * (16 + 1024) + 264);
    EXPECT_EQ(ValidateParamBlock(b.data(), b.size()), DMP_OK);
}

TEST(HalftoneBlocks, FindTrcServesOnlyThePlanesItHolds) {
    const Block set = Curves({0, 1, 3});
    std::uint16_t out[256];
    ASSERT_EQ(FindTrc(3, set, out), DMP_OK);
    EXPECT_EQ(out[10], 163);
    EXPECT_EQ(FindTrc(2, set, out), DMP_BAD_PARAMETER);
    Block renamed = set;
    renamed[BlockView(set.data(), set.size()).Total() - 1] ^= 0; // unchanged copy
    BlockView v(renamed.data(), renamed.size());
    std::uint32_t d, at;
    v.Entry(0, d, at);
    renamed[at] = 'X'; // the set's name no longer matches
    EXPECT_EQ(FindTrc(0, renamed, out), DMP_BAD_PARAMETER);
}

TEST(HalftoneBlocks, ScrambledBlocksUnscrambleOnce) {
    const Block plain = Curves({0, 1});
    Block b = plain;
    ASSERT_EQ(ScrambleParamBlock(b.data(), b.size()), DMP_OK);
    EXPECT_NE(b, plain);
    // The last four bytes of a scrambled area carry its checksum; the rest comes back as it was.
    ASSERT_EQ(ValidateParamBlock(b.data(), b.size()), DMP_OK);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 4, b.begin()));
    const Block once = b;
    ASSERT_EQ(ValidateParamBlock(b.data(), b.size()), DMP_OK);
    EXPECT_EQ(b, once);
}

TEST(HalftoneBlocks, MalformedBlocksAreRefused) {
    const Block good = Curves({0});
    struct Case {
        const char* what;
        std::function<void(Block&)> damage;
    } cases[] = {
        {"wrong magic", [](Block& b) { b[0] ^= 1; }},
        {"total size beyond the buffer", [](Block& b) { Put32(b, 4, std::uint32_t(b.size() + 1)); }},
        {"entries beyond the block", [](Block& b) { Put32(b, 8, 100000); }},
        {"nested block at itself", [](Block& b) { Put32(b, 16 + 8 * 2 + 4, 0); }},
        {"nested block beyond the block",
         [](Block& b) { Put32(b, 16 + 8 * 2 + 4, std::uint32_t(b.size() + 8)); }},
        {"unknown tag", [](Block& b) { Put32(b, 16 + 8 * 1, 0xAB000000u); }},
        {"zero descriptor", [](Block& b) { Put32(b, 16 + 8 * 1, 0); }},
    };
    for (const auto& c : cases) {
        Block b = good;
        c.damage(b);
        EXPECT_EQ(ValidateParamBlock(b.data(), b.size()), DMP_BAD_PARAMETER) << c.what;
    }
}

class HalftoneFileTest : public ::testing::Test {
protected:
    dmptest::TempRoot root;
    std::u16string folder = dmptest::TempRoot::DriverFolder();
    std::uint32_t recordKey = 1;

    PrintModeRecord Mode(int width = 64) {
        PrintModeRecord m{};
        PmrSet16(m, PMR_MODE_NUMBER, 1);
        m.image[PMR_KEY94] = 1;
        for (std::size_t at : {PMR_XRES, PMR_YRES, PMR_DOT_XRES, PMR_DOT_YRES})
            PmrSet16(m, at, 600);
        PmrSet16(m, PMR_PAGE_WIDTH, width);
        std::strcpy(reinterpret_cast<char*>(m.image + PMR_TABLE_NAME), "h.tbl");
        m.tableFolder = folder.c_str();
        return m;
    }

    void Write(std::vector<PlaneSpec> planes,
               Bytes curves = RawCurves({IdentityCurve16(), IdentityCurve16(), IdentityCurve16(),
                                         IdentityCurve16()})) {
        TableImage t;
        ModeRecordSpec r;
        r.key = recordKey;
        r.A18 = 2000;
        for (std::size_t p = 0; p < planes.size(); ++p)
            r.planes[p] = planes[p];
        t.Add(KindModes, 1001, ModeSection(0, {r}));
        t.Add(KindHalftone, 2000, std::move(curves));
        std::vector<std::uint16_t> m(64, 2000); // every threshold 2000 = level 125
        m[1] = 4000;
        t.Add(KindHalftone, 2100, RawDither(8, 8, m));
        t.Add(KindHalftone, 2200, RawHistoryTable({}));
        t.Add(KindHalftone, 2300, WeightTableBlock({}));
        JointTableSpec joint;
        joint.pair = {0, 1};
        t.Add(KindHalftone, 2400, JointTableBlock(joint));
        root.WriteTable("h.tbl", t);
    }
};

TEST_F(HalftoneFileTest, RawToneCurveSectionsBecomeSets) {
    struct Case {
        std::size_t bytes;
        std::int32_t result;
    } cases[] = {{1023, DMP_OK}, {511, DMP_BAD_PARAMETER}};
    for (const auto& c : cases) {
        Bytes raw(c.bytes, 0);
        for (std::size_t i = 0; i + 1 < std::min<std::size_t>(c.bytes, 512); i += 2)
            Put16(raw, i, std::uint32_t(8 * i));
        Write({}, raw);
        Block set;
        EXPECT_EQ(LoadTrcSet(2000, "h.tbl", Mode(), set), c.result);
        if (c.result == DMP_OK) {
            std::uint16_t out[256];
            ASSERT_EQ(FindTrc(0, set, out), DMP_OK);
            EXPECT_EQ(out[100], 1600);
            EXPECT_EQ(FindTrc(1, set, out), DMP_BAD_PARAMETER);
        }
    }
}

TEST_F(HalftoneFileTest, PlaneTablesByRawKind) {
    Write({});
    Block t;
    EXPECT_EQ(LoadPlaneTable(0, "h.tbl", Mode(), t), DMP_OK);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(LoadPlaneTable(2100, "h.tbl", Mode(), t), DMP_OK);
    EXPECT_TRUE(BlockView(t.data(), t.size()).IsName(0, "HTDTM000"));
    EXPECT_EQ(LoadTrcSet(0, "h.tbl", Mode(), t), DMP_BAD_PARAMETER);

    TableImage img;
    Bytes kind1 = RawDither(8, 8, std::vector<std::uint16_t>(64, 1));
    Put16(kind1, 0, 1);
    Bytes kind2 = RawDither(8, 8, std::vector<std::uint16_t>(64 * 2, 1));
    Put16(kind2, 0, 2);
    img.Add(KindHalftone, 3001, kind1);
    img.Add(KindHalftone, 3002, kind2); // count 2: refused by the builder's rule
    root.WriteTable("h.tbl", img);
    EXPECT_EQ(LoadPlaneTable(3001, "h.tbl", Mode(), t), DMP_BAD_PARAMETER);
    EXPECT_EQ(LoadPlaneTable(3002, "h.tbl", Mode(), t), -1);
}

TEST(HalftoneTypes, MapTable) {
    const std::pair<int, int> cases[] = {{0, 0},   {256, 0},    {1, 2},    {2, 1},    {3, 3},
                                         {5, 4},   {7, 5},      {4, -128}, {6, -128}, {300, 0},
                                         {306, 6}, {307, -128}, {-1, -128}};
    for (auto [type, id] : cases)
        EXPECT_EQ(MapHalftoneType(type), id) << type;
}

TEST(HalftoneBits, ClearPixelBitsKeepsTheNeighbours) {
    struct Case {
        int first, count, bits;
        std::uint8_t expected[3];
    } cases[] = {
        {3, 2, 1, {0xE7, 0xFF, 0xFF}},
        {5, 9, 1, {0xF8, 0x03, 0xFF}},
        {1, 5, 2, {0xC0, 0x0F, 0xFF}},
        {0, 0, 1, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        std::uint8_t row[3] = {0xFF, 0xFF, 0xFF};
        ClearPixelBits(row, c.first, c.count, c.bits);
        EXPECT_EQ(0, std::memcmp(row, c.expected, 3)) << c.first << "+" << c.count;
    }
}

TEST_F(HalftoneFileTest, DitherThresholdsComeThroughTheInverseCurve) {
    Write({{0, 2, 1, 2100, 0, 0}, {0, 2, 1, 2100, 0, 0}, {0, 2, 1, 2100, 0, 0}, {0, 2, 1, 2100, 0, 0}});
    Halftoner* h = nullptr;
    ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
    PrintModeRecord mode = Mode(64);
    ASSERT_EQ(InitHalftoner(&mode, h), 0x0104); // four planes of 1 bit
    // Threshold 2000 with the curve 16 i is level 125: 126 sets a dot, 125 does not.
    std::uint8_t in[16], out[8];
    for (int i = 0; i < 16; ++i)
        in[i] = std::uint8_t(i % 2 ? 125 : 126);
    std::memset(out, 0xFF, sizeof out);
    ASSERT_EQ(HalftoneRow(in, out, 128, 3, 16, 0, 0, 0, 0, 0, 0, h), 0);
    // Pixel 1 has threshold 4000 (adjusted 3984, level 249): no dot whatever the input.
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xAA);
    // A span starting at x = 5 keeps bits 0..4 of the first byte.
    std::uint8_t keep[2] = {0xFF, 0xFF};
    const std::uint8_t zeros[3] = {0, 0, 0};
    ASSERT_EQ(HalftoneRow(zeros, keep, 128, 0, 3, 0, 0, 5, 0, 5, 0, h), 0);
    EXPECT_EQ(keep[0], 0xF8);
    EXPECT_EQ(keep[1], 0xFF);
    // Position checks: exactly the row width is accepted, one more is refused.
    EXPECT_EQ(HalftoneRow(in, out, 128, 3, 16, 0, 0, 48, 0, 0, 0, h), 0);
    EXPECT_EQ(HalftoneRow(in, out, 128, 3, 16, 0, 0, 49, 0, 0, 0, h), DMP_BAD_PARAMETER);
    EXPECT_EQ(HalftoneRow(in, out, 128, 3, 16, 0, 0, -1, 0, 0, 0, h), DMP_BAD_PARAMETER);
    EXPECT_EQ(HalftoneRow(in, out, 77, 3, 16, 0, 0, 0, 0, 0, 0, h), DMP_BAD_PARAMETER);
    EXPECT_EQ(HalftoneRow(in, out, 128, 3, 16, 0, 0, 0, 0, 0, 0, h), 0); // a listed format works again
    EXPECT_EQ(HalftoneRow(in, out, 128, 5, 16, 0, 0, 0, 0, 0, 0, h), DMP_BAD_PARAMETER); // plane off
    ReleaseHalftoner(h);
}

// A joint pair beside a dither plane: the pair only through the joint entry point, which widens
// both planes' spans to their union and leaves the dither plane's as they were.
TEST_F(HalftoneFileTest, JointPairThroughTheJointEntryPoint) {
    Write({{0, 2, 1, 2400, 306, 0}, {0, 2, 1, 2400, 306, 0}, {0, 2, 1, 2100, 0, 0}});
    Halftoner* h = nullptr;
    ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
    PrintModeRecord mode = Mode();
    ASSERT_EQ(InitHalftoner(&mode, h), DMP_NEEDS_JOINT);
    ASSERT_GT(InitJointHalftoner(&mode, h), 0);
    std::uint8_t in[3][64], out[3][8] = {};
    std::memset(in, 255, sizeof in);
    EXPECT_EQ(HalftoneRow(in[0], out[0], 128, 0, 8, 0, 0, 0, 0, 0, 0, h), DMP_BAD_PARAMETER);
    const std::uint8_t* ins[8] = {in[0], in[1], in[2]};
    std::uint8_t* outs[8] = {out[0], out[1], out[2]};
    std::int32_t starts[8] = {2, 4, 0}, ends[8] = {6, 12, 8};
    ASSERT_EQ(HalftoneJointRow(ins, outs, 128, ends, starts, 1, h), DMP_OK);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(starts[p], 2);
        EXPECT_EQ(ends[p], 12);
        // Full ink: every pixel of the union, 2..11.
        EXPECT_EQ(out[p][0], 0x3F) << p;
        EXPECT_EQ(out[p][1], 0xF0) << p;
    }
    EXPECT_EQ(starts[2], 0);
    EXPECT_EQ(ends[2], 8);
    ReleaseHalftoner(h);
}

TEST_F(HalftoneFileTest, InitialisationRefusals) {
    struct Case {
        const char* what;
        std::vector<PlaneSpec> planes;
        std::int32_t result;
    } cases[] = {
        {"unmapped type on a plane without bits",
         {{0, 2, 1, 2100, 0, 0}, {0, 0, 0, 0, 4, 0}},
         DMP_BAD_PARAMETER},
        {"joint method", {{0, 2, 1, 2100, 306, 0}}, DMP_NEEDS_JOINT},
        {"diffusion with one level", {{0, 1, 1, 0, 1, 0}}, DMP_BAD_PARAMETER},
        {"levels above the bits", {{0, 3, 1, 2100, 0, 0}}, DMP_BAD_PARAMETER},
        {"dither without a matrix", {{0, 2, 1, 0, 0, 0}}, DMP_BAD_PARAMETER},
        {"no plane enabled", {}, DMP_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        Write(c.planes);
        Halftoner* h = nullptr;
        ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
        PrintModeRecord mode = Mode();
        EXPECT_EQ(InitHalftoner(&mode, h), c.result) << c.what;
        std::uint8_t in[4] = {}, out[1] = {};
        EXPECT_EQ(HalftoneRow(in, out, 128, 0, 4, 0, 0, 0, 0, 0, 0, h), DMP_BAD_PARAMETER) << c.what;
        ReleaseHalftoner(h);
    }
    // The print-mode check comes before any table is read.
    Halftoner* h = nullptr;
    CreateHalftoner(&h);
    PrintModeRecord mode = Mode();
    PmrSet16(mode, PMR_KEY14, 256);
    PmrSet16(mode, PMR_VALUE128, 1);
    mode.tableFolder = nullptr;
    EXPECT_EQ(InitHalftoner(&mode, h), DMP_BAD_PARAMETER);
    ReleaseHalftoner(h);
    EXPECT_EQ(CreateHalftoner(nullptr), DMP_BAD_PARAMETER);
    Halftoner fake;
    ReleaseHalftoner(&fake); // wrong guard: nothing happens
}

TEST_F(HalftoneFileTest, TwoToOneModesUseTwoBitCodes) {
    Write({{0, 4, 2, 2100, 0, 1}});
    Halftoner* h = nullptr;
    CreateHalftoner(&h);
    PrintModeRecord mode = Mode();
    PmrSet16(mode, PMR_XRES, 300); // dot grid twice the pixel resolution
    ASSERT_EQ(InitHalftoner(&mode, h), 0x0201);
    // Widening mode 1: thresholds 1000 and 3032 become levels 62 and 189 (after adjusting).
    const std::uint8_t in[4] = {255, 100, 10, 200};
    std::uint8_t out[1] = {};
    ASSERT_EQ(HalftoneRow(in, out, 128, 0, 4, 0, 0, 0, 0, 0, 8, h), 0);
    // Pixel 1 sits on column 1 (threshold 4000: 2000 and 4048-16); the others on 2000.
    EXPECT_EQ(out[0], 0xC0 | 0x00 | 0x00 | 0x03);
    ReleaseHalftoner(h);
    // A 1-bit plane on a 2:1 mode is refused, and so is an 8-column matrix (widening mode 0)
    // for the two-threshold variant.
    for (const PlaneSpec& refused : {PlaneSpec{0, 2, 1, 2100, 0, 1}, PlaneSpec{0, 4, 2, 2100, 0, 0}}) {
        Write({refused});
        CreateHalftoner(&h);
        EXPECT_EQ(InitHalftoner(&mode, h), DMP_BAD_PARAMETER) << refused.widen;
        ReleaseHalftoner(h);
    }
}

TEST_F(HalftoneFileTest, EveryDiffusionTypeInitialises) {
    // Types 1 and 3 need only their tone curves, 5 and 7 their plane tables as well.
    Write({{0, 4, 2, 0, 1, 0}, {0, 4, 2, 0, 3, 0}, {0, 4, 2, 2200, 5, 0}, {0, 4, 2, 2300, 7, 0}});
    Halftoner* h = nullptr;
    ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
    PrintModeRecord mode = Mode();
    ASSERT_EQ(InitHalftoner(&mode, h), 0x0204);
    // A flat 120 over 16 rows of 64 pixels: the levels printed follow the tone (120 / 255 of
    // three levels a pixel).
    const std::vector<std::uint8_t> in(64, 120);
    for (int plane = 0; plane < 4; ++plane) {
        int levels = 0;
        for (int row = 0; row < 16; ++row) {
            std::uint8_t out[16] = {};
            ASSERT_EQ(HalftoneRow(in.data(), out, 128, plane, 64, 0, 0, 0, 0, 0, row, h), 0);
            for (std::uint8_t v : out)
                for (int s = 0; s < 8; s += 2)
                    levels += (v >> s) & 3;
        }
        EXPECT_NEAR(levels / 1024.0, 120.0 / 255 * 3, 0.05) << plane;
    }
    ReleaseHalftoner(h);
}

// The matrix-copy case (key field 256): the plane's work block holds the table block as its
// header sizes it, the first matrix in input levels (inverted) and the adjust flag cleared.
TEST_F(HalftoneFileTest, MatrixCopyHoldsTheConvertedBlock) {
    recordKey = 1 | 256 << 5; // the record of key field 256
    Write({{0, 2, 1, 2100, 0, 0}});
    Halftoner* h = nullptr;
    ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
    PrintModeRecord mode = Mode();
    PmrSet16(mode, PMR_KEY14, 256);
    ASSERT_EQ(InitHalftoner(&mode, h), 0);
    const Block& work = h->work[0];
    const BlockView v(work.data(), work.size());
    ASSERT_TRUE(v.IsName(0, "HTDTM000"));
    EXPECT_EQ(work.size(), v.Total());
    std::int32_t adjust = -1;
    ASSERT_TRUE(v.Integer(4, adjust));
    EXPECT_EQ(adjust, 0);
    const std::uint8_t* m = v.Data(7, 0x44000040, 128);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(LE16(m), 255 - 125);     // 2000
    EXPECT_EQ(LE16(m + 2), 255 - 249); // 4000, adjusted to 3984
    ReleaseHalftoner(h);
}

// The row kernels write whole bytes between partial ones: every span of every variant against
// the rule pixel by pixel, the bits outside the span kept.
TEST_F(HalftoneFileTest, DitherSpansMatchThePixelRule) {
    struct Variant {
        const char* what;
        PlaneSpec plane;
        int xres, bits;
    } variants[] = {
        {"single bit", {0, 2, 1, 2100, 0, 0}, 600, 1},
        {"two thresholds", {0, 4, 2, 2100, 0, 2}, 300, 2},
        {"one threshold", {1, 3, 2, 2100, 0, 0}, 300, 2},
    };
    // Thresholds as Write makes them: 2000 (level 125) everywhere but column 1 of row 0 (4000).
    auto high = [](int row, int col) { return row == 0 && col == 1 ? 249 : 125; };
    for (const auto& var : variants) {
        Write({var.plane});
        Halftoner* h = nullptr;
        ASSERT_EQ(CreateHalftoner(&h), DMP_OK);
        PrintModeRecord mode = Mode(64);
        PmrSet16(mode, PMR_XRES, var.xres);
        ASSERT_GT(InitHalftoner(&mode, h), 0) << var.what;
        std::uint8_t in[64];
        for (int i = 0; i < 64; ++i)
            in[i] = std::uint8_t((i * 37) % 256);
        for (auto [x, count] : {std::pair{0, 64}, {3, 2}, {5, 20}, {8, 16}, {13, 1}, {1, 40}}) {
            for (int row : {0, 1}) {
                std::uint8_t out[16], expected[16];
                std::memset(out, 0x96, sizeof out);
                std::memset(expected, 0x96, sizeof expected);
                for (int px = x; px < x + count; ++px) {
                    const int v = in[px - x], col = px & 7;
                    int code;
                    if (var.bits == 1)
                        code = v > high(row, col);
                    else if (var.plane.widen == 2) // pairs (3032, 1000) and (4032, 2000) in input levels
                        code = (v > (row == 0 && col == 1 ? 252 : 189)) << 1 |
                               (v > (row == 0 && col == 1 ? 125 : 62));
                    else
                        code = (v > high(row, col)) << 1;
                    const int bit = px * var.bits, shift = 8 - var.bits - (bit & 7);
                    const unsigned mask = ((1u << var.bits) - 1) << shift;
                    expected[bit >> 3] = std::uint8_t((expected[bit >> 3] & ~mask) | unsigned(code) << shift);
                }
                ASSERT_EQ(HalftoneRow(in, out, 128, 0, count, 0, 0, x, 0, 0, row, h), 0);
                EXPECT_EQ(0, std::memcmp(out, expected, sizeof out))
                    << var.what << " x " << x << " count " << count << " row " << row;
            }
        }
        ReleaseHalftoner(h);
    }
}

} // namespace
