// The comment scan and the nesting layout in-process: what a job's comments give, fed whole and
// a byte at a time, and the page-device text for the layouts a user meets, in any locale.
#include "headerscan.h"
#include "nestcode.h"

#include "tests/nesttext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace quintrel::nesting;

using nestingtest::MatrixLines;

namespace {

// The numbers in expected stand for page width, page height, medium width, medium height, page
// count, requested and scale, in that order. {612, 792, 1224, 1584, 6, 1, 1.0f} is Letter on
// AnsiC, six pages, nesting asked for at 100 percent. A zero size, count or scale means that the
// comments left it open.
struct ScanCase {
    const char* name;
    std::string job;
    bool overrideMode;
    NestingParams expected;
};

std::string Feature(const char* keyword, const char* value) {
    return std::string("%%BeginFeature: ") + keyword + " " + value + "\r\n%%EndFeature\r\n";
}

// Bytes that hold no comment: PostScript drawing.
std::string Filler(std::size_t n) {
    std::string s;
    while (s.size() < n)
        s += "0 0 moveto 10 10 lineto stroke\n";
    // The cut can leave the last line without its newline: 4900 bytes are 158 lines of 31 bytes
    // and 2 bytes more. The feature comment a case appends then starts in mid-line, and the scan
    // is expected to find it there.
    return s.substr(0, n);
}

// What the device has set before an override scan: a medium of 2000 x 3000 and scale 0.5, with
// page size and page count open. The job may fill only the open values; its AnsiC and its 100
// percent must leave no trace, and requested stays 0.
const NestingParams kOverrideStart{0, 0, 2000, 3000, 0, 0, 0.5f};

std::vector<ScanCase> ScanCases() {
    const std::string letterOnAnsiC = "%!PS-Adobe-3.0\n%%Pages: 6\n%%BeginSetup\n" +
                                      Feature("*PageSize", "Letter") + Feature("*TWNestingMedia", "AnsiC") +
                                      Feature("*TWNestingPercent", "100") + "%%EndSetup\n";
    // A percent of 50 gives scale 0.5, OFF leaves requested at 0, and 250 still counts as a
    // request but leaves the scale at 0. A custom size is the first two numbers on the line after
    // its comment; 1e999 is too large for a float, so that pair is passed over and the later A3
    // counts.
    return {
        {"feature comments", letterOnAnsiC, false, {612, 792, 1224, 1584, 6, 1, 1.0f}},
        {"names and keywords without regard to case",
         "%%beginfeature: *pagesize a4\n%%BEGINFEATURE: *twnestingmedia ansid\n%%BeginFeature: "
         "*TWNestingPercent 50\n",
         false,
         {595, 842, 1584, 2448, 0, 1, 0.5f}},
        {"percent off",
         Feature("*PageSize", "Letter") + Feature("*TWNestingPercent", "OFF"),
         false,
         {612, 792, 0, 0, 0, 0, 0}},
        {"a percent above 100 is left open",
         Feature("*TWNestingPercent", "250"),
         false,
         {0, 0, 0, 0, 0, 1, 0}},
        {"unknown names change nothing",
         Feature("*PageSize", "Postcard") + Feature("*TWNestingMedia", "Roll"),
         false,
         {0, 0, 0, 0, 0, 0, 0}},
        {"custom page size on the next line",
         "%%BeginFeature: *CustomPageSize True\r\n1000 1400 0 0 0\r\npop pop pop pop pop\r\n",
         false,
         {1000, 1400, 0, 0, 0, 0, 0}},
        {"custom page size read once per job",
         "%%BeginFeature: *CustomPageSize\n1000 1400 0 0 0\n%%BeginFeature: *CustomPageSize true\n300 300 0 "
         "0\n",
         false,
         {1000, 1400, 0, 0, 0, 0, 0}},
        {"custom sizes that are no usable numbers are not taken",
         "%%BeginFeature: *CustomPageSize True\n1e999 1400 0 0 0\n" + Feature("*PageSize", "A3"),
         false,
         {842, 1191, 0, 0, 0, 0, 0}},
        {"negative custom size",
         "%%BeginFeature: *CustomPageSize True\n-612 792 0 0 0\n",
         false,
         {0, 0, 0, 0, 0, 0, 0}},
        {"statusdict size line after the driver-specific section",
         "%%QRKDriverSpecificBegin: x\nstatusdict begin{\n842 1191 0 0 0 setpageparams\n",
         false,
         {842, 1191, 0, 0, 0, 0, 0}},
        {"override keeps the device's medium and scale",
         letterOnAnsiC,
         true,
         {612, 792, 2000, 3000, 6, 0, 0.5f}},
        {"the second EndSetup ends the scan",
         "%%EndSetup\n%%EndSetup\n" + Feature("*PageSize", "Letter"),
         false,
         {0, 0, 0, 0, 0, 0, 0}},
        {"comments within 5000 bytes after EndSetup are seen",
         "%%EndSetup\n" + Filler(4900) + Feature("*PageSize", "A4"),
         false,
         {595, 842, 0, 0, 0, 0, 0}},
        {"comments beyond 5000 bytes after EndSetup are not",
         "%%EndSetup\n" + Filler(5001) + Feature("*PageSize", "A4"),
         false,
         {0, 0, 0, 0, 0, 0, 0}},
        {"the driver-specific section lifts the limit",
         "%%EndSetup\n%%QRKDriverSpecificBegin:\n" + Filler(6000) + Feature("*PageSize", "A4"),
         false,
         {595, 842, 0, 0, 0, 0, 0}},
    };
}

// HeaderScan writes what it finds into p while it is fed, so p has to outlive the scan and holds
// the answer once the loop stops. A chunk of zero would never advance through the job.
NestingParams Scan(const ScanCase& c, std::size_t chunk) {
    NestingParams p = c.overrideMode ? kOverrideStart : NestingParams{};
    HeaderScan scan(p, c.overrideMode);
    // The loop also stops once the scan has ended, so a byte-wise run feeds nothing after the
    // second EndSetup. substr clips the last piece to what is left.
    for (std::size_t i = 0; i < c.job.size() && !scan.Ended(); i += chunk)
        scan.Feed(std::string_view(c.job).substr(i, chunk));
    return p;
}

void ExpectParams(const NestingParams& got, const NestingParams& want) {
    EXPECT_EQ(got.pageWidth, want.pageWidth);
    EXPECT_EQ(got.pageHeight, want.pageHeight);
    EXPECT_EQ(got.mediaWidth, want.mediaWidth);
    EXPECT_EQ(got.mediaHeight, want.mediaHeight);
    EXPECT_EQ(got.pageCount, want.pageCount);
    EXPECT_EQ(got.requested, want.requested);
    EXPECT_FLOAT_EQ(got.scale, want.scale);
}

// The numeric locale of the process for the life of the guard.
class ScopedNumericLocale {
public:
    // A null name only asks for the current locale, so this must come before the change. The
    // answer is copied into a string because a later setlocale call may overwrite the text it
    // points to.
    explicit ScopedNumericLocale(const char* name) : m_Before(std::setlocale(LC_NUMERIC, nullptr)) {
        // setlocale returns null when the named locale is not installed and then leaves the
        // process as it was, so restoring in the destructor does no harm in that case either.
        m_Set = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() { std::setlocale(LC_NUMERIC, m_Before.c_str()); }
    bool Set() const { return m_Set; }

private:
    std::string m_Before;
    bool m_Set = false;
};

// Both the cell limit from MaxCellsFor and the size given to NestingText come from this value.
// They have to agree, or the layout could hold more cells than the text has room for.
constexpr std::size_t kBuffer = 65536;

// std::to_string writes six decimals, so 1224 becomes 1224.000000. It can follow the process's
// numeric locale, which is why the comma-decimal test spells out its expected text instead of
// calling this.
std::string Head(const NestingParams& p) {
    return "<</Signature true\r\n\t/SignatureDetails <<\r\n\t\t/Type 99\r\n\t\t/MediaSize [" +
           std::to_string(p.mediaWidth) + " " + std::to_string(p.mediaHeight) + "]\r\n\t\t/Matrices [\r\n";
}

} // namespace

TEST(HeaderScan, CommentsGiveSizesAndRequestWholeOrByteByByte) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.name);
        ExpectParams(Scan(c, c.job.size()), c.expected);
        // One byte per call splits every keyword, name and number, so this passes only if the scan
        // keeps a half-read comment between calls to Feed.
        ExpectParams(Scan(c, 1), c.expected);
    }
}

TEST(HeaderScan, ReportsWhereTheScanEnded) {
    NestingParams p;
    HeaderScan scan(p, false);
    const std::string job = "%%EndSetup\n%%EndSetup\n%%Pages: 3\n";
    // Feed returns how many bytes it used: 22 of the 33, up to and including the newline of the
    // second EndSetup. A caller can tell from that where the scan stopped.
    EXPECT_EQ(scan.Feed(job), std::string("%%EndSetup\n%%EndSetup\n").size());
    EXPECT_TRUE(scan.Ended());
    // Going on with another part of the file: the trailer's page count is read.
    scan.Resume();
    scan.Feed("%%Trailer\n%%Pages: 3\n");
    EXPECT_EQ(p.pageCount, 3);
}

TEST(NestLayout, TextPlacesPagesInEqualCellsFromTheTop) {
    struct Case {
        const char* name;
        NestingParams params;
        std::vector<std::string> matrices;
    };
    // The last two numbers of a matrix move the page, measured from the lower left of the medium.
    // At 50 percent a Letter cell is 306 x 396, so the top row sits at 1584 - 396 = 1188. On
    // Tabloid, upright gives one page and turned gives 1224 / 612 = 2; a turned page runs
    // downwards, so its offset is the top edge of its cell, 1224 and then 612.
    const Case cases[] = {
        {"Letter on AnsiC, upright 2 x 2",
         {612, 792, 1224, 1584, 0, 1, 1.0f},
         {"[1.000000 0 0 1.000000 0.000000 792.000000]", "[1.000000 0 0 1.000000 612.000000 792.000000]",
          "[1.000000 0 0 1.000000 0.000000 0.000000]", "[1.000000 0 0 1.000000 612.000000 0.000000]"}},
        {"Letter on Tabloid, turned 1 x 2",
         {612, 792, 792, 1224, 0, 1, 1.0f},
         {"[0 -1.000000 1.000000 0 0.000000 1224.000000]", "[0 -1.000000 1.000000 0 0.000000 612.000000]"}},
        {"Letter on AnsiC at 50 %, upright 4 x 4 in cells of 306 x 396",
         {612, 792, 1224, 1584, 0, 1, 0.5f},
         {"[0.500000 0 0 0.500000 0.000000 1188.000000]", "[0.500000 0 0 0.500000 306.000000 1188.000000]",
          "[0.500000 0 0 0.500000 612.000000 1188.000000]", "[0.500000 0 0 0.500000 918.000000 1188.000000]",
          "[0.500000 0 0 0.500000 0.000000 792.000000]", "[0.500000 0 0 0.500000 306.000000 792.000000]",
          "[0.500000 0 0 0.500000 612.000000 792.000000]", "[0.500000 0 0 0.500000 918.000000 792.000000]",
          "[0.500000 0 0 0.500000 0.000000 396.000000]", "[0.500000 0 0 0.500000 306.000000 396.000000]",
          "[0.500000 0 0 0.500000 612.000000 396.000000]", "[0.500000 0 0 0.500000 918.000000 396.000000]",
          "[0.500000 0 0 0.500000 0.000000 0.000000]", "[0.500000 0 0 0.500000 306.000000 0.000000]",
          "[0.500000 0 0 0.500000 612.000000 0.000000]", "[0.500000 0 0 0.500000 918.000000 0.000000]"}},
        {"a tie keeps the pages upright",
         {100, 100, 300, 200, 0, 1, 1.0f},
         {"[1.000000 0 0 1.000000 0.000000 100.000000]", "[1.000000 0 0 1.000000 100.000000 100.000000]",
          "[1.000000 0 0 1.000000 200.000000 100.000000]", "[1.000000 0 0 1.000000 0.000000 0.000000]",
          "[1.000000 0 0 1.000000 100.000000 0.000000]", "[1.000000 0 0 1.000000 200.000000 0.000000]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = LayoutNestMatrices(c.params, MaxCellsFor(kBuffer));
        // An empty layout must not be dereferenced below, hence the assertion that ends the test.
        ASSERT_TRUE(layout);
        const std::string text = NestingText(c.params, *layout, kBuffer);
        EXPECT_EQ(text.rfind(Head(c.params), 0), 0u) << text;
        EXPECT_TRUE(text.ends_with("\t\t]\r\n\t>>\r\n>> setpagedevice\r\n")) << text;
        EXPECT_EQ(MatrixLines(text), c.matrices);
    }
}

TEST(NestLayout, NoLayoutWhenNotOnePageFits) {
    // A0 is wider than Letter both upright (2384 against 612) and turned (3370 against 612). The
    // answer is then no layout at all, not one with zero cells.
    const NestingParams a0OnLetter{2384, 3370, 612, 792, 0, 1, 1.0f};
    EXPECT_FALSE(LayoutNestMatrices(a0OnLetter, MaxCellsFor(kBuffer)));
}

TEST(NestLayout, ALayoutBeyondTheBufferKeepsTheCellsThatFit) {
    // A 1 x 1 point page on a 1000 x 1000 medium: a million cells.
    const NestingParams tiny{1, 1, 1000, 1000, 0, 1, 1.0f};
    const auto layout = LayoutNestMatrices(tiny, MaxCellsFor(kBuffer));
    ASSERT_TRUE(layout);
    const std::string text = NestingText(tiny, *layout, kBuffer);
    // Strictly less, so that a terminating zero still has its place in the buffer.
    EXPECT_LT(text.size(), kBuffer);
    EXPECT_TRUE(text.ends_with(">> setpagedevice\r\n"));
    const auto lines = MatrixLines(text);
    // One matrix line takes about 50 bytes, so fewer than 1400 of the million cells can fit. More
    // than 1000 shows that the text goes past the first row, and the assertion also guards the two
    // lines indexed below.
    ASSERT_GT(lines.size(), 1000u);
    // The cells kept are the first ones in order, none beyond the medium.
    EXPECT_EQ(lines[0], "[1.000000 0 0 1.000000 0.000000 999.000000]");
    EXPECT_EQ(lines[1], "[1.000000 0 0 1.000000 1.000000 999.000000]");
}

TEST(NestLayout, NumbersAreWrittenInTheCLocale) {
    ScopedNumericLocale german("de_DE.utf8");
    if (!german.Set())
        GTEST_SKIP() << "no comma-decimal locale installed";
    // The fractions make a decimal separator matter, and halves and quarters are exact in a float,
    // so no rounding blurs the comparisons.
    const NestingParams p{612.5f, 792, 1224.25f, 1584, 0, 1, 0.5f};
    const auto layout = LayoutNestMatrices(p, MaxCellsFor(kBuffer));
    ASSERT_TRUE(layout);
    const std::string text = NestingText(p, *layout, kBuffer);
    EXPECT_NE(text.find("/MediaSize [1224.250000 1584.000000]"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    // A job's decimal point is read as the C locale reads it.
    NestingParams scanned;
    HeaderScan scan(scanned, false);
    // Read by the rules of the comma locale, 1000.5 would end at the point and give 1000. The
    // guard is still alive here, so the reading is tested under the same locale as the writing.
    scan.Feed("%%BeginFeature: *CustomPageSize True\n1000.5 1400.25 0 0 0\n");
    EXPECT_EQ(scanned.pageWidth, 1000.5f);
    EXPECT_EQ(scanned.pageHeight, 1400.25f);
}
