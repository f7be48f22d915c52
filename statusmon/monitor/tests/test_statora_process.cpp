// The built status monitor with the stand-in libraries: its start for a printer (attach on
// smtoCOM with the model record, the display window titled by printer and port), the single
// instance that takes a second start's request, the start for the language monitor, the close
// that detaches every printer and writes the resume list, a missing library reported to the
// language monitor, and the settings that each run saves with the logon shortcut.
#include "monitor_peers.h"

#include "statusmon/names.h"

#include "qp/shelllink.h"

#include <algorithm>

using namespace statora::test;
using namespace statusmon;

namespace {

const std::string kSettings = "Software\\Mervan\\QVPDRV\\Monitors\\HX Language Monitor 550\\HX Status";

} // namespace

TEST(StatoraProcess, StartsOnceAndTakesTheSecondStartsPrinter) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StartUp", 1);
    FakeComProcess com;
    ASSERT_TRUE(com.Ok());

    MonitorProcess first("lpt1;HX K1 Series;K1 desk;");
    ASSERT_TRUE(first.Started());
    const auto attach = AwaitCommand(com.SmToCom(), command::kAttach);
    ASSERT_TRUE(attach) << "the monitor attaches its printer";
    EXPECT_EQ(attach->port, "LPT1:");
    EXPECT_EQ(attach->model, kModel);
    const auto model = DecodeModelRecord(attach->extra);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->printer, "K1 desk");
    EXPECT_EQ(model->modelName, "K1");
    EXPECT_EQ(model->pollPeriod, 2000u);
    EXPECT_TRUE(WaitDisplay("K1 desk - LPT1:")) << "shown and titled by printer and port";
    EXPECT_TRUE(qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status Monitor WW 550"));

    // A second start hands its line over and ends; the first attaches that printer too.
    MonitorProcess second("USBPRN02;HX K1 Series;K1 usb;");
    EXPECT_EQ(second.WaitEnd(10000ms), 0u);
    const auto next = AwaitCommand(com.SmToCom(), command::kAttach);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->port, "USBPRN02");
    EXPECT_TRUE(first.Running());

    // The user closes the window: every printer is detached and the process ends.
    const qp::HWND display = qp::FindWindowA(kDisplayClass, nullptr);
    ASSERT_TRUE(display);
    qp::PostMessageA(display, qp::WM_CLOSE, 0, 0);
    std::vector<std::string> detached;
    for (int i = 0; i < 2; ++i)
        if (auto r = AwaitCommand(com.SmToCom(), command::kDetach))
            detached.push_back(r->port);
    std::ranges::sort(detached);
    EXPECT_EQ(detached, (std::vector<std::string>{"LPT1:", "USBPRN02"}));
    EXPECT_EQ(first.WaitEnd(10000ms), 0u);
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kSettings, "ResParams"),
              "LPT1:;HX K1 Series;K1 desk;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kSettings, "ResParams2"),
              "USBPRN02;HX K1 Series;K1 usb;");
    EXPECT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kSettings, "ResTitle"), "HX Status Monitor 550.lnk");
}

TEST(StatoraProcess, BarePortStartTellsTheLanguageMonitorItIsReady) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT1:"));
    ASSERT_TRUE(smToLm.Ok());
    MonitorProcess p("LPT1:");
    const auto bytes = smToLm.Next(10000ms);
    ASSERT_TRUE(bytes);
    const auto r = DecodeLmRecord(*bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, command::kReady);
    EXPECT_TRUE(p.Running()) << "it waits for the language monitor's job";
}

TEST(StatoraProcess, MissingAnalysisLibraryIsReportedToTheLanguageMonitor) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine, false);
    Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT2:"));
    MonitorProcess p("LPT2:");
    EXPECT_EQ(p.WaitEnd(10000ms), 0u);
    const auto bytes = smToLm.Next(1000ms);
    ASSERT_TRUE(bytes);
    const auto r = DecodeLmRecord(*bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, command::kComFailed);
}

TEST(StatoraProcess, InvalidLinesEndAtOnce) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    FakeComProcess com;
    for (const char* line : {"", "LPT1:;HX K1 Series", "LPT1:;HX Unknown;K1 desk;"}) {
        MonitorProcess p(line);
        EXPECT_EQ(p.WaitEnd(10000ms), 0u) << line;
    }
    EXPECT_FALSE(com.SmToCom().Next(100ms)) << "nothing is attached";
}

TEST(StatoraProcess, StartsTheCommunicationProcessAndEndsWithIt) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLinkoraPath, "Linkora"}}));
    // A serial port is not watched: the communication process answers at once with its code.
    MonitorProcess p("COM1:;HX K1 Series;K1 serial;");
    EXPECT_TRUE(Eventually(
        [] {
            return qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status COM WW 550") != 0;
        },
        10000ms))
        << "the monitor starts the communication process";
    const qp::HWND display = WaitDisplay("K1 serial - COM1:", 10000ms);
    ASSERT_TRUE(display);
    qp::PostMessageA(display, qp::WM_CLOSE, 0, 0);
    EXPECT_EQ(p.WaitEnd(10000ms), 0u);
    // Detached, the communication process has no user left and ends by itself.
    EXPECT_TRUE(Eventually(
        [] {
            return qp::FindWindowA("Mervan HX Status Monitor WW Class", "Mervan HX Status COM WW 550") == 0;
        },
        10000ms));
}

TEST(StatoraProcess, SettingsRoundTripThroughTheMenuAndTheLogonShortcut) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StartUp", 1);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StatusMonitor OrgX", 30);
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, kSettings, "StatusMonitor OrgY", 40);
    constexpr qp::UINT kCmdPrinting = 1210, kCmdPopupInk = 1220;
    auto setting = [&](const char* name) {
        return qp::RegReadDword(qp::HKEY_LOCAL_MACHINE, kSettings, name, 99);
    };

    // Each run toggles Printing and PopupInkWarning from what the last one saved.
    for (const qp::DWORD printing : {1u, 0u}) {
        FakeComProcess com;
        MonitorProcess p("LPT1:;HX K1 Series;K1 desk;");
        const qp::HWND display = WaitDisplay("K1 desk - LPT1:");
        ASSERT_TRUE(display) << printing;
        qp::PostMessageA(display, qp::WM_COMMAND, kCmdPrinting, 0);
        qp::PostMessageA(display, qp::WM_COMMAND, kCmdPopupInk, 0);
        qp::PostMessageA(display, qp::WM_CLOSE, 0, 0);
        ASSERT_EQ(p.WaitEnd(10000ms), 0u) << printing;
        EXPECT_EQ(setting("Printing"), printing);
        EXPECT_EQ(setting("PopupInkWarning"), 1u - printing) << "its default is 1";
        EXPECT_EQ(setting("BannerGuide"), 1u) << "written with its default";
        EXPECT_EQ(setting("StatusMonitor OrgX"), 30u) << "placed where it was and kept";
        EXPECT_EQ(setting("StatusMonitor OrgY"), 40u);
    }
    const auto shortcut = qp::shell::ReadShortcut(
        qp::RegReadString(qp::HKEY_CURRENT_USER,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                          "Startup") +
        "\\HX Status Monitor 550.lnk");
    ASSERT_TRUE(shortcut) << "the logon shortcut is in the Startup folder";
    EXPECT_EQ(shortcut->target, "C:\\WINDOWS\\SYSTEM\\WAKORA.EXE");
    EXPECT_EQ(shortcut->arguments, "ExecSM;HX Status Monitor 550.lnk;");
}
