// The general settings dialog through the headless UI driver.
#include "ConsoleFolder.h"
#include "generalsettings.h"

#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace ripdesk;

// Both tests put values into the shared settings, run the modal dialog through a script and then
// check what was stored, once after OK and once after a refused value and Cancel.
TEST(GeneralSettingsDialog, ShowsHoursAndMinutesAndStoresWholeMinutes) {
    ConsoleFolder folder;
    // 3725 is 1 hour (3600) and 2 minutes (120) with 5 left over. The fields cannot show the 5, so
    // OK stores 3600 + 120 = 3720.
    Settings().holdTicks = 3725;
    Settings().maxJobsInQueue = 50;
    hostsys::CopyText(Settings().logFileName, sizeof Settings().logFileName, "RIP.LOG");
    qp::ui::test::OnDialog(CGeneralSettingsDialog::kTemplate, [](qp::ui::test::Dialog& d) {
        EXPECT_EQ(d.Text(CGeneralSettingsDialog::kHours), "1");
        EXPECT_EQ(d.Text(CGeneralSettingsDialog::kMinutes), "2");
        EXPECT_EQ(d.Text(CGeneralSettingsDialog::kMaximum), "50");
        EXPECT_EQ(d.Text(CGeneralSettingsDialog::kLogFile), "RIP.LOG");
        d.Ok();
    });
    CGeneralSettingsDialog dialog;
    EXPECT_EQ(dialog.DoModal(), qp::IDOK);
    EXPECT_EQ(Settings().holdTicks, 3720);
    EXPECT_EQ(Settings().maxJobsInQueue, 50);
}

TEST(GeneralSettingsDialog, OutOfRangeMaximumKeepsTheDialogOpen) {
    ConsoleFolder folder;
    Settings().maxJobsInQueue = 50;
    qp::ui::test::AnswerBoxes({{"*", "*between 2 and 10000*", qp::IDOK}});
    qp::ui::test::OnDialog(CGeneralSettingsDialog::kTemplate, [](qp::ui::test::Dialog& d) {
        // One below the lower limit: OK raises the box and the dialog stays, so the script has to
        // leave by Cancel.
        d.SetText(CGeneralSettingsDialog::kMaximum, "1");
        d.Ok();
        EXPECT_TRUE(d.Visible(CGeneralSettingsDialog::kMaximum)); // still open
        d.Cancel();
    });
    CGeneralSettingsDialog dialog;
    EXPECT_EQ(dialog.DoModal(), qp::IDCANCEL);
    EXPECT_EQ(Settings().maxJobsInQueue, 50);
}
