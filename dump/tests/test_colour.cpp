// Colour matching: curves and tables against hand-worked values, the tetrahedral lookup
// against a plain re-statement of the interpolation, and the kernels' white, cache and
// clamping rules.
#include "colourmatch.h"
#include "dumptest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

using namespace dmp;
using namespace dmp::tw;

namespace {

TEST(ColourCurves, HandWorkedEdgeValues) {
    std::uint8_t t[256];
    struct Case {
        void (*curve)(int, std::uint8_t*);
        int value, index, expected;
    } cases[] = {
        {DensityCurve, 50, 255, 255},  // 255 * 383 * 85 / 21760 = 381, clamped
        {DensityCurve, 50, 100, 149},  // 100 * 383 * 85 / 21760
        {DensityCurve, -50, 0, 0},     // -127 * 2755 / 12800 = -27, clamped
        {DensityCurve, -50, 255, 192}, // (-127*2755 + (-1778+12800)*255) / 12800
        {DensityCurve, 0, 77, 77},     {BalanceCurve, 50, 128, 255},  // 255 * 128 * 127 / 16256
        {BalanceCurve, 50, 100, 199},  {BalanceCurve, -50, 255, 128}, // (-127*127 + 32640) * 255 / 32640
        {BalanceCurve, 0, 200, 200},
    };
    for (const auto& c : cases) {
        c.curve(c.value, t);
        EXPECT_EQ(t[c.index], c.expected) << c.value << " @" << c.index;
    }
}

TEST(ColourCurves, GammaTablesFollowTheFormula) {
    std::uint8_t t[256];
    const std::pair<int, double> codes[] = {
        {10, 1 / 1.4}, {14, 1.0}, {18, 1.8 / 1.4}, {22, 2.2 / 1.4}, {20, 1.0}};
    for (auto [code, e] : codes) {
        GammaTable(code, t);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(t[i], int(std::floor(255 * std::pow(i / 255.0, e) + 0.5))) << code << " " << i;
    }
    GammaTable(18, t);
    EXPECT_EQ(t[128], 105);
}

// The interpolation restated plainly: sort the fractions, weight the four vertices.
int Reference(const ColourTableSet& s, const std::vector<std::uint8_t>& planes, int x, int y, int z, int c) {
    const int g = s.nodes;
    auto cell = [&](int v, int& j, int& f) {
        j = 0;
        while (j + 1 < g && s.nodeValues[std::size_t(j + 1)] <= v)
            ++j;
        f = j < g - 1 ? ((v - s.nodeValues[std::size_t(j)]) * 65536 +
                         (s.nodeValues[std::size_t(j + 1)] - s.nodeValues[std::size_t(j)]) / 2) /
                            (s.nodeValues[std::size_t(j + 1)] - s.nodeValues[std::size_t(j)])
                      : 0;
    };
    int i[3], f[3];
    cell(x, i[0], f[0]);
    cell(y, i[1], f[1]);
    cell(z, i[2], f[2]);
    auto at = [&](int a, int b, int d) {
        const int ia = std::min(i[0] + a, g - 1), ib = std::min(i[1] + b, g - 1),
                  id = std::min(i[2] + d, g - 1);
        return int(planes[std::size_t(c) * std::size_t(g * g * g) + std::size_t((ia * g + ib) * g + id)]);
    };
    int order[3] = {0, 1, 2};
    // Largest fraction first; ties keep x before y before z reversed as the table does.
    std::stable_sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
    int v[3] = {0, 0, 0};
    long sum = long(at(0, 0, 0)) * (65536 - f[order[0]]);
    for (int k = 0; k < 3; ++k) {
        v[order[k]] = 1;
        const long w = f[order[k]] - (k < 2 ? f[order[k + 1]] : 0);
        sum += long(at(v[0], v[1], v[2])) * w;
    }
    return int((sum + 32768) >> 16);
}

TEST(ColourLut, TetrahedralLookupMatchesTheFormula) {
    std::mt19937 rng(7);
    for (const std::vector<std::uint8_t>& nodes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 255},
          std::vector<std::uint8_t>{0, 16, 100, 200, 255}}) {
        const int g = nodes.empty() ? 17 : int(nodes.size());
        std::vector<std::uint8_t> planes(std::size_t(3 * g * g * g));
        for (auto& b : planes)
            b = std::uint8_t(rng());
        ColourTableSet s;
        ASSERT_EQ(BuildColourTableSet(s, TableRole::Rgb, 3, nodes, planes.data(), planes.size()), DMP_OK);
        for (int n = 0; n < 3000; ++n) {
            const int x = int(rng() % 256), y = int(rng() % 256), z = int(rng() % 256);
            std::uint8_t out[3];
            Interpolate(s, x, y, z, out);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[c], Reference(s, planes, x, y, z, c)) << x << "," << y << "," << z;
        }
        std::uint8_t out[3];
        Interpolate(s, 255, 255, 255, out); // the last grid point
        const std::size_t last = std::size_t(g * g * g - 1);
        EXPECT_EQ(out[0], planes[last]);
        EXPECT_EQ(out[2], planes[2 * std::size_t(g * g * g) + last]);
    }
}

TEST(ColourLut, FractionRoundsToNearestAndNodesAreChecked) {
    std::vector<std::uint8_t> planes(3 * 17 * 17 * 17, 0);
    ColourTableSet s;
    ASSERT_EQ(BuildColourTableSet(s, TableRole::Rgb, 3, {}, planes.data(), planes.size()), DMP_OK);
    EXPECT_EQ(s.index[1].fraction, 4096); // (65536 + 8) / 16
    EXPECT_EQ(s.index[255].fraction, 0);
    const std::vector<std::vector<std::uint8_t>> bad = {{1, 255}, {0, 100, 100, 255}, {0, 254}};
    for (const auto& nodes : bad)
        EXPECT_EQ(BuildColourTableSet(s, TableRole::Rgb, 3, nodes, planes.data(), planes.size()),
                  DMP_BAD_PARAMETER);
    EXPECT_EQ(BuildColourTableSet(s, TableRole::Rgb, 17, {}, planes.data(), planes.size()), DMP_NO_MEMORY);
    // Data shorter than the grid is refused rather than read past.
    EXPECT_EQ(BuildColourTableSet(s, TableRole::Rgb, 3, {}, planes.data(), planes.size() - 1),
              DMP_BAD_PARAMETER);
}

TEST(ColourLut, CacheSlotsAndKeys) {
    EXPECT_EQ(PixelKey(255, 255, 255), WhiteKey);
    for (int v : {0, 17, 200})
        EXPECT_EQ(CacheSlot(v, v, v), (v % 16) * 273);
}

// A matcher made from a small table file through the real set-up.
class MatcherTest : public ::testing::Test {
protected:
    dmptest::TempRoot root;
    std::u16string folder = dmptest::TempRoot::DriverFolder();

    PrintModeRecord Mode(int rgbCorrection, int density = 0, int balanceOff = 0) {
        PrintModeRecord m{};
        PmrSet16(m, PMR_MODE_NUMBER, 1);
        m.image[PMR_KEY94] = 1;
        PmrSet16(m, PMR_BALANCE_OFF, balanceOff);
        PmrSet16(m, PMR_RGB_CORRECTION, rgbCorrection);
        PmrSet16(m, PMR_GAMMA_CODE, 14);
        PmrSet16(m, PMR_DENSITY, density);
        for (int i = 0; i < 4; ++i)
            PmrSet16(m, PMR_BALANCE_C + 2 * std::size_t(i), 50);
        std::strcpy(reinterpret_cast<char*>(m.image + PMR_TABLE_NAME), "c.tbl");
        m.tableFolder = folder.c_str();
        return m;
    }

    // Records are keyed by the print mode's bytes: key 1 plus the balance-off flag's two bits.
    void Write(int planes, int rgbId, std::uint32_t tag = 0, const char* inkGrid = "ink4-ucr",
               int balanceOff = 1) {
        TableImage t;
        ModeRecordSpec r;
        r.key = 1u | std::uint32_t(balanceOff & 3) << 14;
        r.A[12] = rgbId;
        r.A[14] = 1510;
        for (int p = 0; p < planes; ++p)
            r.planes[p] = {0, 2, 1, 0, 0, 0};
        t.Add(KindModes, 1001, ModeSection(tag, {r}));
        int channels = 0;
        GridFn rgb, ink;
        NamedGrid("rgb-identity", channels, rgb);
        NamedGrid(inkGrid, channels, ink);
        t.Add(KindColour, 1500, ColourSection(1, {0, 128, 255}, 3, rgb));
        t.Add(KindColour, 1510, ColourSection(0, {}, channels, ink));
        t.Add(KindColour, 1502, {0xFF, 0x00, 0xFF, 0x00, 7, 1, 2, 3});
        Bytes shortGrid = ColourSection(1, {0, 128, 255}, 3, rgb);
        shortGrid.resize(shortGrid.size() - 1);
        t.Add(KindColour, 1503, shortGrid);
        root.WriteTable("c.tbl", t);
    }
};

TEST_F(MatcherTest, CreationDerivesMethodTablesAndPrePass) {
    Write(4, 1500);
    ColourMatcher* m = nullptr;
    PrintModeRecord mode = Mode(1, 0, 1);
    ASSERT_EQ(CreateColourMatcher(&m, &mode), 1);
    EXPECT_EQ(m->method, 4);
    EXPECT_TRUE(m->hasRgb);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(m->inversion[i], 255 - i); // RGB correction on: plain inversion
        ASSERT_EQ(m->adjust[0][i], i);       // balance off, density 0: identity
    }
    ReleaseColourMatcher(m);

    // RGB correction off: balances ignored, inversion from the mode bits (0: built-in).
    Write(4, 1500, 0, "ink4-ucr", 0);
    mode = Mode(0, 50);
    ASSERT_EQ(CreateColourMatcher(&m, &mode), 0);
    std::uint8_t d[256];
    DensityCurve(50, d);
    EXPECT_EQ(0, std::memcmp(m->adjust[3], d, 256));
    EXPECT_EQ(0, std::memcmp(m->inversion, BuiltInInversion, 256));
    ReleaseColourMatcher(m);
}

TEST_F(MatcherTest, InkKernelWritesInksAndLeavesWhiteEmpty) {
    Write(4, 1500);
    ColourMatcher* m = nullptr;
    PrintModeRecord mode = Mode(1, 0, 1);
    ASSERT_EQ(CreateColourMatcher(&m, &mode), 1);
    // Red, green, blue bytes: white, black, cyan, 50% grey, white again.
    const std::uint8_t src[] = {255, 255, 255, 0, 0, 0, 0, 255, 255, 128, 128, 128, 255, 255, 255};
    std::uint8_t planes[4][5];
    std::memset(planes, 0xEE, sizeof planes);
    ColourSpanRequest r;
    r.format = 3;
    r.source = src;
    for (int p = 0; p < 4; ++p)
        r.planes[p] = planes[p];
    ASSERT_EQ(ConvertColourSpan(r, 5, 0, 0, 0, m), DMP_OK);
    const int expected[4][5] = {{0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 255, 0, 127, 0}};
    for (int p = 0; p < 4; ++p)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(planes[p][x], expected[p][x]) << "plane " << p << " pixel " << x;
    // The same colours again come from the cache with the same values.
    std::memset(planes, 0, sizeof planes);
    ConvertColourSpan(r, 5, 0, 0, 0, m);
    EXPECT_EQ(planes[3][3], 127);
    // A span of length 0 writes nothing.
    std::memset(planes, 0xEE, sizeof planes);
    ConvertColourSpan(r, 5, 2, 3, 0, m);
    EXPECT_EQ(planes[0][2], 0xEE);
    ReleaseColourMatcher(m);
}

TEST_F(MatcherTest, MethodSixLeavesTheSeventhPlaneAlone) {
    Write(6, 1500, 0, "ink6-ucr");
    ColourMatcher* m = nullptr;
    PrintModeRecord mode = Mode(1, 0, 1);
    ASSERT_EQ(CreateColourMatcher(&m, &mode), 1);
    EXPECT_EQ(m->method, 6);
    const std::uint8_t src[] = {0, 255, 255};
    std::uint8_t planes[7] = {9, 9, 9, 9, 9, 9, 9};
    ColourSpanRequest r;
    r.format = 3;
    r.source = src;
    for (int p = 0; p < 7; ++p)
        r.planes[p] = &planes[p];
    ConvertColourSpan(r, 1, 0, 0, 0, m);
    EXPECT_EQ(planes[0], 255);
    EXPECT_EQ(planes[4], 127);
    EXPECT_EQ(planes[6], 9);
    ReleaseColourMatcher(m);
}

TEST_F(MatcherTest, FailuresGiveTheirCodes) {
    ColourMatcher* m = nullptr;
    PrintModeRecord mode = Mode(1);
    EXPECT_EQ(CreateColourMatcher(nullptr, &mode), DMP_BAD_PARAMETER);
    EXPECT_EQ(CreateColourMatcher(&m, &mode), DMP_FILE_ERROR); // no table file
    Write(4, 1777, 0, "ink4-ucr", 0);                          // a colour section that is absent
    EXPECT_EQ(CreateColourMatcher(&m, &mode), DMP_NO_MEMORY);
    EXPECT_EQ(m, nullptr);
    Write(4, 1502, 0, "ink4-ucr", 0); // a colour section of an unknown version
    EXPECT_EQ(CreateColourMatcher(&m, &mode), DMP_NO_MEMORY);
    EXPECT_EQ(m, nullptr);
    Write(4, 1503, 0, "ink4-ucr", 0); // a section shorter than its grid
    EXPECT_EQ(CreateColourMatcher(&m, &mode), DMP_NO_MEMORY);
}

TEST_F(MatcherTest, WithoutRgbTableThePrePassChangesNothing) {
    Write(4, 0, 0, "ink4-ucr", 0); // no RGB table
    ColourMatcher* m = nullptr;
    PrintModeRecord mode = Mode(0);
    ASSERT_EQ(CreateColourMatcher(&m, &mode), 0);
    EXPECT_FALSE(m->hasRgb);
    EXPECT_EQ(0, std::memcmp(m->inversion, BuiltInInversion, 256));
    std::uint8_t row[] = {10, 20, 30};
    ConvertRgbSpan(3, row, row, 1, 0, 0, m);
    EXPECT_EQ(row[0], 10);
    ReleaseColourMatcher(m);
}

TEST(ColourBlocks, GrowBlockKeepsContents) {
    void* b = std::malloc(8);
    std::memcpy(b, "abcdefgh", 8);
    b = GrowBlock(b, 8, 4096);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(0, std::memcmp(b, "abcdefgh", 8));
    std::free(b);
    EXPECT_EQ(GrowBlock(nullptr, 0, 10), nullptr);
}

} // namespace

namespace {

// An RGB table that is flat on the grey axis up to the middle node and then climbs steeply:
// the derived inversion table spreads the first large step over the flat run before it.
// A matcher holding only an RGB table of three nodes per axis (every channel from fill) and
// the given gamma table.
std::unique_ptr<ColourMatcher> GreyRampMatcher(std::uint8_t fill, std::uint8_t whiteCorner,
                                               const std::uint8_t* gamma) {
    const std::vector<std::uint8_t> nodes = {0, 128, 255};
    std::vector<std::uint8_t> planes(3 * 27, fill);
    for (int c = 0; c < 3; ++c)
        planes[std::size_t(c) * 27 + 26] = whiteCorner;
    auto m = std::make_unique<ColourMatcher>();
    EXPECT_EQ(BuildColourTableSet(m->rgb, TableRole::Rgb, 3, nodes, planes.data(), planes.size()), DMP_OK);
    m->hasRgb = true;
    std::memcpy(m->gamma, gamma, 256);
    return m;
}

TEST(ColourInversion, DerivedTableSmoothsStepsNextToFlatRuns) {
    std::uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = std::uint8_t(i);
    auto m = GreyRampMatcher(0, 255, identity); // only the white corner is light
    std::uint8_t inv[256];
    InversionFromRgb(*m, inv);
    EXPECT_EQ(inv[0], 255);
    // The second pass may move one level into the difference behind the last entry.
    EXPECT_EQ(inv[255], 1);
    for (int i = 1; i < 256; ++i)
        ASSERT_LE(inv[i], inv[i - 1]) << i;
    // Without smoothing entries 0..128 would all be 255 and entry 129 would drop by 2.
    EXPECT_EQ(inv[127], 255);
    EXPECT_EQ(inv[128], 254);
    EXPECT_EQ(inv[129], 253);
}

// The grey ramp takes the RGB kernel's own path: through the gamma table, and white answered
// by the white key without interpolation.
TEST(ColourInversion, DerivedTableSeesTheGammaTableAndTheWhiteKey) {
    std::uint8_t identity[256], full[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = std::uint8_t(i);
        full[i] = 255;
    }
    struct Case {
        const char* what;
        std::uint8_t fill, corner;
        const std::uint8_t* gamma;
        std::function<int(int)> entry;
    } cases[] = {
        // Every grey lands on the light corner: no ink anywhere.
        {"gamma to white", 0, 255, full, [](int) { return 0; }},
        // A black table: only white itself stays white, and the step at the end is spread.
        {"black table", 0, 0, identity, [](int i) { return 255 - i; }},
    };
    for (const auto& c : cases) {
        auto m = GreyRampMatcher(c.fill, c.corner, c.gamma);
        std::uint8_t inv[256];
        InversionFromRgb(*m, inv);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(inv[i], c.entry(i)) << c.what << " " << i;
    }
}

} // namespace

namespace {

// The ink kernel stated pixel by pixel, with its own cache: the batched and cache-bypassing
// kernel must give the same inks for every span of a job.
struct SequentialInk {
    const ColourMatcher& m;
    std::vector<std::uint32_t> keys = std::vector<std::uint32_t>(CacheSlots, WhiteKey);
    std::vector<std::array<std::uint8_t, 8>> values = std::vector<std::array<std::uint8_t, 8>>(CacheSlots);

    void Span(const std::uint8_t* px, int step, bool grey, int count,
              std::vector<std::vector<std::uint8_t>>& planes) {
        std::uint32_t prevKey = WhiteKey;
        std::array<std::uint8_t, 8> prev{};
        for (int i = 0; i < count; ++i, px += step) {
            const int c0 = grey ? px[0] : px[0], c1 = grey ? px[0] : px[1], c2 = grey ? px[0] : px[2];
            const std::uint32_t key = PixelKey(c0, c1, c2);
            if (key != prevKey) {
                const int slot = CacheSlot(c0, c1, c2);
                if (keys[std::size_t(slot)] != key) {
                    const int C = m.inversion[c0], M = m.inversion[c1], Y = m.inversion[c2];
                    const int K = std::min({C, M, Y});
                    const int c = m.adjust[0][C - K], mm = m.adjust[1][M - K], y = m.adjust[2][Y - K],
                              k = m.adjust[3][K];
                    std::uint8_t out[16] = {};
                    Interpolate(m.ink, c + k <= 255 ? 255 - c - k : 0, mm + k <= 255 ? 255 - mm - k : 0,
                                y + k <= 255 ? 255 - y - k : 0, out);
                    std::memcpy(values[std::size_t(slot)].data(), out, 8);
                    keys[std::size_t(slot)] = key;
                }
                prev = values[std::size_t(slot)];
                prevKey = key;
            }
            for (int c = 0; c < m.method; ++c)
                planes[std::size_t(c)][std::size_t(i)] = prev[std::size_t(c)];
        }
    }
};

} // namespace

TEST(ColourKernel, BatchedKernelMatchesThePixelAtATimeCache) {
    std::mt19937 rng(7);
    for (const int inks : {4, 6}) {
        for (const bool grey : {false, true}) {
            auto m = std::make_unique<ColourMatcher>();
            m->method = std::int16_t(inks);
            for (int i = 0; i < 256; ++i) {
                m->inversion[i] = BuiltInInversion[i];
                for (int k = 0; k < 4; ++k)
                    m->adjust[k][i] = std::uint8_t(std::min(255, i + 7 * k));
            }
            // A grid that is ink everywhere, white included, so a cached white shows.
            std::vector<std::uint8_t> data(std::size_t(inks) * 17 * 17 * 17);
            for (auto& b : data)
                b = std::uint8_t(1 + rng() % 255);
            ASSERT_EQ(BuildColourTableSet(m->ink, TableRole::Ink, inks, {}, data.data(), data.size()),
                      DMP_OK);
            m->hasInk = true;
            SequentialInk ref{*m};
            const int bpp = grey ? 1 : 3;
            // Spans of unrelated colours (the kernel stops probing), then of a few repeated
            // colours (it probes again); white throughout, and from the fourth span on
            // colours of the white slot, which end white's initial no-ink entry.
            for (int span = 0; span < 40; ++span) {
                const int count = 1 + int(rng() % 3000);
                std::vector<std::uint8_t> src(std::size_t(count) * std::size_t(bpp));
                const bool palette = span % 8 >= 5;
                for (int i = 0; i < count; ++i) {
                    std::uint8_t* p = &src[std::size_t(i) * std::size_t(bpp)];
                    const unsigned r = rng() % 16;
                    for (int c = 0; c < bpp; ++c) {
                        if (r == 0)
                            p[c] = 255; // white
                        else if (r == 1 && span >= 3)
                            p[c] = std::uint8_t(15 + 16 * (rng() % 15)); // the white slot, not white
                        else if (r == 2 && i > 0)
                            p[c] = p[c - bpp]; // a repeat
                        else
                            p[c] = std::uint8_t(palette ? 40 * (rng() % 4) : rng() % 256);
                    }
                    if (span < 3 && (p[0] & 15) == 15 && p[0] != 255)
                        --p[0]; // keep the white slot untouched for now
                }
                std::vector<std::vector<std::uint8_t>> want(
                    7, std::vector<std::uint8_t>(std::size_t(count), 0xEE)),
                    got = want;
                ref.Span(src.data(), bpp, grey, count, want);
                ColourSpanRequest r;
                r.format = grey ? 9 : 3;
                r.source = src.data();
                for (int c = 0; c < 7; ++c)
                    r.planes[c] = got[std::size_t(c)].data();
                ASSERT_EQ(ConvertColourSpan(r, count, 0, 0, 0, m.get()), DMP_OK);
                for (int c = 0; c < 7; ++c)
                    ASSERT_EQ(got[std::size_t(c)], want[std::size_t(c)])
                        << inks << " inks, grey " << grey << ", span " << span << ", plane " << c;
            }
        }
    }
}

TEST(ColourKernel, RgbKernelMatchesThePixelAtATimeCache) {
    std::mt19937 rng(11);
    auto m = std::make_unique<ColourMatcher>();
    GammaTable(18, m->gamma);
    std::vector<std::uint8_t> data(3 * 17 * 17 * 17);
    for (auto& b : data)
        b = std::uint8_t(rng() % 255); // never white, so a cached white shows
    ASSERT_EQ(BuildColourTableSet(m->rgb, TableRole::Rgb, 3, {}, data.data(), data.size()), DMP_OK);
    m->hasRgb = true;
    std::vector<std::uint32_t> keys(CacheSlots, WhiteKey);
    std::vector<std::array<std::uint8_t, 3>> values(CacheSlots, {255, 255, 255});
    for (int span = 0; span < 40; ++span) {
        const int count = 1 + int(rng() % 3000);
        const bool palette = span % 8 >= 5;
        std::vector<std::uint8_t> src(std::size_t(count) * 3);
        for (int i = 0; i < count; ++i) {
            std::uint8_t* p = &src[std::size_t(i) * 3];
            const unsigned r = rng() % 16;
            for (int c = 0; c < 3; ++c)
                p[c] = r == 0                ? 255
                       : r == 1 && span >= 3 ? std::uint8_t(15 + 16 * (rng() % 15))
                       : r == 2 && i > 0     ? p[c - 3]
                                             : std::uint8_t(palette ? 40 * (rng() % 4) : rng() % 256);
            if (span < 3 && (p[0] & 15) == 15 && p[0] != 255)
                --p[0];
        }
        // The pixel-at-a-time statement of the in-place kernel.
        std::vector<std::uint8_t> want = src;
        std::uint32_t prevKey = WhiteKey;
        std::array<std::uint8_t, 3> prev{255, 255, 255};
        for (int i = 0; i < count; ++i) {
            std::uint8_t* p = &want[std::size_t(i) * 3];
            const std::uint32_t key = PixelKey(p[0], p[1], p[2]);
            if (key != prevKey) {
                const auto slot = std::size_t(CacheSlot(p[0], p[1], p[2]));
                if (keys[slot] != key) {
                    std::uint8_t out[16];
                    Interpolate(m->rgb, m->gamma[p[0]], m->gamma[p[1]], m->gamma[p[2]], out);
                    values[slot] = {out[0], out[1], out[2]};
                    keys[slot] = key;
                }
                prev = values[slot];
                prevKey = key;
            }
            std::memcpy(p, prev.data(), 3);
        }
        ConvertRgbSpan(3, src.data(), src.data(), count, 0, 0, m.get());
        ASSERT_EQ(src, want) << "span " << span;
    }
}
