// End to end: a PostScript page rendered to RGB by Ghostscript, handed as bands by the driver
// harness to the built dump module with the built database and output module, comes back as a
// command stream whose decoded planes carry the page's inks where the page has them; with the
// model's own dither and with each error-diffusion method.
#include "dumptest.h"
#include "harness.h"
#include "qout_stream.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace dmptest;

namespace {

// Four squares on white: black, red, cyan and 50% grey, 40 points each.
const char* PagePs = R"(%!PS
<< /PageSize [144 108] >> setpagedevice
0 0 0 setrgbcolor 10 10 40 40 rectfill
1 0 0 setrgbcolor 60 10 40 40 rectfill
0 1 1 setrgbcolor 10 60 40 40 rectfill
0.5 setgray 60 60 40 40 rectfill
showpage
)";

struct Region {
    const char* name;
    int x0, y0, x1, y1; // in pixels at 100 dpi, top-left origin
    double coverage[4]; // expected dot coverage of slots 0..3 (black, yellow, magenta, cyan)
};

double Coverage(const qout::DecodedPage& page, int slot, const Region& r) {
    if (!page.slots.count(slot))
        return 0;
    const auto& rows = page.slots.at(slot);
    int dots = 0, total = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            ++total;
            const auto it = rows.find(y);
            if (it != rows.end() && std::size_t(x / 8) < it->second.size() &&
                (it->second[std::size_t(x / 8)] & (0x80 >> (x % 8))))
                ++dots;
        }
    return total ? double(dots) / total : 0;
}

// Renders the page, runs it through the built modules with the table file installed in the
// driver folder, and checks each region's coverage per ink.
void PrintsThePageWithItsInks(const TempRoot& root, const std::string& database) {
    root.Install("qztop4u.dll", "qztop4u.so");
    const auto ps = root.Root() / "page.ps", ppm = root.Root() / "page.ppm";
    std::ofstream(ps) << PagePs;
    const std::string cmd =
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r100 -sOutputFile=" + ppm.string() + " " +
        ps.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "Ghostscript could not render the page";
    harness::Raster page;
    std::string error;
    ASSERT_TRUE(harness::ReadPnm(ppm.string(), page, error)) << error;
    ASSERT_EQ(page.width, 200);
    ASSERT_EQ(page.height, 150);

    harness::Options o;
    o.bandweave = (BinDir() / "Bandweave.so").string();
    o.database = (BinDir() / database).string();
    o.driverFile = TempRoot::DriverFile();
    o.bandRows = 32;
    const harness::Result r = harness::RunJob(o, {page});
    ASSERT_TRUE(r.ok) << r.failedAt << " " << r.lastError;
    const qout::DecodedJob job = qout::Decode(r.stream);
    ASSERT_EQ(job.error, "");
    ASSERT_EQ(job.pages.size(), 1u);
    const qout::DecodedPage& p = job.pages[0];
    EXPECT_TRUE(p.ended);
    // PostScript y runs up: a square at (x, y) points covers rows 150 - (y + 40) * 100/72 ...
    auto px = [](double pt) { return int(pt * 100 / 72 + 0.5); };
    const Region regions[] = {
        {"black", px(10) + 3, 150 - px(50) + 3, px(50) - 3, 150 - px(10) - 3, {1, 0, 0, 0}},
        {"red", px(60) + 3, 150 - px(50) + 3, px(100) - 3, 150 - px(10) - 3, {0, 1, 1, 0}},
        {"cyan", px(10) + 3, 150 - px(100) + 3, px(50) - 3, 150 - px(60) - 3, {0, 0, 0, 1}},
        {"grey", px(60) + 3, 150 - px(100) + 3, px(100) - 3, 150 - px(60) - 3, {0.5, 0, 0, 0}},
        {"white", px(110), 0, 200, 150, {0, 0, 0, 0}},
    };
    for (const Region& reg : regions)
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_NEAR(Coverage(p, slot, reg), reg.coverage[slot], 0.07) << reg.name << " slot " << slot;
}

class EndToEnd : public ::testing::TestWithParam<const char*> {
protected:
    TempRoot root;
};

TEST_P(EndToEnd, RenderedPageComesBackAsItsInkPlanes) {
    const std::string database = GetParam();
    root.InstallTable(database == "Modelbase.so" ? "mvx_1740.tbl" : "mvx_1460.tbl");
    PrintsThePageWithItsInks(root, database);
}

INSTANTIATE_TEST_SUITE_P(BothModels, EndToEnd, ::testing::Values("Modelbase.so", "ModelbaseAlt.so"));

// The same page with the model's planes set to each error-diffusion method: the model's
// description with its plane lines rewritten, through the table generator.
struct DiffusionMode {
    const char* name;
    const char* planeTail;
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
        text << (at == std::string::npos ? line : line.substr(0, at) + GetParam().planeTail) << "\n";
    }
    ASSERT_GT(planes, 0);
    text << "history 2200 flat\nweights 2300 flat\n";
    const auto description = root.Root() / "model.txt";
    std::ofstream(description) << text.str();
    const std::string cmd = (BinDir() / "Mktable").string() + " " + description.string() + " " +
                            (root.DriverHost() / "mvx_1740.tbl").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    PrintsThePageWithItsInks(root, "Modelbase.so");
}

INSTANTIATE_TEST_SUITE_P(Methods, DiffusionEndToEnd,
                         ::testing::Values(DiffusionMode{"table", " table 0 type 1 widen 0"},
                                           DiffusionMode{"swapped", " table 0 type 3 widen 0"},
                                           DiffusionMode{"history", " table 2200 type 5 widen 0"},
                                           DiffusionMode{"weights", " table 2300 type 7 widen 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
