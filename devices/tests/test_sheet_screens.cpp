// The set-up sheets of the built TIFF, PDF and printer devices under the Qt back end (offscreen): every
// page is shown, its controls' widgets sit where the templates put them, and each page is saved
// as a PNG under build/screens/sheets/ for a person to look at.
#include "devicehost.h"
#include "sheetscreens.h"

#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace devicetest;
namespace uit = qp::ui::test;

namespace {

// A namespace-scope object, so its constructor runs during the program's static initialisation and
// not inside a test.
const UseQtOffscreen g_UseQt;

struct PageCheck {
    int templateId;
    const char* name;
    // Control ids are looked up within the page, so the same id may stand in several pages' lists,
    // as 1029 and 1044 do.
    std::vector<int> controls; // shown controls whose widgets must sit where the model puts them
};

struct SheetCase {
    const char* library;
    const char* folder;
    const char* caption;
    // The position in this list is the tab index passed to ChooseTab, so a page added or moved out
    // of order makes the test look for a template under the wrong tab.
    std::vector<PageCheck> pages; // in tab order
};

class SheetScreens : public ::testing::TestWithParam<SheetCase> {};

// The walk over the pages happens inside the sheet's handler, while ConfigureDevice has the sheet
// open. For each page it chooses the tab, lets pending events run, finds the page by its template,
// compares the widgets with the model and then grabs the whole sheet.
TEST_P(SheetScreens, EveryPageShowsItsControlsWhereTheTemplatePutsThem) {
    const SheetCase& c = GetParam();
    uit::Reset();
    MachineFolder machine;
    machine.ShipDeviceFolder(c.folder);
    DeviceLibrary device(c.library);
    ASSERT_TRUE(device.Loaded());
    device.SelectPrinterNum(0);
    DeviceJobSettings record{};
    device.LoadPrinterDefaults(&record, 0);
    uit::OnSheet(c.caption, [&](uit::Dialog& sheet) {
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const PageCheck& p = c.pages[i];
            sheet.ChooseTab(qp::mfc::CPropertySheet::IdTab, static_cast<int>(i));
            // The tab change has to be worked off first, or positions and picture could be taken
            // before the page has settled.
            sheet.RunUntilIdle();
            uit::Dialog page(uit::DialogOf(static_cast<unsigned>(p.templateId)));
            ExpectPeersWhereTheModelIs(page, p.controls);
            // The folder prefix keeps the devices' pictures apart: Rastoon and VELLIX both have a
            // page named output, saved under Rastoon-output and VELLIX-output.
            const auto path = qp::test::ScreenPath("sheets", std::string(c.folder) + "-" + p.name);
            EXPECT_TRUE(uit::Grab(sheet.Hwnd(), path.string())) << p.name;
            EXPECT_TRUE(std::filesystem::exists(path)) << path;
        }
        sheet.Cancel();
    });
    // The sheet was cancelled and 1 is still expected, so this result does not tell OK from
    // Cancel.
    EXPECT_EQ(device.ConfigureDevice(&record), 1);
    uit::Reset();
}

// Shared by the TIFF and PDF cases. The printer's page has the same template number, 138, but
// lists only 1039 and 1040, so it has its own entry.
const PageCheck kSeparations{138, "separations", {1039, 1040, 1041, 1042, 1043, 1108}};

// Each case is one test named after its folder, so a second case for the same folder would clash.
INSTANTIATE_TEST_SUITE_P(
    Devices, SheetScreens,
    ::testing::Values(
        SheetCase{"Rastoon.so",
                  "Rastoon",
                  "TIFF File Setup",
                  {{135, "output", {1098, 1101, 1112, 1113, 1114, 1071, 1072, 1116, 1000, 1117, 1118, 1078}},
                   {136, "color", {1029, 1031, 1042, 1036, 1003, 1044, 1032, 1033, 1118, 1040}},
                   kSeparations}},
        SheetCase{
            "Vellix.so",
            "VELLIX",
            "PDF File Setup",
            {{135, "output", {1098, 1101, 1071, 1072, 1116, 1000, 1073, 1075, 1074, 1037, 1076, 1077}},
             {149, "images", {1078, 1079, 1080, 1090, 1084, 1091, 1085, 1082, 1083, 1000, 1086, 1089, 1081}},
             {136, "color", {1029, 1030, 1036, 1003, 1044, 1032, 1033}},
             {148, "fonts", {1090, 1091, 1098, 1094, 1102, 1092, 1106}},
             kSeparations}},
        SheetCase{"Inkhaven.so",
                  "MERVANK1",
                  "Mervan K1 Setup",
                  {{135, "print-quality", {1110, 1111, 1113, 1114, 1115, 1112, 1057}},
                   {136, "color", {1029, 1030, 1080, 1040, 1045, 1044, 1032, 1033}},
                   {137, "paper", {1003, 1036, 1042, 1078, 1079, 1072}},
                   {138, "separations", {1039, 1040}}}}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.folder); });

} // namespace
