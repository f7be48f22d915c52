// The built status monitor's flow with its peers: the version check against the language
// monitor's library before a printer is attached, the watchdog that starts the communication
// process again when it died before answering, the forced cancel that the status-analysis library
// asks for (with and without direct printing, with and without a job the language monitor
// reported), and the About box. The test plays the language monitor and, where it says so, the
// communication process.
#include "monitor_peers.h"

#include "statusmon/names.h"

#include <filesystem>
#include <optional>
#include <thread>

using namespace statora::test;
using namespace statusmon;

namespace {

constexpr const char* kLingmonPath = "C:\\WINDOWS\\SYSTEM\\LINGMON.DLL";
constexpr const char* kComTitle = "Mervan HX Status COM WW 550";
constexpr const char* kAboutTitle = "About the Status Monitor";
// The status-analysis stand-in's own numbers for the language monitor's job records.
constexpr int16_t kLmJobStart = 0x0F01, kLmJobBroken = 0x0F03;
constexpr qp::UINT kCmdAbout = 1215;

bool ComProcessRunning() {
    return qp::FindWindowA("Mervan HX Status Monitor WW Class", kComTitle) != 0;
}

void LanguageMonitor(int16_t command, std::string_view text = {}) {
    Send(Channel::LmToSm, *EncodeMailslotRecord(TextRecord(command, text, kModel, "LPT1:")));
}

// "K1 desk" on LPT1: in the spooler with one job still spooling, and its printer key's
// attributes.
class SpoolerJob {
public:
    explicit SpoolerJob(qp::DWORD attributes) : m_Printer(AddSpoolerPrinter()) {
        qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, std::string(kPrintersKey) + "K1 desk", "Attributes",
                          attributes);
        char doc[] = "report.txt";
        qp::DOC_INFO_1A docInfo{doc, nullptr, nullptr};
        if (m_Printer)
            m_Job = qp::StartDocPrinterA(m_Printer, 1, reinterpret_cast<qp::LPBYTE>(&docInfo));
    }
    ~SpoolerJob() {
        if (m_Printer)
            qp::ClosePrinter(m_Printer);
    }
    SpoolerJob(const SpoolerJob&) = delete;
    SpoolerJob& operator=(const SpoolerJob&) = delete;
    bool Ok() const { return m_Job != 0; }

    // Cancelled once the spooler deletes it or has dropped it.
    bool Cancelled() const {
        qp::DWORD needed = 0, count = 0;
        std::vector<qp::BYTE> buffer(4096);
        if (!qp::EnumJobsA(m_Printer, 0, 10, 1, buffer.data(), static_cast<qp::DWORD>(buffer.size()), &needed,
                           &count))
            return false;
        for (qp::DWORD i = 0; i < count; ++i) {
            const auto& j = reinterpret_cast<const qp::JOB_INFO_1A*>(buffer.data())[i];
            if (j.JobId == m_Job)
                return (j.Status & qp::JOB_STATUS_DELETING) != 0;
        }
        return true;
    }

private:
    qp::HANDLE m_Printer = nullptr;
    qp::DWORD m_Job = 0;
};

} // namespace

TEST(StatoraFlow, PrinterIsAttachedOnlyWhenTheLanguageMonitorCarriesTheSameVersion) {
    struct Case {
        const char* name;
        const char* library; // the language monitor's library installed, none when null
        bool attached;
    };
    const Case cases[] = {
        {"same version", "LingmonVersion", true},
        {"older language monitor", "LingmonOlder", false},
        {"no language monitor", nullptr, false},
    };
    for (const Case& c : cases) {
        qp::test::Machine machine("win98");
        PrepareMonitorMachine(machine);
        std::filesystem::remove(machine.Host(kLingmonPath));
        if (c.library) {
            ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLingmonPath, c.library}})) << c.name;
        }
        FakeComProcess com;
        ASSERT_TRUE(com.Ok());
        MonitorProcess p("LPT1:;HX K1 Series;K1 desk;");
        EXPECT_TRUE(WaitDisplay("K1 desk - LPT1:")) << c.name << ": the printer is shown either way";
        EXPECT_EQ(AwaitCommand(com.SmToCom(), command::kAttach).has_value(), c.attached) << c.name;
    }
}

TEST(StatoraFlow, WatchdogStartsTheCommunicationProcessAgainAndAttaches) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kLinkoraPath, "Linkora"}}));
    AddPrinter("K1 usb", "USBPRN01", true);
    std::optional<FakeComProcess> com(std::in_place);
    ASSERT_TRUE(com->Ok());
    MonitorProcess p("USBPRN01;HX K1 Series;K1 usb;");
    ASSERT_TRUE(AwaitCommand(com->SmToCom(), command::kAttach));
    EXPECT_EQ(PortValue("USBPRN01", "PortMonitoring"), 99u);

    // The communication process goes away without a word: 3 seconds after the attach the
    // watchdog starts the real one and attaches the printer to it.
    com.reset();
    EXPECT_TRUE(Eventually(ComProcessRunning, 10000ms)) << "started again by the watchdog";
    EXPECT_TRUE(Eventually([] { return PortValue("USBPRN01", "PortMonitoring") == 1; }, 10000ms))
        << "the printer's port is watched again";

    const qp::HWND display = WaitDisplay("K1 usb - USBPRN01");
    ASSERT_TRUE(display);
    qp::PostMessageA(display, qp::WM_CLOSE, 0, 0);
    EXPECT_EQ(p.WaitEnd(10000ms), 0u);
    EXPECT_TRUE(Eventually([] { return !ComProcessRunning(); }, 10000ms));
}

TEST(StatoraFlow, ForcedCancelTellsTheLanguageMonitorAroundTheSpoolerCancel) {
    struct Case {
        const char* name;
        qp::DWORD attributes; // 0x2: direct printing
        bool jobReported;     // the language monitor reported the job before
        std::vector<int16_t> told;
        bool cancelFirst; // the spooler cancel comes before the decision reaches the language monitor
    };
    const Case cases[] = {
        {"spooled, job reported", 0, true, {257, 261}, true},
        {"direct, job reported", 0x2, true, {257, 261}, false},
        {"spooled, no job reported", 0, false, {265, 267}, true},
        {"direct, no job reported", 0x2, false, {265, 267}, false},
    };
    for (const Case& c : cases) {
        qp::test::Machine machine("win98");
        PrepareMonitorMachine(machine);
        FakeComProcess com;
        Reader smToLm(*PortMailslotPath(Channel::SmToLm, "LPT1:"));
        ASSERT_TRUE(smToLm.Ok());
        SpoolerJob job(c.attributes);
        ASSERT_TRUE(job.Ok()) << c.name;
        MonitorProcess p("LPT1:;HX K1 Series;K1 desk;");
        ASSERT_TRUE(AwaitCommand(com.SmToCom(), command::kAttach)) << c.name;

        if (c.jobReported)
            LanguageMonitor(kLmJobStart, "report.txt");
        LanguageMonitor(kLmJobBroken);
        std::vector<int16_t> told;
        bool cancelledAtDecision = false;
        while (told.size() < c.told.size()) {
            const auto bytes = smToLm.Next(10000ms);
            ASSERT_TRUE(bytes) << c.name << " after " << told.size();
            told.push_back(DecodeLmRecord(*bytes)->command);
            cancelledAtDecision = job.Cancelled();
        }
        EXPECT_EQ(told, c.told) << c.name;
        EXPECT_EQ(cancelledAtDecision, c.cancelFirst) << c.name;
        if (!c.cancelFirst) {
            const auto decided = Clock::now();
            ASSERT_TRUE(Eventually([&] { return job.Cancelled(); }, 10000ms)) << c.name;
            EXPECT_GE(Clock::now() - decided, 1800ms) << c.name << ": the port's data drains first";
        }
    }
}

TEST(StatoraFlow, AboutBoxOpensOnceAndClosesWithOk) {
    qp::test::Machine machine("win98");
    PrepareMonitorMachine(machine);
    FakeComProcess com;
    MonitorProcess p("LPT1:;HX K1 Series;K1 desk;");
    const qp::HWND display = WaitDisplay("K1 desk - LPT1:");
    ASSERT_TRUE(display);

    qp::HWND about = 0;
    qp::PostMessageA(display, qp::WM_COMMAND, kCmdAbout, 0);
    ASSERT_TRUE(Eventually([&] { return (about = qp::FindWindowA(nullptr, kAboutTitle)) != 0; }));
    // The box is found once created, and shown a moment later.
    EXPECT_TRUE(Eventually([&] { return qp::IsWindowVisible(about) != 0; }));
    qp::PostMessageA(display, qp::WM_COMMAND, kCmdAbout, 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(qp::FindWindowExA(0, about, nullptr, kAboutTitle)) << "a second command opens no second box";
    EXPECT_EQ(qp::FindWindowA(nullptr, kAboutTitle), about);

    qp::PostMessageA(about, qp::WM_COMMAND, qp::IDOK, 0);
    EXPECT_TRUE(Eventually([] { return qp::FindWindowA(nullptr, kAboutTitle) == 0; }));
    EXPECT_TRUE(p.Running());
}
