// The plane store of 2:1 print modes: the line kernels against hand-worked bytes, the stored
// range, the two-row delay with its smoothing and odd-row rewrite, and rows counted in and out
// of a page with blank runs and the drain at its end.
#include "dumptest.h"
#include "planestore.h"
#include "tablefile.h"

#include <algorithm>
#include <cstring>

using namespace dmp;
using namespace dmp::tw;

namespace {

StoreLine Line(std::vector<std::uint8_t> bytes) {
    StoreLine l;
    l.count = std::int16_t(bytes.size());
    l.start = 0;
    l.end = l.count;
    l.bytes = std::move(bytes);
    return l;
}

std::vector<std::uint8_t> Bytes(const StoreLine& l) {
    std::vector<std::uint8_t> out(std::size_t(l.count), 0);
    for (int i = l.start; i < l.end; ++i)
        out[std::size_t(i)] = l.bytes[std::size_t(i)];
    return out;
}

TEST(PlaneStoreKernels, OddRowRewrite) {
    // A dot bit shared by its left and right pixels is cleared and both sides of it are set.
    struct Case {
        std::uint8_t byte, next, out;
    } cases[] = {{0xA8, 0x00, 0xD8}, {0xFC, 0x00, 0xFC}, {0xAA, 0x80, 0xD5}, {0x00, 0xA8, 0x00}};
    for (const auto& c : cases)
        EXPECT_EQ(OddRowByte(Line({c.byte, c.next}), 0), c.out) << int(c.byte) << " " << int(c.next);
    // The last byte of a line sees zeros after it.
    EXPECT_EQ(OddRowByte(Line({0x00, 0xA8}), 1), 0xD8);
}

TEST(PlaneStoreKernels, DifferenceLineXorsEachPixelWithItsRightNeighbour) {
    struct Case {
        std::vector<std::uint8_t> line, diff;
    } cases[] = {
        {{0xC0, 0x00}, {0xC0, 0x00}},
        {{0xCC, 0x00}, {0xFC, 0x00}},
        {{0x0C, 0xC0}, {0x3F, 0xC0}}, // the last pixel of byte 0 against the first of byte 1
        {{0x03, 0x00}, {0x0F, 0x00}}, // pixel 2 differs from pixel 3, pixel 3 from the next byte
    };
    for (const auto& c : cases) {
        StoreLine d;
        DifferenceLine(Line(c.line), d);
        EXPECT_EQ(Bytes(d), c.diff);
    }
}

TEST(PlaneStoreKernels, SmoothDotLineMovesSingleDotsOfStaircases) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> above, current, below, out;
    } cases[] = {
        // Dot positions 0 (two above), 2 (here), 2 (two below): the dot moves to position 1.
        {"left dot steps in", {0, 0x80, 0, 0}, {0, 0x20, 0, 0}, {0, 0x20, 0, 0}, {0, 0x40, 0, 0}},
        {"full pixel keeps one dot", {0, 0x80, 0, 0}, {0, 0x30, 0, 0}, {0, 0x20, 0, 0}, {0, 0x50, 0, 0}},
        {"straight edge", {0, 0xF0, 0, 0}, {0, 0xF0, 0, 0}, {0, 0xF0, 0, 0}, {0, 0xF0, 0, 0}},
        {"wide staircase", {0, 0x0F, 0xFF, 0}, {0, 0x3F, 0xFF, 0}, {0, 0xFF, 0xFF, 0}, {0, 0x3F, 0xFF, 0}},
    };
    StoreLine scratch[3], out;
    for (const auto& c : cases) {
        SmoothDotLine(Line(c.above), Line(c.current), Line(c.below), out, scratch);
        EXPECT_EQ(Bytes(out), c.out) << c.what;
    }
    // An empty line above or below leaves the row as it is; an empty row stays empty.
    StoreLine empty;
    empty.count = 4;
    SmoothDotLine(empty, Line({0, 0x20, 0, 0}), Line({0, 0x20, 0, 0}), out, scratch);
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{0, 0x20, 0, 0}));
    SmoothDotLine(Line({0, 0x80, 0, 0}), empty, Line({0, 0x20, 0, 0}), out, scratch);
    EXPECT_TRUE(out.Empty());
}

class PlaneStoreTest : public ::testing::Test {
protected:
    dmptest::TempRoot root;
    std::u16string folder = dmptest::TempRoot::DriverFolder();
    PrintModeRecord mode{};
    std::unique_ptr<PlaneStore> store = CreatePlaneStore();

    // A print mode of the given planes, each with the ModeRecord plane flags p0.
    std::int16_t Configure(int planes, int p0, int pageWidth) {
        TableImage t;
        ModeRecordSpec r;
        r.key = 1;
        for (int p = 0; p < planes; ++p)
            r.planes[planes == 1 ? 3 : p] = {p0, 2, 2, 2100, 0, 0};
        t.Add(KindModes, 1001, ModeSection(0, {r}));
        root.WriteTable("p.tbl", t);
        PmrSet16(mode, PMR_MODE_NUMBER, 1);
        mode.image[PMR_KEY94] = 1;
        PmrSet16(mode, PMR_PAGE_WIDTH, pageWidth);
        std::strcpy(reinterpret_cast<char*>(mode.image + PMR_TABLE_NAME), "p.tbl");
        mode.tableFolder = folder.c_str();
        return ConfigurePlaneStore(mode, *store);
    }
    // Enters a row of width pixels whose only ink is the byte at index at; gives out the row.
    std::vector<std::uint8_t> Enter(int plane, int width, int at, std::uint8_t byte,
                                    std::int16_t* result = nullptr) {
        std::vector<std::uint8_t> row(std::size_t(store->bytesPerLine), 0);
        int left = width, right = 0;
        if (byte) {
            row[std::size_t(at)] = byte;
            int first = 0, last = 3;
            while (!((byte >> (6 - 2 * first)) & 3))
                ++first;
            while (!((byte >> (6 - 2 * last)) & 3))
                --last;
            left = 4 * at + first;
            right = width - (4 * at + last + 1);
        }
        const std::int16_t r = StorePlaneLine(row.data(), plane, width, left, right, *store);
        if (result)
            *result = r;
        return row;
    }
};

TEST_F(PlaneStoreTest, ConfigurationFollowsThePlaneFlagsAndCount) {
    ASSERT_TRUE(store);
    EXPECT_EQ(Configure(4, 0, 400), 0); // nothing to smooth or rewrite
    struct Case {
        int planes;
        std::int16_t result;
        std::vector<int> configured;
    } cases[] = {{1, 1, {0}},
                 {4, 4, {0, 1, 2, 3}},
                 {6, 6, {0, 1, 2, 3, 5, 6}},
                 {7, 7, {0, 1, 2, 3, 4, 5, 6}},
                 {3, 0, {}}};
    for (const auto& c : cases) {
        store = CreatePlaneStore();
        EXPECT_EQ(Configure(c.planes, 1, 400), c.result) << c.planes;
        for (int p = 0; p < StorePlaneCount; ++p) {
            const bool on = std::find(c.configured.begin(), c.configured.end(), p) != c.configured.end();
            std::vector<std::uint8_t> row(100, 0);
            EXPECT_EQ(StorePlaneLine(row.data(), p, 400, 400, 0, *store) != DMP_BAD_PARAMETER, on)
                << c.planes << " planes, store plane " << p;
        }
    }
    // Job plane i's flags give store plane StorePlaneOf[i] its mode.
    store = CreatePlaneStore();
    ASSERT_EQ(Configure(4, 3, 400), 4);
    EXPECT_EQ(store->planes[StorePlaneOf[0]].mode, StoreModeSmooth | StoreModeOddRows);
    EXPECT_EQ(Configure(4, 2, 400), 4);
    EXPECT_EQ(store->planes[StorePlaneOf[3]].mode, StoreModeOddRows);
}

TEST_F(PlaneStoreTest, OnlyTheInkAndItsMarginAreStored) {
    ASSERT_EQ(Configure(4, 1, 400), 4);
    std::vector<std::uint8_t> row(100, 0xFF); // stray bits beside the ink are cleared
    ASSERT_EQ(StorePlaneLine(row.data(), 0, 400, 40, 400 - 48, *store), 0);
    const StoreLine& cur = store->planes[0].current;
    EXPECT_EQ(cur.start, 8);
    EXPECT_EQ(cur.end, 14);
    const std::vector<std::uint8_t> stored(cur.bytes.begin() + 8, cur.bytes.begin() + 14);
    EXPECT_EQ(stored, (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF, 0, 0}));
}

TEST_F(PlaneStoreTest, LinesAreCutAtTheirLastStoredByte) {
    ASSERT_EQ(Configure(4, 1, 30000), 4);
    EXPECT_EQ(store->bytesPerLine, StoreMaxLineBytes);
    // Ink on both sides of the cut: what lies beyond it never goes out, not even undelayed.
    std::vector<std::uint8_t> row(7500, 0);
    row[6000] = row[7000] = 0xFF;
    ASSERT_EQ(StorePlaneLine(row.data(), 2, 30000, 24000, 30000 - 28004, *store), 0);
    EXPECT_EQ(row, std::vector<std::uint8_t>(7500, 0)); // the first row out is empty
    const StoreLine& cur = store->planes[2].current;
    EXPECT_EQ(cur.start, 5998);
    EXPECT_EQ(cur.end, StoreMaxLineBytes);
}

TEST_F(PlaneStoreTest, RowsComeOutTwoLateAndSmoothedFromTheFifth) {
    ASSERT_EQ(Configure(4, 1, 16), 4);
    // Rows 1..5: the dot of row 3 has row 1 two above and row 5 two below.
    const std::uint8_t in[] = {0x80, 0xC0, 0x20, 0xF0, 0x20};
    const std::vector<std::vector<std::uint8_t>> out = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0x80, 0, 0}, {0, 0xC0, 0, 0}, {0, 0x40, 0, 0}};
    for (int i = 0; i < 5; ++i) {
        std::int16_t r = 0;
        EXPECT_EQ(Enter(0, 16, 1, in[i], &r), out[std::size_t(i)]) << "row " << i + 1;
        EXPECT_EQ(r, i < 2 ? 0 : 4) << "row " << i + 1; // the byte count of the row going out
    }
}

TEST_F(PlaneStoreTest, OddRowsAreRewrittenOnTheWayOut) {
    ASSERT_EQ(Configure(1, 2, 16), 1);
    std::vector<std::vector<std::uint8_t>> outs;
    for (int i = 0; i < 4; ++i)
        outs.push_back(Enter(0, 16, 1, 0xA8));
    EXPECT_EQ(outs[2][1], 0xA8); // row 0 goes out as it is
    EXPECT_EQ(outs[3][1], 0xD8); // row 1 is an odd row
    std::vector<std::uint8_t> row(4, 0);
    ASSERT_EQ(TakeDelayedLine(row.data(), 0, 16, *store), 4);
    EXPECT_EQ(row[1], 0xA8); // row 2
    ASSERT_EQ(TakeDelayedLine(row.data(), 0, 16, *store), 4);
    EXPECT_EQ(row[1], 0xD8); // row 3
    EXPECT_EQ(TakeDelayedLine(row.data(), 0, 16, *store), -1);
}

// Rows in and out over a page: every inked row comes out once, two rows late, blank runs
// cost nothing, and the two rows held at the end come out through the drain.
TEST_F(PlaneStoreTest, EveryRowComesOutOnceAcrossBlankRunsAndTheDrain) {
    ASSERT_EQ(Configure(4, 2, 16), 4);
    // A blank page stores nothing and gives nothing out.
    for (int i = 0; i < 6; ++i) {
        std::int16_t r = -1;
        EXPECT_EQ(Enter(1, 16, 0, 0, &r), std::vector<std::uint8_t>(4, 0));
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(store->planes[1].stored, 0);
    ASSERT_EQ(Configure(4, 2, 16), 4);
    // Inked rows tell themselves apart by the byte they ink (a lone dot is never rewritten).
    std::vector<int> ink = {0, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1};
    std::vector<int> seen;
    std::vector<std::uint8_t> row(4, 0);
    auto collect = [&](const std::vector<std::uint8_t>& out, int number) {
        for (int b = 0; b < 4; ++b)
            if (out[std::size_t(b)])
                seen.push_back(number * 10 + b);
    };
    for (int i = 0; i < int(ink.size()); ++i) {
        std::int16_t r = 0;
        const auto out = Enter(1, 16, ink[std::size_t(i)], ink[std::size_t(i)] ? 0x40 : 0, &r);
        EXPECT_EQ(r != 0, std::any_of(out.begin(), out.end(), [](std::uint8_t b) { return b != 0; })) << i;
        collect(out, i - 2);
    }
    for (int d = 0; d < 2; ++d) {
        std::fill(row.begin(), row.end(), 0);
        ASSERT_GE(TakeDelayedLine(row.data(), 1, 16, *store), 0);
        collect(row, int(ink.size()) + d - 2);
    }
    EXPECT_EQ(TakeDelayedLine(row.data(), 1, 16, *store), -1);
    // Row number x 10 + the inked byte: each inked row once, at its own number.
    EXPECT_EQ(seen, (std::vector<int>{11, 62, 73, 111}));
}

} // namespace
