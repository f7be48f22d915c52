// The spot colour dialogs as the user sees them: shown by the Qt back end on the test's own X
// display, filled by their handlers, and saved as screenshots under build/screens/spotcolours/.
#include "devicehost.h"
#include "spotdialogs.h"

#include "qp/test/guards.h"
#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <gtest/gtest.h>

using namespace quintrel::device;
using devicetest::MachineFolder;
namespace uit = qp::ui::test;

namespace {

qp::test::XDisplay& TestDisplay() {
    static qp::test::XDisplay display;
    return display;
}

std::string Screen(const char* name) {
    const auto dir = qp::test::BinDir().parent_path() / "screens" / "spotcolours";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The driver's scripts and windows, forgotten before and after the test.
struct UiReset {
    UiReset() { uit::Reset(); }
    ~UiReset() { uit::Reset(); }
    UiReset(const UiReset&) = delete;
    UiReset& operator=(const UiReset&) = delete;
};

class SpotDialogsOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestDisplay().Started())
            GTEST_SKIP() << TestDisplay().Error();
        m.Write("Rastoon/SPOTCOLOR.CFG", "Rubine|0.000|100.000|0.000|0.000|C\r\n"
                                         "Warm Gray|0.000|5.000|10.000|30.000|C\r\n"
                                         "Leaf|20.000|160.000|40.000|0.000|R\r\n");
    }
    qp::test::ScopedEnv m_Display{"DISPLAY", TestDisplay().Name()};
    qp::test::ScopedEnv m_Platform{"QT_QPA_PLATFORM", "xcb"};
    qp::test::ScopedEnv m_Backend{"QUINTREL_UI", "qt"};
    qp::test::ScopedEnv m_Bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    MachineFolder m;
    UiReset m_Driver;
};

} // namespace

TEST_F(SpotDialogsOnX, BothDialogsShowTheirControls) {
    SpotColorLibrary library("Rastoon");
    bool grabbed = false, grabbedAdd = false;
    uit::OnDialog(CSpotColorConfigDialog::kTemplate, [&](uit::Dialog& d) {
        d.Select(IDC_SPOT_LIST, "Warm Gray");
        d.RunUntilIdle();
        ASSERT_STREQ(qp::ui::BackendName(), "qt");
        grabbed = uit::Grab(d.Hwnd(), Screen("spotcolorconfig.png"));
        uit::OnDialog(CAddSpotColorDialog::kTemplate, [&](uit::Dialog& add) {
            add.SetText(IDC_SPOT_NAME, "Sea Blue");
            add.Click(IDC_SPOT_LAB);
            add.SetText(IDC_SPOT_VALUE1, "45");
            add.SetText(IDC_SPOT_VALUE1 + 1, "-12.5");
            add.SetText(IDC_SPOT_VALUE1 + 2, "-40");
            add.RunUntilIdle();
            grabbedAdd = uit::Grab(add.Hwnd(), Screen("addspotcolor.png"));
            add.Cancel();
        });
        d.Click(IDC_SPOT_ADD);
        d.Cancel();
    });
    EXPECT_EQ(ShowSpotColorConfig(library, 0), qp::IDCANCEL);
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(grabbedAdd);
}
