// The built list monitor on the desktop, as a user meets it: its window with the menu, the
// toolbar, the tabs and the status bar; the printers of a scripted communication process in
// each of the list's four views; the device tree of plugged USB printers on the second tab; and
// its layout kept across a restart. Screenshots go to build/screens/listora.
#include "../listscript.h"
#include "layout.h"
#include "treeview.h"

#include "qp/test/guards.h"
#include "qp/test/uiprobe.h"
#include "qp/test/xdisplay.h"
#include "qp/ui_test.h"

#include <atomic>
#include <sstream>
#include <thread>

using namespace listora;
using namespace listora::test;

namespace {

constexpr const char* kCaption = "Mervan HX Printer Monitor Version 5.50";
constexpr int kWaitMs = 20000;

// Plays the communication process while the test looks: every status query is answered by its
// port, and the device ID of the USB printer's port names model K1.
class ScriptedCom {
public:
    ScriptedCom() : m_Thread([this] { Run(); }) {}
    ~ScriptedCom() {
        m_Stop.store(true);
        m_Thread.join();
    }
    ScriptedCom(const ScriptedCom&) = delete;
    ScriptedCom& operator=(const ScriptedCom&) = delete;
    int DeviceIdQueries() const { return m_DeviceIds.load(); }

private:
    void Run() {
        while (!m_Stop.load()) {
            const auto q = m_LstToCom.NextRecord(20ms);
            if (!q)
                continue;
            if (q->command == command::kListDeviceId) {
                ++m_DeviceIds;
                Answer(command::kDeviceIdText, {}, q->port,
                       q->port == "USBPRN01" ? "MFG:Mervan;CMD:HXRaster;MDL:K1;" : "MFG:Other;MDL:Scanner;");
            } else if (q->command == command::kListQuery && q->port == "USBPRN01") {
                Answer(command::kReplyText, q->model, q->port, "DBS:NO;CHD:SC,CL;");
            } else if (q->command == command::kListQuery && q->port == "\\\\studio\\k2") {
                Answer(command::kReplyText, q->model, q->port, "DOC:0,0,1000;CHD:PB;");
            } else if (q->command == command::kListQuery && q->port == "LPT-USB1") {
                Answer(status::kLptUsb, q->model, q->port);
            } else if (q->command == command::kListQuery) {
                Answer(status::kNoReply, q->model, q->port);
            }
        }
    }

    ComWindow m_Com;
    Reader m_LstToCom{MailslotPath(Channel::LstToCom)};
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_DeviceIds{0};
    std::thread m_Thread;
};

// The built monitor on the test's X display under Qt, its widgets dumped to a probe file.
class DesktopListora {
public:
    DesktopListora(const qp::test::XDisplay& display, const std::filesystem::path& probe) : m_Probe(probe) {
        const qp::test::ScopedEnv x("DISPLAY", display.Name());
        const qp::test::ScopedEnv ui("QP_UI", "qt");
        const qp::test::ScopedEnv quintrel("QUINTREL_UI", "qt");
        const qp::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        const qp::test::ScopedEnv dump("QP_UI_PROBE", probe.string());
        m_Process.emplace(kListoraPath, "");
    }
    bool Started() const { return m_Process && m_Process->Started(); }
    // Reads the probe until `done` accepts it.
    bool WaitFor(const std::function<bool(const qp::test::ProbeDump&)>& done) {
        return m_Probe.WaitFor(done, kWaitMs, &m_Last);
    }
    const qp::test::ProbeDump& Last() const { return m_Last; }
    Process& Program() { return *m_Process; }

private:
    qp::test::UiProbe m_Probe;
    qp::test::ProbeDump m_Last;
    std::optional<Process> m_Process;
};

const qp::test::ProbeWidget* Window(const qp::test::ProbeDump& d) {
    const qp::test::ProbeWidget* w = d.Window(kCaption);
    return w && w->mapped ? w : nullptr;
}

std::vector<std::string> Lines(const qp::test::ProbeDump& d, int control) {
    const qp::test::ProbeWidget* w = Window(d);
    const qp::test::ProbeWidget* c = w ? d.Control(*w, control) : nullptr;
    return c ? qp::test::ProbeDump::Texts(*c) : std::vector<std::string>{};
}

std::string Screen(std::string_view what) {
    return qp::test::ScreenPath("listora", what).string();
}

qp::HWND DisplayWindow() {
    const auto w = TopWindow(kDisplayClass);
    return w ? w->hwnd : 0;
}

// In the status monitor's place, a program that only notes the command line it was started with,
// one line a start, in the returned host file.
std::filesystem::path RecordMonitorStarts(const qp::test::Machine& machine) {
    constexpr const char* kStatoraPath = "C:\\WINDOWS\\SYSTEM\\STATORA.EXE";
    const std::filesystem::path record = machine.Root() / "monitor-starts.txt";
    machine.Write(kStatoraPath, "#!/bin/sh\nprintf '%s\\n' \"$QP_CMDLINE\" >> '" + record.string() + "'\n");
    std::filesystem::permissions(machine.Host(kStatoraPath), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    return record;
}

std::vector<std::string> MonitorStarts(const std::filesystem::path& record) {
    std::vector<std::string> lines;
    std::istringstream in(qp::test::ReadHostFile(record));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

} // namespace

// The desktop, the 9x machine with the scripted printers and their communication process; this
// process plays the peers without a toolkit, only the monitor runs under Qt.
class ListoraDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ServerStarted())
            GTEST_SKIP() << "no X display: " << display.Error();
        ASSERT_TRUE(display.Started()) << display.Error();
        PrepareMachine(machine);
        ASSERT_TRUE(qp::test::InstallEntries(machine, {{kStatlyzePath, "StatlyzeStandin"}}));
        SeedPrinters();
        ASSERT_TRUE(PlugUsbPrinters());
        com.emplace();
        qp::ui::test::RunUntilIdle();
        ASSERT_STREQ(qp::ui::BackendName(), "headless");
    }

    qp::test::XDisplay display;
    const qp::test::ScopedEnv headless{"QP_UI", "headless"};
    qp::test::Machine machine{"win98"};
    std::optional<ScriptedCom> com;
};

TEST_F(ListoraDesktop, ShowsItsPrintersInFourViewsAndTheDeviceTreeOnItsSecondTab) {
    DesktopListora list(display, machine.Root() / "probe.txt");
    ASSERT_TRUE(list.Started());
    // The rows that answered; the one behind the bridge port is gone and the silent one
    // waits for its answer.
    ASSERT_TRUE(list.WaitFor([](const qp::test::ProbeDump& d) { return Lines(d, kIdList).size() >= 2; }));
    const qp::test::ProbeWidget* window = Window(list.Last());
    ASSERT_TRUE(window);
    const auto rows = Lines(list.Last(), kIdList);
    EXPECT_EQ(rows[0], "A K1 desk | USBPRN01 | Ready | Standard / Colour |  | 0 | ");
    EXPECT_EQ(rows[1].substr(0, rows[1].find(" | ")), "B K2 shared");
    // The tabs, the menu and the toolbar as a user finds them.
    const qp::test::ProbeWidget* tabs = list.Last().Child(*window, "QTabBar");
    ASSERT_TRUE(tabs);
    EXPECT_EQ(qp::test::ProbeDump::Texts(*tabs), (std::vector<std::string>{"Printers", "Device Tree"}));
    const qp::test::ProbeItem treeTab = tabs->items.at(1);
    const qp::test::ProbeWidget* menu = list.Last().Child(*window, "QMenuBar");
    ASSERT_TRUE(menu);
    EXPECT_EQ(qp::test::ProbeDump::Texts(*menu),
              (std::vector<std::string>{"&Printer", "&View", "&Options", "&Help"}));
    std::vector<std::string> buttons;
    for (const auto& w : list.Last().Widgets())
        if (w.object == "QpToolButton" && w.visible)
            buttons.push_back(w.text);
    EXPECT_EQ(buttons.size(), 9u);
    EXPECT_TRUE(display.Screenshot(Screen("list-details"), window->xid));

    // Each view as the View menu chooses it.
    const std::pair<qp::UINT, const char*> views[] = {{kCmdViewLarge, "list-large-icons"},
                                                      {kCmdViewSmall, "list-small-icons"},
                                                      {kCmdViewList, "list-list"}};
    for (const auto& [command, name] : views) {
        ASSERT_TRUE(qp::PostMessageA(DisplayWindow(), qp::WM_COMMAND, command, 0));
        ASSERT_TRUE(list.WaitFor([](const qp::test::ProbeDump& d) {
            const qp::test::ProbeWidget* w = Window(d);
            return w && d.Child(*w, "QListWidget") != nullptr;
        })) << name;
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(display.Screenshot(Screen(name), Window(list.Last())->xid)) << name;
    }
    EXPECT_EQ(Lines(list.Last(), kIdList).front(), "A K1 desk");
    // Back in details, every printer keeps what its answer said, through the passes since.
    ASSERT_TRUE(qp::PostMessageA(DisplayWindow(), qp::WM_COMMAND, kCmdViewDetails, 0));
    ASSERT_TRUE(list.WaitFor([](const qp::test::ProbeDump& d) {
        const auto now = Lines(d, kIdList);
        return now.size() == 3 && now[0].find(" | ") != std::string::npos;
    }));
    const auto later = Lines(list.Last(), kIdList);
    EXPECT_EQ(later[0], "A K1 desk | USBPRN01 | Ready | Standard / Colour |  | 0 | ");
    EXPECT_EQ(later[2], "E K1 silent | USBPRN07 | No communication | Unknown | Unknown | 0 | ");

    // The second tab shows the USB tree, the printer below its hub with its status.
    display.Click(treeTab.at.CenterX(), treeTab.at.CenterY());
    ASSERT_TRUE(list.WaitFor([](const qp::test::ProbeDump& d) { return Lines(d, kIdTree).size() == 5; }))
        << "no device tree";
    EXPECT_EQ(
        Lines(list.Last(), kIdTree),
        (std::vector<std::string>{"USB Devices", "USB Root Hub", "Generic USB Hub",
                                  "HX K1 Series on USBPRN01 (A K1 desk , Standard / Colour)", "Camera"}));
    EXPECT_GE(com->DeviceIdQueries(), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(display.Screenshot(Screen("device-tree"), Window(list.Last())->xid));

    // The exit saves the layout; the next start opens where this one was.
    qp::PostMessageA(DisplayWindow(), qp::WM_COMMAND, kCmdExitRequest, 0);
    EXPECT_TRUE(list.Program().WaitEnd(10s));
    EXPECT_NE(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, SettingsKey(), "List SizeX", 0), 0u);
}

TEST_F(ListoraDesktop, DoubleClickAndEnterOnARowStartTheStatusMonitorForItsPrinter) {
    const auto record = RecordMonitorStarts(machine);
    DesktopListora list(display, machine.Root() / "probe.txt");
    ASSERT_TRUE(list.Started());
    const auto rowsShown = [](const qp::test::ProbeDump& d) {
        const auto rows = Lines(d, kIdList);
        return rows.size() == 3 && rows[2].starts_with("E K1 silent | USBPRN07 | No communication");
    };
    ASSERT_TRUE(list.WaitFor(rowsShown));
    ASSERT_TRUE(Window(list.Last()));
    display.Activate(Window(list.Last())->xid);

    // Each gesture on its row starts one monitor, with the row's port, driver and printer.
    struct Gesture {
        qp::UINT view;
        const char* viewName; // names the screenshot of a clicked row
        int row;
        bool twice; // a double click, else a click and then Enter
        const char* started;
    };
    const Gesture gestures[] = {{kCmdViewDetails, "details", 0, true, "USBPRN01;HX K1 Series;A K1 desk;"},
                                {kCmdViewDetails, "details", 2, false, "USBPRN07;HX K1 Series;E K1 silent;"},
                                {kCmdViewLarge, "large-icons", 2, true, "USBPRN07;HX K1 Series;E K1 silent;"},
                                {kCmdViewList, "list", 0, false, "USBPRN01;HX K1 Series;A K1 desk;"}};
    std::vector<std::string> expected;
    for (const Gesture& g : gestures) {
        ASSERT_TRUE(qp::PostMessageA(DisplayWindow(), qp::WM_COMMAND, g.view, 0));
        // The view shows the rows once its widget does: the list widget for the icon views.
        ASSERT_TRUE(list.WaitFor([&](const qp::test::ProbeDump& d) {
            const qp::test::ProbeWidget* w = Window(d);
            const bool icons = w && d.Child(*w, "QListWidget");
            return g.view == kCmdViewDetails ? !icons && rowsShown(d)
                                             : icons && Lines(d, kIdList).size() == 3;
        })) << g.started;
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(list.WaitFor([](const qp::test::ProbeDump& d) { return Lines(d, kIdList).size() == 3; }));
        const qp::test::ProbeWidget* rows = list.Last().Control(*Window(list.Last()), kIdList);
        ASSERT_TRUE(rows);
        const qp::test::XRect at = rows->items.at(static_cast<std::size_t>(g.row)).at;
        if (g.twice) {
            display.DoubleClick(at.CenterX(), at.CenterY());
        } else {
            display.Click(at.CenterX(), at.CenterY());
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(display.Screenshot(Screen(std::string("row-selected-") + g.viewName),
                                           Window(list.Last())->xid));
            display.Key("Return");
        }
        expected.push_back(g.started);
        EXPECT_TRUE(Eventually([&] { return MonitorStarts(record).size() >= expected.size(); }, 10s))
            << g.started;
        EXPECT_EQ(MonitorStarts(record), expected);
    }
    qp::PostMessageA(DisplayWindow(), qp::WM_COMMAND, kCmdExitRequest, 0);
    EXPECT_TRUE(list.Program().WaitEnd(10s));
}
