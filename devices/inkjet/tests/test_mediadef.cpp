// The printer device's media definition grammar, over texts: keywords in their order, the
// defaults of the quality lines, and malformed files.
#include "mediadef.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace quintrel::inkjet;

namespace {

using Commands = std::array<int32_t, 5>;
using Bytes = std::array<uint8_t, 7>;
// The expected values for quality lines that are absent or rejected, spelled out here so that a
// changed default in the reader fails these tests. Each test hands a whole text to Read and
// compares the resulting record; no files are involved.
const Commands kDefaultCommands{-2, -3, -3, -3, -3};
const Bytes kDefaultBytes{5, 4, 3, 2, 1, 1, 0};
const Bytes kDefaultBytes2{20, 15, 10, 5, 0, 0, 0};

// Starts from a fresh definition each time, so whatever the text does not set shows the type's own
// defaults.
MediaDefinition Read(const std::string& text) {
    MediaDefinition definition;
    ReadMediaDefinition(text, definition);
    return definition;
}

using Pairs = std::vector<std::pair<float, float>>;
Pairs ResolutionPairs(const MediaDefinition& definition) {
    Pairs pairs;
    for (const MediaResolution& r : definition.resolutions)
        pairs.emplace_back(r.x, r.y);
    return pairs;
}

} // namespace

TEST(MediaDefinitionGrammar, EveryKeyword) {
    const auto d = Read("%!PS-Adobe-3.0\r\n"
                        "%%MediaTitle:   Photo Glossy  \r\n"
                        "%%Curve: Glossy|MERVANK1/GLOSSY.CRV\r\n"
                        "%%Curve:  Second | with blanks.crv\n"
                        "%%Resolutions: 600x600 1200x600\n"
                        "%%Resolutions: 720x360\n"
                        "%%DeviceSpecificValue1: 28\n"
                        "%%DeviceSpecificValue2:   3\n"
                        "%%DeviceSpecificValue3: 258\n"
                        "%%DeviceSpecificValue4: -7\n"
                        "%%QualCommands: -1 -2 -3 -4 600\n"
                        "%%QualBytes: 1 2 3 4 5 6 7\n"
                        "%%QualBytes2: 300 9 8 7 6 5 4\n"
                        "%%EndComments\n");
    // Blanks after the colon are skipped, but those at the end of the line stay in the title.
    EXPECT_EQ(d.title, "Photo Glossy  ");
    ASSERT_EQ(d.curves.size(), 2u);
    EXPECT_EQ(d.curves[0].name, "Glossy");
    EXPECT_EQ(d.curves[0].file, "MERVANK1/GLOSSY.CRV");
    // The split is at the bar alone, and the blanks on either side of it are kept.
    EXPECT_EQ(d.curves[1].name, "Second ");
    EXPECT_EQ(d.curves[1].file, " with blanks.crv");
    // Pairs from several lines are gathered into one list, in file order.
    EXPECT_EQ(ResolutionPairs(d), (Pairs{{600, 600}, {1200, 600}, {720, 360}}));
    EXPECT_EQ(d.deviceSpecificValue1, 28);
    EXPECT_EQ(d.deviceSpecificValue2, 3);
    EXPECT_EQ(d.deviceSpecificValue3, 258);
    EXPECT_EQ(d.deviceSpecificValue4, -7);
    EXPECT_EQ(d.qualCommands, (Commands{-1, -2, -3, -4, 600}));
    EXPECT_EQ(d.qualBytes, (Bytes{1, 2, 3, 4, 5, 6, 7}));
    // Values are cut to their low byte rather than refused: 300 becomes 44.
    EXPECT_EQ(d.qualBytes2, (Bytes{300 & 0xFF, 9, 8, 7, 6, 5, 4}));
}

TEST(MediaDefinitionGrammar, QualityLinesFallBackToTheirDefaults) {
    struct Case {
        const char* what;
        const char* lines;
        Commands commands;
        Bytes bytes;
        Bytes bytes2;
    };
    // A quality line counts as a whole or not at all: a wrong number of values or one bad word
    // leaves all its defaults, with no partial result. The keywords are sought forwards in the
    // order QualCommands, QualBytes, QualBytes2. One that is missing does not stop the next from
    // being found, but one standing before an earlier keyword's match is passed over.
    const Case cases[] = {
        {"title and QualBytes only",
         "%%QualBytes: 1 2 3 4 5 6 7\n",
         kDefaultCommands,
         {1, 2, 3, 4, 5, 6, 7},
         kDefaultBytes2},
        {"four commands", "%%QualCommands: 1 2 3 4\n", kDefaultCommands, kDefaultBytes, kDefaultBytes2},
        {"six commands", "%%QualCommands: 1 2 3 4 5 6\n", kDefaultCommands, kDefaultBytes, kDefaultBytes2},
        {"a word that is no number", "%%QualCommands: 1 2 x 4 5\n", kDefaultCommands, kDefaultBytes,
         kDefaultBytes2},
        {"tabs do not split", "%%QualCommands: 1\t2 3 4 5\n", kDefaultCommands, kDefaultBytes,
         kDefaultBytes2},
        {"no blank after the colon", "%%QualCommands:1 2 3 4 5\n", kDefaultCommands, kDefaultBytes,
         kDefaultBytes2},
        {"QualBytes2 alone is not QualBytes",
         "%%QualBytes2: 1 2 3 4 5 6 7\n",
         kDefaultCommands,
         kDefaultBytes,
         {1, 2, 3, 4, 5, 6, 7}},
        {"QualBytes2 before QualBytes is not seen",
         "%%QualBytes2: 1 2 3 4 5 6 7\n%%QualBytes: 7 6 5 4 3 2 1\n",
         kDefaultCommands,
         {7, 6, 5, 4, 3, 2, 1},
         kDefaultBytes2},
        {"QualBytes before QualCommands is not seen",
         "%%QualBytes: 7 6 5 4 3 2 1\n%%QualCommands: 1 2 3 4 5\n",
         {1, 2, 3, 4, 5},
         kDefaultBytes,
         kDefaultBytes2},
        {"several blanks count as one",
         "%%QualCommands:  1   2 3 4 5  \n",
         {1, 2, 3, 4, 5},
         kDefaultBytes,
         kDefaultBytes2},
    };
    for (const Case& c : cases) {
        // The title line is put in front because without it none of the quality lines would be
        // read.
        const auto d = Read(std::string("%%MediaTitle: M\n") + c.lines);
        EXPECT_EQ(d.qualCommands, c.commands) << c.what;
        EXPECT_EQ(d.qualBytes, c.bytes) << c.what;
        EXPECT_EQ(d.qualBytes2, c.bytes2) << c.what;
    }
}

TEST(MediaDefinitionGrammar, MalformedAndMisorderedFiles) {
    // No title: nothing else is read, the record keeps its defaults.
    auto d = Read("%%DeviceSpecificValue1: 9\n%%QualBytes: 1 2 3 4 5 6 7\n");
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.deviceSpecificValue1, 0);
    EXPECT_EQ(d.qualBytes, kDefaultBytes);
    EXPECT_EQ(d.qualCommands, kDefaultCommands);

    // A keyword before the title is not seen.
    d = Read("%%DeviceSpecificValue2: 9\n%%MediaTitle: Late\n%%DeviceSpecificValue1: 4\n");
    EXPECT_EQ(d.title, "Late");
    EXPECT_EQ(d.deviceSpecificValue1, 4);
    EXPECT_EQ(d.deviceSpecificValue2, 0);

    // Resolutions before the curves are not seen; the values after them are.
    d = Read("%%MediaTitle: M\n%%Resolutions: 300x300\n%%Curve: a|b\n%%DeviceSpecificValue1: 3\n");
    EXPECT_TRUE(d.resolutions.empty());
    ASSERT_EQ(d.curves.size(), 1u);
    EXPECT_EQ(d.deviceSpecificValue1, 3);

    // At most ten curves and ten resolution pairs; a curve without a bar is all name.
    std::string many = "%%MediaTitle: M\n";
    // Twelve of each are offered. The curves stop at c9, and the resolutions stop inside the
    // second line: six pairs from the first and four from this one make 10x10 the last.
    for (int i = 0; i < 12; ++i)
        many += "%%Curve: c" + std::to_string(i) + "\n";
    many += "%%Resolutions: 1x1 2x2 3x3 4x4 5x5 6x6\n%%Resolutions: 7x7 8x8 9x9 10x10 11x11 12x12\n";
    d = Read(many);
    ASSERT_EQ(d.curves.size(), 10u);
    EXPECT_EQ(d.curves[9].name, "c9");
    EXPECT_EQ(d.curves[9].file, "");
    ASSERT_EQ(d.resolutions.size(), 10u);
    EXPECT_EQ(d.resolutions[9].x, 10);

    // Pairs without an x, and numbers that are not numbers, read as 0.
    d = Read("%%MediaTitle: M\n%%Resolutions: 600 abcx7 8xnan\n");
    EXPECT_EQ(ResolutionPairs(d), (Pairs{{600, 0}, {0, 7}, {8, 0}}));

    // The title is cut to 127 characters and ends at CR or LF; a text without an end still ends.
    d = Read("%%MediaTitle: " + std::string(200, 'T') + "\r%%DeviceSpecificValue1: 2");
    EXPECT_EQ(d.title, std::string(127, 'T'));
    EXPECT_EQ(d.deviceSpecificValue1, 2);
    // The text ends right at the colon, which reads as an empty title.
    d = Read("%%MediaTitle:");
    EXPECT_EQ(d.title, "");

    // Only the first 20480 bytes count.
    std::string head = "%%MediaTitle: M\n";
    // Pads the head to 10 bytes short of the limit, with 20480 - 16 - 10 = 20454 blanks. Just
    // "%%DeviceSp" of the next line then lies within it, so the keyword is not recognised and the
    // value stays 0.
    head += std::string(kMediaHeadBytes - head.size() - 10, ' ');
    d = Read(head + "%%DeviceSpecificValue1: 5\n");
    EXPECT_EQ(d.deviceSpecificValue1, 0);
}
