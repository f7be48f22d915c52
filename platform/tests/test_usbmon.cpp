// The USB port monitor of Windows 2000 and later: its ports are the USBPRINT devnodes' ports,
// plugged or not; a job to one goes to the printer's device, opened for the document; the
// unplugged printer's job fails with the error of that open; the ports cannot be added,
// configured or deleted by hand.
#include "qp/despool.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/module.h"
#include "qp/registry.h"
#include "qp/runtime.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"
#include "qp/usbprint.h"

#include "helpers/kernel_fixture.h"
#include "helpers/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace qp;

namespace {

namespace km = qp::km;

// A plugged printer on USB001 and one that left, whose port USB002 stays.
constexpr const char* kTree = "USBPRINT\\MervanK1B3BA\\QP0001 class=Printer hardware=USBPRINT\\MervanK1B3BA "
                              "port=USB001\n"
                              "USBPRINT\\MervanK2B2FA\\QP0002 class=Printer hardware=USBPRINT\\MervanK2B2FA "
                              "port=USB002 present=0\n";

// Needs a test machine to exist already, since the tree is seeded into the current one. A failed
// assertion ends only this helper, not the calling test.
void SeedPrinters() {
    std::string error;
    ASSERT_TRUE(devtree::SeedFromText(kTree, &error)) << error;
}

// Owns copies of the strings, so a listing outlives the buffer it was read from, and whole
// listings compare with ==. A level 1 listing knows just the name and leaves the rest empty or
// zero.
struct Port {
    std::string name, monitor, description;
    DWORD type;
    bool operator==(const Port&) const = default;
};

// The ports of a PORT_INFO_1A or _2A listing, in order.
template <typename Enumerate> std::vector<Port> Listing(DWORD level, Enumerate enumerate) {
    DWORD need = 0, count = 0;
    // The usual two-call pattern: the first call, with no buffer, has to fail and report the size,
    // and the second fills a buffer of that size.
    EXPECT_FALSE(enumerate(level, nullptr, 0, &need, &count));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(need);
    std::vector<Port> ports;
    if (!enumerate(level, buffer.data(), need, &need, &count)) {
        // ADD_FAILURE instead of an ASSERT, because googletest's fatal assertions work only in
        // functions that return void.
        ADD_FAILURE() << "error " << GetLastError();
        return ports;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (level == 1) {
            // The buffer starts with an array of fixed-size records whose pointers lead to the
            // strings, so the record type must match the level. Copying the names here detaches
            // them from the buffer.
            ports.push_back({reinterpret_cast<const PORT_INFO_1A*>(buffer.data())[i].pName, {}, {}, 0});
            continue;
        }
        const auto& p = reinterpret_cast<const PORT_INFO_2A*>(buffer.data())[i];
        ports.push_back({p.pPortName, p.pMonitorName, p.pDescription, p.fPortType});
    }
    return ports;
}

std::vector<Port> SpoolerPorts(DWORD level) {
    auto ports = Listing(level, [](DWORD l, LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
        return EnumPortsA(nullptr, l, b, s, n, r);
    });
    // The spooler lists the ports of all its monitors; those for which PortNumber gives 0 are
    // dropped, leaving the USB ports to compare.
    std::erase_if(ports, [](const Port& p) { return usbprint::PortNumber(p.name) == 0; });
    return ports;
}

// The monitor as the spooler loads it.
class Monitor {
public:
    // Failure is not thrown: a library that does not load, an export that is not found or a
    // refusing initializer all leave m_Ready false. Callers must check Ready before using the
    // table.
    Monitor() : m_Module(LoadLibraryA(std::string(usbprint::kMonitorLibrary).c_str())) {
        const auto init =
            m_Module ? GetProc<InitializeMonitorExFn>(m_Module, INITIALIZE_MONITOR_EX) : nullptr;
        // A named, writable string, because the initializer takes a non-const pointer to the
        // registry root.
        std::string root = std::string(SPOOL_MONITORS_KEY) + "\\" + std::string(usbprint::kMonitorName);
        m_Ready = init && init(root.data(), &m_Table);
    }
    // The table's function pointers lead into the library, so they must not be called once this
    // has run.
    ~Monitor() {
        if (m_Module)
            FreeLibrary(m_Module);
    }
    // A copy would free the same library a second time.
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool Ready() const { return m_Ready; }
    const MONITOR& Table() const { return m_Table; }
    // Uses the same Listing as the spooler side, so both results can be compared directly, without
    // the filter by port number.
    std::vector<Port> Ports(DWORD level) const {
        return Listing(level, [this](DWORD l, LPBYTE b, DWORD s, LPDWORD n, LPDWORD r) {
            return m_Table.pfnEnumPorts(nullptr, l, b, s, n, r);
        });
    }

private:
    HMODULE m_Module;
    // Zeroed, so the entries are null when the monitor did not load or initialize.
    MONITOR m_Table{};
    bool m_Ready = false;
};

// A job of `bytes` for the printer, spooled and complete.
void QueueJob(const char* printerName, const std::string& bytes) {
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(printerName, &printer, nullptr)) << GetLastError();
    // Writable arrays, since DOC_INFO_1A takes non-const strings. The two null fields mean no
    // output file and the default data type.
    char document[] = "plate";
    DOC_INFO_1A doc{document, nullptr, nullptr};
    EXPECT_NE(StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written));
    // Ending the document completes the job in the queue; the tests then call spool::Pump to have
    // it sent to the port.
    EXPECT_TRUE(EndDocPrinter(printer));
    ClosePrinter(printer);
}

TEST(UsbMonitor, ListsThePortOfEveryUsbPrinterPluggedOrNot) {
    for (const char* preset : {"win2000", "winxp"}) {
        SCOPED_TRACE(preset);
        // Each preset gets its own machine, destroyed at the end of the iteration, so the tree is
        // seeded anew each time.
        qpt::TempMachine machine(preset);
        SeedPrinters();
        const std::vector<std::string> monitors = spool::InstalledMonitors();
        EXPECT_NE(std::find(monitors.begin(), monitors.end(), usbprint::kMonitorName), monitors.end());

        // USB002 is expected although its device is marked present=0 in the tree: the port belongs
        // to the devnode, not to the plugged device.
        const std::vector<Port> names = {{"USB001", {}, {}, 0}, {"USB002", {}, {}, 0}};
        EXPECT_EQ(SpoolerPorts(1), names);
        const std::string description(usbprint::kPortDescription);
        const std::vector<Port> own = {
            {"USB001", "USB Monitor", description, PORT_TYPE_WRITE | PORT_TYPE_READ},
            {"USB002", "USB Monitor", description, PORT_TYPE_WRITE | PORT_TYPE_READ}};
        // The spooler shows the ports as the monitor describes them.
        EXPECT_EQ(SpoolerPorts(2), own);

        Monitor monitor;
        ASSERT_TRUE(monitor.Ready());
        EXPECT_EQ(monitor.Ports(1), names);
        EXPECT_EQ(monitor.Ports(2), own);
        DWORD need = 0, count = 0;
        // An unsupported level must be reported as such, not as a buffer that is too small, even
        // though no buffer is given.
        EXPECT_FALSE(monitor.Table().pfnEnumPorts(nullptr, 3, nullptr, 0, &need, &count));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    }
}

TEST(UsbMonitor, IsNotPartOfWindows98OrNt4) {
    for (const char* preset : {"win98", "nt4"}) {
        SCOPED_TRACE(preset);
        qpt::TempMachine machine(preset);
        SeedPrinters();
        EXPECT_TRUE(SpoolerPorts(1).empty());
        const std::vector<std::string> monitors = spool::InstalledMonitors();
        EXPECT_EQ(std::find(monitors.begin(), monitors.end(), usbprint::kMonitorName), monitors.end());
        // The same devices are seeded as in the test above, so it is the preset that makes the
        // difference: here the monitor cannot be loaded and initialized.
        EXPECT_FALSE(Monitor().Ready());
    }
}

TEST(UsbMonitor, RefusesPortsItDoesNotListAndChangesByHand) {
    qpt::TempMachine machine("winxp");
    SeedPrinters();
    Monitor monitor;
    ASSERT_TRUE(monitor.Ready());
    HANDLE port = nullptr;
    // The tree defines only USB001 and USB002, so this name is well formed but belongs to no
    // device.
    char unknown[] = "USB003";
    EXPECT_FALSE(monitor.Table().pfnOpenPort(unknown, &port));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PORT);

    char listed[] = "USB001", monitorName[] = "USB Monitor";
    using Change = BOOL (*)(LPSTR, HWND, LPSTR);
    // The two entries share a signature and are called with a port that does exist, so the refusal
    // is about the operation and not about an unknown name.
    for (const Change change : {monitor.Table().pfnConfigurePort, monitor.Table().pfnDeletePort}) {
        EXPECT_FALSE(change(nullptr, 0, listed));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
    EXPECT_FALSE(AddPortA(nullptr, 0, monitorName)) << "the spooler reaches the monitor's refusal";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    // Without an open document there is no device to write to.
    ASSERT_TRUE(monitor.Table().pfnOpenPort(listed, &port));
    BYTE data[4] = {};
    // Starts at a value other than 0, so the check below proves that the failing write itself
    // resets the count.
    DWORD written = 7;
    EXPECT_FALSE(monitor.Table().pfnWritePort(port, data, sizeof data, &written));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    // Ending a document that was never started is an error, but the port can still be closed
    // afterwards.
    EXPECT_FALSE(monitor.Table().pfnEndDocPort(port));
    EXPECT_TRUE(monitor.Table().pfnClosePort(port));
}

TEST(UsbMonitor, TheDocumentOfAPrinterWithoutItsDeviceFailsWithTheOpenError) {
    qpt::TempMachine machine("winxp");
    SeedPrinters();
    SetLastError(0);
    // Opens the device name directly to learn which error this machine gives, so the test does not
    // depend on a fixed code.
    const HANDLE direct = CreateFileA("\\\\.\\USB002", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(direct, INVALID_HANDLE_VALUE);
    const DWORD openError = GetLastError();
    // Without this, a zero here would match the cleared last error below and the comparison would
    // prove nothing.
    ASSERT_NE(openError, ERROR_SUCCESS);

    Monitor monitor;
    ASSERT_TRUE(monitor.Ready());
    HANDLE port = nullptr;
    char name[] = "USB002", printer[] = "Mervan K2";
    ASSERT_TRUE(monitor.Table().pfnOpenPort(name, &port)) << "the port of an unplugged printer stays";
    // Clears the error left by the direct open, so that a match below must come from StartDocPort.
    SetLastError(0);
    // The device is opened here and not in OpenPort, so this is the first call that notices the
    // printer is gone.
    EXPECT_FALSE(monitor.Table().pfnStartDocPort(port, printer, 1, 1, nullptr));
    EXPECT_EQ(GetLastError(), openError);
    EXPECT_TRUE(monitor.Table().pfnClosePort(port));

    // The spooler keeps the job and says why it was not sent.
    ASSERT_TRUE(spool::AddLocalPrinter("Mervan K2", "USB002"));
    QueueJob("Mervan K2", "a job for the printer that left");
    // Pump returns the number of jobs sent. The job could not be delivered, so that is 0, and the
    // reason goes to the log.
    EXPECT_EQ(spool::Pump(), 0u);
    const std::string log = test::ReadHostFile(spool::LogFile());
    EXPECT_NE(log.find("not sent to USB002 (error " + std::to_string(openError) + ")"), std::string::npos)
        << log;
}

// ---- A printer's device in the kernel: it keeps what it is sent and answers reads ----------

struct Device {
    // Taken by Dispatch for every request and by the tests when they inspect the fields, as
    // requests may arrive on another thread.
    std::mutex lock;
    std::string received;
    std::vector<char> calls; // C create, W write, R read, X close
};
// The dispatch routine has no other way to reach the test's Device, so this must be set while the
// driver can be called. The fixture's Scope sets and clears it.
Device* g_Device = nullptr;
constexpr std::string_view kAnswer = "@PJL INFO STATUS";

NTSTATUS Dispatch(km::DEVICE_OBJECT*, km::IRP* irp) {
    km::IO_STACK_LOCATION* location = km::IoGetCurrentIrpStackLocation(irp);
    std::lock_guard guard(g_Device->lock);
    // The device uses direct I/O, so read and write data come through an MDL. Requests without
    // data have none, and buffer stays null in branches that do not use it.
    void* buffer =
        irp->MdlAddress ? km::MmGetSystemAddressForMdlSafe(irp->MdlAddress, km::NormalPagePriority) : nullptr;
    switch (location->MajorFunction) {
    case km::IRP_MJ_CREATE:
        g_Device->calls.push_back('C');
        return qpt::CompleteIrp(irp, km::STATUS_SUCCESS, 0);
    case km::IRP_MJ_WRITE:
        g_Device->calls.push_back('W');
        g_Device->received.append(static_cast<const char*>(buffer), location->Parameters.Write.Length);
        return qpt::CompleteIrp(irp, km::STATUS_SUCCESS, location->Parameters.Write.Length);
    case km::IRP_MJ_READ: {
        g_Device->calls.push_back('R');
        // The answer is cut to the caller's buffer, and each read starts again from its beginning,
        // whatever was written before.
        const std::size_t n = std::min<std::size_t>(kAnswer.size(), location->Parameters.Read.Length);
        std::memcpy(buffer, kAnswer.data(), n);
        return qpt::CompleteIrp(irp, km::STATUS_SUCCESS, n);
    }
    case km::IRP_MJ_CLOSE:
        g_Device->calls.push_back('X');
        return qpt::CompleteIrp(irp, km::STATUS_SUCCESS, 0);
    // Cleanup is registered but lands here without being recorded, so the calls list shows just
    // opens, transfers and the final close.
    default:
        return qpt::CompleteIrp(irp, km::STATUS_SUCCESS, 0);
    }
}

NTSTATUS Entry(km::DRIVER_OBJECT* driver, km::UNICODE_STRING*) {
    for (UCHAR major :
         {km::IRP_MJ_CREATE, km::IRP_MJ_CLEANUP, km::IRP_MJ_CLOSE, km::IRP_MJ_READ, km::IRP_MJ_WRITE})
        driver->MajorFunction[major] = Dispatch;
    km::UNICODE_STRING name;
    km::RtlInitUnicodeString(&name, u"\\Device\\Usbpr1");
    km::DEVICE_OBJECT* device = nullptr;
    const NTSTATUS status = km::IoCreateDevice(driver, 0, &name, km::FILE_DEVICE_UNKNOWN, 0, false, &device);
    if (!km::NT_SUCCESS(status))
        return status;
    // DO_DIRECT_IO is what makes reads and writes reach Dispatch with an MDL; without it, buffer
    // there would be null.
    device->Flags = (device->Flags | km::DO_DIRECT_IO) & ~km::DO_DEVICE_INITIALIZING;
    km::UNICODE_STRING link;
    km::RtlInitUnicodeString(&link, u"\\DosDevices\\USB001");
    // The link gives the device the name of the port in the seeded tree, and that is how the
    // monitor's open reaches this driver.
    return km::IoCreateUnprotectedSymbolicLink(&link, &name);
}

class PluggedPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        // The members are already built at this point, so the tree is seeded into the fixture's
        // machine and g_Device is set before the driver is loaded.
        SeedPrinters();
        ASSERT_NE(kernel.Model().LoadDriver(u"\\Driver\\UsbprTest", Entry), nullptr);
    }

    qpt::TempMachine machine{"winxp"};
    // Declared before the kernel, so it outlives the driver that writes into it.
    Device device;
    test::InProcessKernel kernel;
    struct Scope {
        explicit Scope(Device* d) { g_Device = d; }
        ~Scope() { g_Device = nullptr; }
    } scope{&device};
};

TEST_F(PluggedPrinter, AJobGoesToTheDeviceOpenedForItsDocument) {
    ASSERT_TRUE(spool::AddLocalPrinter("Mervan K1", "USB001"));
    // More than one of the spooler's blocks, and not a multiple of one.
    std::string job;
    // Numbered lines make a lost, repeated or swapped block visible when the received text is
    // compared.
    for (int i = 0; job.size() < 10000; ++i)
        job += "line " + std::to_string(i) + "\r\n";
    QueueJob("Mervan K1", job);

    EXPECT_EQ(spool::Pump(), 1u);
    // Taken only after Pump has returned: Dispatch needs the same lock, so holding it earlier
    // would block the transfer.
    std::lock_guard guard(device.lock);
    EXPECT_EQ(device.received, job);
    // At least one create, one write and one close; the assertion also guards front and back
    // below.
    ASSERT_GE(device.calls.size(), 3u);
    EXPECT_EQ(device.calls.front(), 'C');
    EXPECT_EQ(device.calls.back(), 'X') << "the device is closed with the document";
    // One create for a job that needs several writes shows that the device stays open for the
    // whole document.
    EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), 'C'), 1);
}

TEST_F(PluggedPrinter, ThePrinterAnswersThroughThePortWhileADocumentIsOpen) {
    Monitor monitor;
    ASSERT_TRUE(monitor.Ready());
    HANDLE port = nullptr;
    // Lower case on purpose: the monitor has to match port names without regard to case.
    char name[] = "usb001", printer[] = "Mervan K1";
    ASSERT_TRUE(monitor.Table().pfnOpenPort(name, &port));
    ASSERT_TRUE(monitor.Table().pfnStartDocPort(port, printer, 1, 1, nullptr)) << GetLastError();
    char request[] = "@PJL INFO STATUS\r\n";
    DWORD done = 0;
    ASSERT_TRUE(monitor.Table().pfnWritePort(port, reinterpret_cast<LPBYTE>(request),
                                             DWORD(std::strlen(request)), &done));
    EXPECT_EQ(done, std::strlen(request));
    BYTE answer[64] = {};
    // The buffer holds 64 bytes but the device answers with 16, so the text is built from the
    // returned count.
    ASSERT_TRUE(monitor.Table().pfnReadPort(port, answer, sizeof answer, &done));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), done), kAnswer);
    char again[] = "Mervan K1";
    // The refused second start must not disturb the first document, which is why EndDocPort still
    // succeeds afterwards.
    EXPECT_FALSE(monitor.Table().pfnStartDocPort(port, again, 2, 1, nullptr)) << "one document at a time";
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(monitor.Table().pfnEndDocPort(port));
    EXPECT_FALSE(monitor.Table().pfnReadPort(port, answer, sizeof answer, &done))
        << "closed with the document";
    EXPECT_TRUE(monitor.Table().pfnClosePort(port));
    std::lock_guard guard(device.lock);
    // Compares up to the terminator, which matches the write: its length came from strlen, 18
    // bytes without the null.
    EXPECT_EQ(device.received, request);
}

} // namespace
