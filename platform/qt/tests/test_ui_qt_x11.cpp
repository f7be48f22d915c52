// The Qt back end on a real X server with a window manager (the test's own Xvfb and openbox):
// what the window manager does to a window reaches the model as Windows delivers it, and what
// the model decides shows in the X windows. Skipped where no X server can be started.
#include "../../tests/state_frame.h"
#include "../../tests/ui_guards.h"

#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/test/guards.h"
#include "qp/test/machine.h"
#include "qp/test/resources.h"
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

namespace {

// A dialog whose three buttons walk Tab their own way (First, Third, Second), as a program that
// subclasses its buttons for its own order does, and take the characters typed on them.
constexpr char kKeyScript[] = R"(DIALOG 340
  CAPTION "Key Order"
  FONT 8 "MS Sans Serif"
  SIZE 200 84
  button 1101 10 10 50 14 tabstop "First"
  button 1102 70 10 50 14 tabstop "Second"
  button 1103 130 10 50 14 tabstop "Third"
  edit 1104 10 34 120 12 tabstop
  defbutton 1 84 60 50 14 tabstop "OK"
  button 2 142 60 50 14 tabstop "Cancel"
END
)";
constexpr int kFirst = 1101, kSecond = 1102, kThird = 1103, kEntry = 1104;

struct KeyRecord {
    WNDPROC button = nullptr;  // the buttons' own procedure, under the subclass
    std::string typed;         // WM_CHAR on the buttons
    std::vector<int> commands; // BN_CLICKED the dialog heard
    KeyRecord() = default;
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
};
KeyRecord* g_Keys = nullptr;

HMODULE KeyResources() {
    static const HMODULE h = qp::test::ScriptResources(kKeyScript, "test_ui_qt_x11");
    return h;
}

LRESULT OwnOrderProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    static constexpr std::pair<int, int> kNext[] = {{kFirst, kThird}, {kThird, kSecond}, {kSecond, kFirst}};
    switch (msg) {
    case WM_GETDLGCODE:
        return CallWindowProcA(g_Keys->button, h, msg, w, l) | DLGC_WANTTAB;
    case WM_KEYDOWN:
        if (static_cast<int>(w) == VK_TAB) {
            const bool back = GetKeyState(VK_SHIFT) < 0;
            for (const auto& [from, to] : kNext)
                if (GetDlgCtrlID(h) == (back ? to : from))
                    SetFocus(GetDlgItem(GetParent(h), back ? from : to));
            return 0;
        }
        break;
    case WM_CHAR:
        g_Keys->typed += static_cast<char>(w);
        return 0;
    default:
        break;
    }
    return CallWindowProcA(g_Keys->button, h, msg, w, l);
}

INT_PTR KeyDialogProc(HWND, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_COMMAND && QP_HIWORD(w) == BN_CLICKED) {
        g_Keys->commands.push_back(QP_LOWORD(w));
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

// The peer Qt shows for a window (its widget that takes the keys).
QWidget* PeerOf(HWND h) {
    for (QWidget* w : QApplication::allWidgets())
        if (w->property("qpProbeHwnd").toULongLong() == static_cast<qulonglong>(h))
            return w;
    return nullptr;
}

} // namespace

// Key presses on a real display go through the model: Tab walks the program's own order and
// Qt's focus follows the model's; characters reach a button's procedure; an entry keeps Qt's
// editing but hands Tab and Return to the dialog manager; Return presses the default button and
// Escape cancels.
TEST_F(QtOnX, KeysGoThroughTheDialogManagerAndQtFocusFollowsTheModel) {
    KeyRecord record;
    qp::test::ScopedValue<KeyRecord*> hook(g_Keys, &record);
    const HWND dlg = CreateDialogParamA(KeyResources(), MAKEINTRESOURCEA(340), 0, &KeyDialogProc, 0);
    ASSERT_TRUE(dlg);
    for (int id : {kFirst, kSecond, kThird})
        record.button = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(GetDlgItem(dlg, id), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OwnOrderProc)));
    ShowWindow(dlg, SW_SHOW);
    t::RunUntilIdle();
    ASSERT_STREQ(ui::BackendName(), "qt");
    QWidget* top = TopPeer("Key Order");
    ASSERT_TRUE(top);
    const auto window = static_cast<qp::test::XWindow>(top->winId());
    ASSERT_TRUE(PumpUntil([&] { return TestDisplay().Info(window).viewable; }));
    TestDisplay().Activate(window);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == top; }));

    const auto focusedOn = [&](int id) {
        return PumpUntil([&] {
            const HWND ctl = GetDlgItem(dlg, id);
            return GetFocus() == ctl && QApplication::focusWidget() == PeerOf(ctl);
        });
    };
    const auto where = [&] {
        QWidget* f = QApplication::focusWidget();
        return "model focus " + std::to_string(GetDlgCtrlID(GetFocus())) + ", Qt focus " +
               (f ? f->property("qpProbeId").toString().toStdString() : std::string("none"));
    };
    // The dialog focuses its first tab stop, and Qt shows it there.
    ASSERT_TRUE(focusedOn(kFirst)) << where();

    // The program's order, not the template's (nor Qt's): forward, then back.
    struct Step {
        const char* keys;
        int focus;
    };
    constexpr Step kWalk[] = {
        {"Tab", kThird}, {"Tab", kSecond}, {"Tab", kFirst}, {"shift+Tab", kSecond}, {"shift+Tab", kThird},
    };
    for (const Step& step : kWalk) {
        TestDisplay().Key(step.keys);
        EXPECT_TRUE(focusedOn(step.focus)) << step.keys << " to " << step.focus << ": " << where();
    }
    QTest::qWait(200);
    const auto png = qp::test::ScreenPath("qtkeys", "third-focused");
    ASSERT_TRUE(TestDisplay().Screenshot(png, window));

    // Characters typed on a button reach its procedure, Shift and all.
    TestDisplay().Type("q7Z");
    EXPECT_TRUE(PumpUntil([&] { return record.typed == "q7Z"; })) << record.typed;
    EXPECT_TRUE(record.commands.empty()) << "characters press no button";

    // A click into the entry: its typing stays Qt's editing, and the model has the text.
    QWidget* entry = PeerOf(GetDlgItem(dlg, kEntry));
    ASSERT_TRUE(entry);
    const QPoint at = entry->mapToGlobal(entry->rect().center());
    TestDisplay().Click(at.x(), at.y());
    ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == entry; }));
    TestDisplay().Type("job 7");
    EXPECT_TRUE(PumpUntil([&] {
        char text[32] = {};
        GetDlgItemTextA(dlg, kEntry, text, sizeof text);
        return std::string(text) == "job 7";
    }));
    // Return in the entry presses the default button; Escape cancels.
    TestDisplay().Key("Return");
    EXPECT_TRUE(PumpUntil([&] { return record.commands == std::vector<int>{IDOK}; }));
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kEntry)) << "the key's control took the model's focus";
    TestDisplay().Key("Escape");
    EXPECT_TRUE(PumpUntil([&] { return record.commands == std::vector<int>{IDOK, IDCANCEL}; }));
    // Tab leaves the entry for the next tab stop of the template, where Space presses it.
    TestDisplay().Key("Tab");
    EXPECT_TRUE(focusedOn(IDOK)) << where();
    TestDisplay().Key("space");
    EXPECT_TRUE(PumpUntil([&] { return record.commands == std::vector<int>{IDOK, IDCANCEL, IDOK}; }));
    DestroyWindow(dlg);
}
