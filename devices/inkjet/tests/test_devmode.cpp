// The DEVMODE layouts: which one a family, model row and driver version take, and the exact
// public fields and private bytes each writes for colour and monochrome, large paper or not,
// and the paper cases (form by name, the "13 x 19" size twin, user size, codes only). Every
// byte a case does not name must keep its value.
#include "devmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace quintrel::inkjet;
using namespace quintrel::inkjet::devmode;

namespace {

// The size every sample DEVMODE gives for its public part; private bytes start right after it, so
// private byte 524 sits at absolute offset 680.
constexpr uint16_t kPublic = 156;
constexpr uint16_t kExtra = 1200;
// Filler for bytes no one has set. It is neither 0 nor a small number, so a layout that writes 0
// or 1 to a byte shows up against it.
constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kPaperBits = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;

// The values differ from one another so that a wrong byte tells which table and index it came
// from: 11 to 17 is qualBytes, 21 to 27 is qualBytes2. 0x12345 does not fit a 16-bit field and
// 0x1FE does not fit a byte, so the expected writes hold their low parts, 0x2345 and 0xFE.
MediaDefinition Media() {
    MediaDefinition media;
    media.title = "Glossy";
    media.qualCommands = {101, 202, 303, 404, 0x12345};
    media.qualBytes = {11, 12, 13, 14, 15, 16, 17};
    media.qualBytes2 = {21, 22, 23, 24, 25, 26, 27};
    media.deviceSpecificValue2 = 0x0A0B0C0D;
    media.deviceSpecificValue3 = 0x1FE;
    return media;
}

// Builds a DEVMODE of 156 + 1200 bytes, long enough for the highest private byte of the layouts,
// 1141. The field flags start at zero rather than filler, so that the flags found afterwards are
// exactly the ones the set-up added.
std::vector<uint8_t> DriverDevMode(uint16_t version = 0x0100) {
    std::vector<uint8_t> bytes(kPublic + kExtra, kUntouched);
    const auto word = [&bytes](std::size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    word(kDriverVersion, version);
    word(kSize, kPublic);
    word(kDriverExtra, kExtra);
    std::memset(bytes.data() + kFields, 0, 4);
    return bytes;
}

// Expected writes: absolute offset -> byte.
using Writes = std::map<std::size_t, uint8_t>;
void Word(Writes& w, std::size_t at, uint16_t v) {
    w[at] = static_cast<uint8_t>(v);
    w[at + 1] = static_cast<uint8_t>(v >> 8);
}
void DWord(Writes& w, std::size_t at, uint32_t v) {
    Word(w, at, static_cast<uint16_t>(v));
    Word(w, at + 2, static_cast<uint16_t>(v >> 16));
}
// Offsets count from the start of the private area, not of the buffer. Values are ints so that the
// tables below can be written without casts, and are cut to a byte here.
void Private(Writes& w, std::initializer_list<std::pair<int, int>> bytes) {
    for (auto [n, v] : bytes)
        w[kPublic + static_cast<std::size_t>(n)] = static_cast<uint8_t>(v);
}
// Expects the whole name field, padded with zeros to its end, so leftovers of an earlier longer
// name would fail. An empty name means a field of zeros, which differs from a field left
// untouched.
void FormName(Writes& w, const std::string& name) {
    for (std::size_t i = 0; i < kFormNameChars; ++i)
        w[kFormName + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}
// Width and length are in tenths of a millimetre: Letter is 215.9 by 279.4 mm, hence 2159 and
// 2794.
void Paper(Writes& w, uint32_t fields, uint16_t code, uint16_t width, uint16_t length) {
    DWord(w, kFields, fields);
    Word(w, kPaperSize, code);
    Word(w, kPaperWidth, width);
    Word(w, kPaperLength, length);
}

// Walks the whole buffer, not just the expected writes, so a stray write fails as well as a
// missing one. The header words filled by DriverDevMode hold neither filler nor zero and are left
// out. The ASSERT leaves this helper only; the calling test goes on with its next combination.
void ExpectWrites(const std::vector<uint8_t>& bytes, const Writes& writes, const std::string& label) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == kDriverVersion || i == kDriverVersion + 1 || i == kSize || i == kSize + 1 ||
            i == kDriverExtra || i == kDriverExtra + 1)
            continue;
        const auto it = writes.find(i);
        const uint8_t expected =
            it != writes.end() ? it->second : (i >= kFields && i < kFields + 4 ? 0 : kUntouched);
        ASSERT_EQ(bytes[i], expected) << label << " byte " << i;
    }
}

// Form sizes are in thousandths of a millimetre. "Super B" and "A3+" share a size on purpose: the
// 13 x 19 case depends on both rows and on their order.
const std::vector<PrinterForm> kForms{
    {"Letter", 215900, 279400}, {"A4", 210000, 297000}, {"Super B", 329000, 483000}, {"A3+", 329000, 483000}};

} // namespace

TEST(DevMode, LayoutByFamilyRowAndVersion) {
    struct Case {
        WindowsFamily family;
        int row;
        uint16_t version;
        DevModeLayout layout;
    };
    // On NT the version matters for row 0 alone, and only as an exact match: 0x0804 gives NtB
    // while 0x0805 is back to NtA. Rows 2 and 4 take the B layouts whatever the version here, and
    // rows 1, 3 and 5 have none.
    const Case cases[] = {
        {WindowsFamily::Nt, 0, 0x0100, DevModeLayout::NtA},
        {WindowsFamily::Nt, 0, 0x0804, DevModeLayout::NtB},
        {WindowsFamily::Nt, 0, 0x0805, DevModeLayout::NtA},
        {WindowsFamily::Nt, 2, 0x0100, DevModeLayout::NtB},
        {WindowsFamily::Nt, 4, 0x0804, DevModeLayout::NtB},
        {WindowsFamily::Nt, 1, 0x0804, DevModeLayout::None},
        {WindowsFamily::Nt, 3, 0x0100, DevModeLayout::None},
        {WindowsFamily::Win9x, 0, 0x0804, DevModeLayout::Win9xA},
        {WindowsFamily::Win9x, 2, 0, DevModeLayout::Win9xB},
        {WindowsFamily::Win9x, 4, 0, DevModeLayout::Win9xB},
        {WindowsFamily::Win9x, 1, 0, DevModeLayout::None},
        {WindowsFamily::Win9x, 3, 0, DevModeLayout::None},
        {WindowsFamily::Nt, 5, 0, DevModeLayout::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDevModeLayout(c.family, c.row, c.version), c.layout) << c.row << " " << c.version;
}

// Runs the full product of 4 layouts, 4 papers, colour, large and 2 qualities, 128 combinations.
// The expected bytes are put together from two independent parts, one from the layout and one from
// the paper, which works because the two never name the same offset.
TEST(DevMode, ExactBytesOfEveryLayout) {
    struct PaperCase {
        const char* label;
        // Page size in points, 72 to the inch: 612 points are 8.5 inches, or 215.9 mm.
        float width, height;
        std::vector<PrinterForm> forms;
        // Paper writes of the form layouts; the 9x codes layout has its own below.
        std::function<void(Writes&)> forms_;
        std::function<void(Writes&)> codes;
    };
    const PaperCase papers[] = {
        {"Letter by name", 612, 792, kForms,
         [](Writes& w) {
             Paper(w, kPaperBits | DM_FORMNAME, 1, 2159, 2794);
             FormName(w, "Letter");
         },
         [](Writes& w) { Paper(w, kPaperBits, 1, 2159, 2794); }},
        // No form named "13 x 19" but one of its size: the next row, "A3+", is found by name.
        {"13 x 19 twin", 936, 1368, kForms,
         [](Writes& w) {
             Paper(w, kPaperBits | DM_FORMNAME, 119, 3290, 4830);
             FormName(w, "A3+");
         },
         [](Writes& w) { Paper(w, kPaperBits, 275, 3290, 4830); }},
        {"user size", 700, 700, kForms,
         [](Writes& w) {
             // 700 points * 254 / 72 = 2469.4 tenths of a millimetre, stored as 2469. With no
             // matching form the DM_FORMNAME flag stays off and the name is cleared.
             Paper(w, kPaperBits, 256, 2469, 2469);
             FormName(w, "");
         },
         [](Writes& w) {
             // The one paper case where the codes layout clears the form name too; with a known
             // paper code it leaves that field alone.
             Paper(w, kPaperBits, 256, 2469, 2469);
             FormName(w, "");
         }},
        {"landscape A4 without forms",
         842.7f,
         595.9f,
         {},
         [](Writes& w) {
             // The conversion cuts the fraction instead of rounding: 842.7 * 254 / 72 = 2972.86
             // becomes 2972. Without forms to search, the size goes out as a user size in the
             // page's own orientation, whereas the codes layout recognises A4 although it is
             // turned and nearly a point off, and writes the upright 2100 by 2970.
             Paper(w, kPaperBits, 256, 2972, 2102);
             FormName(w, "");
         },
         [](Writes& w) { Paper(w, kPaperBits, 9, 2100, 2970); }},
    };

    struct LayoutCase {
        DevModeLayout layout;
        std::function<void(Writes&, bool colour, bool large, int q)> bytes;
        bool codesOnly;
    };
    const LayoutCase layouts[] = {
        {DevModeLayout::NtA,
         [](Writes& w, bool colour, bool large, int q) {
             Private(w, {{500, 0}, {520, 3}, {528, 0}, {604, 0}, {636, 3}, {640, 0}, {1132, 3}, {1136, 1}});
             Word(w, kPrintQuality, static_cast<uint16_t>(Media().qualCommands[q]));
             DWord(w, kMediaType, 0x0A0B0C0D);
             DWord(w, kICMMethod, 1);
             // Equals qualBytes[q], since that table runs 11, 12, 13 and so on. The fixed 16 and
             // 17 in the next line are its entries 5 and 6, which do not depend on the quality.
             const int qb = 11 + q;
             Private(w, {{130, qb}, {504, qb}, {596, qb}, {584, 16}, {1140, 16}, {585, 17}, {1141, 17}});
             if (colour)
                 Private(w, {{124, 24}, {544, 2}, {600, 0}});
             else
                 Private(w, {{124, 8}, {544, 1}, {600, 1}});
             if (large)
                 Private(w, {{900, 3}, {888, 1}, {828, 0}});
             else
                 Private(w, {{900, 3}, {888, 0}, {828, 1}});
         },
         false},
        {DevModeLayout::NtB,
         [](Writes& w, bool colour, bool large, int q) {
             // The same scheme as NtA at other offsets, so offsets must not be carried over from
             // one layout to the other. The 16 and 17 pair is written once here and twice in NtA.
             Private(w, {{504, 0}, {524, 3}, {526, 2}, {532, 0}, {596, 0}, {624, 2}, {628, 3}, {632, 0}});
             Word(w, kPrintQuality, static_cast<uint16_t>(Media().qualCommands[q]));
             DWord(w, kMediaType, 0x0A0B0C0D);
             DWord(w, kICMMethod, 1);
             const int qb = 11 + q;
             Private(w, {{130, qb}, {508, qb}, {588, qb}, {576, 16}, {577, 17}});
             if (colour)
                 Private(w, {{124, 24}, {548, 2}, {592, 0}});
             else
                 Private(w, {{124, 8}, {548, 1}, {592, 1}});
             if (large)
                 Private(w, {{820, 0}, {880, 1}});
             else
                 Private(w, {{820, 1}, {880, 0}});
         },
         false},
        {DevModeLayout::Win9xA,
         [](Writes& w, bool colour, bool large, int q) {
             Private(w, {{52, 3}, {53, 0}, {65, 0}, {66, 5}, {447, 1}, {448, 5}});
             // Print quality is 600 for both qualities; here the choice shows only in the private
             // bytes taken from qualBytes2.
             Word(w, kPrintQuality, 600);
             DWord(w, kICMMethod, 1);
             const int qb = 21 + q;
             Private(w, {{54, qb}, {57, qb}, {483, qb}, {48, 26}});
             Private(w, colour ? std::initializer_list<std::pair<int, int>>{{46, 0}, {47, 0}}
                               : std::initializer_list<std::pair<int, int>>{{46, 1}, {47, 1}});
             Word(w, kColor, colour ? 2 : 1);
             if (large)
                 Private(w, {{488, 225}, {497, 50}});
             else
                 Private(w, {{488, 96}, {497, 0}});
         },
         true},
        {DevModeLayout::Win9xB,
         [](Writes& w, bool colour, bool large, int q) {
             Private(w, {{52, 3}, {53, 0}, {65, 0}, {66, 5}, {68, 2}});
             Word(w, kPrintQuality, static_cast<uint16_t>(Media().qualCommands[q]));
             DWord(w, kICMMethod, 1);
             const int qb = 21 + q;
             // 0xFE is the low byte of deviceSpecificValue3, where Win9xA puts qualBytes2[5], 26,
             // in the same place.
             Private(w, {{54, qb}, {57, qb}, {483, qb}, {48, 0xFE}});
             Private(w, colour ? std::initializer_list<std::pair<int, int>>{{46, 0}, {47, 0}}
                               : std::initializer_list<std::pair<int, int>>{{46, 1}, {47, 1}});
             Private(w, {{488, large ? 225 : 96}});
         },
         false},
    };

    const MediaDefinition media = Media();
    // Qualities 0 and 4 are the two ends of the five qualCommands, and 4 is also the entry wider
    // than 16 bits.
    for (const LayoutCase& layout : layouts)
        for (const PaperCase& paper : papers)
            for (bool colour : {true, false})
                for (bool large : {true, false})
                    for (int q : {0, 4}) {
                        std::vector<uint8_t> bytes = DriverDevMode();
                        const DevModeRequest request{colour ? 3 : 0, q, large, paper.width, paper.height};
                        ASSERT_EQ(SetUpDevMode(bytes, layout.layout, media, request, paper.forms),
                                  DevModeResult::Applied);
                        Writes writes;
                        layout.bytes(writes, colour, large, q);
                        (layout.codesOnly ? paper.codes : paper.forms_)(writes);
                        ExpectWrites(bytes, writes,
                                     std::to_string(static_cast<int>(layout.layout)) + " " + paper.label +
                                         (colour ? " colour" : " mono") + (large ? " large" : "") + " q" +
                                         std::to_string(q));
                    }
}

TEST(DevMode, RowsWithoutLayoutAndShortDriverAreasStayUnchanged) {
    const MediaDefinition media = Media();
    const DevModeRequest request{3, 1, false, 612, 792};
    std::vector<uint8_t> bytes = DriverDevMode();
    const std::vector<uint8_t> before = bytes;
    EXPECT_EQ(SetUpDevMode(bytes, DevModeLayout::None, media, request, kForms), DevModeResult::Unchanged);
    EXPECT_EQ(bytes, before);

    struct Case {
        DevModeLayout layout;
        uint16_t highestByte;
    };
    const Case cases[] = {{DevModeLayout::NtA, 1141},
                          {DevModeLayout::NtB, 880},
                          {DevModeLayout::Win9xA, 497},
                          {DevModeLayout::Win9xB, 488}};
    for (const Case& c : cases) {
        // The extent is a length, one more than the highest offset: 1142 for NtA, whose last write
        // is private byte 1141.
        EXPECT_EQ(DevModeLayoutExtent(c.layout), c.highestByte + 1u);
        // A driver area one byte short of the highest byte is left alone ...
        std::vector<uint8_t> shortArea(kPublic + c.highestByte, kUntouched);
        shortArea[kSize] = kPublic;
        shortArea[kSize + 1] = 0;
        shortArea[kDriverExtra] = static_cast<uint8_t>(c.highestByte);
        shortArea[kDriverExtra + 1] = static_cast<uint8_t>(c.highestByte >> 8);
        const std::vector<uint8_t> kept = shortArea;
        EXPECT_EQ(SetUpDevMode(shortArea, c.layout, media, request, kForms), DevModeResult::TooShort);
        EXPECT_EQ(shortArea, kept);
        // ... and one that covers it is written up to its last byte.
        std::vector<uint8_t> exact(kPublic + c.highestByte + 1u, kUntouched);
        exact[kSize] = kPublic;
        exact[kSize + 1] = 0;
        exact[kDriverExtra] = static_cast<uint8_t>(c.highestByte + 1);
        exact[kDriverExtra + 1] = static_cast<uint8_t>((c.highestByte + 1) >> 8);
        EXPECT_EQ(SetUpDevMode(exact, c.layout, media, request, kForms), DevModeResult::Applied);
        // Holds because each layout writes its highest byte even for this small-paper request: 17,
        // 0, 0 and 96 in the order of the cases, none equal to the filler.
        EXPECT_NE(exact.back(), kUntouched);
    }
    // A driver area claimed longer than the buffer holds is not trusted.
    std::vector<uint8_t> lying = DriverDevMode();
    // The header still claims 1200 private bytes but 600 are left, fewer than the 881 NtB needs,
    // so the real buffer length has to count as well as the claimed one.
    lying.resize(kPublic + 600);
    EXPECT_EQ(SetUpDevMode(lying, DevModeLayout::NtB, media, request, kForms), DevModeResult::TooShort);
}

TEST(DevMode, QualityOutsideTheTablesIsHeldToThem) {
    const MediaDefinition media = Media();
    std::vector<uint8_t> high = DriverDevMode();
    std::vector<uint8_t> four = DriverDevMode();
    // Quality 9 must give the same bytes as 4, the last entry of qualCommands. Holding it to the
    // seven entries of qualBytes would not do, as entries 5 and 6 serve other private bytes.
    ASSERT_EQ(SetUpDevMode(high, DevModeLayout::NtB, media, {3, 9, false, 612, 792}, kForms),
              DevModeResult::Applied);
    ASSERT_EQ(SetUpDevMode(four, DevModeLayout::NtB, media, {3, 4, false, 612, 792}, kForms),
              DevModeResult::Applied);
    EXPECT_EQ(high, four);
}
