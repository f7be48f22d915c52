// The kit end to end in one process: the built port driver on the simulated USB bus with the
// scripted printer, the built port monitor registered with the spooler as the kit installs it.
// A job printed to the printer on USBPRN01 arrives whole and in order at the printer, and the
// printer's replies and device ID come back through the monitor's read path.
#include "monitorkit.h"

#include "qp/despool.h"
#include "qp/error.h"
#include "qp/kernel.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/spoolinst.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"
#include "qp/usb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace qp;
namespace fs = std::filesystem;
using usb::PrinterModel;

// The same number stands as VID_2D4A in the keys below and in the PDO's instance ID, and the
// model's product number 1 is their PID_0001.
constexpr std::uint16_t kVendor = 0x2D4A;
constexpr const char* kNode = "System\\CurrentControlSet\\Services\\Class\\USB\\0000";
constexpr const char* kDeviceKey = "Enum\\USB\\VID_2D4A&PID_0001\\5&1A2B";
const std::string kDeviceId = "MFG:Mervan;MDL:HX K1 Series;CMD:ESC;";

class Kit : public ::testing::Test {
protected:
    // The registry is filled before the driver starts. FriendlyName, which the test never writes,
    // is read back afterwards, so it shows the port name that the start produced. The printer is
    // added last because it is bound to USBPRN01 by name.
    void SetUp() override {
        // The printer as the USB installer leaves it: its driver node and device key.
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Orlamede", "USB printer port"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Device", "USBPRN"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kNode, "Instance", "Multiple"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kNode, "ID", "VID_2D4A&PID_0001"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kNode, "DeviceDesc", "Mervan HX K1"), 0);
        ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kDeviceKey, "Driver", "USB\\0000"), 0);
        std::string error;
        km::DRIVER_OBJECT* driver = kernel.LoadDriverFile(test::BuiltFile("Vornppa.so").string(), &error);
        ASSERT_NE(driver, nullptr) << error;
        km::DEVICE_OBJECT* pdo = kernel.Bus().Plug(printer);
        // This is kDeviceKey without its leading Enum, so the two must change together.
        km::IoSetDeviceInstanceId(pdo, u"USB\\VID_2D4A&PID_0001\\5&1A2B");
        ASSERT_EQ(kernel.Model().AddAndStart(driver, pdo), km::STATUS_SUCCESS);
        ASSERT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kNode, "FriendlyName", ""), "USBPRN01");

        ASSERT_TRUE(vornmon::test::RegisterMonitor(machine));
        ASSERT_TRUE(spool::AddLocalPrinter("Mervan HX K1", "USBPRN01")) << GetLastError();
    }

    // Members are destroyed in reverse order, so the kernel is gone before the machine it ran on.
    test::Machine machine{"win98"};
    test::InProcessKernel kernel;
    std::shared_ptr<PrinterModel> printer = std::make_shared<PrinterModel>(kVendor, 1, kDeviceId);
};

TEST_F(Kit, APrintedJobArrivesWholeAtThePrinterThroughTheMonitorAndTheDriver) {
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 29 % 255);
    // Two short steps surround a full one, so the bytes the printer did not take must be sent
    // again from the right offset for the data to match.
    printer->ScriptOut({PrinterModel::OutStep::Kind::Short, 1000});
    printer->ScriptOut({PrinterModel::OutStep::Kind::Accept});
    printer->ScriptOut({PrinterModel::OutStep::Kind::Short, 17});
    {
        // The queue handle closes with this block, before the spooler is pumped.
        spool::Printer queue("Mervan HX K1");
        DOC_INFO_1A doc{const_cast<LPSTR>("plot"), nullptr, const_cast<LPSTR>("RAW")};
        ASSERT_NE(StartDocPrinterA(queue.get(), 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(queue.get(), data.data(), DWORD(data.size()), &written));
        ASSERT_TRUE(EndDocPrinter(queue.get()));
    }
    EXPECT_EQ(spool::Pump(), 1u);
    EXPECT_EQ(printer->Received().size(), data.size());
    EXPECT_EQ(printer->Received(), data);
}

TEST_F(Kit, ThePrintersRepliesAndDeviceIdComeBackThroughTheReadPath) {
    // Declared first so that it is destroyed last, since table holds pointers to the library's
    // functions.
    test::BuiltLibrary library("Vornmon.so");
    MONITOR table{};
    HANDLE port = nullptr;
    ASSERT_TRUE(vornmon::test::OpenMonitorPort(library, table, "USBPRN01", port));
    // A port record has its device only while started, so the document begins before the read.
    ASSERT_TRUE(table.pfnStartDocPort(port, nullptr, 1, 1, nullptr)) << GetLastError();
    // The length 2 is needed because the literal starts with a zero byte, which would otherwise
    // end it. With the 11 characters after it the reply is 13 bytes, exactly the room the buffer
    // has.
    const std::string reply = std::string("\x00\x0C", 2) + "@EJL STATUS";
    printer->PushIn(reply);
    std::string buffer(reply.size(), '\0');
    DWORD read = 0;
    ASSERT_TRUE(
        table.pfnReadPort(port, reinterpret_cast<LPBYTE>(buffer.data()), DWORD(buffer.size()), &read));
    EXPECT_EQ(read, reply.size());
    EXPECT_EQ(buffer, reply);
    char id[256] = {};
    DWORD returned = 0;
    // 17 is VORPPA_LEGACY_GET_DEVICE_ID. The expected count is 36, the text alone, without a
    // length prefix or a terminating zero.
    ASSERT_TRUE(table.pfnGetPrinterDataFromPort(port, 17, nullptr, nullptr, 0, id, sizeof id, &returned));
    EXPECT_EQ(std::string(id), kDeviceId);
    EXPECT_EQ(returned, kDeviceId.size());
    // Ending the document first leaves no started port behind when the library goes, which would
    // abort its pipes.
    EXPECT_TRUE(table.pfnEndDocPort(port));
    table.pfnClosePort(port);
}

} // namespace
