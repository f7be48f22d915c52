// The printer device's set-up sheet under the Qt back end (offscreen): every page is shown, its
// controls' widgets sit where the templates put them, and each page is saved as a PNG under
// build/screens/sheets/ for a person to look at.
#include "devicehost.h"
#include "printersheet.h"
#include "sheetscreens.h"

#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_mfc.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace devicetest;
namespace uit = qp::ui::test;
using namespace quintrel::inkjet;

namespace {

const UseQtOffscreen g_UseQt;

struct PageCheck {
    int templateId;
    const char* name;
    std::vector<int> controls;
};

TEST(PrinterSheetScreens, EveryPageShowsItsControlsWhereTheTemplatePutsThem) {
    uit::Reset();
    MachineFolder machine;
    machine.ShipDeviceFolder("MERVANK1");
    machine.Write("ICMLIST.TXT", "press.icm|CMYK\r\nscreen.icm|RGB\r\n");
    MediaList media;
    DeviceJobSettings record{};
    std::strcpy(record.media, "Plain Paper");
    record.colourMode = 3;
    record.screenQuality = 1;
    std::strcpy(record.specific.printer.cmykSource, "Default");
    std::strcpy(record.specific.printer.rgbSource, "Default");
    const PageCheck pages[] = {
        {135, "print-quality", {1110, 1111, 1113, 1114, 1115, 1112, 1057}},
        {136, "color", {1029, 1030, 1080, 1040, 1045, 1044, 1032, 1033}},
        {137, "paper", {1003, 1036, 1042, 1078, 1079, 1072}},
        {138, "separations", {1039, 1040}},
    };
    uit::OnSheet("Mervan K1 Setup", [&](uit::Dialog& sheet) {
        for (std::size_t i = 0; i < std::size(pages); ++i) {
            sheet.ChooseTab(qp::mfc::CPropertySheet::IdTab, static_cast<int>(i));
            sheet.RunUntilIdle();
            uit::Dialog page(uit::DialogOf(static_cast<qp::UINT>(pages[i].templateId)));
            ExpectPeersWhereTheModelIs(page, pages[i].controls);
            const auto path = qp::test::ScreenPath("sheets", std::string("MERVANK1-") + pages[i].name);
            EXPECT_TRUE(uit::Grab(sheet.Hwnd(), path.string())) << pages[i].name;
        }
        sheet.Cancel();
    });
    pages::ShowPrinterSetup(record, {"Mervan K1 Setup", "MERVANK1", &media});
    uit::Reset();
}

} // namespace
