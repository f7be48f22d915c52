// The job's set-up stages inside the module: the byte-translation tables of mixed-depth jobs
// and the line buffers that need them. The database is the built Modelbase, loaded by file name.
#include "dumptest.h"
#include "job.h"
#include "sysdeps.h"

using namespace dmp;
using namespace dmptest;

namespace {

TEST(TranslationTables, LevelsStayInsideTheirPixelSlot) {
    struct Case {
        std::uint32_t level;
        int bits;
        std::uint8_t source;
        std::uint32_t entry;
    } cases[] = {
        {3, 2, 0x80, 0x00C0},         // first pixel: bits 6-7
        {2, 2, 0x01, 0x0200},         // eighth pixel: bits 8-9 of the second byte
        {7, 2, 0x40, 0x0030},         // level 7 in a 2-bit slot is 3, the first pixel stays clear
        {0x1F, 4, 0x40, 0x000F},      // a 4-bit slot keeps the low nibble of the level
        {5, 4, 0xFF, 0x55555555u},    // eight pixels, two to a byte
        {0x13, 4, 0x81, 0x03000030u}, // first and last pixel
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslationTable(c.level, c.bits)[c.source], c.entry)
            << c.level << " at " << c.bits << " bits, byte " << int(c.source);
}

class MixedDepthTest : public ::testing::Test {
protected:
    TempRoot root;
    DmpJob job;
    void SetUp() override {
        job.database = sys::LoadModule(sys::Widen((BinDir() / "Modelbase.so").string()));
        ASSERT_NE(job.database, nullptr);
        job.passOn = u"HX";
        job.settings.assign(MinSettings, 0);
        job.settings[4] = 1;
        job.pageWidth = 64;
        job.planeCount = 4;
    }
    void TearDown() override { sys::FreeModule(job.database); }
    // Two halftoners of different depths.
    void Depths(int first, int second) {
        job.flags = FlagSecondDepth;
        job.bitsOut = std::int16_t(first);
        job.pixelsPerByte = std::int16_t(8 / first);
        job.bitsOut2 = std::int16_t(second);
    }
};

// The first halftoner at 2 bits, the second at 1 bit: the model's translation mode (2) is what
// the first depth is compared with, so the tables are built before the comparison.
TEST_F(MixedDepthTest, LineBuffersBuildTheTranslationTablesFirst) {
    Depths(2, 1);
    ASSERT_TRUE(AllocLineBuffers(job));
    EXPECT_EQ(job.translationMode, 2);
    EXPECT_EQ(job.htRowBytes, 16);
    EXPECT_EQ(job.ht2RowBytes, 8);
    EXPECT_NE(job.ht2Rows[0], job.htRows[0]);
    // Levels of the model: black 3, the colours 2.
    EXPECT_EQ(job.translation[3], TranslationTable(3, 2));
    EXPECT_EQ(job.translation[0], TranslationTable(2, 2));
    // Gaps of the second row reach the first row at the plane's level.
    std::vector<std::uint8_t> second(8, 0), first(16, 0);
    second[0] = 0xA0; // pixels 0 and 2
    MergeSecondRow(second.data(), first.data(), 0, 8, &job.translation[3], job.translationMode);
    EXPECT_EQ(first[0], 0xCC);
    EXPECT_EQ(first[1], 0x00);
}

TEST_F(MixedDepthTest, AFirstDepthOtherThanTheModeIsRefused) {
    Depths(4, 1);
    EXPECT_FALSE(AllocLineBuffers(job));
}

} // namespace
