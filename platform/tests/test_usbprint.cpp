// The USB printing driver of Windows 2000 and XP on the machine's kernel host: a plugged printer's
// USB devnode takes the driver by service, the driver gives the printer its USBPRINT devnode and
// numbered port, and user mode prints through "\\.\USB001" in this process.
#include "qp/deviceio.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/pnp.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/kernelhost.h"
#include "qp/test/machine.h"
#include "qp/test/usbcontrol.h"
#include "qp/usbprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qp;

namespace {

// Plugs an emulated USB printer into an emulated Windows machine and checks the devnodes, port
// names, bytes and error codes that come of it. Script builds the text that Plug takes, the
// instance helpers predict the devnode names, and OpenPort with its owners Port and OverlappedPort
// reaches the printer as a Win32 file. A test has to plug the printer before it can open a port;
// it then compares what went through the handle with what Capture returns. The main suite runs on
// winxp and win2000, a second one on win98 and nt4, where no printing port may appear.
constexpr std::uint16_t kVendor = 0x2D4A;
// The identifier expected for manufacturer Mervan and model K1: both run together, then four more
// characters. CMD and DES do not enter into it, since device ids that differ in those are expected
// to give the same one.
constexpr const char* kPrinterId = "MervanK1B3BA";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\usbprint";

// The [Out] section comes last and `out` is appended as it is, so a caller ends its own lines, as
// in "1=hold\n". Product 1 is written as ProductId=0x0001.
std::string Script(std::uint16_t product = 1, std::string_view out = {},
                   std::string_view deviceId = "MFG:Mervan;MDL:K1;CMD:ESC;") {
    // The two lines take 16 and 17 characters, 34 bytes with the terminator, as a 16-bit value
    // fills at most four hex digits.
    char ids[64];
    std::snprintf(ids, sizeof ids, "VendorId=0x%04X\nProductId=0x%04X\n", kVendor, product);
    return std::string("[Printer]\n") + ids + "DeviceId=" + std::string(deviceId) + "\n[Out]\n" +
           std::string(out);
}

// `product` must be the one given to Script, while `port` follows from the order of plugging: the
// second printer, scripted as product 2, is UsbInstance(2, 2).
std::string UsbInstance(int port = 1, std::uint16_t product = 1) {
    return pnp::UsbInstanceId(kVendor, product, port);
}

// Printers with the same device id differ in the last part alone, so the second one's instance
// ends in "&2".
std::string PrinterInstance(int port = 1) {
    return "USBPRINT\\" + std::string(kPrinterId) + "\\5&QPBUS&0&" + std::to_string(port);
}

// The caller owns the handle. A failed open gives INVALID_HANDLE_VALUE, with the reason in
// GetLastError until another call replaces it. Without FILE_FLAG_OVERLAPPED in `flags`, reads and
// writes block.
HANDLE OpenPort(std::string_view port = "USB001", DWORD flags = 0) {
    return CreateFileA(usbprint::DevicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// A handle that closes with the test, whatever it asserts.
struct Port {
    // Takes over the result of a failed open as well, so a test can wrap first and ask Open()
    // afterwards.
    explicit Port(HANDLE h) : handle(h) {}
    ~Port() { Close(); }
    // A copy would close the same handle a second time.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    void Close() {
        // The member is reset as the handle is taken out, so the destructor does nothing after an
        // explicit Close.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
    }
    bool Open() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE handle;
};

// The host removes a device whose handle was held once that handle has closed, on a thread of
// its own: its USB devnode leaves, then the bus lets the device's port go.
bool WaitUntilRemoved(const std::string& usbInstance) {
    // Gives up after 500 rounds of 10 ms, about five seconds, and returns false.
    for (int i = 0; i < 500; ++i) {
        if (!devtree::IsPresent(devtree::Locate(usbInstance))) {
            // The devnode is gone before the bus has freed the port, and the test sees no sign of
            // that second step. The pause gives it time, as a replug has to land on the same port
            // to get the same instance id.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Port USB001 opened for overlapped requests, with the OVERLAPPED and the room of one of them.
struct OverlappedPort : Port {
    // The base opens the port first; a failed open still creates the event, which the destructor
    // closes either way.
    OverlappedPort() : Port(OpenPort("USB001", FILE_FLAG_OVERLAPPED)) {
        // A manual-reset event that starts unsignalled: it stays signalled once the request
        // completes, so a wait on it does not use the signal up.
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~OverlappedPort() {
        // The handle closes while the event, the OVERLAPPED and the buffer still exist, because a
        // pending request refers to all three. Left to the base destructor, the close would come
        // after they are gone.
        Close();
        CloseHandle(overlapped.hEvent);
    }
    // Starts a read into `in`: true when it waits for the printer.
    bool ReadPends() {
        DWORD read = 0;
        // A read that completes at once or fails for another reason gives false. One request at a
        // time may use the shared buffer and OVERLAPPED, and its byte count comes from
        // GetOverlappedResult, not from `read`.
        return !ReadFile(handle, in, sizeof in, &read, &overlapped) && GetLastError() == ERROR_IO_PENDING;
    }
    OVERLAPPED overlapped{};
    char in[64] = {};
};

// The bytes run 0, 131, 9 and so on, and repeat after 253 places. Since 4096 is no multiple of
// 253, pieces of that length swapped or sent twice would show up in a comparison.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = char(i * 131 % 253);
    return data;
}

class UsbPrint : public ::testing::TestWithParam<const char*> {
protected:
    // A fatal failure here keeps the test body from running on a host that did not start.
    void SetUp() override { ASSERT_TRUE(host.Ready()) << host.Error(); }

    // Members are built in this order and destroyed in reverse: the machine exists before the host
    // and the printer control, and outlives both.
    test::Machine machine{GetParam()};
    test::KernelHost host;
    test::UsbControl printer{"k1"};
};

TEST_P(UsbPrint, APluggedPrinterGetsTheDriverByServiceAndItsPrinterDevnodeOnPortOne) {
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath"), "System32\\DRIVERS\\usbprint.sys");
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();

    const auto usb = devtree::Read(UsbInstance());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->service, "usbprint");
    EXPECT_EQ(usb->className, "USB");
    const auto children = devtree::ChildrenOf(devtree::Locate(UsbInstance()));
    // Has to be fatal, because children[0] is read next.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(devtree::InstanceOf(children[0]), PrinterInstance());

    const auto node = devtree::Read(PrinterInstance());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->parent, UsbInstance());
    // The order counts: the id with the bus prefix comes first, the bare one second.
    EXPECT_EQ(node->hardwareIds, (std::vector<std::string>{"USBPRINT\\MervanK1B3BA", "MervanK1B3BA"}));
    EXPECT_EQ(node->compatibleIds, std::vector<std::string>{"GENPRINTER"});
    EXPECT_EQ(node->deviceDesc, "Mervan K1");
    EXPECT_EQ(node->mfg, "Mervan");
    EXPECT_EQ(node->portName, "USB001");
    EXPECT_EQ(node->location, "USB001");
    EXPECT_EQ(node->className, "Printer");
    EXPECT_TRUE(node->present);

    const auto ports = usbprint::Ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "USB001");
    EXPECT_EQ(ports[0].instance, PrinterInstance());
    EXPECT_TRUE(ports[0].present);
}

// The device id's long keys count as the short ones; a description the printer gives is taken.
TEST_P(UsbPrint, ThePrinterDevnodeIsDescribedFromTheDeviceId) {
    struct Case {
        const char* deviceId;
        const char* description;
    };
    const Case cases[] = {
        {"MFG:Mervan;MDL:K1;CMD:ESC;", "Mervan K1"},
        {"MANUFACTURER:Mervan;COMMAND SET:ESC;MODEL:K1;", "Mervan K1"},
        {"MFG:Mervan;MDL:K1;DES:Mervan K1 Photo;", "Mervan K1 Photo"},
    };
    // Keeps the earlier printers plugged while the next one arrives, so the three cases take
    // USB001, USB002 and USB003.
    std::vector<std::unique_ptr<test::UsbControl>> plugged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId);
        // Taken before the new control is added, so an empty list gives 1. The number serves as
        // product id, as port in the instance id and as expected port name.
        const int port = int(plugged.size()) + 1;
        plugged.push_back(std::make_unique<test::UsbControl>("k1-" + std::to_string(port)));
        ASSERT_TRUE(plugged.back()->Plug(Script(std::uint16_t(port), {}, c.deviceId)))
            << plugged.back()->Reply();
        const auto node = devtree::Read(PrinterInstance(port));
        ASSERT_TRUE(node);
        EXPECT_EQ(node->hardwareIds.at(1), kPrinterId);
        EXPECT_EQ(node->deviceDesc, c.description);
        EXPECT_EQ(node->mfg, "Mervan");
        EXPECT_EQ(node->portName, usbprint::PortName(DWORD(port)));
    }
    // Without a manufacturer and a model the printer has no identifier, and its driver does not start.
    test::UsbControl nameless("nameless");
    EXPECT_FALSE(nameless.Plug(Script(9, {}, "CMD:ESC;"))) << nameless.Reply();
    // The refused printer has used up no port number: the count is still that of the three cases.
    EXPECT_EQ(usbprint::Ports().size(), std::size(cases));
}

TEST_P(UsbPrint, AWriteArrivesWholeAndInOrderAndOnePortHasOneOwner) {
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    Port port(OpenPort());
    ASSERT_TRUE(port.Open()) << GetLastError();
    // The first handle is still open here, so a second open meets ERROR_BUSY.
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_BUSY});

    // More than one transfer can carry: at 4096 bytes at most, 10 000 bytes go as 4096, 4096 and
    // 1808 or in smaller pieces.
    const std::string data = Pattern(10000);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port.handle, data.data(), DWORD(data.size()), &written, nullptr)) << GetLastError();
    EXPECT_EQ(written, data.size());
    const std::string received = printer.Capture();
    EXPECT_EQ(received.size(), data.size());
    // Compared as a bool, which keeps 10 000 raw bytes out of the failure message.
    EXPECT_TRUE(received == data) << "the printer got other bytes or another order";

    // The printer's answer comes back through a read that may be short.
    ASSERT_TRUE(printer.PushIn("@STATUS OK"));
    char in[256];
    DWORD read = 0;
    // Ten bytes arrive for a request of 256, and the read succeeds with that count. The buffer
    // gets no terminator, so the text is built from `read`.
    ASSERT_TRUE(ReadFile(port.handle, in, sizeof in, &read, nullptr)) << GetLastError();
    EXPECT_EQ(std::string(in, read), "@STATUS OK");

    // Closed by hand, since the destructor would hold the port until after the next open.
    port.Close();
    Port next(OpenPort());
    EXPECT_TRUE(next.Open()) << "the port is free once its owner closed it: " << GetLastError();
}

// What a 10 000-byte write meets when the printer's first transfer goes one way or another.
TEST_P(UsbPrint, AWriteCompletesWithTheBytesThePrinterTookOrTheFailure) {
    struct Case {
        const char* step;
        bool ok;
        DWORD result; // bytes written, or the error
        // Bytes that this step adds to the capture, not the total.
        std::size_t received;
    };
    // A transfer that comes back shorter than asked ends the write with success: "short 100"
    // reports 100 and sends nothing more. Both failures come out as ERROR_CRC with no byte
    // captured.
    const Case cases[] = {
        // The whole first piece taken: the transfers are no longer than the pipe's maximum.
        {"short 4096", true, 10000, 10000},
        {"short 100", true, 100, 100},
        {"fail 0xC0000030", false, ERROR_CRC, 0},
        {"fail 0xC0000005", false, ERROR_CRC, 0},
    };
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    Port port(OpenPort());
    ASSERT_TRUE(port.Open()) << GetLastError();
    const std::string data = Pattern(10000);
    // Capture returns everything since the plug, so this marks where the next step's bytes begin:
    // 0, 10000, 10100 and again 10100.
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Set ahead of the write, whose first transfer it then meets.
        ASSERT_TRUE(printer.Fault(c.step)) << printer.Reply();
        DWORD written = 0;
        const BOOL ok = WriteFile(port.handle, data.data(), DWORD(data.size()), &written, nullptr);
        EXPECT_EQ(ok != FALSE, c.ok);
        // `written` counts on success alone; the error is read before any other call can replace
        // it.
        EXPECT_EQ(ok ? written : GetLastError(), c.result);
        const std::string received = printer.Capture();
        EXPECT_EQ(received.size() - before, c.received);
        // Every write starts again at the head of `data`, so the new bytes are compared with its
        // first ones.
        EXPECT_TRUE(received.substr(before) == data.substr(0, c.received));
        before = received.size();
    }
}

TEST_P(UsbPrint, UnpluggedThePortGoesAndTheDevnodeStaysWithItAndAReplugFindsItAgain) {
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    Port held(OpenPort());
    ASSERT_TRUE(held.Open()) << GetLastError();
    // The handle is still open, so the device cannot be removed fully yet, but the printer devnode
    // must already count as absent.
    ASSERT_TRUE(printer.Unplug()) << printer.Reply();

    const auto node = devtree::Read(PrinterInstance());
    ASSERT_TRUE(node) << "the devnode stays in the tree";
    EXPECT_FALSE(node->present);
    EXPECT_EQ(node->portName, "USB001");
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    // A new open no longer finds the name, whereas the handle opened earlier gets
    // ERROR_DEVICE_NOT_CONNECTED below.
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(held.handle, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
    // Removal waits for this close; without it the next line would run into its time limit.
    held.Close();
    ASSERT_TRUE(WaitUntilRemoved(UsbInstance()));
    const auto ports = usbprint::Ports();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].present);

    // Plugged without a script, it must come back as the same printer with the same instance and
    // port number.
    ASSERT_TRUE(printer.Plug()) << printer.Reply();
    EXPECT_TRUE(devtree::IsPresent(devtree::Locate(PrinterInstance())));
    EXPECT_EQ(devtree::Read(PrinterInstance())->portName, "USB001");
    Port again(OpenPort());
    ASSERT_TRUE(again.Open()) << GetLastError();
    ASSERT_TRUE(WriteFile(again.handle, "ok", 2, &written, nullptr)) << GetLastError();
    // The "x" refused while the printer was away must not turn up here.
    EXPECT_EQ(printer.Capture(), "ok");
}

TEST_P(UsbPrint, AWriteOnTheWireWhenThePrinterLeavesFails) {
    // The [Out] line keeps the first transfer on the wire, so the write is still under way when
    // the printer goes.
    ASSERT_TRUE(printer.Plug(Script(1, "1=hold\n"))) << printer.Reply();
    OverlappedPort port;
    ASSERT_TRUE(port.Open()) << GetLastError();
    DWORD written = 0;
    ASSERT_FALSE(WriteFile(port.handle, "held", 4, &written, &port.overlapped));
    // Proves the write had started; otherwise the unplug would meet no request and the test would
    // show nothing.
    ASSERT_EQ(GetLastError(), DWORD{ERROR_IO_PENDING});
    ASSERT_TRUE(printer.Unplug()) << printer.Reply();
    // TRUE waits for completion, so the unplug itself has to complete the request; one left
    // pending would hang here.
    EXPECT_FALSE(GetOverlappedResult(port.handle, &port.overlapped, &written, TRUE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
}

// A read waits for the printer's answer; cancelling it, or closing its handle, ends the wait and
// leaves the port to the next owner.
TEST_P(UsbPrint, AWaitingReadEndsWhenCancelledOrWhenItsHandleCloses) {
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    DWORD read = 0;
    // The second round calls nothing after the read starts: the end of the loop body closes the
    // handle with the read still pending.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "closed");
        // Opening also checks the round before, since a port still owned would refuse.
        OverlappedPort port;
        ASSERT_TRUE(port.Open()) << GetLastError();
        ASSERT_TRUE(port.ReadPends());
        if (cancel) {
            // Cancels requests that this thread issued on the handle, so it has to run on the
            // thread that started the read.
            EXPECT_TRUE(CancelIo(port.handle));
            EXPECT_FALSE(GetOverlappedResult(port.handle, &port.overlapped, &read, TRUE));
            EXPECT_EQ(GetLastError(), DWORD{ERROR_OPERATION_ABORTED});
        }
    }
    OverlappedPort next;
    ASSERT_TRUE(next.Open()) << GetLastError();
    ASSERT_TRUE(next.ReadPends());
    ASSERT_TRUE(printer.PushIn("answer"));
    // An earlier read still waiting on the wire would take the answer instead.
    ASSERT_EQ(WaitForSingleObject(next.overlapped.hEvent, 5000), WAIT_OBJECT_0);
    // No waiting here: the event has already signalled, within the five seconds allowed above.
    ASSERT_TRUE(GetOverlappedResult(next.handle, &next.overlapped, &read, FALSE)) << GetLastError();
    EXPECT_EQ(std::string(next.in, read), "answer");
}

TEST_P(UsbPrint, ASecondPrinterGetsTheNextPortAndItsOwnData) {
    test::UsbControl second("k1b");
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    ASSERT_TRUE(second.Plug(Script(2))) << second.Reply();
    const auto node = devtree::Read(PrinterInstance(2));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->parent, UsbInstance(2, 2));
    EXPECT_EQ(node->portName, "USB002");
    for (const auto& [port, text] : {std::pair{"USB001", "first"}, std::pair{"USB002", "second"}}) {
        // Closes at the end of each pass, so one printer's port is released before the other's is
        // opened.
        Port handle(OpenPort(port));
        ASSERT_TRUE(handle.Open()) << port << ": " << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(handle.handle, text, DWORD(std::strlen(text)), &written, nullptr));
    }
    EXPECT_EQ(printer.Capture(), "first");
    EXPECT_EQ(second.Capture(), "second");
}

// Puts a devnode naming another service where the printer will appear, then plugs. The driver may
// not replace that service, so the plug fails and no port is made.
TEST_P(UsbPrint, ADevnodeThatNamesAServiceKeepsIt) {
    devtree::DevNode hub;
    hub.instanceId = std::string(pnp::kRootHubInstance);
    ASSERT_NE(devtree::Add(hub), 0u);
    devtree::DevNode usb;
    usb.instanceId = UsbInstance();
    usb.parent = hub.instanceId;
    usb.service = "Otherprn";
    // Absent but known, like a device that was unplugged earlier.
    usb.present = false;
    ASSERT_NE(devtree::Add(usb), 0u);
    EXPECT_FALSE(printer.Plug(Script())) << "no such driver is installed";
    EXPECT_EQ(devtree::Read(UsbInstance())->service, "Otherprn");
    EXPECT_TRUE(usbprint::Ports().empty());
}

INSTANTIATE_TEST_SUITE_P(Nt5, UsbPrint, ::testing::Values("winxp", "win2000"));

// Windows 98 has the kit's port driver instead, Windows NT 4 no USB at all.
class UsbPrintBefore2000 : public ::testing::TestWithParam<const char*> {};

// Here the plug succeeds although no service is found: the USB devnode exists with an empty
// service and no children. A devnode that names a missing driver fails the plug instead.
TEST_P(UsbPrintBefore2000, NoPrintingDriverTakesThePrinter) {
    test::Machine machine(GetParam());
    test::KernelHost host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath"), "");
    test::UsbControl printer("k1");
    ASSERT_TRUE(printer.Plug(Script())) << printer.Reply();
    const auto usb = devtree::Read(UsbInstance());
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->service, "");
    EXPECT_TRUE(devtree::ChildrenOf(devtree::Locate(UsbInstance())).empty());
    EXPECT_TRUE(usbprint::Ports().empty());
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Families, UsbPrintBefore2000, ::testing::Values("win98", "nt4"));

TEST(UsbPrintPorts, NamesAndNumbers) {
    struct Case {
        DWORD number;
        const char* name;
    };
    // Numbers 1 to 999 have names; 0 and 1000 lie just outside and give an empty one.
    const Case names[] = {{1, "USB001"}, {42, "USB042"}, {999, "USB999"}, {0, ""}, {1000, ""}};
    for (const Case& c : names)
        EXPECT_EQ(usbprint::PortName(c.number), c.name) << c.number;
    // Here 0 means the name was refused. A name needs the prefix, in any case, and exactly three
    // digits: "Usb120" gives 120, while "USB01" and "USB0001" give 0.
    const Case numbers[] = {{1, "USB001"}, {1, "usb001"}, {120, "Usb120"}, {0, "USB01"}, {0, "USB0001"},
                            {0, "LPT001"}, {0, "USB0A1"}, {0, ""},         {0, "USB"},   {999, "USB999"}};
    for (const Case& c : numbers)
        EXPECT_EQ(usbprint::PortNumber(c.name), c.number) << c.name;
    EXPECT_EQ(usbprint::DevicePath("USB001"), "\\\\.\\USB001");
}

} // namespace
