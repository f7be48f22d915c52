// The installer's dialogs as a user sees them: shown by the Qt back end offscreen from the setup
// program's resources and saved under build/screens/installer.
#include "dialog_session.h"

#include "qp/spool.h"
#include "qp/test/qtoffscreen.h"
#include "qp/ui.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace t = qp::ui::test;
using namespace setwright::test;

namespace {

// This object is built during static initialisation, so the Qt back end is chosen before any test
// opens a dialog. Each script lets the dialog finish its pending work, saves its window as a PNG
// and then clicks a button, without which the export that opened the dialog would not return. The
// end codes are checked as well, so a picture is tied to a dialog that opened and closed as
// expected.
const qp::test::UseQtOffscreen g_UseQt;

std::string Screen(const std::string& name) {
    const auto dir = qp::test::BinDir().parent_path() / "screens" / "installer";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Saves the dialog and leaves it through `button`.
t::DialogScript GrabAndPress(const std::string& name, int button) {
    // Both values are captured by copy because the script runs after this function has returned.
    return [name, button](t::Dialog& d) {
        d.RunUntilIdle();
        EXPECT_STREQ(qp::ui::BackendName(), "qt");
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen(name))) << name;
        d.Click(button);
    };
}

TEST(SetwrightDialogsQt, PortChooserAndNotices) {
    DialogSession s;
    ASSERT_TRUE(qp::spool::AddLocalPort("USB001"));
    t::OnSheet(kPortCaption, GrabAndPress("port-chooser.png", 1086));
    EXPECT_EQ(s.Show("DLL_ShowPortDlg"), -1);
    const std::tuple<const char*, const char*, int> notices[] = {
        {"DLL_ShowNewDriverInstalledDlg", "notice-new-driver.png", 1182},
        {"DLL_ShowOlderDriverInstaledDlg", "notice-older-driver.png", 1203},
        {"DLL_ShowPreInstallDrvInstalled", "notice-preinstalled-driver.png", 1223},
    };
    for (const auto& [name, screen, button] : notices) {
        t::OnSheet(kNoticeCaption, GrabAndPress(screen, button));
        EXPECT_EQ(s.Show(name), button);
    }
}

TEST(SetwrightDialogsQt, ConnectDialogBeforeAndAfterItsHint) {
    DialogSession s;
    s.machine.UseFakeClock();
    s.WriteInf(false);
    s.SetConnectValues("C:\\Setup\\SETUP.INI");
    t::OnSheet(kConnectCaption, [&](t::Dialog& d) {
        d.RunUntilIdle();
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen("connect.png")));
        // The hint becomes visible at the 120th tick. Every second needs its own RunUntilIdle so
        // that the dialog counts it, and the second picture must wait for the last one.
        for (int tick = 0; tick < 120; ++tick) {
            s.machine.AdvanceClock(1000);
            d.RunUntilIdle();
        }
        EXPECT_TRUE(d.Visible(1068));
        EXPECT_TRUE(t::Grab(d.Hwnd(), Screen("connect-hint.png")));
        d.Click(1062);
    });
    EXPECT_EQ(s.ShowConnect(), 100);
}

} // namespace
