// The connect check and the add with the built utility library over the machine's device tree:
// a printer present on USB or on the parallel port takes the driver as Plug and Play's scripted
// update answers, and the add then makes the printer Windows made the default.
#include "built_setwright.h"
#include "installer_machine.h"

#include "qp/devtree.h"
#include "qp/spool.h"
#include "qp/spoolsetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using setwright::test::InstallerMachine;
using setwright::test::kDriver;
using setwright::test::kInf;

// Runs the connect check and the add with the built utility library, reading a seeded device tree
// where the neighbouring tests use scripted answers. A test writes the expected ID, plugs devices
// into the tree and lets the check install the driver on a match. The outcome text the check
// leaves in the port buffer then goes to the add unchanged. The tree, the update script and the
// library all have to be in place before the check runs.
constexpr const char* kCheckIni = "C:\\Setup\\SETUP.INI";
// The part of the ID behind the bus name. The setup INI lists it with LPTENUM, yet the USB printer
// matches as well through USBPRINT and the same part.
constexpr const char* kHardwareId = "MervanK1B3BA";

struct Plugged {
    const char* name;
    const char* preset;
    const char* tree;    // the device nodes present
    // Gives the answer for a hardware ID, with "reboot" for a restart; no line for the device lets
    // the install go through.
    const char* drivers; // Plug and Play's [Drivers] script
    int result;
    const char* port;
};

TEST(SetwrightPrinterAddPnp, PluggedPrintersTakeTheDriver) {
    // A hub and a printer below it. The printer's hardware ID holds vendor and product numbers
    // that the setup INI does not know, so the match has to come from its compatible ID, and the
    // outcome is still the USBPRINT text.
    const char* usb = "USB\\ROOT_HUB\\0 class=USB\n"
                      "USB\\VID_2D4A&PID_0001\\QP0001 parent=USB\\ROOT_HUB\\0 class=Printer "
                      "hardware=USB\\VID_2D4A&PID_0001 compatible=USBPRINT\\MervanK1B3BA service=usbprint\n";
    const char* parallel = "LPTENUM\\MervanK1B3BA\\1&LPT1 class=Printer hardware=LPTENUM\\MervanK1B3BA\n";
    // A plain 0 with "reboot" gives 3 where the silent case gives 2, and the error 1223 is
    // reported as a cancel, with the port buffer untouched.
    const Plugged cases[] = {
        {"usb", "winxp", usb, "", 2, "The printer installed by USBPRINT PnP"},
        {"usb, restart", "win2000", usb, "USBPRINT\\MervanK1B3BA = 0, reboot\n", 3,
         "The printer installed by USBPRINT PnP"},
        {"usb, cancelled", "winxp", usb, "USBPRINT\\MervanK1B3BA = 1223\n", 4, "unchanged"},
        {"parallel", "winxp", parallel, "", 2, "The printer installed by LPTENUM PnP"},
        {"nothing plugged", "winxp", "", "", 0, "unchanged"},
    };
    for (const Plugged& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerMachine m(c.preset, "");
        // Copied under the Windows name in the setup folder, where the check can load it; it must
        // be there before the first call.
        m.CopyBuilt("Setwright5.so", m.inst2 + "Setwright5.dll");
        m.WriteInf(false);
        m.machine.Write(kCheckIni,
                        std::string("[Device ID]\n") + kDriver + "=LPTENUM\\" + kHardwareId + "\n");
        std::string error;
        ASSERT_TRUE(qp::devtree::SeedFromText(c.tree, &error)) << error;
        // The stream does not create folders, so this one has to exist first, or the script would
        // silently not be written.
        std::filesystem::create_directories(m.machine.Root() / "devices");
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk when the check reads it.
        std::ofstream(m.machine.Root() / "devices" / "pnp.ini", std::ios::binary) << "[Drivers]\r\n"
                                                                                  << c.drivers;
        const auto check = m.dll.Get<decltype(MvsCheckConnectHxPrinterEx)>("MvsCheckConnectHxPrinterEx");
        char port[100] = "unchanged";
        EXPECT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), c.result);
        EXPECT_STREQ(port, c.port);
    }
}

TEST(SetwrightPrinterAddPnp, AddMakesThePrinterPlugAndPlayMadeTheDefault) {
    InstallerMachine m("winxp", "");
    m.CopyBuilt("Setwright5.so", m.inst2 + "Setwright5.dll");
    m.InstallDriver();
    m.WriteInf(false);
    m.machine.Write(kCheckIni, std::string("[Device ID]\n") + kDriver + "=LPTENUM\\" + kHardwareId + "\n");
    std::string error;
    ASSERT_TRUE(
        qp::devtree::SeedFromText("USB\\ROOT_HUB\\0 class=USB\n"
                                  "USB\\VID_2D4A&PID_0001\\QP0001 parent=USB\\ROOT_HUB\\0 class=Printer "
                                  "compatible=USBPRINT\\MervanK1B3BA service=usbprint\n",
                                  &error))
        << error;
    ASSERT_TRUE(qp::spool::AddLocalPrinter("Elsewhere", "LPT2:"));
    // Another printer holds the default at first, so the last comparison can succeed only if the
    // add changes it.
    ASSERT_TRUE(qp::SetDefaultPrinterA("Elsewhere"));
    const auto check = m.dll.Get<decltype(MvsCheckConnectHxPrinterEx)>("MvsCheckConnectHxPrinterEx");
    const auto add = m.dll.Get<decltype(MvsAddHxPrinter)>("MvsAddHxPrinter");
    char port[100] = {};
    ASSERT_EQ(check(kDriver, kInf, kCheckIni, port, 0, 0, 0), 2);
    // What Windows does once the driver is on the device: a printer on the USB port.
    ASSERT_TRUE(qp::spool::AddLocalPort("USB001"));
    // Made after the check and before the add, so that it is missing from the check's snapshot and
    // counts as the new printer.
    ASSERT_TRUE(qp::spool::AddLocalPrinter(kDriver, "USB001", kDriver));
    // The port argument is the outcome text the check has just written, as in a real setup run,
    // not a port name.
    EXPECT_EQ(add(kDriver, port, kInf), 1);
    char name[260] = {};
    // Carries the buffer size in and the length of the name out, so it has to be set before the
    // call.
    qp::DWORD size = sizeof name;
    ASSERT_TRUE(qp::GetDefaultPrinterA(name, &size));
    EXPECT_STREQ(name, kDriver);
}

} // namespace
