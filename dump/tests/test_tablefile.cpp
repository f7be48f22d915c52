// Table-file reader: directories, sections, print-mode records and malformed files.
#include "dumptest.h"
#include "qp/test/machine.h"
#include "tablefile.h"

#include <cstring>

using namespace dmp;
using namespace dmp::tw;

namespace {

// Builds small table files, writes them to a temporary driver folder and checks what the reader
// makes of them, good or damaged. Mode describes the print mode that is asked for, while Record
// describes an entry stored in the file. A lookup succeeds when the key packed from the first
// equals the key given to the second; the defaults of Mode pack to key 1. The last test instead
// compares built model tables with the copies in the source tree.
std::u16string g_Folder = dmptest::TempRoot::DriverFolder();

// Fields that are not set stay zero. Mode number 1 leads the reader to section 1001, which is why
// the tests add their sections under that id.
PrintModeRecord Mode(const char* table, int modeNumber, int key94 = 1, int key14 = 0, int b16 = 0,
                     int b104 = 0) {
    PrintModeRecord m{};
    PmrSet16(m, PMR_MODE_NUMBER, modeNumber);
    PmrSet16(m, PMR_KEY14, key14);
    PmrSet16(m, PMR_BALANCE_OFF, b16);
    m.image[PMR_KEY94] = std::uint8_t(key94);
    m.image[PMR_KEY104] = std::uint8_t(b104);
    // Copying at most 15 characters into the zeroed image keeps a terminator even after a longer
    // name.
    std::strncpy(reinterpret_cast<char*>(m.image + PMR_TABLE_NAME), table, 15);
    // The record keeps a pointer into g_Folder, so that string must outlive it and stay unchanged.
    m.tableFolder = g_Folder.c_str();
    return m;
}

ModeRecordSpec Record(std::uint32_t key, int a12) {
    ModeRecordSpec r;
    r.key = key;
    r.A[12] = a12;
    r.A18 = 2000;
    r.planes[3] = {1, 2, 1, 2100, 0, 3};
    return r;
}

class TableFileTest : public ::testing::Test {
protected:
    dmptest::TempRoot root;
};

TEST_F(TableFileTest, RecordKeysPackTheFieldsOfThePrintMode) {
    // The inputs are wider than their slots, so the result also proves the masking: 0x3F drops to
    // 0x1F, 0x3FF to 0x1FF and 7 to 3, giving 0x00ABFFFF.
    const PrintModeRecord m = Mode("t.tbl", 1, 0x3F, 0x3FF, 7, 0xAB);
    // 5 bits of byte 94, 9 bits of the key field, 2 bits of byte 16, byte 104.
    EXPECT_EQ(BuildRecordKey(m, 0), 0x1Fu | 0x1FFu << 5 | 3u << 14 | 0xABu << 16);
    PrintModeRecord k1 = m;
    k1.image[PMR_KEY106] = 2;
    k1.image[PMR_KEY108] = 1;
    // With variant 1, byte 104 keeps five bits (0xAB becomes 0x0B) to make room for the fields at
    // bits 21 and 23. The key is 0x00CBFFFF.
    EXPECT_EQ(BuildRecordKey(k1, 1), 0x1Fu | 0x1FFu << 5 | 3u << 14 | 0x0Bu << 16 | 2u << 21 | 1u << 23);
}

TEST_F(TableFileTest, FirstDirectoryEntryWinsAndIdsCompareLow16Bits) {
    TableImage t;
    t.id = "ID";
    // 0x10005 and 5 agree in their low 16 bits, so both entries answer to id 5 and the order of
    // the Add calls decides.
    t.Add(KindColour, 0x10005, {1, 2, 3});
    t.Add(KindColour, 5, {9});
    root.WriteTable("t.tbl", t);
    TableFile f;
    ASSERT_EQ(f.Open(g_Folder.c_str(), "T.TBL"), DMP_OK); // names resolve without regard to case
    std::vector<std::uint8_t> data;
    ASSERT_EQ(f.ReadSection(KindColour, 5, data), DMP_OK);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(f.ReadSection(KindColour, 6, data), DMP_FILE_ERROR);
    EXPECT_EQ(f.ReadSection(KindHalftone, 5, data), DMP_FILE_ERROR);
}

TEST_F(TableFileTest, FormatWordsDecideFormatAndTag) {
    struct Case {
        std::uint32_t word;
        std::int16_t result;
        std::int32_t tag;
    } cases[] = {
        {0x00001200, DMP_OK, 0x1200},    // format 0, tag kept in place
        {0x00000301, DMP_FILE_ERROR, 0}, // format 0x301: above 2
        {0x00000003, DMP_FILE_ERROR, 0},
    };
    for (const auto& c : cases) {
        TableImage t;
        t.Add(KindModes, 1001, ModeSection(c.word, {Record(1, 1500)}));
        root.WriteTable("t.tbl", t);
        ModeParameterSet p;
        EXPECT_EQ(UnpackModeRecord(Mode("t.tbl", 1), p), c.result) << std::hex << c.word;
        // The tag is compared after a successful unpack alone, so the zeros in the refused rows
        // assert nothing.
        if (c.result == DMP_OK) {
            EXPECT_EQ(p.tag, c.tag);
        }
    }
}

TEST_F(TableFileTest, UnpacksTheRecordWhoseKeyMatches) {
    TableImage t;
    // The record with the other key is stored first, so a reader that simply took the first one
    // would return 999.
    ModeRecordSpec other = Record(2, 999);
    ModeRecordSpec mine = Record(1, 1500);
    for (int p = 0; p < 4; ++p)
        mine.planes[p] = {p, 2, 1, 2100 + p, 0, p};
    t.Add(KindModes, 1001, ModeSection(0, {other, mine}));
    root.WriteTable("t.tbl", t);
    ModeParameterSet p;
    ASSERT_EQ(UnpackModeRecord(Mode("t.tbl", 1), p), DMP_OK);
    EXPECT_EQ(p.A[12], 1500);
    EXPECT_EQ(p.A18, 2000);
    EXPECT_EQ(p.planeCount, 4);
    EXPECT_STREQ(p.tableName, "t.tbl");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.planes[i].p[0], i);
        EXPECT_EQ(p.planes[i].p[3], 2100 + i);
        // The widen values of planes 0 to 3 are the upper half of one packed word, 0x0123, so
        // reading its nibbles from the wrong end fails here.
        EXPECT_EQ(p.planes[i].p[5], i);
    }
    EXPECT_EQ(UnpackModeRecord(Mode("t.tbl", 1, 3), p), DMP_BAD_PARAMETER); // no record with that key
    EXPECT_EQ(UnpackModeRecord(Mode("t.tbl", 2), p), DMP_FILE_ERROR);       // no section
    EXPECT_EQ(UnpackModeRecord(Mode("missing.tbl", 1), p), DMP_FILE_ERROR);
}

TEST_F(TableFileTest, FourPlanesWithType256InPlaneZeroCountAsThree) {
    TableImage t;
    ModeRecordSpec r = Record(1, 0);
    // 256 is the top bit of the nine-bit type field, bit 31 of the packed plane word.
    for (int p = 0; p < 4; ++p)
        r.planes[p] = {0, 2, 1, 0, p == 0 ? 256 : 0, 0};
    t.Add(KindModes, 1001, ModeSection(0, {r}));
    root.WriteTable("t.tbl", t);
    ModeParameterSet p;
    ASSERT_EQ(UnpackModeRecord(Mode("t.tbl", 1), p), DMP_OK);
    EXPECT_EQ(p.planeCount, 3);
}

// Each malformed file gives the reader's error code; ASan builds show no stray access.
TEST_F(TableFileTest, MalformedFilesGiveFileErrors) {
    TableImage t;
    t.Add(KindModes, 1001, ModeSection(0, {Record(1, 1500)}));
    // The cases find their targets through the layout: the word at byte 8 points to the mode
    // directory, and 12 bytes into it, after count, kind and id, is the offset of the first
    // section's length word.
    const Bytes good = t.Build();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::int16_t result;
    } cases[] = {
        {"cut inside the header", [](Bytes& b) { b.resize(10); }, DMP_FILE_ERROR},
        {"directory beyond the file", [](Bytes& b) { Put32(b, 8, 0x7FFFFFF0); }, DMP_FILE_ERROR},
        {"entry count beyond the file", [](Bytes& b) { Put32(b, LE32(b.data() + 8), 0x10000000); },
         DMP_FILE_ERROR},
        {"section length beyond the file",
         [](Bytes& b) { Put32(b, LE32(b.data() + LE32(b.data() + 8) + 12), 0xFFFFFFF0); }, DMP_FILE_ERROR},
        {"record count beyond the section",
         [](Bytes& b) { Put32(b, LE32(b.data() + LE32(b.data() + 8) + 12) + 8, 1000); }, DMP_FILE_ERROR},
        {"stride shorter than a record",
         [](Bytes& b) {
             // s skips the length word, so s + 4 is the record count and s + 8 the stride. Two
             // records of one word fit in the section, which leaves the stride as the reason for
             // refusal.
             const std::size_t s = LE32(b.data() + LE32(b.data() + 8) + 12) + 4;
             Put32(b, s + 4, 2);
             Put32(b, s + 8, 1);
         },
         DMP_FILE_ERROR},
        {"section too short for its header",
         [](Bytes& b) { Put32(b, LE32(b.data() + LE32(b.data() + 8) + 12), 6); }, DMP_FILE_ERROR},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.damage(b);
        root.WriteFile("t.tbl", std::string(b.begin(), b.end()));
        ModeParameterSet p;
        EXPECT_EQ(UnpackModeRecord(Mode("t.tbl", 1), p), c.result) << c.what;
    }
}

TEST_F(TableFileTest, IdTextIsReadUpToItsCapacity) {
    TableImage t;
    t.id = std::string(100, 'x') + "END";
    root.WriteTable("t.tbl", t);
    TableFile f;
    ASSERT_EQ(f.Open(g_Folder.c_str(), "t.tbl"), DMP_OK);
    std::string id;
    // A capacity of 32 cuts the text of 103 characters; the second read shows that the default
    // capacity holds it whole.
    ASSERT_EQ(f.ReadId(id, 32), DMP_OK);
    EXPECT_EQ(id, std::string(32, 'x'));
    ASSERT_EQ(f.ReadId(id), DMP_OK);
    EXPECT_EQ(id.size(), 103u);
}

} // namespace

namespace {

// The table files shipped under data/model are the generator's output for their descriptions.
TEST(ShippedTables, MatchTheirDescriptions) {
    const char* src = std::getenv("QUINTREL_SOURCE_DIR");
    if (!src)
        src = QUINTREL_TEST_SOURCE_DIR;
    for (const char* name : {"mvx_1740.tbl", "mvx_1460.tbl"}) {
        const std::string built = qp::test::ReadHostFile(dmptest::BinDir() / "model" / name);
        // Two empty reads would compare equal, so an empty result has to fail first.
        ASSERT_FALSE(built.empty()) << name;
        EXPECT_EQ(built, qp::test::ReadHostFile(std::filesystem::path(src) / "data" / "model" / name))
            << name;
    }
}

} // namespace
