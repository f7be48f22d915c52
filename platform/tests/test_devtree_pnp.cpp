// The Plug and Play manager: simulated printers arriving on the bus get their devnodes and the
// function driver their instance names, loaded once from its file; leaving follows the family.
#include "helpers/test_machine.h"
#include "qp/cm.h"
#include "qp/devtree.h"
#include "qp/module.h"
#include "qp/pnp.h"
#include "qp/runtime.h"
#include "qp/usb.h"
#include "qp/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace qp;
using namespace qp::km;

namespace {

constexpr std::uint16_t kVendor = 0x04B8;
constexpr std::uint16_t kProduct = 0x0005;
const std::string kDeviceId = "MFG:Acme;MDL:Laser 9;CMD:PCL;";

// The fixture driver's own log of the calls it received, emptied as it is read.
std::string DriverLog() {
    HMODULE module = GetModuleHandleA("testwdm.sys");
    const auto log = GetProc<const char* (*)(int)>(module, "TestWdmLog");
    return log ? log(1) : "<driver not loaded>";
}

class PnpArrival : public ::testing::TestWithParam<const char*> {
protected:
    PnpArrival() : machine(GetParam()) {
        nine = IsWin9x();
        // The driver file where the family keeps it, under its Windows name's stem.
        const std::filesystem::path folder =
            nine ? machine::SystemFolderHost() : machine::SystemFolderHost() / "drivers";
        std::filesystem::create_directories(folder);
        std::filesystem::create_symlink(qpt::Fixture("testwdm.so"), folder / "testwdm.so");
        if (!nine)
            RegWriteString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Testwdm", "ImagePath",
                           "\\SystemRoot\\System32\\drivers\\Testwdm.sys");
        // Two printers the installer already knows, each with its own driver key naming one file.
        for (int port : {1, 2}) {
            const std::string driver =
                devtree::CreateDriverKey("USB", {{"NTMPDriver", "Testwdm.sys"}, {"DeviceDesc", "Test port"}});
            devtree::DevNode node;
            node.instanceId = pnp::UsbInstanceId(kVendor, kProduct, port);
            node.className = "USB";
            node.driver = driver;
            node.service = "Testwdm";
            node.present = false;
            EXPECT_NE(devtree::Add(node), 0u);
        }
        bus.SetListener(&manager);
    }

    std::shared_ptr<usb::PrinterModel> Printer(std::uint16_t product = kProduct) {
        return std::make_shared<usb::PrinterModel>(kVendor, product, kDeviceId);
    }

    qpt::TempMachine machine;
    bool nine = false;
    Kernel kernel;
    pnp::Manager manager{kernel};
    usb::Bus bus{kernel};
};

TEST_P(PnpArrival, TwoPrintersShareOneDriverLoad) {
    DEVICE_OBJECT* first = bus.Plug(Printer());
    DEVICE_OBJECT* second = bus.Plug(Printer());
    ASSERT_EQ(manager.ArrivalStatus(first), STATUS_SUCCESS);
    ASSERT_EQ(manager.ArrivalStatus(second), STATUS_SUCCESS);
    ASSERT_EQ(manager.LoadedDrivers().size(), 1u);
    // On 9x the driver registers an enumerator while starting; its first enumeration follows.
    EXPECT_EQ(DriverLog(),
              nine ? "entry;add;start;cm5;cm6;cm1;add;start;cm5;cm6;cm1;" : "entry;add;start;add;start;");
    EXPECT_NE(kernel.Lookup(u"TESTWDM2"), nullptr);

    // Both devnodes are present below the bus's root hub, with the ids the hub reports.
    const auto node = devtree::Read(manager.InstanceOf(second));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->instanceId, pnp::UsbInstanceId(kVendor, kProduct, 2));
    EXPECT_EQ(IoDeviceInstanceId(second), Utf8ToUtf16(node->instanceId));
    EXPECT_TRUE(node->present);
    EXPECT_EQ(node->parent, pnp::kRootHubInstance);
    ASSERT_EQ(node->hardwareIds.size(), 2u);
    EXPECT_EQ(node->hardwareIds[1], "USB\\VID_04B8&PID_0005");
    ASSERT_FALSE(node->compatibleIds.empty());
    EXPECT_EQ(node->compatibleIds.back(), "USB\\CLASS_07");
}

TEST_P(PnpArrival, UnplugWithAHandleOpenFollowsTheFamily) {
    DEVICE_OBJECT* pdo = bus.Plug(Printer());
    ASSERT_EQ(manager.ArrivalStatus(pdo), STATUS_SUCCESS);
    const std::string instance = manager.InstanceOf(pdo);
    const std::string child = "LPTENUM\\TESTPRINTER\\5&QPBUS&0&1";
    if (nine) {
        const auto enumerated = devtree::Read(child);
        ASSERT_TRUE(enumerated.has_value());
        EXPECT_TRUE(enumerated->present);
        EXPECT_EQ(enumerated->parent, instance);
        EXPECT_EQ(enumerated->className, "Printer");
    }
    DriverLog();
    auto handle = std::make_unique<std::unique_ptr<UserFile>>();
    ASSERT_EQ(UserFile::Open(u"TESTWDM1", *handle), STATUS_SUCCESS);

    bus.Unplug(pdo);
    if (nine) {
        // No surprise removal on the 9x family: the devnode leaves at once (its enumerated child
        // first, which the enumerator hears of), then the remove comes.
        EXPECT_EQ(DriverLog(), "create;cm4;remove;");
        EXPECT_EQ(devtree::Locate(instance), 0u);
        EXPECT_EQ(devtree::Locate(child), 0u);
        EXPECT_TRUE(devtree::Read(child).has_value()) << "the child's instance key stays";
        handle.reset();
        EXPECT_EQ(DriverLog(), "cleanup;close;");
    } else {
        // NT: surprise removal now; the remove and the devnode's leaving wait for the close.
        EXPECT_EQ(DriverLog(), "create;surprise;");
        EXPECT_FALSE(manager.WaitRemovals(50));
        EXPECT_NE(devtree::Locate(instance), 0u);
        handle.reset();
        ASSERT_TRUE(manager.WaitRemovals(5000));
        EXPECT_EQ(DriverLog(), "cleanup;close;remove;");
        EXPECT_EQ(devtree::Locate(instance), 0u);
    }
    // The instance key stays for the next arrival, which gets the same port back.
    EXPECT_TRUE(devtree::Read(instance).has_value());
    DEVICE_OBJECT* again = bus.Plug(Printer());
    if (nine)
        EXPECT_NE(devtree::Locate(child), 0u) << "enumerated again";
    EXPECT_EQ(manager.InstanceOf(again), instance);
    EXPECT_EQ(manager.ArrivalStatus(again), STATUS_SUCCESS);
}

TEST_P(PnpArrival, ADeviceWithoutADriverKeepsItsNodeAndNoStack) {
    DEVICE_OBJECT* pdo = bus.Plug(Printer(0x0099));
    EXPECT_EQ(manager.ArrivalStatus(pdo), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(manager.LoadedDrivers().empty());
    EXPECT_NE(devtree::Locate(pnp::UsbInstanceId(kVendor, 0x0099, 1)), 0u);
    EXPECT_EQ(Kernel::StackTop(pdo), pdo);
}

INSTANTIATE_TEST_SUITE_P(Families, PnpArrival, ::testing::Values("win98", "winxp"));

// Driver file names come from the registry: one that is a path is never loaded.
TEST(PnpArrivalRules, ADriverFileNameThatIsAPathIsRefused) {
    qpt::TempMachine machine("win98");
    std::filesystem::create_symlink(qpt::Fixture("testwdm.so"), machine::WindowsFolderHost() / "testwdm.so");
    for (const char* file : {"..\\testwdm.sys", "C:\\WINDOWS\\testwdm.sys", "sub/testwdm.sys"}) {
        devtree::DevNode node;
        node.instanceId = pnp::UsbInstanceId(kVendor, kProduct, 1);
        node.driver = devtree::CreateDriverKey("USB", {{"NTMPDriver", file}});
        node.present = false;
        ASSERT_NE(devtree::Add(node), 0u);
        Kernel kernel;
        pnp::Manager manager(kernel);
        usb::Bus bus(kernel);
        bus.SetListener(&manager);
        DEVICE_OBJECT* pdo = bus.Plug(std::make_shared<usb::PrinterModel>(kVendor, kProduct, kDeviceId));
        EXPECT_EQ(manager.ArrivalStatus(pdo), STATUS_NO_SUCH_DEVICE) << file;
        EXPECT_TRUE(manager.LoadedDrivers().empty()) << file;
    }
}

} // namespace
