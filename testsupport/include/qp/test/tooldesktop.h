// A built dialog program on the test X display, as a user meets it: started under Qt with its
// widgets dumped to a probe file, found by window title, driven by clicks on its controls and
// list lines, and photographed for a person to look at.
#pragma once

#include "qp/test/machine.h"
#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qp::test {

class ToolDesktop {
public:
    static constexpr int kShowMs = 20000;
    static constexpr int kSettleMs = 400;

    explicit ToolDesktop(std::string area) : m_Area(std::move(area)) {}
    XDisplay& Display() { return m_Display; }
    const ProbeDump& Last() const { return m_Last; }

    // Starts `program` with the Windows current folder `cwd` and `extraEnv` ("NAME=value"); its
    // output goes to `folder`.
    ::testing::AssertionResult Start(std::string_view program, std::string_view cwd,
                                     const std::filesystem::path& folder,
                                     std::vector<std::string> extraEnv = {}) {
        const auto file = BuiltFile(program);
        if (file.empty())
            return ::testing::AssertionFailure() << program << " is not built";
        m_Probe.emplace(folder / "probe.txt");
        m_Log = folder / "program.log";
        for (std::string e : {"DISPLAY=" + m_Display.Name(), std::string("QUINTREL_UI=qt"),
                              std::string("QP_UI=qt"), std::string("QT_QPA_PLATFORM=xcb"),
                              m_Probe->Environment(), "QP_CURRENT_DIRECTORY=" + std::string(cwd)})
            extraEnv.push_back(std::move(e));
        m_Run = ChildProcess({file.string()}, extraEnv, m_Log);
        if (!m_Run.Started())
            return ::testing::AssertionFailure() << program << " did not start";
        return ::testing::AssertionSuccess();
    }

    // The shown top-level window whose title holds `title`, once it is there.
    ::testing::AssertionResult WaitWindow(std::string_view title, const ProbeWidget** window = nullptr) {
        const bool shown = m_Probe->WaitFor(
            [&](const ProbeDump& d) {
                const ProbeWidget* w = d.Window(title);
                return w && w->mapped && w->geo.width > 0;
            },
            kShowMs, &m_Last);
        if (!shown)
            return ::testing::AssertionFailure() << "no window \"" << title << "\"; the program said:\n"
                                                 << ReadHostFile(m_Log);
        // The window manager places the window as it maps it.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        m_Last = m_Probe->Read();
        if (window)
            *window = m_Last.Window(title);
        return ::testing::AssertionSuccess();
    }

    // Reads the probe until `done` accepts it or the wait ends.
    bool WaitFor(const std::function<bool(const ProbeDump&)>& done) {
        return m_Probe->WaitFor(done, kShowMs, &m_Last);
    }

    // Whether no window of that title is shown (any more) within the wait.
    bool WaitGone(std::string_view title) {
        return m_Probe->WaitFor([&](const ProbeDump& d) { return !d.Window(title); }, kShowMs, &m_Last);
    }

    ::testing::AssertionResult Click(std::string_view title, int id) {
        if (auto r = WaitWindow(title); !r)
            return r;
        const ProbeWidget* control = m_Last.Control(*m_Last.Window(title), id);
        if (!control)
            return ::testing::AssertionFailure() << "no control " << id << " in " << title;
        if (!control->enabled)
            return ::testing::AssertionFailure() << "control " << id << " of " << title << " is disabled";
        m_Display.Click(control->geo.CenterX(), control->geo.CenterY());
        return ::testing::AssertionSuccess();
    }

    // A click on the list line of control `id` that holds `text`.
    ::testing::AssertionResult ClickLine(std::string_view title, int id, std::string_view text) {
        if (auto r = WaitWindow(title); !r)
            return r;
        const ProbeWidget* list = m_Last.Control(*m_Last.Window(title), id);
        const ProbeItem* line = list ? ProbeDump::ItemOf(*list, text) : nullptr;
        if (!line)
            return ::testing::AssertionFailure()
                   << "no line \"" << text << "\" in list " << id << " of " << title;
        m_Display.Click(line->at.CenterX(), line->at.CenterY());
        return ::testing::AssertionSuccess();
    }

    // Waits until control `id` of the window is enabled (a click's notification has run).
    ::testing::AssertionResult WaitEnabled(std::string_view title, int id) {
        const bool on = m_Probe->WaitFor(
            [&](const ProbeDump& d) {
                const ProbeWidget* w = d.Window(title);
                const ProbeWidget* c = w ? d.Control(*w, id) : nullptr;
                return c && c->enabled;
            },
            kShowMs, &m_Last);
        return on ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << "control " << id << " stays off";
    }

    // build/screens/<area>/<test>-<what>.png of the window.
    std::filesystem::path Shot(std::string_view title, std::string_view what) {
        const ProbeWidget* w = m_Last.Window(title);
        const auto png = ScreenPath(m_Area, what);
        if (w) {
            if (w->xid)
                m_Display.Activate(w->xid);
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            m_Display.Screenshot(png, w->geo);
        }
        return png;
    }

    // Waits for the program's end; its exit status (128 + signal when it had to be stopped).
    int WaitExit(int ms = kShowMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_Run.Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_Run.Stop();
    }

private:
    std::string m_Area;
    XDisplay m_Display;
    std::optional<UiProbe> m_Probe;
    std::filesystem::path m_Log;
    ChildProcess m_Run;
    ProbeDump m_Last;
};

} // namespace qp::test
