// The built installers against the machine's spooler: each edition registers its monitor with
// the library of the machine's family and gets its port from that monitor; a second run meets
// the monitor and the port already there and says nothing; a monitor library that is missing is
// reported with the spooler's error, and so is the port the monitor could not add.
#include "qp/files.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Edition {
    const char* program;
    const char* monitor;
    const char* libraryNT;
    const char* library9x;
};
constexpr Edition kEditions[] = {
    {"Portrig", "Quintrel-MervanK1", "qnmonmervan.dll", "mervanlocalmon.dll"},
    {"PortrigPdf", "Quintdoc-Port", "qnmonqdoc.dll", "qdoclocalmon.dll"},
    {"PortrigTiff", "QuintrelTiff-Port", "qnmonqtif.dll", "qtiflocalmon.dll"},
};

// The test monitor, put into the system folder under a library name of an edition.
void InstallMonitor(const qp::test::Machine& machine, const std::string& library) {
    char system[qp::MAX_PATH];
    qp::GetSystemDirectoryA(system, sizeof system);
    const fs::path target = machine.Host(std::string(system) + "\\" + library);
    fs::create_directories(target.parent_path());
    fs::create_symlink(PORTRIG_TEST_MONITOR, target);
}

// The "caption\ttext" of every box the machine's programs showed.
std::vector<std::string> Boxes(const qp::test::Machine& machine) {
    std::vector<std::string> boxes;
    const std::string log = qp::test::ReadHostFile(machine.Root() / "log" / "msgbox.log");
    std::size_t start = 0;
    while (start < log.size()) {
        const auto end = log.find('\n', start);
        const std::string line = log.substr(start, end - start);
        // pid, thread, owner, type, answer, caption, text
        std::size_t at = 0;
        for (int field = 0; field < 5 && at != std::string::npos; ++field)
            at = line.find('\t', at) + 1;
        boxes.push_back(line.substr(at));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return boxes;
}

int RunInstaller(const qp::test::Machine& machine, const char* program) {
    return qp::test::RunBuiltToEnd(program, {}, machine.Root(), {}, machine.Root() / "run.log");
}

std::vector<std::string> PortsOf(const char* monitor) {
    std::vector<std::string> ports;
    qp::DWORD need = 0, count = 0;
    qp::EnumPortsA(nullptr, 2, nullptr, 0, &need, &count);
    std::vector<qp::BYTE> buffer(need);
    if (!qp::EnumPortsA(nullptr, 2, buffer.data(), need, &need, &count))
        return ports;
    const auto* records = reinterpret_cast<const qp::PORT_INFO_2A*>(buffer.data());
    for (qp::DWORD i = 0; i < count; ++i)
        if (std::string(records[i].pMonitorName) == monitor)
            ports.emplace_back(records[i].pPortName);
    return ports;
}

std::string MonitorLibrary(const char* monitor) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, std::string(qp::SPOOL_MONITORS_KEY) + "\\" + monitor,
                             "Driver", "");
}

class PortrigRun : public ::testing::TestWithParam<std::tuple<Edition, const char*>> {};

TEST_P(PortrigRun, RegistersTheMonitorAndItsPortOnceAndQuietlyAgain) {
    const auto& [edition, preset] = GetParam();
    qp::test::Machine machine(preset);
    const bool nt = std::string(preset) != "win98";
    const char* library = nt ? edition.libraryNT : edition.library9x;
    InstallMonitor(machine, library);

    ASSERT_EQ(RunInstaller(machine, edition.program), 0);
    qp::ResetMachineCaches();
    EXPECT_EQ(MonitorLibrary(edition.monitor), library);
    EXPECT_EQ(PortsOf(edition.monitor), std::vector<std::string>{edition.monitor});

    // The second AddMonitor meets 3006 and the monitor refuses the port with 183: no message,
    // yet the monitor was asked again.
    qp::RegWriteDword(qp::HKEY_LOCAL_MACHINE, std::string(qp::SPOOL_MONITORS_KEY) + "\\" + edition.monitor,
                      "LastOwner", 77);
    ASSERT_EQ(RunInstaller(machine, edition.program), 0);
    qp::ResetMachineCaches();
    EXPECT_NE(qp::RegReadDword(qp::HKEY_LOCAL_MACHINE,
                               std::string(qp::SPOOL_MONITORS_KEY) + "\\" + edition.monitor, "LastOwner", 77),
              77u);
    EXPECT_EQ(PortsOf(edition.monitor).size(), 1u);
    EXPECT_TRUE(Boxes(machine).empty()) << Boxes(machine).front();
}

INSTANTIATE_TEST_SUITE_P(Editions, PortrigRun,
                         ::testing::Combine(::testing::ValuesIn(kEditions),
                                            ::testing::Values("winxp", "win98")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).program) + "_" +
                                    std::get<1>(info.param);
                         });

TEST(Portrig, AMissingMonitorLibraryIsReportedAndThenThePortItCouldNotAdd) {
    qp::test::Machine machine("winxp");
    ASSERT_EQ(RunInstaller(machine, "PortrigTiff"), 0);
    EXPECT_EQ(Boxes(machine), (std::vector<std::string>{"Setup\tFailed to Add Monitor, error: 126",
                                                        "Setup\tFailed to Add Port, error: 123"}));
    qp::ResetMachineCaches();
    EXPECT_EQ(MonitorLibrary("QuintrelTiff-Port"), "");
}

} // namespace
