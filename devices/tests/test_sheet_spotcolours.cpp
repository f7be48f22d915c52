// The spot colour buttons of the built devices' set-up sheets: each opens Spot Color
// Configuration on the device's own spot library, and what the dialog stores is that device's
// SPOTCOLOR.CFG.
#include "sheethost.h"

#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The strict headless driver for one test: no script or box left unanswered, reset at the end.
struct StrictDriver {
    StrictDriver() {
        uit::Reset();
        uit::SetStrict(true);
    }
    ~StrictDriver() {
        EXPECT_TRUE(uit::Failures().empty());
        uit::Reset();
    }
    StrictDriver(const StrictDriver&) = delete;
    StrictDriver& operator=(const StrictDriver&) = delete;
};

// The device opened on a machine whose device folder holds `spotFile` as SPOTCOLOR.CFG.
struct DeviceWithSpots : StrictDriver, OpenedDevice {
    DeviceWithSpots(const char* library, const char* folder, const std::string& spotFile)
        : OpenedDevice(library, folder) {
        machine.Write(std::string(folder) + "/SPOTCOLOR.CFG", spotFile);
    }
};

TEST_P(SheetSpotColours, TheButtonEditsTheDevicesOwnSpotLibrary) {
    const SpotButtonCase& c = GetParam();
    DeviceWithSpots opened(c.library, c.folder,
                           "Ten|10.000|20.000|30.000|40.000|C\r\nGold|0.000|25.000|100.000|0.000|C\r\n");
    ASSERT_TRUE(opened.device.Loaded());
    auto& [machine, device, record] = static_cast<OpenedDevice&>(opened);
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
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SheetSpotColours,
    ::testing::Values(SpotButtonCase{"Rastoon.so", "Rastoon", "TIFF File Setup", 1, 136},
                      SpotButtonCase{"Vellix.so", "VELLIX", "PDF File Setup", 4, 138},
                      SpotButtonCase{"Inkhaven.so", "MERVANK1", "Mervan K1 Setup", 1, 136}),
    [](const ::testing::TestParamInfo<SpotButtonCase>& info) { return std::string(info.param.folder); });

// The Separations page's full listing: five right-button presses on the page's own surface open
// Spot Color Configuration with the additional colours listed as well; the PDF device lists
// them by the selected type, the TIFF device lists every type.
struct FullListingCase {
    const char* library;
    const char* folder;
    const char* caption;
    int tab;
    int presses;
    std::vector<std::string> cmykList; // the list as the dialog opens, CMYK selected
};

class SheetFullSpotListing : public ::testing::TestWithParam<FullListingCase> {};

TEST_P(SheetFullSpotListing, FiveRightClicksListTheAdditionalColours) {
    constexpr int kSeparationsPage = 138;
    const FullListingCase& c = GetParam();
    DeviceWithSpots opened(c.library, c.folder,
                           "Ten|10.000|20.000|30.000|40.000|C\r\nSky|10.000|20.000|30.000|0.000|R\r\n");
    ASSERT_TRUE(opened.device.Loaded());
    auto& [machine, device, record] = static_cast<OpenedDevice&>(opened);
    machine.Write("ADDLSPTCLR.CFG", "Extra|1|2|3|4|C\r\nWave|0|0|255|R\r\n");
    std::vector<std::string> listed;
    uit::OnDialog(kConfigDialog, [&](uit::Dialog& dialog) {
        listed = dialog.Items(kSpotList);
        dialog.Cancel();
    });
    uit::OnSheet(c.caption, [&](uit::Dialog& sheet) {
        sheet.ChooseTab(kSheetTab, c.tab);
        uit::Dialog page(uit::DialogOf(static_cast<qp::UINT>(kSeparationsPage)));
        for (int i = 0; i < c.presses; ++i)
            page.Mouse(0, qp::WM_RBUTTONDOWN, {5, 5});
        page.Click(kSpotButton);
        sheet.Cancel();
    });
    EXPECT_EQ(device.ConfigureDevice(&record), 1);
    EXPECT_EQ(listed, c.cmykList);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SheetFullSpotListing,
    ::testing::Values(FullListingCase{"Vellix.so", "VELLIX", "PDF File Setup", 4, 5, {"Ten", "Extra"}},
                      FullListingCase{"Vellix.so", "VELLIX", "PDF File Setup", 4, 4, {"Ten"}},
                      FullListingCase{
                          "Rastoon.so", "Rastoon", "TIFF File Setup", 2, 5, {"Ten", "Sky", "Extra", "Wave"}},
                      FullListingCase{"Rastoon.so", "Rastoon", "TIFF File Setup", 2, 6, {"Ten"}}),
    [](const ::testing::TestParamInfo<FullListingCase>& info) {
        return std::string(info.param.folder) + "_" + std::to_string(info.param.presses);
    });

} // namespace
