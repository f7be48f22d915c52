// Band drawing into a recorded DC: runs of non-blank rows as bottom-up 24-bit DIBs at their page
// lines, white rows never sent, the row buffer's life over a page, and the bands that are
// skipped or fail.
#include "dibbands.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace quintrel::inkjet;

namespace {

struct Call {
    int x, y, cx, cy, sx, sy, scx, scy;
    qp::BITMAPINFOHEADER header;
    std::vector<uint8_t> bits;
    qp::UINT usage;
    qp::DWORD rop;
};

class RecordedDc final : public DibTarget {
public:
    int StretchDIBits(int x, int y, int cx, int cy, int sx, int sy, int scx, int scy, const void* bits,
                      const qp::BITMAPINFO* info, qp::UINT usage, qp::DWORD rop) override {
        const auto* b = static_cast<const uint8_t*>(bits);
        calls.push_back({x, y, cx, cy, sx, sy, scx, scy, info->bmiHeader,
                         std::vector<uint8_t>(b, b + info->bmiHeader.biSizeImage), usage, rop});
        return failFrom >= 0 && static_cast<int>(calls.size()) > failFrom ? kGdiError : cy;
    }
    std::vector<Call> calls;
    int failFrom = -1; // calls after this many fail
};

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kWhiteRgb{255, 255, 255};

// A band of 4-byte R, G, B, x pixels, one colour a line, padded to bytesPerLine.
std::vector<uint8_t> Band(const std::vector<Rgb>& lines, int pixels, int bytesPerLine) {
    std::vector<uint8_t> bytes(lines.size() * static_cast<std::size_t>(bytesPerLine), 0x77);
    for (std::size_t l = 0; l < lines.size(); ++l)
        // A line narrower than its pixels holds only the pixels that fit.
        for (int x = 0; x < pixels && (x + 1) * 4 <= bytesPerLine; ++x) {
            uint8_t* p =
                bytes.data() + l * static_cast<std::size_t>(bytesPerLine) + static_cast<std::size_t>(x) * 4;
            p[0] = lines[l][0];
            p[1] = lines[l][1];
            p[2] = lines[l][2];
            p[3] = 0;
        }
    return bytes;
}

RenderPageInfo Page(int pixels, int height, int bytesPerLine, int bandLines) {
    RenderPageInfo page{};
    page.colorOrganisation = 3;
    page.bitsPerComponent = 8;
    page.pixelsPerLine = pixels;
    page.pageHeight = height;
    page.bytesPerLine = bytesPerLine;
    page.bandBufferLines = bandLines;
    return page;
}

RenderBandInfo BandInfo(std::vector<uint8_t>& bytes, int first, int lines) {
    RenderBandInfo band{};
    band.raster = bytes.empty() ? nullptr : bytes.data();
    band.byteCount = static_cast<int32_t>(bytes.size());
    band.firstLine = first;
    band.lineCount = lines;
    return band;
}

// A DIB row of one colour: B, G, R per pixel, white filler up to the row size.
std::vector<uint8_t> DibRow(Rgb c, int pixels) {
    std::vector<uint8_t> row(DibRowSize(pixels), 255);
    for (int x = 0; x < pixels; ++x) {
        row[static_cast<std::size_t>(x) * 3] = c[2];
        row[static_cast<std::size_t>(x) * 3 + 1] = c[1];
        row[static_cast<std::size_t>(x) * 3 + 2] = c[0];
    }
    return row;
}

} // namespace

TEST(DibBands, RowSizeIsThreeBytesAPixelInWholeWords) {
    const std::pair<int, std::size_t> cases[] = {{1, 4}, {3, 12}, {4, 12}, {5, 16}, {600, 1800}, {0, 0}};
    for (auto [pixels, size] : cases)
        EXPECT_EQ(DibRowSize(pixels), size) << pixels;
}

TEST(DibBands, TwoRunsOfRowsBecomeTwoBottomUpDibsAtTheirPageLines) {
    const Rgb red{200, 10, 20}, green{5, 180, 7}, blue{1, 2, 250}, grey{255, 255, 254};
    const int pixels = 3, bytesPerLine = 16;
    const RenderPageInfo page = Page(pixels, 12, bytesPerLine, 6);
    DibBandWriter writer;
    RecordedDc dc;
    // Band 1 (lines 0..5): a run of two, then a run that goes on to the band's end.
    auto first = Band({kWhiteRgb, red, green, kWhiteRgb, kWhiteRgb, grey}, pixels, bytesPerLine);
    ASSERT_EQ(writer.Send(page, BandInfo(first, 0, 6), dc), BandResult::Sent);
    // Band 2 (lines 6..11): a run of one between white lines.
    auto second = Band({kWhiteRgb, kWhiteRgb, kWhiteRgb, blue, kWhiteRgb, kWhiteRgb}, pixels, bytesPerLine);
    ASSERT_EQ(writer.Send(page, BandInfo(second, 6, 6), dc), BandResult::Sent);

    struct Expected {
        int y, rows;
        std::vector<Rgb> bottomUp; // memory order: the run's last page line first
    };
    const Expected expected[] = {{1, 2, {green, red}}, {5, 1, {grey}}, {9, 1, {blue}}};
    ASSERT_EQ(dc.calls.size(), std::size(expected));
    for (std::size_t i = 0; i < dc.calls.size(); ++i) {
        const Call& c = dc.calls[i];
        const Expected& e = expected[i];
        EXPECT_EQ((std::array{c.x, c.y, c.cx, c.cy, c.sx, c.sy, c.scx, c.scy}),
                  (std::array{0, e.y, pixels, e.rows, 0, 0, pixels, e.rows}))
            << i;
        EXPECT_EQ(c.header.biSize, 40u);
        EXPECT_EQ(c.header.biWidth, pixels);
        EXPECT_EQ(c.header.biHeight, e.rows);
        EXPECT_EQ(c.header.biPlanes, 1);
        EXPECT_EQ(c.header.biBitCount, 24);
        EXPECT_EQ(c.header.biCompression, qp::BI_RGB);
        EXPECT_EQ(c.header.biSizeImage, static_cast<qp::DWORD>(e.rows) * 12u);
        EXPECT_EQ(c.header.biXPelsPerMeter, 23617);
        EXPECT_EQ(c.header.biYPelsPerMeter, 23617);
        EXPECT_EQ(c.header.biClrUsed, 0u);
        EXPECT_EQ(c.header.biClrImportant, 0u);
        EXPECT_EQ(c.usage, qp::DIB_RGB_COLORS);
        EXPECT_EQ(c.rop, qp::SRCCOPY);
        std::vector<uint8_t> bits;
        for (const Rgb& rgb : e.bottomUp) {
            const auto row = DibRow(rgb, pixels);
            bits.insert(bits.end(), row.begin(), row.end());
        }
        EXPECT_EQ(c.bits, bits) << i;
    }
    EXPECT_EQ(writer.BufferRows(), 0u) << "the page's last band frees the row buffer";
}

TEST(DibBands, WhiteNullAndNarrowBandsDrawNothing) {
    struct Case {
        const char* label;
        int bytesPerLine;
        bool nullRaster;
        std::vector<Rgb> lines;
        BandResult result;
    };
    const Case cases[] = {
        {"all white", 8, false, {kWhiteRgb, kWhiteRgb, kWhiteRgb}, BandResult::Sent},
        {"null raster", 8, true, {kWhiteRgb, kWhiteRgb, kWhiteRgb}, BandResult::Sent},
        {"lines narrower than their pixels",
         7,
         false,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         BandResult::Skipped},
    };
    for (const Case& c : cases) {
        const RenderPageInfo page = Page(2, 6, c.bytesPerLine, 3);
        std::vector<uint8_t> bytes = c.nullRaster ? std::vector<uint8_t>{} : Band(c.lines, 2, c.bytesPerLine);
        DibBandWriter writer;
        RecordedDc dc;
        EXPECT_EQ(writer.Send(page, BandInfo(bytes, 0, 3), dc), c.result) << c.label;
        EXPECT_TRUE(dc.calls.empty()) << c.label;
    }
}

TEST(DibBands, OnePixelPagesUseFourByteRows) {
    const RenderPageInfo page = Page(1, 1, 4, 1);
    auto bytes = Band({{10, 20, 30}}, 1, 4);
    DibBandWriter writer;
    RecordedDc dc;
    ASSERT_EQ(writer.Send(page, BandInfo(bytes, 0, 1), dc), BandResult::Sent);
    ASSERT_EQ(dc.calls.size(), 1u);
    EXPECT_EQ(dc.calls[0].bits, (std::vector<uint8_t>{30, 20, 10, 255}));
}

TEST(DibBands, ABandLongerThanAnnouncedOrShorterThanItsBytesStaysInBounds) {
    const Rgb black{0, 0, 0};
    // The page announces 2-line bands; the band brings 4 lines: the buffer grows to hold them.
    const RenderPageInfo page = Page(2, 10, 8, 2);
    auto bytes = Band({black, black, black, black}, 2, 8);
    DibBandWriter writer;
    RecordedDc dc;
    ASSERT_EQ(writer.Send(page, BandInfo(bytes, 0, 4), dc), BandResult::Sent);
    ASSERT_EQ(dc.calls.size(), 1u);
    EXPECT_EQ(dc.calls[0].cy, 4);
    EXPECT_GE(writer.BufferRows(), 4u);
    // A band whose bytes hold fewer lines than its line count draws only the lines it holds.
    RenderBandInfo shortBand = BandInfo(bytes, 4, 4);
    shortBand.byteCount = 2 * 8 + 3;
    ASSERT_EQ(writer.Send(page, shortBand, dc), BandResult::Sent);
    ASSERT_EQ(dc.calls.size(), 2u);
    EXPECT_EQ(dc.calls[1].y, 4);
    EXPECT_EQ(dc.calls[1].cy, 2);
}

TEST(DibBands, AFailedDrawStopsTheBand) {
    const Rgb black{0, 0, 0};
    const RenderPageInfo page = Page(2, 5, 8, 5);
    auto bytes = Band({black, kWhiteRgb, black, kWhiteRgb, black}, 2, 8);
    DibBandWriter writer;
    RecordedDc dc;
    dc.failFrom = 1;
    EXPECT_EQ(writer.Send(page, BandInfo(bytes, 0, 5), dc), BandResult::DrawFailed);
    EXPECT_EQ(dc.calls.size(), 2u) << "no run is sent after the failing one";
    EXPECT_EQ(writer.BufferRows(), 0u) << "the page's last band frees the buffer on failure too";
}
