// The DEVMODE the built Inkhaven.so hands to CreateDC, read back from the printer DC's recording:
// for each Windows family, model row and driver version, in colour and monochrome, on paper with
// and without margins and on a page of no paper size, exactly the public fields and private
// bytes of the model's layout, and the driver's own DEVMODE everywhere else.
#include "devicehost.h"
#include "printer_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace devicetest;
using inktest::Document;

namespace {

// The job's media: every value distinct, so each byte shows where it came from.
constexpr const char* kMedia =
    "%!PS-Adobe-3.0\n%%MediaTitle: Test Media\n%%DeviceSpecificValue1: 31\n"
    "%%DeviceSpecificValue2: 7\n%%DeviceSpecificValue3: 4660\n%%DeviceSpecificValue4: 0\n"
    "%%QualCommands: 601 602 603 604 605\n%%QualBytes: 11 12 13 14 15 16 17\n"
    "%%QualBytes2: 21 22 23 24 25 26 27\n%%EndComments\n";
// Index of the job's quality in the media file's lists, counted from zero: it picks 13 from the
// first byte list, 23 from the second and 603 from the commands.
constexpr int kQuality = 2;
// Repeats the QualBytes line of the media text, and the two must be changed together. The NT
// layouts take one entry by quality and entries 5 and 6 regardless of it.
constexpr uint8_t kQualBytes[] = {11, 12, 13, 14, 15, 16, 17};
// The same for QualBytes2, which the two 9x layouts use instead.
constexpr uint8_t kQualBytes2[] = {21, 22, 23, 24, 25, 26, 27};
constexpr int kQualCommand = 603;
constexpr int kMediaType = 7;
// 4660 is 0x1234, so the single byte written is 0x34, or 52.
constexpr uint8_t kValue3LowByte = 4660 & 0xFF;

// The dmFields bits Windows defines for these members. A paper given by size only adds 0xE, one
// given by form as well adds 0x1000E.
constexpr uint32_t DM_PAPERSIZE = 0x2, DM_PAPERLENGTH = 0x4, DM_PAPERWIDTH = 0x8, DM_FORMNAME = 0x10000;

// None stands for models whose driver DEVMODE is handed on unchanged; the others each have their
// own byte positions.
enum class Layout { None, NtA, NtB, Win9xA, Win9xB };

// The public fields the recording shows, and the private area.
struct DevMode {
    uint32_t fields = 0;
    int paper = 0, length = 0, width = 0, quality = 0, color = 0;
    std::string form;
    uint32_t icm = 0, media = 0;
    // Keyed by the offset from the start of the private area, not of the DEVMODE, so the recorded
    // and the original bytes line up. Comparing two maps also compares the size of the areas.
    std::map<int, uint8_t> privateBytes; // every byte of the area
};

// Rebuilds the structure from the recording's text. The fields mask is hexadecimal, the other
// numbers are decimal.
DevMode Recorded(const Document& document) {
    DevMode d;
    d.fields = static_cast<uint32_t>(std::strtoul(document.Field("fields").c_str(), nullptr, 16));
    d.paper = std::atoi(document.Field("paper").c_str());
    d.length = std::atoi(document.Field("length").c_str());
    d.width = std::atoi(document.Field("width").c_str());
    d.quality = std::atoi(document.Field("quality").c_str());
    d.color = std::atoi(document.Field("color").c_str());
    d.form = document.Field("form");
    d.icm = static_cast<uint32_t>(std::atoi(document.Field("icm").c_str()));
    d.media = static_cast<uint32_t>(std::atoi(document.Field("media").c_str()));
    const std::string hex = document.Field("Private");
    // Two hex digits make one byte: "0A1F" gives 10 at offset 0 and 31 at offset 1.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        d.privateBytes[static_cast<int>(i / 2)] =
            static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return d;
}

// Reads the driver's raw DEVMODE into the same form as the recording. The bytes must hold at least
// the whole public structure, since that much is copied.
DevMode FromBytes(const std::vector<qp::BYTE>& bytes) {
    qp::DEVMODEA dm{};
    std::memcpy(&dm, bytes.data(), sizeof dm);
    DevMode d;
    d.fields = dm.dmFields;
    d.paper = dm.dmPaperSize;
    d.length = dm.dmPaperLength;
    d.width = dm.dmPaperWidth;
    d.quality = dm.dmPrintQuality;
    d.color = dm.dmColor;
    // The form name is a fixed field of 32 bytes that need not end in a zero, so the length is
    // bounded.
    d.form = std::string(reinterpret_cast<const char*>(dm.dmFormName),
                         strnlen(reinterpret_cast<const char*>(dm.dmFormName), 32));
    d.icm = dm.dmICMMethod;
    d.media = dm.dmMediaType;
    // The private area begins where the driver's own dmSize says, which need not be the size of
    // the structure compiled here.
    for (std::size_t i = dm.dmSize; i < bytes.size(); ++i)
        d.privateBytes[static_cast<int>(i - dm.dmSize)] = bytes[i];
    return d;
}

struct PageCase {
    const char* label;
    float width, height; // points
    // What the device should conclude from the size; it selects between two sets of layout bytes.
    bool largePaper;
};
const PageCase kPages[] = {
    {"Letter", 612, 792, false},
    {"borderless Letter", 630, 810, true},
    {"no paper of that size", 700, 700, false},
    {"13 x 19", 936, 1368, false},
};

// The layout table: family, model row and driver version.
Layout LayoutFor(bool nt, int row, uint16_t version) {
    // The second and fourth models, whatever the family or driver version.
    if (row == 1 || row == 3)
        return Layout::None;
    // The driver version matters for the first model only: 0x0500 gives the first NT layout,
    // 0x0804 the second. The third and fifth models take the second with either.
    if (nt)
        return row == 0 && version != 0x0804 ? Layout::NtA : Layout::NtB;
    // On 9x the model alone decides.
    return row == 0 ? Layout::Win9xA : Layout::Win9xB;
}

// What the layout makes of the driver's DEVMODE for the job and the page.
DevMode Expected(DevMode d, Layout layout, bool colour, const PageCase& page) {
    // An offset beyond the driver's area would add an entry, and the comparison of the maps would
    // then fail on size as well.
    auto set = [&d](std::initializer_list<std::pair<int, int>> bytes) {
        for (const auto& [n, value] : bytes)
            d.privateBytes[n] = static_cast<uint8_t>(value);
    };
    const int q = kQuality;
    switch (layout) {
    case Layout::None:
        // Returns before the colour matching and paper changes below, so every field has to equal
        // the driver's.
        return d;
    case Layout::NtA:
        set({{500, 0}, {520, 3}, {528, 0}, {604, 0}, {636, 3}, {640, 0}, {1132, 3}, {1136, 1}});
        set({{130, kQualBytes[q]}, {504, kQualBytes[q]}, {596, kQualBytes[q]}});
        set({{584, kQualBytes[5]}, {1140, kQualBytes[5]}, {585, kQualBytes[6]}, {1141, kQualBytes[6]}});
        colour ? set({{124, 24}, {544, 2}, {600, 0}}) : set({{124, 8}, {544, 1}, {600, 1}});
        page.largePaper ? set({{900, 3}, {888, 1}, {828, 0}}) : set({{900, 3}, {888, 0}, {828, 1}});
        // Both NT layouts put the media's quality command, 603, in the public quality field and
        // its type, 7, in the media field.
        d.quality = kQualCommand;
        d.media = kMediaType;
        break;
    case Layout::NtB:
        set({{504, 0}, {524, 3}, {526, 2}, {532, 0}, {596, 0}, {624, 2}, {628, 3}, {632, 0}});
        set({{130, kQualBytes[q]}, {508, kQualBytes[q]}, {588, kQualBytes[q]}});
        set({{576, kQualBytes[5]}, {577, kQualBytes[6]}});
        colour ? set({{124, 24}, {548, 2}, {592, 0}}) : set({{124, 8}, {548, 1}, {592, 1}});
        page.largePaper ? set({{820, 0}, {880, 1}}) : set({{820, 1}, {880, 0}});
        d.quality = kQualCommand;
        d.media = kMediaType;
        break;
    case Layout::Win9xA:
        set({{52, 3}, {53, 0}, {65, 0}, {66, 5}, {447, 1}, {448, 5}});
        set({{54, kQualBytes2[q]}, {57, kQualBytes2[q]}, {483, kQualBytes2[q]}, {48, kQualBytes2[5]}});
        colour ? set({{46, 0}, {47, 0}}) : set({{46, 1}, {47, 1}});
        // The one layout that also changes the public colour field; the others leave the driver's
        // value there.
        d.color = colour ? 2 : 1;
        page.largePaper ? set({{488, 225}, {497, 50}}) : set({{488, 96}, {497, 0}});
        // The plain resolution and not a quality command, which is why the commands in the media
        // text begin at 601.
        d.quality = 600;
        break;
    case Layout::Win9xB:
        set({{52, 3}, {53, 0}, {65, 0}, {66, 5}, {68, 2}});
        set({{54, kQualBytes2[q]}, {57, kQualBytes2[q]}, {483, kQualBytes2[q]}, {48, kValue3LowByte}});
        colour ? set({{46, 0}, {47, 0}}) : set({{46, 1}, {47, 1}});
        set({{488, page.largePaper ? 225 : 96}});
        d.quality = kQualCommand;
        break;
    }
    d.icm = 1;

    // Paper: Letter (with or without margins) by the printer's form of that name, 13 x 19 by its
    // paper code on 9x-A and by form (there is none of its name) elsewhere, any other size as the
    // user size.
    const bool letter = page.width == 612 || page.width == 630;
    const bool codesOnly = layout == Layout::Win9xA;
    if (letter) {
        // Paper code 1 is Letter, 215.9 x 279.4 mm in tenths of a millimetre. The borderless page
        // is 630 points wide but still names the ordinary sheet.
        d.paper = 1;
        d.width = 2159;
        d.length = 2794;
        d.fields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | (codesOnly ? 0 : DM_FORMNAME);
        if (!codesOnly)
            d.form = "Letter";
    } else if (page.width == 936 && codesOnly) {
        // A fixed table size, not a conversion: 936 points would give 3302.
        d.paper = 275;
        d.width = 3290;
        d.length = 4830;
        d.fields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    } else {
        // 256 is the Windows code for a user-defined size.
        d.paper = 256;
        // Tenths of a millimetre, cut off and not rounded: 700 / 72 * 254 = 2469.4 gives 2469.
        d.width = static_cast<int>(page.width / 72 * 254);
        d.length = static_cast<int>(page.height / 72 * 254);
        // The form bit is cleared together with the name, so a form set in the driver's defaults
        // cannot contradict the size.
        d.fields = (d.fields | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH) & ~DM_FORMNAME;
        d.form.clear();
    }
    return d;
}

// One job of one page on the current model, in the job's media and quality.
void PrintOnePage(DeviceLibrary& device, bool colour, const PageCase& page) {
    // The model must already be selected and the console record bound; this function does neither.
    DeviceJobSettings record{};
    device.LoadPrinterDefaults(&record, 0);
    // Must match the MediaTitle in the media text, which is how the job finds the bytes and
    // commands the test expects.
    std::strcpy(record.media, "Test Media");
    record.screenQuality = kQuality;
    record.colourMode = colour ? 3 : 0;
    RunPrePrep(device, record);
    // Has to come before the page request, which is given no job record of its own.
    device.ReceiveCAptr(&record);
    PageAdjustInfo request{};
    request.pageWidth = page.width;
    request.pageHeight = page.height;
    request.xResolution = request.yResolution = 600;
    float out[4] = {};
    // A failure leaves only this function. The caller carries on, and its count of recorded
    // documents then stops the test.
    ASSERT_EQ(device.AdjustPage(1, &request, &out[0], &out[1], &out[2], &out[3]), 1);
    RenderPageInfo info{};
    info.colorOrganisation = 3;
    info.bitsPerComponent = 8;
    // The smallest page there is: one pixel of four 8-bit components makes a line of 4 bytes, and
    // one line makes the page. A single band therefore completes the document.
    info.pixelsPerLine = 1;
    info.bytesPerLine = 4;
    info.pageHeight = 1;
    uint8_t pixel[4] = {255, 0, 0, 0};
    RenderBandInfo band{};
    band.raster = pixel;
    band.byteCount = 4;
    band.lineCount = 1;
    device.Renderproc(&info, &band, 0, 0);
}

struct Family {
    const char* preset;
    bool nt;
};

// The second parameter is the driver version as text, because the driver description takes it that
// way.
class InkhavenDevMode : public ::testing::TestWithParam<std::pair<Family, const char*>> {};

TEST_P(InkhavenDevMode, EachLayoutWritesExactlyItsBytes) {
    const auto [family, version] = GetParam();
    // Sets up the Windows family, so it has to exist before printers are installed and the library
    // is loaded.
    MachineFolder folder(family.preset);
    ASSERT_EQ(qp::IsWin9x(), !family.nt);
    for (int row = 0; row < 5; ++row) {
        const std::string model = "MERVANK" + std::to_string(row + 1);
        folder.ShipDeviceFolder(model);
        folder.Write(model + "/TEST.MDF", kMedia);
        // Printer and model names share the row number, so each model finds a printer of its own.
        inktest::InstallModelPrinter("HX-" + std::to_string(row + 1), "Mervan K" + std::to_string(row + 1),
                                     inktest::DriverDescription(version));
    }
    DeviceLibrary device("Inkhaven.so");
    ASSERT_TRUE(device.Loaded());
    const uint16_t driverVersion = static_cast<uint16_t>(std::strtoul(version, nullptr, 16));

    for (int row = 0; row < 5; ++row) {
        const std::string printer = "HX-" + std::to_string(row + 1);
        ASSERT_EQ(device.SelectPrinterNum(row), 1);
        InterpreterStartRecord console{};
        console.mediaWidth = 954;
        console.mediaLength = 1386;
        device.Bind(&console);
        // Read once, before the first job. Every expectation starts from this copy, so bytes
        // carried over from one page to the next would show up as a difference.
        const DevMode driver = FromBytes(inktest::PrinterDevMode(printer));
        std::size_t printed = 0;
        for (const bool colour : {true, false}) {
            for (const PageCase& page : kPages) {
                SCOPED_TRACE(printer + (colour ? " colour " : " mono ") + page.label);
                PrintOnePage(device, colour, page);
                const std::vector<Document> documents = inktest::RecordedDocuments(printer);
                // Each job must add exactly one document, eight per model in all, so the last one
                // recorded is the one just printed.
                ASSERT_EQ(documents.size(), ++printed);
                const DevMode got = Recorded(documents.back());
                const DevMode want = Expected(driver, LayoutFor(family.nt, row, driverVersion), colour, page);
                EXPECT_EQ(got.fields, want.fields);
                EXPECT_EQ(got.paper, want.paper);
                EXPECT_EQ(got.length, want.length);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.quality, want.quality);
                EXPECT_EQ(got.color, want.color);
                EXPECT_EQ(got.form, want.form);
                EXPECT_EQ(got.icm, want.icm);
                EXPECT_EQ(got.media, want.media);
                // Compares the entire area, so a byte written outside the layout fails just as a
                // missing one does.
                EXPECT_EQ(got.privateBytes, want.privateBytes);
            }
        }
    }
}

// A driver whose private area ends before the layout's highest byte keeps its DEVMODE: the
// first NT layout writes up to private byte 1141, the second up to 880.
TEST(InkhavenDevModeArea, ALayoutIsAppliedOnlyWhereTheDriversAreaHoldsIt) {
    MachineFolder folder("winxp");
    for (const char* model : {"MERVANK1", "MERVANK3"}) {
        folder.ShipDeviceFolder(model);
        folder.Write(std::string(model) + "/TEST.MDF", kMedia);
    }
    // The area has 1000 bytes, offsets 0 to 999. The first layout's byte 1141 falls outside, while
    // the second layout's byte 880 fits.
    inktest::InstallModelPrinter("HX-1", "Mervan K1", inktest::DriverDescription("0x0500", 1000));
    inktest::InstallModelPrinter("HX-3", "Mervan K3", inktest::DriverDescription("0x0500", 1000));
    DeviceLibrary device("Inkhaven.so");
    ASSERT_TRUE(device.Loaded());
    InterpreterStartRecord console{};
    console.mediaWidth = 954;
    console.mediaLength = 1386;
    for (const auto& [row, printer, applied] : {std::tuple{0, "HX-1", false}, std::tuple{2, "HX-3", true}}) {
        SCOPED_TRACE(printer);
        ASSERT_EQ(device.SelectPrinterNum(row), 1);
        device.Bind(&console);
        const DevMode driver = FromBytes(inktest::PrinterDevMode(printer));
        PrintOnePage(device, true, kPages[0]);
        const std::vector<Document> documents = inktest::RecordedDocuments(printer);
        ASSERT_EQ(documents.size(), 1u);
        const DevMode got = Recorded(documents[0]);
        // Checks both directions: the area must be unchanged where the layout does not fit and
        // changed where it does.
        EXPECT_EQ(got.privateBytes == driver.privateBytes, !applied);
        // The public fields follow the same decision, so a layout that does not fit is not applied
        // in part.
        EXPECT_EQ(got.quality == driver.quality, !applied);
        // The area keeps its size in both cases; it is never enlarged to make room.
        EXPECT_EQ(got.privateBytes.size(), 1000u);
    }
}

// Four combinations of five models and eight pages, 160 jobs in all. The two 9x rows expect the
// same result, which shows that the driver version has no influence there.
INSTANTIATE_TEST_SUITE_P(FamiliesAndDriverVersions, InkhavenDevMode,
                         ::testing::Values(std::pair{Family{"winxp", true}, "0x0804"},
                                           std::pair{Family{"winxp", true}, "0x0500"},
                                           std::pair{Family{"win98", false}, "0x0804"},
                                           std::pair{Family{"win98", false}, "0x0500"}));

} // namespace
