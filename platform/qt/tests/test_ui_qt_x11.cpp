// The Qt back end on a real X server with a window manager (the test's own Xvfb and openbox):
// what the window manager does to a window reaches the model as Windows delivers it, and what
// the model decides shows in the X windows. Skipped where no X server can be started.
#include "../../tests/state_frame.h"
#include "../../tests/ui_guards.h"

#include "qp/test/machine.h"
#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace qp;
using namespace qp::ui::statetest;
namespace t = qp::ui::test;

namespace {

// One display for the process: the back end connects to it at the first window and keeps it.
qp::test::XDisplay& TestDisplay() {
    static qp::test::XDisplay display;
    return display;
}

std::string Hex(qp::test::XWindow w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(w));
    return text;
}

// Serves the model and Qt until `done` holds or `ms` passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 20) {
        t::RunUntilIdle();
        if (done())
            return true;
        QTest::qWait(20);
    }
    t::RunUntilIdle();
    return done();
}

QWidget* TopPeer(const char* title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title)
            return w;
    return nullptr;
}

// What the window manager says of a client: "Iconic", "Normal" or "" (not managed).
std::string WmState(qp::test::XWindow w) {
    std::string out = TestDisplay().Run({"xprop", "-id", Hex(w), "WM_STATE"}).out;
    for (const char* state : {"Iconic", "Normal"})
        if (out.find(state) != std::string::npos)
            return state;
    return {};
}

class QtOnX : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestDisplay().Started())
            GTEST_SKIP() << TestDisplay().Error();
        ::setenv("DISPLAY", TestDisplay().Name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QUINTREL_UI", "qt", 1);
    }
    test::Machine m_Machine;
    t::DriverReset m_Driver;
    StateSeenReset m_Seen;
};

} // namespace

TEST_F(QtOnX, TheWindowManagerMinimisesRestoresAndResizesTheModelsFrame) {
    const MinimisedFrame started = StartMinimised("QtXStateFrame", "X State Frame", "X Owned Popup");
    const HWND frame = started.frame, popup = started.popup;
    ASSERT_TRUE(frame && popup);
    t::RunUntilIdle();
    ASSERT_STREQ(ui::BackendName(), "qt");
    QWidget* top = TopPeer("X State Frame");
    QWidget* owned = TopPeer("X Owned Popup");
    ASSERT_TRUE(top && owned);
    const auto window = static_cast<qp::test::XWindow>(top->winId());
    const auto ownedWindow = static_cast<qp::test::XWindow>(owned->winId());

    // Started minimised: the window manager shows an icon, and the owned pop-up is hidden.
    ASSERT_TRUE(PumpUntil([&] { return WmState(window) == "Iconic"; })) << WmState(window);
    EXPECT_FALSE(TestDisplay().Info(ownedWindow).viewable);

    // A user restores it from the window manager: WM_QUERYOPEN, WM_SIZE, then the paint.
    g_State.sizes.clear();
    const int paints = g_State.paints;
    TestDisplay().Activate(window);
    ASSERT_TRUE(PumpUntil([&] { return !IsIconic(frame) && TestDisplay().Info(window).viewable; }));
    EXPECT_TRUE(PumpUntil([&] { return g_State.paints > paints; }));
    EXPECT_EQ(g_State.queryOpens, 1);
    EXPECT_EQ(g_State.sizes, std::vector<WPARAM>{SIZE_RESTORED});
    EXPECT_TRUE(PumpUntil([&] { return TestDisplay().Info(ownedWindow).viewable; }));
    EXPECT_EQ(WmState(window), "Normal");

    // A resize by the window manager is the model's new client size, with WM_SIZE and a paint.
    g_State.sizes.clear();
    const int beforeResize = g_State.paints;
    TestDisplay().Run({"xdotool", "windowsize", Hex(window), "520", "360"});
    EXPECT_TRUE(PumpUntil([&] {
        RECT c{};
        GetClientRect(frame, &c);
        return c.right == 520 && c.bottom == 360;
    }));
    EXPECT_FALSE(g_State.sizes.empty());
    EXPECT_TRUE(PumpUntil([&] { return g_State.paints > beforeResize; }));
    const qp::test::XWindowInfo shown = TestDisplay().Info(window);
    EXPECT_EQ(shown.rect.width, 520);
    EXPECT_EQ(shown.rect.height, 360);
    // What the window shows is the model's new paint (its white background), not black.
    QTest::qWait(200);
    const auto png = qp::test::ScreenPath("qt", "resized");
    ASSERT_TRUE(TestDisplay().Screenshot(png, window));
    EXPECT_GT(TestDisplay().Stats(png).mean, 0.95);

    // Minimised by the user: the model hears SC_MINIMIZE, and the pop-up goes with its owner...
    TestDisplay().Minimise(window);
    ASSERT_TRUE(PumpUntil([&] { return IsIconic(frame) != 0; }));
    EXPECT_TRUE(PumpUntil([&] { return !TestDisplay().Info(ownedWindow).viewable; }));
    EXPECT_FALSE(IsWindowVisible(popup));
    // ...until the program shows it itself, as the compact progress window is shown.
    ShowWindow(popup, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(PumpUntil([&] { return TestDisplay().Info(ownedWindow).viewable; }));
    EXPECT_TRUE(IsIconic(frame));
    DestroyWindow(popup);
    DestroyWindow(frame);
}
