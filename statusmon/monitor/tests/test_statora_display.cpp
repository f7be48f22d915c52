// The display as the monitor keeps it, with the stand-in libraries loaded by file name from the
// test machine's system folder: each printer state that a reply brings (texts, picture, gauge,
// title), a job that the language monitor reports, cancelling it in the spooler, and the
// closing at the job's end. The test plays the communication process and the language monitor.
#include "monitor.h"
#include "monitor_peers.h"

#include "statusmon/names.h"

#include "qp/files.h"
#include "qp/gdi.h"
#include "qp/module.h"
#include "qp/resource.h"
#include "qp/shell.h"
#include "qp/spool.h"
#include "qp/ui.h"
#include "qp/ui_backend.h"
#include "qp/ui_test.h"

using namespace statora::test;
using namespace statusmon;

namespace {

constexpr const char* kOptionPath = "C:\\WINDOWS\\SYSTEM\\SMOPTION.DLL";
constexpr int kOption = 1165, kMessage = 1173, kPercent = 1174, kDocument = 1171, kCancel = 1199,
              kQueue = 1190, kGuideText = 1197, kBack = 1200, kNext = 1201;

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareMonitorMachine(m_Machine);
        ASSERT_TRUE(qp::test::InstallEntries(m_Machine, {{kOptionPath, "Smoption"}}));
        qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervan\\SMOption\\PrinterDevice\\HX K1 Series",
                           "Path", kOptionPath);
        ASSERT_TRUE(m_Com.Ok());
        ASSERT_TRUE(m_Monitor.Start("LPT1:;HX K1 Series;K1 desk;"));
        ASSERT_TRUE(m_Com.SmToCom().Await(command::kAttach));
        ASSERT_TRUE(m_Monitor.Current());
    }

    std::string Text(int id) const {
        char text[1024] = {};
        qp::GetDlgItemTextA(m_Monitor.Page(), id, text, sizeof text);
        return text;
    }
    bool PumpUntil(const std::function<bool()>& done, unsigned ms = 5000) {
        for (unsigned waited = 0; waited < ms && !done(); waited += 20)
            m_Monitor.Pump(20);
        return done();
    }
    // Paper out: the state that pops the window up.
    void ShowPaperOut() {
        FakeComProcess::Reply("LPT1:", "DWS:PE;");
        ASSERT_TRUE(PumpUntil([&] {
            return m_Monitor.Current()->main.word[MAIN_CODE] == 30 &&
                   qp::IsWindowVisible(m_Monitor.DisplayWindow());
        }));
    }
    static void LanguageMonitor(int16_t command, std::string_view text) {
        Send(Channel::LmToSm, *EncodeMailslotRecord(TextRecord(command, text, kModel, "LPT1:")));
    }

    qp::test::Machine m_Machine{"win98"};
    FakeComProcess m_Com;
    statora::Monitor m_Monitor{statora::MonitorOptions{"STATORA.EXE"}};
};

} // namespace

TEST_F(DisplayTest, EachPrinterStateIsShown) {
    struct Case {
        const char* reply; // "" for a poll without reply
        int32_t code, picture, icon;
        const char* message;
        bool gauge;
    };
    const Case cases[] = {
        {"DWS:RD;", 1, 2001, 4004, "Ready to print.", false},
        {"DWS:PR;PRG:40;", 2, 2002, 4004, "Printing.", true},
        {"DWS:PE;", 30, 2003, 4006, "Paper is out.\r\nLoad paper and press the resume button.", false},
        {"DWS:IL;", 351, 2004, 4005, "Ink is low.\r\n\r\nReplace the cartridge soon.\r\nCyan ink is low. ",
         false},
        {"", 40, 2005, 4006, "The printer is offline or not connected.\r\nCheck the cable and the power.",
         false},
    };
    for (const Case& c : cases) {
        if (*c.reply)
            FakeComProcess::Reply("LPT1:", c.reply);
        else
            FakeComProcess::Code("LPT1:", status::kNoReply);
        ASSERT_TRUE(PumpUntil([&] { return m_Monitor.Current()->main.word[MAIN_CODE] == c.code; }))
            << c.reply;
        const statora::MonitoredPrinter& p = *m_Monitor.Current();
        EXPECT_EQ(p.main.word[MAIN_PICTURE], c.picture) << c.reply;
        EXPECT_EQ(p.main.word[MAIN_ICON], c.icon) << c.reply;
        EXPECT_EQ(Text(kMessage), c.message) << c.reply;
        EXPECT_EQ(p.receiving, *c.reply != 0) << c.reply;
        EXPECT_EQ(qp::IsWindowVisible(m_Monitor.Gauge()) != 0, c.gauge) << c.reply;
        if (c.gauge) {
            EXPECT_EQ(Text(kPercent), "40%");
        }
    }
    EXPECT_TRUE(qp::IsWindowVisible(m_Monitor.DisplayWindow()));
    char title[256] = {};
    qp::GetWindowTextA(m_Monitor.DisplayWindow(), title, sizeof title);
    EXPECT_STREQ(title, "K1 desk - LPT1:");
}

TEST_F(DisplayTest, JobIsCancelledInTheSpooler) {
    // The printer in the spooler with a job that is still spooling.
    qp::HANDLE printer = AddSpoolerPrinter();
    ASSERT_TRUE(printer);
    char doc[] = "report.txt";
    qp::DOC_INFO_1A docInfo{doc, nullptr, nullptr};
    const qp::DWORD job = qp::StartDocPrinterA(printer, 1, reinterpret_cast<qp::LPBYTE>(&docInfo));
    ASSERT_NE(job, 0u);
    Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT1:"));

    // The language monitor reports the job: the document shows and cancelling becomes possible.
    LanguageMonitor(0x0F01, "report.txt");
    ASSERT_TRUE(PumpUntil([&] { return m_Monitor.Current()->printing; }));
    EXPECT_EQ(Text(kDocument), "report.txt");
    EXPECT_TRUE(qp::IsWindowEnabled(qp::GetDlgItem(m_Monitor.Page(), kCancel)));
    const auto started = smToLm.Next(2000ms);
    ASSERT_TRUE(started);
    EXPECT_EQ(DecodeLmRecord(*started)->command, 257) << "the job flag goes to the language monitor";

    // Cancel Printing asks first; OK cancels the spooler job, then tells the language monitor.
    qp::SendMessageA(m_Monitor.Page(), qp::WM_COMMAND, kCancel, 0);
    const auto asked = smToLm.Next(2000ms);
    ASSERT_TRUE(asked);
    EXPECT_EQ(DecodeLmRecord(*asked)->command, 265);
    EXPECT_FALSE(qp::IsWindowEnabled(m_Monitor.DisplayWindow())) << "the confirmation holds the window";
    const qp::HWND confirm = m_Monitor.ConfirmDialog();
    ASSERT_TRUE(confirm);
    char title[256] = {};
    qp::GetWindowTextA(confirm, title, sizeof title);
    EXPECT_STREQ(title, "K1 desk - LPT1:");
    qp::SendMessageA(confirm, qp::WM_COMMAND, qp::IDOK, 0);
    const auto decided = smToLm.Next(2000ms);
    ASSERT_TRUE(decided);
    EXPECT_EQ(DecodeLmRecord(*decided)->command, 267);
    EXPECT_TRUE(qp::IsWindowEnabled(m_Monitor.DisplayWindow()));
    EXPECT_FALSE(qp::IsWindowEnabled(qp::GetDlgItem(m_Monitor.Page(), kCancel)));

    qp::DWORD needed = 0, count = 0;
    std::vector<qp::BYTE> buffer(4096);
    ASSERT_TRUE(qp::EnumJobsA(printer, 0, 10, 1, buffer.data(), static_cast<qp::DWORD>(buffer.size()),
                              &needed, &count));
    for (qp::DWORD i = 0; i < count; ++i) {
        const auto& j = reinterpret_cast<const qp::JOB_INFO_1A*>(buffer.data())[i];
        if (j.JobId == job) {
            EXPECT_NE(j.Status & qp::JOB_STATUS_DELETING, 0u) << "cancelled in the spooler";
        }
    }
    qp::ClosePrinter(printer);
}

TEST_F(DisplayTest, JobEndReattachesAndTheUserCloseDetaches) {
    LanguageMonitor(0x0F01, "page.ps");
    ASSERT_TRUE(PumpUntil([&] { return m_Monitor.Current()->printing; }));
    LanguageMonitor(0x0F02, "");
    ASSERT_TRUE(PumpUntil([&] { return !m_Monitor.Current()->printing; }));
    // The end notices ask the communication process for a fresh reply.
    EXPECT_TRUE(m_Com.SmToCom().Await(command::kReplyRequest));
    // The user closes the window: its only printer is detached and the display ends.
    qp::PostMessageA(m_Monitor.DisplayWindow(), qp::WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return m_Monitor.PrinterCount() == 0; }));
    const auto detach = m_Com.SmToCom().Await(command::kDetach);
    ASSERT_TRUE(detach);
    EXPECT_EQ(detach->port, "LPT1:");
    EXPECT_EQ(m_Monitor.DisplayWindow(), 0u);
}

TEST_F(DisplayTest, QueueButtonOpensThePrintersQueueOnce) {
    qp::HANDLE printer = AddSpoolerPrinter();
    ASSERT_TRUE(printer);
    qp::ClosePrinter(printer);
    const qp::HWND queue = qp::GetDlgItem(m_Monitor.Page(), kQueue);
    qp::SendMessageA(m_Monitor.Page(), qp::WM_COMMAND, kQueue, 0);
    EXPECT_FALSE(qp::IsWindowEnabled(queue)) << "the button waits while the queue opens";
    qp::SendMessageA(m_Monitor.Page(), qp::WM_COMMAND, kQueue, 0);
    std::size_t opens = 0;
    for (const auto& o : qp::shell::OpenedFiles())
        opens +=
            o.file.find("K1 desk") != std::string::npos || o.parameters.find("K1 desk") != std::string::npos;
    EXPECT_EQ(opens, 1u) << "a second press within 5 seconds opens nothing";
}

TEST_F(DisplayTest, OptionButtonHandsThePrinterToThePlugin) {
    const qp::HWND option = qp::GetDlgItem(m_Monitor.Page(), kOption);
    ASSERT_TRUE(option);
    EXPECT_TRUE(qp::IsWindowVisible(option));
    EXPECT_EQ(Text(kOption), "Ink &Details");
    qp::SendMessageA(m_Monitor.Page(), qp::WM_COMMAND, kOption, 0);
    const std::string call = "Software\\Mervan\\SMOption\\LastCall";
    EXPECT_EQ(qp::RegReadDword(qp::HKEY_CURRENT_USER, call, "Number", 0), 1u);
    const std::pair<const char*, const char*> values[] = {
        {"Value0", "K1 desk"},
        {"Value1", "HX K1 Series"},
        {"Value2", "(null)"},
        {"Value3", "LPT1:"},
        // No status was published for the port: the device ID and the status values are absent.
        {"Value4", "(null)"},
        {"Value5", "(null)"},
        {"Value18", "(null)"},
    };
    for (const auto& [name, value] : values)
        EXPECT_EQ(qp::RegReadString(qp::HKEY_CURRENT_USER, call, name), value) << name;
}

// The ink-low state of the six-ink printer: its ink picture shows the low cyan cartridge among
// the full ones, drawn from the program's own bitmaps into control 5308; the status picture and
// the window's warning icon come with it.
TEST_F(DisplayTest, InkLowShowsTheInkPicture) {
    // Paper out pops the window up; ink low follows while it shows.
    ShowPaperOut();
    FakeComProcess::Reply("LPT1:", "DWS:IL;");
    ASSERT_TRUE(PumpUntil([&] { return m_Monitor.Current()->main.word[MAIN_CODE] == 351; }));
    const statora::MonitoredPrinter& p = *m_Monitor.Current();
    using E = statora::InkEntry;
    const std::vector<E> expected = {{5070, 5308}, {5040, 0}, {5055, 0}, {5060, 0},
                                     {5045, 0},    {5050, 0}, {5066, 0}, {5071, 0}};
    EXPECT_EQ(p.inkPictures, expected);
    qp::ui::test::RunUntilIdle();
    const qp::HWND ink = qp::GetDlgItem(m_Monitor.Page(), 5308);
    ASSERT_TRUE(ink);
    const qp::gdi::Surface* surface = qp::WindowSurface(ink);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->GetPixel(10, 20), 0x191919u) << "the full black cartridge";
    EXPECT_EQ(surface->GetPixel(4 + 5 * 12 + 6, 23), 0xE6C800u)
        << "the low cyan cartridge, filled at its foot";
    EXPECT_EQ(surface->GetPixel(4 + 5 * 12 + 3, 8), 0xFAFAFAu) << "and empty above";
    const qp::gdi::Surface* picture = qp::WindowSurface(qp::GetDlgItem(m_Monitor.Page(), 1172));
    ASSERT_TRUE(picture);
    EXPECT_NE(picture->GetPixel(picture->Width() / 2, picture->Height() / 2),
              qp::GetSysColor(qp::COLOR_BTNFACE))
        << "the status picture is drawn";
    const qp::HICON warning = qp::LoadIconA(qp::GetModuleHandleA(nullptr), qp::MAKEINTRESOURCEA(1054));
    ASSERT_TRUE(warning);
    EXPECT_EQ(qp::GetClassLongA(m_Monitor.DisplayWindow(), qp::GCL_HICON),
              static_cast<qp::DWORD>(reinterpret_cast<std::intptr_t>(warning)))
        << "the warning icon";
}

// The guide tab of paper out: the state's own page, then what to do; Back and Next step through
// the pages and are enabled only where there is a page to go to.
TEST_F(DisplayTest, GuidePageStepsThroughItsPages) {
    ShowPaperOut();
    const qp::HWND tabs = qp::GetParent(m_Monitor.Page());
    qp::ui::UserChooseTab(tabs, 1);
    ASSERT_TRUE(PumpUntil([&] { return m_Monitor.ShownTab() == 1 && m_Monitor.Page(); }));
    auto enabled = [&](int id) { return qp::IsWindowEnabled(qp::GetDlgItem(m_Monitor.Page(), id)) != 0; };
    struct Step {
        int press; // 0: none
        const char* text;
        bool back, next;
    };
    const Step steps[] = {
        {0, "Paper is out.\r\nLoad paper and press the resume button.", false, true},
        {kNext,
         "Open the paper support, load the paper against the right edge, then press the resume button on the "
         "printer.",
         true, false},
        {kNext, nullptr, true, false}, // nothing after the last page
        {kBack, "Paper is out.\r\nLoad paper and press the resume button.", false, true},
    };
    for (const Step& s : steps) {
        if (s.press)
            qp::SendMessageA(m_Monitor.Page(), qp::WM_COMMAND, static_cast<qp::WPARAM>(s.press), 0);
        if (s.text) {
            EXPECT_EQ(Text(kGuideText), s.text) << s.press;
        }
        EXPECT_EQ(enabled(kBack), s.back) << s.press;
        EXPECT_EQ(enabled(kNext), s.next) << s.press;
    }
    EXPECT_EQ(m_Monitor.Current()->guidePage, 0);
}

// The status page's keyboard: Tab walks tab control, option, cancel, queue and back, the
// focused button carrying the default style; a passive text hands the focus back; the hot keys
// typed on the tab control press the queue and cancel buttons.
TEST_F(DisplayTest, KeyboardWalksThePageAndTakesTheHotKeys) {
    qp::HANDLE printer = AddSpoolerPrinter();
    ASSERT_TRUE(printer);
    qp::ClosePrinter(printer);
    ShowPaperOut();
    const qp::HWND page = m_Monitor.Page(), tabs = qp::GetParent(page);
    auto isDefault = [](qp::HWND h) {
        return (qp::GetWindowLongA(h, qp::GWL_STYLE) & 0xF) == qp::BS_DEFPUSHBUTTON;
    };
    auto walk = [&](std::initializer_list<int> order) {
        qp::SetFocus(tabs);
        qp::HWND last = 0;
        for (int id : order) {
            qp::SendMessageA(qp::GetFocus(), qp::WM_KEYDOWN, qp::VK_TAB, 0);
            const qp::HWND expected = id ? qp::GetDlgItem(page, id) : tabs;
            ASSERT_EQ(qp::GetFocus(), expected)
                << "Tab to " << id << ", focus on " << qp::GetDlgCtrlID(qp::GetFocus());
            if (id) {
                EXPECT_TRUE(isDefault(expected)) << id;
            }
            if (last) {
                EXPECT_FALSE(isDefault(last)) << "the button that lost the focus";
            }
            last = id ? expected : 0;
        }
    };
    // No job: Cancel Printing is disabled, so Tab and its hot key pass it by.
    walk({kOption, kQueue, 0});
    qp::SendMessageA(tabs, qp::WM_CHAR, 'c', 0);
    EXPECT_FALSE(m_Monitor.ConfirmDialog());
    LanguageMonitor(0x0F01, "report.txt");
    ASSERT_TRUE(PumpUntil([&] { return qp::IsWindowEnabled(qp::GetDlgItem(page, kCancel)) != 0; }));
    walk({kOption, kCancel, kQueue, 0});
    qp::SetFocus(qp::GetDlgItem(page, kDocument));
    EXPECT_EQ(qp::GetFocus(), tabs) << "the document name hands the focus back";

    qp::SendMessageA(tabs, qp::WM_CHAR, 'Q', 0);
    EXPECT_FALSE(qp::IsWindowEnabled(qp::GetDlgItem(page, kQueue))) << "Q pressed the queue button";
    EXPECT_EQ(qp::shell::OpenedFiles().size(), 1u);
    Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT1:"));
    qp::SendMessageA(tabs, qp::WM_CHAR, 'C', 0);
    EXPECT_TRUE(m_Monitor.ConfirmDialog()) << "C pressed Cancel Printing";
    const auto asked = smToLm.Next(2000ms);
    ASSERT_TRUE(asked);
    EXPECT_EQ(DecodeLmRecord(*asked)->command, 265);
}

TEST_F(DisplayTest, HelpOpensTheMonitorsHelpFile) {
    ASSERT_TRUE(qp::WriteFileAtomic("C:\\WINDOWS\\SYSTEM\\HXSTAT.HLP", "help"));
    qp::SendMessageA(m_Monitor.DisplayWindow(), qp::WM_COMMAND, 1214, 0);
    const auto opened = qp::shell::OpenedFiles();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].verb, "WinHelp");
    EXPECT_EQ(opened[0].file, "C:\\WINDOWS\\SYSTEM\\HXSTAT.HLP");
    EXPECT_EQ(opened[0].parameters, "11 0") << "the help finder";
}

// A gray and a white line across the top of the window and of the page, as wide as the tabs.
TEST_F(DisplayTest, WindowAndPageDrawTheirTopLines) {
    ShowPaperOut();
    qp::InvalidateRect(m_Monitor.DisplayWindow(), nullptr, qp::TRUE);
    qp::InvalidateRect(m_Monitor.Page(), nullptr, qp::TRUE);
    qp::ui::test::RunUntilIdle();
    qp::RECT tabs{};
    qp::GetWindowRect(qp::GetParent(m_Monitor.Page()), &tabs);
    const int width = tabs.right - tabs.left;
    for (const qp::HWND h : {m_Monitor.DisplayWindow(), m_Monitor.Page()}) {
        const qp::gdi::Surface* s = qp::WindowSurface(h);
        ASSERT_TRUE(s);
        // The page lies inside the tab control: its lines end at its own edge.
        for (int x : {0, width / 2, std::min(width, s->Width()) - 1}) {
            EXPECT_EQ(s->GetPixel(x, 0), 0x808080u) << x;
            EXPECT_EQ(s->GetPixel(x, 1), 0xFFFFFFu) << x;
        }
        EXPECT_NE(s->GetPixel(width / 2, 2), 0x808080u) << "two lines only";
    }
}

// The gauge of a printing printer: blue from the left edge as wide as the percentage (at most
// the whole gauge), one pixel at 0 %; the percentage beside it as the printer gave it.
TEST_F(DisplayTest, GaugeFillsWithTheProgress) {
    struct Case {
        int percent;
        const char* text;
    };
    const Case cases[] = {{30, "30%"}, {0, "0%"}, {150, "150%"}, {50, "50%"}};
    for (const Case& c : cases) {
        FakeComProcess::Reply("LPT1:", "DWS:PR;PRG:" + std::to_string(c.percent) + ";");
        ASSERT_TRUE(PumpUntil([&] {
            return m_Monitor.Current()->main.word[MAIN_CODE] == 2 &&
                   m_Monitor.Current()->progress == c.percent && qp::IsWindowVisible(m_Monitor.Gauge());
        })) << c.percent;
        EXPECT_EQ(Text(kPercent), c.text);
        qp::ui::test::RunUntilIdle();
        const qp::gdi::Surface* s = qp::WindowSurface(m_Monitor.Gauge());
        ASSERT_TRUE(s);
        const int width = s->Width(), filled = c.percent == 0 ? 1 : std::min(c.percent, 100) * width / 100;
        const int y = s->Height() / 2;
        EXPECT_EQ(s->GetPixel(filled - 1, y), 0xFF0000u) << c.percent << "% filled up to " << filled;
        if (filled < width) {
            EXPECT_NE(s->GetPixel(filled, y), 0xFF0000u) << c.percent << "% and no further";
        }
    }
}
