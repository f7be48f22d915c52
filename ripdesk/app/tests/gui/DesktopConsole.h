// The built RipDesk on a private X display, as a user has it on a desktop: the Qt back end on
// Xvfb with a window manager, in a console folder of its own (the test interpreter and device
// libraries), its real widgets read back through the Qt back end's UI probe, and the user's
// keys and clicks sent with xdotool. Screenshots go to build/screens/console/.
#pragma once

#include "ProgramRun.h"

#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace ripdesk {

using qp::test::ProbeDump;
using qp::test::ProbeItem;
using qp::test::ProbeWidget;
using qp::test::XRect;
using qp::test::XWindow;

// Deadlines of a desktop under load (the tests run in parallel with the whole suite).
constexpr int kShowMs = 20000;
constexpr int kJobMs = 30000;

// A filled-in area: not one flat colour (black, or an unpainted grey).
constexpr double kFilledDeviation = 0.02;

class DesktopConsole : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_Display.Started())
            GTEST_SKIP() << "no X display for the desktop tests: " << m_Display.Error();
    }

    // Starts the console (settings: the folder's default INI, or `ini`).
    void StartConsole(const std::string& ini = "") {
        WriteText(m_Folder / "RipDesk.INI", ini.empty() ? ConsoleFolder::DefaultIni() : ini);
        m_Env.emplace_back("DISPLAY", m_Display.Name());
        m_Env.emplace_back("QUINTREL_UI", "qt");
        m_Env.emplace_back("QP_UI", "qt");
        m_Env.emplace_back("QT_QPA_PLATFORM", "xcb");
        m_Env.emplace_back("QP_UI_PROBE", m_Probe.File().string());
        m_Run.emplace(m_Folder.Dir());
        ASSERT_TRUE(m_Run->Started());
    }

    // What the program said on stderr, for failure messages.
    std::string Stderr() const { return qp::test::ReadHostFile(m_Folder / "stderr.txt"); }

    // Reads the probe until `done` accepts it; the failure message names `what` and ends with
    // the last dump and the program's stderr.
    ::testing::AssertionResult Wait(std::string_view what, const std::function<bool(const ProbeDump&)>& done,
                                    int ms = kShowMs) {
        if (m_Probe.WaitFor(done, ms, &m_Last))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << what << " did not show within " << ms << " ms\n--- top-level and shown widgets:\n"
               << Shown(m_Last) << "--- stderr:\n"
               << Stderr();
    }
    const ProbeDump& Last() const { return m_Last; }
    // The dump's lines of top-level and shown widgets (with their items): what a failure shows.
    static std::string Shown(const ProbeDump& d) {
        std::string out;
        for (const ProbeWidget& w : d.Widgets()) {
            if (w.parent >= 0 && !w.visible)
                continue;
            out += std::string(static_cast<std::size_t>(w.depth) * 2, ' ') + w.cls +
                   " id=" + std::to_string(w.id) + (w.visible ? " shown" : " hidden") +
                   (w.minimised ? " minimised" : "") + " " + std::to_string(w.geo.width) + "x" +
                   std::to_string(w.geo.height) + " \"" + w.text + "\"\n";
            for (const ProbeItem& i : w.items)
                out += std::string(static_cast<std::size_t>(w.depth) * 2 + 4, ' ') + "- " + i.text + "\n";
        }
        return out;
    }

    // The main frame: the top-level widget with the menu bar.
    static const ProbeWidget* Frame(const ProbeDump& d) {
        for (const ProbeWidget& w : d.Widgets())
            if (w.parent < 0 && d.Find(w, [](const ProbeWidget& c) { return c.cls == "QMenuBar"; }))
                return &w;
        return nullptr;
    }
    static bool FrameShown(const ProbeDump& d) {
        const ProbeWidget* f = Frame(d);
        return f && f->visible && f->mapped && !f->minimised && f->geo.width > 0 && f->geo.height > 0;
    }
    // The compact progress window: the top-level widget with the animated icon 1068.
    static const ProbeWidget* Compact(const ProbeDump& d) {
        for (const ProbeWidget& w : d.Widgets())
            if (w.parent < 0 && d.Find(w, [](const ProbeWidget& c) { return c.id == 1068; }))
                return &w;
        return nullptr;
    }
    // A shown top-level window of that title other than the frame (a dialog, a box).
    static const ProbeWidget* Dialog(const ProbeDump& d, std::string_view title) {
        for (const ProbeWidget& w : d.Widgets())
            if (w.parent < 0 && w.visible && &w != Frame(d) && &w != Compact(d) &&
                w.text.find(title) != std::string::npos)
                return &w;
        return nullptr;
    }

    // The user brings the minimised main window back as from its task entry: the window
    // manager activates it (_NET_ACTIVE_WINDOW). Waits until the frame shows.
    ::testing::AssertionResult RestoreFrame() {
        if (auto r = Wait("the main frame's X window",
                          [](const ProbeDump& d) {
                              const ProbeWidget* f = Frame(d);
                              return f && f->xid != 0;
                          });
            !r)
            return r;
        m_FrameXid = Frame(m_Last)->xid;
        m_Display.Activate(m_FrameXid);
        return Wait("the restored main frame", FrameShown);
    }
    XWindow FrameXid() const { return m_FrameXid; }

    // A screenshot of an area, saved for a person to look at; false (with a message) when the
    // area is not filled in.
    ::testing::AssertionResult Shot(std::string_view what, const XRect& area) {
        auto png = qp::test::ScreenPath("console", what);
        if (area.width <= 0 || area.height <= 0 || !m_Display.Screenshot(png, area))
            return ::testing::AssertionFailure()
                   << "no screenshot of " << what << " (" << area.width << "x" << area.height << ")";
        qp::test::ImageStats s = m_Display.Stats(png);
        if (s.deviation < kFilledDeviation)
            return ::testing::AssertionFailure() << what << " is one flat colour (mean " << s.mean
                                                 << ", deviation " << s.deviation << "): " << png;
        return ::testing::AssertionSuccess();
    }
    // The whole screen, for the record (no check).
    void ScreenShot(std::string_view what) { m_Display.Screenshot(qp::test::ScreenPath("console", what)); }

    // Opens a menu of the frame's bar with a click on its title; the open menu's dump.
    ::testing::AssertionResult OpenMenu(std::string_view title) {
        const ProbeWidget* f = Frame(m_Last);
        const ProbeWidget* bar = f ? m_Last.Child(*f, "QMenuBar") : nullptr;
        const ProbeItem* item = bar ? ProbeDump::ItemOf(*bar, title) : nullptr;
        if (!item)
            return ::testing::AssertionFailure() << "no menu title " << title << " in\n" << Shown(m_Last);
        m_Display.Click(item->at.CenterX(), item->at.CenterY());
        return Wait(std::string("the ") + std::string(title) + " menu",
                    [](const ProbeDump& d) { return d.OpenMenu() && !d.OpenMenu()->items.empty(); });
    }
    // Clicks an entry of the open menu.
    ::testing::AssertionResult ChooseFromMenu(std::string_view entry) {
        const ProbeWidget* menu = m_Last.OpenMenu();
        const ProbeItem* item = menu ? ProbeDump::ItemOf(*menu, entry) : nullptr;
        if (!item)
            return ::testing::AssertionFailure() << "no menu entry " << entry << " in\n" << Shown(m_Last);
        m_Display.Click(item->at.CenterX(), item->at.CenterY());
        return ::testing::AssertionSuccess();
    }
    // Clicks a push button (by its text) of a top-level window of that title.
    ::testing::AssertionResult ClickButton(std::string_view title, std::string_view button) {
        const ProbeWidget* top = Dialog(m_Last, title);
        if (!top)
            top = m_Last.Window(title);
        const ProbeWidget* b = top ? m_Last.Find(*top,
                                                 [&](const ProbeWidget& w) {
                                                     return w.visible && w.cls == "QPushButton" &&
                                                            qp::test::WithoutMnemonics(w.text) == button;
                                                 })
                                   : nullptr;
        if (!b)
            return ::testing::AssertionFailure() << "no button " << button << " in " << title << "\n"
                                                 << Shown(m_Last);
        m_Display.Click(b->geo.CenterX(), b->geo.CenterY());
        return ::testing::AssertionSuccess();
    }

    qp::test::XDisplay m_Display;
    ConsoleFolder m_Folder;
    qp::test::UiProbe m_Probe{m_Folder / "probe.txt"};
    std::list<ScopedEnv> m_Env;
    std::optional<ProgramRun> m_Run; // last: the console goes before its display
    ProbeDump m_Last;
    XWindow m_FrameXid = 0;
};

} // namespace ripdesk
