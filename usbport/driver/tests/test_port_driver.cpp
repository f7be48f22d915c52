// The built port driver, loaded by file name into the in-process kernel model with the
// simulated USB bus: arrivals and their port names and keys, the one-owner rule, reads and
// writes through the pipe queues, the device-control codes on the wire, configuration, removal
// and power. Every test runs under a violation handler that counts IRQL and pending-rule
// breaks, and expects none.
#include "qp/cm.h"
#include "qp/deviceio.h"
#include "qp/devtree.h"
#include "qp/error.h"
#include "qp/files.h"
#include "qp/kernel.h"
#include "qp/kernelhost.h"
#include "qp/registry.h"
#include "qp/sync.h"
#include "qp/test/machine.h"
#include "qp/usb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qp;
using namespace qp::km;
using qp::usb::PrinterModel;

namespace {

// Drives the port driver from outside and checks what reached the registry, the object names and
// the simulated printer. PrinterSeat seeds the registry, PortDriverTest loads the driver and plugs
// a printer model into the bus, OpenPortTest adds an open handle, and PrinterDevnodeTest adds the
// device tree. A typical test scripts the model, sends requests through a UserFile, waits for them
// and compares status, output and the bytes or setup packets the model recorded. Keys have to be
// seeded before the arrival, and handles closed before the base TearDown looks at the violation
// count.
constexpr std::uint16_t kMaker = 0x2D4A;
constexpr std::uint16_t kOtherMaker = 0x1234;
const std::string kDeviceId = "MFG:Mervan;MDL:HX K1 Series;CMD:ESC;DES:Mervan HX K1;";

// The codes are written as numbers, so a change in the driver's header does not carry over to the
// tests. The device type 0x22 fills the upper half and the function number is shifted left by two:
// 0x803 gives 0x22200C.
constexpr ULONG kGetDeviceCount = 0x222000;
constexpr ULONG kGetStatus = 0x22200C;
constexpr ULONG kAbortInput = 0x222038;
constexpr ULONG kAbortOutput = 0x222014;
constexpr ULONG kResetOutput = 0x222018;
constexpr ULONG kGetDeviceId = 0x222020;
constexpr ULONG kGetDeviceIdSize = 0x160010;
constexpr ULONG kSetPortMode = 0x222028;
constexpr ULONG kGetMaxPacket = 0x222030;
constexpr ULONG kPassThrough = 0x222034;
constexpr ULONG kClaim = 0x222044;
constexpr ULONG kRelease = 0x222048;

const char* const kClassKey = "System\\CurrentControlSet\\Services\\Class\\USB\\";
const char* const kTmqx = "SOFTWARE\\Orlamede\\USB\\TMQX\\";

// Pads to four upper-case digits, the form used in hardware ids: 1 becomes "0001" and the maker's
// id "2D4A".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// One printer as the USB installer leaves it in the registry: its driver node and device key.
struct PrinterSeat {
    std::string node;     // "0000"
    std::string instance; // the device instance key name
    std::uint16_t vendor = kMaker;
    std::uint16_t product = 1;

    // The three keys hang together through this id. With the defaults it is VID_2D4A&PID_0001, the
    // device key adds the instance name below it, and the device key's Driver value leads to the
    // driver node.
    std::string HardwareKey() const { return "VID_" + Hex4(vendor) + "&PID_" + Hex4(product); }
    std::string DeviceKey() const { return "Enum\\USB\\" + HardwareKey() + "\\" + instance; }
    std::string DriverNode() const { return kClassKey + node; }
    // Writes no FriendlyName, so seeding a printer again leaves the port name its driver node has
    // already been given. Instance "Multiple" with Device "USBPRN" is what leads to numbered names
    // such as USBPRN01.
    void Seed() const {
        RegWriteString(HKEY_LOCAL_MACHINE, DriverNode(), "Orlamede", "USB printer port");
        RegWriteString(HKEY_LOCAL_MACHINE, DriverNode(), "Device", "USBPRN");
        RegWriteString(HKEY_LOCAL_MACHINE, DriverNode(), "Instance", "Multiple");
        RegWriteString(HKEY_LOCAL_MACHINE, DriverNode(), "ID", HardwareKey());
        RegWriteString(HKEY_LOCAL_MACHINE, DriverNode(), "DeviceDesc", "Mervan HX K1");
        RegWriteString(HKEY_LOCAL_MACHINE, DeviceKey(), "Driver", "USB\\" + node);
    }
};

// A printer whose descriptors the test shapes; everything else is the scripted printer's.
class ShapedPrinter final : public usb::UsbFunction {
public:
    ShapedPrinter(std::shared_ptr<PrinterModel> model, std::vector<std::uint8_t> configuration)
        : m_Model(std::move(model)), m_Configuration(std::move(configuration)) {}
    std::vector<std::uint8_t> DeviceDescriptor() const override { return m_Model->DeviceDescriptor(); }
    std::vector<std::uint8_t> ConfigurationDescriptor() const override {
        // The counter is mutable and atomic because the descriptor query is const and may come
        // from whichever thread the bus uses.
        ++m_ConfigurationAsked;
        return m_Configuration;
    }
    // How often the bus took the configuration: once per descriptor read, once per select.
    int ConfigurationAsked() const { return m_ConfigurationAsked; }
    // Control and bulk traffic goes to the wrapped model, so its logs and received bytes can be
    // checked as if it were plugged in itself.
    usb::ControlResult Control(const USB_SETUP_PACKET& setup, std::span<std::uint8_t> data) override {
        return m_Model->Control(setup, data);
    }
    void BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data, usb::TransferDone done) override {
        m_Model->BulkOut(endpoint, data, std::move(done));
    }
    void BulkIn(std::uint8_t endpoint, std::span<std::uint8_t> room, usb::TransferDone done) override {
        m_Model->BulkIn(endpoint, room, std::move(done));
    }
    void AbortPipe(std::uint8_t endpoint) override { m_Model->AbortPipe(endpoint); }
    void ResetPipe(std::uint8_t endpoint) override { m_Model->ResetPipe(endpoint); }

private:
    std::shared_ptr<PrinterModel> m_Model;
    std::vector<std::uint8_t> m_Configuration;
    mutable std::atomic<int> m_ConfigurationAsked{0};
};

// A configuration of `interfaces` interfaces, each with `endpoints` bulk endpoints (OUT 0x01
// and IN 0x82 first), and `padding` bytes of class descriptors between the first interface and
// its endpoints.
std::vector<std::uint8_t> Configuration(int interfaces, int endpoints, std::size_t padding = 0) {
    // Bytes 2 and 3 hold the total length and stay 0 until the end, when the size is known.
    std::vector<std::uint8_t> bytes = {9, 2, 0, 0, static_cast<std::uint8_t>(interfaces), 1, 0, 0xC0, 1};
    for (int i = 0; i < interfaces; ++i) {
        // Class 7, subclass 1, protocol 2 is a printer interface with bulk pipes in both
        // directions, as the USB printer class defines it.
        const std::uint8_t face[] = {
            9, 4, static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(endpoints), 7, 1, 2, 0};
        bytes.insert(bytes.end(), std::begin(face), std::end(face));
        // A descriptor's length is a single byte, so the padding is cut into pieces of at most 200
        // bytes: 300 gives 200 and 100. A piece includes its own two header bytes and so needs at
        // least two.
        for (std::size_t left = i == 0 ? padding : 0; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, 200);
            bytes.push_back(static_cast<std::uint8_t>(n));
            bytes.push_back(0x21);
            bytes.insert(bytes.end(), n - 2, 0);
            left -= n;
        }
        for (int e = 0; e < endpoints; ++e) {
            // From the third endpoint on, the number is e + 1 and odd values of e give an IN
            // address: the sequence runs 0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07.
            const std::uint8_t address = static_cast<std::uint8_t>(e == 0   ? 0x01
                                                                   : e == 1 ? 0x82
                                                                            : (e % 2 ? 0x80 : 0) | (e + 1));
            const std::uint8_t endpoint[] = {7, 5, address, 2, 64, 0, 0};
            bytes.insert(bytes.end(), std::begin(endpoint), std::end(endpoint));
        }
    }
    // The total is little-endian. One interface with two endpoints and 300 bytes of padding makes
    // 9 + 9 + 300 + 14 = 332 bytes, stored as 0x4C, 0x01.
    bytes[2] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

// Lays out the eight bytes in USB's little-endian order: value 0x0100 becomes 00 01 and length 18
// becomes 12 00. The index in bytes 4 and 5 stays 0, and the data follows directly behind the
// packet.
std::string SetupPacket(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length,
                        std::string_view data = {}) {
    std::string packet(8, '\0');
    packet[0] = static_cast<char>(type);
    packet[1] = static_cast<char>(request);
    packet[2] = static_cast<char>(value & 0xFF);
    packet[3] = static_cast<char>(value >> 8);
    packet[6] = static_cast<char>(length & 0xFF);
    packet[7] = static_cast<char>(length >> 8);
    return packet + std::string(data);
}

// Member order matters here, because members are destroyed in reverse: the bus goes before the
// kernel, and the kernel before the library that holds the driver's code. The violation handler
// writes to two members declared above it, which therefore outlive it.
class PortDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << library.Error();
        auto* entry = library.Get<NTSTATUS(DRIVER_OBJECT*, UNICODE_STRING*)>("DriverEntry");
        ASSERT_NE(entry, nullptr);
        driver = kernel.LoadDriver(u"\\Driver\\Vornppa", entry);
        ASSERT_NE(driver, nullptr);
    }
    // Derived fixtures close their handles first and call this last, so a rule broken during the
    // close still counts.
    void TearDown() override { EXPECT_EQ(violations.load(), 0) << lastViolation; }

    // `seeded`: the test wrote the printer's keys itself.
    DEVICE_OBJECT* Plug(const PrinterSeat& seat, std::shared_ptr<usb::UsbFunction> function,
                        bool seeded = false) {
        if (!seeded)
            seat.Seed();
        DEVICE_OBJECT* pdo = bus.Plug(std::move(function));
        const std::string id = "USB\\" + seat.HardwareKey() + "\\" + seat.instance;
        // The id is set before AddAndStart, so the device object already carries it when the
        // driver sees the arrival. It has the same hardware key and instance as the seat's device
        // key.
        IoSetDeviceInstanceId(pdo, std::u16string(id.begin(), id.end()));
        kernel.AddAndStart(driver, pdo);
        return pdo;
    }
    DEVICE_OBJECT* Plug(const PrinterSeat& seat) { return Plug(seat, NewPrinter(seat)); }
    // The fixture keeps a reference of its own, so a model lives on after the bus has dropped the
    // printer and a test can still read its logs.
    std::shared_ptr<PrinterModel> NewPrinter(const PrinterSeat& seat, std::string deviceId = kDeviceId) {
        auto model = std::make_shared<PrinterModel>(seat.vendor, seat.product, std::move(deviceId));
        printers.push_back(model);
        return model;
    }
    // A status other than the expected one is reported but does not stop the test, so callers that
    // go on to use the file assert the pointer first.
    static std::unique_ptr<UserFile> Open(std::u16string_view port, NTSTATUS expected = STATUS_SUCCESS) {
        std::unique_ptr<UserFile> file;
        EXPECT_EQ(UserFile::Open(port, file), expected);
        return file;
    }
    // Waits up to five seconds, so codes that complete at once and codes that pend are handled
    // alike. The output is returned for a failed request too, which lets a test check that it is
    // empty.
    static std::string Ioctl(UserFile& file, ULONG code, ULONG outputLength,
                             NTSTATUS expected = STATUS_SUCCESS, std::string_view input = {}) {
        auto request = file.DeviceIoControl(code, input, outputLength);
        EXPECT_TRUE(request->Wait(5000));
        EXPECT_EQ(request->Status(), expected) << std::hex << code;
        return request->Output();
    }
    std::size_t DeviceCount() const {
        std::size_t n = 0;
        for (DEVICE_OBJECT* device = driver->DeviceObject; device != nullptr; device = device->NextDevice)
            ++n;
        return n;
    }
    // 0xDEAD stands for a missing value, so a test can tell a status of 0 from one that was not
    // written.
    static DWORD Status(const PrinterSeat& seat) {
        return RegReadDword(HKEY_LOCAL_MACHINE, seat.DeviceKey(), "VornStatus", 0xDEAD);
    }

    qp::test::Machine machine{"win98"};
    qp::test::BuiltLibrary library{"Vornppa.so"};
    std::atomic<int> violations{0};
    std::string lastViolation;
    ScopedViolationHandler handler{[this](std::string_view what) {
        lastViolation = what;
        ++violations;
    }};
    Kernel kernel;
    std::vector<std::shared_ptr<PrinterModel>> printers;
    usb::Bus bus{kernel};
    DRIVER_OBJECT* driver = nullptr;
};

// The zero count every test ends with means something: the checker in this fixture is live.
TEST_F(PortDriverTest, TheRuleCheckerEveryTestEndsWithCatchesABlockingWaitAtDispatchLevel) {
    // The event starts out signalled, so the wait returns at once and the test cannot hang. What
    // breaks the rule is the wait without a time-out at DISPATCH_LEVEL.
    KEVENT signalled;
    KeInitializeEvent(&signalled, NotificationEvent, 1);
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeWaitForSingleObject(&signalled, Executive, KernelMode, 0, nullptr);
    KeLowerIrql(old);
    // The exchange sets the count back to 0, without which TearDown would report the violation
    // made here on purpose.
    EXPECT_EQ(violations.exchange(0), 1);
}

// The first instance name encodes hub and port and is turned into the topology "1:2:", while the
// second has no such form and is used as it stands. The same text ends up in UsbPath and behind
// the device description.
TEST_F(PortDriverTest, ArrivalsGetNumberedPortsWithTheirDevicesLinksKeysAndStatus) {
    const PrinterSeat seats[] = {{"0000", "PORT_2USB1USB_ROOT_HUB&0", kMaker, 1},
                                 {"0001", "7&5A2B&0&2", kMaker, 2}};
    struct Expect {
        std::u16string port;
        std::string topology;
    };
    const Expect expected[] = {{u"USBPRN01", "1:2:"}, {u"USBPRN02", "7&5A2B&0&2"}};
    for (std::size_t i = 0; i < std::size(seats); ++i) {
        SCOPED_TRACE(seats[i].node);
        Plug(seats[i]);
        const std::string port(expected[i].port.begin(), expected[i].port.end());
        DEVICE_OBJECT* device = kernel.Lookup(u"\\Device\\" + expected[i].port);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(kernel.Lookup(u"\\DosDevices\\" + expected[i].port), device);
        // A driver that creates a device in its add-device routine has to clear
        // DO_DEVICE_INITIALIZING itself; while the flag is set, opens are refused.
        EXPECT_TRUE(device->Flags & DO_DIRECT_IO);
        EXPECT_FALSE(device->Flags & DO_DEVICE_INITIALIZING);
        EXPECT_EQ(Status(seats[i]) & 1u, 1u);
        const std::string key = kTmqx + port;
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "Class"), "USB printer port");
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "DriverPath"), seats[i].DriverNode());
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "DeviceKey"), seats[i].instance);
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, seats[i].DriverNode(), "FriendlyName"), port);
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, seats[i].DriverNode(), "UsbPath"), expected[i].topology);
        EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, seats[i].DriverNode(), "DeviceDesc"),
                  "Mervan HX K1:" + expected[i].topology);
    }
    auto file = Open(u"USBPRN02");
    ASSERT_TRUE(file);
    // Two printers are plugged in, and the count is asked through the second port: it belongs to
    // the driver, not to the port that answers.
    const std::string count = Ioctl(*file, kGetDeviceCount, 4);
    ASSERT_EQ(count.size(), 4u);
    EXPECT_EQ(count[0], 2);
}

TEST_F(PortDriverTest, UnplugAndReplugKeepTheNameAndAFreshDriverRebuildsThePortKeys) {
    const PrinterSeat seat{"0000", "5&1&0&1"};
    DEVICE_OBJECT* pdo = Plug(seat);
    ASSERT_NE(kernel.Lookup(u"\\DosDevices\\USBPRN01"), nullptr);
    // Taken while the printer is plugged in, so the smaller figure after the unplug shows that the
    // removal gave pool memory back.
    const std::size_t poolBefore = PoolOutstanding();
    bus.Unplug(pdo);
    EXPECT_EQ(kernel.Lookup(u"\\DosDevices\\USBPRN01"), nullptr);
    EXPECT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), nullptr);
    EXPECT_EQ(Status(seat) & 1u, 0u);
    EXPECT_LT(PoolOutstanding(), poolBefore);

    // Plug seeds the keys again without touching FriendlyName, so the name found afterwards comes
    // from the driver node's memory of the first arrival.
    pdo = Plug(seat);
    EXPECT_NE(kernel.Lookup(u"\\DosDevices\\USBPRN01"), nullptr);
    EXPECT_EQ(Status(seat) & 1u, 1u);
    bus.Unplug(pdo);

    // A stale port key (its driver node gone) is taken by the next new printer; a fresh load
    // of the driver rebuilds the keys from the driver nodes that keep a name.
    RegWriteString(HKEY_LOCAL_MACHINE, std::string(kTmqx) + "USBPRN02", "DriverPath",
                   std::string(kClassKey) + "0099");
    // The printer is unplugged before the unload. The new load starts without the old driver's
    // state, so what it knows about USBPRN01 has to come from the registry.
    kernel.UnloadDriver(driver);
    driver = kernel.LoadDriver(u"\\Driver\\Vornppa",
                               library.Get<NTSTATUS(DRIVER_OBJECT*, UNICODE_STRING*)>("DriverEntry"));
    ASSERT_NE(driver, nullptr);
    const PrinterSeat second{"0001", "5&1&0&2", kMaker, 2};
    Plug(second);
    // The stale key does not block number 2, and USBPRN01 stays reserved for the first printer
    // even though that one is not plugged in: its key still names the instance and its status bit
    // is clear.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, second.DriverNode(), "FriendlyName"), "USBPRN02");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(kTmqx) + "USBPRN01", "DeviceKey"), seat.instance);
    EXPECT_EQ(Status(seat) & 1u, 0u);
}

TEST_F(PortDriverTest, UnplugWhileAHandleHoldsThePortDefersTheRemovalAndAReplugReusesTheDevice) {
    const PrinterSeat seat{"0000", "5&1&0&1"};
    DEVICE_OBJECT* pdo = Plug(seat);
    DEVICE_OBJECT* device = kernel.Lookup(u"\\Device\\USBPRN01");
    auto holder = Open(u"USBPRN01");
    ASSERT_TRUE(holder);
    bus.Unplug(pdo);
    EXPECT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), device);
    EXPECT_EQ(Status(seat) & 1u, 0u);
    // The status is read without a wait, so the write has to have failed on the spot. The device
    // object still exists, but there is no printer behind it.
    auto write = holder->Write("late");
    EXPECT_EQ(write->Status(), STATUS_DEVICE_DATA_ERROR);

    // A second model stands for the replugged printer, so the received text below proves that the
    // kept device object now sends to the new hardware.
    auto printer = NewPrinter(seat);
    DEVICE_OBJECT* again = Plug(seat, printer);
    EXPECT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), device);
    // The old handle still holds the port; its close hands it on.
    Open(u"USBPRN01", STATUS_DEVICE_BUSY);
    holder.reset();
    auto next = Open(u"USBPRN01");
    ASSERT_TRUE(next);
    auto reply = next->Write("after replug");
    ASSERT_TRUE(reply->Wait(5000));
    EXPECT_EQ(reply->Status(), STATUS_SUCCESS);
    EXPECT_EQ(printer->Received(), "after replug");

    // Unplugged again with the handle open, then closed: the removal finishes at the close.
    bus.Unplug(again);
    EXPECT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), device);
    next.reset();
    EXPECT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), nullptr);
    EXPECT_EQ(kernel.Lookup(u"\\DosDevices\\USBPRN01"), nullptr);
}

TEST_F(PortDriverTest, NamesFollowTheDriverNodeAndNeverLeaveTheirFolder) {
    // The second entry names a port of this driver in lower case and is gone from the order list
    // at the end, "abc" having become "ac"; the match therefore ignores case. Entries for other
    // ports stay.
    const std::string recent = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\PrnPortsMRU";
    RegWriteString(HKEY_USERS, recent, "a", "LPT1:");
    RegWriteString(HKEY_USERS, recent, "b", "usbprn01");
    RegWriteString(HKEY_USERS, recent, "c", "FILE:");
    RegWriteString(HKEY_USERS, recent, "MRUList", "abc");
    struct Case {
        const char* what;
        PrinterSeat seat;
        std::vector<std::pair<std::string, std::string>> driverNode; // values written over the seat's
        DWORD status;                                                // VornStatus before, 0xDEAD: none
        std::u16string port;                                         // empty: no port
        DWORD statusAfter;
    };
    // The status column follows bit 0: 4 becomes 5, a missing value becomes 1, and a refused
    // arrival leaves the value as it was, be it 0 or missing. The rows run in order on one driver,
    // so the numbers given out build on each other.
    const Case cases[] = {
        {"the first of the kit", {"0000", "5&1&0&1"}, {}, 0xDEAD, u"USBPRN01", 1},
        {"a name the node keeps, other status bits stay",
         {"0001", "5&1&0&2", kMaker, 2},
         {{"FriendlyName", "USBPRN02"}, {"Driver", "USB\\0001"}},
         4,
         u"USBPRN02",
         5},
        {"a single-instance port: the plain base name",
         {"0002", "5&1&0&3", kMaker, 3},
         {{"Instance", "Single"}, {"Device", "USBPRNX"}},
         0xDEAD,
         u"USBPRNX",
         1},
        {"a name that would leave its folder",
         {"0003", "5&1&0&4", kMaker, 4},
         {{"FriendlyName", "..\\USBPRN99"}},
         0,
         u"",
         0},
        {"an unknown instance kind",
         {"0004", "5&1&0&5", kMaker, 5},
         {{"Instance", "Some"}},
         0xDEAD,
         u"",
         0xDEAD},
    };
    // All are installed before the first arrival builds the port keys.
    for (const Case& c : cases) {
        c.seat.Seed();
        for (const auto& [name, value] : c.driverNode)
            RegWriteString(HKEY_LOCAL_MACHINE, c.seat.DriverNode(), name, value);
        if (c.status != 0xDEAD)
            RegWriteDword(HKEY_LOCAL_MACHINE, c.seat.DeviceKey(), "VornStatus", c.status);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t devices = DeviceCount();
        // The third argument keeps Plug from seeding again, which would turn Instance "Single" or
        // "Some" back into "Multiple".
        Plug(c.seat, NewPrinter(c.seat), true);
        EXPECT_EQ(Status(c.seat), c.statusAfter);
        if (c.port.empty()) {
            // A refused arrival must not leave a device object behind, so the driver's device list
            // has to be as long as before.
            EXPECT_EQ(DeviceCount(), devices);
            continue;
        }
        EXPECT_NE(kernel.Lookup(u"\\DosDevices\\" + c.port), nullptr);
    }
    EXPECT_EQ(RegReadString(HKEY_USERS, recent, "MRUList"), "ac");
    // The single-instance port is not listed with the kit's numbered ports.
    HKEY key = nullptr;
    // A non-zero result means that the key could not be opened.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTmqx) + "USBPRNX").c_str(), 0, KEY_READ, &key),
              0);

    // Numbering goes on past nine with two digits and more: 03 to 10.
    for (int i = 0; i < 8; ++i)
        Plug(PrinterSeat{"001" + std::to_string(i), "6&1&0&" + std::to_string(i), kMaker,
                         static_cast<std::uint16_t>(10 + i)});
    // Driver nodes 0010 to 0017 take the numbers 03 to 10 in the order they are plugged, so 0016
    // is the seventh of them with 09, and 0017 the eighth with 10.
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "0016", "FriendlyName"), "USBPRN09");
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "0017", "FriendlyName"), "USBPRN10");
}

// A port opened on one plugged printer of the maker.
class OpenPortTest : public PortDriverTest {
protected:
    void SetUp() override {
        PortDriverTest::SetUp();
        printer = NewPrinter(seat);
        pdo = Plug(seat, printer);
        file = Open(u"USBPRN01");
        ASSERT_TRUE(file);
    }
    // The handle is closed before the base class checks the count, so that the close and the
    // requests it cancels are covered by the check.
    void TearDown() override {
        file.reset();
        PortDriverTest::TearDown();
    }

    PrinterSeat seat{"0000", "5&1&0&1"};
    std::shared_ptr<PrinterModel> printer;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<UserFile> file;
};

// Ownership belongs to the handle, not to the port being open. After the release the first handle
// is still open, yet its write fails and its claim is refused while the second handle owns the
// port; once that one closes, the first can claim again without being reopened.
TEST_F(OpenPortTest, OneHandleOwnsThePortAndAReleasedHandleCannotUseTheNextOwnersClaim) {
    Open(u"USBPRN01", STATUS_DEVICE_BUSY);
    Ioctl(*file, kRelease, 0);
    auto second = Open(u"USBPRN01");
    ASSERT_TRUE(second);
    auto write = file->Write("not mine");
    ASSERT_TRUE(write->Wait(5000));
    EXPECT_EQ(write->Status(), STATUS_DEVICE_DATA_ERROR);
    Ioctl(*file, kClaim, 0, STATUS_DEVICE_BUSY);
    // The released handle's close leaves the second handle's claim alone.
    auto third = Open(u"USBPRN01", STATUS_DEVICE_BUSY);
    second.reset();
    Ioctl(*file, kClaim, 0);
    write = file->Write("mine again");
    ASSERT_TRUE(write->Wait(5000));
    EXPECT_EQ(write->Status(), STATUS_SUCCESS);
    EXPECT_EQ(printer->Received(), "mine again");
}

TEST_F(OpenPortTest, ReadsWaitInTurnAndCanBeCancelledOrAborted) {
    // The printer has nothing to send, so the first read stays on the wire and the other two wait
    // behind it.
    auto first = file->Read(64);
    auto second = file->Read(64);
    auto third = file->Read(64);
    EXPECT_TRUE(first->Pended());
    EXPECT_TRUE(second->Pended());
    EXPECT_FALSE(first->Done());
    // A waiting read is cancelled from its queue; the one on the wire stays.
    EXPECT_TRUE(second->Cancel());
    ASSERT_TRUE(second->Wait(5000));
    EXPECT_EQ(second->Status(), STATUS_CANCELLED);
    EXPECT_FALSE(first->Done());
    // Data from the printer completes the first read. The cancelled second is skipped, and the
    // third goes on the wire.
    printer->PushIn("status 1");
    ASSERT_TRUE(first->Wait(5000));
    EXPECT_EQ(first->Status(), STATUS_SUCCESS);
    EXPECT_EQ(first->Output(), "status 1");
    // The third read is now on the wire; aborting the IN pipe ends it.
    EXPECT_FALSE(third->Done());
    Ioctl(*file, kAbortInput, 0);
    ASSERT_TRUE(third->Wait(5000));
    EXPECT_EQ(third->Status(), STATUS_CANCELLED);
    // The pipe serves the next read as before.
    printer->PushIn("status 2");
    auto fourth = file->Read(64);
    ASSERT_TRUE(fourth->Wait(5000));
    EXPECT_EQ(fourth->Output(), "status 2");
}

TEST_F(OpenPortTest, AClosedHandleLeavesNoReadWaitingOnThePort) {
    // One read is on the wire and one is queued when the handle closes. Both must end, but just
    // the queued one has its status checked.
    auto pending = file->Read(64);
    auto waiting = file->Read(64);
    file.reset();
    ASSERT_TRUE(pending->Wait(5000));
    ASSERT_TRUE(waiting->Wait(5000));
    EXPECT_EQ(waiting->Status(), STATUS_CANCELLED);
    auto next = Open(u"USBPRN01");
    ASSERT_TRUE(next);
    // If a read of the closed handle were still on the pipe, it would take this text and the new
    // handle's read would time out.
    printer->PushIn("fresh");
    auto read = next->Read(64);
    ASSERT_TRUE(read->Wait(5000));
    EXPECT_EQ(read->Output(), "fresh");
}

TEST_F(OpenPortTest, WritesQueueInOrderAFailedOneEndsAloneAndAResentJobArrivesWhole) {
    using Step = PrinterModel::OutStep;
    // The steps apply to the bulk OUT transfers in turn: the first is held, which forces the other
    // two writes into the queue, and the second fails. The third has no step and goes through
    // normally.
    printer->ScriptOut({Step::Kind::Hold, 0, km::USBD_STATUS_SUCCESS});
    printer->ScriptOut({Step::Kind::Fail, 0, km::USBD_STATUS_ENDPOINT_HALTED});
    auto one = file->Write("one,");
    auto two = file->Write("two,");
    auto three = file->Write("three");
    EXPECT_TRUE(one->Pended() && two->Pended() && three->Pended());
    EXPECT_FALSE(two->Done());
    EXPECT_TRUE(printer->ReleaseHeldOut());
    for (auto* request : {&one, &two, &three})
        ASSERT_TRUE((*request)->Wait(5000));
    // The information field counts the bytes that reached the printer: 4 for "one," and 0 for the
    // failed write, which a client needs to know where to resume.
    EXPECT_EQ(one->Information(), 4u);
    EXPECT_EQ(two->Status(), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(two->Information(), 0u);
    EXPECT_EQ(three->Status(), STATUS_SUCCESS);
    EXPECT_EQ(printer->Received(), "one,three");

    // 100 000 bytes written as a client does it: the rest again after a short or failed write.
    std::string job(100'000, '\0');
    // The second term shifts the pattern after each 251 bytes, so neighbouring 256-byte blocks
    // differ and a lost or repeated block shows in the comparison.
    for (std::size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>(i * 7 + i / 251);
    printer->ScriptOut({Step::Kind::Short, 1000, km::USBD_STATUS_SUCCESS});
    printer->ScriptOut({Step::Kind::Fail, 0, km::USBD_STATUS_DEV_NOT_RESPONDING});
    const std::string before = printer->Received();
    std::size_t sent = 0;
    int failures = 0;
    // The short step moves 1000 bytes, so the next write starts at offset 1000; that one fails and
    // adds 0, and the same offset is sent again. The loop ends because later writes make progress.
    while (sent < job.size()) {
        auto write = file->Write(std::string_view(job).substr(sent, 16384));
        ASSERT_TRUE(write->Wait(5000));
        if (write->Status() == STATUS_DEVICE_DATA_ERROR)
            ++failures;
        else
            ASSERT_EQ(write->Status(), STATUS_SUCCESS);
        sent += write->Information();
    }
    EXPECT_EQ(failures, 1);
    // The text from the first half of the test is still in the model, so the job is compared
    // behind it.
    EXPECT_EQ(printer->Received(), before + job);
}

TEST_F(OpenPortTest, AResetWaitsForAnIdlePipeAndAnAbortMakesItIdle) {
    using Step = PrinterModel::OutStep;
    printer->ScriptOut({Step::Kind::Hold, 0, km::USBD_STATUS_SUCCESS});
    auto held = file->Write("stuck");
    EXPECT_TRUE(printer->Holding(PrinterModel::kBulkOut));
    // A reset is refused while a write is on the wire. The abort completes that write as
    // cancelled, and the same reset then succeeds.
    Ioctl(*file, kResetOutput, 4, STATUS_PIPE_BUSY);
    Ioctl(*file, kAbortOutput, 0);
    ASSERT_TRUE(held->Wait(5000));
    EXPECT_EQ(held->Status(), STATUS_CANCELLED);
    Ioctl(*file, kResetOutput, 4);
    auto next = file->Write("resent");
    ASSERT_TRUE(next->Wait(5000));
    EXPECT_EQ(next->Status(), STATUS_SUCCESS);
    // The aborted text is absent: a held transfer has not delivered its bytes to the printer.
    EXPECT_EQ(printer->Received(), "resent");
}

TEST_F(OpenPortTest, DeviceControlCodesAnswerAsTheirTableSays) {
    printer->SetStatus(PrinterModel::kStatusNotError | PrinterModel::kStatusSelected);
    // The braces build a string of two characters, the big-endian length prefix. The length counts
    // the prefix itself: 53 characters of device ID give 55, which still fits the low byte.
    const std::string reply = std::string{0, char(kDeviceId.size() + 2)} + kDeviceId;
    struct Case {
        const char* what;
        ULONG code;
        ULONG outputLength;
        NTSTATUS status;
        std::string output;
    };
    // The order of the rows matters to the checks below: the soft reset is the last one that sends
    // a control request, since the two unused codes are refused without one.
    const Case cases[] = {
        {"device id", kGetDeviceId, 1024, STATUS_SUCCESS, reply},
        {"device id, legacy code", 17, 1024, STATUS_SUCCESS, reply},
        {"device id never more than the buffer", kGetDeviceId, 10, STATUS_SUCCESS, reply.substr(0, 10)},
        {"device id size: the prefix, the length it gives up to the buffer's", kGetDeviceIdSize, 16,
         STATUS_SUCCESS, reply.substr(0, 2) + std::string(14, '\0')},
        {"status: the byte, then three zeros", kGetStatus, 4, STATUS_SUCCESS, std::string("\x18\0\0\0", 4)},
        {"status, parallel-class code", 0x160004, 4, STATUS_SUCCESS, std::string("\x18\0\0\0", 4)},
        {"status into too small a buffer", kGetStatus, 2, STATUS_BUFFER_TOO_SMALL, ""},
        {"device count", kGetDeviceCount, 4, STATUS_SUCCESS, std::string("\1\0\0\0", 4)},
        {"maximum packet size", kGetMaxPacket, 4, STATUS_SUCCESS, std::string("\x40\0\0\0", 4)},
        {"ping", 0x222008, 0, STATUS_SUCCESS, ""},
        {"cancel pipe", 0x22201C, 0, STATUS_SUCCESS, ""},
        {"reset output", kResetOutput, 4, STATUS_SUCCESS, ""},
        {"soft reset", 0x222010, 0, STATUS_SUCCESS, ""},
        {"unused code 0x222004", 0x222004, 4, STATUS_INVALID_PARAMETER, ""},
        {"unused code 0x222040", 0x222040, 4, STATUS_INVALID_PARAMETER, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ioctl(*file, c.code, c.outputLength, c.status), c.output);
    }
    EXPECT_EQ(printer->SoftResets(), 1);
    // GET_DEVICE_ID went out with the caller's length, the size query with 2.
    const auto log = printer->ControlLog();
    ASSERT_GE(log.size(), 4u);
    // 0x21 is a class request to the interface without data from the printer, which here is the
    // soft reset.
    EXPECT_EQ(log[log.size() - 1].bmRequestType, 0x21);
    // Looks for the ID request whose length is 2. The longer ID requests have the same type and
    // request number, so the length is what tells them apart.
    bool sawSize = false;
    for (const USB_SETUP_PACKET& setup : log)
        sawSize |= setup.bmRequestType == 0xA1 && setup.bRequest == 0 && setup.wLength == 2;
    EXPECT_TRUE(sawSize);
}

TEST_F(OpenPortTest, PortModesAreLeftBeforeAnotherIsEnteredAndTheCachedOneSendsNothing) {
    printer->SetPortModes(0x07, 0x00);
    struct Case {
        const char* what;
        char mode;
        std::vector<USHORT> sent; // wValue of each SET_PORT_MODE on the wire
    };
    // The rows depend on each other, because the mode the driver has cached is what the row before
    // left. Right after the start the mode is unknown, so the first row leaves it before it enters
    // mode 2; moving a row changes what has to be sent.
    const Case cases[] = {
        {"first after start: leave, then enter", 2, {0, 2}},
        {"the cached mode", 2, {}},
        {"another mode", 4, {0, 4}},
        {"mode 0: only the leave", 0, {0}},
        {"from 0: enter only", 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = printer->ControlLog().size();
        Ioctl(*file, kSetPortMode, 0, STATUS_SUCCESS, std::string(1, c.mode));
        const auto log = printer->ControlLog();
        std::vector<USHORT> sent;
        // Entries before this index belong to the start or to earlier rows. 0x41 marks a vendor
        // request to the interface in the outgoing direction.
        for (std::size_t i = before; i < log.size(); ++i) {
            EXPECT_EQ(log[i].bmRequestType, 0x41);
            sent.push_back(log[i].wValue);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(OpenPortTest, PassThroughDecodesItsSetupPacket) {
    const std::size_t before = printer->ControlLog().size();
    struct Case {
        const char* what;
        std::string request;
        ULONG outputLength;
        NTSTATUS status;
        std::size_t length;
    };
    // Type 0xE0 decodes to the reserved type 3, and 0xA3 to a class request with recipient 3, one
    // past the last valid. In the last row, 8 bytes in and 64 out leave room for 56 bytes, far
    // fewer than the 400 asked for.
    const Case cases[] = {
        {"device descriptor into 17 bytes", SetupPacket(0x80, 6, 0x0100, 18), 17, STATUS_NO_MEMORY, 0},
        {"device descriptor into 18 bytes", SetupPacket(0x80, 6, 0x0100, 18), 18, STATUS_SUCCESS, 18},
        {"reserved type sends nothing", SetupPacket(0xE0, 1, 0, 0), 0, STATUS_SUCCESS, 0},
        {"recipient 3", SetupPacket(0xA3, 0, 0, 0), 0, STATUS_INVALID_PARAMETER, 0},
        {"unknown standard request", SetupPacket(0x80, 9, 0, 0), 0, STATUS_INVALID_PARAMETER, 0},
        {"data stage longer than the buffer", SetupPacket(0xA1, 0, 0, 400), 64, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output = Ioctl(*file, kPassThrough, c.outputLength, c.status, c.request);
        EXPECT_EQ(output.size(), c.length);
        if (c.length == 18) {
            EXPECT_EQ(output[0], 18);
            // Byte 8 of a device descriptor is the low byte of the vendor id, 0x4A for this maker,
            // which shows that the printer's own descriptor arrived.
            EXPECT_EQ(static_cast<unsigned char>(output[8]), kMaker & 0xFF);
        }
    }
    // None of the rows leaves an entry in the model's control log, not even the successful
    // descriptor read.
    EXPECT_EQ(printer->ControlLog().size(), before);
    // A class request to the interface: the reply lands behind the setup packet.
    const std::string output = Ioctl(*file, kPassThrough, 8 + 64, STATUS_SUCCESS, SetupPacket(0xA1, 1, 0, 1));
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(printer->ControlLog().back().bmRequestType, 0xA1);
}

TEST_F(OpenPortTest, PowerRequestsPassDownExceptWhileTransfersRunOrAfterRemoval) {
    POWER_STATE working{};
    working.SystemState = PowerSystemWorking;
    POWER_STATE d3{};
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_QUERY_POWER, SystemPowerState, working), STATUS_SUCCESS);
    using Step = PrinterModel::OutStep;
    // The held write keeps a transfer running. A power query is refused during that time, while a
    // set request, which announces a decision already made, still goes down.
    printer->ScriptOut({Step::Kind::Hold, 0, km::USBD_STATUS_SUCCESS});
    auto held = file->Write("held");
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_QUERY_POWER, SystemPowerState, working), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS);
    printer->ReleaseHeldOut();
    ASSERT_TRUE(held->Wait(5000));
    EXPECT_EQ(kernel.SendPower(pdo, IRP_MN_QUERY_POWER, SystemPowerState, working), STATUS_SUCCESS);

    // Removed while the handle holds the port: only a system set-power still succeeds.
    DEVICE_OBJECT* port = kernel.Lookup(u"\\Device\\USBPRN01");
    bus.Unplug(pdo);
    ASSERT_EQ(kernel.Lookup(u"\\Device\\USBPRN01"), port);
    // From here on the requests go to the port's device object, because the bus device was
    // unplugged and the port remains just for the open handle.
    EXPECT_EQ(kernel.SendPower(port, IRP_MN_QUERY_POWER, SystemPowerState, working), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(kernel.SendPower(port, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(kernel.SendPower(port, IRP_MN_SET_POWER, SystemPowerState, working), STATUS_SUCCESS);
    EXPECT_EQ(kernel.SendPnp(port, IRP_MN_REMOVE_DEVICE), STATUS_DEVICE_DATA_ERROR);
}

TEST_F(PortDriverTest, ConfigurationsAreReadWholeAndLimitedInInterfacesAndPipes) {
    struct Case {
        const char* what;
        std::uint16_t vendor;
        std::vector<std::uint8_t> configuration;
        NTSTATUS write;
        int asked; // descriptor reads and the select
        std::string node = "0000";
        std::u16string port = u"USBPRN01";
    };
    // The asked column counts one read of the configuration, a second when it is longer than 265
    // bytes, and one for the select. Padding of 300 makes 332 bytes and so 3. A refused
    // configuration is read once and not selected; two interfaces with four pipes are refused
    // because eight pipes exceed the limit of seven.
    const Case cases[] = {
        {"longer than 265 bytes: read again whole", kMaker, Configuration(1, 2, 300), STATUS_SUCCESS, 3},
        {"six interfaces", kMaker, Configuration(6, 1), STATUS_SUCCESS, 2},
        {"seven interfaces", kMaker, Configuration(7, 1), STATUS_UNSUCCESSFUL, 1},
        {"seven pipes", kMaker, Configuration(1, 7), STATUS_SUCCESS, 2},
        {"eight pipes", kMaker, Configuration(2, 4), STATUS_UNSUCCESSFUL, 1},
        {"another maker's printer is configured", kOtherMaker, Configuration(1, 2), STATUS_SUCCESS, 2, "0001",
         u"USBPRN02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PrinterSeat seat{c.node, "5&1&0&1", c.vendor};
        auto model = NewPrinter(seat);
        auto shaped = std::make_shared<ShapedPrinter>(model, c.configuration);
        DEVICE_OBJECT* pdo = Plug(seat, shaped);
        EXPECT_EQ(shaped->ConfigurationAsked(), c.asked);
        // The port opens even when the configuration was refused. The refusal shows at the write,
        // which finds no pipe and ends with STATUS_UNSUCCESSFUL.
        auto port = Open(c.port);
        ASSERT_TRUE(port);
        auto write = port->Write("data");
        ASSERT_TRUE(write->Wait(5000));
        EXPECT_EQ(write->Status(), c.write);
        EXPECT_EQ(model->Received(), c.write == STATUS_SUCCESS ? "data" : "");
        // Closing before the unplug lets the removal finish at once, so the next row can use the
        // same node and port name with a new device object.
        port.reset();
        bus.Unplug(pdo);
        ASSERT_EQ(kernel.Lookup(u"\\Device\\" + c.port), nullptr);
    }
}

// A printer of the maker whose USB devnode is present in the Windows 98 device tree.
class PrinterDevnodeTest : public PortDriverTest {
protected:
    void SetUp() override {
        PortDriverTest::SetUp();
        // The enumerator registrations are not part of the fixture, so they are cleared before and
        // after a test to keep one test from seeing another's.
        cm::ResetEnumerators();
    }
    void TearDown() override {
        cm::ResetEnumerators();
        PortDriverTest::TearDown();
    }
    // The instance id and driver value match what Plug and Seed use for the same seat, so the
    // devnode and the arriving device are the same printer. The tests call this before Plug.
    cm::DEVNODE Present(const PrinterSeat& seat) {
        devtree::DevNode node;
        node.instanceId = "USB\\" + seat.HardwareKey() + "\\" + seat.instance;
        node.driver = "USB\\" + seat.node;
        return devtree::Add(node);
    }
    // A value that cannot be read becomes "(none)", so a comparison shows a missing value as plain
    // text.
    static std::string Value(cm::DEVNODE node, const char* name) {
        char buffer[256] = {};
        ULONG length = sizeof buffer;
        if (cm::CONFIGMG_Read_Registry_Value(node, nullptr, name, REG_SZ, buffer, &length,
                                             cm::CM_REGISTRY_HARDWARE) != cm::CR_SUCCESS)
            return "(none)";
        return buffer;
    }
    PrinterSeat seat{"0000", "5&1&0&1"};
    // Maker and model of the device ID joined, with underscores for the spaces, and four more
    // characters at the end. Its 22 characters fit the driver's limit of 24.
    const std::string idPrinterPnp = "MervanHX_K1_SeriesA093";
    // The instance part runs several pieces together without a separator: the printer id, the
    // hardware id with & for the backslash, and the USB instance. That is why "0001" and "5&1&0&1"
    // meet as "00015&1&0&1".
    const std::string child =
        "LPTENUM\\" + idPrinterPnp + "\\" + idPrinterPnp + "USB&VID_2D4A&PID_00015&1&0&1";
};

TEST_F(PrinterDevnodeTest, StartWritesThePrinterIdentityAndTheEnumeratorMakesItsPrinterChild) {
    const cm::DEVNODE usb = Present(seat);
    ASSERT_NE(usb, 0u);
    DEVICE_OBJECT* pdo = Plug(seat);
    EXPECT_TRUE(cm::HasEnumerator(usb));
    EXPECT_EQ(Value(usb, "PortName"), "USBPRN01");
    EXPECT_EQ(Value(usb, "DeviceDesc"), "Mervan HX K1");
    EXPECT_EQ(Value(usb, "idPrinterPNP"), idPrinterPnp);

    // A leftover instance of that id of another class goes before the child is made.
    RegWriteString(HKEY_LOCAL_MACHINE, "Enum\\" + child, "Class", "Modem");
    RegWriteString(HKEY_LOCAL_MACHINE, "Enum\\" + child, "Stale", "1");
    RegWriteString(HKEY_LOCAL_MACHINE,
                   std::string("System\\CurrentControlSet\\Control\\Print\\Ports\\USBPRN01"), "", "");
    // The child is made when the USB devnode is enumerated again, not when the printer starts, so
    // the leftover key written above is already there when the enumerator runs.
    EXPECT_EQ(cm::Reenumerate(usb), cm::CR_SUCCESS);
    cm::DEVNODE printer = 0;
    ASSERT_EQ(cm::CONFIGMG_Locate_DevNode(&printer, child.c_str(), 0), cm::CR_SUCCESS);
    EXPECT_EQ(devtree::ParentOf(printer), usb);
    EXPECT_EQ(Value(printer, "HardwareID"), idPrinterPnp);
    EXPECT_EQ(Value(printer, "Class"), "Printer");
    EXPECT_EQ(Value(printer, "DeviceDesc"), "Mervan HX K1");
    // The extra value is gone, which shows that the old instance was deleted and not merely
    // overwritten.
    EXPECT_EQ(Value(printer, "Stale"), "(none)");
    ULONG capabilities = 0;
    ASSERT_EQ(cm::CONFIGMG_Get_DevNode_PowerCapabilities(printer, &capabilities, 0), cm::CR_SUCCESS);
    EXPECT_EQ(capabilities, 15u);

    // The power test follows the devnode's PowerManagement value.
    EXPECT_EQ(cm::SendEvent(cm::CONFIG_TEST, usb, usb), cm::CR_SUCCESS);
    RegWriteString(HKEY_LOCAL_MACHINE, "Enum\\USB\\" + seat.HardwareKey() + "\\" + seat.instance,
                   "PowerManagement", "Disable");
    EXPECT_EQ(cm::SendEvent(cm::CONFIG_TEST, usb, usb), cm::CR_FAILURE);
    // An event other than the power test is answered with CR_DEFAULT, even with power management
    // disabled.
    EXPECT_EQ(cm::SendEvent(cm::CONFIG_VERIFY_DEVICE, usb, usb), cm::CR_DEFAULT);

    // Started again, the printer that has its child gets no second enumerator.
    bus.Unplug(pdo);
    // Clearing the registration of the first start means that a positive answer below could come
    // from the second start alone.
    cm::ResetEnumerators();
    Plug(seat);
    EXPECT_FALSE(cm::HasEnumerator(usb));
}

TEST_F(PrinterDevnodeTest, NoEnumeratorForAnotherMakerOrADeviceIdWithoutModel) {
    struct Case {
        const char* what;
        PrinterSeat seat;
        std::string deviceId;
    };
    // The second device ID has no MDL field, so there is no model to build a printer id from. The
    // rows use different driver nodes because the first printer stays plugged in.
    const Case cases[] = {
        {"another maker", {"0000", "5&1&0&1", kOtherMaker}, kDeviceId},
        {"no model", {"0001", "5&1&0&2"}, "MFG:Mervan;CMD:ESC;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cm::DEVNODE usb = Present(c.seat);
        Plug(c.seat, NewPrinter(c.seat, c.deviceId));
        EXPECT_FALSE(cm::HasEnumerator(usb));
    }
}

// The port as a user-mode client reaches it: "\\.\USBPRN01" through the Win32 file calls.
TEST_F(OpenPortTest, Win32CallsSeeTheBusyPortTheDeviceIdAndOverlappedReads) {
    km::InProcessRoute route;
    // The fixture's handle owns the port and has to go first, or the open below would fail as
    // busy.
    file.reset();
    const HANDLE port = CreateFileA("\\\\.\\USBPRN01", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(
        CreateFileA("\\\\.\\USBPRN01", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    char reply[1024] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(port, kGetDeviceId, nullptr, 0, reply, sizeof reply, &returned, nullptr));
    EXPECT_EQ(returned, kDeviceId.size() + 2);
    // The reply starts with the two-byte length prefix, which is skipped for the comparison with
    // the device ID.
    EXPECT_EQ(std::string(reply + 2, returned - 2), kDeviceId);

    const HANDLE event = CreateEventA(nullptr, 1, 0, nullptr);
    OVERLAPPED first{};
    first.hEvent = event;
    char status[16] = {};
    DWORD got = 0;
    // With nothing to read, an overlapped read returns false with ERROR_IO_PENDING, which is not a
    // failure. The last argument of GetOverlappedResult decides whether it waits: 0 polls, 1
    // blocks until the read is done.
    EXPECT_FALSE(ReadFile(port, status, sizeof status, &got, &first));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(port, &first, &got, 0));
    printer->PushIn("ready");
    ASSERT_TRUE(GetOverlappedResult(port, &first, &got, 1));
    EXPECT_EQ(std::string(status, got), "ready");

    // A second read waits behind the first on the wire; CancelIo ends both.
    OVERLAPPED second{};
    // The two reads get events of their own; with a shared one, the end of either would look like
    // the end of the other.
    second.hEvent = CreateEventA(nullptr, 1, 0, nullptr);
    OVERLAPPED third{};
    third.hEvent = CreateEventA(nullptr, 1, 0, nullptr);
    EXPECT_FALSE(ReadFile(port, status, sizeof status, &got, &second));
    EXPECT_FALSE(ReadFile(port, status, sizeof status, &got, &third));
    EXPECT_TRUE(CancelIo(port));
    EXPECT_FALSE(GetOverlappedResult(port, &third, &got, 1));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(port);
    // The close ended the read on the wire too, and the port is free again.
    EXPECT_TRUE(HasOverlappedIoCompleted(&second));
    const HANDLE again =
        CreateFileA("\\\\.\\USBPRN01", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    // The events are closed last, after the reads that signal them have ended.
    for (HANDLE h : {event, second.hEvent, third.hEvent})
        CloseHandle(h);
}

} // namespace
