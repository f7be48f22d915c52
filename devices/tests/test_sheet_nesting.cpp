// "Configure Nesting" of the built devices' set-up sheets: it opens the device's own Nesting
// Setup dialog, and what the dialog stores reaches the record on the sheet's OK.
#include "sheethost.h"

#include <gtest/gtest.h>

using namespace devicetest;

namespace {

// Control ids are unique only within one dialog: 1074 is the media combo here, and also the
// Configure Nesting button on Rastoon's page 135.
constexpr int kMediaCombo = 1074, kMediaWidth = 1075, kMediaHeight = 1076, kReduction = 1077;

// Pointers into the caller's record, not copies, so the test seeds values through them before the
// sheet opens and reads the stored ones through them afterwards. They are valid only while that
// record lives.
struct NestingFieldsOf {
    int32_t *on, *override_;
    float *width, *height, *percent;
};

struct NestingCase {
    const char* library;
    const char* folder;
    const char* caption;
    int tab;                // the page's index in the sheet
    int page;               // its template
    int configure;          // its Configure Nesting button
    unsigned setupTemplate; // the device's Nesting Setup dialog
    // Picks the part of the record that the device uses, so one test body serves both the TIFF and
    // the printer layout.
    NestingFieldsOf (*fields)(DeviceJobSettings&);
};

NestingFieldsOf TiffFields(DeviceJobSettings& r) {
    auto& s = r.specific.tiff;
    return {&s.nestingOn, &s.nestingOverride, &s.nestingMediaWidth, &s.nestingMediaHeight, &s.nestingPercent};
}
NestingFieldsOf PrinterFields(DeviceJobSettings& r) {
    auto& s = r.specific.printer;
    return {&s.nestingOn, &s.nestingOverride, &s.nestingMediaWidth, &s.nestingMediaHeight, &s.nestingPercent};
}

class SheetNesting : public ::testing::TestWithParam<NestingCase> {};

// Both handlers are registered before ConfigureDevice, which runs the sheet. The sheet handler's
// click opens the Nesting Setup dialog, whose own handler runs before the sheet gets its OK. The
// seeded 1000, 1000 and 75 all differ from the typed 1200, 2000 and 50, so a value that was never
// stored fails the test.
TEST_P(SheetNesting, ConfigureNestingOpensTheDevicesDialogAndOkKeepsItsValues) {
    const NestingCase& c = GetParam();
    uit::Reset();
    uit::SetStrict(true);
    OpenedDevice opened(c.library, c.folder);
    ASSERT_TRUE(opened.device.Loaded());
    auto& [machine, device, record] = opened;
    const NestingFieldsOf f = c.fields(record);
    *f.on = *f.override_ = 1;
    *f.width = *f.height = 1000;
    *f.percent = 75;
    bool shown = false;
    uit::OnDialog(c.setupTemplate, [&](uit::Dialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.Text(kMediaWidth), "1000.000");
        dialog.Select(kMediaCombo, std::string("Custom"));
        dialog.SetText(kMediaWidth, "1200");
        dialog.SetText(kMediaHeight, "2000");
        dialog.SetText(kReduction, "50");
        dialog.Ok();
    });
    uit::OnSheet(c.caption, [&](uit::Dialog& sheet) {
        sheet.ChooseTab(kSheetTab, c.tab);
        uit::Dialog(uit::DialogOf(static_cast<qp::UINT>(c.page))).Click(c.configure);
        sheet.Ok();
    });
    EXPECT_EQ(device.ConfigureDevice(&record), 1);
    // Without this flag, a dialog that never opened would skip the check inside its handler
    // unnoticed.
    EXPECT_TRUE(shown);
    EXPECT_EQ(*f.override_, 1);
    EXPECT_FLOAT_EQ(*f.width, 1200);
    EXPECT_FLOAT_EQ(*f.height, 2000);
    EXPECT_FLOAT_EQ(*f.percent, 50);
    EXPECT_TRUE(uit::Failures().empty());
    uit::Reset();
}

// The folder becomes the test's name suffix, so it must be unique among the cases and hold only
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Devices, SheetNesting,
    ::testing::Values(NestingCase{"Rastoon.so", "Rastoon", "TIFF File Setup", 0, 135, 1074, 158, TiffFields},
                      NestingCase{"Inkhaven.so", "MERVANK1", "Mervan K1 Setup", 2, 137, 1072, 145,
                                  PrinterFields}),
    [](const ::testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.folder); });

} // namespace
