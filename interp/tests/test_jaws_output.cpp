// Output modes of the built interpreter library: host bands (chunky and planar),
// TIFF files, PDF files and PDF input.
#include "fixtures.h"
#include "recording_host.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <tiffio.h>

using namespace jaws::test;

namespace {

// A cyan square of 100 x 50 points with its lower-left corner at (100, 200) on Letter.
constexpr char kCyanSquare[] = "0 0 0 setrgbcolor 1 0 0 0 setcmykcolor 100 200 100 50 rectfill showpage\n";

// Checks the band sequence rules of one page sequence and returns the whole page per plate.
std::vector<std::vector<uint8_t>> Pages(const Host& h, int height) {
    std::vector<std::vector<uint8_t>> planes;
    // The line where the next band must start. Bands 0-100 and 100-200 pass because `end` is
    // exclusive and equals the following `first`; a gap or an overlap shows up as a mismatch.
    int next = 0;
    for (const auto& b : h.bands) {
        EXPECT_EQ(b.first, b.band.firstLine);
        EXPECT_EQ(b.end, b.band.firstLine + b.band.lineCount);
        // Rows carry no padding beyond `bytesPerLine`. The callers index the joined buffer as row
        // times `bytesPerLine`, so a band with extra bytes would shift every row after it.
        EXPECT_EQ(b.band.byteCount, b.band.lineCount * b.page.bytesPerLine);
        EXPECT_EQ(b.page.pageHeight, height);
        if (b.first == 0)
            planes.emplace_back(), next = 0;
        EXPECT_EQ(b.first, next) << "bands are contiguous";
        next = b.end;
        planes.back().insert(planes.back().end(), b.bytes.begin(), b.bytes.end());
    }
    // The host sets this flag itself, so the check covers the order of its callbacks and not only
    // the bands it recorded.
    EXPECT_FALSE(h.bandWithoutGeometry);
    return planes;
}

// Page row of a point y (from the bottom) at 72 dpi on Letter.
int Row(int y) {
    // PostScript counts y upwards and the bands run from the top down. Point 0 lands on row 791,
    // point 791 on row 0, and point 225 on row 566.
    return 792 - 1 - y;
}

// One chunky layout. `setup` is PostScript that runs after the output device is chosen and before
// the square is drawn, so it can change the colour model or the transforms. The other fields are
// the values expected back from the host.
struct ChunkyCase {
    const char* name;
    const char* setup;
    int colorOrganisation, bytesPerPixel;
    bool negative, mirror;
};
// googletest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it, a failure would print the raw bytes of the parameter.
void PrintTo(const ChunkyCase& c, std::ostream* os) {
    *os << c.name;
}

class HostBandsChunky : public ::testing::TestWithParam<ChunkyCase> {};

TEST_P(HostBandsChunky, DeliversTheSquare) {
    const ChunkyCase& c = GetParam();
    // Declared before the host in each test, so it is destroyed after it. Keep that order, because
    // the host's jobs may use files in this folder.
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The device line must come first: the case's own setup then adjusts a device already in
    // place, and the square is drawn last under the final settings.
    std::string job =
        std::string("<</OutputDevice (prband;roll;bits=32;dpi=72)>> setpagedevice\n") + c.setup + kCyanSquare;
    ASSERT_EQ(h.Job(job), 0) << h.text;
    ASSERT_FALSE(h.bands.empty()) << h.text;
    auto planes = Pages(h, 792);
    // All inks of a pixel lie next to each other, so the whole page is one buffer. The assertion
    // also protects the `planes[0]` access in the lambda below.
    ASSERT_EQ(planes.size(), 1u);
    // This refers into the recorded bands, so no further job may run on this host while `page` or
    // the `pixel` lambda is in use.
    const auto& page = h.bands.front().page;
    EXPECT_EQ(page.colorOrganisation, c.colorOrganisation);
    EXPECT_EQ(page.planeMode, 0);
    EXPECT_EQ(page.pixelsPerLine, 612);
    EXPECT_EQ(page.bytesPerLine, 612 * c.bytesPerPixel);
    EXPECT_EQ(page.plateTable, nullptr);
    EXPECT_EQ(h.Pages(), 1);
    // Writing `i + 1 < size` leaves out the final band without subtracting from an unsigned size.
    // The bands before it must not claim to end the page.
    for (size_t i = 0; i + 1 < h.bands.size(); ++i)
        EXPECT_EQ(h.bands[i].band.lastBand, 0);

    // Maps a point in job coordinates to its first byte. With four bytes per pixel, (150, 225) is
    // row 566 at 2448 bytes plus 150 x 4, which is offset 1386168. When mirrored, column 150
    // becomes 461, a place the unmirrored square does not cover.
    auto pixel = [&](int x, int y) {
        int col = c.mirror ? 611 - x : x;
        return &planes[0][size_t(Row(y)) * size_t(page.bytesPerLine) + size_t(col) * size_t(c.bytesPerPixel)];
    };
    // Bytes count ink, so 255 is full coverage. A negative page swaps the two ends, and the blank
    // area then reads 255.
    uint8_t none = c.negative ? 255 : 0, full = c.negative ? 0 : 255;
    // The square spans x 100 to 200 and y 200 to 250, so (150, 225) is its centre and (50, 50)
    // lies well outside. Sampling away from the edges keeps rounding of the edges out of the test.
    const uint8_t *in = pixel(150, 225), *out = pixel(50, 50);
    if (c.bytesPerPixel == 4) {
        // Cyan is the first byte of the pixel. The black set by `setrgbcolor` earlier in the job
        // must leave no trace, since the later `setcmykcolor` replaces it.
        EXPECT_EQ(in[0], full);
        EXPECT_EQ(in[1], none);
        EXPECT_EQ(in[2], none);
        EXPECT_EQ(in[3], none);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out[k], none);
    } else {
        // Gray ink of full cyan: 0.30 x 255.
        EXPECT_NEAR(in[0], c.negative ? 255 - 77 : 77, 2);
        EXPECT_EQ(out[0], none);
    }
}

// The last argument turns each case name into the test's suffix. googletest accepts only letters,
// digits and underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostBandsChunky,
    ::testing::Values(
        ChunkyCase{"cmyk", "", 3, 4, false, false},
        ChunkyCase{"gray", "<</ProcessColorModel /DeviceGray>> setpagedevice\n", 0, 1, false, false},
        ChunkyCase{"negative_mirror", "<</NegativePrint true /MirrorPrint true>> setpagedevice\n", 3, 4, true,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Black fills the whole page, so the very first byte is already inked. It has to be 255, as gray
// bands hold ink and not brightness; in the gray TIFF files below, black is 0.
TEST(HostBandsChunky, GrayTextIsFullInk) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(h.Job("<</OutputDevice (prband;bits=8;dpi=72)>> setpagedevice 0 setgray 0 0 612 792 rectfill "
                    "showpage\n"),
              0);
    ASSERT_FALSE(h.bands.empty());
    EXPECT_EQ(h.bands[0].page.colorOrganisation, 0);
    EXPECT_EQ(h.bands[0].bytes[0], 255);
}

// The budget is in bytes: 244800 / (612 x 4) gives exactly 100 lines per band, which the reported
// buffer height must match.
TEST(HostBands, SmallBudgetGivesManyBands) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(
        h.Job(std::string("<</OutputDevice (prband;bits=32;dpi=72;totalsize=244800)>> setpagedevice\n") +
              kCyanSquare),
        0);
    // Called only for the checks inside it; the joined page is not needed here.
    Pages(h, 792);
    ASSERT_EQ(h.bands.size(), 8u); // 100 lines of 2448 bytes each; 792 = 7 x 100 + 92
    EXPECT_EQ(h.bands[0].page.bandBufferLines, 100);
    EXPECT_EQ(h.bands.back().band.lineCount, 92);
    EXPECT_EQ(h.Pages(), 1);
}

// One separated layout. `start` is the name given to the host at start-up, and `setup` is
// PostScript run ahead of the square. `plates` gives both the expected names and their order, and
// `bytesPerPixel` applies to each plate on its own.
struct PlanarCase {
    const char* name;
    const char* start;
    const char* setup;
    std::vector<std::string> plates;
    int bytesPerPixel;
};
void PrintTo(const PlanarCase& c, std::ostream* os) {
    *os << c.name;
}

class HostBandsPlanar : public ::testing::TestWithParam<PlanarCase> {};

// Checks that plates arrive one after another, each as a full page of bands, in the order of the
// name table handed over with every band.
TEST_P(HostBandsPlanar, PlatesInTableOrder) {
    const PlanarCase& c = GetParam();
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start(c.start), 0);
    ASSERT_EQ(h.Job(std::string(c.setup) + kCyanSquare), 0) << h.text;
    auto planes = Pages(h, 792);
    // Has to be an assertion, because the final loop uses the index of a plane to look up
    // `c.plates`.
    ASSERT_EQ(planes.size(), c.plates.size()) << h.text;
    std::vector<std::string> seen;
    for (const auto& b : h.bands) {
        // Takes the name from the first band of each plate only, so `seen` gets one entry per
        // plate however many bands the plate is split into.
        if (b.first == 0)
            seen.push_back(b.plate);
        EXPECT_EQ(b.page.planeMode, 2);
        EXPECT_EQ(b.page.bytesPerLine, 612 * c.bytesPerPixel);
        // Stops the test before the two lines below dereference the table.
        ASSERT_NE(b.page.plateTable, nullptr);
        EXPECT_EQ(b.page.plateTable->count, int(c.plates.size()));
        EXPECT_EQ(std::string(b.page.plateTable->names[0]), c.plates[0]);
    }
    EXPECT_EQ(seen, c.plates);
    EXPECT_EQ(h.Pages(), 1) << "the last-band flag comes once per page";
    // A zero byte means no ink, so a single non-zero byte shows that the plate was drawn on.
    // Scanning all bytes also suits the four-byte case, where the test need not know which byte
    // carries the ink.
    for (size_t p = 0; p < planes.size(); ++p) {
        bool any = false;
        for (uint8_t v : planes[p])
            any = any || v != 0;
        // The square is pure cyan, so Black, Magenta and Yellow must stay blank. In the gray case
        // the one plate carries the converted colour.
        bool inked = c.plates[p] == "Cyan" || c.plates[p] == "Gray";
        EXPECT_EQ(any, inked) << c.plates[p];
    }
}

// The first two cases share a start-up name and differ only in colour model, while the third picks
// the separated device in its setup. Black is expected first, not last as in the usual CMYK order.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostBandsPlanar,
    ::testing::Values(
        PlanarCase{"cmyk",
                   "MCZOBZAB",
                   "<</ProcessColorModel /DeviceCMYK>> setpagedevice\n",
                   {"Black", "Cyan", "Magenta", "Yellow"},
                   1},
        PlanarCase{"gray", "MCZOBZAB", "<</ProcessColorModel /DeviceGray>> setpagedevice\n", {"Gray"}, 1},
        PlanarCase{"bits32",
                   "prinit",
                   "<</OutputDevice (prbandsep;bits=32;dpi=72)>> setpagedevice\n",
                   {"Black", "Cyan", "Magenta", "Yellow"},
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// TIFF files

struct TiffInfo {
    // The widths matter: `TIFFGetField` is variadic and writes through the pointer without a type
    // check. Width and height need 32 bits and the other tags 16. The zeros remain when a tag is
    // absent, so the comparison in the test then fails.
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, photometric = 0, compression = 0;
};

bool ReadTiff(const std::string& path, TiffInfo& info) {
    // This setting belongs to the whole process, so libtiff warnings stay off for later tests too.
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &info.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &info.height);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &info.samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &info.photometric);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &info.compression);
    TIFFClose(t);
    return true;
}

// `bits` and `format` go into the device string, and the rest is what the file's tags must say: 8,
// 24 and 32 bits give 1, 3 and 4 samples per pixel.
struct TiffCase {
    const char* name;
    int bits;
    const char* format;
    uint16_t samples, photometric, compression;
};
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

class TiffFiles : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffFiles, OneFilePerPageFromZero) {
    const TiffCase& c = GetParam();
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("%os%LIB/tiffinit.ps"), 0);
    // `%d` is replaced by the page number, counted from 0, so three pages give out0, out1 and
    // out2.
    std::string pattern = wf / "out%d.TIF";
    std::string job = "<< /OutputDevice (fileband;roll;dpi=144;bits=" + std::to_string(c.bits) +
                      ";totalsize=6000000;format=" + c.format + ";filename=" + pattern +
                      ") /HWResolution [144 144] /PageSize [200 100] >> setpagedevice\n" +
                      "1 0 0 0 setcmykcolor 0 0 50 50 rectfill showpage showpage showpage\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    // Only the first page has a mark; the two blank ones must still produce files. At 144 dpi a
    // point is two pixels, so a 200 x 100 point page becomes 400 x 200.
    for (int page = 0; page < 3; ++page) {
        TiffInfo info;
        ASSERT_TRUE(ReadTiff(wf / ("out" + std::to_string(page) + ".TIF"), info)) << page << h.text;
        EXPECT_EQ(info.width, 400u);
        EXPECT_EQ(info.height, 200u);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.photometric, c.photometric);
        EXPECT_EQ(info.compression, c.compression);
    }
    EXPECT_FALSE(fs::exists(wf / "out3.TIF"));
    // Pages written to files must not also reach the host as bands.
    EXPECT_EQ(h.bands.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffFiles,
    ::testing::Values(TiffCase{"gray", 8, "tiff", 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
                      TiffCase{"rgb_lzw", 24, "tifflzw", 3, PHOTOMETRIC_RGB, COMPRESSION_LZW},
                      TiffCase{"cmyk", 32, "tiff", 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

// Two rules of the file name within one job: only `%d` is substituted, so `%b` stays as typed, and
// a second name is reported and dropped. The second page therefore becomes number 1 of the first
// pattern.
TEST(TiffFiles, NamePatternAndFirstNameWins) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("%os%LIB/tiffinit.ps"), 0);
    std::string job = "<< /OutputDevice (fileband;bits=8;filename=" + (wf / "a%b_%d.tif") +
                      ") >> setpagedevice showpage\n"
                      "<< /OutputDevice (fileband;bits=8;filename=" +
                      (wf / "other%d.tif") + ") >> setpagedevice showpage\n";
    ASSERT_EQ(h.Job(job), 0);
    TiffInfo info;
    EXPECT_TRUE(ReadTiff(wf / "a%b_0.tif", info)) << h.text;
    EXPECT_TRUE(ReadTiff(wf / "a%b_1.tif", info)) << h.text;
    EXPECT_FALSE(fs::exists(wf / "other0.tif"));
    EXPECT_NE(h.text.find("ignored"), std::string::npos);
    // The next job numbers its pages from 0 again; no raw page is left behind.
    ASSERT_EQ(h.Job("<< /OutputDevice (fileband;bits=24;filename=" + (wf / "next%d.tif") +
                    ") >> setpagedevice showpage\n"),
              0);
    EXPECT_TRUE(ReadTiff(wf / "next0.tif", info));
}

// At 72 dpi the page is 10 x 10 pixels with black in columns 0 and 1. Negating gives 255 there and
// 0 elsewhere, and mirroring moves the 255s to columns 8 and 9.
TEST(TiffFiles, NegativeAndMirrorChangeThePixels) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("%os%LIB/tiffinit.ps"), 0);
    ASSERT_EQ(h.Job("<< /OutputDevice (fileband;bits=8;dpi=72;filename=" + (wf / "n%d.tif") +
                    ") /PageSize [10 10] /NegativePrint true /MirrorPrint true >> setpagedevice "
                    "0 setgray 0 0 2 10 rectfill showpage\n"),
              0);
    TIFF* t = TIFFOpen((wf / "n0.tif").c_str(), "r");
    ASSERT_NE(t, nullptr) << h.text;
    std::vector<uint8_t> row(10);
    // Row 5 is read directly, without the rows above it. libtiff permits this for uncompressed
    // data; LZW needs the in-order loop used in the transform test below.
    TIFFReadScanline(t, row.data(), 5, 0);
    TIFFClose(t);
    // Black on the left, negated (white) and mirrored (to the right).
    EXPECT_EQ(row[9], 255);
    EXPECT_EQ(row[0], 0);
}

// Strips stay small on both routes (Ghostscript's TIFF device, and the raw page rewritten for a
// mirror): strips the size of the whole band budget made each page's write cost more than its
// rendering.
TEST(TiffFiles, StripsStayUnderTheCapOnBothRoutes) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("%os%LIB/tiffinit.ps"), 0);
    // 300 dpi, 8.5 x 2 inches, CMYK: 10200-byte rows, 6 MB of page.
    std::string page = "0 0 0 1 setcmykcolor 0 0 100 100 rectfill showpage\n";
    // The mirror request between the two pages sends only the second one through the raw route, so
    // s0 and s1 come from different writers under the same budget.
    ASSERT_EQ(h.Job("<< /OutputDevice (fileband;dpi=300;bits=32;totalsize=6000000;format=tiff;filename=" +
                    (wf / "s%d.tif") + ") /PageSize [612 144] >> setpagedevice " + page +
                    "<< /MirrorPrint true >> setpagedevice " + page),
              0)
        << h.text;
    for (int p = 0; p < 2; ++p) {
        // Adds the route to each failure message in this round, since the checks themselves are
        // the same for both files.
        SCOPED_TRACE(p == 0 ? "Ghostscript's device" : "raw page and libtiff");
        TIFF* t = TIFFOpen((wf / ("s" + std::to_string(p) + ".tif")).c_str(), "r");
        ASSERT_NE(t, nullptr) << h.text;
        uint32_t rows = 0, height = 0;
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        const tmsize_t rowBytes = TIFFScanlineSize(t);
        // 612 points at 300 dpi are 2550 pixels, and 144 points are 600 rows.
        EXPECT_EQ(rowBytes, 2550 * 4);
        EXPECT_EQ(height, 600u);
        EXPECT_GT(rows, 1u) << "many rows to a strip";
        // The cap allows 25 rows here: 25 x 10200 is 255000, below 262144, while 26 rows would
        // take 265200. A strip filling the 6000000-byte budget would hold 588 rows.
        EXPECT_LE(static_cast<long long>(rows) * rowBytes, 256 * 1024);
        TIFFClose(t);
    }
}

// Pages with and without a byte transform in one job: each takes its own route (Ghostscript's
// TIFF device, or the raw page and libtiff) and the numbering runs on across them, in page order.
TEST(TiffFiles, TransformsSwitchedWithinAJobKeepThePageOrder) {
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("%os%LIB/tiffinit.ps"), 0);
    std::string page = "0 setgray 0 0 2 10 rectfill showpage\n";
    // A transform stays on until it is switched off, so each one is set back to false before the
    // next page that should not have it. No page gets both at once.
    ASSERT_EQ(h.Job("<< /OutputDevice (fileband;bits=8;dpi=72;format=tifflzw;filename=" + (wf / "m%d.tif") +
                    ") /PageSize [10 10] >> setpagedevice " + page +
                    "<< /NegativePrint true >> setpagedevice " + page +
                    "<< /NegativePrint false >> setpagedevice " + "<< /MirrorPrint true >> setpagedevice " +
                    page + "<< /MirrorPrint false >> setpagedevice " + page),
              0)
        << h.text;
    // The two black columns on the left: plain, negated, mirrored, plain.
    const std::pair<int, int> edges[] = {{0, 255}, {255, 0}, {255, 0}, {0, 255}};
    // Pages 1 and 2 expect the same pair for different reasons: negating turns the black left edge
    // into 255, while mirroring brings the white right edge over to the left.
    for (int p = 0; p < 4; ++p) {
        TIFF* t = TIFFOpen((wf / ("m" + std::to_string(p) + ".tif")).c_str(), "r");
        ASSERT_NE(t, nullptr) << p << h.text;
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        EXPECT_EQ(compression, COMPRESSION_LZW) << p;
        std::vector<uint8_t> row(10);
        for (uint32_t y = 0; y <= 5; ++y) // LZW strips are read in order
            TIFFReadScanline(t, row.data(), y, 0);
        TIFFClose(t);
        EXPECT_EQ(row[0], edges[p].first) << p;
        EXPECT_EQ(row[9], edges[p].second) << p;
    }
    EXPECT_FALSE(fs::exists(wf / "m4.tif"));
    // Nothing but the four pages is left in the folder.
    int files = 0;
    // Counts the TIFF files and also names that begin with a dot, so a hidden work file left in
    // the folder would raise the total above four.
    for (const auto& e : fs::directory_iterator(wf.path()))
        files += e.path().extension() == ".tif" || e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 4);
}

// ---------------------------------------------------------------------------
// PDF files

TEST(PdfFiles, DistillerSetupTranslatedAndFileComplete) {
    // Feeds the writer settings it has to translate or report, then checks that the job still ends
    // in a complete file.
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("ZOBZAB"), 0);
    // The job runs this file inside an open `<< ... >>`, so the key and array it leaves on the
    // stack become one more entry of the parameter dictionary.
    WriteFile(wf / "FONTS.FLS", "/AlwaysEmbed [ /Courier ]\n");
    std::string job = "<< /AutoRotatePages true /ColorConversionStrategy /UseDeviceDependentColor "
                      "/MonoImageFilter /DCTEncode /MonoImageDict << /QFactor 0.5 >> "
                      "/ColorImageDict systemdict /distillerstuff get /JpegHiCompression get "
                      "/GrayImageDict systemdict /distillerstuff get /JpegLoCompression get " +
                      PsString("%os%" + (wf / "FONTS.FLS")) + " run >> setdistillerparams\n" +
                      "/setdistillerparams {pop} bind def\n" + PsString("%os%" + (wf / "Report.PDF")) +
                      " distsetfilename\n" +
                      "1 0 0 0 setcmykcolor 10 10 100 100 rectfill showpage 20 20 30 30 rectfill showpage\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    std::string pdf = ReadHostFile(wf / "Report.PDF");
    ASSERT_FALSE(pdf.empty()) << h.text;
    // The end marker is written last, so finding it shows that the file was already finished when
    // `Job` returned, with the host still running.
    EXPECT_NE(pdf.rfind("%%EOF"), std::string::npos);
    EXPECT_EQ(PdfPages(wf / "Report.PDF"), 2);
    // The unusual settings must each be named in the job's text, yet the word Error must not
    // appear: they are notices and do not stop the job.
    EXPECT_NE(h.text.find("AutoRotatePages"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("UseDeviceDependentColor"), std::string::npos);
    EXPECT_NE(h.text.find("DCTEncode"), std::string::npos);
    EXPECT_EQ(h.text.find("Error"), std::string::npos) << h.text;
    // A second job writes a second file; the first stays as it is.
    ASSERT_EQ(h.Job(PsString(wf / "Second.pdf") + " distsetfilename showpage\n"), 0);
    EXPECT_EQ(PdfPages(wf / "Second.pdf"), 1);
    // Compared byte by byte with the copy read earlier, so reopening the first file or appending
    // to it would be noticed.
    EXPECT_EQ(ReadHostFile(wf / "Report.PDF"), pdf);
}

// The distilled page keeps its size and its content's place whatever the job resolution:
// the resolution is the raster density of the PDF writer, never a scale of the page.
struct DistillCase {
    // One resolution and page size. `width` and `height` are the expected media box in points,
    // which is why the Letter cases share the same numbers at all resolutions.
    const char* name;
    int dpi;
    const char* pageSize; // the device's page size line, or a job's own size
    int width, height;
};
void PrintTo(const DistillCase& c, std::ostream* os) {
    *os << c.name;
}

class PdfResolution : public ::testing::TestWithParam<DistillCase> {};

TEST_P(PdfResolution, PageSizeAndPlacementKept) {
    const DistillCase& c = GetParam();
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("ZOBZAB"), 0);
    const std::string file = wf / "Out.PDF";
    // The job sets this resolution before it redefines `setpagedevice`. From then on the wrapper
    // strips the resolution and colour model from each request and calls the real operator only if
    // other keys remain, so the page size lines still take effect.
    const std::string res = std::to_string(c.dpi);
    // The PDF device's locked page device, as its set-up text has it, then the job.
    std::string job = PsString("%os%" + file) +
                      " distsetfilename\n"
                      "<</ProcessColorModel /DeviceCMYK>> setpagedevice\n"
                      "<< /HWResolution [" +
                      res + " " + res +
                      "] >> setpagedevice\n"
                      "<</NegativePrint false /MirrorPrint false >> setpagedevice\n"
                      "/CHsetpagedevice {systemdict /setpagedevice get exec} def\n"
                      "/setpagedevice {dup /HWResolution undef dup /ProcessColorModel undef dup length 0 gt "
                      "{CHsetpagedevice}{pop}ifelse} def\n" +
                      std::string(c.pageSize) +
                      "0 setgray 100 100 200 200 rectfill showpage\n"
                      "0 setgray 50 60 10 20 rectfill showpage\n";
    ASSERT_EQ(h.Job(job), 0) << h.text;
    ASSERT_EQ(PdfPages(file), 2) << h.text;
    // Needs `pdfinfo` on the path. It prints the boxes page by page, and its error output is
    // dropped so that only the report is parsed.
    std::string info = Shell("pdfinfo -f 1 -l 2 -box '" + file + "' 2>/dev/null");
    for (int page = 1; page <= 2; ++page) {
        // The four spaces match the tool's padding of the page number to a fixed width, so this
        // text fits one-digit pages only.
        const std::string head = "Page    " + std::to_string(page) + " MediaBox:";
        size_t at = info.find(head);
        ASSERT_NE(at, std::string::npos) << info;
        double box[4] = {};
        ASSERT_EQ(std::sscanf(info.c_str() + at + head.size(), "%lf %lf %lf %lf", &box[0], &box[1], &box[2],
                              &box[3]),
                  4);
        EXPECT_EQ(box[0], 0) << info;
        EXPECT_EQ(box[1], 0) << info;
        EXPECT_EQ(box[2], c.width) << info;
        EXPECT_EQ(box[3], c.height) << info;
    }
    // Ghostscript's bounding box of each page's marks, in points.
    std::string boxes = Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox '" + file + "' 2>&1");
    // Gets one entry per page. The bbox device reports on the error stream, hence the `2>&1` in
    // the command above.
    std::vector<std::array<double, 4>> found;
    // The step at the end of each round moves past the match just used; without it, `find` would
    // return the same position forever.
    for (size_t at = 0; (at = boxes.find("%%HiResBoundingBox:", at)) != std::string::npos; ++at) {
        std::array<double, 4> b{};
        // In a scan format `%%` stands for one percent sign, so four are needed to match the two
        // in the text. If a number cannot be read, its zero stays and fails the edge check, where
        // the smallest expected value is 50.
        std::sscanf(boxes.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &b[0], &b[1], &b[2], &b[3]);
        found.push_back(b);
    }
    ASSERT_EQ(found.size(), 2u) << boxes;
    // The device's last page request carries the job resolution, not the PDF writer's.
    float adjusted = 0;
    // Later entries overwrite earlier ones, so the last request of kind 1 counts. With none at all
    // the value stays 0, which matches no case.
    for (const auto& a : h.adjusts) {
        if (a.kind == 1)
            adjusted = a.record.xResolution;
    }
    EXPECT_EQ(adjusted, float(c.dpi));
    // Left, bottom, right and top, worked out from the `rectfill` operands: 50 60 10 20 ends at 60
    // and 80. A page wrongly scaled by 300/72 would put the first edge near 417, far beyond the
    // one-point tolerance.
    const std::array<double, 4> want[] = {{100, 100, 300, 300}, {50, 60, 60, 80}};
    for (size_t p = 0; p < 2; ++p)
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(found[p][k], want[p][k], 1.0) << "page " << p + 1 << " edge " << k << "\n" << boxes;
}

// The A4 case sets Letter first and its own size after, so it also checks that the later request
// wins through the redefined operator.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfResolution,
    ::testing::Values(DistillCase{"Letter72", 72, "<</PageSize [612 792]>> setpagedevice\n", 612, 792},
                      DistillCase{"Letter150", 150, "<</PageSize [612 792]>> setpagedevice\n", 612, 792},
                      DistillCase{"Letter300", 300, "<</PageSize [612 792]>> setpagedevice\n", 612, 792},
                      DistillCase{"Letter600", 600, "<</PageSize [612 792]>> setpagedevice\n", 612, 792},
                      DistillCase{"A4At300", 300,
                                  "<</PageSize [612 792]>> setpagedevice\n"
                                  "<< /PageSize [595 842] >> setpagedevice\n",
                                  595, 842}),
    [](const auto& info) { return std::string(info.param.name); });

// A raster mode after the PDF writer renders at the job resolution, not at the writer's own.
TEST(PdfResolution, RasterModeAfterPdfTakesTheJobResolution) {
    // The raster device string names no dpi, so the 144 set before it must apply: two pixels per
    // point, giving 1224 x 1584.
    WorkFolder wf;
    Host h;
    ASSERT_EQ(h.Start("ZOBZAB"), 0);
    ASSERT_EQ(h.Job("<< /HWResolution [144 144] >> setpagedevice\n"
                    "<</OutputDevice (prband;bits=32)>> setpagedevice showpage\n"),
              0)
        << h.text;
    ASSERT_FALSE(h.bands.empty()) << h.text;
    EXPECT_EQ(h.bands.front().page.pixelsPerLine, 612 * 2);
    EXPECT_EQ(h.bands.back().page.pageHeight, 792 * 2);
}

// ---------------------------------------------------------------------------
// PDF input

TEST(PdfInput, EachPageBandedAtItsSize) {
    WorkFolder wf;
    WriteFile(wf / "two.pdf", MakePdf({{300, 400}, {200, 200}}));
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    ASSERT_EQ(h.Job("<</OutputDevice (prband;bits=32;dpi=72)>> setpagedevice\n" + PsString(wf / "two.pdf") +
                    " PDFrun\n"),
              0)
        << h.text;
    ASSERT_EQ(h.Pages(), 2) << h.text;
    std::vector<int> heights;
    // Picks one height per page, from the band that ends it, however many bands the page took. At
    // 72 dpi the lines equal the points.
    for (const auto& b : h.bands)
        if (b.band.lastBand)
            heights.push_back(b.page.pageHeight);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(heights, (std::vector<int>{400, 200}));
    std::vector<std::pair<float, float>> sizes;
    for (const auto& a : h.adjusts)
        if (a.kind == 1)
            sizes.push_back({a.record.pageWidth, a.record.pageHeight});
    // Searches for the size and does not compare the whole list, so further requests of kind 1,
    // for other sizes, do no harm.
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair<float, float>{300, 400}), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair<float, float>{200, 200}), sizes.end());
}

// One unusable or partly failing PDF. `make` is a function so that the file's content is built
// when the test runs, not while the cases are being registered.
struct BadPdfCase {
    const char* name;
    std::function<std::string()> make;
    const char* expectText;
    int pages; // pages that still render; -1: any
};
void PrintTo(const BadPdfCase& c, std::ostream* os) {
    *os << c.name;
}

class PdfInputFailures : public ::testing::TestWithParam<BadPdfCase> {};

TEST_P(PdfInputFailures, ReportedAndNextJobRenders) {
    const BadPdfCase& c = GetParam();
    WorkFolder wf;
    WriteFile(wf / "bad.pdf", c.make());
    Host h;
    ASSERT_EQ(h.Start("prinit"), 0);
    // The job itself must return 0: a bad PDF is reported in the text and does not count as a
    // failed job.
    EXPECT_EQ(h.Job("<</OutputDevice (prband;bits=32;dpi=72)>> setpagedevice\n" + PsString(wf / "bad.pdf") +
                    " PDFrun\n"),
              0);
    // Both text streams are joined, so the message may arrive on either one.
    EXPECT_NE((h.text + h.text2).find(c.expectText), std::string::npos) << h.text << h.text2;
    if (c.pages >= 0) {
        EXPECT_EQ(h.Pages(), c.pages);
    }
    // Empties the record of the bad job, so that the page count below covers only the new one.
    h.Clear();
    // The square job chooses no output device of its own, so it depends on the session still being
    // usable after the failure.
    ASSERT_EQ(h.Job(kCyanSquare), 0);
    EXPECT_EQ(h.Pages(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfInputFailures,
    ::testing::Values(BadPdfCase{"truncated",
                                 [] {
                                     // Keeping only the first third drops the end of the file,
                                     // where a PDF has its cross-reference table and trailer. How
                                     // many pages can be recovered is left open by the -1.
                                     std::string pdf = MakePdf({{300, 400}, {200, 200}});
                                     return pdf.substr(0, pdf.size() / 3);
                                 },
                                 "**** Error", -1},
                      BadPdfCase{"not_a_pdf", [] { return std::string("this is no PDF at all\n"); },
                                 "**** Error", 0},
                      BadPdfCase{"failing_page",
                                 [] {
                                     // Both pages are expected here, so an error in one page's
                                     // content must neither suppress that page nor end the run
                                     // early.
                                     return MakePdf({{300, 400}, {200, 200}}, {true, false});
                                 },
                                 "Couldn't find named resource", 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
