// The USB kit end to end on a Windows 98 machine, through the built programs: the kit installed
// by `Qmachine install`, printers plugged into the machine's kernel host, which finds the port
// driver through the device tree; jobs printed with `Qspooler` in processes of their own.
#include "monitorkit.h"

#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/test/dumpdiff.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"
#include "qp/test/usbcontrol.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qp;
namespace fs = std::filesystem;

constexpr const char* kNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0000";
constexpr const char* kInstance = "USB\\VID_2D4A&PID_0001\\5&QPBUS&0&1";
constexpr const char* kPortKey = "SOFTWARE\\Orlamede\\USB\\TMQX\\";
constexpr DWORD kConnected = 1;
const std::string kDeviceId = "MFG:Mervan;MDL:HX K1 Series;CMD:ESC;";
const std::string kScript = "[Printer]\nVendorId=0x2D4A\nProductId=0x0001\nDeviceId=" + kDeviceId + "\n";

int RunBuilt(std::string_view program, const std::vector<std::string>& arguments,
             const fs::path& output = {}) {
    return test::RunFileToEnd(test::BuiltFile(program), arguments, fs::current_path(), {},
                              {output, output, true});
}

DWORD Status() {
    return RegReadDword(HKEY_LOCAL_MACHINE, devtree::InstanceKeyPath(kInstance), "VornStatus", 0xFFFFFFFF);
}

HANDLE OpenPort(const char* name = "\\\\.\\USBPRN01") {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A win98 machine with the kit installed as its installer leaves it, its kernel host running.
class UsbKit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunBuilt("Qmachine",
                           {"install", (test::SourceDir() / "data/manifest.d/usbkit.manifest").string()}),
                  0);
        host = std::make_unique<test::KernelHost>();
        ASSERT_TRUE(host->Ready()) << host->Error();
    }

    test::Machine machine{"win98"};
    std::unique_ptr<test::KernelHost> host;
    test::UsbControl printer{"hxk1"};
};

TEST_F(UsbKit, APluggedPrinterGetsItsNumberedPortDeviceLinkKeysAndDevnodes) {
    ASSERT_TRUE(printer.Plug(kScript)) << printer.Reply();
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kNode, "FriendlyName"), "USBPRN01");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kNode, "DeviceKey"), "5&QPBUS&0&1");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(kPortKey) + "USBPRN01", "DriverPath"), kNode);
    EXPECT_EQ(Status() & kConnected, kConnected);
    // The device object and its link: user mode opens the port by name.
    const HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(port);
    // The 9x devnode is present and carries the printer's child with its Plug and Play identifier.
    const devtree::DevNodeId node = devtree::Locate(kInstance);
    ASSERT_NE(node, 0u);
    const auto children = devtree::ChildrenOf(node);
    ASSERT_EQ(children.size(), 1u);
    const std::string child = devtree::InstanceOf(children[0]);
    EXPECT_EQ(child.rfind("LPTENUM\\", 0), 0u) << child;
    const std::string pnp =
        RegReadString(HKEY_LOCAL_MACHINE, devtree::InstanceKeyPath(kInstance), "idPrinterPNP");
    EXPECT_FALSE(pnp.empty());
    EXPECT_NE(child.find(pnp), std::string::npos) << child;
}

TEST_F(UsbKit, UnpluggingWhileAClientHoldsThePortWaitsForItsCloseAndAReplugReusesTheName) {
    ASSERT_TRUE(printer.Plug(kScript)) << printer.Reply();
    const HANDLE held = OpenPort();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(printer.Unplug()) << printer.Reply();
    EXPECT_EQ(Status() & kConnected, 0u);
    // The device object stays for its owner: a second open meets the claimed port, not a gap.
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(held, "x", 1, &written, nullptr));
    CloseHandle(held);
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});

    ASSERT_TRUE(printer.Plug()) << printer.Reply();
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kNode, "FriendlyName"), "USBPRN01");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(kPortKey) + "USBPRN02", "DriverPath"), "");
    const HANDLE again = OpenPort();
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(WriteFile(again, "ok", 2, &written, nullptr)) << GetLastError();
    CloseHandle(again);
    EXPECT_EQ(printer.Capture(), "ok");
}

TEST_F(UsbKit, AJobPrintedWithTheSpoolerArrivesWholeAndInOrderAtThePrinter) {
    ASSERT_TRUE(printer.Plug(kScript + "[Out]\n1=short 1000\n2=accept\n3=short 17\n")) << printer.Reply();
    ASSERT_EQ(RunBuilt("Qspooler", {"add-printer", "Mervan HX K1", "--port", "USBPRN01"}), 0);
    std::string data(150000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);
    machine.Write("C:\\JOB.PRN", data);
    const fs::path job = machine.Host("C:\\JOB.PRN");
    const fs::path log = machine.Root() / "qspooler.log";
    ASSERT_EQ(RunBuilt("Qspooler", {"print", "Mervan HX K1", job.string()}, log), 0)
        << test::ReadHostFile(log);
    ASSERT_EQ(RunBuilt("Qspooler", {"despool"}, log), 0) << test::ReadHostFile(log);
    EXPECT_EQ(test::ReadHostFile(log), "1\n");
    const std::string received = printer.Capture();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the printer got other bytes or another order";
}

TEST_F(UsbKit, ThePrintersStatusAndRepliesComeBackThroughTheReadPath) {
    ASSERT_TRUE(printer.Plug(kScript + "Status=0x18\n")) << printer.Reply();
    const HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string reply = std::string("\x00\x0C", 2) + "@EJL STATUS";
    ASSERT_TRUE(printer.PushIn(reply)) << printer.Reply();
    std::string buffer(reply.size(), '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(port, buffer.data(), DWORD(buffer.size()), &read, nullptr)) << GetLastError();
    EXPECT_EQ(buffer.substr(0, read), reply);
    CloseHandle(port);
}

// The second monitor client, its standard output in a file; killed when it goes.
class ClientProcess {
public:
    explicit ClientProcess(const fs::path& output) : m_Output(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = VORNMON_PORT_CLIENT, library = test::BuiltFile("Vornmon.so").string();
        char* argv[] = {program.data(), library.data(), nullptr};
        posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ClientProcess() { Kill(); }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Its first line, once written (empty when it ended or never wrote).
    std::string FirstLine() const {
        for (int i = 0; i < 500; ++i) {
            const std::string text = test::ReadHostFile(m_Output);
            if (const auto end = text.find('\n'); end != std::string::npos)
                return text.substr(0, end);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    void Kill() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }

private:
    fs::path m_Output;
    pid_t m_Pid = -1;
};

TEST_F(UsbKit, TheMonitorKeepsOneOwnerAcrossProcessesAndAKilledClientsPortServesTheNext) {
    ASSERT_TRUE(printer.Plug(kScript)) << printer.Reply();
    test::BuiltLibrary library("Vornmon.so");
    MONITOR table{};
    HANDLE port = nullptr;
    // Opening the port claims nothing yet: the other process may start its document.
    ASSERT_TRUE(vornmon::test::OpenMonitorPort(library, table, "USBPRN01", port));
    ClientProcess client(machine.Root() / "client.txt");
    ASSERT_EQ(client.FirstLine(), "started");
    EXPECT_FALSE(table.pfnStartDocPort(port, nullptr, 2, 1, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_BUSY});

    client.Kill();
    ASSERT_TRUE(vornmon::test::StartDocWhenFree(table, port, 3)) << GetLastError();
    // The next owner's document goes to the printer after nothing of the killed one's.
    for (std::string part : {"next ", "client"}) {
        DWORD written = 0;
        ASSERT_TRUE(
            table.pfnWritePort(port, reinterpret_cast<BYTE*>(part.data()), DWORD(part.size()), &written));
        EXPECT_EQ(written, part.size());
    }
    EXPECT_TRUE(table.pfnEndDocPort(port));
    table.pfnClosePort(port);
    EXPECT_EQ(printer.Capture(), "next client");
}

// What the round trip may leave: the uninstaller itself, which the kit's removal does not name;
// the root hub's devnode (and its enumerator key), which belongs to the machine's USB bus, not to
// the kit; the USB class key, which Windows keeps when its last driver node goes; WinInit.Ini's
// record of the renames that ran.
bool IntendedLeftover(const std::string& line) {
    constexpr const char* kLeftovers[] = {"USBSWEEP.EXE", "\\ENUM\\USB]", "USB\\ROOT_HUB", "\\CLASS\\USB]",
                                          "WININIT.BAK"};
    return std::any_of(std::begin(kLeftovers), std::end(kLeftovers),
                       [&](const char* part) { return qp::ToUpper(line).find(part) != std::string::npos; });
}

TEST(UsbKitRoundTrip, InstallPlugUninstallAndRestartLeaveTheMachineAsItWas) {
    test::Machine machine("win98");
    const fs::path before = machine.Root() / "before.txt", after = machine.Root() / "after.txt";
    ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, before), 0);
    ASSERT_EQ(
        RunBuilt("Qmachine", {"install", (test::SourceDir() / "data/manifest.d/usbkit.manifest").string()}),
        0);
    {
        test::KernelHost host;
        ASSERT_TRUE(host.Ready()) << host.Error();
        test::UsbControl printer("hxk1");
        ASSERT_TRUE(printer.Plug(kScript)) << printer.Reply();
        ASSERT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kNode, "FriendlyName"), "USBPRN01");
        ASSERT_TRUE(printer.Unplug()) << printer.Reply();
        fs::remove(machine.Root() / "kernel" / "usb" / "hxk1.ini");

        const fs::path answers = machine.Root() / "answers.txt";
        // The printer's devnodes stay known after the unplug, so the uninstaller asks whether to stop.
        std::ofstream(answers) << IDYES << "\tAre you sure\n"
                               << IDNO << "\thas not been removed\n"
                               << IDYES << "\trestart Windows now\n";
        ASSERT_EQ(
            test::RunBuiltToEnd("Usbsweep", {}, machine.Root(), {"QP_MSGBOX_SCRIPT=" + answers.string()}), 0);
        // The uninstaller's Yes asks the machine for the restart as a program asks.
        EXPECT_NE(test::ReadHostFile(machine.Root() / "log" / "requests.log").find("ExitWindowsEx"),
                  std::string::npos);
        ASSERT_EQ(RunBuilt("Qmachine", {"reboot"}), 0);
        ASSERT_EQ(RunBuilt("Qmachine", {"dump"}, after), 0);
        ASSERT_EQ(RunBuilt("Qmachine", {"shutdown"}), 0);
    }
    const std::string differences = test::DumpDifferences(before, after, IntendedLeftover);
    EXPECT_EQ(differences, "");
}

} // namespace
