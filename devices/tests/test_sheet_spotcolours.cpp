// The spot colour buttons of the built devices' set-up sheets: each opens Spot Color
// Configuration on the device's own spot library, and what the dialog stores is that device's
// SPOTCOLOR.CFG.
#include "sheethost.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

using namespace devicetest;

namespace {

constexpr int kConfigDialog = 142, kSpotList = 1000, kDeleteSpot = 1042, kSpotButton = 1040;

struct SpotButtonCase {
    const char* library;
    const char* folder;
    const char* caption;
    int tab;  // the page's index in the sheet
    int page; // its template
};

class SheetSpotColours : public ::testing::TestWithParam<SpotButtonCase> {};

TEST_P(SheetSpotColours, TheButtonEditsTheDevicesOwnSpotLibrary) {
    const SpotButtonCase& c = GetParam();
    uit::Reset();
    uit::SetStrict(true);
    OpenedDevice opened(c.library, c.folder);
    ASSERT_TRUE(opened.device.Loaded());
    auto& [machine, device, record] = opened;
    machine.Write(std::string(c.folder) + "/SPOTCOLOR.CFG",
                  "Ten|10.000|20.000|30.000|40.000|C\r\nGold|0.000|25.000|100.000|0.000|C\r\n");
    bool shown = false;
    uit::OnDialog(kConfigDialog, [&](uit::Dialog& dialog) {
        shown = true;
        EXPECT_EQ(dialog.Items(kSpotList), (std::vector<std::string>{"Ten", "Gold"}));
        dialog.Select(kSpotList, "Ten");
        dialog.Click(kDeleteSpot);
        dialog.Ok();
    });
    uit::OnSheet(c.caption, [&](uit::Dialog& sheet) {
        sheet.ChooseTab(kSheetTab, c.tab);
        uit::Dialog(uit::DialogOf(static_cast<qp::UINT>(c.page))).Click(kSpotButton);
        sheet.Cancel();
    });
    EXPECT_EQ(device.ConfigureDevice(&record), 1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(qp::test::ReadHostFile(machine.Work() / c.folder / "SPOTCOLOR.CFG"),
              "Gold|0.000|25.000|100.000|0.000|C\r\n");
    EXPECT_TRUE(uit::Failures().empty());
    uit::Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SheetSpotColours,
    ::testing::Values(SpotButtonCase{"Rastoon.so", "Rastoon", "TIFF File Setup", 1, 136},
                      SpotButtonCase{"Vellix.so", "VELLIX", "PDF File Setup", 4, 138},
                      SpotButtonCase{"Inkhaven.so", "MERVANK1", "Mervan K1 Setup", 1, 136}),
    [](const ::testing::TestParamInfo<SpotButtonCase>& info) { return std::string(info.param.folder); });

} // namespace
