// The built RipDesk on a private X display, as a user has it on a desktop: the Qt back end on
// Xvfb with a window manager, in a console folder of its own (the test interpreter and device
// libraries), its real widgets read back through the Qt back end's UI probe, and the user's
// keys and clicks sent with xdotool. Screenshots go to build/screens/console/.
#pragma once

#include "ProgramRun.h"

#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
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
constexpr int kPaintMs = 3000;
constexpr int kMenuClickMs = 4000;
// Longer than two of the probe's dumps (five a second).
constexpr int kSettleMs = 500;

// A filled-in area: not one flat colour (black, or an unpainted grey).
constexpr double kFilledDeviation = 0.02;

// The display, the program run and the user's hands; the console folder is the derived
// fixture's.
class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_Display.ServerStarted())
            GTEST_SKIP() << "no X display for the desktop tests: " << m_Display.Error();
        ASSERT_TRUE(m_Display.Started()) << m_Display.Error();
    }
    // The console goes before its folder does (the derived fixture's members) and its display.
    void TearDown() override { m_Run.reset(); }

    // Starts the built console in `folder` under Qt on the display, its widgets dumped into
    // the folder's probe file.
    void StartConsoleIn(const fs::path& folder) {
        m_Dir = folder;
        m_Probe = qp::test::UiProbe(folder / "probe.txt");
        m_Env.emplace_back("DISPLAY", m_Display.Name());
        m_Env.emplace_back("QUINTREL_UI", "qt");
        m_Env.emplace_back("QP_UI", "qt");
        m_Env.emplace_back("QT_QPA_PLATFORM", "xcb");
        m_Env.emplace_back("QP_UI_PROBE", m_Probe.File().string());
        m_Run.emplace(folder);
        ASSERT_TRUE(m_Run->Started());
    }

    // What the program said on stderr, for failure messages.
    std::string Stderr() const { return qp::test::ReadHostFile(m_Dir / "stderr.txt"); }

    // Reads the probe until `done` accepts it; the failure message names `what` and ends with
    // the last dump and the program's stderr.
    ::testing::AssertionResult Wait(std::string_view what, const std::function<bool(const ProbeDump&)>& done,
                                    int ms = kShowMs) {
        if (m_Probe.WaitFor(done, ms, &m_Last))
            return ::testing::AssertionSuccess();
        // What the screen showed instead, for the person who reads the failure.
        const std::string shot = "failure-" + std::to_string(++m_Failures);
        ScreenShot(shot);
        return ::testing::AssertionFailure()
               << what << " did not show within " << ms
               << " ms (the screen then: " << qp::test::ScreenPath("console", shot).string()
               << ")\n--- top-level and shown widgets:\n"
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
    // A shown top-level window of that title other than the frame and the compact window: a
    // dialog or a box, not a popup (a menu, a combo box's list, a tool tip).
    static const ProbeWidget* Dialog(const ProbeDump& d, std::string_view title) {
        static constexpr std::string_view kPopups[] = {"QMenu", "QComboBoxPrivateContainer", "QTipLabel"};
        for (const ProbeWidget& w : d.Widgets())
            if (w.parent < 0 && w.visible && &w != Frame(d) && &w != Compact(d) &&
                std::find(std::begin(kPopups), std::end(kPopups), w.cls) == std::end(kPopups) &&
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
        if (auto r = Wait("the restored main frame", FrameShown); !r)
            return r;
        // The user's clicks reach the frame once the server shows it: mapped, then painted.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowMs);
        while (!m_Display.Info(m_FrameXid).viewable && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The window manager places the frame as it maps it: the probe's next dumps have where.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        if (auto r = Wait("the restored main frame", FrameShown); !r)
            return r;
        return Shot("restored", Frame(m_Last)->geo);
    }
    XWindow FrameXid() const { return m_FrameXid; }

    // A screenshot of an area, saved for a person to look at; false (with a message) when the
    // area is not filled in within kPaintMs (the X server shows a window's pixels a moment after
    // the widget says it is shown).
    ::testing::AssertionResult Shot(std::string_view what, const XRect& area) {
        auto png = qp::test::ScreenPath("console", what);
        if (area.width <= 0 || area.height <= 0)
            return ::testing::AssertionFailure()
                   << "no area to photograph for " << what << " (" << area.width << "x" << area.height << ")";
        qp::test::ImageStats s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintMs);
        do {
            if (!m_Display.Screenshot(png, area))
                return ::testing::AssertionFailure() << "no screenshot of " << what;
            s = m_Display.Stats(png);
            if (s.deviation >= kFilledDeviation)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < until);
        return ::testing::AssertionFailure() << what << " is one flat colour (mean " << s.mean
                                             << ", deviation " << s.deviation << "): " << png;
    }
    // A top-level window's screenshot: it is brought to the top first, so what the area shows is
    // the window itself and not one the window manager has not yet stacked below it.
    ::testing::AssertionResult Shot(std::string_view what, const ProbeWidget& window) {
        if (window.xid)
            m_Display.Activate(window.xid);
        return Shot(what, window.geo);
    }
    // The whole screen, for the record (no check).
    void ScreenShot(std::string_view what) { m_Display.Screenshot(qp::test::ScreenPath("console", what)); }

    // Opens a menu of the frame's bar with a click on its title; the open menu's dump.
    ::testing::AssertionResult OpenMenu(std::string_view title) {
        // Where the title is now: the window manager may have moved the frame since the last read.
        m_Last = m_Probe.Read();
        const ProbeWidget* f = Frame(m_Last);
        const ProbeWidget* bar = f ? m_Last.Child(*f, "QMenuBar") : nullptr;
        const ProbeItem* item = bar ? ProbeDump::ItemOf(*bar, title) : nullptr;
        if (!item)
            return ::testing::AssertionFailure() << "no menu title " << title << " in\n" << Shown(m_Last);
        auto open = [](const ProbeDump& d) { return d.OpenMenu() && !d.OpenMenu()->items.empty(); };
        const int x = item->at.CenterX(), y = item->at.CenterY();
        m_Display.Click(x, y);
        // On a loaded machine the window manager may still be handing the frame the focus when the
        // first click comes; as a user does, a menu that did not open is clicked once more.
        if (m_Probe.WaitFor(open, kMenuClickMs, &m_Last))
            return ::testing::AssertionSuccess();
        m_Display.Click(x, y);
        return Wait(std::string("the ") + std::string(title) + " menu", open);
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
        m_Last = m_Probe.Read();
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

    // Clicks a control of a top-level window by its control id.
    ::testing::AssertionResult ClickControl(const ProbeWidget* top, int id) {
        const ProbeWidget* c =
            top ? m_Last.Find(*top, [&](const ProbeWidget& w) { return w.visible && w.id == id; }) : nullptr;
        if (!c)
            return ::testing::AssertionFailure()
                   << "no control " << id << " in " << (top ? top->text : "no window") << "\n"
                   << Shown(m_Last);
        m_Display.Click(c->geo.CenterX(), c->geo.CenterY());
        return ::testing::AssertionSuccess();
    }
    // The same in a dialog (by part of its title).
    ::testing::AssertionResult ClickControl(std::string_view title, int id) {
        m_Last = m_Probe.Read();
        return ClickControl(Dialog(m_Last, title), id);
    }
    // Clicks the row of a list (by the control id of the list, below `top`) that holds `text`.
    ::testing::AssertionResult ClickRow(const ProbeWidget& top, int list, std::string_view text) {
        const ProbeWidget* view =
            m_Last.Find(top, [&](const ProbeWidget& w) { return w.visible && w.id == list; });
        const ProbeItem* row = view ? ProbeDump::ItemOf(*view, text) : nullptr;
        if (!row)
            return ::testing::AssertionFailure() << "no row " << text << " in list " << list << "\n"
                                                 << Shown(m_Last);
        m_Display.Click(row->at.CenterX(), row->at.CenterY());
        return ::testing::AssertionSuccess();
    }
    // Opens a combo box of a dialog with a click and picks the entry `text` from its list.
    ::testing::AssertionResult ChooseInCombo(std::string_view title, int id, std::string_view text) {
        if (auto r = ClickControl(title, id); !r)
            return r;
        auto container = [](const ProbeDump& d) -> const ProbeWidget* {
            for (const ProbeWidget& w : d.Widgets())
                if (w.parent < 0 && w.visible && w.cls == "QComboBoxPrivateContainer")
                    return &w;
            return nullptr;
        };
        auto popup = [&](const ProbeDump& d) -> const ProbeWidget* {
            const ProbeWidget* open = container(d);
            return open ? d.Find(*open, [](const ProbeWidget& c) { return c.visible && !c.items.empty(); })
                        : nullptr;
        };
        if (auto r = Wait("the list of combo box " + std::to_string(id),
                          [&](const ProbeDump& d) { return popup(d) && ProbeDump::ItemOf(*popup(d), text); });
            !r)
            return r;
        const ProbeItem* item = ProbeDump::ItemOf(*popup(m_Last), text);
        m_Display.Click(item->at.CenterX(), item->at.CenterY());
        // The list closes on its own time: a click that comes while it is still open only closes
        // it, and the control the click was meant for never gets it.
        return Wait("the closed list of combo box " + std::to_string(id),
                    [&](const ProbeDump& d) { return container(d) == nullptr; });
    }

    qp::test::XDisplay m_Display;
    fs::path m_Dir;
    qp::test::UiProbe m_Probe{{}};
    std::list<ScopedEnv> m_Env;
    std::optional<ProgramRun> m_Run;
    ProbeDump m_Last;
    XWindow m_FrameXid = 0;
    int m_Failures = 0;
};

// The console in a folder of its own with the test interpreter and device libraries
// (ConsoleFolder), so a test decides what each job does and how long it takes.
class DesktopConsole : public DesktopRun {
protected:
    // Starts the console (settings: the folder's default INI, or `ini`).
    void StartConsole(const std::string& ini = "") {
        WriteText(m_Folder / "RipDesk.INI", ini.empty() ? ConsoleFolder::DefaultIni() : ini);
        StartConsoleIn(m_Folder.Dir());
    }

    // A job file in the console folder that takes about `seconds` to interpret and renders a page
    // between its pauses, so the state goes through Processing and Rendering the whole time.
    void WriteLongJob(const std::string& name, int seconds) {
        std::string job = "%!PS\n%%Title: " + name + "\n";
        for (int step = 0; step < seconds * 4; ++step)
            job += "%%FAKE sleep 250\n%%FAKE pages 1 6 4\n";
        WriteText(m_Folder / name, job);
    }
    // The stored entry of a job (by its file name), as the console last wrote it.
    std::optional<QueueEntry> Stored(const std::string& file) const {
        for (const QueueEntry& e : StoredQueue(m_Folder.Dir()))
            if (std::string(e.title) == file || fs::path(e.spoolPath).filename() == file)
                return e;
        return std::nullopt;
    }
    bool StoredEnded(const std::string& file) const {
        std::optional<QueueEntry> e = Stored(file);
        return e && e->state == kJobPrinted;
    }

    ConsoleFolder m_Folder;
};

} // namespace ripdesk
