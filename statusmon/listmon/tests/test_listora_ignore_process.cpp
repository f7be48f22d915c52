// The built list monitor with the built status-analysis library in its system folder: a code that
// the model's ignore list names leaves the row's status, while the same code of a model without
// the list, or another code of the same model, still shows. The monitor runs under the Qt back
// end offscreen, its list read through the UI probe; this process plays the communication process.
#include "ids.h"
#include "listscript.h"

#include "qp/test/guards.h"
#include "qp/test/uiprobe.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace listora;
using namespace listora::test;

namespace {

constexpr const char* kCaption = "Mervan HX Printer Monitor Version 5.50";

// Each printer's reply: the analysis library leaves 1500 out of model K1's warnings only.
struct Case {
    const char* printer;
    const char* port;
    const char* driver;
    const char* reply;
    const char* status;
};
constexpr Case kCases[] = {
    {"A K1 ignored", "USBPRN01", "HX K1 Series", "DWS:1500;DBS:NO;", "Ready"},
    {"B K1 other code", "USBPRN02", "HX K1 Series", "DWS:1501;DBS:NO;", "Warning"},
    {"C K2 no list", "USBPRN03", "HX K2 Photo", "DWS:1500;DBS:NO;", "Warning"},
};

// Answers every status query with its port's reply until it goes.
class RepliesByPort {
public:
    RepliesByPort() : m_Thread([this] { Run(); }) {}
    ~RepliesByPort() {
        m_Stop.store(true);
        m_Thread.join();
    }
    RepliesByPort(const RepliesByPort&) = delete;
    RepliesByPort& operator=(const RepliesByPort&) = delete;

private:
    void Run() {
        while (!m_Stop.load()) {
            const auto q = m_LstToCom.NextRecord(20ms);
            if (!q || q->command != command::kListQuery)
                continue;
            const auto c =
                std::ranges::find(kCases, q->port, [](const Case& k) { return std::string(k.port); });
            if (c != std::end(kCases))
                Answer(command::kReplyText, q->model, q->port, c->reply);
        }
    }

    ComWindow m_Com;
    Reader m_LstToCom{MailslotPath(Channel::LstToCom)};
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// The status column of the printer's line in the monitor's list, or none while it has no line.
std::optional<std::string> StatusOf(const qp::test::ProbeDump& d, std::string_view printer) {
    const qp::test::ProbeWidget* window = d.Window(kCaption);
    const qp::test::ProbeWidget* list = window ? d.Control(*window, kIdList) : nullptr;
    if (!list)
        return std::nullopt;
    // A line is "<printer> | <port> | <status> | ...".
    constexpr std::string_view kBar = " | ";
    for (const std::string& line : qp::test::ProbeDump::Texts(*list)) {
        std::string_view rest = line;
        if (!rest.starts_with(printer) || !rest.substr(printer.size()).starts_with(kBar))
            continue;
        for (int field = 0; field < 2 && rest.find(kBar) != std::string_view::npos; ++field)
            rest.remove_prefix(rest.find(kBar) + kBar.size());
        return std::string(rest.substr(0, rest.find(kBar)));
    }
    return std::nullopt;
}

} // namespace

TEST(ListoraIgnoreProcess, CodesOnTheModelsIgnoreListLeaveTheRowsStatus) {
    const qp::test::ScopedEnv headless("QP_UI", "headless");
    qp::test::Machine machine("win98");
    PrepareMachine(machine);
    ASSERT_TRUE(qp::test::InstallEntries(machine, {{kStatlyzePath, "Statlyze"}}));
    for (const Case& c : kCases) {
        AddPrinter(c.printer, c.port, c.driver);
        FamilyDriver(c.driver);
    }
    RepliesByPort com;

    const std::filesystem::path probeFile = machine.Root() / "probe.txt";
    std::optional<Process> list;
    {
        const qp::test::ScopedEnv ui("QP_UI", "qt");
        const qp::test::ScopedEnv quintrel("QUINTREL_UI", "qt");
        const qp::test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
        const qp::test::ScopedEnv probe("QP_UI_PROBE", probeFile.string());
        list.emplace(kListoraPath, "");
    }
    ASSERT_TRUE(list->Started());

    qp::test::UiProbe probe(probeFile);
    qp::test::ProbeDump last;
    const bool answered = probe.WaitFor(
        [](const qp::test::ProbeDump& d) {
            return std::ranges::all_of(kCases, [&d](const Case& c) {
                const auto status = StatusOf(d, c.printer);
                return status && *status == c.status;
            });
        },
        20000, &last);
    for (const Case& c : kCases)
        EXPECT_EQ(StatusOf(last, c.printer).value_or("no line"), c.status) << c.printer << ": " << c.reply;
    EXPECT_TRUE(answered);

    const auto frame = TopWindow(kFrameClass, kFrameTitle);
    ASSERT_TRUE(frame);
    qp::PostMessageA(frame->hwnd, qp::RegisterWindowMessageA("HXINST_QUITREQUEST"), 0, 0);
    EXPECT_EQ(list->WaitEnd(10s), 0u);
}
