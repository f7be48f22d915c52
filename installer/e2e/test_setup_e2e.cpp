// The driver installer end to end on Windows NT 4, 2000 and XP machines, through the built
// programs: the maker's disk put on the machine by `Qmachine install`, its setup program run from
// the disk by file name (it loads Setwright from there and the utility libraries from the
// installer folder), the spooler read back in this process, and `Qmachine` for the snapshots and
// the restart.
#include "qp/despool.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernelhost.h"
#include "qp/machine.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/spoolsetup.h"
#include "qp/test/dumpdiff.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"
#include "qp/test/usbcontrol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qp;
namespace fs = std::filesystem;

constexpr const char* kModel = "Mervan K1";
constexpr const char* kSetup = "C:\\MERVANCD\\SETUP.EXE";
constexpr const char* kMonitor = "Mervan K Language Monitor";
constexpr const char* kPrintProcessor = "QztPrint";

// What the whole flow calls in Setwright; a test of the flow says which of them are not built.
constexpr const char* kFlowExports[] = {"GetDriverFilesDirectory",
                                        "DLL_GetPrintProcessorInfo",
                                        "DLL_AddPrintProcessor",
                                        "AddHXPrinterInfo",
                                        "MvsCheckConnectHxPrinterEx",
                                        "MvsAddHxPrinter",
                                        "UninstallProcess",
                                        "InstDelMonitor",
                                        "InstDelProcessor",
                                        "UninstUnInitialize",
                                        "DeleteDriverFilesDirectory",
                                        "DelDriverFile",
                                        "DelFolder"};

std::string MissingExports() {
    test::BuiltLibrary setwright("Setwright.so");
    std::string missing;
    for (const char* name : kFlowExports)
        if (!setwright.Symbol(name))
            missing += std::string(missing.empty() ? "" : ", ") + name;
    for (const char* library : {"Setwright5.so", "Setwright4.so"})
        if (test::BuiltFile(library).empty())
            missing += std::string(missing.empty() ? "" : ", ") + library;
    return missing;
}

#define SKIP_UNTIL_THE_FLOW_IS_BUILT()                                                                       \
    if (const std::string missing = MissingExports(); !missing.empty())                                      \
    GTEST_SKIP() << "not built yet: " << missing

int RunBuilt(std::string_view program, const std::vector<std::string>& arguments,
             const fs::path& output = {}) {
    return test::RunFileToEnd(test::BuiltFile(program), arguments, fs::current_path(), {},
                              {output, output, true});
}

// The maker's disk in the machine's C:\MERVANCD: the setup program with its package, and the
// port-driver pieces.
bool PutTheDiskOn() {
    const fs::path manifests = test::SourceDir() / "data/manifest.d";
    return RunBuilt("Qmachine", {"install", (manifests / "setupprog.manifest").string(),
                                 (manifests / "qztinst2.manifest").string()}) == 0;
}

struct SetupRun {
    int code;
    std::string log;
};

// The setup program started from the disk, as the user starts it there; `commandLine` is the
// Windows text it was started with, when a record gave one.
SetupRun RunSetup(const test::Machine& machine, const std::vector<std::string>& arguments,
                  const std::string& commandLine = {}) {
    const fs::path log = machine.Root() / "setup.log";
    std::vector<std::string> environment;
    if (!commandLine.empty())
        environment.push_back("QP_CMDLINE=" + commandLine);
    const int code =
        test::RunFileToEnd(machine.Host(kSetup), arguments, machine.Root(), environment, {log, log, true});
    return {code, test::ReadHostFile(log)};
}

// The uninstall as the install recorded it.
SetupRun RunRecordedUninstall(const test::Machine& machine) {
    const std::string command =
        RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervan\\QztUninst", "Uninstall Driver", "");
    // "<program>" uninstall "<model>" -HELPERDLL "<library>"
    std::vector<std::string> words;
    for (std::size_t at = 0; at < command.size();) {
        if (command[at] == ' ') {
            ++at;
            continue;
        }
        const bool quoted = command[at] == '"';
        const std::size_t start = at + (quoted ? 1 : 0);
        const std::size_t end = command.find(quoted ? '"' : ' ', start);
        words.push_back(command.substr(start, end - start));
        at = end == std::string::npos ? command.size() : end + 1;
    }
    if (words.size() != 5 || !EqualNoCase(words[0], kSetup))
        return {-1, "no uninstall record: " + command};
    return RunSetup(machine, {words.begin() + 1, words.end()}, command);
}

// The message boxes the machine's programs showed, one a line.
std::string MessageBoxLog(const test::Machine& machine) {
    return test::ReadHostFile(machine.Root() / "log" / "msgbox.log");
}

std::vector<PRINTER_INFO_2A> Printers(std::vector<BYTE>& buffer) {
    DWORD needed = 0, count = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    buffer.assign(needed, 0);
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
        return {};
    const auto* first = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    return {first, first + count};
}

std::vector<std::string> DriverNames() {
    DWORD needed = 0, count = 0;
    EnumPrinterDriversA(nullptr, nullptr, 3, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    std::vector<std::string> names;
    if (EnumPrinterDriversA(nullptr, nullptr, 3, buffer.data(), needed, &needed, &count))
        for (DWORD i = 0; i < count; ++i)
            names.emplace_back(reinterpret_cast<const DRIVER_INFO_3A*>(buffer.data())[i].pName);
    return names;
}

std::string DefaultPrinter() {
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    return GetDefaultPrinterA(name, &size) ? name : "";
}

bool Has(const std::vector<std::string>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return EqualNoCase(n, name); });
}

// What an install leaves on purpose once it is removed: the printer folder with its parents,
// which keeps the users' language files and the watermark (the installer removes only the
// installer folder below it); the maker's key above the uninstall record, of which the removal
// deletes only the record; and, as bare keys with nothing of the driver in them, the spooler's
// environment keys that its first driver made, the device classes' key that the first device
// driver made, and the user's Windows key that the first default printer made (its value goes with
// the printer).
bool IntendedLeftover(const std::string& line) {
    constexpr const char* kSystemKeys[] = {"\\CONTROL\\PRINT\\ENVIRONMENTS", "\\CONTROL\\CLASS",
                                           "[HKEY_USERS\\USER\\SOFTWARE\\MICROSOFT\\WINDOWS NT"};
    const std::string upper = ToUpper(line);
    const bool bareKey = upper.starts_with("[") && upper.ends_with("]") &&
                         upper.find("MERVAN") == std::string::npos && upper.find("QZT") == std::string::npos;
    return upper.find("C:\\HXPRINTER\\") != std::string::npos ||
           upper == "[HKEY_LOCAL_MACHINE\\SOFTWARE\\MERVAN]" ||
           upper.find("\\WINNT\\WIN.INI ") != std::string::npos ||
           (bareKey && std::any_of(std::begin(kSystemKeys), std::end(kSystemKeys),
                                   [&](const char* key) { return upper.find(key) != std::string::npos; }));
}

// What may differ in content: on NT 4, WIN.INI, whose "[windows] device" the removal of the
// default printer empties rather than deletes.
bool IntendedChange(const std::string& line) {
    return ToUpper(line).find("\\WINNT\\WIN.INI ") != std::string::npos;
}

bool Leftover(const std::string& line) {
    return IntendedLeftover(line) || IntendedChange(line);
}

// A job printed to the model's printer with the spooler as an application prints it, then sent to
// the printer's port.
void PrintAJob(const test::Machine& machine, const std::string& data) {
    machine.Write("C:\\JOB.PRN", data);
    const fs::path log = machine.Root() / "qspooler.log";
    ASSERT_EQ(RunBuilt("Qspooler", {"print", kModel, machine.Host("C:\\JOB.PRN").string()}, log), 0)
        << test::ReadHostFile(log);
    ASSERT_EQ(RunBuilt("Qspooler", {"despool"}, log), 0) << test::ReadHostFile(log);
    EXPECT_NE(test::ReadHostFile(spool::LogFile()).find("printed job"), std::string::npos)
        << test::ReadHostFile(spool::LogFile());
    DeleteFileA("C:\\JOB.PRN");
}

class SetupOnEachVersion : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(PutTheDiskOn()); }
    test::Machine machine{GetParam()};
};

TEST_P(SetupOnEachVersion, InstallPutsTheDriverItsMonitorAndPrintProcessorAndThePrinterInTheSpooler) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    const SetupRun install = RunSetup(machine, {"install", kModel, "--port", "LPT1:"});
    ASSERT_EQ(install.code, 0) << install.log;
    EXPECT_NE(install.log.find("done install"), std::string::npos) << install.log;

    std::vector<BYTE> buffer;
    const auto printers = Printers(buffer);
    const auto printer = std::find_if(printers.begin(), printers.end(), [](const PRINTER_INFO_2A& p) {
        return std::string(p.pPrinterName) == kModel;
    });
    ASSERT_NE(printer, printers.end());
    EXPECT_STREQ(printer->pPortName, "LPT1:");
    EXPECT_STREQ(printer->pDriverName, kModel);
    EXPECT_TRUE(Has(DriverNames(), kModel));
    EXPECT_TRUE(Has(spool::InstalledMonitors(), kMonitor));
    EXPECT_TRUE(Has(InstalledPrintProcessors(), kPrintProcessor));
    EXPECT_EQ(DefaultPrinter(), kModel);
    EXPECT_NE(RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervan\\QztUninst", "Uninstall Driver"), "");
}

TEST_P(SetupOnEachVersion, InstallUninstallAndRestartLeaveTheMachineAsItWasBesideTheNamedLeftovers) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    const fs::path before = machine.Root() / "before.txt", after = machine.Root() / "after.txt";
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, before), 0);
    const SetupRun install = RunSetup(machine, {"install", kModel, "--port", "LPT1:"});
    ASSERT_EQ(install.code, 0) << install.log;
    const SetupRun uninstall = RunRecordedUninstall(machine);
    ASSERT_EQ(uninstall.code, 0) << uninstall.log;
    EXPECT_NE(uninstall.log.find("done uninstall"), std::string::npos) << uninstall.log;
    // The uninstaller's own Setwright is loaded while its folder goes: it goes at the restart.
    EXPECT_NE(uninstall.log.find("scheduled remove installer folder"), std::string::npos) << uninstall.log;
    EXPECT_FALSE(Has(DriverNames(), kModel));
    ASSERT_EQ(RunBuilt("Qmachine", {"reboot"}), 0);
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, after), 0);
    ASSERT_EQ(RunBuilt("Qmachine", {"shutdown"}), 0);
    EXPECT_EQ(test::DumpDifferences(before, after, Leftover, IntendedChange), "");
}

TEST_P(SetupOnEachVersion, UninstallIsRefusedWhilePrintJobsWaitAndRemovesNothing) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    ASSERT_EQ(RunSetup(machine, {"install", kModel, "--port", "LPT1:"}).code, 0);
    machine.Write("C:\\JOB.PRN", "a job for the printer");
    ASSERT_EQ(RunBuilt("Qspooler", {"print", kModel, machine.Host("C:\\JOB.PRN").string()}), 0);
    const SetupRun uninstall = RunRecordedUninstall(machine);
    EXPECT_EQ(uninstall.code, 1) << uninstall.log;
    EXPECT_NE(uninstall.log.find("failed remove driver"), std::string::npos) << uninstall.log;
    // Text 5013 of the setup program, under its caption 8002.
    EXPECT_NE(MessageBoxLog(machine).find("Print jobs are waiting"), std::string::npos)
        << MessageBoxLog(machine);
    EXPECT_TRUE(Has(DriverNames(), kModel));
    EXPECT_TRUE(Has(spool::InstalledMonitors(), kMonitor));
}

// Without Plug and Play the printer is added on the port the user names; its jobs go out there.
TEST_P(SetupOnEachVersion, AJobPrintedToThePrinterReachesTheParallelPrinterOnItsPort) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    test::KernelHost host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    std::string received;
    // A printer on the port, taking what it is sent at once.
    ASSERT_TRUE(km::KernelControl("port pace LPT1 0 0", received)) << received;
    ASSERT_EQ(RunSetup(machine, {"install", kModel, "--port", "LPT1:"}).code, 0);
    PrintAJob(machine, "a job for the parallel printer");
    ASSERT_TRUE(km::KernelControl("port received LPT1", received)) << received;
    EXPECT_NE(received.find("a job for the parallel printer"), std::string::npos) << received;
}

INSTANTIATE_TEST_SUITE_P(NtFamily, SetupOnEachVersion, ::testing::Values("nt4", "win2000", "winxp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A step the system refuses: the program says which, and what the steps before it did is gone.
struct Refusal {
    const char* preset;
    const char* point;
    const char* failedStep;
    const char* box; // a part of the message the installer shows, or empty
};

class SetupFailure : public ::testing::TestWithParam<Refusal> {};

TEST_P(SetupFailure, IsReportedAndLeavesNothingHalfInstalled) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    const Refusal& refusal = GetParam();
    test::Machine machine(refusal.preset);
    ASSERT_TRUE(PutTheDiskOn());
    const fs::path before = machine.Root() / "before.txt", after = machine.Root() / "after.txt";
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, before), 0);
    ASSERT_TRUE(fault::Set(refusal.point, ERROR_ACCESS_DENIED));
    const SetupRun install = RunSetup(machine, {"install", kModel, "--port", "LPT1:"});
    ASSERT_TRUE(fault::Clear(refusal.point));
    EXPECT_EQ(install.code, 1) << install.log;
    EXPECT_NE(install.log.find(std::string("failed ") + refusal.failedStep), std::string::npos)
        << install.log;
    EXPECT_EQ(install.log.find("done install"), std::string::npos) << install.log;
    EXPECT_NE(MessageBoxLog(machine).find(refusal.box), std::string::npos) << MessageBoxLog(machine);
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, after), 0);
    EXPECT_EQ(test::DumpDifferences(before, after, Leftover, IntendedChange), "");
}

INSTANTIATE_TEST_SUITE_P(InjectedErrors, SetupFailure,
                         ::testing::Values(Refusal{"winxp", "setupapi.SetupCopyOEMInf", "OEM INF", ""},
                                           Refusal{"winxp", "spool.AddMonitor", "driver", ""},
                                           Refusal{"nt4", "spool.AddMonitor", "driver", ""},
                                           Refusal{"winxp", "spool.AddPrinter", "printer",
                                                   "AddPrinter Error"},
                                           Refusal{"nt4", "spool.AddPrinter", "printer", "AddPrinter Error"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = std::string(info.param.preset) + "_" + info.param.point;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A USB printer on the machine's hub: its USB device, driven by usbprint, is there; its printer
// node arrives when Plug and Play looks again (the installer asks it to), and its installation
// stays pending a while, as Windows' own "found new hardware" does, so the installer's driver
// update meets it. The update's outcome for the printer's USBPRINT id is scripted.
constexpr const char* kUsbPrinter = "USBPRINT\\MervanK1B3BA\\QP0001";
const char* const kUsbTree = R"(USB\ROOT_HUB\4&1A2B3C4D&0 class=USB desc="USB Root Hub"
USB\VID_2D4A&PID_0001\QP0001 parent=USB\ROOT_HUB\4&1A2B3C4D&0 class=USB hardware=USB\VID_2D4A&PID_0001 location="Port_#0001.Hub_#0001" service=usbprint
)";

bool PlugTheUsbPrinter(const test::Machine& machine, std::string_view outcome) {
    std::string error;
    if (!devtree::SeedFromText(kUsbTree, &error))
        return false;
    fs::create_directories(machine.Root() / "devices");
    std::ofstream(machine.Root() / "devices" / "pnp.ini", std::ios::binary)
        << "[Arrivals]\r\nUSB\\VID_2D4A&PID_0001\\QP0001 = " << kUsbPrinter
        << " class=Printer hardware=USBPRINT\\MervanK1B3BA\r\n"
        << "[Install]\r\nPendingMs=1500\r\n"
        << "[Drivers]\r\nUSBPRINT\\MervanK1B3BA = " << outcome << "\r\n";
    return true;
}

struct PlugAndPlayCase {
    const char* preset;
    const char* name;
    const char* script;    // the outcome of the update for the printer's USBPRINT id
    const char* connected; // the connect step's log line
};

class SetupPlugAndPlay : public ::testing::TestWithParam<PlugAndPlayCase> {};

TEST_P(SetupPlugAndPlay, ThePluggedPrinterTakesTheDriverAndTheFlowGoesOnWithTheOutcomeText) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    test::Machine machine(GetParam().preset);
    ASSERT_TRUE(PutTheDiskOn());
    ASSERT_TRUE(PlugTheUsbPrinter(machine, GetParam().script));
    const SetupRun install = RunSetup(machine, {"install", kModel});
    ASSERT_EQ(install.code, 0) << install.log;
    EXPECT_NE(install.log.find(GetParam().connected), std::string::npos) << install.log;
    const auto node = devtree::Read(kUsbPrinter);
    ASSERT_TRUE(node);
    EXPECT_NE(node->driver, "");
    EXPECT_TRUE(Has(DriverNames(), kModel));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SetupPlugAndPlay,
    ::testing::Values(
        PlugAndPlayCase{"winxp", "Installed", "0", "ok connect: The printer installed by USBPRINT PnP\n"},
        PlugAndPlayCase{"winxp", "InstalledRestartNeeded", "0, reboot",
                        "ok connect: The printer installed by USBPRINT PnP (restart needed)"},
        PlugAndPlayCase{"win2000", "Installed", "0", "ok connect: The printer installed by USBPRINT PnP\n"}),
    [](const ::testing::TestParamInfo<PlugAndPlayCase>& info) {
        return std::string(info.param.preset) + "_" + info.param.name;
    });

TEST(SetupPlugAndPlayCancel, ACancelledDriverUpdateIsReportedAndRemovesWhatWasInstalled) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    test::Machine machine("winxp");
    ASSERT_TRUE(PutTheDiskOn());
    ASSERT_TRUE(PlugTheUsbPrinter(machine, "1223"));
    const SetupRun install = RunSetup(machine, {"install", kModel});
    EXPECT_EQ(install.code, 1) << install.log;
    EXPECT_NE(install.log.find("failed connect: the driver update was cancelled"), std::string::npos)
        << install.log;
    EXPECT_FALSE(Has(DriverNames(), kModel));
}

} // namespace

namespace {

// A USB printer plugged into the machine's kernel host, as a user plugs it: Windows' USB printing
// driver gives it its printer devnode and its port, the installer's driver update meets that
// devnode, the printer class installer makes the printer on the port, and the spooler's USB port
// monitor takes the printer's jobs to it.
const std::string kUsbPrinterScript =
    "[Printer]\nVendorId=0x2D4A\nProductId=0x0001\nDeviceId=MFG:Mervan;MDL:K1;CMD:ESC;\n";
constexpr const char* kUsbPort = "USB001";

class SetupUsbPrinter : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(PutTheDiskOn());
        host = std::make_unique<test::KernelHost>();
        ASSERT_TRUE(host->Ready()) << host->Error();
    }

    const PRINTER_INFO_2A* Printer(const std::vector<PRINTER_INFO_2A>& printers) {
        const auto found = std::find_if(printers.begin(), printers.end(), [](const PRINTER_INFO_2A& p) {
            return std::string(p.pPrinterName) == kModel;
        });
        return found == printers.end() ? nullptr : &*found;
    }

    test::Machine machine{GetParam()};
    std::unique_ptr<test::KernelHost> host;
    test::UsbControl printer{"mervank1"};
};

TEST_P(SetupUsbPrinter, InstallConnectsThePluggedPrinterAndItsJobsReachIt) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    ASSERT_TRUE(printer.Plug(kUsbPrinterScript)) << printer.Reply();
    const SetupRun install = RunSetup(machine, {"install", kModel});
    ASSERT_EQ(install.code, 0) << install.log;
    EXPECT_NE(install.log.find("ok connect: The printer installed by USBPRINT PnP"), std::string::npos)
        << install.log;

    std::vector<BYTE> buffer;
    const auto printers = Printers(buffer);
    const PRINTER_INFO_2A* made = Printer(printers);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->pPortName, kUsbPort);
    EXPECT_STREQ(made->pDriverName, kModel);
    EXPECT_EQ(DefaultPrinter(), kModel);
    // Plug and Play made the one printer: the installer added none on a port of its own.
    EXPECT_EQ(std::count_if(printers.begin(), printers.end(),
                            [](const PRINTER_INFO_2A& p) { return std::string(p.pDriverName) == kModel; }),
              1);

    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);
    PrintAJob(machine, data);
    const std::string received = printer.Capture();
    EXPECT_NE(received.find(data), std::string::npos)
        << "the printer got " << received.size() << " bytes, not the job's " << data.size();
}

TEST_P(SetupUsbPrinter, APrinterPluggedAgainFindsItsPrinterAndUninstallLeavesTheMachineAsItWas) {
    SKIP_UNTIL_THE_FLOW_IS_BUILT();
    // The machine has seen the printer once and restarted since: its devices and port are known.
    ASSERT_TRUE(printer.Plug(kUsbPrinterScript)) << printer.Reply();
    ASSERT_TRUE(printer.Unplug()) << printer.Reply();
    host.reset();
    ASSERT_EQ(RunBuilt("Qmachine", {"reboot"}), 0);
    const fs::path before = machine.Root() / "before.txt", after = machine.Root() / "after.txt";
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, before), 0);
    host = std::make_unique<test::KernelHost>();
    ASSERT_TRUE(host->Ready()) << host->Error();

    ASSERT_TRUE(printer.Plug()) << printer.Reply();
    const SetupRun install = RunSetup(machine, {"install", kModel});
    ASSERT_EQ(install.code, 0) << install.log;
    ASSERT_TRUE(printer.Unplug()) << printer.Reply();
    ASSERT_TRUE(printer.Plug()) << printer.Reply();
    std::vector<BYTE> buffer;
    const auto printers = Printers(buffer);
    ASSERT_NE(Printer(printers), nullptr);
    EXPECT_STREQ(Printer(printers)->pPortName, kUsbPort);
    PrintAJob(machine, "a job after the printer came back");
    EXPECT_NE(printer.Capture().find("a job after the printer came back"), std::string::npos);

    ASSERT_TRUE(printer.Unplug()) << printer.Reply();
    const SetupRun uninstall = RunRecordedUninstall(machine);
    ASSERT_EQ(uninstall.code, 0) << uninstall.log;
    EXPECT_NE(uninstall.log.find("ok remove device nodes"), std::string::npos) << uninstall.log;
    EXPECT_FALSE(Has(DriverNames(), kModel));
    host.reset();
    ASSERT_EQ(RunBuilt("Qmachine", {"reboot"}), 0);
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, after), 0);
    ASSERT_EQ(RunBuilt("Qmachine", {"shutdown"}), 0);
    // The uninstall removes the printer's device node with its driver (the USB device stays known,
    // as Windows keeps it) and the port it held, and the next plug makes both again. The connect
    // check loaded the maker's port driver, whose service the loader registers and leaves, as a
    // driver's service stays.
    const auto printerNode = [](const std::string& line) {
        const std::string upper = ToUpper(line);
        return upper.find("\\ENUM\\USBPRINT") != std::string::npos ||
               upper.find("] USBPRINT\\MERVANK1B3BA\\") != std::string::npos ||
               upper.find("] PORT USB001 ") != std::string::npos;
    };
    const auto portDriver = [](const std::string& line) {
        return ToUpper(line).find("\\SERVICES\\QZTPAR21]") != std::string::npos;
    };
    EXPECT_EQ(test::DumpDifferences(
                  before, after, [&](const std::string& line) { return Leftover(line) || portDriver(line); },
                  [&](const std::string& line) { return IntendedChange(line) || printerNode(line); }),
              "");
}

INSTANTIATE_TEST_SUITE_P(PlugAndPlay, SetupUsbPrinter, ::testing::Values("win2000", "winxp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
