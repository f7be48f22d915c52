// The worker's pure modules: the OutputDevice grammar, delivery rows, page file names.
#include "../../worker/bands.h"
#include "../../worker/modes.h"
#include "../../worker/tiffout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace jaws::worker;

// Calls the worker's parsing, naming, row conversion and file moving functions directly, without
// starting a worker process. Parsing and row conversion are driven by tables, where each entry is
// one case and its text or name is printed on a mismatch. The tests share no state and can run in
// any order. Only the last one touches the disk, in folders it creates and removes itself.
TEST(OutputDeviceGrammar, KindsOptionsAndDefaults) {
    // Expected results for one device text. When ok is false the columns after it are not
    // compared. Bad options do not fail the parse: bits=12, speed=9 and dpi=-3 together give three
    // warnings, while bits stays 32 and dpi 0.
    struct Case {
        const char* text;
        bool ok;
        Kind kind;
        int bits, model;
        long totalsize;
        bool lzw;
        float dpi;
        const char* filename;
        size_t warnings;
    } cases[] = {
        {"prband;roll;bits=32;totalsize=24000000;dpi=600", true, Kind::Band, 32, 32, 24000000, false, 600, "",
         0},
        {"prbandsep;roll;bits=8;totalsize=6000000", true, Kind::BandSep, 8, 32, 6000000, false, 0, "", 0},
        {"prbandsep;bits=32", true, Kind::BandSep, 32, 32, 6000000, false, 0, "", 0},
        {"fileband;roll;dpi=72;bits=24;format=tifflzw;filename=C:\\out\\p%d.TIF", true, Kind::File, 24, 24,
         6000000, true, 72, "C:\\out\\p%d.TIF", 0},
        {"fileband", true, Kind::File, 24, 24, 6000000, false, 0, "", 0},
        {"distill", true, Kind::Distill, 24, 24, 6000000, false, 0, "", 0},
        {"prband;bits=12;speed=9;dpi=-3", true, Kind::Band, 32, 32, 6000000, false, 0, "", 3},
        {"laser;bits=8", false, Kind::Band, 32, 32, 6000000, false, 0, "", 0},
    };
    for (const auto& c : cases) {
        // A new mode for each case keeps one text's options from showing up as the next one's
        // defaults.
        OutputMode mode;
        ParsedDevice p = ParseOutputDevice(c.text, mode);
        ASSERT_EQ(p.ok, c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(mode.kind, c.kind) << c.text;
        EXPECT_EQ(mode.bits, c.bits) << c.text;
        EXPECT_EQ(mode.model, c.model) << c.text;
        EXPECT_EQ(mode.totalsize, c.totalsize) << c.text;
        EXPECT_EQ(mode.lzw, c.lzw) << c.text;
        EXPECT_EQ(p.dpi, c.dpi) << c.text;
        EXPECT_EQ(p.filename, c.filename) << c.text;
        EXPECT_EQ(p.warnings.size(), c.warnings) << c.text;
    }
}

TEST(PageFileName, LastPercentDIsThePageNumber) {
    EXPECT_EQ(PageFileName("out%d.TIF", 0), "out0.TIF");
    // Only the last %d is replaced, so the earlier one stays in the name as literal text.
    EXPECT_EQ(PageFileName("a%d_%d.tif", 7), "a%d_7.tif");
    // A percent sign without d is ordinary text, which rules out using the name as a printf
    // format.
    EXPECT_EQ(PageFileName("100%_%d.tif", 2), "100%_2.tif");
    // Without %d the name comes back unchanged, so the page number has no effect on it.
    EXPECT_EQ(PageFileName("single.tif", 3), "single.tif");
}

TEST(DeliverRow, ModelsPlatesWindowMirrorNegative) {
    // Two render pixels: pure cyan, then 50% black.
    const uint8_t render[8] = {255, 0, 0, 0, 0, 0, 0, 128};
    // The layout values follow RowLayout's order: outBits, plate, plateBytes, windowWidth, xShift,
    // pageWidth, mirror, negative. Full cyan as gray is (77 * 255 + 128) / 256 = 77, and its
    // negative is 255 - 77 = 178. In window_shifted, column 0 maps to page column -1 and gets no
    // ink, so the page starts at column 1. Only the cmyk case takes the whole-row copy; the others
    // go pixel by pixel.
    struct Case {
        const char* name;
        RowLayout layout;
        std::vector<uint8_t> expect;
    } cases[] = {
        {"cmyk", {32, -1, 1, 2, 0, 2, false, false}, {255, 0, 0, 0, 0, 0, 0, 128}},
        {"gray", {8, -1, 1, 2, 0, 2, false, false}, {77, 128}},
        {"rgb", {24, -1, 1, 2, 0, 2, false, false}, {0, 255, 255, 127, 127, 127}},
        {"mirror", {8, -1, 1, 2, 0, 2, true, false}, {128, 77}},
        {"negative", {8, -1, 1, 2, 0, 2, false, true}, {178, 127}},
        {"plate_cyan", {32, 1, 1, 2, 0, 2, false, false}, {255, 0}},
        {"plate_black_wide", {32, 0, 4, 2, 0, 2, false, false}, {0, 0, 0, 0, 0, 0, 0, 128}},
        {"plate_gray", {32, 4, 1, 2, 0, 2, false, false}, {77, 128}},
        {"window_shifted", {8, -1, 1, 3, 1, 2, false, false}, {0, 77, 128}},
    };
    for (const auto& c : cases) {
        // No expected byte equals 0xEE, so a byte that DeliverRow leaves unwritten fails the
        // comparison. The size must be windowWidth times the bytes per pixel, as DeliverRow gets
        // no buffer length.
        std::vector<uint8_t> out(c.expect.size(), 0xEE);
        DeliverRow(render, out.data(), c.layout);
        EXPECT_EQ(out, c.expect) << c.name;
    }
    std::vector<uint8_t> white(3, 0xEE);
    // RGB is light rather than ink, so no ink comes out as 255 here, where gray or CMYK would give
    // 0.
    RowLayout rgb{24, -1, 1, 1, 0, 2, false, false};
    DeliverRow(nullptr, white.data(), rgb);
    EXPECT_EQ(white, (std::vector<uint8_t>{255, 255, 255})) << "outside the page is no ink";
}

// A finished page reaches its name by a rename, by a copy across file systems, or not at all
// when the name's folder is missing; the copy leaves the source for the caller to delete.
TEST(MoveTiff, RenameCopyOrCannotCreate) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path here = fs::temp_directory_path() / ("jawsmove." + std::to_string(getpid()));
    fs::create_directories(here);
    auto page = [&](const std::string& name) {
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the path is returned.
        std::ofstream(here / name, std::ios::binary) << "page " << name;
        return (here / name).string();
    };
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string a = page("a.tif");
    EXPECT_EQ(MoveTiff(a, (here / "A0.TIF").string()), TiffResult::Ok);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read(here / "A0.TIF"), "page a.tif");

    const std::string b = page("b.tif");
    EXPECT_EQ(MoveTiff(b, (here / "nofolder" / "B0.TIF").string()), TiffResult::CannotCreate);
    // The failed move must leave the source, or the finished page would be lost.
    EXPECT_TRUE(fs::exists(b));

    // /dev/shm is a file system of its own on Linux: the rename fails with EXDEV there.
    std::error_code ec;
    const fs::path other = fs::path("/dev/shm") / ("jawsmove." + std::to_string(getpid()));
    // The cross-device part is skipped where this folder cannot be created; the error_code form
    // reports that without throwing.
    if (fs::create_directories(other, ec) && !ec) {
        const std::string c = page("c.tif");
        EXPECT_EQ(MoveTiff(c, (other / "C0.TIF").string()), TiffResult::Ok);
        // This also shows that the copy kept its source: a missing file reads as an empty string,
        // which would not match.
        EXPECT_EQ(read(other / "C0.TIF"), read(c));
        fs::remove_all(other, ec);
    }
    fs::remove_all(here, ec);
}
