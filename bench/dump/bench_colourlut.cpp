// Colour lookup speed: every colour of a 256^3 grid of RGB pixels through the dump module's
// tetrahedral lookup (the bare table lookup, and the whole ink kernel of a colour matcher)
// and through LittleCMS's cmsDoTransform, RGB to CMYK at 8 bits, on a table of the same size
// (17 nodes per axis, the same grid values). Prints MPixel/s side by side.
#include "colourmatch.h"
#include "qp/machine.h"
#include "tablewriter.h"

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rows = 256 * 256; // one row of 256 pixels per (r, g)

double Seconds(Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
}

// The machine is shared with other work: each figure is the best of a few runs.
template <class F> double BestOf(int runs, F&& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

std::vector<std::uint8_t> GridRow(int r, int g) {
    std::vector<std::uint8_t> row(256 * 3);
    for (int b = 0; b < 256; ++b) {
        row[3 * std::size_t(b)] = std::uint8_t(r);
        row[3 * std::size_t(b) + 1] = std::uint8_t(g);
        row[3 * std::size_t(b) + 2] = std::uint8_t(b);
    }
    return row;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/bench-colourlut-XXXXXX";
    const std::filesystem::path root = mkdtemp(tmpl);
    qp::SwitchMachineRoot(root);
    std::filesystem::create_directories(root / "drives" / "c" / "drv");

    int channels = 0;
    dmp::tw::GridFn ink;
    dmp::tw::NamedGrid("ink4-ucr", channels, ink);
    // The ink table, as planes of 17^3 bytes.
    const dmp::tw::Bytes section = dmp::tw::ColourSection(-1, {}, 4, ink);
    dmp::ColourTableSet set;
    if (dmp::BuildColourTableSet(set, dmp::TableRole::Ink, 4, {}, section.data(), section.size()) != 0)
        return 1;

    // A matcher over a table file holding the same ink table.
    dmp::tw::TableImage t;
    dmp::tw::ModeRecordSpec r;
    r.key = 1;
    r.A[14] = 1510;
    for (int p = 0; p < 4; ++p)
        r.planes[p] = {0, 2, 1, 0, 0, 0};
    t.Add(8, 1001, dmp::tw::ModeSection(0, {r}));
    t.Add(16, 1510, dmp::tw::ColourSection(0, {}, 4, ink));
    const auto bytes = t.Build();
    std::FILE* f = std::fopen((root / "drives/c/drv/b.tbl").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    PrintModeRecord mode{};
    PmrSet16(mode, PMR_MODE_NUMBER, 1);
    mode.image[PMR_KEY94] = 1;
    PmrSet16(mode, PMR_RGB_CORRECTION, 0);
    std::strcpy(reinterpret_cast<char*>(mode.image + PMR_TABLE_NAME), "b.tbl");
    const std::u16string folder = u"C:\\drv";
    mode.tableFolder = folder.c_str();
    dmp::ColourMatcher* matcher = nullptr;
    if (dmp::CreateColourMatcher(&matcher, &mode) < 0)
        return 1;

    // LittleCMS: a device link RGB -> CMYK whose 17-point CLUT holds the same grid.
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsPipeline* pipe = cmsPipelineAlloc(ctx, 3, 4);
    std::vector<cmsUInt16Number> clut(17 * 17 * 17 * 4);
    for (int i = 0, n = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k) {
                std::uint8_t out[4];
                auto node = [](int v) { return v == 16 ? 255 : 16 * v; };
                ink(node(i), node(j), node(k), out);
                for (int c = 0; c < 4; ++c)
                    clut[std::size_t(n++)] = cmsUInt16Number(out[c] * 257);
            }
    cmsPipelineInsertStage(pipe, cmsAT_BEGIN, cmsStageAllocCLut16bit(ctx, 17, 3, 4, clut.data()));
    cmsHPROFILE link = cmsCreateProfilePlaceholder(ctx);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    cmsSetColorSpace(link, cmsSigRgbData);
    cmsSetPCS(link, cmsSigCmykData);
    cmsWriteTag(link, cmsSigAToB0Tag, pipe);
    cmsHTRANSFORM xf =
        cmsCreateTransformTHR(ctx, link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    if (!xf) {
        std::fprintf(stderr, "LittleCMS transform could not be made\n");
        return 1;
    }

    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(Rows);
    for (int rr = 0; rr < 256; ++rr)
        for (int gg = 0; gg < 256; ++gg)
            rows.push_back(GridRow(rr, gg));
    std::vector<std::uint8_t> out(256 * 4);
    std::uint8_t planes[4][256];
    unsigned sink = 0;
    const double mpix = 256.0 * 256 * 256 / 1e6;

    const double lookup = BestOf(3, [&] {
        for (const auto& row : rows)
            for (int b = 0; b < 256; ++b) {
                const std::size_t p = 3 * std::size_t(b);
                dmp::Interpolate(set, row[p], row[p + 1], row[p + 2], &out[4 * std::size_t(b)]);
                sink += out[4 * std::size_t(b)];
            }
    });

    dmp::ColourSpanRequest req;
    req.format = 3;
    for (int c = 0; c < 4; ++c)
        req.planes[c] = planes[c];
    const double kernel = BestOf(3, [&] {
        for (const auto& row : rows) {
            req.source = row.data();
            dmp::ConvertColourSpan(req, 256, 0, 0, 3, matcher);
            sink += planes[0][7];
        }
    });

    const double lcms = BestOf(3, [&] {
        for (const auto& row : rows) {
            cmsDoTransform(xf, row.data(), out.data(), 256);
            sink += out[5];
        }
    });

    std::printf("colour lookup, 256^3 RGB pixels, 17-node table, 8-bit RGB -> CMYK (best of 3)\n");
    std::printf("  %-38s %8.1f MPixel/s\n", "tetrahedral lookup (table only)", mpix / lookup);
    std::printf("  %-38s %8.1f MPixel/s\n", "ink kernel (inversion+adjust+lookup)", mpix / kernel);
    std::printf("  %-38s %8.1f MPixel/s\n", "LittleCMS cmsDoTransform", mpix / lcms);
    std::printf("  ratio lookup / LittleCMS: %.2fx, kernel / LittleCMS: %.2fx (goal >= 1.5x)\n",
                lcms / lookup, lcms / kernel);
    std::printf("  (checksum %u)\n", sink);
    cmsDeleteTransform(xf);
    cmsCloseProfile(link);
    cmsPipelineFree(pipe);
    cmsDeleteContext(ctx);
    dmp::ReleaseColourMatcher(matcher);
    std::filesystem::remove_all(root);
    return 0;
}
