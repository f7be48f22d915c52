// Simulated USB printers on the kernel host: plugged and unplugged by `Qmachine usb` and by
// qp::test::UsbControl from their scripts, reached by this process through the function driver
// the script names (a fixture of the tests: "\\.\KHUSB" with device-ID and status requests).
#include "qp/deviceio.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/pnp.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"
#include "qp/test/run.h"
#include "qp/test/usbcontrol.h"

#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace qp;

namespace {

// Drives a simulated printer from both ends: the control side plugs it, changes its status, queues
// input and injects faults, while the port side opens the device and checks what reads, writes and
// status requests return. Script text fixes the printer's identity, driver and planned answers,
// and the bytes the printer took are read back as one running capture. A printer is addressed by
// name, so the command-line tool and the in-process control act on the same one. The port opens
// only while a printer is plugged, so each exchange sits between a plug and an unplug.
constexpr ULONG kIoctlDeviceId =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x910, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
constexpr ULONG kIoctlPortStatus =
    km::CTL_CODE(km::FILE_DEVICE_UNKNOWN, 0x911, km::METHOD_BUFFERED, km::FILE_ANY_ACCESS);
constexpr const char* kPort = "\\\\.\\KHUSB";
const std::string kDeviceId = "MFG:Orlamede;MDL:Bench 4;CMD:ESC;";

// Joins the [Out] steps directly to the [In] header, so a non-empty argument must end with its own
// line break, as "1=short 3\r\n" does. The [In] block is hex for the two bytes "ok", which the
// first read expects.
std::string Script(std::string_view out = {}) {
    return "[Printer]\r\nVendorId=0x04B8\r\nProductId=0x0202\r\nDeviceId=" + kDeviceId +
           "\r\nStatus=0x18\r\nDriver=" + qpt::Fixture("kusbdriver.so").string() + "\r\n[Out]\r\n" +
           std::string(out) + "[In]\r\n1=hex:6F6B\r\n";
}

HANDLE OpenPort() {
    return CreateFileA(kPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Sends a request with no input and cuts the result to the byte count the driver returned. A
// failure comes back as text with the error code, so a failed comparison in a test shows the
// reason.
std::string Control(HANDLE port, ULONG code, DWORD room) {
    std::string out(room, '\0');
    DWORD n = 0;
    if (!DeviceIoControl(port, code, nullptr, 0, out.data(), room, &n, nullptr))
        return "failed " + std::to_string(GetLastError());
    return out.substr(0, n);
}

class KernelHostUsbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Ready()) << host.Error(); }
    // Returns the tool's exit code. Runs within a test share one log, which the tests read for the
    // reasons behind a code.
    int Qmachine(const std::vector<std::string>& args) {
        return test::RunBuiltToEnd("Qmachine", args, machine.Root(), {}, machine.Root() / "log/qmachine.log");
    }

    // Declared before the host so that it is built first and destroyed last: the host starts and
    // stops while its machine exists.
    test::Machine machine;
    test::KernelHost host;
};

TEST_F(KernelHostUsbTest, QmachinePlugsAScriptedPrinterThatAnswersThroughItsDriverAndUnplugsIt) {
    const std::filesystem::path script = machine.Root() / "bench.ini";
    ASSERT_TRUE(WriteHostFileAtomic(script, Script("1=short 3\r\n")));
    ASSERT_EQ(Qmachine({"usb", "plug", "bench", "--script", script.string()}), 0)
        << test::ReadHostFile(machine.Root() / "log/qmachine.log");
    EXPECT_TRUE(std::filesystem::exists(km::PrinterScriptPath("bench")));
    // The Plug and Play manager made the device's node; the tree names no driver, so the script's ran.
    EXPECT_TRUE(devtree::IsPresent(devtree::Locate(pnp::UsbInstanceId(0x04B8, 0x0202, 1))));

    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    const std::string id = Control(port, kIoctlDeviceId, 256);
    // The text starts after two leading bytes. This check must stop the test on a shorter answer,
    // because substr(2) would throw.
    ASSERT_GE(id.size(), 2u);
    EXPECT_EQ(id.substr(2), kDeviceId);
    EXPECT_EQ(Control(port, kIoctlPortStatus, 1), "\x18");

    // The script's OUT step takes 3 bytes of the first write; its IN block answers the first read.
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(port, "abcdef", 6, &n, nullptr));
    // A short write still succeeds, so only the count shows that "abc" was taken and "def" was
    // not. With the single step used up, the next write goes through whole.
    EXPECT_EQ(n, 3u);
    EXPECT_TRUE(WriteFile(port, "XYZ", 3, &n, nullptr));
    char in[64];
    EXPECT_TRUE(ReadFile(port, in, sizeof in, &n, nullptr));
    EXPECT_EQ(std::string(in, n), "ok");

    test::UsbControl bench("bench");
    EXPECT_EQ(bench.Capture(), "abcXYZ");
    EXPECT_TRUE(bench.SetStatus(0x38));
    EXPECT_EQ(Control(port, kIoctlPortStatus, 1), "\x38");
    EXPECT_TRUE(bench.PushIn("more"));
    EXPECT_TRUE(ReadFile(port, in, sizeof in, &n, nullptr));
    EXPECT_EQ(std::string(in, n), "more");
    // The fault is spent on one write: "lost" fails and leaves nothing in the capture, then "kept"
    // succeeds and is appended to "abcXYZ".
    EXPECT_TRUE(bench.Fault("fail 0xC0000030"));
    EXPECT_FALSE(WriteFile(port, "lost", 4, &n, nullptr));
    EXPECT_TRUE(WriteFile(port, "kept", 4, &n, nullptr));
    EXPECT_EQ(bench.Capture(), "abcXYZkept");
    CloseHandle(port);

    ASSERT_EQ(Qmachine({"usb", "unplug", "bench"}), 0);
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Plugged again from the script it left, the port is back.
    ASSERT_TRUE(bench.Plug()) << bench.Reply();
    port = OpenPort();
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    CloseHandle(port);
    EXPECT_TRUE(bench.Unplug());
}

TEST_F(KernelHostUsbTest, RefusedCommandsSayWhy) {
    ASSERT_TRUE(WriteHostFileAtomic(machine.Root() / "bad.ini", "[Out]\r\n1=wobble\r\n"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"name that leaves the folder", {"usb", "plug", "../up"}},
        {"printer without a script", {"usb", "plug", "nobody"}},
        {"script with an unknown step",
         {"usb", "plug", "bad", "--script", (machine.Root() / "bad.ini").string()}},
        {"unplug of a printer not plugged", {"usb", "unplug", "nobody"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Qmachine(c.args), 1);
    }
    // Read once after the four runs, so it has to hold the messages of every run, not just the
    // last.
    const std::string log = test::ReadHostFile(machine.Root() / "log/qmachine.log");
    for (const char* reason : {"not a printer name: ../up", "no script", "unknown OUT step: wobble",
                               "no printer nobody is plugged"})
        EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
    test::UsbControl bad("bad");
    EXPECT_FALSE(bad.Fault("hold")) << "not plugged";
}

} // namespace

// A script's responder plug-in answers each bulk OUT block, its answer queued as IN data.
TEST_F(KernelHostUsbTest, AScriptsResponderAnswersEachWrite) {
    test::UsbControl bench("bench");
    // There is no [In] section here, so the bytes read back come from the responder, which puts
    // its argument "re:" before the block it was given.
    const std::string script = "[Printer]\r\nVendorId=0x04B8\r\nProductId=0x0202\r\nDriver=" +
                               qpt::Fixture("kusbdriver.so").string() +
                               "\r\nResponder=" + qpt::Fixture("responder.so").string() +
                               "\r\nResponderArgument=re:\r\n";
    ASSERT_TRUE(bench.Plug(script)) << bench.Reply();
    HANDLE port = OpenPort();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    char in[64];
    DWORD n = 0;
    // Each answer is read before the next write, which ties it to its own block: "one" gives
    // "re:one", then "second" gives "re:second".
    for (const std::string block : {"one", "second"}) {
        ASSERT_TRUE(WriteFile(port, block.data(), static_cast<DWORD>(block.size()), &n, nullptr));
        ASSERT_TRUE(ReadFile(port, in, sizeof in, &n, nullptr));
        EXPECT_EQ(std::string(in, n), "re:" + block);
    }
    // Only what the printer took is answered.
    EXPECT_TRUE(bench.Fault("short 2"));
    // The fault limits this write to 2 of its 4 bytes, so the responder sees "ab" and the answer
    // is "re:ab".
    ASSERT_TRUE(WriteFile(port, "abcd", 4, &n, nullptr));
    ASSERT_TRUE(ReadFile(port, in, sizeof in, &n, nullptr));
    EXPECT_EQ(std::string(in, n), "re:ab");
    CloseHandle(port);
    EXPECT_TRUE(bench.Unplug());

    test::UsbControl lost("lost");
    // The path names a library that does not exist in the machine's folder. The plug has to fail
    // as a whole, with the cause left in the reply.
    EXPECT_FALSE(lost.Plug("[Printer]\r\nResponder=" + (machine.Root() / "none.so").string() + "\r\n"));
    EXPECT_NE(lost.Reply().find("no responder"), std::string::npos) << lost.Reply();
}
