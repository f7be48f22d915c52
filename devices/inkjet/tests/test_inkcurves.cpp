// Ink curve files and the tables built from them: the curve shapes, the byte of each ink, and
// the counts and values a file can get wrong.
#include "devicehost.h"
#include "inkcurves.h"

#include <gtest/gtest.h>

#include <string>

using namespace quintrel::inkjet;

namespace {

// One ink's four lines.
std::string Ink(const std::string& ink, const std::string& xs, const std::string& dots, int count,
                int scaling = 0) {
    return ink + "NumValues: " + std::to_string(count) + "\n" + ink + "Xvalues: " + xs + "\n" + ink +
           "DotValues: " + dots + "\n" + ink + "Scaling: " + std::to_string(scaling) + "\n";
}

InkTable CyanTable(const std::string& text) {
    return BuildInkCurveTables(ReadInkCurveText(text))[0];
}

} // namespace

TEST(InkCurveTables, TwoPointCurvesWithAndWithoutScaling) {
    const InkTable straight = CyanTable(Ink("Cyan", "0.0 1.0", "0.0 1.0", 2));
    // The first point moves to input 1, then equal steps of 255/254.
    EXPECT_EQ(straight[0], 0);
    EXPECT_EQ(straight[1], 0);
    for (int v = 2; v <= 255; ++v)
        EXPECT_EQ(straight[v], 255 * (v - 1) / 254) << v;

    const InkTable scaled = CyanTable(Ink("Cyan", "0.0 1.0", "0.0 0.8", 2, 1));
    EXPECT_EQ(scaled[255], 204);
    EXPECT_EQ(scaled[128], static_cast<int>(255 * 0.8 * 127 / 254));
    // Without the flag 0.8 is the last point's dot amount: the same end, reached in steps.
    EXPECT_EQ(CyanTable(Ink("Cyan", "0.0 1.0", "0.0 0.8", 2))[255], 204);
}

TEST(InkCurveTables, ACurveThroughAMiddlePoint) {
    // Up to (128, 0.25) and on to (255, 1.0): the table passes the point exactly.
    const InkTable table = CyanTable(Ink("Cyan", "0.0 0.5 1.0", "0.0 0.25 1.0", 3));
    EXPECT_EQ(table[128], static_cast<int>(255 * 0.25));
    EXPECT_LT(table[64], table[128]);
    EXPECT_EQ(table[255], 255);
    for (int v = 1; v <= 255; ++v)
        EXPECT_LE(table[v - 1], table[v]) << v;
}

TEST(InkCurveTables, EachInkGoesToItsByteOfThePixel) {
    const std::string file = "Name: Four inks and more\n" + Ink("Black", "0.0 1.0", "0.0 0.2", 2, 1) +
                             Ink("Cyan", "0.0 1.0", "0.0 0.4", 2, 1) +
                             Ink("Magenta", "0.0 1.0", "0.0 0.6", 2, 1) +
                             Ink("Yellow", "0.0 1.0", "0.0 0.8", 2, 1);
    const InkCurveSet set = ReadInkCurveText(file);
    EXPECT_EQ(set.name, "Four");
    const InkTables tables = BuildInkCurveTables(set);
    EXPECT_EQ(tables[0][255], 102); // cyan
    EXPECT_EQ(tables[1][255], 153); // magenta
    EXPECT_EQ(tables[2][255], 204); // yellow
    EXPECT_EQ(tables[3][255], 51);  // black
}

TEST(InkCurveTables, CountsAndValuesFromTheFileAreHeld) {
    struct Case {
        const char* what;
        std::string text;
        int at;
        int expected;
    };
    std::string manyPoints = "CyanNumValues: 200\nCyanXvalues:";
    std::string manyDots = "CyanDotValues:";
    for (int i = 0; i < 200; ++i) {
        manyPoints += " " + std::to_string(i < 99 ? i / 255.0 : 1.0);
        manyDots += " " + std::string(i < 99 ? "0.0" : "1.0");
    }
    const Case cases[] = {
        // A count far beyond the arrays takes the values the line has.
        {"a huge count", "CyanNumValues: 100000\nCyanXvalues: 0 1\nCyanDotValues: 0 1\n", 255, 255},
        {"a negative count is no points", "CyanNumValues: -5\nCyanXvalues: 0 1\nCyanDotValues: 0 0\n", 200,
         200},
        // The builder takes 100 points: the 100th (index 99) is (1.0, 1.0).
        {"more than a hundred points", manyPoints + "\n" + manyDots + "\n", 255, 255},
        {"values before their count", "CyanXvalues: 0 1\nCyanDotValues: 0 0.5\nCyanNumValues: 2\n", 255, 0},
        // Dot amounts beyond 1.0 hold at full ink instead of wrapping to a small byte.
        {"dots above 1", Ink("Cyan", "0.0 1.0", "0.0 1.5", 2), 255, 255},
        {"dots below 0", Ink("Cyan", "0.0 1.0", "0.0 -1.0", 2), 255, 0},
        {"a scale above 1", Ink("Cyan", "0.0 1.0", "0.0 3.0", 2, 1), 200, 255},
        // A curve that stops short of x = 1.0 stays at its last value.
        {"last x below 1", Ink("Cyan", "0.0 0.5", "0.0 0.5", 2), 255, 127},
        {"x beyond 0..1", Ink("Cyan", "-2.0 7.0", "0.0 1.0", 2), 255, 255},
        {"no cyan lines keeps the identity", "Name: x\n", 77, 77},
        {"keywords are case-sensitive", Ink("cyan", "0.0 1.0", "0.0 0.0", 2), 99, 99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CyanTable(c.text)[static_cast<std::size_t>(c.at)], c.expected) << c.what;
}

TEST(InkCurves, LoadAndApplyThroughTheWorkingFolder) {
    devicetest::MachineFolder machine;
    InkCurves curves;
    std::vector<std::pair<int, std::string>> messages;
    const InkMessageSink sink = [&](int32_t level, const std::string& text) {
        messages.emplace_back(level, text);
    };

    uint8_t band[] = {10, 20, 30, 40, 255, 255, 255, 255, 7};
    EXPECT_FALSE(curves.Apply(band));
    EXPECT_EQ(band[0], 10);

    EXPECT_FALSE(curves.Load("MERVANK1\\MISSING.CRV", sink));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 1);
    EXPECT_EQ(messages[0].second, "%%[--- Can't open MERVANK1\\MISSING.CRV---]%%\n");
    EXPECT_FALSE(curves.Loaded());

    machine.Write("MERVANK1/HALF.CRV", Ink("Black", "0.0 1.0", "0.0 0.5", 2, 1) +
                                           Ink("Cyan", "0.0 1.0", "0.0 0.0", 2) +
                                           Ink("Yellow", "0.0 1.0", "0.0 1.0", 2, 1));
    ASSERT_TRUE(curves.Load("MERVANK1\\HALF.CRV", sink));
    ASSERT_TRUE(curves.Apply(band));
    const uint8_t expected[] = {0, 20, curves.Tables()[2][30], curves.Tables()[3][40], 0, 255, 255, 127, 7};
    EXPECT_EQ(std::vector<uint8_t>(std::begin(band), std::end(band)),
              std::vector<uint8_t>(std::begin(expected), std::end(expected)));

    // A later missing file leaves the loaded tables in use.
    EXPECT_FALSE(curves.Load("NOWHERE.CRV", sink));
    EXPECT_TRUE(curves.Loaded());
    EXPECT_EQ(curves.Tables()[3][255], 127);
}
