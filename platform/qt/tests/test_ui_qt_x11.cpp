// The Qt back end on a real X server with a window manager (the test's own Xvfb and openbox):
// what the window manager does to a window reaches the model as Windows delivers it, and what
// the model decides shows in the X windows. Skipped where no X server can be started.
#include "../../tests/state_frame.h"
#include "../../tests/ui_guards.h"

#include "qp/shell.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/test/xdisplay.h"
#include "qp/ui.h"
#include "qp/ui_test.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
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
    }
    // The back end is chosen, and Qt connects, at the first window: on the test's display, with
    // Qt's X11 tray (no session bus), whatever this process was started with.
    qp::test::ScopedEnv m_Display{"DISPLAY", TestDisplay().Name()};
    qp::test::ScopedEnv m_Platform{"QT_QPA_PLATFORM", "xcb"};
    qp::test::ScopedEnv m_Ui{"QUINTREL_UI", "qt"};
    qp::test::ScopedEnv m_Bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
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
    // The program's own restore (the compact window's Main Window button) de-iconifies it.
    ShowWindow(frame, SW_RESTORE);
    EXPECT_TRUE(PumpUntil([&] { return WmState(window) == "Normal" && TestDisplay().Info(window).viewable; }))
        << WmState(window);
    DestroyWindow(popup);
    DestroyWindow(frame);
}

namespace {

// The last window the tray host reports docked, from its log ("docked 0x..."); 0 before. Qt
// docks its icon again when it learns of a tray that came after its first look.
qp::test::XWindow Docked(const std::filesystem::path& log) {
    std::istringstream lines(qp::test::ReadHostFile(log));
    qp::test::XWindow last = 0;
    for (std::string word; lines >> word;)
        if (word == "docked" && lines >> word)
            last = std::stoull(word, nullptr, 16);
    return last;
}

constexpr UINT kTrayMessage = 1025;
std::vector<std::pair<WPARAM, LPARAM>> g_TrayCalls;

struct TrayCallsReset {
    TrayCallsReset() { g_TrayCalls.clear(); }
    ~TrayCallsReset() { g_TrayCalls.clear(); }
};

LRESULT TrayOwnerProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == kTrayMessage) {
        g_TrayCalls.emplace_back(w, l);
        return 0;
    }
    return DefWindowProcA(h, msg, w, l);
}

bool Called(LPARAM mouse) {
    for (const auto& [id, what] : g_TrayCalls)
        if (id == 3 && what == mouse)
            return true;
    return false;
}

} // namespace

// With a notification area on the display, a tray icon is a real QSystemTrayIcon docked in it,
// and a user's clicks on it reach the owner's callback message.
TEST_F(QtOnX, TrayIconDocksInTheNotificationAreaAndTakesClicks) {
    TrayCallsReset calls;
    const std::filesystem::path host = qp::test::BinDir() / "QuiTrayHost";
    if (!std::filesystem::exists(host))
        GTEST_SKIP() << "no stand-in tray host built (no X11 development files)";
    const std::filesystem::path log = qp::test::ScreenPath("qt", "tray-host").replace_extension(".log");
    std::filesystem::remove(log);
    qp::test::ChildProcess tray({host.string()}, {"DISPLAY=" + TestDisplay().Name()}, log);
    ASSERT_TRUE(PumpUntil([&] { return qp::test::ReadHostFile(log).find("ready") != std::string::npos; }))
        << qp::test::ReadHostFile(log);

    HWND owner = CreateHiddenWindow("QtXTrayOwner", &TrayOwnerProc, "Monitor");
    ASSERT_TRUE(owner);
    NOTIFYICONDATAA nid{sizeof nid, owner, 3, NIF_MESSAGE | NIF_TIP, kTrayMessage, nullptr, "Printer ready"};
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
    ASSERT_TRUE(PumpUntil([&] { return Docked(log) != 0; })) << qp::test::ReadHostFile(log);
    ASSERT_STREQ(ui::BackendName(), "qt");
    // The real tray, not the stand-in peer kept for displays without one.
    for (QWidget* w : QApplication::allWidgets())
        EXPECT_NE(w->objectName(), "QpTrayIcon");
    ASSERT_TRUE(PumpUntil([&] { return TestDisplay().Info(Docked(log)).viewable; }));
    QTest::qWait(300);
    const qp::test::XWindow icon = Docked(log);
    ASSERT_TRUE(PumpUntil([&] { return TestDisplay().Info(icon).viewable; }));
    const qp::test::XRect at = TestDisplay().Info(icon).rect;
    const auto png = qp::test::ScreenPath("qt", "tray");
    ASSERT_TRUE(TestDisplay().Screenshot(png, at));
    // Without an image the icon is the back end's dark cell, on the host's white.
    EXPECT_GT(TestDisplay().Stats(png).deviation, 0.1) << "the icon shows on the tray";

    // The user's click, double click and right click, as the shell reports them.
    struct Gesture {
        const char* what;
        std::function<void()> act;
        LPARAM reported;
    };
    // Each at its own point of the icon: the X tools wait long for a pointer move that does not move.
    const Gesture gestures[] = {
        {"click", [&] { TestDisplay().Click(at.CenterX() - 4, at.CenterY()); }, WM_LBUTTONUP},
        {"double click", [&] { TestDisplay().DoubleClick(at.CenterX(), at.CenterY()); }, WM_LBUTTONDBLCLK},
        {"right click", [&] { TestDisplay().Click(at.CenterX() + 4, at.CenterY(), 3); }, WM_RBUTTONUP},
    };
    for (const Gesture& g : gestures) {
        g_TrayCalls.clear();
        g.act();
        EXPECT_TRUE(PumpUntil([&] { return Called(g.reported); })) << g.what;
    }
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
    EXPECT_TRUE(PumpUntil([&] { return !TestDisplay().Info(icon).viewable; }));
    DestroyWindow(owner);
}
