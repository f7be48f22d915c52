// BLACKREP.BRT, the table built from it and the conversion of CMYK bands to the driver's RGB,
// with the table of the current model folder.
#include "blackrep.h"
#include "devicehost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quintrel::inkjet;

namespace {

// A curve section: count values of one figure (so every data line is long enough to count).
std::string Curve(const std::string& ink, int value, int count = 256) {
    std::string text = "%%BeginCurve " + ink + "\n";
    for (int i = 0; i < count; ++i)
        text += std::to_string(value) + ((i % 16 == 15) ? "\n" : " ");
    return text + "\n";
}

// A curve that rises with black: value k at black k, so nothing at black 0.
std::string Ramp(const std::string& ink) {
    std::string text = "%%BeginCurve " + ink + "\n";
    for (int k = 0; k < 256; ++k)
        text += std::to_string(k) + ((k % 16 == 15) ? "\n" : " ");
    return text;
}

using Pixel = std::array<uint8_t, 4>;

Pixel Convert(const BlackReplacementTable& table, Pixel in, bool pureBlacks) {
    ApplyBlackReplacement(table, in, {1, 4, 1}, pureBlacks);
    return in;
}

} // namespace

TEST(BlackReplacementBytes, PixelsThroughTheTable) {
    const BlackReplacementTable cyanFull(ReadBlackRepText(Curve("Cyan", 255)));
    const BlackReplacementTable ramps(ReadBlackRepText(Ramp("Cyan") + Ramp("Magenta") + Ramp("Yellow")));
    const BlackReplacementTable none;
    struct Case {
        const char* what;
        const BlackReplacementTable& table;
        Pixel in;
        bool pureBlacks;
        Pixel out;
    };
    const Case cases[] = {
        {"full black adds 254 cyan", cyanFull, {0, 0, 0, 255}, false, {1, 255, 255, 0}},
        {"pure blacks", cyanFull, {0, 0, 0, 255}, true, {0, 0, 0, 0}},
        {"pure blacks without a table", none, {10, 20, 30, 255}, true, {0, 0, 0, 0}},
        {"white without a table", none, {0, 0, 0, 0}, false, {255, 255, 255, 0}},
        {"white with the curves 0 at black 0", ramps, {0, 0, 0, 0}, true, {255, 255, 255, 0}},
        {"ramps at full black", ramps, {0, 0, 0, 255}, false, {1, 1, 1, 0}},
        {"plain inversion without a table", none, {10, 20, 30, 200}, false, {245, 235, 225, 0}},
        // The addition fills the room above the ink: (255 - 100) x 32767 >> 15 = 154.
        {"room above the ink", cyanFull, {100, 0, 0, 255}, false, {1, 255, 255, 0}},
        {"half black", cyanFull, {0, 50, 0, 128}, false, {1, 205, 255, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.table, c.in, c.pureBlacks), c.out) << c.what;
    EXPECT_EQ(cyanFull.At(0, 0, 255), 254);
    EXPECT_EQ(cyanFull.At(0, 100, 255), 154);
    EXPECT_EQ(cyanFull.At(1, 0, 255), 0);
}

TEST(BlackReplacementBytes, FileLinesThatCarryNoValues) {
    struct Case {
        const char* what;
        std::string text;
        int curve, at;
        uint16_t expected;
    };
    const Case cases[] = {
        {"values x 128.5", Curve("Magenta", 100), 1, 7, 12850},
        {"a short line adds nothing", "%%BeginCurve Cyan\n1 2 3\n" + std::string("40 40 40 40\n"), 0, 0,
         5140},
        {"lines before the first curve", "100 100 100 100\n%%BeginCurve Yellow\n20 20 20 20 20\n", 2, 0,
         2570},
        {"any case, with CR LF", "%%begincurve YELLOW\r\n30 30 30 30 30\r\n", 2, 4, 3855},
        // Another word keeps the curve and starts it again at position 0.
        {"an unknown curve name", "%%BeginCurve Cyan\n10 10 10 10 10\n%%BeginCurve Red\n20 20 20 20\n", 0, 0,
         2570},
        {"values above 255 are held", "%%BeginCurve Cyan\n1000 1000 1000\n", 0, 2, 32767},
        {"negative values are held", "%%BeginCurve Cyan\n-1000 -1000 -1000\n", 0, 2, 0},
        {"beyond 256 values", Curve("Black", 9, 300) + Curve("Cyan", 99, 10), 3, 255, 1156},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadBlackRepText(c.text)
                      .values[static_cast<std::size_t>(c.curve)][static_cast<std::size_t>(c.at)],
                  c.expected)
            << c.what;
    // After 256 values the curve takes no more; the next section still reads.
    const BlackRepCurves capped = ReadBlackRepText(Curve("Cyan", 9, 300) + Curve("Magenta", 5));
    EXPECT_EQ(capped.values[0][255], 1156);
    EXPECT_EQ(capped.values[1][0], 642);
    // Lines before the first curve select nothing.
    EXPECT_EQ(ReadBlackRepText("100 100 100 100\n").values[0][0], 0);
}

TEST(BlackReplacementBytes, BandsWithPaddingNullRastersAndShortLines) {
    const BlackReplacementTable none;
    // Two lines of two pixels, eleven bytes apart: the three padding bytes stay.
    std::vector<uint8_t> band = {0, 0, 0, 0, 255, 255, 255, 255, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9};
    ASSERT_TRUE(ApplyBlackReplacement(none, band, {2, 11, 2}, false));
    const std::vector<uint8_t> expected = {255, 255, 255, 0, 0,   0,   0,   0, 9, 9, 9,
                                           254, 253, 252, 0, 250, 249, 248, 0, 9, 9, 9};
    EXPECT_EQ(band, expected);

    // Lines shorter than their pixels, or fewer bytes than lines: nothing is touched.
    std::vector<uint8_t> small(16, 7);
    EXPECT_FALSE(ApplyBlackReplacement(none, small, {4, 12, 1}, false));
    EXPECT_FALSE(ApplyBlackReplacement(none, small, {2, 8, 3}, false));
    EXPECT_EQ(small, std::vector<uint8_t>(16, 7));

    BlackReplacement replacement;
    RenderPageInfo page{};
    page.pixelsPerLine = 2;
    page.bytesPerLine = 8;
    RenderBandInfo nullBand{};
    nullBand.lineCount = 2;
    nullBand.byteCount = 16;
    EXPECT_FALSE(replacement.Apply(page, nullBand, false));
    RenderBandInfo real = nullBand;
    real.raster = small.data();
    EXPECT_TRUE(replacement.Apply(page, real, false));
    EXPECT_EQ(small[0], 248);
    EXPECT_EQ(small[3], 0);
}

TEST(BlackReplacementFile, TheModelFolderOfTheBandDecides) {
    devicetest::MachineFolder machine;
    machine.Write("MERVANK1/BLACKREP.BRT", Curve("Cyan", 255));
    machine.Write("MERVANK2/blackrep.brt", Curve("Magenta", 255));
    BlackReplacement replacement;
    const auto black = [&] { return Convert(replacement.Table(), {0, 0, 0, 255}, false); };

    replacement.EnsureLoaded("MERVANK1");
    EXPECT_TRUE(replacement.Loaded());
    EXPECT_EQ(black(), (Pixel{1, 255, 255, 0}));
    // The file is not read again for the same model.
    machine.Write("MERVANK1/BLACKREP.BRT", Curve("Yellow", 255));
    replacement.EnsureLoaded("MERVANK1");
    EXPECT_EQ(black(), (Pixel{1, 255, 255, 0}));

    // Another model: its own table.
    replacement.EnsureLoaded("MERVANK2");
    EXPECT_EQ(black(), (Pixel{255, 1, 255, 0}));

    // A model without the file: no additions, and the next band tries again.
    replacement.EnsureLoaded("MERVANK3");
    EXPECT_FALSE(replacement.Loaded());
    EXPECT_EQ(black(), (Pixel{255, 255, 255, 0}));
    machine.Write("MERVANK3/BLACKREP.BRT", Curve("Yellow", 255));
    replacement.EnsureLoaded("MERVANK3");
    EXPECT_TRUE(replacement.Loaded());
    EXPECT_EQ(black(), (Pixel{255, 255, 1, 0}));

    // Back to the first model: read again, now with its new contents.
    replacement.EnsureLoaded("MERVANK1");
    EXPECT_EQ(black(), (Pixel{255, 255, 1, 0}));
}
