// The built status monitor under the Qt back end on a private X display, as a user sees it:
// one screenshot per printer state (ready, printing with its progress, paper out, ink low with
// its ink picture, offline) and of the guide tab's two pages of paper out, under
// build/screens/statora/. The test plays the communication process.
#include "monitor_peers.h"

#include "qp/test/xdisplay.h"

#include <cstdlib>

using namespace statora::test;

namespace {

// The variables that put a started program on the test's display, set only while it starts.
class DesktopEnvironment {
public:
    explicit DesktopEnvironment(const std::string& display) {
        for (const auto& [name, value] : {std::pair<const char*, std::string>{"DISPLAY", display},
                                          {"QP_UI", "qt"},
                                          {"QUINTREL_UI", "qt"},
                                          {"QT_QPA_PLATFORM", "xcb"}}) {
            const char* old = std::getenv(name);
            m_Saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            ::setenv(name, value.c_str(), 1);
        }
    }
    ~DesktopEnvironment() {
        for (const auto& [name, value] : m_Saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    DesktopEnvironment(const DesktopEnvironment&) = delete;
    DesktopEnvironment& operator=(const DesktopEnvironment&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_Saved;
};

} // namespace

TEST(StatoraDesktop, EachStateOnScreen) {
    qp::test::XDisplay display;
    if (!display.ServerStarted())
        GTEST_SKIP() << display.Error();
    ASSERT_TRUE(display.Started()) << display.Error();
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    FakeComProcess com;
    ASSERT_TRUE(com.Ok());
    std::optional<MonitorProcess> monitor;
    {
        DesktopEnvironment env(display.Name());
        monitor.emplace("LPT1:;HX K1 Series;K1 desk;");
    }
    ASSERT_TRUE(monitor->Started());
    ASSERT_TRUE(com.SmToCom().Await(statusmon::command::kAttach, 20000ms));
    const qp::test::XWindow window = display.WaitForWindow("K1 desk - LPT1:", true, 20000);
    ASSERT_NE(window, 0u) << "the display window is on the screen";

    struct Case {
        const char* name;
        const char* reply; // "" for a poll the printer does not answer
    };
    const Case cases[] = {
        {"ready", "DWS:RD;"},     {"printing", "DWS:PR;PRG:60;"},
        {"paper-out", "DWS:PE;"}, {"ink-low", "DWS:IL;"},
        {"offline", ""},
    };
    for (const Case& c : cases) {
        if (*c.reply)
            FakeComProcess::Reply("LPT1:", c.reply);
        else
            FakeComProcess::Code("LPT1:", statusmon::status::kNoReply);
        std::this_thread::sleep_for(1500ms);
        const auto png = qp::test::ScreenPath("statora", c.name);
        ASSERT_TRUE(display.Screenshot(png, window)) << c.name;
        EXPECT_GT(display.Stats(png).deviation, 0.05) << c.name << ": the window is drawn";
    }

    // The guide tab of paper out, then its second page, as the user clicks them. Positions are
    // the page template's: the tabs under the menu bar, Next at the right end of the buttons.
    FakeComProcess::Reply("LPT1:", "DWS:PE;");
    std::this_thread::sleep_for(1500ms);
    const qp::test::XRect at = display.Info(window).rect;
    struct Click {
        const char* name;
        int x, y;
    };
    const Click clicks[] = {{"guide-paper-out", 300, 34}, {"guide-paper-out-next", 332, 303}};
    for (const Click& c : clicks) {
        display.Click(at.x + c.x, at.y + c.y);
        std::this_thread::sleep_for(1500ms);
        const auto png = qp::test::ScreenPath("statora", c.name);
        ASSERT_TRUE(display.Screenshot(png, window)) << c.name;
        EXPECT_GT(display.Stats(png).deviation, 0.05) << c.name << ": the window is drawn";
    }
    EXPECT_TRUE(monitor->Running());
}
