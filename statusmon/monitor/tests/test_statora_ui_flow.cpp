// The monitor's menu states, its About box and its automatic close as the monitor keeps them,
// with the stand-in libraries loaded by file name from the test machine's system folder: the
// ink-warning command that follows the printer's menu-1220 state where its model leaves the
// choice to it, the About box that names the Windows family, and the automatic close of a printer
// shown only for a job, which leaves the printers that were asked for; the data blocks passed on to
// the language monitor, bounded by the family's record size.
#include "monitor.h"
#include "monitor_peers.h"

#include "statlyze_api.h"

#include "qp/ui.h"

using namespace statora::test;
using namespace statusmon;

namespace {

constexpr qp::UINT kCmdPopupInk = 1220, kCmdAbout = 1215;
constexpr int kCtlAboutSystem = 187;

bool MenuEnabled(qp::HWND window, qp::UINT command) {
    return !(qp::GetMenuState(qp::GetMenu(window), command, qp::MF_BYCOMMAND) & qp::MF_GRAYED);
}

// The monitor started in-process for one printer while the test plays the communication process.
struct Started {
    explicit Started(std::string_view preset, std::string_view line) : machine(preset) {
        PrepareMonitorMachine(machine);
        ok = com.Ok() && monitor.Start(line) && com.SmToCom().Await(command::kAttach) && monitor.Current();
    }
    qp::test::Machine machine;
    FakeComProcess com;
    statora::Monitor monitor{statora::MonitorOptions{"STATORA.EXE"}};
    bool ok = false;
};

// A {port, driver model} pair as the status-analysis library passes it, with the texts it points at.
struct PairOf {
    PairOf(std::string_view p, std::string_view m) : port(p), model(m) {}
    qp::LPARAM Param() {
        pair = {port.c_str(), model.c_str()};
        return reinterpret_cast<qp::LPARAM>(&pair);
    }
    std::string port, model;
    StatusPortPair pair{};
};

} // namespace

TEST(StatoraUiFlow, InkWarningCommandFollowsThePrintersMenuState) {
    // The photo model leaves the command to the printer's state; the K1 model always offers it.
    Started s("win98", "LPT1:;HX K2 Photo;K2 photo;");
    ASSERT_TRUE(s.ok);
    const qp::HWND display = s.monitor.DisplayWindow();
    PairOf printer("LPT1:", "HX K2 Photo");
    EXPECT_FALSE(MenuEnabled(display, kCmdPopupInk)) << "the state is not known yet";
    for (const auto& [state, enabled] : {std::pair{1, true}, std::pair{0, false}, std::pair{1, true}}) {
        qp::SendMessageA(display, SMD_MENU_1220_STATE, static_cast<qp::WPARAM>(state), printer.Param());
        EXPECT_EQ(s.monitor.Current()->menu1220, state);
        EXPECT_EQ(MenuEnabled(display, kCmdPopupInk), enabled) << state;
    }
}

TEST(StatoraUiFlow, AboutBoxNamesTheWindowsFamily) {
    const std::pair<const char*, const char*> cases[] = {
        {"win95", "Windows 95"}, {"win98", "Windows 98"}, {"winme", "Windows Me"}};
    for (const auto& [preset, family] : cases) {
        Started s(preset, "LPT1:;HX K1 Series;K1 desk;");
        ASSERT_TRUE(s.ok) << preset;
        const qp::HWND display = s.monitor.DisplayWindow();
        qp::SendMessageA(display, qp::WM_COMMAND, kCmdAbout, 0);
        const qp::HWND about = qp::FindWindowA(nullptr, "About the Status Monitor");
        ASSERT_TRUE(about) << preset;
        char text[64] = {};
        qp::GetDlgItemTextA(about, kCtlAboutSystem, text, sizeof text);
        EXPECT_STREQ(text, family) << preset;
        EXPECT_FALSE(qp::IsWindowEnabled(display)) << preset << ": the box holds the window";
        qp::SendMessageA(about, qp::WM_COMMAND, qp::IDOK, 0);
        EXPECT_TRUE(qp::IsWindowEnabled(display)) << preset;
        EXPECT_FALSE(qp::IsWindow(about)) << preset;
    }
}

TEST(StatoraUiFlow, AutomaticCloseOfAPrinterShownForAJobKeepsTheRequestedOne) {
    Started s("win98", "LPT1:;HX K1 Series;K1 desk;");
    ASSERT_TRUE(s.ok);
    const qp::HWND display = s.monitor.DisplayWindow();
    // The library shows the printer of a job on another port, then asks for the automatic close.
    PairOf job("LPT2:", "HX K1 Series");
    qp::SendMessageA(display, SMD_ANNOUNCE, 0, job.Param());
    qp::SendMessageA(display, SMD_SELECT, 0, job.Param());
    ASSERT_EQ(s.monitor.Current()->port, job.port);
    ASSERT_FALSE(s.monitor.Current()->active);
    qp::SendMessageA(display, SMD_CLOSE_PENDING, 0, 0);
    for (unsigned waited = 0; waited < 8000 && s.monitor.PrinterCount() > 1; waited += 50)
        s.monitor.Pump(50);

    ASSERT_EQ(s.monitor.PrinterCount(), 1u) << "the job's printer goes";
    EXPECT_FALSE(s.monitor.Ended());
    EXPECT_TRUE(qp::IsWindow(display)) << "the requested printer is still monitored";
    EXPECT_EQ(s.monitor.Current()->port, "LPT1:");
    EXPECT_TRUE(s.monitor.Current()->attached);
    EXPECT_FALSE(qp::IsWindowVisible(display));
    EXPECT_FALSE(s.com.SmToCom().Await(command::kDetach, 300ms)) << "nothing is detached";
}

TEST(StatoraUiFlow, LanguageMonitorDataIsPassedUpToTheFamilysRecordSize) {
    Started s("win98", "LPT1:;HX K1 Series;K1 desk;");
    ASSERT_TRUE(s.ok);
    Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT1:"));
    ASSERT_TRUE(smToLm.Ok());
    const std::string port = "LPT1:";
    // 8 bytes of head: 1016 bytes of data fill a 1024-byte record, one more is refused whole.
    for (const auto& [length, sent] :
         {std::pair{1016u, true}, std::pair{1017u, false}, std::pair{3u, true}}) {
        const std::vector<uint8_t> data(length, 0x5A);
        const StatusDataBlock block{data.data(), length};
        qp::SendMessageA(s.monitor.DisplayWindow(), SMD_LM_DATA, reinterpret_cast<qp::WPARAM>(&block),
                         reinterpret_cast<qp::LPARAM>(port.c_str()));
        const auto bytes = smToLm.Next(300ms);
        ASSERT_EQ(bytes.has_value(), sent) << length;
        if (sent) {
            const auto record = DecodeLmRecord(*bytes);
            ASSERT_TRUE(record) << length;
            EXPECT_EQ(record->command, 259);
            EXPECT_EQ(record->data, data);
        }
    }
}
