// The built communication process watching a printer on LPT1 and one on a USB port at once. The
// USB printer is plugged into the machine's kernel host with the built port driver as its
// function driver (it names the port USBPRN01) and the status-protocol responder answering its
// bulk OUT blocks; the process reaches it through the built port monitor, loaded by file name.
#include "peers.h"
#include "statusprinter.h"

#include "qp/kernelhost.h"
#include "qp/test/kernelhost.h"
#include "qp/test/usbcontrol.h"

#include "statusmon/codes.h"

#include <algorithm>
#include <filesystem>
#include <map>

using namespace linkora::test;
using namespace statusmon;

namespace {

constexpr const char* kDriverModel = "HX K1 Series";
constexpr const char* kUsbPort = "USBPRN01";
// The driver node and device key the USB installer leaves for the printer.
constexpr const char* kNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0000";
constexpr const char* kDeviceKey = "Enum\\USB\\VID_2D4A&PID_0001\\5&QPBUS&0&1";

std::string Built(const char* file) {
    return qp::test::BuiltFile(file).string();
}

std::string UsbScript(std::string_view replies) {
    return "[Printer]\r\nVendorId=0x2D4A\r\nProductId=0x0001\r\nDeviceId=" + statusprinter::DeviceId({}) +
           "\r\nDriver=" + Built("Vornppa.so") + "\r\nResponder=" + Built("StatusPrinterPort.so") +
           "\r\nResponderArgument=" + std::string(replies) + "\r\n";
}

std::string StatusValue(std::string_view key, std::string_view name) {
    return qp::RegReadString(qp::HKEY_LOCAL_MACHINE, PrinterStatusKey() + "\\" + std::string(key) + "\\K1",
                             name);
}

class LinkoraUsb : public ::testing::Test {
protected:
    void SetUp() override {
        PrepareMachine(machine);
        ASSERT_TRUE(host.Ready()) << host.Error();
        const std::filesystem::path monitor = machine.Host("C:\\WINDOWS\\SYSTEM\\VORNMON.DLL");
        std::filesystem::create_directories(monitor.parent_path());
        std::filesystem::create_symlink(Built("Vornmon.so"), monitor);
        for (const auto& [name, value] : {std::pair{"Orlamede", "USB printer port"},
                                          {"Device", "USBPRN"},
                                          {"Instance", "Multiple"},
                                          {"ID", "VID_2D4A&PID_0001"},
                                          {"DeviceDesc", "Mervan HX K1"}})
            ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kNode, name, value), 0);
        ASSERT_EQ(qp::RegWriteString(qp::HKEY_LOCAL_MACHINE, kDeviceKey, "Driver", "USB\\0000"), 0);
        AddPrinter("K1 lpt", "LPT1:", true);
        AddPrinter("K1 usb", kUsbPort, true);
        toSm.emplace(MailslotPath(Channel::ComToSm));
    }
    void Attach(const char* printer, const char* port, uint32_t flags) {
        SendRecord(Channel::SmToCom, command::kAttach, kDriverModel, port,
                   EncodeModelRecord(Model(printer, flags, "SSR=PID,CHD,DWS;")));
    }
    // The first record with `code` for each of `ports`, in whichever order they come.
    std::map<std::string, MailslotRecord> FirstFor(std::initializer_list<std::string_view> ports,
                                                   int16_t code = command::kReplyText) {
        std::map<std::string, MailslotRecord> first;
        const auto end = Clock::now() + 15000ms;
        while (first.size() < ports.size() && Clock::now() < end)
            if (auto r = toSm->NextRecord(15000ms);
                r && r->command == code && std::find(ports.begin(), ports.end(), r->port) != ports.end())
                first.emplace(r->port, *r);
        return first;
    }

    qp::test::Machine machine{"win98"};
    qp::test::KernelHost host;
    qp::test::UsbControl usb{"k1usb"};
    std::optional<Reader> toSm;
};

} // namespace

TEST_F(LinkoraUsb, ParallelAndUsbPrintersAnswerThroughOneProcessAndAnUnpluggedOneFails) {
    ASSERT_TRUE(Control("port id LPT1 length", statusprinter::DeviceId({})));
    ASSERT_TRUE(Control("port pace LPT1 0 0"));
    ASSERT_TRUE(Control("port responder LPT1 " + Built("StatusPrinterPort.so") + " PID:K1;CHD:5;DWS:0;"));
    ASSERT_TRUE(usb.Plug(UsbScript("PID:K1;CHD:7;DWS:1;"))) << usb.Reply();
    ASSERT_EQ(qp::RegReadString(qp::HKEY_LOCAL_MACHINE, kNode, "FriendlyName", ""), kUsbPort);

    Process p(" SM;");
    ASSERT_TRUE(toSm->Await(command::kReady));
    Attach("K1 lpt", "LPT1:", 0);
    Attach("K1 usb", kUsbPort, modelflag::kUsbAllowed);
    auto replies = FirstFor({"LPT1:", kUsbPort});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(ExtraText(replies.at("LPT1:")), "PID:K1;CHD:5;DWS:0;");
    EXPECT_EQ(ExtraText(replies.at(kUsbPort)), "PID:K1;CHD:7;DWS:1;");
    EXPECT_NE(usb.Capture().find("SSR=PID,CHD,DWS;"), std::string::npos) << "the frame went out on bulk OUT";

    EXPECT_TRUE(Eventually([] {
        return StatusValue("LPT1", "CHD") == "5" && StatusValue(kUsbPort, "CHD") == "7" &&
               StatusValue(kUsbPort, "DWS") == "1" && PrinterValue("LPT1") == 1 &&
               PrinterValue(kUsbPort) == 1;
    }));
    for (const char* key : {"LPT1", kUsbPort}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(PortValue(key, "PortConnection"), 1u);
        EXPECT_EQ(PortValue(key, "PortMonitoring"), 1u);
    }

    // Unplugged, the USB port no longer opens; the parallel printer's entry stays good.
    ASSERT_TRUE(usb.Unplug()) << usb.Reply();
    const auto unplugged = Clock::now();
    EXPECT_EQ(FirstFor({kUsbPort}, status::kOpenFailed).size(), 1u);
    EXPECT_LT(Clock::now() - unplugged, 5000ms);
    // The printer's entry shows the failed open as the process's own tests know it.
    EXPECT_TRUE(Eventually([] { return PrinterValue(kUsbPort) == 2; }));
    EXPECT_EQ(PrinterValue("LPT1"), 1u);
    EXPECT_EQ(StatusValue("LPT1", "CHD"), "5");
    EXPECT_TRUE(p.Running());

    for (const char* port : {"LPT1:", kUsbPort})
        SendRecord(Channel::SmToCom, command::kDetach, kDriverModel, port);
    EXPECT_EQ(p.WaitEnd(10000ms), 0u);
}
