// The DIB resize, byte for byte: which source pixel and row each destination place takes, the
// header and colour table it writes, its refusals, and the run-length decoder's rows and its
// return positions.
#include "dib_resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace dibble;
using qp::BITMAPINFOHEADER;

namespace {

struct Picture {
    BITMAPINFOHEADER header{};
    std::vector<std::uint8_t> bits;
};

// Every pixel's bytes say where it sits: byte b of pixel (x, y) is 16 * y + x + 64 * b (mod 256).
std::uint8_t PixelByte(std::size_t x, std::size_t y, std::size_t b) {
    return std::uint8_t(16 * y + x + 64 * b);
}

Picture Uncompressed(int bits, int width, int height) {
    Picture p;
    p.header.biSize = sizeof(BITMAPINFOHEADER);
    p.header.biWidth = width;
    p.header.biHeight = height;
    p.header.biPlanes = 1;
    p.header.biBitCount = qp::WORD(bits);
    const std::size_t px = std::size_t(bits) / 8;
    const std::size_t stride = Stride(std::size_t(width), px);
    p.bits.assign(stride * std::size_t(height), 0);
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t x = 0; x < std::size_t(width); ++x)
            for (std::size_t b = 0; b < px; ++b)
                p.bits[y * stride + x * px + b] = PixelByte(x, y, b);
    return p;
}

// Room for the header and a 256-entry colour table, and the destination's rows, all zero.
struct Destination {
    std::vector<std::uint8_t> header = std::vector<std::uint8_t>(sizeof(BITMAPINFOHEADER) + 1024 + 16, 0);
    std::vector<std::uint8_t> bits;
    BITMAPINFOHEADER* Header() { return reinterpret_cast<BITMAPINFOHEADER*>(header.data()); }
};

// Source item of destination item k: ceil(k n / m) reducing, floor(k n / m) enlarging.
std::size_t SourceOf(std::size_t k, std::size_t n, std::size_t m) {
    return m <= n ? (k * n + m - 1) / m : k * n / m;
}

TEST(DibResize, EachDestinationPixelTakesTheSourcePixelOfTheRule) {
    struct Case {
        int bits, width, height, newWidth, newHeight;
    };
    const Case cases[] = {
        {8, 100, 1, 50, 1}, {8, 3, 1, 2, 1},    {8, 2, 1, 3, 1}, {32, 2, 1, 4, 1},
        {24, 3, 3, 2, 2},   {16, 2, 2, 3, 3},   {8, 4, 2, 4, 5}, {24, 5, 7, 9, 3},
        {32, 7, 4, 3, 11},  {16, 13, 9, 13, 4}, {8, 1, 1, 6, 6}, {24, 6, 6, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height << " to "
                                        << c.newWidth << "x" << c.newHeight);
        const Picture src = Uncompressed(c.bits, c.width, c.height);
        const std::size_t px = std::size_t(c.bits) / 8;
        const std::size_t stride = Stride(std::size_t(c.newWidth), px);
        Destination dst;
        dst.bits.assign(stride * std::size_t(c.newHeight), 0);
        ASSERT_EQ(
            ResizeDib(&src.header, src.bits.data(), dst.Header(), dst.bits.data(), c.newWidth, c.newHeight),
            1);
        std::vector<std::uint8_t> expected(dst.bits.size(), 0);
        for (std::size_t k = 0; k < std::size_t(c.newHeight); ++k)
            for (std::size_t j = 0; j < std::size_t(c.newWidth); ++j)
                for (std::size_t b = 0; b < px; ++b)
                    expected[k * stride + j * px + b] =
                        PixelByte(SourceOf(j, std::size_t(c.width), std::size_t(c.newWidth)),
                                  SourceOf(k, std::size_t(c.height), std::size_t(c.newHeight)), b);
        EXPECT_EQ(dst.bits, expected);
    }
}

TEST(DibResize, ThePartsPixelListsHold) {
    struct Case {
        int bits, width, newWidth;
        std::vector<std::uint8_t> columns; // source x of each destination pixel
    };
    const Case cases[] = {
        {8, 3, 2, {0, 2}},
        {8, 2, 3, {0, 0, 1}},
        {32, 2, 4, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const Picture src = Uncompressed(c.bits, c.width, 1);
        const std::size_t px = std::size_t(c.bits) / 8;
        Destination dst;
        dst.bits.assign(Stride(std::size_t(c.newWidth), px), 0);
        ASSERT_EQ(ResizeDib(&src.header, src.bits.data(), dst.Header(), dst.bits.data(), c.newWidth, 1), 1);
        for (std::size_t j = 0; j < c.columns.size(); ++j)
            EXPECT_EQ(dst.bits[j * px], c.columns[j]) << j;
    }
}

TEST(DibResize, RefusedArgumentsLeaveTheDestinationUntouched) {
    struct Case {
        int bits, width, height, newWidth, newHeight;
    };
    const Case cases[] = {
        {4, 8, 2, 4, 1},     {1, 8, 2, 4, 1}, {8, 32768, 1, 4, 1}, {8, 4, 32768, 4, 1}, {8, 4, 1, 32768, 1},
        {8, 4, 1, 4, 32768}, {8, 4, 1, 0, 1}, {8, 4, 1, 4, 0},     {8, 4, 1, -4, 1},    {8, 4, 1, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.width << "x" << c.height << " to " << c.newWidth
                                        << "x" << c.newHeight);
        Picture src;
        src.header.biSize = sizeof(BITMAPINFOHEADER);
        src.header.biWidth = c.width;
        src.header.biHeight = c.height;
        src.header.biBitCount = qp::WORD(c.bits);
        src.bits.assign(64, 1);
        Destination dst;
        std::fill(dst.header.begin(), dst.header.end(), 0xAB);
        dst.bits.assign(64, 0xAB);
        EXPECT_EQ(
            ResizeDib(&src.header, src.bits.data(), dst.Header(), dst.bits.data(), c.newWidth, c.newHeight),
            0);
        EXPECT_EQ(dst.header, std::vector<std::uint8_t>(dst.header.size(), 0xAB));
        EXPECT_EQ(dst.bits, std::vector<std::uint8_t>(64, 0xAB));
    }
}

TEST(DibResize, HeaderAndColourTableAreCopiedWithTheNewSizeAndNoCompression) {
    Picture src = Uncompressed(8, 4, 2);
    src.header.biClrUsed = 3;
    src.header.biCompression = 3; // any other value: rows as they are
    src.header.biXPelsPerMeter = 2835;
    std::vector<std::uint8_t> whole(sizeof(BITMAPINFOHEADER) + 12);
    std::memcpy(whole.data(), &src.header, sizeof src.header);
    for (std::size_t i = 0; i < 12; ++i)
        whole[sizeof(BITMAPINFOHEADER) + i] = std::uint8_t(0xC0 + i);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(whole.data());

    // Same size: a plain copy of the rows.
    Destination dst;
    std::fill(dst.header.begin(), dst.header.end(), 0xEE);
    dst.bits.assign(src.bits.size(), 0);
    ASSERT_EQ(ResizeDib(header, src.bits.data(), dst.Header(), dst.bits.data(), 4, 2), 1);
    EXPECT_EQ(dst.bits, src.bits);
    EXPECT_EQ(dst.Header()->biCompression, qp::BI_RGB);
    EXPECT_EQ(dst.Header()->biXPelsPerMeter, 2835);
    EXPECT_EQ(dst.Header()->biClrUsed, 3u);
    EXPECT_TRUE(std::equal(whole.begin() + sizeof(BITMAPINFOHEADER), whole.end(),
                           dst.header.begin() + sizeof(BITMAPINFOHEADER)));
    EXPECT_EQ(dst.header[whole.size()], 0xEE) << "nothing beyond the colour table";

    // Another size: the new width and height.
    dst.bits.assign(Stride(9, 1) * 3, 0);
    ASSERT_EQ(ResizeDib(header, src.bits.data(), dst.Header(), dst.bits.data(), 9, 3), 1);
    EXPECT_EQ(dst.Header()->biWidth, 9);
    EXPECT_EQ(dst.Header()->biHeight, 3);
    EXPECT_EQ(dst.Header()->biBitCount, 8);
}

// Four rows of six pixels: a run, an absolute run of odd length (padded), a delta that moves
// nothing, an early end of line, and the end of the bitmap.
const std::vector<std::uint8_t> kRle = {
    3, 0x11, 0, 3, 0xA1, 0xA2, 0xA3, 0,    // row 0: run 3, absolute 3 (+1 pad), full, EOL follows
    0, 0,                                  //        its end of line
    2, 0x22, 0, 2, 5,    7,    4,    0x23, // row 1: run 2, delta, run 4
    0, 0,                                  //        its end of line
    1, 0x33, 0, 0,                         // row 2: one pixel, early end of line
    6, 0x44, 0, 1,                         // row 3: run 6, then the end of the bitmap
};

BITMAPINFOHEADER RleHeader(int width, int height) {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = 8;
    header.biCompression = kBiRle8;
    header.biClrUsed = 1;
    return header;
}

TEST(DibResize, RunLengthRowsAtTheSameSize) {
    // One row more than the codes hold: it stays as it was.
    const BITMAPINFOHEADER header = RleHeader(6, 5);
    Destination dst;
    dst.bits.assign(Stride(6, 1) * 5, 0x99);
    ASSERT_EQ(ResizeDib(&header, kRle.data(), dst.Header(), dst.bits.data(), 6, 5), 1);
    const std::vector<std::uint8_t> expected = {
        0x11, 0x11, 0x11, 0xA1, 0xA2, 0xA3, 0x99, 0x99, //
        0x22, 0x22, 0x23, 0x23, 0x23, 0x23, 0x99, 0x99, //
        0x33, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, //
        0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x99, 0x99, //
        0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
    };
    EXPECT_EQ(dst.bits, expected);
    EXPECT_EQ(dst.Header()->biCompression, qp::BI_RGB);
}

TEST(DibResize, ARunLengthSourceShrinksThroughRowsItWalksWithoutDrawing) {
    const BITMAPINFOHEADER header = RleHeader(6, 4);
    Destination dst;
    dst.bits.assign(Stride(3, 1) * 2, 0);
    // Rows 0 and 2 (ceil(k * 4 / 2)), pixels 0, 2 and 4.
    ASSERT_EQ(ResizeDib(&header, kRle.data(), dst.Header(), dst.bits.data(), 3, 2), 1);
    const std::vector<std::uint8_t> expected = {0x11, 0x11, 0xA2, 0, 0x33, 0, 0, 0};
    EXPECT_EQ(dst.bits, expected);
}

TEST(DibResize, DecoderReturnPositions) {
    struct Case {
        std::vector<std::uint8_t> codes;
        std::size_t wanted;
        std::size_t next; // where the next row's codes start
    };
    const Case cases[] = {
        {{4, 1, 0, 0, 9, 9}, 4, 4},             // full before an end of line: behind it
        {{4, 1, 2, 2, 0, 0}, 4, 2},             // full before a run: at the run
        {{4, 1, 0, 2, 1, 1, 0, 0}, 4, 2},       // full before a delta: at the delta
        {{4, 1, 0, 1}, 4, 2},                   // full before the end of the bitmap: at it
        {{2, 1, 0, 0, 3, 3}, 4, 4},             // ended early: behind the end of line
        {{2, 1, 0, 1, 3, 3}, 4, 2},             // ended at the end of the bitmap: stays there
        {{6, 1, 0, 0}, 4, 4},                   // a run longer than the row: cut, then its end of line
        {{0, 3, 1, 2, 3, 0, 5, 4, 0, 1}, 4, 8}, // absolute 3 padded to 4, then one of the run
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> row(8, 0);
        const std::uint8_t* next = DecodeRle8(c.codes.data(), row.data(), c.wanted, true);
        EXPECT_EQ(std::size_t(next - c.codes.data()), c.next);
        std::vector<std::uint8_t> untouched(8, 0);
        EXPECT_EQ(DecodeRle8(c.codes.data(), untouched.data(), c.wanted, false), next);
        EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0)) << "walking writes nothing";
    }
}

} // namespace
