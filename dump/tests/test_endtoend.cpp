// End to end: a PostScript page rendered to RGB by Ghostscript, handed as bands by the driver
// harness to the built dump module with the built database and output module, comes back as a
// command stream whose decoded planes carry the page's inks where the page has them.
#include "dumptest.h"
#include "harness.h"
#include "qout_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace dmptest;

namespace {

// Four squares on white: black, red, cyan and 50% grey, 40 points each, and a black bar along
// the page's last rows.
const char* PagePs = R"(%!PS
<< /PageSize [144 108] >> setpagedevice
0 0 0 setrgbcolor 10 10 40 40 rectfill
1 0 0 setrgbcolor 60 10 40 40 rectfill
0 1 1 setrgbcolor 10 60 40 40 rectfill
0.5 setgray 60 60 40 40 rectfill
0 0 0 setrgbcolor 0 0 100 2 rectfill
showpage
)";

struct Region {
    const char* name;
    int x0, y0, x1, y1; // in pixels at 100 dpi, top-left origin
    double coverage[4]; // expected dot coverage of slots 0..3 (black, yellow, magenta, cyan)
};

// PostScript y runs up: a square at (x, y) points covers rows 150 - (y + 40) * 100/72 ...
constexpr int Px(double pt) {
    return int(pt * 100 / 72 + 0.5);
}

// The page's five regions, a few pixels inside their edges, with the inks each one takes.
constexpr Region PageRegions[] = {
    {"black", Px(10) + 3, 150 - Px(50) + 3, Px(50) - 3, 150 - Px(10) - 3, {1, 0, 0, 0}},
    {"red", Px(60) + 3, 150 - Px(50) + 3, Px(100) - 3, 150 - Px(10) - 3, {0, 1, 1, 0}},
    {"cyan", Px(10) + 3, 150 - Px(100) + 3, Px(50) - 3, 150 - Px(60) - 3, {0, 0, 0, 1}},
    {"grey", Px(60) + 3, 150 - Px(100) + 3, Px(100) - 3, 150 - Px(60) - 3, {0.5, 0, 0, 0}},
    {"white", Px(110), 0, 200, 150, {0, 0, 0, 0}},
};

// The share of a region's dot positions that are set: each pixel holds bits dot positions.
double Coverage(const qout::DecodedPage& page, int slot, const Region& r, int bits = 1) {
    return qout::DotCoverage(page, slot, r.x0, r.y0, r.x1, r.y1, bits);
}

// Writes the test page into the root and renders it with Ghostscript at 100 dpi (200 x 150).
void RenderPage(const TempRoot& root, harness::Raster& page) {
    const auto ps = root.Root() / "page.ps", ppm = root.Root() / "page.ppm";
    std::ofstream(ps) << PagePs;
    const std::string cmd =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r100 -sOutputFile=" + ppm.string() + " " +
        ps.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "Ghostscript could not render the page";
    std::string error;
    ASSERT_TRUE(harness::ReadPnm(ppm.string(), page, error)) << error;
    ASSERT_EQ(page.width, 200);
    ASSERT_EQ(page.height, 150);
}

// Runs the page through the built modules and checks each region's coverage per ink, and that
// the bar at the page's foot comes out (rows the plane store holds at the page's end).
void PrintsWithItsInks(const harness::Options& o, const harness::Raster& page) {
    const harness::Result r = harness::RunJob(o, {page});
    ASSERT_TRUE(r.ok) << r.failedAt << " " << r.lastError;
    const qout::DecodedJob job = qout::Decode(r.stream);
    ASSERT_EQ(job.error, "");
    ASSERT_EQ(job.pages.size(), 1u);
    const qout::DecodedPage& p = job.pages[0];
    EXPECT_TRUE(p.ended);
    for (const Region& reg : PageRegions)
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_NEAR(Coverage(p, slot, reg), reg.coverage[slot], 0.07) << reg.name << " slot " << slot;
    ASSERT_TRUE(p.slots.count(0));
    EXPECT_EQ(p.slots.at(0).rbegin()->first, 149);
}

// Renders the page and prints it with the table file installed in the driver folder.
void PrintsThePageWithItsInks(const TempRoot& root, const std::string& database,
                              std::vector<std::pair<int, int>> settings = {}) {
    root.Install("qztop4u.dll", "qztop4u.so");
    harness::Raster page;
    ASSERT_NO_FATAL_FAILURE(RenderPage(root, page));

    harness::Options o;
    o.bandweave = (BinDir() / "Bandweave.so").string();
    o.database = (BinDir() / database).string();
    o.driverFile = TempRoot::DriverFile();
    o.bandRows = 32;
    o.settings = std::move(settings);
    PrintsWithItsInks(o, page);
}

class EndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    TempRoot root;
    harness::Raster page;

    // Installs the model's files and renders the page with Ghostscript.
    void Prepare() {
        const std::string table = std::string(GetParam()) == "Modelbase.so" ? "mvx_1740.tbl" : "mvx_1460.tbl";
        root.Install("qztop4u.dll", "qztop4u.so");
        root.InstallTable(table);
        RenderPage(root, page);
    }
    harness::Options Job() const {
        harness::Options o;
        o.bandweave = (BinDir() / "Bandweave.so").string();
        o.database = (BinDir() / GetParam()).string();
        o.driverFile = TempRoot::DriverFile();
        o.bandRows = 32;
        return o;
    }
};

TEST_P(EndToEnd, RenderedPageComesBackAsItsInkPlanes) {
    const std::string database = GetParam();
    root.InstallTable(database == "Modelbase.so" ? "mvx_1740.tbl" : "mvx_1460.tbl");
    PrintsThePageWithItsInks(root, database);
}

// Every print mode of the model prints the rendered page: its stream decodes, every row of the
// page arrives once, and each region's dot coverage follows its tone. The 2:1 modes go through
// the plane store (two rows late, drained at the page's end) at two dot positions a pixel.
TEST_P(EndToEnd, EveryPrintModePrintsThePage) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    constexpr double Unchecked = -1;
    struct Mode {
        const char* what;
        int selector;
        bool colour;
        int bits;
        bool formFeed;
        double dots;      // dot positions a fully inked pixel sets, as a share of its positions
        double tolerance; // of each region's coverage
        double black[5];  // black coverage of the black, red, cyan, grey and white regions
    } modes[] = {
        {"colour, dither", 0, true, 1, false, 1, 0.07, {1, 0, 0, 0.5, 0}},
        {"black only", 1, false, 1, false, 1, 0.07, {1, Unchecked, Unchecked, Unchecked, 0}},
        {"colour, form feeds", 2, true, 1, true, 1, 0.07, {1, 0, 0, 0.5, 0}},
        // One threshold: an inked pixel sets its first dot position only.
        {"2:1, smoothed", 3, true, 2, false, 0.5, 0.07, {1, 0, 0, 0.5, 0}},
        // The widened matrix's second thresholds reach level 254: an ink just short of full
        // (the warm RGB table of the second model) misses more of them than one threshold.
        {"2:1, odd rows rewritten", 4, true, 2, false, 1, 0.13, {1, 0, 0, 0.5, 0}},
        {"colour, diffusion table", 5, true, 1, false, 1, 0.07, {1, 0, 0, 0.5, 0}},
        {"colour, per-value weights", 6, true, 1, false, 1, 0.07, {1, 0, 0, 0.5, 0}},
        {"colour, joint pairs", 7, true, 1, false, 1, 0.07, {1, 0, 0, 0.5, 0}},
    };
    const auto& regions = PageRegions;
    std::set<int> reference; // rows with black ink in the first mode
    for (const Mode& m : modes) {
        harness::Options o = Job();
        o.selector = m.selector;
        o.colour = m.colour;
        harness::Raster bands = page;
        if (!m.colour)
            harness::ToBgr(bands); // a monochrome job takes 24-bit bands in blue-green-red order
        const harness::Result r = harness::RunJob(o, {bands});
        ASSERT_TRUE(r.ok) << m.what << ": " << r.failedAt << " " << r.lastError;
        const qout::DecodedJob job = qout::Decode(r.stream);
        ASSERT_EQ(job.error, "") << m.what;
        ASSERT_EQ(job.pages.size(), 1u) << m.what;
        const qout::DecodedPage& p = job.pages[0];
        EXPECT_TRUE(p.ended) << m.what;
        EXPECT_EQ(p.formFeedLength >= 0, m.formFeed) << m.what;
        // Black ink lies on the same rows in every mode: the store's rows keep their numbers,
        // and the rows it holds at the page's end (the bar) come out.
        ASSERT_TRUE(p.slots.count(0)) << m.what;
        std::set<int> inked;
        for (const auto& [y, bytes] : p.slots.at(0))
            if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }))
                inked.insert(y);
        if (m.selector == 0)
            reference = inked;
        EXPECT_EQ(inked, reference) << m.what;
        EXPECT_EQ(*inked.rbegin(), 149) << m.what;
        for (int i = 0; i < 5; ++i) {
            if (m.black[i] != Unchecked) {
                EXPECT_NEAR(Coverage(p, 0, regions[i], m.bits), m.dots * m.black[i], m.tolerance)
                    << m.what << " " << regions[i].name;
            }
            if (!m.colour)
                continue;
            for (int slot = 1; slot < 4; ++slot)
                EXPECT_NEAR(Coverage(p, slot, regions[i], m.bits), m.dots * regions[i].coverage[slot],
                            m.tolerance)
                    << m.what << " " << regions[i].name << " slot " << slot;
        }
    }
}

// A 1-bit band needs no halftoning and no store: a 2:1 mode prints it as it comes, one dot a
// pixel, every row at its own number.
TEST_P(EndToEnd, TwoToOneModesPrintOneBitBands) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const auto pbm = root.Root() / "page.pbm";
    const std::string cmd =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r100 -sOutputFile=" + pbm.string() + " " +
        (root.Root() / "page.ps").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "Ghostscript could not render the page";
    harness::Raster bits;
    std::string error;
    ASSERT_TRUE(harness::ReadPnm(pbm.string(), bits, error)) << error;
    for (int selector : {3, 4}) {
        harness::Options o = Job();
        o.selector = selector;
        o.colour = false;
        const harness::Result r = harness::RunJob(o, {bits});
        ASSERT_TRUE(r.ok) << selector << ": " << r.failedAt << " " << r.lastError;
        const qout::DecodedJob job = qout::Decode(r.stream);
        ASSERT_EQ(job.error, "") << selector;
        ASSERT_EQ(job.pages.size(), 1u) << selector;
        const qout::DecodedPage& p = job.pages[0];
        const Region& black = PageRegions[0];
        const Region& white = PageRegions[4];
        EXPECT_NEAR(Coverage(p, 0, black), 1, 0.01) << selector;
        EXPECT_EQ(Coverage(p, 0, white), 0) << selector;
        ASSERT_TRUE(p.slots.count(0)) << selector;
        EXPECT_EQ(p.slots.at(0).rbegin()->first, 149) << selector; // the bar, undelayed
    }
}

// Mixed mode: the left part of every row is a span printed by the joint-pair mode, the rest by
// the dither mode. Both halves of each square come out in its inks, and the joint halftoner's
// rows, which leave it through the plane store, keep their row numbers.
TEST_P(EndToEnd, MixedSpansPrintTheJointModeInsideAndTheDitherOutside) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    harness::Options o = Job();
    o.settings = {{6, 3}}; // mixed mode: per-row spans take the first set
    o.selector = 7;
    o.selector2 = 0;
    constexpr int SpanEnd = 100; // between the left and the right squares
    o.spans = [](int) { return std::vector<DmpSpan>{{0, SpanEnd - 1}}; };
    PrintsWithItsInks(o, page);
}

INSTANTIATE_TEST_SUITE_P(BothModels, EndToEnd, ::testing::Values("Modelbase.so", "ModelbaseAlt.so"));

// The same page with the model's planes set to each error-diffusion method: the model's
// description with its plane lines rewritten, through the table generator.
struct DiffusionMode {
    const char* name;
    const char* planeTail; // %d: the plane's pair's table (the joint method)
    std::vector<std::pair<int, int>> settings = {};
};

class DiffusionEndToEnd : public ::testing::TestWithParam<DiffusionMode> {
protected:
    TempRoot root;
};

TEST_P(DiffusionEndToEnd, RenderedPageComesBackAsItsInkPlanes) {
    std::ifstream in(std::string(QUINTREL_TEST_SOURCE_DIR) + "/data/model/mvx_1740.txt");
    std::ostringstream text;
    std::string line;
    int planes = 0;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(" table 2100 type 0 widen 0");
        planes += at != std::string::npos;
        std::string tail = GetParam().planeTail;
        if (const std::size_t pair = tail.find("%d"); pair != std::string::npos && at != std::string::npos)
            tail.replace(pair, 2, line[line.find("plane ") + 6] < '2' ? "2400" : "2401");
        text << (at == std::string::npos ? line : line.substr(0, at) + tail) << "\n";
    }
    ASSERT_GT(planes, 0);
    text << "history 2200 flat\nweights 2300 flat\njoint 2400 flat pair 0 1\njoint 2401 flat pair 2 3\n";
    const auto description = root.Root() / "model.txt";
    std::ofstream(description) << text.str();
    const std::string cmd = (BinDir() / "Mktable").string() + " " + description.string() + " " +
                            (root.DriverHost() / "mvx_1740.tbl").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The joint band path halftones its planes in one call in mode 1 (setting 6 = 1).
    PrintsThePageWithItsInks(root, "Modelbase.so", GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(Methods, DiffusionEndToEnd,
                         ::testing::Values(DiffusionMode{"table", " table 0 type 1 widen 0"},
                                           DiffusionMode{"swapped", " table 0 type 3 widen 0"},
                                           DiffusionMode{"history", " table 2200 type 5 widen 0"},
                                           DiffusionMode{"weights", " table 2300 type 7 widen 0"},
                                           DiffusionMode{"joint", " table %d type 306 widen 0", {{6, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
