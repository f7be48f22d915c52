// The port list end to end: the built Portroll, Usbtap, Paratap and the installer stand-in
// loaded by file name on Windows 98 and Me machines with a printer on LPT1, one behind the IrDA
// port LPT3 and two on USB ports, driven as the installer drives it. The registry after the entries
// were added and removed again equals the registry before.
#include "monitorkit.h"
#include "portlibtest.h"
#include "testport.h"

#include "qp/machinedump.h"
#include "qp/module.h"
#include "qp/portsim.h"
#include "qp/registry.h"
#include "qp/spool.h"
#include "qp/test/kernel.h"
#include "qp/test/machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using portlib::test::KeyExists;
using portlib::test::Library;
using qp::HKEY_DYN_DATA;
using qp::HKEY_LOCAL_MACHINE;

constexpr const char* kIni = "C:\\HXSETUP\\SETUP.INI";
constexpr const char* kLptKey = "Enum\\LPTENUM\\MERVANK1\\Root&*PNP0400&0000";
constexpr const char* kUsbKeys[] = {"Enum\\LPTENUM\\MERVANK5ABCD\\MERVANK5ABCDUSB&VID_04B8&PID_00055&1",
                                    "Enum\\LPTENUM\\MERVANK5EFGH\\MERVANK5EFGHUSB&VID_04B8&PID_00055&2"};

std::string RegistryDump() {
    qp::machine::DumpOptions options;
    options.files = options.spooler = options.devices = false;
    return qp::machine::Dump(options);
}

std::vector<std::string> MultiString(const char* block) {
    std::vector<std::string> items;
    for (; *block; block += std::string_view(block).size() + 1)
        items.emplace_back(block);
    return items;
}

// The machine as the installer meets it: the port libraries and the stand-in installed, the
// install folder copied, the enumerator tree seeded and the printers attached.
struct Installed {
    qp::test::Machine machine;
    qp::test::InProcessKernel kernel;
    qp::port::PortDriver driver{kernel.Model()};
    // The printers on USBPRN01 and USBPRN02 (one model, one script), reached through the built
    // USB port monitor.
    vornmon::test::TestPort usbPrinter{kernel.Model(), u"USBPRN01"};
    qp::km::DRIVER_OBJECT* secondUsb =
        kernel.Model().LoadDriver(u"\\Driver\\TestPort2", vornmon::test::TestPortEntry);
    std::string before;

    explicit Installed(const char* preset) : machine(preset) {
        EXPECT_TRUE(qp::test::InstallEntries(
            machine, {{"C:\\WINDOWS\\SYSTEM\\Usbtap.DLL", "Usbtap.so"},
                      {"C:\\WINDOWS\\SYSTEM\\Paratap.DLL", "Paratap.so"},
                      {"C:\\WINDOWS\\SYSTEM\\hxinst95.dll", "hxinst95.so"},
                      {"C:\\HXSETUP\\Portroll.DLL", "Portroll.so"},
                      {kIni, "@outside/hxinst95/setup/SETUP.INI"},
                      {"C:\\HXSETUP\\HXE98K5.INF", "@outside/hxinst95/setup/HXE98K5.INF"},
                      {"C:\\HXSETUP\\HXE98K1.INF", "@outside/hxinst95/setup/HXE98K1.INF"}}));
        portlib::test::SeedAll({
            {HKEY_LOCAL_MACHINE, "Enum\\Root\\*PNP0400\\0000", "PORTNAME", "LPT1"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\4", "HardWareKey", "Root\\*PNP0400\\0000"},
            {HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_04B8&PID_0005\\5&1", "PortName", "USBPRN01"},
            {HKEY_LOCAL_MACHINE, "Enum\\USB\\VID_04B8&PID_0005\\5&2", "PortName", "USBPRN02"},
            {HKEY_LOCAL_MACHINE, "Enum\\INFRARED\\PORTS\\0000", "Class", "Ports"},
            {HKEY_LOCAL_MACHINE, "Enum\\INFRARED\\PORTS\\0000", "PortName", "lpt3"},
            {HKEY_LOCAL_MACHINE, "Enum\\INFRARED\\PORTS\\0000", "Driver", "Ports\\0003"},
            {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Ports\\0003", "PortDriver",
             "IRCOMM.VXD"},
            {HKEY_DYN_DATA, "Config Manager\\Enum\\7", "HardWareKey", "INFRARED\\PORTS\\0000"},
            // A printer Windows enumerated before: it stays.
            {HKEY_LOCAL_MACHINE, "Enum\\LPTENUM\\OTHERPRN\\Root&*PNP0400&0000", "Class", "PRINTER"},
        });
        EXPECT_TRUE(vornmon::test::SeedPortKey("USBPRN01", "5&1", 1));
        EXPECT_TRUE(vornmon::test::SeedPortKey("USBPRN02", "5&2", 1));
        EXPECT_TRUE(vornmon::test::RegisterMonitor(machine));
        vornmon::test::CreateTestPortDevice(secondUsb, u"USBPRN02");
        usbPrinter.SetDeviceId(std::string("\0\x18MFG:Mervan;MDL:K5 Jet;", 24));
        EXPECT_TRUE(driver.Attach("LPT1", std::make_shared<qp::port::ParallelPrinter>("MFG:Mervan;MDL:K1;")));
        EXPECT_TRUE(
            driver.Attach("LPT3", std::make_shared<qp::port::ParallelPrinter>("MFG:Mervan;MDL:K5 Jet;")));
        before = RegistryDump();
    }
};

class Portroll : public ::testing::TestWithParam<const char*> {};

TEST_P(Portroll, ListsThePrintersByPortAndAddsAndRemovesTheirEntries) {
    Installed machine(GetParam());
    // The installer loads the port libraries before it asks the port list.
    Library usbtap("Usbtap.DLL"), paratap("Paratap.DLL"), portroll("C:\\HXSETUP\\Portroll.DLL");
    ASSERT_TRUE(usbtap.module && paratap.module && portroll.module);

    const auto create = portroll.Get<qp::DWORD (*)(const char*)>("DLL_PLCreateConnectPList");
    const auto destroy = portroll.Get<int (*)()>("DLL_PLDestoryConnectPList");
    const auto next = portroll.Get<qp::BOOL (*)(char*, char*)>("DLL_PLGetConnectPrinter");
    const auto portPrinter =
        portroll.Get<int (*)(const char*, char*, const char*)>("DLL_PLGetConnectPortPrinter");
    const auto checkPort = portroll.Get<int (*)(const char*, const char*)>("DLL_PLCheckConnectPort");
    const auto deviceList = portroll.Get<int (*)(const char*, char*)>("DLL_PLCreateDeviceList");
    const auto printerName = portroll.Get<int (*)(const char*, const char*, char*)>("DLL_PLGetPrnDLLName");
    const auto addReg =
        portroll.Get<int (*)(const char*, const char*, const char*, const char*)>("DLL_PLHXAddReg");
    const auto delReg =
        portroll.Get<int (*)(const char*, const char*, const char*, const char*)>("DLL_PLHXDelReg");
    const auto irda = portroll.Get<int (*)(const char*)>("DLL_CheckIrDAPnPPort");
    ASSERT_TRUE(create && destroy && next && portPrinter && checkPort && deviceList && printerName &&
                addReg && delReg && irda);

    // Every port the spooler lists is counted; only the [PORTS] prefixes are kept, key by key.
    qp::DWORD needed = 0, returned = 0;
    qp::EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
    std::vector<qp::BYTE> ports(needed);
    ASSERT_TRUE(qp::EnumPortsA(nullptr, 1, ports.data(), needed, &needed, &returned));
    EXPECT_EQ(create(kIni), returned);
    char list[1024] = {};
    EXPECT_EQ(deviceList(kIni, list), 1);
    EXPECT_EQ(MultiString(list),
              (std::vector<std::string>{"USBPRN01", "USBPRN02", "LPT1:", "LPT2:", "LPT3:"}));

    // The printer on LPT1 is found with its device-ID key; the one behind the IrDA port is not
    // looked at, and the empty ports give none.
    EXPECT_EQ(irda("LPT3:"), 1);
    EXPECT_EQ(irda("LPT1:"), 0);
    ASSERT_GT(create(kIni), 0u);
    char port[300] = "x", deviceId[300] = "x";
    ASSERT_TRUE(next(port, deviceId));
    EXPECT_STREQ(port, "USBPRN01");
    EXPECT_STREQ(deviceId, "MervanK5_Jet");
    ASSERT_TRUE(next(port, deviceId));
    EXPECT_STREQ(port, "USBPRN02");
    EXPECT_STREQ(deviceId, "MervanK5_Jet");
    ASSERT_TRUE(next(port, deviceId));
    EXPECT_STREQ(port, "LPT1:");
    EXPECT_STREQ(deviceId, "MervanK1");
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(next(port, deviceId));
        EXPECT_STREQ(port, "");
        EXPECT_STREQ(deviceId, "");
    }
    EXPECT_EQ(destroy(), 0);
    EXPECT_FALSE(next(port, deviceId));

    const struct {
        const char* port;
        int connected;  // DLL_PLGetConnectPortPrinter
        int pnpMissing; // DLL_PLCheckConnectPort
        const char* key;
    } cases[] = {{"LPT1:", 0, 0, "MervanK1"},
                 {"LPT2:", 1, 1, ""},
                 {"LPT3:", 1, 0, ""},
                 {"USBPRN01", 0, 0, "MervanK5_Jet"},
                 {"USBPRN02", 0, 0, "MervanK5_Jet"}};
    for (const auto& c : cases) {
        char key[300] = {};
        EXPECT_EQ(portPrinter(c.port, key, kIni), c.connected) << c.port;
        EXPECT_STREQ(key, c.key) << c.port;
        EXPECT_EQ(checkPort(c.port, kIni), c.pnpMissing) << c.port;
    }
    char name[300] = "x";
    EXPECT_EQ(printerName("LPT1:", "Paratap.DLL", name), 1);
    EXPECT_STREQ(name, "Mervan K1");
    EXPECT_EQ(printerName("LPT2:", "Paratap.DLL", name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(printerName("LPT1:", "Nolib.DLL", name), 0);

    // The enumerator entries: Paratap below the parallel port's device, Usbtap below each USB
    // port's device; a hardware ID of the wrong kind writes nothing.
    EXPECT_EQ(addReg("Mervan", "Mervan K1", "LPTENUM\\MervanK1\0", "LPT1:"), 1);
    EXPECT_EQ(
        addReg("Mervan", "Mervan K5 Jet", "LPTENUM\\MervanK5ABCD\0USBPRINT\\MervanK5ABCD\0", "USBPRN01"), 1);
    EXPECT_EQ(addReg("Mervan", "Mervan K5 Jet", "LPTENUM\\MervanK5EFGH\0", "USBPRN02"), 1);
    EXPECT_EQ(addReg("Mervan", "Mervan K5 Jet", "LPTENUM\\MervanK5EFGH\0", "COM1:"), 0);
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, kLptKey, "Model"), "K1");
    EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, kLptKey, "Manufacturer"), "Mervan");
    for (const char* key : kUsbKeys) {
        EXPECT_EQ(qp::RegReadString(HKEY_LOCAL_MACHINE, key, "Class"), "Printer") << key;
        EXPECT_EQ(qp::RegReadDword(HKEY_LOCAL_MACHINE, key, "Capabilities"), 20u) << key;
    }
    EXPECT_FALSE(KeyExists("Enum\\USBPRINT\\MERVANK5ABCD"));
    EXPECT_NE(RegistryDump(), machine.before);

    // Removed through the libraries the INI names; a suffix selects a copy under a longer name,
    // which is not installed here, so nothing goes.
    EXPECT_EQ(delReg("LPTENUM\\MervanK5ABCD", "USBPRN01", kIni, "2"), 0);
    EXPECT_TRUE(KeyExists(kUsbKeys[0]));
    EXPECT_TRUE(delReg("LPTENUM\\MervanK1", "LPT1:", kIni, ""));
    EXPECT_TRUE(delReg("LPTENUM\\MervanK5ABCD", "USBPRN01", kIni, ""));
    EXPECT_TRUE(delReg("LPTENUM\\MervanK5EFGH", "USBPRN02", kIni, ""));
    EXPECT_TRUE(KeyExists("Enum\\LPTENUM\\OTHERPRN\\Root&*PNP0400&0000"));
    EXPECT_EQ(RegistryDump(), machine.before);
}

// A suffix loads the library's copy under the longer name: Usbtap.DLL with "2" is Usbtap2.DLL.
TEST(PortrollSuffix, LoadsTheCopyUnderTheLongerName) {
    Installed machine("win98");
    ASSERT_TRUE(
        qp::test::InstallEntries(machine.machine, {{"C:\\WINDOWS\\SYSTEM\\Usbtap2.DLL", "Usbtap.so"}}));
    Library usbtap("Usbtap.DLL"), portroll("C:\\HXSETUP\\Portroll.DLL");
    const auto create = portroll.Get<qp::DWORD (*)(const char*)>("DLL_PLCreateConnectPList");
    const auto addReg =
        portroll.Get<int (*)(const char*, const char*, const char*, const char*)>("DLL_PLHXAddReg");
    const auto delReg =
        portroll.Get<int (*)(const char*, const char*, const char*, const char*)>("DLL_PLHXDelReg");
    ASSERT_TRUE(create && addReg && delReg);
    create(kIni);
    EXPECT_EQ(addReg("Mervan", "Mervan K5 Jet", "LPTENUM\\MervanK5ABCD\0", "USBPRN01"), 1);
    EXPECT_TRUE(delReg("LPTENUM\\MervanK5ABCD", "USBPRN01", kIni, "2"));
    EXPECT_FALSE(KeyExists(kUsbKeys[0]));
}

// A [PORTS] line without "," names no library: its ports are listed without printers and get
// no entries.
TEST(PortrollIni, ALineWithoutACommaNamesNoLibrary) {
    Installed machine("win98");
    machine.machine.Write("C:\\BARE\\SETUP.INI", "[PORTS]\r\nLPT=Paratap.DLL\r\n");
    Library paratap("Paratap.DLL"), portroll("C:\\HXSETUP\\Portroll.DLL");
    const auto create = portroll.Get<qp::DWORD (*)(const char*)>("DLL_PLCreateConnectPList");
    const auto next = portroll.Get<qp::BOOL (*)(char*, char*)>("DLL_PLGetConnectPrinter");
    const auto addReg =
        portroll.Get<int (*)(const char*, const char*, const char*, const char*)>("DLL_PLHXAddReg");
    ASSERT_TRUE(create && next && addReg);
    EXPECT_GT(create("C:\\BARE\\SETUP.INI"), 0u);
    char port[300], deviceId[300];
    EXPECT_FALSE(next(port, deviceId));
    EXPECT_EQ(addReg("Mervan", "Mervan K1", "LPTENUM\\MervanK1\0", "LPT1:"), 0);
    EXPECT_FALSE(KeyExists(kLptKey));
}

INSTANTIATE_TEST_SUITE_P(Windows9x, Portroll, ::testing::Values("win98", "winme"));

} // namespace
